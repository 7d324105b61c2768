// The Keccak front of ML-DSA and ML-KEM: its output against OpenSSL's SHAKE
// and SHA-3 and published vectors, and the post-quantum operations while
// allocations fail (the front must never end the process).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fips202.h"
#include "freshprocess.h"
#include "krysupport.h"
#include "zepkryutility.h"

// Every malloc of this program and of the libraries it loads passes here; a
// test arms a countdown to fail one of them on this thread.
namespace {
thread_local long t_failAfter = -1;  // allocations left before the failing one; -1: none fails
thread_local long t_failures = 0;
}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" void* __interceptor_malloc(size_t size);
#define ZEPTEST_NEXT_MALLOC __interceptor_malloc
#else
extern "C" void* __libc_malloc(size_t size);
#define ZEPTEST_NEXT_MALLOC __libc_malloc
#endif

// Not instrumented: ThreadSanitizer's runtime allocates through it while it
// starts, before it could record anything.
extern "C" __attribute__((no_sanitize("thread"))) void* malloc(size_t size) noexcept {
    if (t_failAfter >= 0 && t_failAfter-- == 0) {
        ++t_failures;
        return nullptr;
    }
    return ZEPTEST_NEXT_MALLOC(size);
}

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 31 * i + (i >> 3));
    return b;
}

// OpenSSL's digest or XOF output of n bytes.
Bytes openssl(const char* name, const Bytes& in, size_t n) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Bytes out(n);
    bool xof = EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF;
    bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, in.data(), in.size()) == 1 &&
              (xof ? EVP_DigestFinalXOF(ctx, out.data(), n) == 1 : EVP_DigestFinal_ex(ctx, out.data(), nullptr) == 1);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    EXPECT_TRUE(ok) << name;
    return out;
}

std::string hexOf(const Bytes& b) { return krytest::hex(b.data(), b.size()); }

// Input lengths around the rates (136 and 168) and several blocks long.
const size_t kLengths[] = {0, 1, 71, 72, 103, 104, 135, 136, 137, 167, 168, 169, 500};

}  // namespace

