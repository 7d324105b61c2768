// Key databases of real certificates with encrypted keys, side by side with
// their peers on the same certificates and keys, in the same run:
//   - open a database of 1,000 certificates with keys and list its labels,
//     against NSS ("certutil -L -d sql:DIR", one process per run) and
//     against reading the same set from a PKCS #12 file through OpenSSL:
//     its listing (MAC checked, certificate safe decrypted, bags read, keys
//     left encrypted, as the key database leaves them) and the whole file
//     (every key decrypted, as PKCS12_parse does);
//     and against its floor: one PBKDF2 derivation of the file key and one
//     HMAC-SHA256 pass over the three files' bytes, the least work that
//     proves the password and the files' integrity;
//   - find one item by label, in the key database and in the PKCS #12 file
//     opened as a store, each with its encrypted key read (a PKCS #12 store
//     holds its keys in the clear and encrypts one when it is asked for);
//   - add one certificate and commit, at 100, 1,000 and 10,000 items.
// Both files derive their keys at the same iteration count (environment
// variable ZEPKM_BENCH_ITERATIONS, default 10,000; stated in the output):
// the key database with PBKDF2-HMAC-SHA256, the PKCS #12 file the same for
// its certificate safe and, as OpenSSL 3.0 writes it, the PKCS #12 key
// derivation with SHA-256 for its MAC. The private keys inside both are
// PBES2 at the crypto layer's count (10,000). The derivations' own time is
// measured alone and their share printed. The targets (printed with whether
// they are met): the key database's open and list at most 0.6 of OpenSSL's
// PKCS #12 listing and at most 1.5 times its floor; the PKCS #12 store's
// find by label at most 2 times the key database's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zepasnutility.h"
#include "zepdbdatastore.h"
#include "zeputility_keydb.h"
#include "zepkrypbe.h"
#include "zepp12.h"
#include "zepp12datastoreimpl.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kListed = 1000;
const char* const kPassword = "bench password";

uint32_t iterations() {
    static const uint32_t n = [] {
        const char* e = std::getenv("ZEPKM_BENCH_ITERATIONS");
        long v = e ? std::atol(e) : 0;
        return v > 0 ? uint32_t(v) : 10000u;
    }();
    return n;
}

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("bench setup: ") + what);
}

std::string labelOf(size_t i) {
    char b[32];
    std::snprintf(b, sizeof b, "cert-%05zu", i);
    return b;
}

// ---- fixtures --------------------------------------------------------------

const std::shared_ptr<const ZEPKRYAlgorithmFactory>& factory() {
    static const std::shared_ptr<const ZEPKRYAlgorithmFactory> f = [] {
        auto made = std::make_shared<ZEPKRYAlgorithmFactory>();
        made->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
        return std::shared_ptr<const ZEPKRYAlgorithmFactory>(made);
    }();
    return f;
}

ZEPBuffer passwordBytes() { return ZEPBuffer(kPassword, std::strlen(kPassword)); }

ZEPPasswordEncryptor passwordHolder() {
    ZEPBuffer b = passwordBytes();
    return ZEPPasswordEncryptor(b);
}

template <class T>
ZEPBuffer derOf(const T* object, int (*encode)(const T*, unsigned char**)) {
    unsigned char* out = nullptr;
    int n = encode(object, &out);
    require(n > 0, "encoding");
    ZEPBuffer b(out, size_t(n));
    OPENSSL_free(out);
    return b;
}

X509_NAME* nameOf(const std::string& cn) {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zep Bench"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    return name;
}

