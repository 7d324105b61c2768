// Revocation lists and attribute arrays against OpenSSL.
//
// Revoking: ZEPKM_RevokeCert adds one entry to an earlier list of 100,
// 1,000 and 10,000 entries with an RSA-2048 CA key held in a key store in
// a PKCS #12 store, and hands back the DER; OpenSSL does the same with d2i_X509_CRL of
// the earlier list, a new X509_CRL (version, issuer, both times), each
// entry duplicated into it with X509_CRL_add0_revoked, the new entry,
// X509_CRL_sign (SHA-256) and i2d_X509_CRL. Targets: no slower at each size
// (ratio ours / OpenSSL at most 1), and at most linear growth (the time per
// entry of the 10,000-entry list at most that of the 1,000-entry one, with
// 10% for noise).
//
// Attributes: ZEPKM_ExtractAttributesFromEncoding of an RSA-2048
// certificate with five extensions, then ZEPKM_FreeItemAttributes, against
// d2i_X509 and OpenSSL's accessors for the same fields (version, serial,
// both signature algorithms, names, validity, public key with modulus and
// exponent, each extension, signature), each encoded as the elements hold
// it. Target: no slower (ratio at most 1).
//
// Every iteration runs a batch of ours and a batch of OpenSSL's back to
// back, alternating which goes first, so load on the machine hits both.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "kmcrypto.h"
#include "kmregistry.h"
#include "zepkm.h"
#include "zepkryutility.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The position in this array is the row number used by Fixture::earlier, g_revoke and the
// benchmark argument. The growth check in main reads rows 1 and 2 as the 1,000 and 10,000 entry
// lists, so the order matters.
const size_t kSizes[] = {100, 1000, 10000};
constexpr size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];

// Filled once by setUp and then only read by the rows. The key, certificate and lists serve both
// sides, so ours and OpenSSL's work from identical input.
struct Fixture {
    EVP_PKEY* caKey = nullptr;
    X509* caCert = nullptr;
    std::string caDer;
    std::string earlier[kSizeCount];  // DER lists of the sizes, signed by the CA
    std::string leafDer;               // for the attribute rows
    ZEPKM_DB_HANDLE handle = 0;
    std::string folder;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::string derOf(X509* x) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(x, &p);
    std::string out(reinterpret_cast<char*>(p), n > 0 ? n : 0);
    OPENSSL_free(p);
    return out;
}

// A value that OpenSSL cannot turn into an extension is left out without stopping, and freeing a
// null extension is harmless. Since X509_add_ext keeps a copy, the original is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // The context is an uninitialised local. This call clears its configuration database pointer,
    // and X509V3_set_ctx fills in the rest.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (e) X509_add_ext(cert, e, -1);
    X509_EXTENSION_free(e);
}

