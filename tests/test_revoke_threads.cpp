// Revocation lists and attribute arrays from several threads on one handle,
// while the handle is closed under them: a call that found the handle
// finishes on its store, calls after the close get 100.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cafixtures.h"
#include "kmregistry.h"
#include "krysupport.h"
#include "zepasn.h"
#include "zepkm.h"
#include "zepkryutility_asn.h"

TEST(RevokeThreads, CallsOnOneHandleWhileItCloses) {
    ASSERT_EQ(ZEPKM_Init(), 0);
    const zepkmtest::TestCA ca = zepkmtest::makeCA(krytest::ecP256(), "Threads CA");
    auto store = std::make_unique<zepkmtest::HandleStore>();
    store->addKeyCert("ca", ca.pair.getPrivateKey(), ca.certificate);
    const ZEPKM_DB_HANDLE handle = store->handle();

    constexpr int kThreads = 4, kMaxRounds = 400;
    std::atomic<int> successes{0};
    std::atomic<bool> closed{false};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ZEPBuffer list;  // each thread extends a list of its own
            bool sawClosed = false;
            int afterClose = 0;
            for (int r = 0; r < kMaxRounds && afterClose < 3; ++r) {
                const bool closedBefore = closed.load();
                const std::string serial = "0x" + std::to_string(10 + t) + std::to_string(100 + r);
                unsigned char* out = nullptr;
                uint32_t length = 0;
                const int rc = ZEPKM_RevokeCert(handle, list.empty() ? nullptr : list.data(),
                                                static_cast<uint32_t>(list.size()), "ca", 2, nullptr, 0,
                                                serial.c_str(), static_cast<uint32_t>(serial.size()), 7, 0, nullptr,
                                                nullptr, 0, nullptr, 0, 0, &out, &length);
                ZEPKM_ItemAttribute* attributes = nullptr;
                uint32_t count = 0;
                const int arc = ZEPKM_ExtractKeyItemAttributes(handle, "ca", &attributes, &count);
                ZEPKM_FreeItemAttributes(attributes, count);
                if (rc == 0) {
                    list = ZEPBuffer(out, length);
                    ZEPKM_Free(out);
                    ++successes;
                    if (closedBefore) failures[t] += "a call after the close succeeded; ";
                    if (sawClosed) failures[t] += "the handle came back; ";
                } else if (rc == ZEPKM_ERR_INVALID_DB_HANDLE) {
                    sawClosed = true;
                    ++afterClose;
                } else {
                    failures[t] += "revoke gave " + std::to_string(rc) + "; ";
                }
                if (arc != 0 && arc != ZEPKM_ERR_INVALID_DB_HANDLE) failures[t] += "attributes gave " + std::to_string(arc) + "; ";
            }
            if (!sawClosed) failures[t] += "the close was never seen; ";
            // The last list made before the close verifies.
            if (!list.empty()) {
                ZEPASNCertificateList crl(0);
                ZEPASNUtility::setDEREncoding(list, crl);
                ZEPASNRevokedCertificates entries(0);
                ZEPASN_CHECK(crl.tbsCertList.revokedCertificates.get_value(entries));
                if (!ZEPKRYUtility::verifySigned(crl, ca.pair.getPublicKey(), krytest::factory()))
                    failures[t] += "a list does not verify; ";
                if (entries.size() == 0) failures[t] += "no entries; ";
            }
        });
    }
    // Closed once the threads are well under way.
    while (successes.load() < 2 * kThreads) std::this_thread::yield();
    EXPECT_TRUE(DBList_delete(handle));
    closed = true;
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;

    unsigned char* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ZEPKM_RevokeCert(handle, nullptr, 0, "ca", 2, nullptr, 0, "0x01", 4, 7, 0, nullptr, nullptr, 0, nullptr,
                               0, 0, &out, &length),
              ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(out, nullptr);
}