X509* issue(EVP_PKEY* key, const std::string& cn, long serial, X509* caCert, EVP_PKEY* caKey) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_NAME* subject = nameOf(cn);
    X509_set_subject_name(cert, subject);
    X509_set_issuer_name(cert, caCert ? X509_get_subject_name(caCert) : subject);
    X509_NAME_free(subject);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
    X509_set_pubkey(cert, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, caCert ? caCert : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                              caCert ? "critical,CA:FALSE" : "critical,CA:TRUE");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    require(X509_sign(cert, caKey ? caKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

struct Item {
    std::string label;
    ZEPBuffer certificate;
    ZEPBuffer privateKeyInfo;
    ZEPBuffer encryptedKey;  // PBES2 under the password
};

ZEPBuffer keyRecordDer(const std::string& label, const ZEPBuffer& certificate, const ZEPBuffer& encryptedKey) {
    ZEPASNKeyRecord r;
    r.version.set_value(0L);
    ZEPASNUtility::setDEREncoding(certificate, r.record.certificateWithKey.value.certificate);
    ZEPASNUtility::setDEREncoding(encryptedKey, r.record.certificateWithKey.value.encryptedPrivateKeyInfo);
    r.record.select(ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY);
    r.label.visibleString.set_value_C(label.c_str());
    r.label.select(1);
    r.flags.set_value(0L);
    return ZEPASNUtility::getDEREncoding(r);
}

ZEPDBConnectInfo::FILE connection(const std::string& path, bool create, bool readOnly) {
    ZEPDBConnectInfo::FILE c(path, passwordHolder(), ZEPDBConnectInfo::CONNECT_DEFAULT,
                             readOnly ? ZEPDBConnectInfo::ACCESS_READ_ONLY : ZEPDBConnectInfo::ACCESS_READ_WRITE,
                             factory());
    c.setCreate(create);
    c.setIterationCount(iterations());
    return c;
}

// A key database of the items, written in one commit through the engine.
void writeKeyDb(const std::string& path, const std::vector<ZEPBuffer>& records) {
    std::unique_ptr<ZEPDBManager> m(ZEPDBManager::connectDB(connection(path, true, false)));
    m->getConnection().addAll(ZEPDBTable::KEYS, records);
}

std::string readFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    require(f != nullptr, "reading a key-database file");
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

int run(const std::string& command) {
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Bench {
    std::string folder;
    std::vector<Item> items;
    std::string keydb1000;
    std::vector<std::string> keydbBytes;  // its three files
    std::string pkcs12;
    std::string nss, nssEmpty;  // empty: certutil missing
    std::map<size_t, std::string> sizedDbs;
    X509* caCert = nullptr;
    EVP_PKEY* caKey = nullptr;
    EVP_PKEY* fillerKey = nullptr;
    ZEPBuffer fillerEpki;
    long serial = 1;

    Bench() {
        char pattern[] = "/tmp/zepkm-keydb-bench-XXXXXX";
        require(::mkdtemp(pattern) != nullptr, "temporary folder");
        folder = pattern;
        caKey = EVP_EC_gen("P-256");
        caCert = issue(caKey, "Bench CA", serial++, nullptr, nullptr);
        for (size_t i = 0; i < kListed; ++i) {
            EVP_PKEY* key = EVP_EC_gen("P-256");
            X509* cert = issue(key, labelOf(i), serial++, caCert, caKey);
            Item it;
            it.label = labelOf(i);
            it.certificate = derOf<X509>(cert, i2d_X509);
            PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
            it.privateKeyInfo = derOf<PKCS8_PRIV_KEY_INFO>(p8, i2d_PKCS8_PRIV_KEY_INFO);
            PKCS8_PRIV_KEY_INFO_free(p8);
            it.encryptedKey = ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_PBES2_AES256_CBC,
                                                                       it.privateKeyInfo, passwordBytes(), *factory());
            items.push_back(std::move(it));
            X509_free(cert);
            EVP_PKEY_free(key);
        }
        keydb1000 = folder + "/keys1000.kdb";
        std::vector<ZEPBuffer> records;
        for (const Item& it : items) records.push_back(keyRecordDer(it.label, it.certificate, it.encryptedKey));
        writeKeyDb(keydb1000, records);
        for (const char* extension : {".kdb", ".rdb", ".crl"})
            keydbBytes.push_back(readFile(folder + "/keys1000" + extension));
        pkcs12 = folder + "/keys1000.p12";
        writePkcs12();
        makeNss();
        fillerKey = EVP_EC_gen("P-256");
        fillerEpki = items.front().encryptedKey;
    }

    ~Bench() {
        X509_free(caCert);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(fillerKey);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // The same items in a PKCS #12 file: certificates in a PBES2 safe,
    // shrouded keys in a plain one, friendlyName and localKeyId on each bag.
    void writePkcs12() {
        STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
        STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            const unsigned char* p = items[i].certificate.data();
            X509* cert = d2i_X509(nullptr, &p, long(items[i].certificate.size()));
            p = items[i].privateKeyInfo.data();
            EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, long(items[i].privateKeyInfo.size()));
            require(cert && key, "reading back");
            unsigned char localId[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
            PKCS12_SAFEBAG* cb = PKCS12_add_cert(&certBags, cert);
            PKCS12_add_friendlyname_asc(cb, items[i].label.c_str(), -1);
            PKCS12_add_localkeyid(cb, localId, sizeof localId);
            PKCS12_SAFEBAG* kb = PKCS12_add_key_ex(&keyBags, key, 0, int(ZEPKRY_PBE_ITERATIONS), NID_aes_256_cbc,
                                                   kPassword, nullptr, nullptr);
            require(kb != nullptr, "key bag");
            PKCS12_add_friendlyname_asc(kb, items[i].label.c_str(), -1);
            PKCS12_add_localkeyid(kb, localId, sizeof localId);
            X509_free(cert);
            EVP_PKEY_free(key);
        }
        STACK_OF(PKCS7)* safes = nullptr;
        require(PKCS12_add_safe_ex(&safes, certBags, NID_aes_256_cbc, int(iterations()), kPassword, nullptr,
                                   nullptr) != 0,
                "certificate safe");
        require(PKCS12_add_safe_ex(&safes, keyBags, -1, 0, nullptr, nullptr, nullptr) != 0, "key safe");
        PKCS12* p12 = PKCS12_add_safes(safes, 0);
        require(p12 != nullptr, "pfx");
        require(PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, int(iterations()), EVP_sha256()) == 1, "mac");
        FILE* f = std::fopen(pkcs12.c_str(), "wb");
        require(f && i2d_PKCS12_fp(f, p12) == 1, "writing the PKCS #12 file");
        std::fclose(f);
        PKCS12_free(p12);
        sk_PKCS7_pop_free(safes, PKCS7_free);
        sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
        sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    }

    // NSS databases: one with the same certificates and keys (imported from
    // the PKCS #12 file), one empty (the process's own cost).
    void makeNss() {
        if (run("command -v certutil >/dev/null 2>&1 && command -v pk12util >/dev/null 2>&1") != 0) return;
        const std::string full = folder + "/nss", empty = folder + "/nss-empty";
        std::filesystem::create_directories(full);
        std::filesystem::create_directories(empty);
        for (const std::string& d : {full, empty})
            require(run("certutil -N -d sql:" + d + " --empty-password >/dev/null 2>&1") == 0, "certutil -N");
        require(run("pk12util -i " + pkcs12 + " -d sql:" + full + " -W '" + kPassword + "' -K '' >/dev/null 2>&1") ==
                    0,
                "pk12util -i");
        nss = full;
        nssEmpty = empty;
    }

    // A key database of n items (certificates of one filler key, each with
    // that key's encrypted form), made once.
    const std::string& sized(size_t n) {
        auto it = sizedDbs.find(n);
        if (it != sizedDbs.end()) return it->second;
        std::vector<ZEPBuffer> records;
        for (size_t i = 0; i < n; ++i) records.push_back(fillerRecord("item-" + std::to_string(i)));
        std::string path = folder + "/sized" + std::to_string(n) + ".kdb";
        writeKeyDb(path, records);
        return sizedDbs.emplace(n, path).first->second;
    }

    ZEPBuffer fillerRecord(const std::string& label) {
        X509* cert = issue(fillerKey, label, serial++, caCert, caKey);
        ZEPBuffer der = keyRecordDer(label, derOf<X509>(cert, i2d_X509), fillerEpki);
        X509_free(cert);
        return der;
    }
};

Bench* g_bench = nullptr;

Bench& bench() {
    if (!g_bench) g_bench = new Bench();
    return *g_bench;
}

// ---- the measured operations ----------------------------------------------

void derive(uint32_t count) {
    unsigned char salt[32] = {}, out[32];
    PKCS5_PBKDF2_HMAC(kPassword, int(std::strlen(kPassword)), salt, sizeof salt, int(count), EVP_sha256(),
                      sizeof out, out);
    benchmark::DoNotOptimize(out);
}

void deriveMacKey() {
    unsigned char salt[8] = {}, out[32];
    PKCS12_key_gen_utf8(kPassword, int(std::strlen(kPassword)), salt, sizeof salt, PKCS12_MAC_ID, int(iterations()),
                        sizeof out, out, EVP_sha256());
    benchmark::DoNotOptimize(out);
}

// The floor of an open: the file key from the password, then one MAC pass
// over the three files' bytes.
void floorOfOpen(const std::vector<std::string>& files) {
    unsigned char key[32];
    unsigned char salt[32] = {};
    PKCS5_PBKDF2_HMAC(kPassword, int(std::strlen(kPassword)), salt, sizeof salt, int(iterations()), EVP_sha256(),
                      sizeof key, key);
    static EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    require(ctx && EVP_MAC_init(ctx, key, sizeof key, params) == 1, "HMAC");
    for (const std::string& f : files)
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(f.data()), f.size());
    unsigned char mac[32];
    size_t n = 0;
    EVP_MAC_final(ctx, mac, &n, sizeof mac);
    EVP_MAC_CTX_free(ctx);
    benchmark::DoNotOptimize(mac);
}

