// Certificate items: decoding a typical certificate and converting it into
// its exported record (then releasing it), for an RSA-2048, an EC P-256 and
// an ML-DSA-65 subject key, against OpenSSL's d2i_X509 plus
// reading the same fields through its accessors (names printed as RFC 2253
// text with X509_NAME_print_ex, validity, serial, signature algorithm and
// bits, public-key size, every extension with its identifier text, critical
// flag and value), then X509_free.
//
// Every iteration runs a batch of our calls and a batch of OpenSSL's back to
// back (alternating which goes first) and times each, so load changes on the
// machine hit both sides alike. The ratio ours / OpenSSL is printed after the
// run for each key; the target is at most 0.15 for every one. OpenSSL 3.0
// reads no ML-DSA key: its row is OpenSSL's attempt, which reports no size.
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <string>

#include "kmcrypto.h"
#include "kmitems.h"
#include "zepasnutility.h"
#include "zepkm.h"
#include "zepkrykeygen.h"

namespace {

constexpr int kBatch = 8;
constexpr unsigned long kFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;

void addName(X509_NAME* name, const char* field, const char* value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
}

void addExtension(X509* cert, CONF* conf, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(conf, ctx, nid, value);
    if (!ext) {
        std::fprintf(stderr, "extension %s refused\n", OBJ_nid2sn(nid));
        return;
    }
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The subject keys of the rows.
enum class KeyKind { RSA2048, P256, MLDSA65 };

struct Row {
    KeyKind kind;
    const char* name;
};
const Row kRows[] = {{KeyKind::RSA2048, "RSA-2048"}, {KeyKind::P256, "EC P-256"}, {KeyKind::MLDSA65, "ML-DSA-65"}};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
constexpr double kTarget = 0.15;

// An ML-DSA-65 public key from the library, set into the certificate's key
// information (OpenSSL 3.0 has no such key type of its own).
void setMlDsa65Key(X509* cert) {
    auto factory = KMQAX_GetAlgorithmFactory();
    const ZEPKRYKeyPair pair = ZEPKRYUtility::generateKeyPair_Dilithium(0, *factory);
    const ZEPBuffer bits = pair.getPublicKey().getPublicKeyBits();
    unsigned char* copy = static_cast<unsigned char*>(OPENSSL_malloc(bits.size()));
    std::memcpy(copy, bits.data(), bits.size());
    ASN1_OBJECT* oid = OBJ_txt2obj("2.16.840.1.101.3.4.3.18", 1);
    if (!X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert), oid, V_ASN1_UNDEF, nullptr, copy,
                                static_cast<int>(bits.size())))
        std::fprintf(stderr, "the ML-DSA-65 key was refused\n");
}

