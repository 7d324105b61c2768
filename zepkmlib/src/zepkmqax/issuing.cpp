// Certificates issued with a stored CA key, for a PKCS #10 request (or a
// certificate given in its place) or for a name and a public key.
#define KM_TRACE_UNIT "zepkmqax"
#include <string>

#include "asntemplates.h"
#include "kmcerts.h"
#include "kmcoreutil.h"
#include "kmextbuilder.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmkeydbitems.h"
#include "kmnames.h"
#include "kmserial.h"
#include "kmtexts.h"
#include "kmvalidation.h"
#include "zepasnerrors.h"
#include "zepasnutility.h"
#include "zepkryutility_asn.h"

namespace {

// The CA's key-certificate item: the one under caLabel, else the default
// key of a key database, else the store's first.
std::unique_ptr<ZEPKeyCertItem> chooseCA(KMHeldStore& held, const char* caLabel) {
    if (caLabel) {
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(caLabel, key);
        return held.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
    }
    if (held.entry->getKind() == KMDB_KIND_KEYDB && !held.entry->getKeyDb())
        throw int(ZEPKM_ERR_INVALID_DB_HANDLE);
    try {
        if (held.entry->getKind() != KMDB_KIND_KEYDB) return KKMQAX_GetFirstKeyCertItem(held.store.get());
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String("", key);
        KMQAX_KeyDbGetDefaultKeyRecLabel(held.entry->getKeyDb(), key);
        return held.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
    } catch (const ZEPException& e) {
        KM_TRACE_INFO("default key lookup failed", e.getError());
    }
    return KKMQAX_GetFirstKeyCertItem(held.store.get());
}

// What issuing takes from the CA: its validated certificate and its key.
struct CA {
    std::unique_ptr<ZEPKeyCertItem> item;
    ZEPKRYKey key;
};

CA prepareCA(KMHeldStore& held, const char* caLabel) {
    CA ca;
    ca.item = chooseCA(held, caLabel);
    if (!ca.item) throw int(ZEPKM_ERR_KEYREC_PRIVATE_KEY_NULL);
    KMQAX_ValidateCert(held.entry, ca.item->getCertificate(), nullptr);
    ca.key = ca.item->getKey();
    return ca;
}

// setAlgId for the CA key. The Diffie-Hellman identifier "signs" with the
// serial's octets: only a Diffie-Hellman CA key may issue under it.
void signatureAlgorithmFor(int algorithm, const ZEPKRYKey& caKey, ZEPASNAlgorithmID& signatureAlgorithm) {
    KMQAX_SetSignatureAlgorithm(algorithm, &caKey, signatureAlgorithm);
    if (KMQAX_NamesNoSignature(signatureAlgorithm) && caKey.getKeyType() != ZEPKRYKeyType::DH)
        throw int(ZEPKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
}

ZEPBuffer derOrEmpty(const ZEPASNx509Extensions& extensions) {
    if (extensions.get_child_count() == 0) return ZEPBuffer();
    return ZEPASNUtility::getDEREncoding(extensions);
}

// Signs the certificate and hands it out: the file first (its failure is
// the result, the copy is still made), then the copy (79 replaces any code).
int issue(uint32_t version, const ZEPASNInteger& serial, const CA& ca, const ZEPASNx500Name& subject, int days,
          const ZEPBuffer& extensions, const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
          const ZEPASNAlgorithmID& signatureAlgorithm, const ZEPKRYAlgorithmFactory& factory, const char* fileName,
          unsigned char base64, unsigned char** certificate, uint32_t* certificateLen) {
    ZEPASNx509Certificate issued(0);
    KMQAX_MakeCertificate(version, serial, ca.item->getCertificate().tbsCertificate.subject, subject, days, extensions,
                          ca.key, publicKeyInfo, signatureAlgorithm, factory, issued);
    const ZEPBuffer der = ZEPASNUtility::getDEREncoding(issued);
    int rc = ZEPKM_OK;
    if (fileName) {
        bool made = false;
        rc = KMQAX_WriteOutputFile(fileName, der, base64 ? 2 : 0, made);
    }
    if (certificate) {
        if (int copied = KMQAX_CopyOut(der, certificate, certificateLen)) rc = copied;
    }
    return rc;
}

// The subject, key, extensions and version of the input: a request whose
// signature verifies (unless its key cannot sign), or a certificate given
// in place of one.
struct Subject {
    ZEPASNx500Name name{0};
    ZEPASNSubjectPublicKeyInfo publicKeyInfo{0};
    ZEPASNx509Extensions extensions{0};
    uint32_t version = 0;
    bool fromCertificate = false;
};

bool keyCannotSign(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo, const ZEPKRYAlgorithmFactory& factory) {
    const ZEPKRYKeyType type = ZEPKRYUtility::convertPublicKey(publicKeyInfo, factory).getKeyType();
    return type == ZEPKRYKeyType::DH || type == ZEPKRYKeyType::MLKEM;
}

void readSubject(const unsigned char* der, uint32_t length, bool takeExtensions, const ZEPKRYAlgorithmFactory& factory,
                 Subject& subject) {
    try {
        ZEPASNCertificationRequest request(0);
        setAsnObjectFromDER(ZEPASNCBuffer(der, length), request);
        const ZEPASNCertificationRequestInfo& info = request.certificationRequestInfo;
        if (!keyCannotSign(info.subjectPKInfo, factory) && !ZEPKRYUtility::isCertReqSigned(request, factory))
            throw int(ZEPKM_ERR_VALIDATION_KEY_SIGNATURE);
        copyAsnObjectByDER(subject.publicKeyInfo, info.subjectPKInfo);
        copyAsnObjectByDER(subject.name, info.subject);
        if (takeExtensions && info.attributes.is_present())
            ZEPASNUtility::extensionsFromAttributes(info.attributes.value, subject.extensions);
        return;
    } catch (const ZEPException& e) {
        if (e.getError() != ZEPASN_ERR_TAG_MISMATCH) throw;
        KM_TRACE_TEXT("not a request; read as a certificate");
    }
    ZEPASNx509Certificate certificate(0);
    setAsnObjectFromDER(ZEPASNCBuffer(der, length), certificate);
    const ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    long version = 0;
    ZEPASN_CHECK(tbs.version.get_value(version));
    subject.version = static_cast<uint32_t>(version);
    subject.fromCertificate = true;
    if (tbs.extensions.is_present()) copyAsnObjectByDER(subject.extensions, tbs.extensions.value);
    copyAsnObjectByDER(subject.publicKeyInfo, tbs.subjectPublicKeyInfo);
    copyAsnObjectByDER(subject.name, tbs.subject);
}

int checkOutputs(const char* fileName, unsigned char** certificate, uint32_t* certificateLen) {
    if (!fileName && !certificate) return ZEPKM_ERR_NULL_PARAMETER;
    if (certificate && !certificateLen) return ZEPKM_ERR_NULL_PARAMETER;
    return ZEPKM_OK;
}

void clearOutputs(unsigned char** certificate, uint32_t* certificateLen) {
    if (!certificate) return;
    *certificate = nullptr;
    *certificateLen = 0;
}

}  // namespace

int KMQAX_IssueCertSigExt(ZEPKM_DB_HANDLE handle, const unsigned char* request, uint32_t requestLen,
                          const char* caLabel, int version, const char* serial, int validityDays, int algorithm,
                          const unsigned char* extensionsDer, uint32_t extensionsDerLength,
                          unsigned char useRequestExtensions, const char* fileName, unsigned char base64,
                          unsigned char** certificate, uint32_t* certificateLen) {
    KM_TRACE_SCOPE("KMQAX_IssueCertSigExt()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!request || requestLen == 0) return ZEPKM_ERR_NULL_PARAMETER;
        if (int rc = checkOutputs(fileName, certificate, certificateLen)) return rc;
        if (static_cast<unsigned>(version) > 2) return ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION;
        clearOutputs(certificate, certificateLen);
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> holder;
        const ZEPKRYAlgorithmFactory& factory = KMQAX_StoreFactory(*held.store, holder);
        ZEPASNInteger serialNumber(0);
        KMQAX_MakeSerialFromString(serialNumber, ZEPString(serial ? serial : ""));

        Subject subject;
        subject.version = static_cast<uint32_t>(version);
        readSubject(request, requestLen, useRequestExtensions != 0, factory, subject);
        const uint32_t certificateVersion = subject.version;
        if (certificateVersion > 2) return ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION;

        ZEPASNx509Extensions callerExtensions(0);
        if (extensionsDer && extensionsDerLength)
            setAsnObjectFromDER(ZEPASNCBuffer(extensionsDer, extensionsDerLength), callerExtensions);
        // The extensions: the request's (when asked for) with the caller's
        // merged in, or the caller's alone. An authority key identifier of
        // the input names its old issuer and goes.
        ZEPASNx509Extensions& extensions = useRequestExtensions ? subject.extensions : callerExtensions;
        if (useRequestExtensions) {
            dropAkid(subject.extensions);
            ZEPASNUtility::mergeExtensions(subject.extensions, callerExtensions);
        }
        if (certificateVersion < 2 && extensions.get_child_count() != 0)
            return ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION;

        const CA ca = prepareCA(held, caLabel);
        ZEPASNAlgorithmID signatureAlgorithm(0);
        signatureAlgorithmFor(algorithm, ca.key, signatureAlgorithm);
        if (certificateVersion == 2) {
            setAkid(ca.item->getCertificate(), extensions);
            setSkid(subject.publicKeyInfo, extensions, false);
        }
        return issue(certificateVersion, serialNumber, ca, subject.name, validityDays, derOrEmpty(extensions),
                     subject.publicKeyInfo, signatureAlgorithm, factory, fileName, base64, certificate,
                     certificateLen);
    });
}

