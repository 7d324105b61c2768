// ctest-labels: concurrency
// A trust change in one thread while other threads validate on the same
// handle: each validation keeps the manager it started with, and answers
// either as trusted or as untrusted, never anything else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kmregistry.h"
#include "storefixtures.h"
#include "valfixtures.h"
#include "zepkm.h"

namespace {

using zepkmtest::chainBuffer;
using zepkmtest::makeCert;
using zepkmtest::PkiKey;
using zepkmtest::TestLabel;

void setTrust(ZEPKM_DB_HANDLE handle, const char* label, bool trusted) {
    DB_List::Item entry = DBList_get(handle);
    auto store = entry->getDataStore();
    auto item = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel(label));
    ASSERT_TRUE(item);
    ZEPCertItem changed(*item);
    changed.setTrusted(trusted);
    ASSERT_NE(store->updateItem(*item, changed), 0);
    entry->dropValManager();
}

TEST(ValidationThreads, TrustFlipWhileOthersValidate) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(ZEPKM_CreateNewKeyDbData("flip-password", 0, &handle), 0);
    PkiKey rootKey, interKey, leafKey;
    const std::string root = makeCert({"Flip Root", "", true}, rootKey, rootKey);
    const std::string inter = makeCert({"Flip Inter", "Flip Root", true, -1, -86400, 86400 * 365, 2}, interKey, rootKey);
    const std::string leaf = makeCert({"Flip Leaf", "Flip Inter", false, -1, -86400, 86400 * 30, 3}, leafKey, interKey);
    {
        auto store = DBList_get(handle)->getDataStore();
        ASSERT_NE(store->insertItem(ZEPCertItem(ZEPBuffer(root.data(), root.size()), TestLabel("root"))), 0);
    }
    setTrust(handle, "root", true);
    const std::string chain = chainBuffer({leaf, inter});

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, trusted{0}, untrusted{0};
    std::vector<std::thread> validators;
    for (int t = 0; t < 3; ++t)
        validators.emplace_back([&] {
            while (!stop.load()) {
                unsigned char valid = 0;
                const int rc = ZEPKM_ValidateCertChain(handle, reinterpret_cast<const unsigned char*>(chain.data()),
                                                       chain.size(), &valid);
                if (rc == 0 && valid == 1) ++trusted;
                else if (rc == ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED && valid == 0) ++untrusted;
                else ++wrong;
            }
        });
    // The flips start once every validator has answered (a loaded machine
    // may start the threads late), and each flip waits for a new answer.
    auto answers = [&] { return trusted.load() + untrusted.load() + wrong.load(); };
    auto waitFor = [&](int count) {
        for (int spin = 0; spin < 20000 && answers() < count; ++spin) std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    waitFor(3);
    for (int i = 0; i < 40; ++i) {
        const int before = answers();
        setTrust(handle, "root", i % 2 == 1);
        waitFor(before + 1);
    }
    stop = true;
    for (auto& t : validators) t.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(trusted.load() + untrusted.load(), 0);
    // The last flip left the root trusted: the next validation sees it.
    unsigned char valid = 0;
    EXPECT_EQ(ZEPKM_ValidateCertChain(handle, reinterpret_cast<const unsigned char*>(chain.data()), chain.size(), &valid), 0);
    EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
}

}  // namespace
