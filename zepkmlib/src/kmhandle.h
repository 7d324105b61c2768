// kmhandle.h - the registry entry and data store of a handle, held for the
// length of one core function.
//
//     KMHeldStore held;
//     if (int rc = KMQAX_HoldStore(handle, held)) return rc;   // 100
//     held.store->getItem(...);
#ifndef KMHANDLE_H
#define KMHANDLE_H

#include <memory>
#include <type_traits>
#include <utility>

#include "kmregistry.h"

struct KMHeldStore {
    DB_List::Item entry;
    // What the entry hands out (a reference the call holds, where the
    // entry shares its store).
    std::remove_cvref_t<decltype(std::declval<const ZEPKM_DBEntry&>().getDataStore())> store{};
};

// Resolves the handle: 0 with the entry and its store held, or 100 for a
// handle that names no open database or an entry without a store.
int KMQAX_HoldStore(ZEPKM_DB_HANDLE handle, KMHeldStore& held);

// The store's algorithm factory, else the process-wide one; the thrown int
// 77 without either. No trace, no catch.
std::shared_ptr<const ZEPKRYAlgorithmFactory> KMQAX_StoreFactory(const ZEPDataStore& store);

// Drops the entry's validation manager when it goes, on every way out of
// the scope: a change that raised after its commit has changed the store
// all the same.
class KMValManagerDrop {
public:
    explicit KMValManagerDrop(ZEPKM_DBEntry& entry) noexcept : m_entry(entry) {}
    ~KMValManagerDrop();
    KMValManagerDrop(const KMValManagerDrop&) = delete;
    KMValManagerDrop& operator=(const KMValManagerDrop&) = delete;

private:
    ZEPKM_DBEntry& m_entry;
};

#endif
