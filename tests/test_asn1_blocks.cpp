// ctest-labels: concurrency
// The blocks of decoded objects: objects made on one thread and released on
// another, released after the thread that made them ended, and blocks used
// again for objects of other types, every object reading back as it was read.
// Under AddressSanitizer, a use of a kept block and a read past the end of a
// block (fresh or used again) are still reported.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <functional>
#include <thread>
#include <vector>

#include "asn1support.h"
#include "valfixtures.h"
#include "zepasn.h"
#include "zepasncrl.h"

using zepkmtest::decodeInto;
using zepkmtest::encodeOf;

namespace {

struct Inputs {
    std::string v3, ec, crl;
    Inputs() {
        const auto& f = zepkmtest::OpenSSLFixtures::get();
        v3 = f.der("v3.der");
        ec = f.der("ec.der");
        zepkmtest::PkiKey key;
        std::vector<long> serials;
        for (long s = 1; s <= 300; ++s) serials.push_back(s * 7919);
        crl = zepkmtest::makeCrl("Blocks CA", key, serials);
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

// One decoded object and the bytes it was read from.
struct Decoded {
    std::unique_ptr<ZEPASNObject> object;
    const std::string* der;
};

// Decodes input number i (of three kinds, the list's entries as well) into
// objects on the heap.
std::vector<Decoded> decodeSome(int i) {
    const Inputs& in = inputs();
    std::vector<Decoded> out;
    auto cert = std::make_unique<ZEPASNx509Certificate>(0);
    const std::string& der = i % 2 ? in.v3 : in.ec;
    if (decodeInto(*cert, der) == 0) out.push_back({std::move(cert), &der});
    if (i % 3 == 0) {
        auto list = std::make_unique<ZEPASNCertificateList>(0);
        if (decodeInto(*list, in.crl) == 0) {
            auto entries = std::make_unique<ZEPASNRevokedCertificates>(0);
            if (list->tbsCertList.revokedCertificates.get_value(*entries) == 0 && entries->size() == 300)
                out.push_back({std::move(entries), nullptr});
            out.push_back({std::move(list), &in.crl});
        }
    }
    return out;
}

// Whether an object still reads as what it was decoded from.
bool intact(const Decoded& d) {
    if (d.der) return encodeOf(*d.object) == *d.der;
    const auto& entries = static_cast<const ZEPASNRevokedCertificates&>(*d.object);
    if (entries.size() != 300) return false;
    for (uint32_t k = 0; k < entries.size(); ++k) {
        long serial = 0;
        if (entries.at(k)->userCertificate.get_value(serial) != 0 || serial != static_cast<long>(k + 1) * 7919)
            return false;
    }
    return true;
}

}  // namespace

TEST(ObjectBlocks, MadeOnOneThreadReleasedOnAnother) {
    inputs();
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Decoded> queue;
    std::atomic<int> producing{4}, bad{0}, released{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                std::vector<Decoded> made = decodeSome(t + i);
                if (made.empty()) ++bad;
                std::lock_guard<std::mutex> lock(mutex);
                for (auto& d : made) queue.push_back(std::move(d));
                ready.notify_one();
            }
            --producing;
            ready.notify_all();
        });
    }
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (;;) {
                Decoded d;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ready.wait(lock, [&] { return !queue.empty() || producing == 0; });
                    if (queue.empty()) return;
                    d = std::move(queue.front());
                    queue.pop_front();
                }
                if (!intact(d)) ++bad;
                d.object.reset();
                ++released;
                // What this thread now keeps goes to objects of its own.
                for (const Decoded& mine : decodeSome(released % 6))
                    if (!intact(mine)) ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(released.load(), 240);
}

TEST(ObjectBlocks, ReleasedAfterTheThreadThatMadeThemEnded) {
    inputs();
    std::vector<Decoded> orphans;
    for (int round = 0; round < 3; ++round) {
        // The thread releases some of what it made (its kept blocks are given
        // back when it ends) and leaves the rest to this one.
        std::thread([&] {
            for (int i = 0; i < 12; ++i) {
                std::vector<Decoded> made = decodeSome(i);
                for (size_t k = 0; k < made.size(); ++k)
                    if (k % 2 == 0) orphans.push_back(std::move(made[k]));
            }
        }).join();
        for (const Decoded& d : orphans) EXPECT_TRUE(intact(d));
        orphans.erase(orphans.begin(), orphans.begin() + static_cast<std::ptrdiff_t>(orphans.size() / 2));
    }
    for (const Decoded& d : decodeSome(0)) EXPECT_TRUE(intact(d));
    orphans.clear();
}

