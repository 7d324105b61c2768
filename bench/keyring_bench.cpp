// Legacy keyring conversions and reading, against their floors in the same
// run (no other software reads or writes the format):
//   - key database to keyring of 100 and 1,000 RSA 2048 key-certificates,
//     against the key work it cannot avoid: each key decrypted under the
//     database password and encrypted with pbeWithMD2AndDES-CBC;
//   - keyring to a new key database, against each key decrypted from the
//     keyring scheme and encrypted with PBES2, plus creating an empty
//     database;
//   - reading the keyring of 1,000, against one MD5 pass over its bytes.
// Targets (printed with whether they are met): each conversion at most 1.3
// times its floor, the read at most 3 times MD5, and the time per item of
// the conversions at 1,000 at most 1.3 times that at 100 (linear).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kmcreate.h"
#include "kmcrypto.h"
#include "kmkeyring.h"
#include "kmregistry.h"
#include "zepasnutility.h"
#include "zepdbconnection.h"
#include "zepdbconnectinfo.h"
#include "zepdbmanager.h"
#include "zepkm.h"
#include "zepkmwebdb.h"
#include "zepkrypbe.h"
#include "zepkryutility.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kDbPassword[] = "database password";
const char kKeyringPassword[] = "keyring password";

// A failed step throws before measure() stores its row, so a failure cannot show up as a short
// time.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// With a null pointer i2d_X509 allocates the buffer itself; the bytes are copied into the string
// before OPENSSL_free releases it.
std::string der(X509* cert) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(cert, &p);
    std::string out(reinterpret_cast<char*>(p), size_t(n));
    OPENSSL_free(p);
    return out;
}

// One RSA key and count self-signed certificates for it.
struct Material {
    std::string pkcs8;
    std::vector<std::string> certificates;
};

// The RSA key is generated once and shared, so the cost of the setup grows by one signature per
// certificate rather than by one key generation.
Material makeMaterial(size_t count) {
    Material m;
    EVP_PKEY* key = EVP_RSA_gen(2048);
    require(key, "key");
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    unsigned char* p = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
    m.pkcs8.assign(reinterpret_cast<char*>(p), size_t(n));
    OPENSSL_free(p);
    PKCS8_PRIV_KEY_INFO_free(p8);
    for (size_t i = 0; i < count; ++i) {
        X509* cert = X509_new();
        // Serial numbers start at 1 and names at 0: the first certificate is "key 0" with serial
        // 1. The names match the record labels set in setup().
        ASN1_INTEGER_set(X509_get_serialNumber(cert), long(i + 1));
        X509_NAME* name = X509_NAME_new();
        const std::string cn = "key " + std::to_string(i);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0);
        // Both setters copy the name, so it can be freed right after. Subject and issuer being
        // equal goes with the signature by the certificate's own key.
        X509_set_subject_name(cert, name);
        X509_set_issuer_name(cert, name);
        X509_NAME_free(name);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
        X509_set_pubkey(cert, key);
        // The signature covers the fields set above, so it comes last. X509_sign returns the
        // signature length, or 0 on failure, hence the comparison with 0 rather than 1.
        require(X509_sign(cert, key, EVP_sha256()) > 0, "sign");
        m.certificates.push_back(der(cert));
        X509_free(cert);
    }
    EVP_PKEY_free(key);
    return m;
}

// Passes the size along, as DER can hold zero bytes that a C string would end at.
ZEPBuffer bytes(const std::string& s) { return ZEPBuffer(s.data(), s.size()); }

struct Setup {
    std::string folder, db, keyring;
    Material material;
    std::string encryptedUnderDb;  // the key under the database password (PBES2)
    std::string encryptedUnderKeyring;  // under the keyring's scheme and password
};

std::map<size_t, std::unique_ptr<Setup>> g_setups;

