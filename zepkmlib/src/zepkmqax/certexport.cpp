// Key sizes of stored items, the unsigned part of a certificate, and the
// export of a stored certificate to a file.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>
#include <string>

#include "kmcoreutil.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmitems.h"
#include "kmkeydbitems.h"
#include "kmtexts.h"
#include "zepkryutility_asn.h"

namespace {

// The public key of a certificate, key-certificate or request item, told
// apart by class name; empty for any other.
ZEPKRYKey publicKeyOf(const ZEPStoreItem& item, const ZEPKRYAlgorithmFactory& factory) {
    // Each static_cast below relies on the name test just before it, so a further item class needs
    // its own test and branch. A request item hands over its stored public key, while both
    // certificate kinds have theirs converted from subjectPublicKeyInfo through the factory.
    KM_TRACE_SCOPE("KMQAX_getPublicKRYKeyFromStoreItem()");
    const ZEPString name = item.getInstanceName();
    if (name == "ZEPKeyCertReqItem")
        return static_cast<const ZEPKeyCertReqItem&>(item).getPublicKeyItem().getKey();
    if (name == "ZEPCertItem")
        return ZEPKRYUtility::convertPublicKey(
            static_cast<const ZEPCertItem&>(item).getCertificate().tbsCertificate.subjectPublicKeyInfo, factory);
    if (name == "ZEPKeyCertItem")
        return ZEPKRYUtility::convertPublicKey(
            static_cast<const ZEPKeyCertItem&>(item).getCertificate().tbsCertificate.subjectPublicKeyInfo, factory);
    return ZEPKRYKey();
}

}  // namespace

// On success the caller owns the buffer in unsignedCert. Both outputs are cleared once the
// pointers are known to be non-null, so a later failure leaves null and 0 rather than stale
// values.
int KMQAX_GetUnsignedCertFromCert(const unsigned char* der, uint32_t length, unsigned char** unsignedCert,
                                  uint32_t* unsignedCertLength) {
    KM_TRACE_SCOPE("KMQAX_GetUnsignedCertFromCert()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!der || !unsignedCert || !unsignedCertLength) return ZEPKM_ERR_NULL_PARAMETER;
        *unsignedCert = nullptr;
        *unsignedCertLength = 0;
        ZEPASNx509Certificate certificate;
        setAsnObjectFromDER(ZEPASNCBuffer(der, length), certificate);
        KMQAX_CheckECNamedCurve(certificate);
        // The bytes received for the signed part, exactly.
        const unsigned char* tbs = nullptr;
        size_t tbsLength = 0;
        // Stays in scope until after the memcpy, so tbs remains readable even if it points into
        // this buffer.
        ZEPBuffer scratch;
        if (int rc = certificate.tbsCertificate.signed_bytes(tbs, tbsLength, scratch)) ZEP_THROW(ZEPASNException, rc, "");
        // The non-throwing allocator lets a shortage be returned as its own code, with the outputs
        // still null and 0.
        auto* out = static_cast<unsigned char*>(kmitem::tryAllocate(tbsLength));
        if (!out) return ZEPKM_ERR_MEMORY_ALLOCATE;
        std::memcpy(out, tbs, tbsLength);
        *unsignedCert = out;
        *unsignedCertLength = static_cast<uint32_t>(tbsLength);
        return ZEPKM_OK;
    });
}

// The label is tried as a plain certificate, then as a key-certificate, then as a request, and the
// first hit supplies the key. The size is zeroed before the store is held, so it reads 0 when the
// label is not found.
int KMQAX_GetKeySize(ZEPKM_DB_HANDLE handle, const char* label, uint32_t* keySize) {
    KM_TRACE_SCOPE("KMQAX_GetKeySize()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!keySize || !label) return ZEPKM_ERR_NULL_PARAMETER;
        *keySize = 0;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        std::unique_ptr<ZEPStoreItem> item = held.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, key);
        if (!item) item = held.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
        if (!item) item = held.store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, key);
        if (!item) return ZEPKM_ERR_KEY_GET_BY_LABEL;
        // Throws if no algorithm factory is set up, in which case the size stays 0.
        const auto factory = kmitem::factory();
        *keySize = ZEPKRYUtility::getKeySizeInBits(publicKeyOf(*item, *factory));
        return ZEPKM_OK;
    });
}

// Looks for a key-certificate first and a plain certificate second, the reverse of how
// KMQAX_GetKeySize begins. Requests are not searched, so a label that names just a request gives
// ZEPKM_ERR_KEY_GET_BY_LABEL. Format 0 writes the DER; any other value, negative ones included,
// writes Base64 armor.
int KMQAX_ExportCert(ZEPKM_DB_HANDLE handle, const char* label, const char* fileName, int32_t format) {
    KM_TRACE_SCOPE("KMQAX_ExportCert()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!fileName || !label) return ZEPKM_ERR_NULL_PARAMETER;
        // Placed after the null checks because both strings are read here.
        if (KMTraceWants(ZEPTrace::LEVEL_INFO)) {
            KM_TRACE_TEXT((std::string("label:") + label).c_str());
            KM_TRACE_TEXT((std::string("certFileName:") + fileName).c_str());
        }
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;

        KM_TRACE_SCOPE("KMQAX_ExportCert(ZEPDataStore)");
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        std::unique_ptr<ZEPKeyCertItem> keyCert = held.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
        std::unique_ptr<ZEPCertItem> cert;
        // Searched when the first lookup found nothing, so at most one of the two pointers is set.
        // The certificate reference below points into that item, which therefore has to live until
        // the file is written.
        if (!keyCert) cert = held.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, key);
        if (!keyCert && !cert) return ZEPKM_ERR_KEY_GET_BY_LABEL;
        // The certificate as stored, byte for byte.
        const ZEPASNx509Certificate& certificate = keyCert ? keyCert->getCertificate() : cert->getCertificate();
        if (format == 0)
            return KMQAX_WriteBufferToFile(fileName, keyCert ? keyCert->getCertificateDER() : cert->getCertificateDER());
        return KMQAX_WriteCertToBase64ArmorFile(fileName, certificate);
    });
}
