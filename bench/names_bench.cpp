// RFC 2253 names: our printer and parser against OpenSSL's X509_NAME_print_ex
// (RFC 2253 flags, UTF-8 output) and X509_NAME_add_entry_by_txt building,
// on the same six-attribute name.
//
// Each benchmark measures one pair: every iteration runs a batch of our
// calls and a batch of OpenSSL's back to back (alternating which goes
// first) and times each, so load changes on the machine hit both sides
// alike. The ratio ours / OpenSSL is printed after the run; the target is
// at most 1.0.
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "zepasnrfc2253.h"
#include "zepasnutility.h"

namespace {

// RFC 2253 text runs opposite to the encoding order, so CN comes first here and last in kEntries.
// The C++ literal's double backslash is one backslash in the text, escaping the comma inside O.
// main compares both printers with this string exactly.
constexpr char kText[] = "CN=Build Server 7,OU=Engineering,O=Example Works\\, Inc.,L=Springfield,ST=Oregon,C=US";

// The same attributes in encoding order, for OpenSSL's building.
const struct {
    // The value is raw, not RFC 2253 text, so the comma in O stands without a backslash.
    const char* field;
    const char* value;
} kEntries[] = {
    {"C", "US"},
    {"ST", "Oregon"},
    {"L", "Springfield"},
    {"O", "Example Works, Inc."},
    {"OU", "Engineering"},
    {"CN", "Build Server 7"},
};

// The RFC 2253 flags include escaping of bytes above 127 as hex pairs. Clearing that bit lets
// UTF-8 bytes through as they are.
constexpr unsigned long kFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
// Calls between two clock readings, so the cost of reading the clock is spread over eight calls.
constexpr int kBatch = 8;

// Location -1 appends and set 0 starts a new RDN each time, so the entries keep the order of
// kEntries. The caller frees the result.
X509_NAME* opensslBuild() {
    X509_NAME* name = X509_NAME_new();
    for (const auto& e : kEntries)
        X509_NAME_add_entry_by_txt(name, e.field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(e.value), -1,
                                   -1, 0);
    return name;
}

// The name as both sides read it from DER.
struct Decoded {
    ZEPBuffer der;
    ZEPASNx500Name ours;
    X509_NAME* openssl = nullptr;
    Decoded() {
        X509_NAME* built = opensslBuild();
        unsigned char* p = nullptr;
        // With a null p, i2d_X509_NAME allocates the buffer itself. It is copied into der and then
        // released with OPENSSL_free.
        const int n = i2d_X509_NAME(built, &p);
        der.assign(p, static_cast<size_t>(n));
        OPENSSL_free(p);
        X509_NAME_free(built);
        ZEPASNUtility::setDEREncoding(der, ours);
        // d2i_X509_NAME moves the pointer it is given past the name, so it gets a copy.
        const unsigned char* q = der.data();
        openssl = d2i_X509_NAME(nullptr, &q, static_cast<long>(der.size()));
    }
};
// Built on the first call. main makes that call before the benchmarks run, so decoding is outside
// the timings.
Decoded& decoded() {
    static Decoded* d = new Decoded();
    return *d;
}

struct Result {
    double ours;
    double openssl;
};
// Keyed by the row name. The library may call a benchmark function several times while it settles
// the iteration count, and each call overwrites the row.
std::map<std::string, Result> g_results;

template <typename Ours, typename OpenSSL>
void runPair(benchmark::State& state, const char* name, Ours ours, OpenSSL openssl) {
    using clock = std::chrono::steady_clock;
    double tOurs = 0, tOpenSSL = 0;
    uint64_t i = 0;
    auto timed = [](auto& fn, double& total) {
        auto t0 = clock::now();
        for (int k = 0; k < kBatch; ++k) fn();
        total += std::chrono::duration<double, std::nano>(clock::now() - t0).count();
    };
    for (auto _ : state) {
        // Even rounds start with ours and odd rounds with OpenSSL, so neither side gains from
        // running on caches the other has just warmed or emptied.
        if (i & 1) {
            timed(openssl, tOpenSSL);
            timed(ours, tOurs);
        } else {
            timed(ours, tOurs);
            timed(openssl, tOpenSSL);
        }
        ++i;
    }
    // Without a round the averages would be 0 / 0, so no row is stored.
    if (i == 0) return;
    // Each round makes kBatch calls per side: 1000 rounds are 8000 calls, and a total of 4,000,000
    // ns gives 500 ns per call.
    const double calls = static_cast<double>(i) * kBatch;
    state.counters["ours_ns"] = tOurs / calls;
    state.counters["openssl_ns"] = tOpenSSL / calls;
    state.counters["ratio"] = tOurs / tOpenSSL;
    g_results[name] = {tOurs / calls, tOpenSSL / calls};
}

void BM_Print(benchmark::State& state) {
    Decoded& d = decoded();
    BIO* bio = BIO_new(BIO_s_mem());
    runPair(
        state, "print",
        [&] { benchmark::DoNotOptimize(ZEPASNUtility::getRFC2253String(d.ours)); },
        [&] {
            // The BIO is reused, and without the reset each name would be appended to the text of
            // the calls before.
            BIO_reset(bio);
            X509_NAME_print_ex(bio, d.openssl, 0, kFlags);
            char* text = nullptr;
            benchmark::DoNotOptimize(BIO_get_mem_data(bio, &text));
        });
    BIO_free(bio);
}
BENCHMARK(BM_Print);

void BM_Parse(benchmark::State& state) {
    runPair(
        state, "parse (build)",
        [] {
            ZEPASNx500Name name;
            ZEPASNUtility::setRFC2253Name(name, kText, ZEPASN_STRREP_UTF8);
            benchmark::DoNotOptimize(name.size());
        },
        [] {
            X509_NAME* name = opensslBuild();
            benchmark::DoNotOptimize(name);
            X509_NAME_free(name);
        });
}
BENCHMARK(BM_Parse);

void BM_ParseAndEncode(benchmark::State& state) {
    runPair(
        state, "parse and encode",
        [] {
            ZEPASNx500Name name;
            ZEPASNUtility::setRFC2253Name(name, kText, ZEPASN_STRREP_UTF8);
            benchmark::DoNotOptimize(ZEPASNUtility::getDEREncoding(name));
        },
        [] {
            X509_NAME* name = opensslBuild();
            unsigned char* p = nullptr;
            // A null p makes OpenSSL allocate the output, so allocation and release count in its
            // time.
            benchmark::DoNotOptimize(i2d_X509_NAME(name, &p));
            OPENSSL_free(p);
            X509_NAME_free(name);
        });
}
BENCHMARK(BM_ParseAndEncode);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Decoded& d = decoded();
    {
        // Both sides print the same text.
        BIO* bio = BIO_new(BIO_s_mem());
        X509_NAME_print_ex(bio, d.openssl, 0, kFlags);
        char* text = nullptr;
        const long n = BIO_get_mem_data(bio, &text);
        // BIO_get_mem_data only points into the BIO's own memory, so the text is copied before
        // BIO_free.
        const std::string theirs(text, static_cast<size_t>(n));
        BIO_free(bio);
        // Times for two different outputs could not be compared, so a mismatch ends the program
        // before any benchmark runs.
        if (theirs != ZEPASNUtility::getRFC2253String(d.ours) || theirs != kText) {
            std::fprintf(stderr, "the printed names differ: %s\n", theirs.c_str());
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-22s %12s %12s %8s\n", "operation (ns per call)", "ours", "OpenSSL", "ratio");
    bool met = true;
    for (const auto& [name, r] : g_results) {
        const double ratio = r.ours / r.openssl;
        // One row above 1.0 makes the whole run miss the target; exactly 1.0 still meets it.
        met = met && ratio <= 1.0;
        std::printf("%-22s %12.0f %12.0f %8.3f\n", name.c_str(), r.ours, r.openssl, ratio);
    }
    std::printf("target (ratio <= 1.0): %s\n", met ? "met" : "NOT met");
    benchmark::Shutdown();
    return 0;
}