Setup& setup(size_t count) {
    // operator[] makes an empty pointer for a new count, and s refers to that slot; assigning to s
    // therefore stores the setup for later benchmarks of the same count.
    auto& s = g_setups[count];
    if (s) return *s;
    s = std::make_unique<Setup>();
    s->folder = std::filesystem::temp_directory_path() / ("keyring_bench_" + std::to_string(count));
    // The folder name depends only on the count, so files left by an earlier run would lie in the
    // way of the new database.
    std::filesystem::remove_all(s->folder);
    std::filesystem::create_directories(s->folder);
    s->db = s->folder + "/source.kdb";
    s->keyring = s->folder + "/source.kyr";
    s->material = makeMaterial(count);
    auto factory = KMQAX_GetAlgorithmFactory();
    // Each encryption is made once and its bytes are used for all records, so decrypting record 0
    // is the same work as decrypting record 999. The floors decrypt these same bytes.
    s->encryptedUnderDb = ZEPKRYUtility::getEncryptedPrivateKeyInfo(
                              ZEPKRY_PBE_PBES2_AES256_CBC, bytes(s->material.pkcs8),
                              ZEPKRYUtility::getPasswordAsBuffer(kDbPassword), *factory)
                              .toString();
    s->encryptedUnderKeyring = ZEPKRYUtility::getEncryptedPrivateKeyInfo(
                                   ZEPKRY_PBE_MD2_DES_CBC, bytes(s->material.pkcs8),
                                   ZEPKRYUtility::getPasswordAsBuffer(kKeyringPassword), *factory)
                                   .toString();
    ZEPKM_DB_HANDLE handle = 0;
    require(KMQAX_CreateNewKeyDb(s->db.c_str(), kDbPassword, 0, 1, 0, 0, &handle) == 0, "create");
    ZEPASNKeyRecordContainer records;
    for (size_t i = 0; i < count; ++i) {
        auto r = std::make_unique<ZEPASNKeyRecord>();
        ZEPASNx509Certificate cert;
        ZEPASNUtility::setDEREncoding(bytes(s->material.certificates[i]), cert);
        ZEPASNEncryptedPrivateKeyInfo key;
        ZEPASNUtility::setDEREncoding(bytes(s->encryptedUnderDb), key);
        const std::string label = "key " + std::to_string(i);
        KMQAX_BuildKeyRecord(cert, key, label.c_str(), *r, 0, i == 0);
        records.push_back(r.release());
    }
    // One commit of every record.
    ZEPDBBatch batch;
    for (size_t i = 0; i < records.size(); ++i) batch.add(ZEPDBTable::KEYS, ZEPASNUtility::getDEREncoding(*records[i]));
    DBList_get(handle)->getKeyDb()->commitBatch(batch);
    // Closed before the conversion below, which opens the same file itself by path and password.
    require(ZEPKM_CloseKeyDb(handle) == 0, "close");
    // The source keyring comes from the conversion being measured, so BM_Kyr2Kdb and
    // BM_ReadKeyring depend on KMQAX_Kdb2Kyr producing a readable file.
    require(KMQAX_Kdb2Kyr(s->db.c_str(), kDbPassword, s->keyring.c_str(), kKeyringPassword) == 0, "keyring");
    return *s;
}

// Row names are an operation and a count, as in "kdb2kyr 1000"; main() builds the same strings to
// find them.
std::map<std::string, double> g_ms;  // milliseconds per operation, by row

// Runs body once per iteration under its own clock and stores the mean in milliseconds. A single
// iteration of 2.5 s is stored as 2500; running the same row again replaces it.
template <class F>
void measure(benchmark::State& state, const std::string& row, F&& body) {
    Clock::duration spent{};
    for (auto _ : state) {
        const auto start = Clock::now();
        body(state);
        spent += Clock::now() - start;
    }
    g_ms[row] = std::chrono::duration<double, std::milli>(spent).count() / double(state.iterations());
}

// Cuts the four characters of ".kdb" to get the base name: "/tmp/x/back.kdb" becomes
// "/tmp/x/back". A path with an extension of another length would give the wrong files.
void removeDb(const std::string& path) {
    ZEPDBConnection::removeFiles(ZEPDBFileNames::fromBase(path.substr(0, path.size() - 4)));
}

void BM_Kdb2Kyr(benchmark::State& state) {
    Setup& s = setup(size_t(state.range(0)));
    // Kept apart from source.kyr, which BM_Kyr2Kdb and the reading benchmarks use as input.
    const std::string out = s.folder + "/out.kyr";
    measure(state, "kdb2kyr " + std::to_string(state.range(0)), [&](benchmark::State&) {
        require(KMQAX_Kdb2Kyr(s.db.c_str(), kDbPassword, out.c_str(), kKeyringPassword) == 0, "kdb2kyr");
    });
}

void BM_Kdb2KyrFloor(benchmark::State& state) {
    Setup& s = setup(size_t(state.range(0)));
    // The factory and the password buffers are made outside the timed body, which leaves only the
    // key work in the floor.
    auto factory = KMQAX_GetAlgorithmFactory();
    const ZEPBuffer dbPw = ZEPKRYUtility::getPasswordAsBuffer(kDbPassword);
    const ZEPBuffer kyrPw = ZEPKRYUtility::getPasswordAsBuffer(kKeyringPassword);
    measure(state, "kdb2kyr floor " + std::to_string(state.range(0)), [&](benchmark::State&) {
        for (size_t i = 0; i < s.material.certificates.size(); ++i) {
            ZEPBuffer info = ZEPKRYUtility::getPrivateKeyInfo(bytes(s.encryptedUnderDb), dbPw, *factory);
            benchmark::DoNotOptimize(
                ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_MD2_DES_CBC, info, kyrPw, *factory));
        }
    });
}

void BM_Kyr2Kdb(benchmark::State& state) {
    Setup& s = setup(size_t(state.range(0)));
    const std::string out = s.folder + "/back.kdb";
    measure(state, "kyr2kdb " + std::to_string(state.range(0)), [&](benchmark::State& st) {
        require(KMQAX_Kyr2Kdb(s.keyring.c_str(), kKeyringPassword, out.c_str(), "new password") == 0, "kyr2kdb");
        st.PauseTiming();
        removeDb(out);
        st.ResumeTiming();
    });
}

