// Self-signed certificates with a new key pair, stored as one trusted
// key-certificate item.
#define KM_TRACE_UNIT "zepkmqax"
#include <string>

#include "asntemplates.h"
#include "kmcerts.h"
#include "kmcoreutil.h"
#include "kmcrypto.h"
#include "kmextbuilder.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmkeydbitems.h"
#include "kmkeypair.h"
#include "kmnames.h"
#include "kmserial.h"
#include "kmtexts.h"
#include "zepasnutility.h"
#include "zepkryutility_asn.h"
#include "zepmem.h"

namespace {

constexpr int kKyberCode = 56;
constexpr int kDiffieHellmanCode = 25;

// The caller's extension DER decoded (none for a null pointer or length 0,
// and for an empty list). Undecodable bytes raise ZEPASNException.
void decodeExtensions(const unsigned char* der, uint32_t length, ZEPASNx509Extensions& extensions) {
    if (!der || length == 0) return;
    setAsnObjectFromDER(ZEPASNCBuffer(der, length), extensions);
}

ZEPBuffer derOrEmpty(const ZEPASNx509Extensions& extensions) {
    if (extensions.get_child_count() == 0) return ZEPBuffer();
    return ZEPASNUtility::getDEREncoding(extensions);
}

}  // namespace

int KMQAX_MakeSelfSignedCertSigExt(const ZEPKRYAlgorithmFactory& factory, int algorithmCode, int keySize,
                                   const ZEPASNObject* domainParameters, int version, const ZEPASNx500Name& name,
                                   int validityDays, const ZEPBuffer& extensionsDer,
                                   ZEPASNx509Certificate& certificate, ZEPKRYKey& privateKey) {
    KM_TRACE_SCOPE("KMQAX_MakeSelfSignedCertSigExt()");
    ZEPKRYKey publicKey;
    if (int rc = KMQAX_MakeKeyPair(factory, algorithmCode, static_cast<unsigned long>(static_cast<unsigned>(keySize)),
                                   domainParameters, privateKey, publicKey))
        return rc;
    ZEPASNSubjectPublicKeyInfo publicKeyInfo(0);
    ZEPKRYUtility::convertPublicKey(publicKey, publicKeyInfo);
    KMQAX_MarkRsaPssKey(algorithmCode, publicKeyInfo);
    ZEPASNAlgorithmID signatureAlgorithm(0);
    KMQAX_SetSignatureAlgorithm(algorithmCode, &privateKey, signatureAlgorithm);
    ZEPASNInteger serial(0);
    KMQAX_MakeRandSerial(serial);

    ZEPASNx509Extensions extensions(0);
    if (!extensionsDer.empty()) setAsnObjectFromDER(ZEPASNCBuffer(extensionsDer), extensions);
    if (version == 2) {
        // Key identifiers exist from version 3 on; the authority's is the
        // subject's own (a caller's subjectKeyIdentifier is kept).
        setSkid(publicKeyInfo, extensions, false);
        ZEPASNOctetString keyIdentifier(0);
        getSkid(extensions, keyIdentifier);
        setAkid(keyIdentifier, extensions);
    }
    KMQAX_MakeCertificate(static_cast<uint32_t>(version), serial, name, name, validityDays, derOrEmpty(extensions),
                          privateKey, publicKeyInfo, signatureAlgorithm, factory, certificate);
    return ZEPKM_OK;
}