// Through the store, as the library opens a file: every key-certificate
// item's label.
size_t openAndList(const std::string& path) {
    std::unique_ptr<ZEPDataStore> store = ZEPUtility::openDataStore(passwordHolder(), path, true, false);
    std::unique_ptr<ZEPDataStore::Iterator> it = store->createKeyCertIterator();
    size_t n = 0;
    while (std::unique_ptr<ZEPKeyCertItem> item = store->getNextKeyCertItem(*it)) {
        ZEPString label = item->getLabelAsString();
        benchmark::DoNotOptimize(label);
        ++n;
    }
    return n;
}

PKCS12* readPkcs12(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    require(f != nullptr, "opening the PKCS #12 file");
    PKCS12* p12 = d2i_PKCS12_fp(f, nullptr);
    std::fclose(f);
    require(p12 != nullptr, "decoding the PKCS #12 file");
    return p12;
}

// Every bag of the file, MAC checked and encrypted safes decrypted, handed
// to visit; the number of bags it counted.
template <class Visit>
size_t visitBags(const std::string& path, Visit&& visit) {
    PKCS12* p12 = readPkcs12(path);
    require(PKCS12_verify_mac(p12, kPassword, -1) == 1, "MAC");
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    size_t counted = 0;
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        int nid = OBJ_obj2nid(safe->type);
        STACK_OF(PKCS12_SAFEBAG)* bags = nid == NID_pkcs7_data        ? PKCS12_unpack_p7data(safe)
                                         : nid == NID_pkcs7_encrypted ? PKCS12_unpack_p7encdata(safe, kPassword, -1)
                                                                      : nullptr;
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j)
            if (visit(sk_PKCS12_SAFEBAG_value(bags, j))) ++counted;
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(p12);
    return counted;
}

