// Keys with their certificates and requests with their keys, from the
// caller's DER into an open key store; each stored key is read back and
// checked against its certificate or request before the call reports it.
#define KM_TRACE_UNIT "zepkmqax"
#include <memory>
#include <string>

#include "kmcertinsert.h"
#include "kmcoreutil.h"
#include "kmcrypto.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmkeypair.h"
#include "kmtexts.h"
#include "kmvalidation.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

namespace {

void traceLabel(const char* prefix, const char* label) {
    KM_TRACE_TEXT((std::string(prefix) + label).c_str());
}

// The failure of a key check that could not be made: the item goes again,
// and the failure is the result.
int takeOutAfter(ZEPException& e) {
    return KMQAX_HandleException(e);
}

template <class Item>
void deleteAgain(ZEPDataStore& store, const Item& item) {
    int deleted = 0;
    try {
        deleted = store.deleteItem(item);
    } catch (ZEPException& e) {
        KMQAX_DumpException(e);
    }
    if (!deleted) KM_TRACE_TEXT("delete failed");
}

// The key-certificate item just stored under the label, checked against the
// certificate: 0, 62, or the mapped code of a key that cannot be read (the
// item then taken out like a mismatch); 5 when it cannot be read back.
int checkStoredKey(ZEPDataStore& store, const ZEPASNUTF8String& label, const ZEPASNx509Certificate& certificate) {
    std::unique_ptr<ZEPKeyCertItem> stored = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, label);
    if (!stored) return ZEPKM_ERR_DATABASE;
    int rc;
    try {
        rc = KMQAX_ValidateKeyPair(store, certificate, stored->getKeyItem());
    } catch (ZEPException& e) {
        rc = takeOutAfter(e);
    }
    if (rc != 0) deleteAgain(store, *stored);
    return rc;
}

int insertKey(DB_List::Item& entry, ZEPDataStore& store, const char* label, uint32_t certificateLength,
              const unsigned char* certificate, uint32_t keyLength, const unsigned char* encryptedKey,
              unsigned char trusted, unsigned char isDefault, bool& validated) {
    ZEPASNx509Certificate cert(0);
    setAsnObjectFromDER(ZEPASNCBuffer(certificate, certificateLength), cert);
    ZEPASNUTF8String key(0);
    KMQAX_ConvertToasn_UTF8String(label, key);
    ZEPCertItem certItem(cert, key);

    // A self-signed certificate with its key is the caller's own: it anchors
    // nothing, so it is kept untrusted and needs no path; its key decides.
    const bool ownRoot = keyLength != 0 && ZEPKRYUtility::isSelfSigned(cert, *KMQAX_StoreFactory(store));
    if (!ownRoot) KMQAX_ValidateCert(entry, cert, nullptr);
    validated = true;
    certItem.setTrusted(!ownRoot && trusted != 0);

    if (keyLength == 0) {
        KMValManagerDrop drop(*entry);
        return store.insertItem(certItem) ? ZEPKM_OK : ZEPKM_ERR_DATABASE;
    }
    // Decoded before anything is written.
    ZEPASNEncryptedPrivateKeyInfo encrypted(0);
    setAsnObjectFromDER(ZEPASNCBuffer(encryptedKey, keyLength), encrypted);
    ZEPEncKeyCertItem item(ZEPEncKeyItem(encrypted, key), certItem);

    KMValManagerDrop drop(*entry);
    if (!store.insertItem(item)) return ZEPKM_ERR_DATABASE;
    int rc = checkStoredKey(store, key, cert);
    if (rc == ZEPKM_ERR_VALIDATION_KEY_PAIR && ownRoot) rc = ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED;
    if (rc != 0 || !isDefault) return rc;
    // The default moves in one store operation once the key is known good,
    // so a refusal leaves the old default in place.
    std::unique_ptr<ZEPKeyCertItem> stored = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
    if (!stored || !store.setDefaultItem(stored.get())) return ZEPKM_ERR_DATABASE;
    return ZEPKM_OK;
}

}  // namespace

int KMQAX_InsertKey(ZEPKM_DB_HANDLE handle, const char* label, uint32_t certificateLength,
                    const unsigned char* certificate, uint32_t keyLength, const unsigned char* encryptedKey,
                    unsigned char trusted, unsigned char isDefault) {
    KM_TRACE_SCOPE("KMQAX_InsertKey()");
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (certificateLength == 0 || !certificate || !label || !*label || (keyLength != 0 && !encryptedKey))
        return ZEPKM_ERR_NULL_PARAMETER;
    if (KMTraceWants(ZEPTrace::LEVEL_INFO)) traceLabel("keyLabel:", label);
    bool validated = false;
    return KMQAX_CatchFrame(
        [&]() -> int {
            KMHeldStore held;
            if (int rc = KMQAX_HoldStore(handle, held)) return rc;
            return insertKey(held.entry, *held.store, label, certificateLength, certificate, keyLength, encryptedKey,
                             trusted, isDefault, validated);
        },
        [&](ZEPException& e) {
            const int rc = KMQAX_HandleException(e);
            // Past validation an unexplained failure is a failed write.
            return validated && rc == ZEPKM_ERR_UNKNOWN ? ZEPKM_ERR_DATABASE_WRITE : rc;
        });
}

int KMQAX_InsertReqKey(ZEPKM_DB_HANDLE handle, const char* label, uint32_t requestLength, const unsigned char* request,
                       uint32_t keyLength, const unsigned char* encryptedKey) {
    KM_TRACE_SCOPE("KMQAX_InsertReqKey()");
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!label || !*label || requestLength == 0 || keyLength == 0 || !request || !encryptedKey)
        return ZEPKM_ERR_NULL_PARAMETER;
    return KMQAX_CatchFrame([&]() -> int {
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPDataStore& store = *held.store;
        ZEPASNCertificationRequest req(0);
        setAsnObjectFromDER(ZEPASNCBuffer(request, requestLength), req);
        const std::shared_ptr<const ZEPKRYAlgorithmFactory> factory = KMQAX_StoreFactory(store);
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        ZEPASNEncryptedPrivateKeyInfo encrypted(0);
        setAsnObjectFromDER(ZEPASNCBuffer(encryptedKey, keyLength), encrypted);
        if (!store.insertItem(ZEPEncKeyCertReqItem(ZEPEncKeyItem(encrypted, key), req))) return ZEPKM_ERR_DATABASE;

        std::unique_ptr<ZEPKeyCertReqItem> stored = store.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, key);
        if (!stored) return ZEPKM_ERR_DATABASE;
        int rc = ZEPKM_OK;
        try {
            ZEPKRYKeyPair pair(
                ZEPKRYUtility::convertPublicKey(stored->getCertificationRequestInfo().subjectPKInfo, *factory),
                stored->getPrivateKeyItem().getKey());
            if (!ZEPKRYUtility::checkKeyPair(pair, *factory)) rc = ZEPKM_ERR_VALIDATION_KEY_PAIR;
        } catch (ZEPException& e) {
            rc = takeOutAfter(e);
        }
        if (rc != 0) {
            deleteAgain(store, *stored);
            if (rc == ZEPKM_ERR_VALIDATION_KEY_PAIR && KMTraceWants(ZEPTrace::LEVEL_INFO))
                traceLabel("checkKeyPair failed:", label);
        }
        return rc;
    });
}
