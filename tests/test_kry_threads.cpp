// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "krysupport.h"
#include "zepkryutility.h"

using A = ZEPKRYSignatureAlgorithm;

// Threads sign and verify with shared keys, each through the shared factory
// or one of its own, while factories come and go; PQClean's random source
// follows each thread's own operation.
TEST(KryThreads, SharedKeysAcrossThreadsAndFactories) {
    // The three key pairs are fetched once, on the main thread, before any worker starts. The
    // lambda captures them by reference, so all eight threads use the same key objects at once.
    const ZEPKRYKeyPair& ec = krytest::ecP256();
    const ZEPKRYKeyPair& pq = krytest::mldsa65();
    const ZEPKRYKeyPair& kem = krytest::mlkem768();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // other captures are references, valid because the threads are joined before those locals
        // end.
        threads.emplace_back([&, t] {
            ZEPKRYAlgorithmFactory own;
            own.attachImpl(ZEPKRYAttachInfo::SOFTWARE());
            // Odd threads use their own factory and even ones the shared factory, four of each,
            // but every thread attaches its own.
            const ZEPKRYAlgorithmFactory& f = (t % 2) ? own : krytest::factory();
            const ZEPBuffer data = krytest::bytes("thread " + std::to_string(t));
            for (int i = 0; i < 10; ++i) {
                ZEPBuffer s1 = ZEPKRYUtility::signData(ec.getPrivateKey(), A::ecdsa(ZEPKRYDigest::SHA256), data, f);
                ZEPBuffer s2 = ZEPKRYUtility::signData(pq.getPrivateKey(), A::mlDsa(), data, f);
                if (!ZEPKRYUtility::verifySignature(ec.getPublicKey(), A::ecdsa(ZEPKRYDigest::SHA256), data, s1, f) ||
                    !ZEPKRYUtility::verifySignature(pq.getPublicKey(), A::mlDsa(), data, s2, f))
                    ++failures;
                ZEPKRYEncapsulation e = ZEPKRYUtility::encapsulate(kem.getPublicKey(), f);
                if (ZEPKRYUtility::decapsulate(kem.getPrivateKey(), e.ciphertext.data(), e.ciphertext.size(), f) !=
                    e.sharedSecret)
                    ++failures;
            }
        });
    }
    // failures is final only once every thread has been joined.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}