// A typical server certificate, issued by a CA name, with the usual
// extensions: self-signed with its RSA or EC key; the ML-DSA-65 one signed
// with an EC P-256 key.
std::string typicalCertificate(KeyKind kind) {
    EVP_PKEY* key = kind == KeyKind::RSA2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, X509_VERSION_3);
    BIGNUM* serial = BN_new();
    BN_hex2bn(&serial, "4F3A9C21D7E05B8816AA0C3E");
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
    BN_free(serial);
    X509_NAME* issuer = X509_NAME_new();
    addName(issuer, "C", "US");
    addName(issuer, "O", "Example Trust Services");
    addName(issuer, "OU", "Certification Authorities");
    addName(issuer, "CN", "Example Issuing CA 2");
    X509_NAME* subject = X509_NAME_new();
    addName(subject, "C", "US");
    addName(subject, "ST", "Oregon");
    addName(subject, "L", "Springfield");
    addName(subject, "O", "Example Works, Inc.");
    addName(subject, "OU", "Web Services");
    addName(subject, "CN", "www.example.com");
    X509_set_issuer_name(cert, issuer);
    X509_set_subject_name(cert, subject);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 397L * 86400);
    X509_set_pubkey(cert, key);
    if (kind == KeyKind::MLDSA65) setMlDsa65Key(cert);
    CONF* conf = NCONF_new(nullptr);  // an empty configuration: certificatePolicies needs one
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509V3_set_nconf(&ctx, conf);
    addExtension(cert, conf, &ctx, NID_subject_alt_name, "DNS:www.example.com,DNS:example.com,DNS:api.example.com");
    addExtension(cert, conf, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert, conf, &ctx, NID_ext_key_usage, "serverAuth,clientAuth");
    addExtension(cert, conf, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, conf, &ctx, NID_subject_key_identifier, "hash");
    addExtension(cert, conf, &ctx, NID_authority_key_identifier, "keyid");
    addExtension(cert, conf, &ctx, NID_certificate_policies, "2.23.140.1.2.2");
    addExtension(cert, conf, &ctx, NID_crl_distribution_points, "URI:http://crl.example.com/ca2.crl");
    addExtension(cert, conf, &ctx, NID_info_access, "OCSP;URI:http://ocsp.example.com");
    X509_sign(cert, key, EVP_sha256());
    NCONF_free(conf);
    unsigned char* p = nullptr;
    const int n = i2d_X509(cert, &p);
    std::string der(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    OPENSSL_free(p);
    X509_NAME_free(issuer);
    X509_NAME_free(subject);
    X509_free(cert);
    EVP_PKEY_free(key);
    return der;
}

const std::string& certificateDer(size_t row) {
    static const std::string* der[kRowCount] = {};
    if (!der[row]) der[row] = new std::string(typicalCertificate(kRows[row].kind));
    return *der[row];
}

// Ours: decode, convert, release.
void ours(const std::string& der) {
    ZEPASNx509Certificate certificate(0);
    ZEPASNUtility::setDEREncoding(der.data(), der.size(), certificate);
    ZEPKM_CertItem* item = KMQAX_GetCertItemFromAsnCert(certificate);
    benchmark::DoNotOptimize(item->subject->dnString);
    ZEPKM_FreeCertItem(item);
}

std::string printName(BIO* bio, const X509_NAME* name) {
    BIO_reset(bio);
    X509_NAME_print_ex(bio, name, 0, kFlags);
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio, &mem);
    return std::string(mem->data, mem->length);
}

// OpenSSL: decode and read the same fields.
void openssl(const std::string& der, BIO* bio) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    benchmark::DoNotOptimize(X509_get_version(x));
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    benchmark::DoNotOptimize(serial->data);
    std::string subject = printName(bio, X509_get_subject_name(x));
    std::string issuer = printName(bio, X509_get_issuer_name(x));
    benchmark::DoNotOptimize(subject.data());
    benchmark::DoNotOptimize(issuer.data());
    struct tm notBefore {}, notAfter {};
    ASN1_TIME_to_tm(X509_get0_notBefore(x), &notBefore);
    ASN1_TIME_to_tm(X509_get0_notAfter(x), &notAfter);
    benchmark::DoNotOptimize(timegm(&notBefore) + timegm(&notAfter));
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(&signature, &algorithm, x);
    char text[128];
    OBJ_obj2txt(text, sizeof text, algorithm->algorithm, 1);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(OBJ_nid2ln(OBJ_obj2nid(algorithm->algorithm)));
    benchmark::DoNotOptimize(signature->data);
    benchmark::DoNotOptimize(EVP_PKEY_get_bits(X509_get0_pubkey(x)));
    const STACK_OF(X509_EXTENSION)* extensions = X509_get0_extensions(x);
    for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
        X509_EXTENSION* e = sk_X509_EXTENSION_value(extensions, i);
        OBJ_obj2txt(text, sizeof text, X509_EXTENSION_get_object(e), 1);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(X509_EXTENSION_get_critical(e));
        benchmark::DoNotOptimize(X509_EXTENSION_get_data(e)->data);
    }
    X509_free(x);
}

struct Result {
    double ours = 0;
    double openssl = 0;
} g_result[kRowCount];