// A null issuer makes a self-signed CA certificate, for which signer must be the same key as key.
// Otherwise it makes a leaf certificate under issuer, and signer must be the issuer's key. The
// caller owns the result.
X509* makeCertificate(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, long serial) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_subject_name(x, name);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    // Both name setters copy, so the name can be freed here.
    X509_NAME_free(name);
    X509_gmtime_adj(X509_getm_notBefore(x), -86400);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
    X509_set_pubkey(x, key);
    X509* by = issuer ? issuer : x;
    if (!issuer) {
        addExtension(x, by, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x, by, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // These four extensions and the subject key identifier added below make up the five of the
        // attribute rows' certificate.
        addExtension(x, by, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x, by, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(x, by, NID_ext_key_usage, "serverAuth,clientAuth");
        addExtension(x, by, NID_subject_alt_name, "DNS:bench.example,DNS:www.bench.example");
    }
    // The identifier is a hash of the certificate's public key, so it must come after
    // X509_set_pubkey.
    addExtension(x, by, NID_subject_key_identifier, "hash");
    // Signing is last, because a field changed afterwards would no longer match the signature.
    X509_sign(x, signer, EVP_sha256());
    return x;
}

// A list of n entries with serials 1..n, as OpenSSL signs it.
std::string makeList(size_t n) {
    // Uses the CA key and certificate from the fixture, so setUp must have made both before it
    // calls this.
    Fixture& f = fixture();
    X509_CRL* crl = X509_CRL_new();
    // Versions count from zero here too: 1 means a version 2 CRL.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(f.caCert));
    ASN1_TIME* t = ASN1_TIME_set(nullptr, std::time(nullptr));
    X509_CRL_set1_lastUpdate(crl, t);
    X509_CRL_set1_nextUpdate(crl, t);
    for (size_t i = 1; i <= n; ++i) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* s = ASN1_INTEGER_new();
        // The serials are multiples of 7919: 7919, 15838 and so on, up to 79,190,000 in the
        // longest list. The serial revoked later, 0x0F0E0D or 986,637, is not a multiple of 7919,
        // so it never repeats an earlier entry.
        ASN1_INTEGER_set(s, static_cast<long>(i) * 7919);
        X509_REVOKED_set_serialNumber(r, s);
        X509_REVOKED_set_revocationDate(r, t);
        // The list takes ownership of r, so r is not freed here. The serial and the time were
        // copied into the entry and remain ours to free.
        X509_CRL_add0_revoked(crl, r);
        ASN1_INTEGER_free(s);
    }
    X509_CRL_sign(crl, f.caKey, EVP_sha256());
    unsigned char* p = nullptr;
    const int len = i2d_X509_CRL(crl, &p);
    std::string out(reinterpret_cast<char*>(p), len > 0 ? len : 0);
    OPENSSL_free(p);
    ASN1_TIME_free(t);
    X509_CRL_free(crl);
    return out;
}

// The order matters: the CA comes first, then the leaf it signs and the lists that makeList signs
// with it, then the key store that holds the CA key for the library. False means the benchmark
// cannot run.
bool setUp() {
    Fixture& f = fixture();
    f.caKey = EVP_RSA_gen(2048);
    EVP_PKEY* leafKey = EVP_RSA_gen(2048);
    if (!f.caKey || !leafKey) return false;
    f.caCert = makeCertificate(f.caKey, f.caKey, nullptr, "Bench CA", 1);
    f.caDer = derOf(f.caCert);
    X509* leaf = makeCertificate(leafKey, f.caKey, f.caCert, "bench.example", 0x0123456789ABLL);
    f.leafDer = derOf(leaf);
    X509_free(leaf);
    EVP_PKEY_free(leafKey);
    for (size_t i = 0; i < kSizeCount; ++i) f.earlier[i] = makeList(kSizes[i]);

    // The CA key with its certificate in a PKCS #12 key store, which serves
    // its keys from memory once opened (a key database decrypts a key
    // under its password on every use, which is not what is measured here).
    char folder[] = "/tmp/crl_bench.XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a string literal.
    if (!::mkdtemp(folder)) return false;
    f.folder = folder;
    if (ZEPKM_CreateNewKeyDbEx((f.folder + "/ca.p12").c_str(), "bench-password", 0, 9, 0, 0, &f.handle) != 0)
        return false;
    DB_List::Item entry = DBList_get(f.handle);
    auto factory = KMQAX_GetAlgorithmFactory();
    const ZEPKRYKey key = ZEPKRYKey::fromEVP(f.caKey, *factory);
    ZEPASNUTF8String label(0);
    // The key and the certificate are stored under one label, and oursRevoke names the CA by that
    // label. Changing it here means changing it there.
    label.set_value_UTF8("bench-ca");
    const ZEPBuffer caDer(f.caDer.data(), f.caDer.size());
    // insertItem reports success with a non-zero value, the opposite of the ZEPKM functions, where
    // 0 is success.
    return entry->getDataStore()->insertItem(ZEPKeyCertItem(ZEPKeyItem(key, label), ZEPCertItem(caDer, label))) != 0;
}

// ---- revoking ---------------------------------------------------------------

