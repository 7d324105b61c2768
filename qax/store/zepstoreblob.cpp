// Extension blobs read back from a key store.
#include "zepstoreblob.h"

#include "zepasnoid.h"
#include "zepasnutility.h"
#include "zepdberror.h"
#include "zepkryutility.h"

int ZEPKRYUtility::getExtensionBlob(ZEPDataStore& store, const ZEPString& label, const ZEPASNObjectID& oid,
                                    ZEPBuffer& out, const ZEPKRYAlgorithmFactory* factory) {
    ZEPASNUTF8String key(0);
    ZEPASN_CHECK(key.set_value_UTF8(reinterpret_cast<const unsigned char*>(label.data()), label.size()));
    std::unique_ptr<ZEPKeyCertItem> keyCert = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
    std::unique_ptr<ZEPCertItem> cert;
    if (!keyCert) cert = store.getItem(ZEPDataStore::CERT_INDEX_LABEL, key);
    if (!keyCert && !cert) return ZEPDB_ERR_ITEM_NOT_FOUND;
    const ZEPASNx509Certificate& certificate = keyCert ? keyCert->getCertificate() : cert->getCertificate();

    std::vector<uint32_t> arcs;
    ZEPASN_CHECK(oid.get_value(arcs));
    const ZEPASNx509Extension* extension =
        certificate.tbsCertificate.extensions.is_present()
            ? ZEPASNUtility::getExtension(certificate.tbsCertificate.extensions.value, arcs.data(), arcs.size())
            : nullptr;
    if (!extension) return ZEPDB_ERR_ITEM_NOT_FOUND;
    const unsigned char* value = nullptr;
    size_t length = 0;
    ZEPASN_CHECK(extension->extnValue.get_value(value, length));

    if (!oid.is_equal(ZEPASNOID::VALUE_ZEP_EncryptedSymmetricKey)) {
        out.assign(value, length);
        return 0;
    }
    // The secret travels encrypted for the item's own key, kept beside it.
    if (!keyCert) return ZEPKRY_ERR_KEY;
    const ZEPKRYKey privateKey = keyCert->getKey();
    if (!factory) factory = store.getAlgorithmFactory();
    if (!factory) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "the store has no algorithm factory");
    out = decryptData_RSAPKCS(privateKey, value, length, *factory);
    return 0;
}