// The labels of every bag, shrouded keys left encrypted.
size_t pkcs12List(const std::string& path) {
    return visitBags(path, [](PKCS12_SAFEBAG* bag) {
        char* name = PKCS12_get_friendlyname(bag);
        const bool key = PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag && name;
        OPENSSL_free(name);
        return key;
    });
}

// Every key decrypted and matched with its certificate.
size_t pkcs12ReadAll(const std::string& path) {
    return visitBags(path, [](PKCS12_SAFEBAG* bag) {
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
            PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, kPassword, -1);
            EVP_PKEY* key = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
            const bool read = key != nullptr;
            EVP_PKEY_free(key);
            PKCS8_PRIV_KEY_INFO_free(p8);
            return read;
        }
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_certBag) {
            X509* cert = PKCS12_SAFEBAG_get1_cert(bag);
            X509_free(cert);
        }
        return false;
    });
}

// "certutil -L": one line per certificate after a three-line heading.
size_t certutilList(const std::string& dir) {
    FILE* p = ::popen(("certutil -L -d sql:" + dir + " 2>/dev/null").c_str(), "r");
    require(p != nullptr, "certutil");
    size_t lines = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, p))
        if (line[0] != '\n') ++lines;
    ::pclose(p);
    return lines >= 2 ? lines - 2 : 0;
}

