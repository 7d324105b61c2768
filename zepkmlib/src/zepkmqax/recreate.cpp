// Requests made again for a stored key: a pending request signed again, or
// a new request for the subject and key of a certificate with its key.
#define KM_TRACE_UNIT "zepkmqax"
#include <string>

#include "kmcerts.h"
#include "kmcoreutil.h"
#include "kmcrypto.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmitems.h"
#include "kmkeydbitems.h"
#include "kmtexts.h"
#include "zepasnutility.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"
#include "zepmem.h"

namespace {

// A request for the certificate's subject and key, signed by key under the
// code; checked against the certificate's key (53) so that a key that does
// not belong to the certificate gives no request.
ZEPBuffer requestForCertificate(const ZEPASNx509Certificate& certificate, const ZEPKRYKey& key,
                                const ZEPBuffer& attributes, int algorithm, const ZEPKRYAlgorithmFactory& factory) {
    // The steps depend on each other: the request content first, then the signature algorithm,
    // which is chosen with the key at hand, then the signature over the content.
    ZEPASNCertificationRequestInfo info(0);
    KMQAX_BuildCertificationRequestInfo(certificate.tbsCertificate.subject,
                                        certificate.tbsCertificate.subjectPublicKeyInfo, attributes, info);
    ZEPASNAlgorithmID signatureAlgorithm(0);
    KMQAX_SetSignatureAlgorithm(algorithm, &key, signatureAlgorithm);
    ZEPASNCertificationRequest request(0);
    KMQAX_SignCertificationRequest(info, key, signatureAlgorithm, factory, request);
    // The signature is checked with the public key inside the request, which was taken from the
    // certificate, so a foreign private key shows up here. An algorithm that names no signature
    // leaves nothing to check and is let through. The code is thrown as an int because the
    // function returns the DER; both callers run it inside KMQAX_CatchFrame.
    if (!KMQAX_NamesNoSignature(signatureAlgorithm) && !ZEPKRYUtility::isCertReqSigned(request, factory))
        throw int(ZEPKM_ERR_VALIDATION_KEY_SIGNATURE);
    return ZEPASNUtility::getDEREncoding(request);
}

}  // namespace

// The kind of item decides what happens. A pending request is signed again with what it already
// holds, so attributes and algorithm are ignored for it; they count only for a certificate with
// its key, from which a new request is built.
int KMQAX_ReCreateCertReqFromStoreItemSig(ZEPKM_DBEntry& entry, ZEPStoreItem& item,
                                          const ZEPBuffer& attributes, int algorithm, ZEPBuffer& request) {
    KM_TRACE_SCOPE("KMQAX_ReCreateCertReqFromStoreItemSig()");
    return KMQAX_CatchFrame([&]() -> int {
        auto store = entry.getDataStore();
        if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
        // Must stay in scope as long as the factory reference is used, since it is handed over to
        // hold what the reference may depend on.
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> holder;
        const ZEPKRYAlgorithmFactory& factory = KMQAX_StoreFactory(*store, holder);
        const ZEPString kind = item.getInstanceName();
        // The instance name is the only type check before the static casts, so each name must be
        // paired with its own class.
        if (kind == "ZEPKeyCertReqItem") {
            // The item the store handed out signs again; the store is not told.
            auto& pending = static_cast<ZEPKeyCertReqItem&>(item);
            pending.signCertificationRequest(factory);
            request = pending.getCertificationRequestDER();
            return ZEPKM_OK;
        }
        if (kind == "ZEPKeyCertItem") {
            const auto& keyCert = static_cast<const ZEPKeyCertItem&>(item);
            request = requestForCertificate(keyCert.getCertificate(), keyCert.getKey(), attributes, algorithm, factory);
            return ZEPKM_OK;
        }
        // Only requests and certificates with their keys have a key to sign
        // with.
        return ZEPKM_ERR_REQKEYDB_NULL;
    });
}

// Delivers the request to a file, to a buffer, or to both. Without a file name both request and
// requestLen are needed; with one, request may be null and the file is then the only output. The
// returned buffer belongs to the caller.
int KMQAX_ReCreateCertReqSig(ZEPKM_DB_HANDLE handle, const char* label, int algorithm,
                             const unsigned char* attributes, uint32_t attributesLen, const char* fileName,
                             unsigned char** request, uint32_t* requestLen) {
    KM_TRACE_SCOPE("KMQAX_ReCreateCertReqSig()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!label || !*label) return ZEPKM_ERR_NULL_PARAMETER;
        if (!fileName && (!request || !requestLen)) return ZEPKM_ERR_NULL_PARAMETER;
        if (request && !requestLen) return ZEPKM_ERR_NULL_PARAMETER;
        if (KMTraceWants(ZEPTrace::LEVEL_INFO)) KM_TRACE_TEXT((std::string("keyLabel:") + label).c_str());
        // Cleared only after all parameters have been accepted, and filled at the very end, so
        // each failure in between leaves null and 0.
        if (request) {
            *request = nullptr;
            *requestLen = 0;
        }
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        const ZEPBuffer attributeDer = KMQAX_RequestAttributes(attributes, attributesLen);
        // A certificate with its key takes precedence; a pending request under the same label is
        // looked up only when there is none.
        std::unique_ptr<ZEPStoreItem> item = held.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
        if (!item) item = held.store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, key);
        if (!item) return ZEPKM_ERR_REQKEYDB_NULL;
        ZEPBuffer der;
        // The inner call has a frame of its own and reports by code, so its result has to be
        // passed on here.
        if (int rc = KMQAX_ReCreateCertReqFromStoreItemSig(*held.entry, *item, attributeDer, algorithm, der))
            return rc;
        unsigned char* copy = nullptr;
        uint32_t copyLength = 0;
        if (request) {
            // Copied before the file is written, so that a failed copy leaves no file behind.
            if (int rc = KMQAX_CopyOut(der, &copy, &copyLength)) return rc;
        }
        if (fileName) {
            bool made = false;
            if (int rc = KMQAX_WriteOutputFile(fileName, der, 3, made)) {
                // A failed write must leave neither output: the copy has not reached the caller
                // yet and would leak, and made carries from the write to the removal whether this
                // call created the file.
                zep_free(copy, nullptr);
                KMQAX_RemoveMadeFile(fileName, made);
                return rc;
            }
        }
        if (request) {
            *request = copy;
            *requestLen = copyLength;
        }
        return ZEPKM_OK;
    });
}