TEST(KeccakFront, PublishedVectors) {
    const Bytes empty, abc = {'a', 'b', 'c'};
    Bytes out(32);
    shake128(out.data(), out.size(), empty.data(), 0);
    EXPECT_EQ(hexOf(out), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
    shake256(out.data(), out.size(), empty.data(), 0);
    EXPECT_EQ(hexOf(out), "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");
    sha3_256(out.data(), abc.data(), abc.size());
    EXPECT_EQ(hexOf(out), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
    Bytes d512(64);
    sha3_512(d512.data(), abc.data(), abc.size());
    EXPECT_EQ(hexOf(d512),
              "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
              "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");
}

// Every entry point over inputs around the rate, absorbed whole and in
// pieces, squeezed in one go and in uneven pieces, against OpenSSL.
TEST(KeccakFront, MatchesOpenSSLAtEveryLength) {
    for (size_t length : kLengths) {
        SCOPED_TRACE("input length " + std::to_string(length));
        const Bytes in = pattern(length, static_cast<uint8_t>(length));
        const size_t split = length / 3;

        // One-call SHAKE with outputs that end inside a block.
        for (size_t n : {size_t(1), size_t(135), size_t(300), size_t(337)}) {
            Bytes a(n), b(n);
            shake128(a.data(), n, in.data(), in.size());
            shake256(b.data(), n, in.data(), in.size());
            EXPECT_EQ(a, openssl("SHAKE128", in, n));
            EXPECT_EQ(b, openssl("SHAKE256", in, n));
        }

        // Absorbed once, squeezed by blocks twice.
        {
            shake128ctx s;
            shake128_absorb(&s, in.data(), in.size());
            Bytes out(3 * SHAKE128_RATE);
            shake128_squeezeblocks(out.data(), 1, &s);
            shake128_squeezeblocks(out.data() + SHAKE128_RATE, 2, &s);
            shake128_ctx_release(&s);
            EXPECT_EQ(out, openssl("SHAKE128", in, out.size()));
        }
        {
            shake256ctx s;
            shake256_absorb(&s, in.data(), in.size());
            shake256ctx copy;
            shake256_ctx_clone(&copy, &s);
            Bytes out(2 * SHAKE256_RATE), fromCopy(2 * SHAKE256_RATE);
            shake256_squeezeblocks(out.data(), 2, &s);
            shake256_squeezeblocks(fromCopy.data(), 2, &copy);
            shake256_ctx_release(&s);
            shake256_ctx_release(&copy);
            EXPECT_EQ(out, openssl("SHAKE256", in, out.size()));
            EXPECT_EQ(fromCopy, out);
        }

        // Incremental: two absorbs, a clone between them, uneven squeezes.
        {
            shake128incctx s, copy;
            shake128_inc_init(&s);
            shake128_inc_absorb(&s, in.data(), split);
            shake128_inc_ctx_clone(&copy, &s);
            shake128_inc_absorb(&s, in.data() + split, length - split);
            shake128_inc_absorb(&copy, in.data() + split, length - split);
            shake128_inc_finalize(&s);
            shake128_inc_finalize(&copy);
            Bytes out(400), whole(400);
            shake128_inc_squeeze(out.data(), 5, &s);
            shake128_inc_squeeze(out.data() + 5, 200, &s);
            shake128_inc_squeeze(out.data() + 205, 195, &s);
            shake128_inc_squeeze(whole.data(), whole.size(), &copy);
            shake128_inc_ctx_release(&s);
            shake128_inc_ctx_release(&copy);
            EXPECT_EQ(out, openssl("SHAKE128", in, out.size()));
            EXPECT_EQ(whole, out);
        }
        {
            shake256incctx s;
            shake256_inc_init(&s);
            shake256_inc_absorb(&s, in.data(), split);
            shake256_inc_absorb(&s, in.data() + split, length - split);
            shake256_inc_finalize(&s);
            Bytes out(300);
            shake256_inc_squeeze(out.data(), 136, &s);
            shake256_inc_squeeze(out.data() + 136, 1, &s);
            shake256_inc_squeeze(out.data() + 137, 163, &s);
            shake256_inc_ctx_release(&s);
            EXPECT_EQ(out, openssl("SHAKE256", in, out.size()));
        }

        // SHA-3, in one call and incrementally.
        Bytes d256(32), d384(48), d512(64), i256(32), i384(48), i512(64);
        sha3_256(d256.data(), in.data(), in.size());
        sha3_384(d384.data(), in.data(), in.size());
        sha3_512(d512.data(), in.data(), in.size());
        sha3_256incctx s256;
        sha3_384incctx s384;
        sha3_512incctx s512, c512;
        sha3_256_inc_init(&s256);
        sha3_384_inc_init(&s384);
        sha3_512_inc_init(&s512);
        sha3_256_inc_absorb(&s256, in.data(), split);
        sha3_384_inc_absorb(&s384, in.data(), split);
        sha3_512_inc_absorb(&s512, in.data(), split);
        sha3_512_inc_ctx_clone(&c512, &s512);
        sha3_256_inc_absorb(&s256, in.data() + split, length - split);
        sha3_384_inc_absorb(&s384, in.data() + split, length - split);
        sha3_512_inc_absorb(&s512, in.data() + split, length - split);
        sha3_512_inc_absorb(&c512, in.data() + split, length - split);
        sha3_256_inc_finalize(i256.data(), &s256);
        sha3_384_inc_finalize(i384.data(), &s384);
        sha3_512_inc_finalize(i512.data(), &s512);
        Bytes fromClone(64);
        sha3_512_inc_finalize(fromClone.data(), &c512);
        EXPECT_EQ(d256, openssl("SHA3-256", in, 32));
        EXPECT_EQ(d384, openssl("SHA3-384", in, 48));
        EXPECT_EQ(d512, openssl("SHA3-512", in, 64));
        EXPECT_EQ(i256, d256);
        EXPECT_EQ(i384, d384);
        EXPECT_EQ(i512, d512);
        EXPECT_EQ(fromClone, d512);
    }
}

// Releasing leaves nothing of what was absorbed in the caller's context.
TEST(KeccakFront, ReleaseWipesTheState) {
    const Bytes secret = pattern(40, 7);
    shake256incctx s;
    shake256_inc_init(&s);
    shake256_inc_absorb(&s, secret.data(), secret.size());
    shake256_inc_ctx_release(&s);
    for (uint64_t word : s.ctx) EXPECT_EQ(word, 0u);
}

namespace {

// Runs op once for every allocation it makes, failing that one allocation.
// Each run must complete (check() then holds) or raise; the process must
// live on. Ends at the first run in which no allocation failed.
void failEachAllocation(const char* what, const std::function<void()>& op, const std::function<bool()>& check) {
    for (long n = 0;; ++n) {
        bool raised = false;
        t_failures = 0;
        t_failAfter = n;
        try {
            op();
        } catch (const std::bad_alloc&) {
            raised = true;
        } catch (const ZEPException&) {
            raised = true;
        }
        t_failAfter = -1;
        const bool failed = t_failures != 0;
        if (!raised) {
            EXPECT_TRUE(check()) << what << ", allocation " << n << " failed: " << failed;
        }
        if (!failed) {
            EXPECT_FALSE(raised) << what << " raised with no allocation failing";
            return;
        }
    }
}

// The post-quantum operations, each under failEachAllocation.
void walkPostQuantumOperations() {
    const auto& f = krytest::factory();
    const ZEPBuffer data = krytest::bytes("data to sign");
    const auto mldsa = ZEPKRYSignatureAlgorithm::mlDsa();
    ZEPKRYKeyPair dsa;
    ZEPKRYKeyPair kem;
    ZEPBuffer signature;
    ZEPKRYEncapsulation e;
    ZEPBuffer secret;
    bool verified = false;

    failEachAllocation(
        "ML-DSA-65 key generation", [&] { dsa = ZEPKRYUtility::generateKeyPair_Dilithium(0, f); },
        [&] { return dsa.getPrivateKey().getAlgorithmName() == "ML-DSA-65"; });
    ASSERT_FALSE(dsa.getPrivateKey().isEmpty());
    failEachAllocation(
        "ML-DSA-65 signing", [&] { signature = ZEPKRYUtility::signData(dsa.getPrivateKey(), mldsa, data, f); },
        [&] { return ZEPKRYUtility::verifySignature(dsa.getPublicKey(), mldsa, data, signature, f); });
    failEachAllocation(
        "ML-DSA-65 verification",
        [&] { verified = ZEPKRYUtility::verifySignature(dsa.getPublicKey(), mldsa, data, signature, f); },
        [&] { return verified; });

    failEachAllocation(
        "ML-KEM-768 key generation", [&] { kem = ZEPKRYUtility::generateKeyPair_Kyber(0, f); },
        [&] { return kem.getPrivateKey().getAlgorithmName() == "ML-KEM-768"; });
    ASSERT_FALSE(kem.getPrivateKey().isEmpty());
    failEachAllocation(
        "ML-KEM-768 encapsulation", [&] { e = ZEPKRYUtility::encapsulate(kem.getPublicKey(), f); },
        [&] { return e.sharedSecret.size() == 32; });
    failEachAllocation(
        "ML-KEM-768 decapsulation",
        [&] { secret = ZEPKRYUtility::decapsulate(kem.getPrivateKey(), e.ciphertext.data(), e.ciphertext.size(), f); },
        [&] { return secret == e.sharedSecret; });
}

}  // namespace

// PQClean's own Keccak front ends the process (exit status 111) when malloc
// fails; here every allocation of each operation fails in turn.
TEST(KeccakFront, PostQuantumOperationsSurviveFailedAllocations) {
    ZEPKM_IN_FRESH_PROCESS(walkPostQuantumOperations());
}