// ---- benchmarks ------------------------------------------------------------

std::map<std::string, double> g_ms;  // milliseconds per operation, by row

double msPer(benchmark::State& state, Clock::duration spent) {
    return std::chrono::duration<double, std::milli>(spent).count() / double(state.iterations());
}

template <class F>
void measure(benchmark::State& state, const std::string& row, F&& body) {
    Clock::duration spent{};
    for (auto _ : state) {
        auto start = Clock::now();
        body();
        spent += Clock::now() - start;
    }
    g_ms[row] = msPer(state, spent);
}

void BM_Pbkdf2(benchmark::State& state) {
    measure(state, "pbkdf2", [] { derive(iterations()); });
    state.counters["iterations"] = iterations();
}

void BM_Pbkdf2OfAKey(benchmark::State& state) {
    measure(state, "pbkdf2 keys", [] { derive(ZEPKRY_PBE_ITERATIONS); });
    state.counters["iterations"] = ZEPKRY_PBE_ITERATIONS;
}

void BM_Pkcs12MacKey(benchmark::State& state) { measure(state, "pkcs12 mac key", deriveMacKey); }

// Measures an operation that answers how many entries it listed, and checks
// that it listed them all.
template <class F>
void measureListing(benchmark::State& state, const std::string& row, F&& list) {
    size_t n = 0;
    measure(state, row, [&] { n = list(); });
    if (n != kListed) state.SkipWithError(("listed " + std::to_string(n)).c_str());
}

// The key database's open and list, its floor and OpenSSL's PKCS #12
// listing, each iteration running the three in turn (in a rotating order) so
// that load changes on the machine hit them alike.
void BM_OpenAndListSideBySide(benchmark::State& state) {
    Bench& b = bench();
    Clock::duration spent[3]{};
    size_t listed[3] = {kListed, kListed, kListed};
    const std::function<void()> runs[3] = {
        [&] { listed[0] = openAndList(b.keydb1000); },
        [&] { floorOfOpen(b.keydbBytes); },
        [&] { listed[2] = pkcs12List(b.pkcs12); },
    };
    size_t round = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < 3; ++k) {
            const size_t which = (round + k) % 3;
            auto start = Clock::now();
            runs[which]();
            spent[which] += Clock::now() - start;
        }
        ++round;
    }
    g_ms["zep open and list"] = msPer(state, spent[0]);
    g_ms["zep floor"] = msPer(state, spent[1]);
    g_ms["openssl pkcs12 list"] = msPer(state, spent[2]);
    state.counters["ours_ms"] = g_ms["zep open and list"];
    state.counters["floor_ms"] = g_ms["zep floor"];
    state.counters["openssl_ms"] = g_ms["openssl pkcs12 list"];
    if (listed[0] != kListed || listed[2] != kListed) state.SkipWithError("not every item was listed");
}

void BM_Pkcs12ReadAll(benchmark::State& state) {
    const std::string& path = bench().pkcs12;
    measureListing(state, "openssl pkcs12 read all", [&] { return pkcs12ReadAll(path); });
}

void BM_NssCertutilList(benchmark::State& state) {
    const std::string& dir = bench().nss;
    if (dir.empty()) {
        state.SkipWithError("certutil or pk12util is not installed");
        return;
    }
    measureListing(state, "nss certutil -L", [&] { return certutilList(dir); });
}

