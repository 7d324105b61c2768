// ctest-labels: concurrency
// The handle registry: handle choice, registration, lookups, removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "kmregistry.h"
#include "zepkm.h"
#include "memorystore.h"
#include "tracecapture.h"
#include "zeptrace.h"

// Lays out taken handles and the last handle issued in a registry of the
// test's own.
class DBListTestAccess {
public:
    static void take(DB_List& list, ZEPKM_DB_HANDLE handle, const DB_List::Item& item) {
        list.m_entries.emplace(handle, item);
    }
    static void setLast(DB_List& list, ZEPKM_DB_HANDLE handle) { list.m_lastHandle = handle; }
    static size_t size(DB_List& list) { return list.m_entries.size(); }
};

namespace {

using zepkmtest::MemoryDataStore;

// A store that counts its destruction.
std::unique_ptr<ZEPDataStore> countedStore(std::atomic<int>& destroyed) {
    auto store = std::make_unique<MemoryDataStore>();
    store->setOnDestroy([&destroyed] { ++destroyed; });
    return store;
}

DB_List::Item newEntry(std::atomic<int>& destroyed) {
    DB_List::Item item(new ZEPKM_DBEntry(0));
    std::unique_ptr<ZEPDataStore> store = countedStore(destroyed);
    item->set_zepDataStore(store);
    return item;
}

ZEPKM_DB_HANDLE addOther(std::unique_ptr<ZEPDataStore> store) {
    ZEPKM_DB_HANDLE handle = 0;
    EXPECT_EQ(DBList_add(KMDB_KIND_OTHER, store, &handle, ZEPSharedPtr<ZEPString>()), 0);
    EXPECT_FALSE(store);
    return handle;
}

size_t countTexts(const zepkmtest::TraceCapture& trace, const std::string& text) {
    auto texts = trace.texts(ZEPTrace::LEVEL_INFO);
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

}  // namespace

TEST(Registry, TheCounterPassesOverZeroAndOpenHandles) {
    struct Case {
        const char* name;
        ZEPKM_DB_HANDLE last;
        std::vector<ZEPKM_DB_HANDLE> open;
        ZEPKM_DB_HANDLE expected;
        size_t collisions;
    };
    const Case cases[] = {
        {"first handle of a registry", 0, {}, 1u, 0},
        {"the next one up", 41, {}, 42u, 0},
        {"open handles passed over", 0x1000u, {0x1001u, 0x1002u}, 0x1003u, 2},
        {"an open handle below is no matter", 0x1000u, {0x1000u, 0x0FFFu}, 0x1001u, 0},
        {"top value", 0xFFFFFFFEu, {}, 0xFFFFFFFFu, 0},
        {"wraps past 0xFFFFFFFF to 1, never 0", 0xFFFFFFFFu, {}, 1u, 0},
        {"wrap then open handles", 0xFFFFFFFEu, {0xFFFFFFFFu, 1u, 2u}, 3u, 3},
    };
    std::atomic<int> destroyed{0};
    DB_List::Item filler = newEntry(destroyed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DB_List list;
        DBListTestAccess::setLast(list, c.last);
        for (ZEPKM_DB_HANDLE h : c.open) DBListTestAccess::take(list, h, filler);
        zepkmtest::TraceCapture trace;
        EXPECT_EQ(list.makeDbHandle(), c.expected);
        EXPECT_EQ(countTexts(trace, "handle collision"), c.collisions);
        // The counter moves on from the handle issued.
        EXPECT_EQ(list.makeDbHandle(), c.expected == 0xFFFFFFFFu ? 1u : c.expected + 1);
    }
}

TEST(Registry, AClosedHandleIsNotIssuedAgain) {
    std::atomic<int> destroyed{0};
    DB_List list;
    std::set<ZEPKM_DB_HANDLE> issued;
    for (int i = 0; i < 50; ++i) {
        DB_List::Item item = newEntry(destroyed);
        ASSERT_EQ(list.addDBEntry(item), 0);
        ASSERT_NE(item->getHandle(), 0u);
        EXPECT_TRUE(issued.insert(item->getHandle()).second) << "handle " << item->getHandle() << " issued twice";
        EXPECT_EQ(list.getDBEntry(item->getHandle()).get(), item.get());
        // Closed at once: the next entry often lands at the same address.
        EXPECT_TRUE(list.deleteDBEntry(item->getHandle()));
        EXPECT_FALSE(list.deleteDBEntry(item->getHandle()));
        EXPECT_FALSE(list.getDBEntry(item->getHandle()).get());
    }
    EXPECT_EQ(destroyed.load(), 50);
}

TEST(Registry, LookupsFindLiveEntriesOnly) {
    std::atomic<int> destroyed{0};
    DB_List list;
    DB_List::Item item = newEntry(destroyed);
    DB_List::Item second = newEntry(destroyed);
    EXPECT_EQ(list.addDBEntry(item), 0);
    EXPECT_EQ(list.addDBEntry(second), 0);
    EXPECT_NE(second->getHandle(), item->getHandle());

    EXPECT_EQ(list.getDBEntry(item->getHandle()).get(), item.get());
    EXPECT_EQ(list.getDBEntry(ZEPKM_DB_HANDLE(0)).get(), nullptr);
    EXPECT_EQ(list.getDBEntry(ZEPKM_DB_HANDLE(item->getHandle() ^ 0x80000000u)).get(), nullptr);
    EXPECT_EQ(list.getDBEntry(item->valHandle()).get(), item.get());
    EXPECT_EQ(list.getDBEntry(second->valHandle()).get(), second.get());
    int notAnEntry = 0;
    EXPECT_EQ(list.getDBEntry(static_cast<ZEPKM_CERTVAL_HANDLE>(&notAnEntry)).get(), nullptr);

    // Removing twice changes nothing the second time; the validator handle
    // of a removed entry finds nothing though the entry is still held.
    const ZEPKM_DB_HANDLE handle = item->getHandle();
    const size_t before = DBListTestAccess::size(list);
    EXPECT_TRUE(list.deleteDBEntry(handle));
    EXPECT_EQ(list.getDBEntry(handle).get(), nullptr);
    EXPECT_EQ(list.getDBEntry(item->valHandle()).get(), nullptr);
    EXPECT_FALSE(list.deleteDBEntry(handle));
    EXPECT_EQ(DBListTestAccess::size(list), before - 1);
}

TEST(Registry, DestroyingAFullRegistryReportsAndReleasesItsEntries) {
    std::atomic<int> destroyed{0};
    auto list = std::make_unique<DB_List>();
    for (int i = 0; i < 3; ++i) list->addDBEntry(newEntry(destroyed));
    EXPECT_EQ(destroyed.load(), 0);
    {
        zepkmtest::TraceCapture trace;
        list.reset();
        EXPECT_EQ(countTexts(trace, "leaked file handles:3"), 1u);
    }
    EXPECT_EQ(destroyed.load(), 3);

    // Init empties a registry, reporting what it held.
    DB_List again;
    again.addDBEntry(newEntry(destroyed));
    again.addDBEntry(newEntry(destroyed));
    zepkmtest::TraceCapture trace;
    EXPECT_EQ(again.Init(), 0);
    EXPECT_EQ(countTexts(trace, "dbList has entries:2"), 1u);
    EXPECT_EQ(destroyed.load(), 5);
}

TEST(Registry, AddTakesTheHoldersAndFillsTheEntry) {
    // A null handle pointer: 66, nothing taken.
    std::unique_ptr<ZEPDataStore> store = std::make_unique<MemoryDataStore>();
    std::unique_ptr<ZEPDBManager> manager = std::make_unique<ZEPDBManager>();
    ZEPSharedPtr<ZEPString> shared(new ZEPString("bytes"));
    EXPECT_EQ(DBList_add(KMDB_KIND_KEYDB, 1234, manager, store, nullptr, shared), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(DBList_add(KMDB_KIND_OTHER, store, nullptr, shared), ZEPKM_ERR_NULL_PARAMETER);
    ASSERT_TRUE(store);
    ASSERT_TRUE(manager);

    ZEPDataStore* storeObject = store.get();
    ZEPDBManager* managerObject = manager.get();
    ZEPKM_DB_HANDLE handle = 77;
    ASSERT_EQ(DBList_add(KMDB_KIND_KEYDB, 1234, manager, store, &handle, shared), 0);
    EXPECT_FALSE(store);
    EXPECT_FALSE(manager);
    ASSERT_NE(handle, 0u);
    DB_List::Item entry = DBList_get(handle);
    ASSERT_TRUE(entry.get());
    EXPECT_EQ(entry->getHandle(), handle);
    EXPECT_EQ(entry->getKind(), KMDB_KIND_KEYDB);
    EXPECT_EQ(entry->getPwdExpireTime(), 1234);
    EXPECT_EQ(entry->getDataStore().get(), storeObject);
    EXPECT_EQ(entry->getKeyDb(), managerObject);
    EXPECT_EQ(entry->getValManager(), nullptr);
    EXPECT_EQ(entry->getSharedString().get(), shared.get());
    EXPECT_EQ(entry->getPrimaryHandle(), 0u);
    EXPECT_EQ(entry->getValidationStatus(), 0);
    EXPECT_EQ(DBList_getByValHandle(entry->valHandle()).get(), entry.get());

    ZEPKM_DB_HANDLE other = addOther(std::make_unique<MemoryDataStore>());
    DB_List::Item otherEntry = DBList_get(other);
    EXPECT_EQ(otherEntry->getKind(), KMDB_KIND_OTHER);
    EXPECT_EQ(otherEntry->getPwdExpireTime(), 0);
    EXPECT_EQ(otherEntry->getKeyDb(), nullptr);
    EXPECT_EQ(otherEntry->getSharedString().get(), nullptr);

    DBList_delete(handle);
    DBList_delete(other);
    EXPECT_FALSE(DBList_get(handle).get());
    EXPECT_FALSE(DBList_get(ZEPKM_DB_HANDLE(0)).get());
}

TEST(Registry, AClosedHandleReachesNothingOpenedAfterIt) {
    std::atomic<int> destroyed{0};
    const ZEPKM_DB_HANDLE first = addOther(countedStore(destroyed));
    EXPECT_EQ(ZEPKM_CloseKeyDb(first), ZEPKM_OK);
    // The next store's entry is made the same way right after; it must not
    // answer to the closed handle.
    const ZEPKM_DB_HANDLE second = addOther(countedStore(destroyed));
    ASSERT_NE(second, first);

    EXPECT_EQ(ZEPKM_CloseKeyDb(first), ZEPKM_ERR_INVALID_DB_HANDLE) << "a second close";
    EXPECT_EQ(ZEPKM_GetKeystoreType(first), -1);
    EXPECT_EQ(ZEPKM_SetSecondaryKeyDb(first, second), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_SetSecondaryKeyDb(second, first), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_UnsetSecondaryKeyDb(first), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(destroyed.load(), 1);
    ASSERT_TRUE(DBList_get(second).get()) << "the stale close reached the open store";

    // A handle never issued is refused the same way.
    const ZEPKM_DB_HANDLE never = second + 1000;
    ASSERT_FALSE(DBList_get(never).get());
    EXPECT_EQ(ZEPKM_CloseKeyDb(never), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_CloseKeyDb(second), ZEPKM_OK);
    EXPECT_EQ(destroyed.load(), 2);
}

TEST(Registry, AHeldEntryOutlivesDeleteAndFinal) {
    std::atomic<int> destroyed{0};
    ZEPKM_DB_HANDLE first = addOther(countedStore(destroyed));
    ZEPKM_DB_HANDLE second = addOther(countedStore(destroyed));
    ZEPKM_DB_HANDLE third = addOther(countedStore(destroyed));

    DB_List::Item held = DBList_get(first);
    DBList_delete(first);
    EXPECT_FALSE(DBList_get(first).get());
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_NE(held->getDataStore(), nullptr);

    DB_List::Item alsoHeld = DBList_get(second);
    EXPECT_EQ(DBList_Final(), 0);
    EXPECT_FALSE(DBList_get(second).get());
    EXPECT_FALSE(DBList_get(third).get());
    EXPECT_EQ(destroyed.load(), 1);  // the third: no one held it

    held = DB_List::Item();
    EXPECT_EQ(destroyed.load(), 2);
    alsoHeld = DB_List::Item();
    EXPECT_EQ(destroyed.load(), 3);

    // The registry stays usable after Final.
    ZEPKM_DB_HANDLE again = addOther(countedStore(destroyed));
    EXPECT_TRUE(DBList_get(again).get());
    DBList_delete(again);
    EXPECT_EQ(destroyed.load(), 4);
}

TEST(Registry, EightThreadsRegisterDistinctHandles) {
    constexpr int kThreads = 8;
    constexpr int kEach = 1000;
    std::vector<std::vector<ZEPKM_DB_HANDLE>> handles(kThreads);
    std::vector<std::vector<ZEPDataStore*>> stores(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::unique_ptr<ZEPDataStore> store = std::make_unique<MemoryDataStore>();
                ZEPDataStore* object = store.get();
                ZEPKM_DB_HANDLE h = 0;
                if (DBList_add(KMDB_KIND_OTHER, store, &h, ZEPSharedPtr<ZEPString>()) != 0 || h == 0) ++failures;
                handles[t].push_back(h);
                stores[t].push_back(object);
            }
            // Each thread finds its own entries while the others still add.
            for (int i = 0; i < kEach; ++i) {
                DB_List::Item e = DBList_get(handles[t][i]);
                if (!e.get() || e->getDataStore().get() != stores[t][i] || e->getHandle() != handles[t][i]) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);

    std::set<ZEPKM_DB_HANDLE> distinct;
    for (const auto& list : handles) distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), size_t(kThreads) * kEach);
    EXPECT_EQ(distinct.count(0), 0u);

    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (ZEPKM_DB_HANDLE h : handles[t]) DBList_delete(h);
        });
    for (auto& th : threads) th.join();
    for (ZEPKM_DB_HANDLE h : distinct) ASSERT_FALSE(DBList_get(h).get()) << h;
}