void BM_CertItem(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const size_t row = static_cast<size_t>(state.range(0));
    const std::string& der = certificateDer(row);
    BIO* bio = BIO_new(BIO_s_mem());
    double tOurs = 0, tOpenSSL = 0;
    uint64_t i = 0;
    auto timed = [](auto&& fn, double& total) {
        auto t0 = clock::now();
        for (int k = 0; k < kBatch; ++k) fn();
        total += std::chrono::duration<double, std::nano>(clock::now() - t0).count();
    };
    auto runOurs = [&] { ours(der); };
    auto runOpenSSL = [&] { openssl(der, bio); };
    for (auto _ : state) {
        if (i & 1) {
            timed(runOpenSSL, tOpenSSL);
            timed(runOurs, tOurs);
        } else {
            timed(runOurs, tOurs);
            timed(runOpenSSL, tOpenSSL);
        }
        ++i;
    }
    BIO_free(bio);
    if (i == 0) return;
    const double calls = static_cast<double>(i) * kBatch;
    state.SetLabel(kRows[row].name);
    state.counters["ours_ns"] = tOurs / calls;
    state.counters["openssl_ns"] = tOpenSSL / calls;
    state.counters["ratio"] = tOurs / tOpenSSL;
    g_result[row] = {tOurs / calls, tOpenSSL / calls};
}
BENCHMARK(BM_CertItem)->DenseRange(0, static_cast<int>(kRowCount) - 1);

// Both sides read the same subject and extensions, and the same key size
// where OpenSSL reads the key.
bool sameReadings(size_t row) {
    const std::string& der = certificateDer(row);
    ZEPASNx509Certificate certificate(0);
    ZEPASNUtility::setDEREncoding(der.data(), der.size(), certificate);
    ZEPKM_CertItem* item = KMQAX_GetCertItemFromAsnCert(certificate);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    const std::string theirs = printName(bio, X509_get_subject_name(x));
    const EVP_PKEY* key = X509_get0_pubkey(x);
    const uint32_t bits = key ? static_cast<uint32_t>(EVP_PKEY_get_bits(key)) : 1952u * 8;
    const bool same = theirs == item->subject->dnString && item->extensions &&
                      item->extensions->count == static_cast<uint32_t>(X509_get_ext_count(x)) &&
                      item->keySize == bits && (key != nullptr) == (kRows[row].kind != KeyKind::MLDSA65);
    std::printf("%-10s certificate: %zu bytes, %u extensions, %u-bit key\n", kRows[row].name, der.size(),
                item->extensions ? item->extensions->count : 0u, item->keySize);
    if (!same) std::fprintf(stderr, "%s: the two readings differ: %s\n", kRows[row].name, theirs.c_str());
    BIO_free(bio);
    X509_free(x);
    ZEPKM_FreeCertItem(item);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (ZEPKM_Init() != 0) {
        std::fprintf(stderr, "ZEPKM_Init failed\n");
        return 1;
    }
    for (size_t row = 0; row < kRowCount; ++row)
        if (!sameReadings(row)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\ncertificate to record and back (ns per call)\n");
    std::printf("%-12s %12s %12s %8s  %s\n", "subject key", "ours", "OpenSSL", "ratio", "target");
    bool allMet = true;
    for (size_t row = 0; row < kRowCount; ++row) {
        const Result& r = g_result[row];
        if (r.openssl <= 0) {
            std::printf("%-12s %12s\n", kRows[row].name, "-");
            allMet = false;
            continue;
        }
        const double ratio = r.ours / r.openssl;
        const bool met = ratio <= kTarget;
        allMet = allMet && met;
        std::printf("%-12s %12.0f %12.0f %8.3f  %s\n", kRows[row].name, r.ours, r.openssl, ratio,
                    met ? "met" : "NOT met");
    }
    std::printf("target (ratio <= %.2f for every key): %s\n", kTarget, allMet ? "met" : "NOT met");
    benchmark::Shutdown();
    return 0;
}
