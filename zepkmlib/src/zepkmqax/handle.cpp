// The entry and store of a handle, held for a call.
#include "kmhandle.h"

#include "kmcrypto.h"
#include "zepkm.h"

int KMQAX_HoldStore(ZEPKM_DB_HANDLE handle, KMHeldStore& held) {
    held.entry = DBList_get(handle);
    if (!held.entry.get()) return ZEPKM_ERR_INVALID_DB_HANDLE;
    held.store = held.entry->getDataStore();
    return held.store ? ZEPKM_OK : ZEPKM_ERR_INVALID_DB_HANDLE;
}

std::shared_ptr<const ZEPKRYAlgorithmFactory> KMQAX_StoreFactory(const ZEPDataStore& store) {
    if (const ZEPKRYAlgorithmFactory* own = store.getAlgorithmFactory())
        return std::shared_ptr<const ZEPKRYAlgorithmFactory>(std::shared_ptr<void>(), own);
    std::shared_ptr<const ZEPKRYAlgorithmFactory> shared = KMQAX_GetAlgorithmFactory();
    if (!shared) throw static_cast<int>(ZEPKM_ERR_NOT_INITIALIZED);
    return shared;
}

KMValManagerDrop::~KMValManagerDrop() {
    try {
        m_entry.dropValManager();
    } catch (...) {
        // Only the primary's lookup can fail; the entry's own is gone.
    }
}