int KMQAX_CreateSelfSignedCertSigExt(ZEPKM_DB_HANDLE handle, const char* label, int makeDefault, int version,
                                     int keySize, const ZEPKM_DNItem* subjectName, int validityDays,
                                     int algorithmCode, const unsigned char* extensionsDer,
                                     uint32_t extensionsDerLength, const char* certFileName, unsigned char base64,
                                     unsigned char** derOut, uint32_t* derLengthOut) {
    KM_TRACE_SCOPE("KMQAX_CreateSelfSignedCertSigExt()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!label || !*label || !subjectName || validityDays == 0) return ZEPKM_ERR_NULL_PARAMETER;
        if (derOut && !derLengthOut) return ZEPKM_ERR_NULL_PARAMETER;
        if (KMTraceWants(ZEPTrace::LEVEL_INFO)) KM_TRACE_TEXT((std::string("keyLabel:") + label).c_str());
        if (derOut) {
            *derOut = nullptr;
            *derLengthOut = 0;
        }
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> processFactory = KMQAX_GetAlgorithmFactory();
        if (!processFactory) return ZEPKM_ERR_NOT_INITIALIZED;
        if (KMQAX_IsKeyLabelUsed(held.store.get(), label)) return ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL;

        // Everything that can be refused without a key is refused first: a
        // key made on a token costs time there.
        if (static_cast<unsigned>(version) > 2) return ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION;
        ZEPASNx509Extensions callerExtensions(0);
        decodeExtensions(extensionsDer, extensionsDerLength, callerExtensions);
        if (version < 2 && callerExtensions.get_child_count() != 0) return ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION;
        if (algorithmCode == kKyberCode) return ZEPKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM;
        ZEPASNx500Name name(0);
        KMQAX_BuildName(subjectName, name);

        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> holder;
        const ZEPKRYAlgorithmFactory& factory = KMQAX_StoreFactory(*held.store, holder);
        std::unique_ptr<ZEPASNObject> parameters;
        const ZEPASNObject* domain = KMQAX_DefaultDomainParameters(*held.store, algorithmCode, parameters);

        ZEPASNx509Certificate certificate(0);
        ZEPKRYKey privateKey;
        if (int rc = KMQAX_MakeSelfSignedCertSigExt(factory, algorithmCode, keySize, domain, version, name,
                                                    validityDays, derOrEmpty(callerExtensions), certificate,
                                                    privateKey))
            return rc;
        if (algorithmCode != kDiffieHellmanCode && !ZEPKRYUtility::isSelfSigned(certificate, *processFactory))
            return ZEPKM_ERR_VALIDATION_KEY_SIGNATURE;
        const ZEPBuffer der = ZEPASNUtility::getDEREncoding(certificate);

        // The file and the copy come before the item, and go again when a
        // later step fails: a failed call changes nothing.
        bool fileMade = false;
        if (certFileName) {
            if (int rc = KMQAX_WriteOutputFile(certFileName, der, base64 ? 2 : 0, fileMade)) {
                KMQAX_RemoveMadeFile(certFileName, fileMade);
                return rc;
            }
        }
        unsigned char* copy = nullptr;
        uint32_t copyLength = 0;
        if (derOut) {
            if (int rc = KMQAX_CopyOut(der, &copy, &copyLength)) {
                KMQAX_RemoveMadeFile(certFileName, fileMade);
                return rc;
            }
        }
        try {
            ZEPASNUTF8String labelString(0);
            KMQAX_ConvertToasn_UTF8String(label, labelString);
            ZEPKeyCertItem item(ZEPKeyItem(privateKey, labelString), ZEPCertItem(der, labelString));
            item.setTrusted(true);
            item.setDefault(makeDefault != 0);
            KMValManagerDrop drop(*held.entry);
            if (!held.store->insertItem(item)) throw int(ZEPKM_ERR_DATABASE);
            if (makeDefault) {
                // The new item becomes the only default; should the store
                // refuse, the item goes again.
                try {
                    if (!held.store->setDefaultItem(&item)) throw int(ZEPKM_ERR_DATABASE);
                } catch (...) {
                    held.store->deleteItem(item);
                    throw;
                }
            }
        } catch (...) {
            zep_free(copy, nullptr);
            KMQAX_RemoveMadeFile(certFileName, fileMade);
            throw;
        }
        if (derOut) {
            *derOut = copy;
            *derLengthOut = copyLength;
        }
        return ZEPKM_OK;
    });
}

int KMQAX_CreateSelfSignedCert(ZEPKM_DB_HANDLE handle, const char* label, int makeDefault, int version,
                               int keySize, const ZEPKM_DNItem* subjectName, int validityDays,
                               const char* certFileName, unsigned char base64) {
    KM_TRACE_SCOPE("KMQAX_CreateSelfSignedCert()");
    return KMQAX_CreateSelfSignedCertSigExt(handle, label, makeDefault, version, keySize, subjectName, validityDays,
                                            KMQAX_DEFAULT_SIGNATURE_CODE, nullptr, 0, certFileName, base64, nullptr,
                                            nullptr);
}

int KMQAX_CreateSelfSignedCertWithExtensions(ZEPKM_DB_HANDLE handle, const char* label, int version, int keySize,
                                             const ZEPKM_DNItem* subjectName, int validityDays, int algorithmCode,
                                             const ZEPKM_ExtensionRequest* extensionRequest, unsigned char** derOut,
                                             uint32_t* derLengthOut) {
    KM_TRACE_SCOPE("KMQAX_CreateSelfSignedCertWithExtensions()");
    ZEPBuffer der;
    const int rc = KMQAX_CatchFrame([&]() -> int {
        if (!extensionRequest) return ZEPKM_OK;
        ZEPASNx509Extensions extensions(0);
        KMQAX_BuildExtensionsFromRequest(extensions, extensionRequest);
        der = derOrEmpty(extensions);
        return ZEPKM_OK;
    });
    if (rc) return rc;
    return KMQAX_CreateSelfSignedCertSigExt(handle, label, 0, version, keySize, subjectName, validityDays,
                                            algorithmCode, der.empty() ? nullptr : der.data(),
                                            KMQAX_NarrowLength<uint32_t>(der.size()), nullptr, 0, derOut,
                                            derLengthOut);
}