size_t oursRevoke(const std::string& earlier) {
    // Starting length at 0 matters for sameLists, which treats a returned 0 as a failure. The
    // serial given below is the one opensslRevoke adds, so both lists gain the same entry.
    unsigned char* out = nullptr;
    uint32_t length = 0;
    const int rc = ZEPKM_RevokeCert(fixture().handle, reinterpret_cast<const unsigned char*>(earlier.data()),
                                    static_cast<uint32_t>(earlier.size()), "bench-ca", 8, nullptr, 0, "0x0F0E0D", 8,
                                    30, 4, nullptr, nullptr, 0, nullptr, 0, 0, &out, &length);
    if (rc != 0) std::fprintf(stderr, "ZEPKM_RevokeCert: %s\n", ZEPKM_strerror(rc));
    ZEPKM_Free(out);
    return length;
}

// Builds a new list instead of changing the old one: fresh header, copies of the earlier entries,
// the new entry, then the signature. Decoding the earlier list and freeing both lists count
// towards the measured time.
size_t opensslRevoke(const std::string& earlier) {
    Fixture& f = fixture();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(earlier.data());
    X509_CRL* old = d2i_X509_CRL(nullptr, &p, static_cast<long>(earlier.size()));
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(f.caCert));
    ASN1_TIME* now = ASN1_TIME_set(nullptr, std::time(nullptr));
    // The third argument is an offset in days, the fourth in seconds, so the next update falls 30
    // days from now.
    ASN1_TIME* next = ASN1_TIME_adj(nullptr, std::time(nullptr), 30, 0);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    const STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(old);
    // Each entry is duplicated because X509_CRL_add0_revoked takes ownership while old still owns
    // its own entries. Adding them directly would have both lists free the same objects.
    for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i)
        X509_CRL_add0_revoked(crl, X509_REVOKED_dup(sk_X509_REVOKED_value(entries, i)));
    X509_REVOKED* added = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, 0x0F0E0D);
    X509_REVOKED_set_serialNumber(added, serial);
    X509_REVOKED_set_revocationDate(added, now);
    X509_CRL_add0_revoked(crl, added);
    X509_CRL_sign(crl, f.caKey, EVP_sha256());
    unsigned char* out = nullptr;
    const int length = i2d_X509_CRL(crl, &out);
    OPENSSL_free(out);
    // The serial and times were copied by their setters and are freed separately. The entry in
    // added now belongs to crl and goes with it.
    ASN1_INTEGER_free(serial);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    X509_CRL_free(old);
    return length > 0 ? static_cast<size_t>(length) : 0;
}

// ---- attributes ---------------------------------------------------------------

size_t oursAttributes(const std::string& der) {
    // Summing the lengths reads every returned element and gives the caller a value that depends
    // on the extraction. Freeing the array is part of the measured time.
    ZEPKM_ItemAttribute* attributes = nullptr;
    uint32_t count = 0;
    ZEPKM_ExtractAttributesFromEncoding(reinterpret_cast<const unsigned char*>(der.data()),
                                        static_cast<uint32_t>(der.size()), &attributes, &count);
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) total += attributes[i].length;
    ZEPKM_FreeItemAttributes(attributes, count);
    return total;
}

