// kmregistry.h - the handle registry (DB_List) and its entries (ZEPKM_DBEntry).
//
// One process-wide registry maps the handle of each open key store to its
// entry. Entries are shared through DB_List::Item (a ZEPSharedPtr): the
// registry holds one reference, each lookup hands out another, and a
// primary holds one to its attached secondary. An entry, and the stores and
// managers it owns, lives until its last reference goes, so a caller may
// keep working on an entry whose handle was closed meanwhile.
//
//     DB_List::Item entry = DBList_get(handle);
//     if (!entry.get()) return ZEPKM_ERR_INVALID_DB_HANDLE;
//     std::shared_ptr<ZEPDataStore> store = entry->getDataStore();
//     if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
//     ... work on *store for the whole call ...
//
// Handles: never 0, issued once each by a counter of the registry (1, 2,
// ... past 0xFFFFFFFF back to 1), which passes over handles still open.
// Choosing and inserting happen under one hold of the registry's mutex, so
// live entries never share a handle, and a closed handle is not handed out
// again (until 2^32 further opens). A closed or never-issued handle finds no
// entry: 100 everywhere.
//
// Threads. The registry's mutex guards its map. An entry's store and
// validation manager are shared pointers read and replaced atomically: a
// call reads each once and holds what it read for its whole run, so a
// secondary attached or detached meanwhile (which replaces the store), or a
// validation manager dropped meanwhile, is never freed under it. Attaching
// and detaching secondaries are serialised among themselves by one lock.
//
// Secondary key databases: attaching S to P makes P's store a
// ZEPCompositeDataStore of P's own store (child 0) and a clone of S's
// store (child 1); detaching gives P its own store back.
#ifndef KMREGISTRY_H
#define KMREGISTRY_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "uvoval.h"
#include "zepdatastore.h"
#include "zepdbmanager.h"
#include "zepkm.h"
#include "zepmutex.h"
#include "zepsharedptr.h"
#include "zepstring.h"

// Kinds of registered stores.
inline constexpr int KMDB_KIND_NONE = -1;   // not registered yet
inline constexpr int KMDB_KIND_KEYDB = 1;   // key-database file with its manager
inline constexpr int KMDB_KIND_TOKEN = 2;   // PKCS #11 token
inline constexpr int KMDB_KIND_OTHER = 5;   // PKCS #12 file, store in memory, ...

class ZEPKM_DBEntry;

class DB_List {
public:
    using Item = ZEPSharedPtr<ZEPKM_DBEntry>;

    DB_List();
    virtual ~DB_List();
    DB_List(const DB_List&) = delete;
    DB_List& operator=(const DB_List&) = delete;

    // Empties the map (tracing how many entries it held); 0.
    int Init();
    // Removes every entry; entries no one else holds are destroyed. 0.
    int Final();
    // The next handle of the counter that is not open; the caller holds the
    // mutex. Every non-zero handle open: std::bad_alloc.
    ZEPKM_DB_HANDLE makeDbHandle();
    // Registers the entry under a new handle, which it writes into the
    // entry. 0.
    int addDBEntry(const Item& item);
    // The entry of a handle; empty when none (0 included).
    Item getDBEntry(ZEPKM_DB_HANDLE handle);
    // The registered entry whose address is the validator handle; empty
    // when none.
    Item getDBEntry(ZEPKM_CERTVAL_HANDLE valHandle);
    // Removes the handle: true when it was registered; an unknown handle
    // changes nothing.
    bool deleteDBEntry(ZEPKM_DB_HANDLE handle);

private:
    friend class DBListTestAccess;
    std::map<ZEPKM_DB_HANDLE, Item> m_entries;
    ZEPKM_DB_HANDLE m_lastHandle = 0;  // the last handle issued
    ZEPMutex m_mutex;
};

class ZEPKM_DBEntry {
public:
    explicit ZEPKM_DBEntry(time_t pwdExpireTime);
    // Detaches from an attached secondary, then releases the shared string
    // and its shares of the validation manager, the key-database manager and
    // the data store, in that order, and releases the secondary last.
    virtual ~ZEPKM_DBEntry();
    ZEPKM_DBEntry(const ZEPKM_DBEntry&) = delete;
    ZEPKM_DBEntry& operator=(const ZEPKM_DBEntry&) = delete;

    // The entry's address: the validator handle of the key store.
    ZEPKM_CERTVAL_HANDLE valHandle();

    // Each setter releases what the field held and takes the holder's
    // object; the holder ends up empty (an empty holder leaves the field
    // null). A store or validation manager replaced lives on while a call
    // still holds it.
    void set_keyDb(std::unique_ptr<ZEPDBManager>& keyDb);
    void set_zepDataStore(std::unique_ptr<ZEPDataStore>& store);
    void set_uvoVALMgr(std::unique_ptr<UVOVALManager>& valMgr);

    // A count of drops and replacements: a manager built from the store
    // while it stayed the same is installed, one built before a drop is not
    // (it would miss the change).
    uint64_t getValManagerGeneration() const;
    bool setValManagerIfCurrent(std::shared_ptr<UVOVALManager> valMgr, uint64_t generation);