void BM_NssCertutilEmpty(benchmark::State& state) {
    const std::string& dir = bench().nssEmpty;
    if (dir.empty()) {
        state.SkipWithError("certutil or pk12util is not installed");
        return;
    }
    measure(state, "nss certutil -L empty", [&] { certutilList(dir); });
}

void BM_KeyDbFindByLabel(benchmark::State& state) {
    std::unique_ptr<ZEPDataStore> store = ZEPUtility::openDataStore(passwordHolder(), bench().keydb1000, true, false);
    size_t i = 0;
    bool found = true;
    measure(state, "zep find by label", [&] {
        ZEPASNUTF8String label(0);
        ZEPASNUtility::setUTF8String(label, labelOf((i++ * 7) % kListed).c_str());
        found = found && store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, label) != nullptr;
    });
    if (!found) state.SkipWithError("a label was not found");
}

// One look-up by label with its encrypted key read, as a caller that hands
// the key on does, cycling through the same kFound labels in both stores
// after one round that is not measured: a PKCS #12 store encrypts a key the
// first time it is asked for it, and keeps that form for the later look-ups.
constexpr size_t kFound = 64;

template <class Store>
void findWithKey(benchmark::State& state, const std::string& row, Store& store) {
    bool found = true;
    ZEPASNEncryptedPrivateKeyInfo encrypted(0);
    auto lookUp = [&](size_t i) {
        ZEPASNUTF8String label(0);
        ZEPASNUtility::setUTF8String(label, labelOf((i * 7) % kListed).c_str());
        std::unique_ptr<ZEPKeyCertItem> item = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, label);
        found = found && item != nullptr;
        if (item) item->getEncKeyInfo(encrypted);
    };
    for (size_t i = 0; i < kFound; ++i) lookUp(i);
    size_t i = 0;
    measure(state, row, [&] { lookUp(i++ % kFound); });
    if (!found) state.SkipWithError("a label was not found");
}

void BM_KeyDbFindByLabelWithKey(benchmark::State& state) {
    std::unique_ptr<ZEPDataStore> store = ZEPUtility::openDataStore(passwordHolder(), bench().keydb1000, true, false);
    findWithKey(state, "zep find by label with key", *store);
}

void BM_Pkcs12StoreFindByLabelWithKey(benchmark::State& state) {
    // Opening decrypts every key (once, not measured).
    static ZEPP12DataStoreImpl* store = new ZEPP12DataStoreImpl(ZEPString(bench().pkcs12), passwordHolder(), true,
                                                                true, ZEPP12_FORMAT_STRONG, factory());
    findWithKey(state, "zep pkcs12 find by label with key", *store);
}

void BM_KeyDbAddAndCommit(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    Bench& b = bench();
    std::unique_ptr<ZEPDataStore> store = ZEPUtility::openDataStore(passwordHolder(), b.sized(n), false, false);
    ZEPASNKeyRecord record;
    ZEPASNUtility::setDEREncoding(b.fillerRecord("added"), record);
    ZEPASNUTF8String label(0);
    ZEPASNUtility::setUTF8String(label, "added");
    const ZEPEncKeyCertItem item(ZEPEncKeyItem(record.record.certificateWithKey.value.encryptedPrivateKeyInfo, label),
                                 ZEPCertItem(record.record.certificateWithKey.value.certificate, label));
    Clock::duration spent{};
    for (auto _ : state) {
        auto start = Clock::now();
        store->insertItem(item);
        spent += Clock::now() - start;
        // Back to n items for the next round (not measured).
        state.PauseTiming();
        store->deleteItem(ZEPKeyCertItem(ZEPKeyItem(), item.getCertItem()));
        state.ResumeTiming();
    }
    g_ms["zep add and commit " + std::to_string(n)] = msPer(state, spent);
}

