// ctest-labels: concurrency
// Registry entries under threads: a secondary attached and detached, and a
// validation manager dropped, while other threads work on the entry.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kmregistry.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "zepkm.h"

using zepkmtest::MemoryDataStore;
using zepkmtest::TestLabel;

namespace {

constexpr int kReaders = 8;

// A store of certificates that several threads may read at once; its
// clones are of the same kind. Counts the destruction of itself and of its
// clones.
class SharedReadStore : public MemoryDataStore {
public:
    explicit SharedReadStore(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    ~SharedReadStore() override { ++m_destroyed; }

    std::unique_ptr<ZEPDataStore> clone() const override {
        std::lock_guard<std::mutex> hold(m_mutex);
        auto copy = std::make_unique<SharedReadStore>(m_destroyed);
        auto& self = const_cast<SharedReadStore&>(*this);
        std::unique_ptr<Iterator> it = self.MemoryDataStore::createCertIterator();
        while (it)
            if (std::unique_ptr<ZEPCertItem> item = self.MemoryDataStore::getNextCertItem(*it)) copy->insertItem(*item);
            else break;
        return copy;
    }
    std::unique_ptr<ZEPCertItem> getItem(CertUniqueIndex index, const ZEPASNObject& key) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        return MemoryDataStore::getItem(index, key);
    }
    using MemoryDataStore::getItem;

private:
    mutable std::mutex m_mutex;
    std::atomic<int>& m_destroyed;
};

ZEPKM_DB_HANDLE openStore(std::atomic<int>& destroyed, const char* label) {
    auto store = std::make_unique<SharedReadStore>(destroyed);
    store->insertItem(zepkmtest::certItem(zepkmtest::makeIdentity(label), label));
    std::unique_ptr<ZEPDataStore> holder = std::move(store);
    ZEPKM_DB_HANDLE handle = 0;
    EXPECT_EQ(DBList_add(KMDB_KIND_OTHER, holder, &handle, ZEPSharedPtr<ZEPString>()), 0);
    return handle;
}

bool finds(ZEPDataStore& store, const char* label) {
    return store.getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel(label)) != nullptr;
}

// A validation manager that knows whether it is still alive.
class StandInValManager : public UVOVALManager {
public:
    explicit StandInValManager(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    ~StandInValManager() override {
        m_state.store(0);
        ++m_destroyed;
    }
    // What a validation reads of its manager, a few times over.
    bool validate() const {
        for (int i = 0; i < 16; ++i)
            if (m_state.load() != kAlive) return false;
        return true;
    }

private:
    static constexpr int kAlive = 0x5A11FE;
    std::atomic<int> m_state{kAlive};
    std::atomic<int>& m_destroyed;
};

}  // namespace

TEST(DBEntryThreads, ReadersKeepTheirStoreWhileTheSecondaryIsSwapped) {
    std::atomic<int> destroyed{0};
    const ZEPKM_DB_HANDLE primary = openStore(destroyed, "p");
    const ZEPKM_DB_HANDLE secondary = openStore(destroyed, "s");
    ZEPDataStore* own = DBList_get(primary)->getDataStore().get();

    constexpr int kSwaps = 300;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&] {
            while (!done.load() || reads.load() < kReaders) {
                DB_List::Item entry = DBList_get(primary);
                if (!entry.get()) {
                    ++failures;
                    return;
                }
                std::shared_ptr<ZEPDataStore> store = entry->getDataStore();
                // The store read stays whole for the whole call, however
                // often the secondary comes and goes meanwhile.
                if (!store || !finds(*store, "p")) ++failures;
                if (store) finds(*store, "s");  // reaches the copy while one is attached
                if (ZEPKM_GetKeystoreType(primary) != 5) ++failures;
                ++reads;
            }
        });
    }
    for (int i = 0; i < kSwaps; ++i) {
        if (ZEPKM_SetSecondaryKeyDb(primary, secondary) != ZEPKM_OK) ++failures;
        if (ZEPKM_UnsetSecondaryKeyDb(primary) != ZEPKM_OK) ++failures;
    }
    done = true;
    for (auto& r : readers) r.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 0);
    // Every composite went with its last reader, and the copy of the
    // secondary with it; the primary has its own store back.
    EXPECT_EQ(destroyed.load(), kSwaps);
    EXPECT_EQ(DBList_get(primary)->getDataStore().get(), own);
    EXPECT_EQ(DBList_get(secondary)->getPrimaryHandle(), 0u);
    EXPECT_EQ(ZEPKM_CloseKeyDb(primary), ZEPKM_OK);
    EXPECT_EQ(ZEPKM_CloseKeyDb(secondary), ZEPKM_OK);
    EXPECT_EQ(destroyed.load(), kSwaps + 2);
}

TEST(DBEntryThreads, ADroppedValidationManagerLivesWhileAValidationHoldsIt) {
    std::atomic<int> storesDestroyed{0}, destroyed{0}, built{0};
    const ZEPKM_DB_HANDLE handle = openStore(storesDestroyed, "p");
    DB_List::Item entry = DBList_get(handle);
    ASSERT_TRUE(entry.get());

    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, validations{0};
    std::vector<std::thread> validators;
    for (int t = 0; t < kReaders; ++t) {
        validators.emplace_back([&] {
            while (!done.load() || validations.load() < kReaders) {
                // As a validation does: the manager there is, or a new one.
                std::shared_ptr<UVOVALManager> manager = entry->getValManager();
                if (!manager) {
                    manager = std::make_shared<StandInValManager>(destroyed);
                    ++built;
                    entry->setValManager(manager);
                }
                if (!static_cast<const StandInValManager&>(*manager).validate()) ++failures;
                ++validations;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        entry->dropValManager();
        std::this_thread::yield();
    }
    done = true;
    for (auto& v : validators) v.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(built.load(), 0);
    // Each manager built went once no one held it, but the last one kept.
    entry->dropValManager();
    EXPECT_EQ(destroyed.load(), built.load());
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), ZEPKM_OK);
}
