// The crypto layer against direct OpenSSL EVP calls and direct PQClean
// calls, side by side on the same keys and library context.
//
// Each benchmark measures one pair: every iteration runs our call and the
// direct call back to back (alternating which goes first) and times each,
// so load changes on the machine hit both sides alike. Before each call the
// random stream is reset to the same seed (a deterministic RAND_METHOD,
// installed for the measurements only), so both sides do identical work:
// the same primes in key generation, the same nonces and rejection rounds
// in signing. The ratio ours / direct is the layer's overhead; the target is
// at most 1.05. A table of the ratios is printed after the run.
#define OPENSSL_SUPPRESS_DEPRECATED  // RAND_METHOD, for the deterministic stream
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include "crypto_sign/ml-dsa-65/clean/api.h"
}

#include "zepkryutility.h"

namespace {

// Built on first use and kept for the whole process. The direct calls take their library context
// from this same factory, so both sides fetch their algorithms from one place. The implementation
// must be attached before the factory is handed out.
const ZEPKRYAlgorithmFactory& factory() {
    static ZEPKRYAlgorithmFactory* f = [] {
        auto* made = new ZEPKRYAlgorithmFactory();
        made->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
        return made;
    }();
    return *f;
}

// The initialisers run when keys() is first called. main does that before the deterministic stream
// is installed, so these keys come from the normal random source and key generation stays out of
// the signing and verifying times.
struct Keys {
    ZEPKRYKeyPair rsa2048 = ZEPKRYUtility::generateKeyPair_RSA(2048, factory());
    ZEPKRYKeyPair rsa3072 = ZEPKRYUtility::generateKeyPair_RSA(3072, factory());
    ZEPKRYKeyPair p256 = ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory());
    ZEPKRYKeyPair mldsa65 = ZEPKRYUtility::generateKeyPair_Dilithium(0, factory());
};
const Keys& keys() {
    static const Keys* k = new Keys();
    return *k;
}

// A certificate body's worth of data.
const ZEPBuffer& message() {
    static const ZEPBuffer* m = [] {
        auto* b = new ZEPBuffer(1024);
        RAND_bytes(b->data(), static_cast<int>(b->size()));
        return b;
    }();
    return *m;
}

// ---- the deterministic random stream (splitmix64) --------------------------

