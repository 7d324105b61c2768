// Deleting stored items by label: requests with their keys, and keys with
// their certificates or certificates alone.
#define KM_TRACE_UNIT "zepkmqax"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmkeydbitems.h"
#include "kmtexts.h"

int KMQAX_DeleteRequestKeyPair(ZEPKM_DB_HANDLE handle, const char* label) {
    KM_TRACE_SCOPE("KMQAX_DeleteRequestKeyPair()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!label) return ZEPKM_ERR_NULL_PARAMETER;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        std::unique_ptr<ZEPKeyCertReqItem> request = held.store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, key);
        if (!request) return ZEPKM_ERR_KEY_GET_BY_LABEL;
        return held.store->deleteItem(*request) ? ZEPKM_OK : ZEPKM_ERR_DATABASE;
    });
}

int KMQAX_DeleteKey(ZEPKM_DB_HANDLE handle, const char* label) {
    KM_TRACE_SCOPE("KMQAX_DeleteKey()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!label) return ZEPKM_ERR_NULL_PARAMETER;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        // The next validation through this handle starts afresh, whatever
        // this call does.
        KMValManagerDrop drop(*held.entry);
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        if (std::unique_ptr<ZEPKeyCertItem> keyCert = held.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key))
            return held.store->deleteItem(*keyCert) ? ZEPKM_OK : ZEPKM_ERR_DATABASE;
        // Requests, lone keys and revocation lists are not for this call.
        std::unique_ptr<ZEPCertItem> cert = held.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, key);
        if (!cert) return ZEPKM_ERR_KEY_GET_BY_LABEL;
        return held.store->deleteItem(*cert) ? ZEPKM_OK : ZEPKM_ERR_DATABASE;
    });
}
