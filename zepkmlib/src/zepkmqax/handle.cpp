// The entry and store of a handle, held for a call.
#include "kmhandle.h"

#include "zepkm.h"

int KMQAX_HoldStore(ZEPKM_DB_HANDLE handle, KMHeldStore& held) {
    held.entry = DBList_get(handle);
    if (!held.entry.get()) return ZEPKM_ERR_INVALID_DB_HANDLE;
    held.store = held.entry->getDataStore();
    return held.store ? ZEPKM_OK : ZEPKM_ERR_INVALID_DB_HANDLE;
}

KMValManagerDrop::~KMValManagerDrop() {
    try {
        m_entry.dropValManager();
    } catch (...) {
        // Only the primary's lookup can fail; the entry's own is gone.
    }
}