// Encodes one object with its i2d function, frees the buffer and returns the length, or 0 if
// encoding fails. The allocation is deliberate work here, as the library's elements hold encoded
// values too.
template <class T, class F>
size_t encodeOut(const T* object, F encode) {
    unsigned char* p = nullptr;
    const int n = encode(object, &p);
    OPENSSL_free(p);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Visits the fields one by one and adds up their sizes. The total has no meaning of its own and is
// not compared with the sum from oursAttributes; it makes the result depend on each field.
size_t opensslAttributes(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    size_t total = static_cast<size_t>(X509_get_version(x));
    total += encodeOut(X509_get0_serialNumber(x), i2d_ASN1_INTEGER);
    total += encodeOut(X509_get0_tbs_sigalg(x), i2d_X509_ALGOR);
    total += encodeOut(X509_get_issuer_name(x), i2d_X509_NAME);
    total += encodeOut(X509_get0_notBefore(x), i2d_ASN1_TIME);
    total += encodeOut(X509_get0_notAfter(x), i2d_ASN1_TIME);
    total += encodeOut(X509_get_subject_name(x), i2d_X509_NAME);
    total += encodeOut(X509_get_X509_PUBKEY(x), i2d_X509_PUBKEY);
    // Given null pointers, EVP_PKEY_get_bn_param allocates both numbers, so they are freed after
    // their sizes are taken. The key itself is borrowed from x and must not be freed.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY* key = X509_get0_pubkey(x);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    total += static_cast<size_t>(BN_num_bytes(n) + BN_num_bytes(e));
    BN_free(n);
    BN_free(e);
    for (int i = 0; i < X509_get_ext_count(x); ++i) total += encodeOut(X509_get_ext(x, i), i2d_X509_EXTENSION);
    // Both pointers are borrowed from x, so they are used before X509_free. This is the outer
    // signature algorithm; the one inside the signed part was counted above.
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(&signature, &algorithm, x);
    total += encodeOut(algorithm, i2d_X509_ALGOR) + static_cast<size_t>(ASN1_STRING_length(signature));
    X509_free(x);
    return total;
}

// ---- the rows ---------------------------------------------------------------------

struct Times {
    // Mean microseconds per single call. Both values stay 0 if the row never ran, and main counts
    // that as a target not met.
    double ours = 0;
    double openssl = 0;
};
Times g_revoke[kSizeCount];
Times g_attributes;

// Times both sides inside the same benchmark loop and returns the mean time of one call of each.
// The time the benchmark library prints for a row therefore covers both sides together; the
// separate figures are in the counters.
template <class Ours, class Theirs>
Times sideBySide(benchmark::State& state, int batch, Ours&& ours, Theirs&& theirs) {
    double tOurs = 0, tOpenSSL = 0;
    uint64_t i = 0;
    // The clock is read once around a whole batch, which spreads its cost over several calls.
    // DoNotOptimize keeps the compiler from dropping a call whose result is unused.
    auto timed = [batch](auto& fn, double& total) {
        auto t0 = clock_type::now();
        for (int k = 0; k < batch; ++k) benchmark::DoNotOptimize(fn());
        total += std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
    };
    for (auto _ : state) {
        // Even iterations run ours first, odd ones OpenSSL's, so neither side always gets the
        // caches as the other left them.
        if (i & 1) {
            timed(theirs, tOpenSSL);
            timed(ours, tOurs);
        } else {
            timed(ours, tOurs);
            timed(theirs, tOpenSSL);
        }
        ++i;
    }
    // Without a completed iteration the divisions below would be by zero.
    if (i == 0) return {};
    // For example, 10 iterations with a batch of 2 make 20 calls, so a total of 500 us gives 25 us
    // per call.
    const double calls = static_cast<double>(i) * batch;
    state.counters["ours_us"] = tOurs / calls;
    state.counters["openssl_us"] = tOpenSSL / calls;
    state.counters["ratio"] = tOurs / tOpenSSL;
    return {tOurs / calls, tOpenSSL / calls};
}

void BM_Revoke(benchmark::State& state) {
    // The argument is a row number, not a number of entries: 2 selects the list of 10,000.
    const size_t row = static_cast<size_t>(state.range(0));
    const std::string& earlier = fixture().earlier[row];
    state.SetLabel(std::to_string(kSizes[row]) + " entries");
    // The benchmark library may run this function several times while it settles on an iteration
    // count. Each run overwrites the row, so main reports the last one.
    g_revoke[row] = sideBySide(
        state, 2, [&] { return oursRevoke(earlier); }, [&] { return opensslRevoke(earlier); });
}
// DenseRange includes both ends, so this gives rows 0, 1 and 2.
BENCHMARK(BM_Revoke)->DenseRange(0, static_cast<int>(kSizeCount) - 1)->MinTime(1.0);

void BM_Attributes(benchmark::State& state) {
    const std::string& der = fixture().leafDer;
    state.SetLabel("RSA-2048 certificate");
    // The batch is larger than the 2 used for revoking because a single extraction is much shorter
    // work than signing a list.
    g_attributes = sideBySide(
        state, 16, [&] { return oursAttributes(der); }, [&] { return opensslAttributes(der); });
}
BENCHMARK(BM_Attributes);

// Both sides make a list of the same length.
bool sameLists() {
    // Runs each size once on both sides before anything is timed, so that a failing call or a list
    // with missing entries is caught before its time can count as a result.
    for (size_t row = 0; row < kSizeCount; ++row) {
        const size_t ours = oursRevoke(fixture().earlier[row]);
        const size_t theirs = opensslRevoke(fixture().earlier[row]);
        std::printf("%6zu entries: ours %zu bytes, OpenSSL's %zu bytes\n", kSizes[row], ours, theirs);
        // The times may differ in their encodings by the second; the entries
        // and the signature are the same size.
        if (ours == 0 || (ours > theirs ? ours - theirs : theirs - ours) > 8) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever is left is reported as an error
    // on the next line.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The library is initialised before setUp, which already creates a key store with it.
    if (ZEPKM_Init() != 0 || !setUp()) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    if (!sameLists()) {
        std::fprintf(stderr, "the two sides make different lists\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();

    bool allMet = true;
    std::printf("\nadding one entry to an earlier list (microseconds per call)\n");
    std::printf("%8s %12s %12s %8s %14s %14s  %s\n", "entries", "ours", "OpenSSL", "ratio", "ours/entry",
                "OpenSSL/entry", "target");
    for (size_t row = 0; row < kSizeCount; ++row) {
        const Times& t = g_revoke[row];
        // A row that a filter left out has an OpenSSL time of 0. The check avoids dividing by it,
        // and the row is then reported as NOT met.
        const double ratio = t.openssl > 0 ? t.ours / t.openssl : 0;
        const bool met = t.openssl > 0 && ratio <= 1.0;
        allMet = allMet && met;
        std::printf("%8zu %12.1f %12.1f %8.3f %14.4f %14.4f  %s\n", kSizes[row], t.ours, t.openssl, ratio,
                    t.ours / static_cast<double>(kSizes[row]), t.openssl / static_cast<double>(kSizes[row]),
                    met ? "met" : "NOT met");
    }
    // With 500 us at 1,000 entries the cost is 0.5 us per entry, so the 10,000-entry list may cost
    // up to 0.55 us per entry, or 5,500 us in all. The fixed costs, such as the signature, weigh
    // more per entry on the shorter list.
    const double perEntry1000 = g_revoke[1].ours / 1000.0, perEntry10000 = g_revoke[2].ours / 10000.0;
    // Requiring a time above 0 keeps a 1,000-entry row that did not run from passing as linear
    // growth.
    const bool linear = perEntry1000 > 0 && perEntry10000 <= perEntry1000 * 1.1;
    allMet = allMet && linear;
    std::printf("growth: %.4f us per entry at 10,000 against %.4f at 1,000 (at most linear): %s\n", perEntry10000,
                perEntry1000, linear ? "met" : "NOT met");

    const double ratio = g_attributes.openssl > 0 ? g_attributes.ours / g_attributes.openssl : 0;
    const bool met = g_attributes.openssl > 0 && ratio <= 1.0;
    allMet = allMet && met;
    std::printf("\nattributes of an RSA-2048 certificate (microseconds per call)\n");
    std::printf("%12s %12s %8s  %s\n", "ours", "OpenSSL", "ratio", "target");
    std::printf("%12.2f %12.2f %8.3f  %s\n", g_attributes.ours, g_attributes.openssl, ratio, met ? "met" : "NOT met");
    // The verdict is only printed: the program returns 0 even when a target is missed, so a script
    // has to read this line.
    std::printf("targets (no slower at each size, at most linear growth, attributes no slower): %s\n",
                allMet ? "met" : "NOT met");
    // The store is closed before its folder is deleted, since its file lies in that folder.
    ZEPKM_CloseKeyDb(fixture().handle);
    std::filesystem::remove_all(fixture().folder);
    benchmark::Shutdown();
    return 0;
}
