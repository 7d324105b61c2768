// The default key of a key store, and the default and trusted flags of
// key-database records.
#define KM_TRACE_UNIT "zepkmqax"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmkeydbitems.h"
#include "kmtexts.h"
#include "zepasnutility.h"

namespace {

long recordFlags(const ZEPASNKeyRecord& record) {
    long flags = 0;
    if (int rc = record.flags.get_value(flags)) ZEP_THROW(ZEPASNException, rc, "");
    return flags;
}

}  // namespace

int KMQAX_SetDefaultKeyByLabel(ZEPKM_DB_HANDLE handle, const char* label) {
    KM_TRACE_SCOPE("KMQAX_SetDefaultKeyByLabel()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        if (!label) {
            KMQAX_KeyDbTurnOffDefault(&*held.store);
            return ZEPKM_OK;
        }
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        // One store operation turns the other defaults off and this one on,
        // so that no failure can leave the store without a default or with
        // two.
        std::unique_ptr<ZEPStoreItem> chosen = held.store->getItem(ZEPDataStore::CERT_INDEX_LABEL, key);
        if (!chosen) chosen = held.store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
        if (!chosen) return ZEPKM_ERR_KEY_GET_BY_LABEL;
        return held.store->setDefaultItem(chosen.get()) ? ZEPKM_OK : ZEPKM_ERR_DATABASE;
    });
}

void KMQAX_KeyDbTurnOffDefault(ZEPDataStore* store) {
    KM_TRACE_SCOPE("KMQAX_KeyDbTurnOffDefault(ds)");
    store->setDefaultItem(nullptr);
}

bool KMQAX_IsEncryptedPrivateKeyInfoPresent(const ZEPASNKeyRecord& record) {
    KM_TRACE_SCOPE("KMQAX_IsEncryptedPrivateKeyInfoPresent()");
    return record.getEncryptedPrivateKeyInfo() != nullptr;
}

bool KMQAX_GetIsDefault(const ZEPASNKeyRecord& record) {
    KM_TRACE_SCOPE("KMQAX_GetIsDefault()");
    if (!KMQAX_IsEncryptedPrivateKeyInfoPresent(record)) return false;
    return (recordFlags(record) & ZEPASNKeyRecordFlags::DEFAULT) != 0;
}

bool KMQAX_GetIsTrusted(const ZEPASNKeyRecord& record) {
    KM_TRACE_SCOPE("KMQAX_GetIsTrusted()");
    return (recordFlags(record) & ZEPASNKeyRecordFlags::TRUSTED) != 0;
}

std::unique_ptr<ZEPASNKeyRecord> KMQAX_KeyDbGetDefaultKeyRec(ZEPDBManager* manager) {
    KM_TRACE_SCOPE("KMQAX_KeyDbGetDefaultKeyRec()");
    std::unique_ptr<ZEPDBManager::Iterator> iterator(manager->getKeyRecordIterator());
    if (!iterator) throw std::bad_alloc();
    // The first default in the manager's order wins; later ones are not read.
    while (auto record = std::unique_ptr<ZEPASNKeyRecord>(manager->getNextKeyRecord(iterator.get()))) {
        if (!KMQAX_GetIsDefault(*record)) continue;
        auto result = std::make_unique<ZEPASNKeyRecord>();
        KMQAX_CopyObject(*record, *result);
        return result;
    }
    return nullptr;
}

void KMQAX_KeyDbGetDefaultKeyRecLabel(ZEPDBManager* manager, ZEPASNUTF8String& label) {
    KM_TRACE_SCOPE("KMQAX_KeyDbGetDefaultKeyRecLabel()");
    std::unique_ptr<ZEPASNKeyRecord> record = KMQAX_KeyDbGetDefaultKeyRec(manager);
    if (!record) return;
    const ZEPString text = ZEPASNUtility::getAsString(record->label);
    KMQAX_ConvertToasn_UTF8String(text.c_str(), label);
}