void BM_Kyr2KdbFloor(benchmark::State& state) {
    Setup& s = setup(size_t(state.range(0)));
    auto factory = KMQAX_GetAlgorithmFactory();
    const std::string out = s.folder + "/floor.kdb";
    const ZEPBuffer kyrPw = ZEPKRYUtility::getPasswordAsBuffer(kKeyringPassword);
    const ZEPBuffer newPw = ZEPKRYUtility::getPasswordAsBuffer("new password");
    measure(state, "kyr2kdb floor " + std::to_string(state.range(0)), [&](benchmark::State& st) {
        for (size_t i = 0; i < s.material.certificates.size(); ++i) {
            ZEPBuffer info = ZEPKRYUtility::getPrivateKeyInfo(bytes(s.encryptedUnderKeyring), kyrPw, *factory);
            benchmark::DoNotOptimize(
                ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_PBES2_AES256_CBC, info, newPw, *factory));
        }
        // One empty database per pass whatever the count, so this fixed cost is spread over 100
        // keys in one row and over 1,000 in the other.
        ZEPKM_DB_HANDLE handle = 0;
        require(KMQAX_CreateNewKeyDb(out.c_str(), "new password", 0, 1, 0, 0, &handle) == 0, "create");
        ZEPKM_CloseKeyDb(handle);
        st.PauseTiming();
        removeDb(out);
        st.ResumeTiming();
    });
}

void BM_ReadKeyring(benchmark::State& state) {
    Setup& s = setup(size_t(state.range(0)));
    measure(state, "read " + std::to_string(state.range(0)), [&](benchmark::State&) {
        // Declared inside the body, so building and destroying the parsed keyring count in the
        // read time.
        WebDb db;
        require(readWebDb(s.keyring.c_str(), kKeyringPassword, &db) == 0, "read");
    });
}

void BM_ReadFloorMD5(benchmark::State& state) {
    Setup& s = setup(size_t(state.range(0)));
    measure(state, "md5 " + std::to_string(state.range(0)), [&](benchmark::State&) {
        // The file is opened and read again in each pass, so the floor includes the file access as
        // well as the digest.
        std::FILE* f = std::fopen(s.keyring.c_str(), "rb");
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        unsigned char chunk[8192];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) EVP_DigestUpdate(ctx, chunk, n);
        unsigned char out[16];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx, out, &len);
        EVP_MD_CTX_free(ctx);
        std::fclose(f);
    });
}

// A conversion is run once rather than repeated until the library has gathered enough time; the
// row is that single run.
BENCHMARK(BM_Kdb2Kyr)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Kdb2KyrFloor)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Kyr2Kdb)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Kyr2KdbFloor)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadKeyring)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReadFloorMD5)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (ZEPKM_Init() != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // A ratio of 0 means that a row is missing or its divisor was zero, and counts as not met.
    auto verdict = [](double ratio, double target) { return ratio > 0 && ratio <= target ? "met" : "NOT met"; };
    // count() is asked before operator[], so a missing row gives 0 without being created. For
    // example, 500 ms against a floor of 400 ms gives 1.25, within 1.3.
    auto ratio = [](const std::string& a, const std::string& b) {
        return g_ms.count(a) && g_ms.count(b) && g_ms[b] > 0 ? g_ms[a] / g_ms[b] : 0.0;
    };
    std::printf("\nRSA 2048 key-certificates; keys at %u iterations in both schemes\n", ZEPKRY_PBE_ITERATIONS);
    std::printf("targets:\n");
    for (const char* n : {"100", "1000"}) {
        const double a = ratio(std::string("kdb2kyr ") + n, std::string("kdb2kyr floor ") + n);
        const double b = ratio(std::string("kyr2kdb ") + n, std::string("kyr2kdb floor ") + n);
        std::printf("  Kdb2Kyr %5s / its floor   %6.2f (at most 1.30): %s\n", n, a, verdict(a, 1.3));
        std::printf("  Kyr2Kdb %5s / its floor   %6.2f (at most 1.30): %s\n", n, b, verdict(b, 1.3));
    }
    for (const char* op : {"kdb2kyr", "kyr2kdb"}) {
        // Ten times the records should take ten times as long, so dividing by 10 leaves the growth
        // per item: 4,400 ms against 400 ms is 11, or 1.10 per item.
        const double per = ratio(std::string(op) + " 1000", std::string(op) + " 100") / 10.0;
        std::printf("  %s per item, 1000 / 100   %6.2f (at most 1.30): %s\n", op, per, verdict(per, 1.3));
    }
    const double r = ratio("read 1000", "md5 1000");
    std::printf("  read 1000 / MD5 of the file  %6.2f (at most 3.00): %s\n", r, verdict(r, 3.0));
    for (auto& [count, s] : g_setups) std::filesystem::remove_all(s->folder);
    return 0;
}