int KMQAX_IssueCert(ZEPKM_DB_HANDLE handle, const unsigned char* request, uint32_t requestLen, const char* caLabel,
                    int version, const char* serial, int validityDays, const char* fileName, unsigned char base64,
                    unsigned char** certificate, uint32_t* certificateLen) {
    KM_TRACE_SCOPE("KMQAX_IssueCert()");
    return KMQAX_IssueCertSigExt(handle, request, requestLen, caLabel, version, serial, validityDays,
                                 KMQAX_DEFAULT_SIGNATURE_CODE, nullptr, 0, 0, fileName, base64, certificate,
                                 certificateLen);
}

int KMQAX_IssueCertWithExtensions(ZEPKM_DB_HANDLE handle, const unsigned char* request, uint32_t requestLen,
                                  const char* caLabel, int version, const char* serial, int validityDays,
                                  int algorithm, const ZEPKM_ExtensionRequest* extensions,
                                  unsigned char useRequestExtensions, unsigned char** certificate,
                                  uint32_t* certificateLen) {
    KM_TRACE_SCOPE("KMQAX_IssueCertWithExtensions()");
    ZEPBuffer der;
    if (int rc = KMQAX_CatchFrame([&]() -> int {
            if (!extensions) return ZEPKM_OK;
            ZEPASNx509Extensions built(0);
            KMQAX_BuildExtensionsFromRequest(built, extensions);
            der = derOrEmpty(built);
            return ZEPKM_OK;
        }))
        return rc;
    return KMQAX_IssueCertSigExt(handle, request, requestLen, caLabel, version, serial, validityDays, algorithm,
                                 der.empty() ? nullptr : der.data(), KMQAX_NarrowLength<uint32_t>(der.size()),
                                 useRequestExtensions, nullptr, 0, certificate, certificateLen);
}

