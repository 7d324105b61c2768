// The handle registry and its entries (see kmregistry.h).
#define KM_TRACE_UNIT "zepkmdb"
#include <mutex>
#include <new>
#include <string>

#include "kmframe.h"
#include "kmregistry.h"
#include "zepcompositedatastore.h"

namespace {

void traceCount(const char* text, size_t count) {
    if (!KMTraceWants(ZEPTrace::LEVEL_INFO)) return;
    try {
        std::string line = text + std::to_string(count);
        kmtrace::writeText(KM_TRACE_UNIT, __LINE__, line.c_str());
    } catch (...) {
        // Tracing never changes a result.
    }
}

// Serialises attaching and detaching secondaries across all entries: a link
// change touches two entries and the cycle check walks a chain of them.
// Entry destructors never take it (one may run while it is held).
std::mutex& linkMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// DB_List

DB_List::DB_List() = default;

DB_List::~DB_List() {
    KM_TRACE_SCOPE("DB_List::~DB_List");
    try {
        ZEPMutexLock hold(m_mutex);
        if (!m_entries.empty()) traceCount("leaked file handles:", m_entries.size());
        m_entries.clear();
    } catch (...) {
        m_entries.clear();
    }
}

int DB_List::Init() {
    KM_TRACE_SCOPE("DB_List::Init");
    ZEPMutexLock hold(m_mutex);
    if (!m_entries.empty()) traceCount("dbList has entries:", m_entries.size());
    m_entries.clear();
    return 0;
}

int DB_List::Final() {
    KM_TRACE_SCOPE("DB_List::Final");
    ZEPMutexLock hold(m_mutex);
    m_entries.clear();
    return 0;
}

ZEPKM_DB_HANDLE DB_List::makeDbHandle() {
    KM_TRACE_SCOPE("DB_List::makeDbHandle");
    const auto next = [](ZEPKM_DB_HANDLE h) -> ZEPKM_DB_HANDLE { return h == UINT32_MAX ? 1 : h + 1; };
    ZEPKM_DB_HANDLE candidate = next(m_lastHandle);
    const ZEPKM_DB_HANDLE first = candidate;
    while (m_entries.count(candidate) != 0) {
        KM_TRACE_TEXT("handle collision");
        candidate = next(candidate);
        if (candidate == first) {
            KM_TRACE_TEXT("handles exhausted");
            throw std::bad_alloc();
        }
    }
    m_lastHandle = candidate;
    return candidate;
}

int DB_List::addDBEntry(const Item& item) {
    KM_TRACE_SCOPE("DB_List::addDBEntry");
    item.checkValid();
    ZEPMutexLock hold(m_mutex);
    const ZEPKM_DB_HANDLE handle = makeDbHandle();
    m_entries.emplace(handle, item);
    item->m_handle = handle;
    return 0;
}

DB_List::Item DB_List::getDBEntry(ZEPKM_DB_HANDLE handle) {
    KM_TRACE_SCOPE("DB_List::getDBEntry");
    {
        ZEPMutexLock hold(m_mutex);
        auto it = m_entries.find(handle);
        if (it != m_entries.end()) return it->second;
    }
    return Item();
}

DB_List::Item DB_List::getDBEntry(ZEPKM_CERTVAL_HANDLE valHandle) {
    KM_TRACE_SCOPE("DB_List::getDBEntry(ZEPKM_CERTVAL_HANDLE)");
    {
        ZEPMutexLock hold(m_mutex);
        for (const auto& [handle, item] : m_entries)
            if (static_cast<ZEPKM_CERTVAL_HANDLE>(item.get()) == valHandle) return item;
    }
    return Item();
}

bool DB_List::deleteDBEntry(ZEPKM_DB_HANDLE handle) {
    KM_TRACE_SCOPE("DB_List::deleteDBEntry");
    Item removed;  // released after the mutex: closing a store may take long
    ZEPMutexLock hold(m_mutex);
    auto it = m_entries.find(handle);
    if (it == m_entries.end()) return false;
    removed = std::move(it->second);
    m_entries.erase(it);
    return true;
}

// ---------------------------------------------------------------------------
// ZEPKM_DBEntry

ZEPKM_DBEntry::ZEPKM_DBEntry(time_t pwdExpireTime) : m_pwdExpireTime(pwdExpireTime) {
    KM_TRACE_SCOPE("ZEPKM_DBEntry::ZEPKM_DBEntry");
}

ZEPKM_DBEntry::~ZEPKM_DBEntry() {
    KM_TRACE_SCOPE("ZEPKM_DBEntry::~ZEPKM_DBEntry");
    if (ZEPKM_DBEntry* secondary = m_secondary.get()) secondary->m_primaryHandle = 0;
    // The members go in the reverse of their order: shared string,
    // validation manager, key-database manager, data store, secondary.
}

ZEPKM_CERTVAL_HANDLE ZEPKM_DBEntry::valHandle() {
    KM_TRACE_SCOPE("ZEPKM_DBEntry::valHandle");
    return static_cast<ZEPKM_CERTVAL_HANDLE>(this);
}

void ZEPKM_DBEntry::set_keyDb(std::unique_ptr<ZEPDBManager>& keyDb) {
    KM_TRACE_SCOPE("ZEPKM_DBEntry::set_keyDb");
    m_keyDb.reset();
    m_keyDb = std::move(keyDb);
}

template <class T>
void ZEPKM_DBEntry::replace(std::shared_ptr<T>& field, std::shared_ptr<T> value) noexcept {
    {
        std::lock_guard<std::mutex> hold(m_shares);
        field.swap(value);
    }
    // value, the share the field held, goes here.
}

std::shared_ptr<ZEPDataStore> ZEPKM_DBEntry::getDataStore() const noexcept {
    std::lock_guard<std::mutex> hold(m_shares);
    return m_dataStore;
}

std::shared_ptr<UVOVALManager> ZEPKM_DBEntry::getValManager() const noexcept {
    std::lock_guard<std::mutex> hold(m_shares);
    return m_valMgr;
}

void ZEPKM_DBEntry::setValManager(std::shared_ptr<UVOVALManager> valMgr) noexcept {
    {
        std::lock_guard<std::mutex> hold(m_shares);
        m_valMgr.swap(valMgr);
        ++m_valMgrGeneration;
    }
    // valMgr, the manager the entry held, goes here, outside the lock.
}

uint64_t ZEPKM_DBEntry::getValManagerGeneration() const {
    std::lock_guard<std::mutex> hold(m_shares);
    return m_valMgrGeneration;
}

bool ZEPKM_DBEntry::setValManagerIfCurrent(std::shared_ptr<UVOVALManager> valMgr, uint64_t generation) {
    {
        std::lock_guard<std::mutex> hold(m_shares);
        if (m_valMgrGeneration != generation) return false;
        m_valMgr.swap(valMgr);
        ++m_valMgrGeneration;
    }
    return true;
}

void ZEPKM_DBEntry::set_zepDataStore(std::unique_ptr<ZEPDataStore>& store) {
    KM_TRACE_SCOPE("ZEPKM_DBEntry::set_zepDataStore");
    std::shared_ptr<ZEPDataStore> shared(std::move(store));  // the holder keeps it should this fail
    replace(m_dataStore, std::move(shared));
}

void ZEPKM_DBEntry::set_uvoVALMgr(std::unique_ptr<UVOVALManager>& valMgr) {
    KM_TRACE_SCOPE("ZEPKM_DBEntry::set_uvoVALMgr");
    std::shared_ptr<UVOVALManager> shared(std::move(valMgr));
    setValManager(std::move(shared));
}

DB_List::Item ZEPKM_DBEntry::getSecondary() const {
    std::lock_guard<std::mutex> hold(linkMutex());
    return m_secondary;
}

void ZEPKM_DBEntry::dropValManager() noexcept {
    setValManager(nullptr);
    // The primary serves a copy of this store: its trust changes too.
    const ZEPKM_DB_HANDLE primary = m_primaryHandle.load();
    if (primary == 0) return;
    try {
        DB_List::Item entry = DBList_get(primary);
        if (entry.get()) entry->setValManager(nullptr);
    } catch (...) {
        // Only a lookup that could not be made; a primary gone has no manager to keep.
    }
}

int ZEPKM_DBEntry::SetSecondaryKeyDb(DB_List::Item& secondary) {
    KM_TRACE_SCOPE("ZEPKM_DBEntry::SetSecondaryKeyDb");
    return KMQAX_CatchFrame([&]() -> int {
        secondary.checkValid();
        ZEPKM_DBEntry* candidate = secondary.get();
        if (candidate == this) return ZEPKM_ERR_INVALID_DB_HANDLE;
        std::lock_guard<std::mutex> hold(linkMutex());
        const ZEPKM_DB_HANDLE itsPrimary = candidate->m_primaryHandle.load();
        if (itsPrimary != 0 && itsPrimary != m_handle) return ZEPKM_ERR_SECONDARY_KEYDB_TO_OTHER;
        // A chain of secondaries that leads back here would keep every
        // entry in it alive for ever.
        for (const ZEPKM_DBEntry* e = candidate; e; e = e->m_secondary.get())
            if (e == this) return ZEPKM_ERR_SECONDARY_KEYDB_TO_OTHER;
        std::shared_ptr<ZEPDataStore> own = getDataStore();
        std::shared_ptr<ZEPDataStore> theirs = candidate->getDataStore();
        if (!own || !theirs) return ZEPKM_ERR_INVALID_DB_HANDLE;

        // Everything that can fail comes before the entry changes: on a
        // failure both entries stay as they were. Calls in flight keep the
        // store they started with; the composite shares it.
        DB_List::Item link(secondary);
        std::shared_ptr<ZEPDataStore> copy = theirs->clone();
        std::shared_ptr<ZEPDataStore> composite =
            std::make_shared<ZEPCompositeDataStore>(std::move(own), std::move(copy));
        DB_List::Item previous = m_secondary;

        if (previous.get()) previous->m_primaryHandle = 0;
        m_secondary = link;
        candidate->m_primaryHandle = m_handle;
        replace(m_dataStore, std::move(composite));
        dropValManager();
        return ZEPKM_OK;
    });
}

int ZEPKM_DBEntry::UnsetSecondaryKeyDb() {
    KM_TRACE_SCOPE("ZEPKM_DBEntry::UnsetSecondaryKeyDb");
    return KMQAX_CatchFrame([&]() -> int {
        DB_List::Item detached;  // released after the lock
        std::lock_guard<std::mutex> hold(linkMutex());
        if (!m_secondary.get()) return ZEPKM_ERR_NO_SECONDARY_KEYDB;
        detached = m_secondary;
        m_secondary->m_primaryHandle = 0;
        m_secondary = DB_List::Item();
        dropValManager();

        const std::shared_ptr<ZEPDataStore> current = getDataStore();
        auto* composite = dynamic_cast<ZEPCompositeDataStore*>(current.get());
        if (!composite || !composite->isKindOf("ZEPCompositeDataStore"))
            throw ZEPException(KM_TRACE_UNIT, __LINE__, ZEP_ERR_BAD_ARGUMENT,
                               "Invalid argument: ZEPCompositeDataStore expected.");
        // The composite, with the secondary's copy, goes with its last
        // holder: now, or when the calls still working on it return.
        replace(m_dataStore, composite->share_child(0));
        return ZEPKM_OK;
    });
}

// ---------------------------------------------------------------------------
// The process-wide registry

ZEPSharedPtr<DB_List>& DBList_registry() {
    static ZEPSharedPtr<DB_List> registry = [] {
        ZEPSharedPtr<DB_List> made(new DB_List());
        made->Init();
        return made;
    }();
    return registry;
}

int DBList_checkInit() {
    DBList_registry();
    return 0;
}

DB_List::Item DBList_get(ZEPKM_DB_HANDLE handle) { return DBList_registry()->getDBEntry(handle); }

DB_List::Item DBList_getByValHandle(ZEPKM_CERTVAL_HANDLE valHandle) {
    return DBList_registry()->getDBEntry(valHandle);
}

bool DBList_delete(ZEPKM_DB_HANDLE handle) { return DBList_registry()->deleteDBEntry(handle); }

int DBList_Final() { return DBList_registry()->Final(); }

namespace {

int addEntry(int kind, time_t pwdExpireTime, std::unique_ptr<ZEPDBManager>* keyDb,
             std::unique_ptr<ZEPDataStore>& store, ZEPKM_DB_HANDLE* handle, const ZEPSharedPtr<ZEPString>& shared) {
    if (!handle) return ZEPKM_ERR_NULL_PARAMETER;
    *handle = 0;
    DB_List::Item item(new ZEPKM_DBEntry(pwdExpireTime));
    item->setKind(kind);
    if (keyDb) item->set_keyDb(*keyDb);
    item->set_zepDataStore(store);
    item->setSharedString(shared);
    int rc = DBList_registry()->addDBEntry(item);
    *handle = item->getHandle();
    return rc;
}

}  // namespace

int DBList_add(int kind, time_t pwdExpireTime, std::unique_ptr<ZEPDBManager>& keyDb,
               std::unique_ptr<ZEPDataStore>& store, ZEPKM_DB_HANDLE* handle, const ZEPSharedPtr<ZEPString>& shared) {
    KM_TRACE_SCOPE("DBList_add(ZEPDBManager)");
    return addEntry(kind, pwdExpireTime, &keyDb, store, handle, shared);
}

int DBList_add(int kind, std::unique_ptr<ZEPDataStore>& store, ZEPKM_DB_HANDLE* handle,
               const ZEPSharedPtr<ZEPString>& shared) {
    KM_TRACE_SCOPE("DBList_add");
    return addEntry(kind, 0, nullptr, store, handle, shared);
}

int DBList_SetSecondaryKeyDb(ZEPKM_DB_HANDLE primary, ZEPKM_DB_HANDLE secondary) {
    KM_TRACE_SCOPE("DBList_SetSecondaryKeyDb");
    return KMQAX_CatchFrame([&]() -> int {
        if (primary == 0 || secondary == 0 || primary == secondary) return ZEPKM_ERR_INVALID_DB_HANDLE;
        DB_List::Item primaryEntry = DBList_get(primary);
        if (!primaryEntry.get() || !primaryEntry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        DB_List::Item secondaryEntry = DBList_get(secondary);
        if (!secondaryEntry.get() || !secondaryEntry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        return primaryEntry->SetSecondaryKeyDb(secondaryEntry);
    });
}

int DBList_UnsetSecondaryKeyDb(ZEPKM_DB_HANDLE primary) {
    KM_TRACE_SCOPE("DBList_UnsetSecondaryKeyDb");
    return KMQAX_CatchFrame([&]() -> int {
        DB_List::Item primaryEntry = DBList_get(primary);
        if (!primaryEntry.get() || !primaryEntry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        return primaryEntry->UnsetSecondaryKeyDb();
    });
}
