// Closing handles and telling the kind of key store behind them.
#define KM_TRACE_UNIT "zepkmqax"
#include <mutex>

#include "kmframe.h"
#include "kmkeydb.h"
#include "kmregistry.h"
#include "zepdbdatastore.h"

namespace {

std::mutex g_accessMutex;
KMPKCS12StoreAccess g_access;

int pkcs12Type(const ZEPDataStore& store, const KMPKCS12StoreAccess& access) {
    if (access.formatCode && access.formatCode(store) == 98) return KMKEYSTORE_OTHER;
    return KMKEYSTORE_PKCS12_STRONG;
}

}  // namespace

void KMQAX_SetPKCS12StoreAccess(const KMPKCS12StoreAccess& access) {
    std::lock_guard<std::mutex> lock(g_accessMutex);
    g_access = access;
}

KMPKCS12StoreAccess KMQAX_GetPKCS12StoreAccess() {
    std::lock_guard<std::mutex> lock(g_accessMutex);
    return g_access;
}

int getKeystoreType(ZEPDataStore* store) {
    if (!store) return KMKEYSTORE_NONE;
    const ZEPString name = store->getInstanceName();
    if (name == "ZEPDBDataStore") {
        auto* db = dynamic_cast<ZEPDBDataStore*>(store);
        ZEPDBManager* manager = db ? db->getDBManager() : nullptr;
        return manager && manager->getFormat() == 6 ? KMKEYSTORE_KEYDB_STRONG : KMKEYSTORE_KEYDB;
    }
    KMQAX_WirePKCS12Stores();
    const KMPKCS12StoreAccess access = KMQAX_GetPKCS12StoreAccess();
    if (name == "ZEPP12DataStore") return pkcs12Type(*store, access);
    if (name == "ZEPDataStore_nodupCerts") {
        const ZEPDataStore* inner = access.wrapped ? access.wrapped(*store) : nullptr;
        return inner ? pkcs12Type(*inner, access) : KMKEYSTORE_PKCS12_STRONG;
    }
    return KMKEYSTORE_OTHER;
}

int KMQAX_GetKeystoreType(ZEPKM_DB_HANDLE handle) {
    KM_TRACE_SCOPE("KMQAX_GetKeystoreType()");
    try {
        if (handle == 0) return KMKEYSTORE_NONE;
        DB_List::Item entry = DBList_get(handle);
        if (!entry.get()) return KMKEYSTORE_NONE;
        const std::shared_ptr<ZEPDataStore> store = entry->getDataStore();
        return getKeystoreType(store.get());
    } catch (ZEPException& e) {
        KMQAX_DumpException(e);
    } catch (...) {
    }
    return KMKEYSTORE_NONE;
}

int KMQAX_CloseKeyDb(ZEPKM_DB_HANDLE handle) {
    KM_TRACE_SCOPE("KMQAX_CloseKeyDb()");
    KM_TRACE_INFO("keyDbHandle", handle);
    return KMQAX_CatchFrame([&]() -> int {
        // A handle closed before, or never issued, is not someone else's.
        if (handle == 0 || !DBList_delete(handle)) return ZEPKM_ERR_INVALID_DB_HANDLE;
        return ZEPKM_OK;
    });
}