    // Attaches secondary: 0; 100 for this very entry or an entry without a
    // store (on either side); 135 when secondary is attached to another
    // primary, or when secondary's chain of secondaries leads back here.
    // Failures leave both entries as they were. Drops the validation
    // manager (the trusted certificates change).
    int SetSecondaryKeyDb(DB_List::Item& secondary);
    // Detaches the secondary: 0; 136 when none is attached; 65 when the store
    // is not a ZEPCompositeDataStore (the link is cleared all the same).
    // Drops the validation manager.
    int UnsetSecondaryKeyDb();

    int getKind() const noexcept { return m_kind; }
    void setKind(int kind) noexcept { m_kind = kind; }
    ZEPKM_DB_HANDLE getHandle() const noexcept { return m_handle; }
    // While attached as a secondary: the primary's handle; otherwise 0.
    ZEPKM_DB_HANDLE getPrimaryHandle() const noexcept { return m_primaryHandle.load(); }
    // The attached secondary; empty when none.
    DB_List::Item getSecondary() const;
    time_t getPwdExpireTime() const noexcept { return m_pwdExpireTime; }
    // The store every call works on, read atomically; the caller holds the
    // share for its whole call. Null when the entry has none.
    std::shared_ptr<ZEPDataStore> getDataStore() const noexcept;
    ZEPDBManager* getKeyDb() const noexcept { return m_keyDb.get(); }
    // The validation manager, read atomically: a validation holds the share
    // for its whole run. Null when none was built or it was dropped.
    std::shared_ptr<UVOVALManager> getValManager() const noexcept;
    void setValManager(std::shared_ptr<UVOVALManager> valMgr) noexcept;
    // Releases the validation manager, so that the next validation builds
    // one over the certificates as they are now; also the primary's while
    // this entry is attached as a secondary. Every operation that changes
    // certificates or trust calls it. Validations in flight keep theirs.
    void dropValManager() noexcept;
    // The bytes of a store held in memory (empty for other stores).
    const ZEPSharedPtr<ZEPString>& getSharedString() const noexcept { return m_sharedString; }
    void setSharedString(const ZEPSharedPtr<ZEPString>& shared) { m_sharedString = shared; }
    // The result of the last certificate validation against the entry.
    int getValidationStatus() const noexcept { return m_validationStatus.load(); }
    void setValidationStatus(int status) noexcept { m_validationStatus.store(status); }

private:
    friend class DB_List;

    // Replaces a share held by the entry; the one it held goes after the
    // lock is released (destroying a store may take long).
    template <class T>
    void replace(std::shared_ptr<T>& field, std::shared_ptr<T> value) noexcept;

    // Destroyed in the reverse of this order. Kind, handle and shared string
    // are set before the entry is registered and not changed afterwards;
    // the secondary link changes under the lock of zepkmdb.cpp; the store
    // and the validation manager are read and replaced under m_shares.
    int m_kind = KMDB_KIND_NONE;
    ZEPKM_DB_HANDLE m_handle = 0;
    std::atomic<ZEPKM_DB_HANDLE> m_primaryHandle{0};
    DB_List::Item m_secondary;
    time_t m_pwdExpireTime;
    std::shared_ptr<ZEPDataStore> m_dataStore;
    std::unique_ptr<ZEPDBManager> m_keyDb;
    std::shared_ptr<UVOVALManager> m_valMgr;
    mutable std::mutex m_shares;
    uint64_t m_valMgrGeneration = 0;  // under m_shares
    ZEPSharedPtr<ZEPString> m_sharedString;
    std::atomic<int> m_validationStatus{0};
};

// ---- the process-wide registry ------------------------------------------------

// The registry's holder, built on first use (at load time, in its place).
ZEPSharedPtr<DB_List>& DBList_registry();

// 0: the registry's start-up check.
int DBList_checkInit();
DB_List::Item DBList_get(ZEPKM_DB_HANDLE handle);
DB_List::Item DBList_getByValHandle(ZEPKM_CERTVAL_HANDLE valHandle);
// Removes the handle: true when it was registered.
bool DBList_delete(ZEPKM_DB_HANDLE handle);
// Empties the registry; 0.
int DBList_Final();

// Registers a key database of the given kind: 0 with the new handle in
// *handle; 66 for a null handle pointer (the holders keep their objects).
// The entry takes the manager and the store out of their holders. When no
// handle is free, std::bad_alloc passes to the caller (79 in its catch
// frame) and the entry is released with what it took; *handle stays 0.
int DBList_add(int kind, time_t pwdExpireTime, std::unique_ptr<ZEPDBManager>& keyDb,
               std::unique_ptr<ZEPDataStore>& store, ZEPKM_DB_HANDLE* handle, const ZEPSharedPtr<ZEPString>& shared);
// The same for any other store (no manager, expiry 0).
int DBList_add(int kind, std::unique_ptr<ZEPDataStore>& store, ZEPKM_DB_HANDLE* handle,
               const ZEPSharedPtr<ZEPString>& shared);

// Attaches secondary to primary: 100 for a handle 0, equal handles, an
// unknown handle or an entry without a store; otherwise
// ZEPKM_DBEntry::SetSecondaryKeyDb's result.
int DBList_SetSecondaryKeyDb(ZEPKM_DB_HANDLE primary, ZEPKM_DB_HANDLE secondary);
// Detaches primary's secondary: 100 for an unknown handle or an entry
// without a store; otherwise ZEPKM_DBEntry::UnsetSecondaryKeyDb's result.
int DBList_UnsetSecondaryKeyDb(ZEPKM_DB_HANDLE primary);

#endif