TEST(ObjectBlocks, BlocksServeObjectsOfOtherTypes) {
    // Elements of every size released and made again in turns: each
    // object's members stay its own (AddressSanitizer checks every block is
    // large enough for what it is used for).
    const Inputs& in = inputs();
    for (int round = 0; round < 20; ++round) {
        std::vector<Decoded> held = decodeSome(round);
        ZEPASNx500Name name(0);
        for (int k = 0; k < 12; ++k)
            ASSERT_EQ(name.add_attribute(ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_UTF8_STRING,
                                         ("name " + std::to_string(round * 12 + k)).c_str()),
                      0);
        held.erase(held.begin());
        ZEPASNx509Extensions extensions(0);
        for (int k = 0; k < 9; ++k) {
            ZEPASNx509Extension* e = extensions.add_child();
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(e->extnID.set_value(ZEPASNOID::VALUE_SubjectKeyIdentifier, 4), 0);
            const unsigned char value[] = {0x04, 0x01, static_cast<unsigned char>(k)};
            ASSERT_EQ(e->extnValue.set_value(value, sizeof value), 0);
        }
        for (const Decoded& d : held) EXPECT_TRUE(intact(d));
        ZEPASNx500Name back(0);
        ASSERT_EQ(decodeInto(back, encodeOf(name)), 0);
        ASSERT_EQ(back.size(), 12u);
        for (int k = 0; k < 12; ++k) {
            ZEPBuffer text;
            ASSERT_EQ(back.at(static_cast<uint32_t>(k))->at(0)->get_value_UTF8(text), 0);
            EXPECT_EQ(text.toString(), "name " + std::to_string(round * 12 + k));
        }
        ZEPASNx509Extensions extensionsBack(0);
        ASSERT_EQ(decodeInto(extensionsBack, encodeOf(extensions)), 0);
        ASSERT_EQ(extensionsBack.size(), 9u);
        for (uint32_t k = 0; k < 9; ++k) {
            const unsigned char* p = nullptr;
            size_t n = 0;
            ASSERT_EQ(extensionsBack.at(k)->extnValue.get_value(p, n), 0);
            ASSERT_EQ(n, 3u);
            EXPECT_EQ(p[2], k);
        }
        ZEPASNx509Certificate cert(0);
        ASSERT_EQ(decodeInto(cert, in.v3), 0);
        EXPECT_EQ(encodeOf(cert), in.v3);
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define BLOCKS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLOCKS_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef BLOCKS_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>

namespace {

// A read the compiler keeps.
unsigned char touch(const unsigned char* p) { return *static_cast<const volatile unsigned char*>(p); }

// The last extension's value (of a decoded TBSCertificate, its contents end
// where the input ends).
void lastExtensionValue(const ZEPASNx509Extensions& extensions, const unsigned char*& p, size_t& n) {
    ASSERT_GT(extensions.size(), 0u);
    ASSERT_EQ(extensions.at(extensions.size() - 1)->extnValue.get_value(p, n), 0);
}

struct Misuse {
    const char* name;
    std::function<void()> run;
    const char* report;
};

}  // namespace

TEST(ObjectBlocks, AddressSanitizerSeesMisuseOfKeptBlocks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Inputs& in = inputs();
    const Misuse misuses[] = {
        {"an element used after its release",
         [] {
             auto* element = new ZEPASNInteger(0);
             element->set_value(7L);
             delete element;
             long value = 0;
             element->get_value(value);
         },
         "AddressSanitizer: (use-after-poison|heap-use-after-free)"},
        {"an element of a released list used through a kept pointer",
         [&in] {
             // Elements are released last first: the last one is kept.
             const ZEPASNRevokedCertificate* last = nullptr;
             {
                 ZEPASNCertificateList list(0);
                 ASSERT_EQ(decodeInto(list, in.crl), 0);
                 ZEPASNRevokedCertificates entries(0);
                 ASSERT_EQ(list.tbsCertList.revokedCertificates.get_value(entries), 0);
                 ASSERT_GT(entries.size(), 0u);
                 last = entries.at(entries.size() - 1);
             }
             long serial = 0;
             last->userCertificate.get_value(serial);
         },
         "AddressSanitizer: (use-after-poison|heap-use-after-free)"},
        {"decoded input read through a view after its object was released",
         [&in] {
             const unsigned char* bits = nullptr;
             size_t count = 0;
             {
                 ZEPASNx509Certificate cert(0);
                 ASSERT_EQ(decodeInto(cert, in.v3), 0);
                 ASSERT_EQ(cert.signature.get_value(bits, count), 0);
             }
             touch(bits);
         },
         "AddressSanitizer: (use-after-poison|heap-use-after-free)"},
        {"a read past the end of decoded input",
         [&in] {
             // The signature's bits end where the input ends.
             ZEPASNx509Certificate cert(0);
             ASSERT_EQ(decodeInto(cert, in.v3), 0);
             const unsigned char* bits = nullptr;
             size_t count = 0;
             ASSERT_EQ(cert.signature.get_value(bits, count), 0);
             touch(bits + (count + 7) / 8 - 1);
             touch(bits + (count + 7) / 8);
         },
         "AddressSanitizer: (use-after-poison|heap-buffer-overflow)"},
        {"a read past the end of a shorter input in a block used again",
         [&in] {
             std::string tbs;
             {
                 ZEPASNx509Certificate cert(0);
                 ASSERT_EQ(decodeInto(cert, in.v3), 0);
                 tbs = encodeOf(cert.tbsCertificate);
             }
             // The certificate's storage is kept; the part's is taken from it.
             ZEPASNTBSCertificate part(0);
             ASSERT_EQ(decodeInto(part, tbs), 0);
             const unsigned char* p = nullptr;
             size_t n = 0;
             lastExtensionValue(part.extensions.value, p, n);
             touch(p + n - 1);
             touch(p + n);
         },
         "AddressSanitizer: (use-after-poison|heap-buffer-overflow)"},
    };
    for (const Misuse& m : misuses) {
        SCOPED_TRACE(m.name);
        EXPECT_DEATH(m.run(), m.report);
    }
}

// Kept blocks are poisoned, and LeakSanitizer follows no pointer held in
// poisoned memory: a thread keeping many released blocks of one size must
// still read as leaking nothing.
TEST(ObjectBlocks, KeptBlocksAreNoLeak) {
    {
        std::vector<std::unique_ptr<ZEPASNInteger>> elements;
        for (int i = 0; i < 64; ++i) elements.push_back(std::make_unique<ZEPASNInteger>(0));
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif
