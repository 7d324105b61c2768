// Import and export against NSS, in the same run: a PKCS #12 file of 1,000
// keys with their certificates (EC P-256, made now with OpenSSL, keys PBES2
// at 10,000 iterations, a SHA-256 MAC) imported into a new key database and
// exported to PKCS #12 bytes, against "pk12util -i" into a new NSS database
// and "pk12util -o" out of it. pk12util exports one nickname per run, so its
// export is timed over a sample of nicknames and scaled to the whole set
// (stated in the output). The same at 100 items gives the growth. Both
// sides' key-encryption iteration counts are printed. Targets (printed with
// whether they are met): ours no slower than pk12util both ways; 1,000
// items at most 12 times 100.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "zepkm.h"
#include "zepkrypbe.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kPassword = "bench password";
// Used for each key bag and for the MAC of the input file. Our export has its own count,
// ZEPKRY_PBE_ITERATIONS, and main prints both.
constexpr int kKeyIterations = 10000;
// Each nickname costs one pk12util process, so only this many are exported and timed.
constexpr size_t kNssExportSample = 20;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("transfer_bench: ") + what);
}

int sh(const std::string& command) { return std::system(command.c_str()); }

// Wall-clock time of one run, which includes the child processes started by sh(). An exception
// from require() passes straight through, so a failed step yields no time.
double secondsOf(const std::function<void()>& body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// n keys with self-signed certificates in one PKCS #12 file.
std::string makePkcs12(const std::string& folder, size_t n) {
    // The stacks start as null; PKCS12_add_cert and PKCS12_add_key create them with the first bag.
    STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    for (size_t i = 0; i < n; ++i) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        require(key && cert, "key");
        ASN1_INTEGER_set(X509_get_serialNumber(cert), long(i + 1));
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
        X509_NAME* name = X509_get_subject_name(cert);
        // The same text serves as subject CN and as friendly name of both bags. measure() relies
        // on it when it asks pk12util for 'item 0', 'item 1' and so on.
        const std::string cn = "item " + std::to_string(i);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        require(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
        // The index as four bytes, highest first, so 999 becomes 00 00 03 E7. Both bags of an item
        // carry it, which is how a reader pairs a certificate with its key.
        unsigned char id[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        PKCS12_SAFEBAG* cb = PKCS12_add_cert(&certBags, cert);
        PKCS12_add_friendlyname_asc(cb, cn.c_str(), -1);
        PKCS12_add_localkeyid(cb, id, sizeof id);
        // Giving a cipher here instead of an old PKCS #12 algorithm selects PBES2. Each key is
        // encrypted separately, so an import has to derive a key n times, which is the work that
        // grows with the set.
        PKCS12_SAFEBAG* kb = PKCS12_add_key(&keyBags, key, 0, kKeyIterations, NID_aes_256_cbc, kPassword);
        require(kb != nullptr, "key bag");
        PKCS12_add_friendlyname_asc(kb, cn.c_str(), -1);
        PKCS12_add_localkeyid(kb, id, sizeof id);
        // The bags hold encoded copies, so the certificate and key can go at once.
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    STACK_OF(PKCS7)* safes = nullptr;
    // The -1 leaves the safe itself unencrypted: certificates lie in the clear, and in the second
    // safe the keys are already encrypted bag by bag.
    require(PKCS12_add_safe(&safes, certBags, -1, 0, nullptr) != 0, "certificate safe");
    require(PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr) != 0, "key safe");
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    // The MAC is computed over the finished safes, so it has to come after all bags are in place.
    require(PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, kKeyIterations, EVP_sha256()) == 1, "mac");
    const std::string path = folder + "/in" + std::to_string(n) + ".p12";
    FILE* f = std::fopen(path.c_str(), "wb");
    require(f && i2d_PKCS12_fp(f, p12) == 1, "writing");
    // Closing flushes the file, which measure() reads back right after this function returns.
    std::fclose(f);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    return path;
}

std::string readAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    require(f != nullptr, "reading");
    std::string out;
    char buffer[65536];
    // Appends whatever each read returns, so a short last block is kept at its true length; a read
    // of 0 ends the loop.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
    return out;
}

struct Row {
    double oursImport = 0, oursExport = 0, nssImport = 0, nssExport = 0;
};

