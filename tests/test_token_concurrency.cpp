// One token key on one handle signing from eight threads at once, on
// SoftHSM2: every signature verifies in software; a ninth thread closing the
// handle midway lets the calls in flight finish or fail with a code.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kmframe.h"
#include "kmregistry.h"
#include "krysupport.h"
#include "softhsm.h"
#include "storefixtures.h"
#include "tokenfixtures.h"
#include "zepkm.h"
#include "zepkrykeygen.h"
#include "zepkrysign.h"

using namespace zepkmtest;

namespace {

constexpr int kThreads = 8;
constexpr int kSignatures = 50;
const std::string kPin = "5678";

class TokenConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        SoftHsm& hsm = SoftHsm::get();
        ASSERT_FALSE(hsm.module().empty()) << SoftHsm::missing();
        ASSERT_TRUE(hsm.resetTokens({"alpha"}, kPin));
        ZEPKM_KeyDbDescriptor d;
        std::memset(&d, 0, sizeof d);
        d.type = 2;
        d.cryptoModuleName = hsm.module().c_str();
        d.cryptoTokenLabel = "alpha";
        d.password = kPin.c_str();
        ASSERT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), 0);
        // The token key, stored as an item and read back through the handle.
        auto store = DBList_get(handle)->getDataStore();
        ZEPKRYKeyPair pair = ZEPKRYUtility::generateKeyPair_RSA(2048, *store->getAlgorithmFactory());
        ASSERT_EQ(store->insertItem(ZEPKeyItem(pair.getPrivateKey(), TestLabel("signer"))), 1);
        auto item = store->getItem(ZEPDataStore::KEY_INDEX_LABEL, TestLabel("signer"));
        ASSERT_TRUE(item);
        key = item->getKey();
        ASSERT_TRUE(key.isTokenKey());
        publicKey = key.getPublicKey();
    }
    void TearDown() override { ZEPKM_CloseKeyDb(handle); }

    // One signature through the handle: 0 when it verifies, the code of the
    // failure otherwise (100 once the handle is closed).
    int signOnce(int thread, int n) {
        return KMQAX_CatchFrame([&]() -> int {
            DB_List::Item entry = DBList_get(handle);
            if (!entry.get()) return ZEPKM_ERR_INVALID_DB_HANDLE;
            std::shared_ptr<ZEPDataStore> store = entry->getDataStore();
            if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
            const std::string text = "thread " + std::to_string(thread) + " signature " + std::to_string(n);
            const ZEPBuffer data(text);
            ZEPBuffer sig = ZEPKRYUtility::signData(key, alg, data, *store->getAlgorithmFactory());
            return ZEPKRYUtility::verifySignature(publicKey, alg, data, sig, krytest::factory())
                       ? ZEPKM_OK
                       : ZEPKM_ERR_CRYPTO_VERIFY;
        });
    }

    ZEPKM_DB_HANDLE handle = 0;
    ZEPKRYKey key, publicKey;
    const ZEPKRYSignatureAlgorithm alg = ZEPKRYSignatureAlgorithm::rsaPkcs1(ZEPKRYDigest::SHA256);
};

TEST_F(TokenConcurrency, EightThreadsSignWithOneKeyOnOneHandle) {
    std::vector<std::vector<int>> codes(kThreads, std::vector<int>(kSignatures, -1));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kSignatures; ++n) codes[t][n] = signOnce(t, n);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(codes[t], std::vector<int>(kSignatures, 0)) << "thread " << t;
}

TEST_F(TokenConcurrency, AHandleClosedWhileThreadsSignEndsEachCallWithACode) {
    std::atomic<int> done{0};
    std::vector<std::vector<int>> codes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kSignatures; ++n) {
                const int code = signOnce(t, n);
                codes[t].push_back(code);
                ++done;
                if (code == ZEPKM_ERR_INVALID_DB_HANDLE) break;
            }
        });
    std::thread closer([&] {
        while (done.load() < kThreads * kSignatures / 4) std::this_thread::yield();
        EXPECT_EQ(ZEPKM_CloseKeyDb(handle), 0);
    });
    closer.join();
    for (auto& th : threads) th.join();
    int signedBefore = 0;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_FALSE(codes[t].empty());
        for (int code : codes[t]) {
            // A signature either verified or its call ended with a code: the
            // handle's, or the token's once the last store logged out.
            EXPECT_TRUE(code == ZEPKM_OK || code == ZEPKM_ERR_INVALID_DB_HANDLE ||
                        code == ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED)
                << "thread " << t << ": " << code;
            if (code == ZEPKM_OK) ++signedBefore;
        }
        if (codes[t].size() < static_cast<size_t>(kSignatures)) {
            EXPECT_EQ(codes[t].back(), ZEPKM_ERR_INVALID_DB_HANDLE);
        }
    }
    EXPECT_GE(signedBefore, kThreads * kSignatures / 4);
    EXPECT_EQ(signOnce(0, 0), ZEPKM_ERR_INVALID_DB_HANDLE);
}

}  // namespace
