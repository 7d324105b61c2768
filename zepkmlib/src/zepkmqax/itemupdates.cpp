// Renaming, trust status and the label questions of stored items.
#define KM_TRACE_UNIT "zepkmqax"
#include <string>

#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmkeydbitems.h"
#include "kmtexts.h"
#include "zepdberror.h"

namespace {

// "prefix" followed at once by the label, as one information line.
void traceLabel(const char* prefix, const char* label) {
    KM_TRACE_TEXT((std::string(prefix) + label).c_str());
}

// A copy of the item under the new label offered to the store in place of
// the stored one: content, key and flags travel, only the label changes.
template <class Item>
int renamed(ZEPDataStore& store, const Item& stored, const ZEPASNUTF8String& newLabel) {
    Item copy(stored);
    copy.setLabel(newLabel);
    return store.updateItem(stored, copy);
}

}  // namespace

bool KMQAX_IsKeyLabelUsed(ZEPDataStore* store, const char* label) {
    KM_TRACE_SCOPE("KMQAX_IsKeyLabelUsed()");
    if (!store || !label) return false;
    ZEPASNUTF8String key(0);
    KMQAX_ConvertToasn_UTF8String(label, key);
    // Lone keys and revocation lists do not take a label from the others.
    return store->getItem(ZEPDataStore::CERT_INDEX_LABEL, key) ||
           store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key) ||
           store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, key);
}

int KMQAX_SetKeyLabel(ZEPKM_DB_HANDLE handle, const char* label, const char* newLabel) {
    KM_TRACE_SCOPE("KMQAX_SetKeyLabel()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!label || !newLabel || !*newLabel) return ZEPKM_ERR_NULL_PARAMETER;
        if (KMTraceWants(ZEPTrace::LEVEL_INFO)) {
            traceLabel("label:", label);
            traceLabel("new label:", newLabel);
        }
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPDataStore& store = *held.store;
        // Before the old label is looked up: a rename to the item's own
        // label is refused like any other taken one.
        if (KMQAX_IsKeyLabelUsed(&store, newLabel)) ZEP_THROW(ZEPDBException, ZEPDB_ERR_DUP_LABEL, "");

        std::unique_ptr<ZEPStoreItem> found;
        ZEPCertItem* cert = nullptr;
        ZEPKeyCertItem* keyCert = nullptr;
        ZEPKeyCertReqItem* request = nullptr;
        if (!findStoreItemByLabel(store, label, found, &cert, &keyCert, &request, nullptr, nullptr))
            return ZEPKM_ERR_KEY_GET_BY_LABEL;
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(newLabel, key);
        int written = 0;
        if (keyCert) written = renamed(store, *keyCert, key);
        else if (cert) written = renamed(store, *cert, key);
        else if (request) written = renamed(store, *request, key);
        else return ZEPKM_ERR_KEY_GET_BY_LABEL;
        return written ? ZEPKM_OK : ZEPKM_ERR_DATABASE;
    });
}

int KMQAX_SetTrustStatus(ZEPKM_DB_HANDLE handle, const char* label, int32_t status) {
    KM_TRACE_SCOPE("KMQAX_SetTrustStatus()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!label) return ZEPKM_ERR_NULL_PARAMETER;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        std::unique_ptr<ZEPStoreItem> found;
        ZEPCertItem* cert = nullptr;
        ZEPKeyCertItem* keyCert = nullptr;
        findStoreItemByLabel(*held.store, label, found, &cert, &keyCert, nullptr, nullptr, nullptr);
        if (!cert && !keyCert) return ZEPKM_ERR_KEY_GET_BY_LABEL;

        const bool trusted = status == 1;
        if (found->isTrusted() == trusted) return ZEPKM_OK;
        found->setTrusted(trusted);
        // Once a write is tried the manager goes, whatever comes of it.
        KMValManagerDrop drop(*held.entry);
        const int written = keyCert ? held.store->updateItem(*keyCert, *keyCert) : held.store->updateItem(*cert, *cert);
        return written ? ZEPKM_OK : ZEPKM_ERR_DATABASE;
    });
}

int KMQAX_IsPrivateKeyPresent(ZEPKM_DB_HANDLE handle, const char* label, unsigned char* present) {
    KM_TRACE_SCOPE("KMQAX_IsPrivateKeyPresent()");
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!present || !label) return ZEPKM_ERR_NULL_PARAMETER;
    if (KMTraceWants(ZEPTrace::LEVEL_INFO)) traceLabel("keyLabel:", label);
    *present = 0;
    return KMQAX_CatchFrame([&]() -> int {
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        std::unique_ptr<ZEPStoreItem> found;
        ZEPKeyCertItem* keyCert = nullptr;
        if (!findStoreItemByLabel(*held.store, label, found, nullptr, &keyCert, nullptr, nullptr, nullptr))
            return ZEPKM_ERR_KEY_GET_BY_LABEL;
        // Only a key with its certificate counts; a request's key or a lone
        // key does not.
        if (keyCert) *present = 1;
        return ZEPKM_OK;
    });
}

int KMQAX_IsTrusted(ZEPKM_DB_HANDLE handle, const char* label, unsigned char* trusted) {
    KM_TRACE_SCOPE("KMQAX_IsTrusted()");
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!trusted || !label) return ZEPKM_ERR_NULL_PARAMETER;
    if (KMTraceWants(ZEPTrace::LEVEL_INFO)) traceLabel("keyLabel:", label);
    *trusted = 0;
    KMHeldStore held;
    if (int rc = KMQAX_HoldStore(handle, held)) return rc;
    std::unique_ptr<ZEPStoreItem> found;
    if (!findStoreItemByLabel(*held.store, label, found, nullptr, nullptr, nullptr, nullptr, nullptr))
        return ZEPKM_ERR_KEY_GET_BY_LABEL;
    *trusted = found->isTrusted() ? 1 : 0;
    return ZEPKM_OK;
}