Row measure(const std::string& folder, size_t n) {
    Row r;
    const std::string p12 = makePkcs12(folder, n);
    // Read before the clock starts, as our import takes bytes and not a path.
    const std::string bytes = readAll(p12);
    // Ours: a new key database, the file's bytes in, PKCS #12 bytes out.
    ZEPKM_DB_HANDLE handle = 0;
    const std::string kdb = folder + "/ours" + std::to_string(n) + ".kdb";
    r.oursImport = secondsOf([&] {
        // Creating our database counts in the import time, whereas certutil creates the NSS one
        // before its timer starts.
        require(ZEPKM_CreateNewKeyDbEx(kdb.c_str(), kPassword, 0, 0, 0, 0, &handle) == 0, "create");
        require(ZEPKM_ImportKeysFromPFXData(handle, reinterpret_cast<const unsigned char*>(bytes.data()),
                                            uint32_t(bytes.size()), kPassword, 0) == 0,
                "import");
    });
    unsigned char* out = nullptr;
    uint32_t length = 0;
    r.oursExport = secondsOf([&] {
        require(ZEPKM_ExportKeysToPFXData(handle, &out, &length, kPassword, nullptr, 0) == 0, "export");
    });
    // The export allocated this buffer and left it to the caller. The handle stays open until here
    // because the export reads the database that the import filled.
    std::free(out);
    ZEPKM_CloseKeyDb(handle);

    // NSS: a new database, pk12util in; pk12util out per nickname.
    const std::string db = folder + "/nss" + std::to_string(n);
    // certutil -N expects the folder to exist. The database gets an empty password, which the
    // later commands pass as -K ''.
    std::filesystem::create_directories(db);
    require(sh("certutil -N -d sql:" + db + " --empty-password") == 0, "certutil -N");
    r.nssImport = secondsOf([&] {
        require(sh("pk12util -i " + p12 + " -d sql:" + db + " -W '" + kPassword + "' -K '' >/dev/null") == 0,
                "pk12util -i");
    });
    const size_t sample = n < kNssExportSample ? n : kNssExportSample;
    const double sampled = secondsOf([&] {
        // Every run writes the same out.p12, so the last item's file is left for the look at its
        // iteration count below.
        for (size_t i = 0; i < sample; ++i)
            require(sh("pk12util -o " + db + "/out.p12 -n 'item " + std::to_string(i) + "' -d sql:" + db + " -W '" +
                       kPassword + "' -K '' >/dev/null") == 0,
                    "pk12util -o");
    });
    // Scaled linearly: 20 nicknames in 2 s, for a set of 1000, give 2 / 20 * 1000 = 100 s.
    r.nssExport = sampled / double(sample) * double(n);
    if (n == 1000) {
        // The iteration count pk12util encrypts keys with.
        std::printf("pk12util key encryption: ");
        // The child writes to the same standard output past our buffer, so without the flush its
        // line could appear before this prefix.
        std::fflush(stdout);
        sh("openssl pkcs12 -info -noout -in " + db + "/out.p12 -passin 'pass:" + kPassword +
           "' 2>&1 | grep -i 'shrouded' | head -1");
    }
    return r;
}

// Gives the benchmark library one trivial entry to run. The transfers themselves are timed in
// main, outside the library, because each is done once.
void BM_Placeholder(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Placeholder)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::map<size_t, Row> rows;
    try {
        require(ZEPKM_Init() == 0, "init");
        const std::string folder = std::filesystem::temp_directory_path() / "zep-transfer-bench-XXXXXX";
        // mkdtemp changes the name in place and needs a closing zero, hence the writable copy.
        std::vector<char> name(folder.begin(), folder.end());
        name.push_back('\0');
        require(mkdtemp(name.data()) != nullptr, "temporary folder");
        const std::string dir(name.data());
        // Both sizes share the folder; their file and database names contain n, so they do not
        // collide.
        for (size_t n : {size_t(100), size_t(1000)}) rows[n] = measure(dir, n);
        std::filesystem::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("key encryption iterations: ours %u (PBES2, exports), input %d; NSS as printed above\n",
                ZEPKRY_PBE_ITERATIONS, kKeyIterations);
    std::printf("pk12util -o timed over %zu nicknames and scaled to the set\n", kNssExportSample);
    std::printf("\n%-8s %12s %12s %7s %12s %12s %7s\n", "items", "ours in s", "nss in s", "ratio", "ours out s",
                "nss out s", "ratio");
    for (const auto& [n, r] : rows)
        std::printf("%-8zu %12.3f %12.3f %7.2f %12.3f %12.3f %7.2f\n", n, r.oursImport, r.nssImport,
                    r.oursImport / r.nssImport, r.oursExport, r.nssExport, r.oursExport / r.nssExport);
    // Both entries exist by now, because a failure in either measurement has already ended the
    // program.
    const Row& big = rows[1000];
    const Row& small = rows[100];
    auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("\ntarget import no slower than pk12util -i: %.2f (%s)\n", big.oursImport / big.nssImport,
                verdict(big.oursImport <= big.nssImport));
    std::printf("target export no slower than pk12util -o: %.2f (%s)\n", big.oursExport / big.nssExport,
                verdict(big.oursExport <= big.nssExport));
    // Strictly linear growth gives 10, so the limit of 12 leaves a fifth for overhead. For
    // example, 0.5 s for 100 items and 5.5 s for 1000 is 11.0 and meets it.
    const double growIn = big.oursImport / small.oursImport, growOut = big.oursExport / small.oursExport;
    std::printf("target 1,000 items at most 12 times 100: import %.1f (%s), export %.1f (%s)\n", growIn,
                verdict(growIn <= 12), growOut, verdict(growOut <= 12));
    return 0;
}
