// PKCS #12 stores used from several threads: one store shared, and clones
// (each with its own mutex) over the same contents.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "kmp12store.h"
#include "test_p12store_fixtures.h"

using namespace p12store;

namespace {

using Factory = ZEPSharedPtr<const ZEPKRYAlgorithmFactory>;
constexpr int kThreads = 4;
constexpr int kEach = 3;

std::string labelOf(int thread, int n) { return "t" + std::to_string(thread) + "-" + std::to_string(n); }

// Inserts kEach certificates, listing the store after each one.
void work(ZEPDataStore& store, int thread, std::vector<std::string>& failures) {
    for (int n = 0; n < kEach; ++n) {
        const TestIdentity& who = identity(thread * kEach + n);
        try {
            if (store.insertItem(zepkmtest::certItem(who, labelOf(thread, n))) != 1) failures.push_back("not stored");
            Listing l = listing(store);
            if (l.certs.size() < static_cast<size_t>(n + 1)) failures.push_back("an insert went missing");
        } catch (const ZEPException& e) {
            failures.push_back(e.getText());
        }
    }
}

void expectAll(ZEPDataStore& store) {
    std::vector<std::string> certs = listing(store).certs;
    EXPECT_EQ(certs.size(), static_cast<size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t)
        for (int n = 0; n < kEach; ++n)
            EXPECT_NE(std::find(certs.begin(), certs.end(), labelOf(t, n)), certs.end()) << labelOf(t, n);
}

void prepareIdentities() { identity(kThreads * kEach - 1); }

}  // namespace

namespace {

// Runs one worker per thread, each on the store storeOf(thread) names; then
// the store, and its contents read anew, hold every insert.
template <class StoreOf>
void expectWorkersAllStored(ZEPDataStore& store, const ZEPString& data, StoreOf storeOf) {
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { work(storeOf(t), t, failures[t]); });
    for (std::thread& t : threads) t.join();
    for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
    expectAll(store);
    ZEPString copy(data);
    ZEPP12DataStore reread(holder("pw"), copy, true, Factory(), true);
    expectAll(reread);
}

}  // namespace

TEST(P12StoreThreads, OneStoreServesManyThreads) {
    prepareIdentities();
    ZEPString data;
    ZEPP12DataStore store(holder("pw"), data, false, Factory(), false);
    expectWorkersAllStored(store, data, [&](int) -> ZEPDataStore& { return store; });
}

TEST(P12StoreThreads, ClonesInThreadsLoseNoUpdate) {
    prepareIdentities();
    ZEPString data;
    ZEPP12DataStore store(holder("pw"), data, false, Factory(), false);
    std::vector<std::unique_ptr<ZEPDataStore>> clones;
    for (int t = 0; t < kThreads; ++t) clones.push_back(store.clone());
    expectWorkersAllStored(store, data, [&](int t) -> ZEPDataStore& { return *clones[t]; });
}