uint64_t g_state = 0;
// Each step of eight output bytes advances g_state once and mixes it into z, whose bytes go out
// lowest first. A request for 10 bytes takes two steps and drops six bytes of the second, so the
// stream depends on the request sizes as well as on the seed.
int streamBytes(unsigned char* out, int n) {
    for (int i = 0; i < n; i += 8) {
        uint64_t z = (g_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (int j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<unsigned char>(z >> (8 * j));
    }
    return 1;
}
int streamStatus() { return 1; }
// The slots are seed, bytes, cleanup, add, pseudorandom bytes and status. With seed and add left
// null, g_state moves only through streamBytes and the reset in runPair.
RAND_METHOD g_stream = {nullptr, streamBytes, nullptr, nullptr, streamBytes, streamStatus};

// ---- direct calls -----------------------------------------------------------

std::vector<unsigned char> evpSign(EVP_PKEY* key, bool rsa) {
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to mctx and is released with it, so it is not freed here.
    EVP_DigestSignInit_ex(mctx, &pctx, "SHA256", factory().getLibCtx(), nullptr, key, nullptr);
    if (rsa) EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    size_t n = 0;
    // The call with a null buffer asks for the largest possible signature size.
    EVP_DigestSign(mctx, nullptr, &n, message().data(), message().size());
    std::vector<unsigned char> sig(n);
    EVP_DigestSign(mctx, sig.data(), &n, message().data(), message().size());
    // An ECDSA signature is DER encoded and can be shorter than the size first reported, so the
    // vector is cut to the length actually written.
    sig.resize(n);
    EVP_MD_CTX_free(mctx);
    return sig;
}

bool evpVerify(EVP_PKEY* key, const std::vector<unsigned char>& sig) {
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit_ex(mctx, nullptr, "SHA256", factory().getLibCtx(), nullptr, key, nullptr);
    // OpenSSL returns 1 for a valid signature, 0 for a mismatch and possibly a negative value for
    // other errors. Comparing with 1 keeps an error from counting as success.
    bool ok = EVP_DigestVerify(mctx, sig.data(), sig.size(), message().data(), message().size()) == 1;
    EVP_MD_CTX_free(mctx);
    return ok;
}

// The caller owns the returned key. It stays null if generation fails, which EVP_PKEY_free
// accepts.
EVP_PKEY* evpRsaKeygen(unsigned bits) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(factory().getLibCtx(), "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits));
    EVP_PKEY_generate(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// ---- pairs ------------------------------------------------------------------

struct Result {
    double ours;
    double direct;
    const char* unit;
};
// Keyed by operation name, so the table prints in alphabetical order. A later run of the same
// benchmark replaces its earlier entry.
std::map<std::string, Result> g_results;

// Times two callables in turn under one benchmark. The library's own time covers both together, so
// the separate figures are published as counters and kept in g_results for the table in main.
template <typename Ours, typename Direct>
void runPair(benchmark::State& state, const char* name, Ours ours, Direct direct) {
    using clock = std::chrono::steady_clock;
    double tOurs = 0, tDirect = 0;
    uint64_t i = 0;
    auto timed = [&](auto& fn, double& total) {
        // The stream is reset before the clock starts. Both calls of an iteration see the same i,
        // because it is incremented after the pair; the next iteration gets a new seed and so
        // different random input.
        g_state = i;
        auto t0 = clock::now();
        fn();
        total += std::chrono::duration<double, std::micro>(clock::now() - t0).count();
    };
    for (auto _ : state) {
        // Even iterations run our call first and odd ones the direct call, which spreads the
        // effect of warm caches over both sides.
        if (i & 1) {
            timed(direct, tDirect);
            timed(ours, tOurs);
        } else {
            timed(ours, tOurs);
            timed(direct, tDirect);
        }
        ++i;
    }
    // Without a completed iteration there is nothing to average, and the divisions below would be
    // by zero.
    if (i == 0) return;
    state.counters["ours_us"] = tOurs / static_cast<double>(i);
    state.counters["direct_us"] = tDirect / static_cast<double>(i);
    // Both totals cover the same number of calls, so their ratio equals the ratio of the averages:
    // 210 us against 200 us gives 1.05.
    state.counters["ratio"] = tOurs / tDirect;
    // The library may call a benchmark several times while it looks for a long enough iteration
    // count. The last run overwrites the shorter ones.
    g_results[name] = {tOurs / static_cast<double>(i), tDirect / static_cast<double>(i), "us"};
}

void signPair(benchmark::State& state, const char* name, const ZEPKRYKeyPair& pair, ZEPKRYSignatureAlgorithm alg,
              bool rsa) {
    // Both lambdas use the same private key and message. DoNotOptimize keeps the compiler from
    // discarding a signature that nobody reads.
    runPair(
        state, name,
        [&] { benchmark::DoNotOptimize(ZEPKRYUtility::signData(pair.getPrivateKey(), alg, message(), factory())); },
        [&] { benchmark::DoNotOptimize(evpSign(pair.getPrivateKey().getEVP(), rsa)); });
}

void BM_RSA2048_Sign(benchmark::State& s) {
    signPair(s, "RSA-2048 sign", keys().rsa2048, ZEPKRYSignatureAlgorithm::rsaPkcs1(ZEPKRYDigest::SHA256), true);
}
void BM_RSA3072_Sign(benchmark::State& s) {
    signPair(s, "RSA-3072 sign", keys().rsa3072, ZEPKRYSignatureAlgorithm::rsaPkcs1(ZEPKRYDigest::SHA256), true);
}
void BM_P256_Sign(benchmark::State& s) {
    signPair(s, "ECDSA P-256 sign", keys().p256, ZEPKRYSignatureAlgorithm::ecdsa(ZEPKRYDigest::SHA256), false);
}

void BM_P256_Verify(benchmark::State& state) {
    const auto alg = ZEPKRYSignatureAlgorithm::ecdsa(ZEPKRYDigest::SHA256);
    ZEPBuffer sig = ZEPKRYUtility::signData(keys().p256.getPrivateKey(), alg, message(), factory());
    // The signature is made once, outside the timing, and copied because evpVerify takes a vector.
    // Both sides check the same bytes.
    std::vector<unsigned char> raw(sig.begin(), sig.end());
    runPair(
        state, "ECDSA P-256 verify",
        [&] {
            if (!ZEPKRYUtility::verifySignature(keys().p256.getPublicKey(), alg, message(), sig, factory()))
                state.SkipWithError("verification failed");
        },
        [&] {
            if (!evpVerify(keys().p256.getPublicKey().getEVP(), raw)) state.SkipWithError("verification failed");
        });
}

void BM_MLDSA65_Sign(benchmark::State& state) {
    const ZEPBuffer& sk = keys().mldsa65.getPrivateKey().getRawPrivateKey();
    runPair(
        state, "ML-DSA-65 sign",
        [&] {
            benchmark::DoNotOptimize(
                ZEPKRYUtility::signData(keys().mldsa65.getPrivateKey(), ZEPKRYSignatureAlgorithm::mlDsa(), message(), factory()));
        },
        [&] {
            // The signature buffer is allocated inside the timed call. The null pointer and zero
            // length further down mean an empty ML-DSA context string.
            std::vector<uint8_t> sig(PQCLEAN_MLDSA65_CLEAN_CRYPTO_BYTES);
            size_t n = 0;
            PQCLEAN_MLDSA65_CLEAN_crypto_sign_signature_ctx(sig.data(), &n, message().data(), message().size(), nullptr,
                                                            0, sk.data());
            benchmark::DoNotOptimize(sig);
        });
}

void BM_MLDSA65_Verify(benchmark::State& state) {
    const auto alg = ZEPKRYSignatureAlgorithm::mlDsa();
    ZEPBuffer sig = ZEPKRYUtility::signData(keys().mldsa65.getPrivateKey(), alg, message(), factory());
    const ZEPBuffer& pk = keys().mldsa65.getPublicKey().getRawPublicKey();
    runPair(
        state, "ML-DSA-65 verify",
        [&] {
            if (!ZEPKRYUtility::verifySignature(keys().mldsa65.getPublicKey(), alg, message(), sig, factory()))
                state.SkipWithError("verification failed");
        },
        [&] {
            // PQClean reports a valid signature with 0, the opposite of the OpenSSL convention in
            // evpVerify.
            if (PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx(sig.data(), sig.size(), message().data(), message().size(),
                                                             nullptr, 0, pk.data()) != 0)
                state.SkipWithError("verification failed");
        });
}

void BM_RSA2048_Keygen(benchmark::State& state) {
    // Both lambdas also release the key they made, so that cost falls on both sides.
    runPair(
        state, "RSA-2048 key generation",
        [] { benchmark::DoNotOptimize(ZEPKRYUtility::generateKeyPair_RSA(2048, factory())); },
        [] { EVP_PKEY_free(evpRsaKeygen(2048)); });
}

BENCHMARK(BM_RSA2048_Sign)->MinTime(2.0);
BENCHMARK(BM_RSA3072_Sign)->MinTime(2.0);
BENCHMARK(BM_P256_Sign)->MinTime(2.0);
BENCHMARK(BM_P256_Verify)->MinTime(2.0);
BENCHMARK(BM_MLDSA65_Sign)->MinTime(2.0);
BENCHMARK(BM_MLDSA65_Verify)->MinTime(2.0);
// Key generation time varies with how many prime candidates a seed goes through, so it runs longer
// to average over more seeds. The unit changes the library's time columns; the counters stay in
// microseconds.
BENCHMARK(BM_RSA2048_Keygen)->Unit(benchmark::kMillisecond)->MinTime(10.0);

}  // namespace

// PQClean's random source for the direct calls (the library has its own).
extern "C" int PQCLEAN_randombytes(uint8_t* output, size_t n) {
    // RAND_bytes_ex goes through the installed RAND_METHOD, so PQClean draws from the same reset
    // stream during measurements. PQClean expects 0 for success, hence the conversion.
    return RAND_bytes_ex(factory().getLibCtx(), output, n, 0) == 1 ? 0 : -1;
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Keys and message are created before the stream is installed and before timing starts. Later
    // calls just return the existing objects.
    keys();
    message();
    RAND_set_rand_method(&g_stream);
    benchmark::RunSpecifiedBenchmarks();
    // Null gives the default random method back once the runs are over.
    RAND_set_rand_method(nullptr);
    std::printf("\n%-26s %14s %14s %8s\n", "operation (us per call)", "ours", "direct", "ratio");
    bool met = true;
    for (const auto& [name, r] : g_results) {
        const double ratio = r.ours / r.direct;
        // One row above 1.05 makes the final verdict negative; exactly 1.05 still passes.
        met = met && ratio <= 1.05;
        std::printf("%-26s %14.1f %14.1f %8.3f\n", name.c_str(), r.ours, r.direct, ratio);
    }
    std::printf("overhead target (ratio <= 1.05): %s\n", met ? "met" : "NOT met");
    benchmark::Shutdown();
    return 0;
}
