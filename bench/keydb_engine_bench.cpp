// The key-database engine on files of 100, 1,000 and 10,000 records of
// certificate-with-key size: open and list, find by label, add and commit.
// Every open pays one PBKDF2 derivation at the engine's iteration count; its
// own cost is measured alone and its share of an open printed.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "zepdbconnection.h"

namespace {

constexpr ZEPDBTable KEYS = ZEPDBTable::KEYS;
// The whole record has this length, header text included: record() fills whatever the label and id
// leave over.
constexpr size_t kRecordSize = 2500;  // a certificate (~1.2 KB) and its encrypted key (~1.3 KB)
using Clock = std::chrono::steady_clock;

// Records: "label=<label>;cert=<id>;" followed by filler bytes.
class BenchIndexer : public ZEPDBIndexer {
public:
    // Cuts the label and the id out by position. For "label=cert-3;cert=23757;" the first
    // semicolon is at 12, so the label is 6 characters from 6, "cert-3"; the second is at 23, so
    // the id is 23-12-6 = 5 characters from 18, "23757". The text must keep exactly the shape
    // record() gives it.
    void index(ZEPDBTable, const ZEPBuffer& der, ZEPDBIndexEntry& out) const override {
        std::string_view s = der.view();
        size_t end = s.find(';');
        out.label = ZEPString(std::string(s.substr(6, end - 6)));
        size_t certEnd = s.find(';', end + 1);
        out.keys.push_back({ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPBuffer(s.substr(end + 6, certEnd - end - 6))});
    }
};

std::string label(size_t i) { return "cert-" + std::to_string(i); }

// The same i gives the same label and id but fresh filler, so two records for one i differ in
// their bytes.
ZEPBuffer record(size_t i) {
    std::string r = "label=" + label(i) + ";cert=" + std::to_string(i * 7919) + ";";
    std::string filler(kRecordSize - r.size(), '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(filler.data()), int(filler.size()));
    return ZEPBuffer(r + filler);
}

ZEPBuffer password() {
    ZEPBuffer b(std::string("bench password"));
    b.setSensitiveData();
    return b;
}

ZEPDBOptions options() {
    ZEPDBOptions o;
    o.indexer = std::make_shared<BenchIndexer>();
    o.iterations = ZEPDB_PBKDF2_ITERATIONS;
    return o;
}

std::string g_folder;

// One database per size, made once with a single batch commit.
const ZEPDBFileNames& database(size_t n) {
    // Later benchmarks of the same size reuse the files. Map nodes do not move, so the returned
    // reference stays valid while other sizes are added.
    static std::map<size_t, ZEPDBFileNames> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    ZEPDBFileNames files = ZEPDBFileNames::fromBase(g_folder + "/db" + std::to_string(n));
    auto db = ZEPDBConnection::create(files, password(), options());
    std::vector<ZEPBuffer> records;
    for (size_t i = 0; i < n; ++i) records.push_back(record(i));
    db->addAll(KEYS, records);
    return made.emplace(n, files).first->second;
}

double g_pbkdf2Ms = 0;
std::map<size_t, double> g_kdfShare;  // percent of an open and list
// Keyed by operation name, then record count; the names given to note() must match those
// printSummary() looks up.
std::map<std::string, std::map<size_t, double>> g_results;  // ms per operation

// The library may call a benchmark several times with growing iteration counts; each call
// overwrites the row, so the last one is what the summary shows.
void note(benchmark::State& state, const char* what, Clock::duration spent) {
    double ms = std::chrono::duration<double, std::milli>(spent).count() / double(state.iterations());
    g_results[what][size_t(state.range(0))] = ms;
}

// The derivation an open makes, on its own.
void derive() {
    unsigned char salt[32] = {}, out[32];
    // 14 is the length of "bench password", the text password() returns. 32 output bytes are one
    // SHA-256 block, so the iteration count runs once; a longer output would run it again for each
    // further block.
    PKCS5_PBKDF2_HMAC("bench password", 14, salt, sizeof salt, int(ZEPDB_PBKDF2_ITERATIONS), EVP_sha256(),
                      sizeof out, out);
    benchmark::DoNotOptimize(out);
}

void BM_Pbkdf2(benchmark::State& state) {
    auto start = Clock::now();
    for (auto _ : state) derive();
    g_pbkdf2Ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / double(state.iterations());
    state.counters["iterations"] = ZEPDB_PBKDF2_ITERATIONS;
}

void BM_OpenAndList(benchmark::State& state) {
    const ZEPDBFileNames& files = database(size_t(state.range(0)));
    size_t listed = 0;
    Clock::duration spent{}, deriving{};
    for (auto _ : state) {
        auto start = Clock::now();
        auto db = ZEPDBConnection::open(files, password(), true, options());
        ZEPDBCursor cursor(KEYS);
        ZEPDBRecord r;
        listed = 0;
        while (db->next(cursor, r)) ++listed;
        benchmark::DoNotOptimize(listed);
        // Closing belongs to the timed span, so the connection is dropped before the clock is
        // read.
        db.reset();
        spent += Clock::now() - start;
        // The derivation alone, under the same load (not measured).
        state.PauseTiming();
        start = Clock::now();
        derive();
        deriving += Clock::now() - start;
        state.ResumeTiming();
    }
    note(state, "open and list", spent);
    // Both sums cover the same iterations, so their quotient needs no averaging: 40 ms deriving in
    // 50 ms of opening gives 80.
    g_kdfShare[size_t(state.range(0))] = 100.0 * double(deriving.count()) / double(spent.count());
    state.counters["records"] = double(listed);
}

void BM_FindByLabel(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    // Opened ahead of the loop, so the key derivation is not part of a lookup.
    auto db = ZEPDBConnection::open(database(n), password(), true, options());
    size_t i = 0;
    auto start = Clock::now();
    for (auto _ : state) {
        ZEPDBRecord r;
        // The step 7 shares no factor with 100, 1,000 or 10,000, so each label comes up once
        // before any repeats: with n = 100, i = 14 asks for cert-98 and i = 15 for cert-5.
        bool found = db->getByLabel(KEYS, label((i++ * 7) % n), r);
        if (!found) state.SkipWithError("label not found");
        benchmark::DoNotOptimize(found);
    }
    note(state, "find by label", Clock::now() - start);
}

void BM_AddAndCommit(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    auto db = ZEPDBConnection::open(database(n), password(), false, options());
    // Stored labels end at n-1, so counting from n gives a label not yet in use.
    size_t i = n;
    Clock::duration spent{};
    for (auto _ : state) {
        // Built before the clock starts, so the random fill stays out of the time given to note().
        ZEPBuffer r = record(i++);
        auto start = Clock::now();
        uint64_t id = db->add(KEYS, r);
        spent += Clock::now() - start;
        // Back to n records for the next round (not measured).
        state.PauseTiming();
        db->remove(KEYS, id);
        state.ResumeTiming();
    }
    note(state, "add and commit", spent);
}

BENCHMARK(BM_Pbkdf2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAndList)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindByLabel)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AddAndCommit)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rows of benchmarks that did not run print as 0, since operator[] creates the entry.
void printSummary() {
    std::printf("\nKey-database engine, PBKDF2-HMAC-SHA256 at %u iterations (one derivation per open): %.1f ms\n",
                ZEPDB_PBKDF2_ITERATIONS, g_pbkdf2Ms);
    std::printf("%-16s %12s %12s %12s\n", "records", "100", "1000", "10000");
    for (const char* what : {"open and list", "find by label", "add and commit"}) {
        std::printf("%-16s", what);
        for (size_t n : {100, 1000, 10000}) std::printf(" %9.3f ms", g_results[what][n]);
        std::printf("\n");
    }
    std::printf("%-16s", "  PBKDF2 share");
    for (size_t n : {100, 1000, 10000}) std::printf(" %11.0f%%", g_kdfShare[n]);
    std::printf("\n");
    double a1 = g_results["add and commit"][1000], a10 = g_results["add and commit"][10000];
    if (a1 > 0)
        std::printf("add and commit, 10,000 against 1,000 records: x%.1f for x10 the records\n", a10 / a1);
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/zepkdb-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    g_folder = pattern;
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("pbkdf2_iterations", std::to_string(ZEPDB_PBKDF2_ITERATIONS));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    std::filesystem::remove_all(g_folder);
    return 0;
}