int KMQAX_ReCreateCertReq(ZEPKM_DB_HANDLE handle, const char* label, const char* fileName, unsigned char** request,
                          uint32_t* requestLen) {
    KM_TRACE_SCOPE("KMQAX_ReCreateCertReq()");
    // No attributes and no chosen algorithm: the default signature code is handed down.
    return KMQAX_ReCreateCertReqSig(handle, label, KMQAX_DEFAULT_SIGNATURE_CODE, nullptr, 0, fileName, request,
                                    requestLen);
}

int KMQAX_ReCreateCertReqWithExtensions(ZEPKM_DB_HANDLE handle, const char* label, int algorithm,
                                        const ZEPKM_ExtensionRequest* extensions, unsigned char** request,
                                        uint32_t* requestLen) {
    KM_TRACE_SCOPE("KMQAX_ReCreateCertReqWithExtensions()");
    // Declared outside the frame because the call below still reads its bytes.
    ZEPBuffer attributes;
    // Encoding the extensions can fail before the main function's own frame is entered, so it gets
    // a frame here.
    if (int rc = KMQAX_CatchFrame([&]() -> int {
            attributes = KMQAX_ExtensionRequestAttributes(extensions);
            return ZEPKM_OK;
        }))
        return rc;
    // Empty attributes are passed as a null pointer with length 0, the same form the plain call
    // uses. The file name is null, so the caller must supply both request and requestLen.
    return KMQAX_ReCreateCertReqSig(handle, label, algorithm, attributes.empty() ? nullptr : attributes.data(),
                                    KMQAX_NarrowLength<uint32_t>(attributes.size()), nullptr, request, requestLen);
}

// Works on a single record without an open store: the key is decrypted with the password, then a
// request for the record's certificate is signed with it. A null password is treated as an empty
// one.
int KMQAX_ReCreateCertReqFromKeyRecordSig(const ZEPASNKeyRecord& keyRecord, const char* password, int algorithm,
                                          ZEPBuffer& request) {
    KM_TRACE_SCOPE("KMQAX_ReCreateCertReqFromKeyRecordSig()");
    return KMQAX_CatchFrame([&]() -> int {
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory = KMQAX_GetAlgorithmFactory();
        if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;
        const ZEPASNEncryptedPrivateKeyInfo* encrypted = keyRecord.getEncryptedPrivateKeyInfo();
        const ZEPASNx509Certificate* certificate = keyRecord.getCertificate();
        // A record can return the pointer and still have no key in it, so presence is tested
        // separately. A missing certificate gives the same code as a missing key.
        if (!encrypted || !KMQAX_IsEncryptedPrivateKeyInfoPresent(keyRecord)) return ZEPKM_ERR_KEYDB_PRIVATE_KEY_NULL;
        if (!certificate) return ZEPKM_ERR_KEYDB_PRIVATE_KEY_NULL;
        ZEPASNPrivateKeyInfo privateKeyInfo(ZEPASN_SECURITY_SENSITIVE);
        KMQAX_GetPrivateKeyInfo(*encrypted, ZEPKRYUtility::getPasswordAsBuffer(password ? password : "", 0),
                                privateKeyInfo);
        const ZEPKRYKey key = ZEPKRYUtility::convertPrivateKey(privateKeyInfo, *factory);
        // The empty buffer means that the new request gets no extra attributes.
        request = requestForCertificate(*certificate, key, ZEPBuffer(), algorithm, *factory);
        return ZEPKM_OK;
    });
}

int KMQAX_ReCreateCertReqFromKeyRecord(const ZEPASNKeyRecord& keyRecord, const char* password, ZEPBuffer& request) {
    KM_TRACE_SCOPE("KMQAX_ReCreateCertReqFromKeyRecord()");
    return KMQAX_ReCreateCertReqFromKeyRecordSig(keyRecord, password, KMQAX_DEFAULT_SIGNATURE_CODE, request);
}

// Nothing is signed here: the request stored in the pair is encoded as it stands, which is why
// neither a password nor an algorithm is asked for.
int KMQAX_ReCreateCertReqFromKeyPairRecord(const ZEPASNKeyPairRecord& keyPairRecord, ZEPBuffer& request) {
    KM_TRACE_SCOPE("KMQAX_ReCreateCertReqFromKeyPairRecord()");
    return KMQAX_CatchFrame([&]() -> int {
        const ZEPASNKeyPair* pair = keyPairRecord.getKeyPair();
        if (!pair) return ZEPKM_ERR_REQKEYDB_NULL;
        request = ZEPASNUtility::getDEREncoding(pair->certificationRequest);
        return ZEPKM_OK;
    });
}