int KMQAX_IssueCertWithSubjectInfoSig(ZEPKM_DB_HANDLE handle, const ZEPKM_DNItem* subject,
                                      const unsigned char* publicKeyInfo, uint32_t publicKeyInfoLen,
                                      const char* caLabel, int version, const unsigned char* serial,
                                      uint32_t serialLen, int validityDays, int algorithm, const char* fileName,
                                      unsigned char base64, unsigned char** certificate, uint32_t* certificateLen) {
    KM_TRACE_SCOPE("KMQAX_IssueCertWithSubjectInfoSig()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!subject || !publicKeyInfo || publicKeyInfoLen == 0) return ZEPKM_ERR_NULL_PARAMETER;
        if (int rc = checkOutputs(fileName, certificate, certificateLen)) return rc;
        if (static_cast<unsigned>(version) > 2) return ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION;
        clearOutputs(certificate, certificateLen);
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;

        // The serial is the caller's exactly: it must be a minimal positive
        // INTEGER, refused before anything is signed.
        ZEPASNInteger serialNumber(0);
        if (!serial || serialLen == 0) {
            KMQAX_MakeRandSerial(serialNumber);
        } else {
            const bool positive = (serial[0] & 0x80) == 0 && !(serialLen == 1 && serial[0] == 0);
            if (!positive || serialNumber.set_value_strict(serial, serialLen) != 0) return ZEPKM_ERR_PARAMETER;
        }
        const CA ca = prepareCA(held, caLabel);
        ZEPASNx500Name name(0);
        KMQAX_BuildName(subject, name);
        ZEPASNSubjectPublicKeyInfo subjectKey(0);
        setAsnObjectFromDER(ZEPASNCBuffer(publicKeyInfo, publicKeyInfoLen), subjectKey);
        ZEPASNAlgorithmID signatureAlgorithm(0);
        signatureAlgorithmFor(algorithm, ca.key, signatureAlgorithm);
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> holder;
        const ZEPKRYAlgorithmFactory& factory = KMQAX_StoreFactory(*held.store, holder);
        ZEPASNx509Extensions extensions(0);
        if (version == 2) {
            setAkid(ca.item->getCertificate(), extensions);
            setSkid(subjectKey, extensions, false);
        }
        return issue(static_cast<uint32_t>(version), serialNumber, ca, name, validityDays, derOrEmpty(extensions),
                     subjectKey, signatureAlgorithm, factory, fileName, base64, certificate, certificateLen);
    });
}

int KMQAX_IssueCertWithSubjectInfo(ZEPKM_DB_HANDLE handle, const ZEPKM_DNItem* subject,
                                   const unsigned char* publicKeyInfo, uint32_t publicKeyInfoLen,
                                   const char* caLabel, int version, const unsigned char* serial, uint32_t serialLen,
                                   int validityDays, const char* fileName, unsigned char base64,
                                   unsigned char** certificate, uint32_t* certificateLen) {
    KM_TRACE_SCOPE("KMQAX_IssueCertWithSubjectInfo()");
    return KMQAX_IssueCertWithSubjectInfoSig(handle, subject, publicKeyInfo, publicKeyInfoLen, caLabel, version,
                                             serial, serialLen, validityDays, KMQAX_DEFAULT_SIGNATURE_CODE, fileName,
                                             base64, certificate, certificateLen);
}