BENCHMARK(BM_Pbkdf2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pbkdf2OfAKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pkcs12MacKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAndListSideBySide)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Pkcs12ReadAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NssCertutilList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NssCertutilEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeyDbFindByLabel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_KeyDbFindByLabelWithKey)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Pkcs12StoreFindByLabelWithKey)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_KeyDbAddAndCommit)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void printSummary() {
    auto ms = [](const std::string& k) { return g_ms.count(k) ? g_ms[k] : 0.0; };
    const double kdf = ms("pbkdf2"), macKdf = ms("pkcs12 mac key");
    std::printf("\n%zu certificates with EC P-256 keys (keys PBES2 at %u iterations in both files)\n", kListed,
                ZEPKRY_PBE_ITERATIONS);
    std::printf("file key derivation at %u iterations: PBKDF2-HMAC-SHA256 %.2f ms, PKCS #12 MAC key (SHA-256) %.2f ms\n",
                iterations(), kdf, macKdf);
    std::printf("%-40s %12s %14s\n", "open and list the labels", "ms", "derivations");
    auto row = [&](const char* name, const std::string& key, double derivationMs) {
        const double t = ms(key);
        if (t <= 0) std::printf("%-40s %12s\n", name, "-");
        else if (derivationMs > 0) std::printf("%-40s %12.2f %13.0f%%\n", name, t, 100.0 * derivationMs / t);
        else std::printf("%-40s %12.2f %14s\n", name, t, "none");
    };
    const double keyDerivations = double(kListed) * ms("pbkdf2 keys");
    row("zep key database", "zep open and list", kdf);
    row("  its floor (PBKDF2 and one MAC pass)", "zep floor", kdf);
    row("OpenSSL PKCS #12, listing", "openssl pkcs12 list", kdf + macKdf);
    row("OpenSSL PKCS #12, every key decrypted", "openssl pkcs12 read all", kdf + macKdf + keyDerivations);
    row("NSS certutil -L (one process)", "nss certutil -L", 0);
    row("NSS certutil -L on an empty database", "nss certutil -L empty", 0);
    std::printf("%-40s %12.4f\n", "zep find one by label", ms("zep find by label"));
    std::printf("%-40s %12.4f\n", "  with its encrypted key read (64 keys)", ms("zep find by label with key"));
    std::printf("%-40s %12.4f\n", "zep PKCS #12 store, the same", ms("zep pkcs12 find by label with key"));

    // The targets.
    auto verdict = [](double ratio, double target) { return ratio > 0 && ratio <= target ? "met" : "NOT met"; };
    const double ours = ms("zep open and list"), floor = ms("zep floor"), theirs = ms("openssl pkcs12 list");
    const double find = ms("zep find by label with key"), p12find = ms("zep pkcs12 find by label with key");
    std::printf("targets:\n");
    const double toOpenSSL = theirs > 0 ? ours / theirs : 0, toFloor = floor > 0 ? ours / floor : 0;
    const double findRatio = find > 0 ? p12find / find : 0;
    std::printf("  open and list / OpenSSL PKCS #12 listing %6.2f (at most 0.60): %s\n", toOpenSSL,
                verdict(toOpenSSL, 0.6));
    std::printf("  open and list / its floor                %6.2f (at most 1.50): %s\n", toFloor,
                verdict(toFloor, 1.5));
    std::printf("  PKCS #12 find / key-database find        %6.2f (at most 2.00): %s\n", findRatio,
                verdict(findRatio, 2.0));
    std::printf("add one certificate with its key and commit:\n");
    for (size_t n : {100, 1000, 10000})
        std::printf("  %6zu items %33.3f ms\n", n, ms("zep add and commit " + std::to_string(n)));
    const double a1 = ms("zep add and commit 1000"), a10 = ms("zep add and commit 10000");
    if (a1 > 0) std::printf("  10,000 against 1,000 items: x%.1f for x10 the items\n", a10 / a1);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("file_kdf_iterations", std::to_string(iterations()));
    benchmark::AddCustomContext("key_pbe_iterations", std::to_string(ZEPKRY_PBE_ITERATIONS));
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        delete g_bench;
        return 1;
    }
    benchmark::Shutdown();
    printSummary();
    delete g_bench;
    return 0;
}
