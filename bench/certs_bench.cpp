// Issuing certificates, side by side in one run with OpenSSL doing the same:
//   issue (RSA-2048 CA)   ZEPKM_IssueCertSigExt on a P-256 request, from a
//                         store in memory holding the CA key  against
//                         d2i_X509_REQ, X509_REQ_verify, X509_verify_cert of
//                         the CA, the setters, SKID, AKID, X509_sign, i2d_X509
//   issue (P-256 CA)      the same with a P-256 CA key
//   assembly              names, validity, key, key identifiers and the
//                         TBSCertificate's DER, nothing signed   against
//                         OpenSSL's setters and i2d_re_X509_tbs
// Targets: issuing at most 1.05x OpenSSL (both CA rows); assembly no slower.
// One more row, without a target, issues from the library's own in-memory
// key store, whose keys are kept encrypted under the store's password and
// decrypted (PBKDF2) for each use.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "benchsupport.h"
#include "kmcerts.h"
#include "kmcrypto.h"
#include "kmregistry.h"
#include "memorystore.h"
#include "kmsigalg.h"
#include "kmserial.h"
#include "zepasnutility.h"
#include "zepkm.h"
#include "zepkryutility_asn.h"

namespace {

using Clock = std::chrono::steady_clock;

// Turns a failed set-up step into a std::runtime_error that names it. The rows that issue from the
// library's stores also call it once before measuring, so an issue that returns an error code
// stops the row instead of being timed.
void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("bench setup: " + what);
}

// With p null, i2d_X509 allocates the buffer itself, so it has to go back through OPENSSL_free. A
// negative length from a failed encoding becomes an empty string, which Bench::openssl turns into
// the return value 1.
std::string der(X509* x) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(x, &p);
    std::string out(reinterpret_cast<char*>(p), n > 0 ? n : 0);
    OPENSSL_free(p);
    return out;
}

// The caller owns the key, which is null if generation fails. EVP_PKEY_Q_keygen is variadic and
// reads the RSA size as a size_t, so the cast is needed: a plain int would be passed with the
// wrong type.
EVP_PKEY* newKey(bool rsa) {
    return rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048))
               : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
}

// The context ties the text value to real certificates: "hash" is computed from the public key of
// cert, and "keyid" is taken from the subject key identifier of issuer. So cert must have its key
// set, and issuer its own identifier, before this is called.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "extension");
    // X509_add_ext stores a copy at the end of the list (-1), so the original is still ours to
    // free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The fields of a certificate set with OpenSSL's setters, unsigned.
X509* assemble(X509* issuer, const X509_NAME* subject, EVP_PKEY* publicKey, bool authorityKeyId = true) {
    // The caller owns the result and signs it if a signature is wanted. The issuer is used for its
    // subject name and, when authorityKeyId is true, for its key identifier.
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    // Clearing the top bit keeps the serial to at most eight content bytes in DER. A first byte of
    // 0x80 or more would need a leading zero byte to stay positive, making nine.
    bytes[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
    // The setter copies the value, so both temporaries are freed right after it.
    X509_set_serialNumber(cert, serial);
    ASN1_INTEGER_free(serial);
    BN_free(bn);
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    X509_set_subject_name(cert, subject);
    // The validity starts one day in the past and ends 365 days from now, so the certificate is
    // already valid when it is made, even with a slightly slow clock.
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400);
    // The key has to be in place before the next step, because the "hash" identifier is computed
    // from it.
    X509_set_pubkey(cert, publicKey);
    addExtension(cert, issuer, NID_subject_key_identifier, "hash");
    // OpensslCa passes false here, since the placeholder it hands in as issuer has no subject key
    // identifier to copy.
    if (authorityKeyId) addExtension(cert, issuer, NID_authority_key_identifier, "keyid");
    return cert;
}

// A self-signed CA on the OpenSSL side: its key, its certificate, and a store that trusts that
// certificate. It is built once inside Bench and kept for the whole run, so issue() pays only for
// issuing.
struct OpensslCa {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    X509_STORE* store = nullptr;

    explicit OpensslCa(bool rsa) {
        key = newKey(rsa);
        require(key != nullptr, "CA key");
        X509_NAME* name = X509_NAME_new();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench CA"), -1,
                                   -1, 0);
        // assemble takes the issuer's name from a certificate, and none exists yet. This
        // placeholder carries just the name and is replaced by the assembled certificate below.
        cert = X509_new();
        X509_set_subject_name(cert, name);
        X509* self = assemble(cert, name, key, false);
        X509_free(cert);
        cert = self;
        X509_set_issuer_name(cert, name);
        // Now that assemble has added the subject key identifier, the certificate can act as its
        // own issuer and "keyid" resolves.
        addExtension(cert, cert, NID_authority_key_identifier, "keyid");
        addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, cert, NID_key_usage, "keyCertSign, cRLSign");
        // Signing comes last because the signature covers the names, key and extensions set above.
        // X509_sign returns the signature's size, so success is a value above zero.
        require(X509_sign(cert, key, EVP_sha256()) > 0, "CA signature");
        X509_NAME_free(name);
        store = X509_STORE_new();
        // The store takes its own reference to the certificate. As the sole entry it is the trust
        // anchor that issue() validates the CA against.
        X509_STORE_add_cert(store, cert);
    }
    // What issuing does, from the request's DER to the certificate's.
    std::string issue(const std::string& request) const {
        // d2i_X509_REQ moves the pointer past what it reads, so it gets a local copy.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(request.data());
        X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(request.size()));
        // The request is checked with the public key it carries, which proves that the requester
        // holds the matching private key.
        if (!req || X509_REQ_verify(req, X509_REQ_get0_pubkey(req)) != 1) throw std::runtime_error("request");
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        // The CA certificate is validated on each call, not once at set-up, so that this cost is
        // part of the measured time.
        X509_STORE_CTX_init(ctx, store, cert, nullptr);
        const int valid = X509_verify_cert(ctx);
        X509_STORE_CTX_free(ctx);
        if (valid != 1) throw std::runtime_error("CA");
        // The subject name and public key are borrowed from req, so req must outlive this call. It
        // is freed only after the result has been encoded.
        X509* issued = assemble(cert, X509_REQ_get_subject_name(req), X509_REQ_get0_pubkey(req));
        X509_sign(issued, key, EVP_sha256());
        std::string out = der(issued);
        X509_free(issued);
        X509_REQ_free(req);
        return out;
    }
};

// Everything the rows read, built once by the constructor. The two OpensslCa members have default
// initialisers, so their keys and certificates are made before the constructor body runs.
struct Bench {
    ZEPKM_DB_HANDLE handle = 0;      // the tests' store in memory
    ZEPKM_DB_HANDLE protectedStore = 0;  // the library's, keys encrypted
    std::string request;  // P-256, made by OpenSSL
    OpensslCa rsaCa{true};
    OpensslCa ecCa{false};
    EVP_PKEY* subjectKey = nullptr;

    // Assembly inputs, ready made.
    ZEPASNInteger serial{0};
    ZEPASNx500Name issuer{0}, subject{0};
    ZEPASNSubjectPublicKeyInfo publicKeyInfo{0};
    ZEPASNAlgorithmID algorithm{0};
    ZEPASNOctetString caKeyId{0};
    // Kept parsed for assemblyOpenssl, which reads the subject name from it and so does no
    // decoding in the timed part.
    X509_REQ* parsedRequest = nullptr;

    Bench() {
        require(ZEPKM_Init() == 0, "init");
        auto memoryStore = std::make_unique<zepkmtest::MemoryDataStore>();
        // Its own factory, as the library's stores have: the CA certificate
        // then validates against the store's trust.
        memoryStore->setAlgorithmFactory(KMQAX_GetAlgorithmFactory()->clone());
        std::unique_ptr<ZEPDataStore> memory = std::move(memoryStore);
        require(DBList_add(KMDB_KIND_OTHER, memory, &handle, ZEPSharedPtr<ZEPString>()) == 0, "store");
        require(ZEPKM_CreateNewKeyDbData("bench", 0, &protectedStore) == 0, "protected store");
        ZEPKM_DNItem name{};
        name.dnString = const_cast<char*>("CN=Bench CA");
        // Marks the library's CA certificates as CAs with the same two key usages that OpensslCa
        // gives its own.
        const ZEPKM_ExtensionRequest options{.ca = "true", .ku = "keyCertSign, cRLSign"};
        unsigned char* caDer = nullptr;
        uint32_t caLen = 0;
        // This is the one CA whose DER is requested. The issuer name and key identifier for the
        // assembly row are taken from it below.
        require(ZEPKM_CreateSelfSignedCertWithExtensions(handle, "rsa-ca", 2, 2048, &name, 30, 4, &options, &caDer,
                                                         &caLen) == 0,
                "RSA CA");
        require(ZEPKM_CreateSelfSignedCertWithExtensions(handle, "ec-ca", 2, 0, &name, 30, 22, &options, nullptr,
                                                         nullptr) == 0,
                "EC CA");
        // Uses the same label as in the memory store, so ours() switches between the stores by
        // changing the handle alone.
        require(ZEPKM_CreateSelfSignedCertWithExtensions(protectedStore, "rsa-ca", 2, 2048, &name, 30, 4, &options,
                                                         nullptr, nullptr) == 0,
                "protected RSA CA");

        subjectKey = newKey(false);
        X509_REQ* req = X509_REQ_new();
        X509_NAME* subjectName = X509_REQ_get_subject_name(req);
        X509_NAME_add_entry_by_txt(subjectName, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("leaf.example"), -1, -1, 0);
        X509_REQ_set_pubkey(req, subjectKey);
        // Signed with the subject's own key, so that the proof-of-possession check in
        // OpensslCa::issue succeeds.
        X509_REQ_sign(req, subjectKey, EVP_sha256());
        unsigned char* p = nullptr;
        const int n = i2d_X509_REQ(req, &p);
        request.assign(reinterpret_cast<char*>(p), n);
        OPENSSL_free(p);
        parsedRequest = req;

        // The assembly inputs are cut out of the decoded request and CA certificate by encoding
        // each part and decoding it into its member. The timed code then starts from ready objects
        // and parses nothing.
        ZEPASNCertificationRequest decoded;
        ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(reinterpret_cast<const unsigned char*>(request.data()),
                                                    request.size()),
                                      decoded);
        ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(ZEPASNUtility::getDEREncoding(decoded.certificationRequestInfo.subject)),
                                      subject);
        ZEPASNUtility::setDEREncoding(
            ZEPASNCBuffer(ZEPASNUtility::getDEREncoding(decoded.certificationRequestInfo.subjectPKInfo)),
            publicKeyInfo);
        ZEPASNx509Certificate ca;
        ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(caDer, caLen), ca);
        ZEPKM_Free(caDer);
        ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(ZEPASNUtility::getDEREncoding(ca.tbsCertificate.subject)), issuer);
        // The CA's subject key identifier is what assemblyOurs writes as the authority key
        // identifier of the new certificate.
        getSkid(ca.tbsCertificate.extensions.value, caKeyId);
        require(setAlgId(4, nullptr, algorithm) == 0, "algorithm");
        KMQAX_MakeRandSerial(serial);
    }

    // Returns the library's result code, 0 for success. The certificate is discarded, and freeing
    // it is part of the measured time, as it is on the OpenSSL side.
    int ours(const char* ca, int code, bool fromProtectedStore = false) const {
        unsigned char* out = nullptr;
        uint32_t length = 0;
        const int rc = ZEPKM_IssueCertSigExt(fromProtectedStore ? protectedStore : handle, reinterpret_cast<const unsigned char*>(request.data()),
                                             static_cast<uint32_t>(request.size()), ca, 2, "", 365, code, nullptr, 0,
                                             0, nullptr, 0, &out, &length);
        ZEPKM_Free(out);
        return rc;
    }
    // Follows the convention of ours(): 0 means a certificate came out, 1 means the encoding was
    // empty.
    int openssl(const OpensslCa& ca) const { return ca.issue(request).empty() ? 1 : 0; }

    size_t assemblyOurs() const {
        // The extensions must be complete before the TBSCertificate is built, because they are
        // passed to it already encoded. The returned size depends on the finished DER, which ties
        // the result to the work done.
        ZEPASNx509Extensions extensions(0);
        setAkid(caKeyId, extensions);
        setSkid(publicKeyInfo, extensions, false);
        ZEPASNTBSCertificate tbs(0);
        KMQAX_BuildTBSCertificate(2, serial, issuer, subject, 365, ZEPASNUtility::getDEREncoding(extensions),
                                  publicKeyInfo, algorithm, tbs);
        return ZEPASNUtility::getDEREncoding(tbs).size();
    }
    size_t assemblyOpenssl() const {
        X509* cert = assemble(rsaCa.cert, X509_REQ_get_subject_name(parsedRequest), subjectKey);
        unsigned char* p = nullptr;
        // i2d_re_X509_tbs encodes the fields afresh rather than relying on a cached encoding, so
        // the row includes the real encoding work.
        const int n = i2d_re_X509_tbs(cert, &p);
        OPENSSL_free(p);
        X509_free(cert);
        return n > 0 ? size_t(n) : 0;
    }
};

// The first call does the whole set-up, and main triggers it through benchsupport::run. The object
// is allocated and never deleted, so no destructor runs at exit after other statics are gone.
Bench& bench() {
    static Bench* b = new Bench();
    return *b;
}

// Results are found by label. The strings passed to measure must match those passed to report in
// main, or the comparison is silently left out.
std::map<std::string, double>& g_us = benchsupport::rows();
using benchsupport::measure;

void BM_IssueRsaOurs(benchmark::State& s) {
    require(bench().ours("rsa-ca", 4) == 0, "issue");
    measure(s, "rsa ours", [] { return bench().ours("rsa-ca", 4); });
}
void BM_IssueRsaOpenSSL(benchmark::State& s) {
    measure(s, "rsa openssl", [] { return bench().openssl(bench().rsaCa); });
}
void BM_IssueEcOurs(benchmark::State& s) {
    require(bench().ours("ec-ca", 22) == 0, "issue");
    measure(s, "ec ours", [] { return bench().ours("ec-ca", 22); });
}
void BM_IssueEcOpenSSL(benchmark::State& s) {
    measure(s, "ec openssl", [] { return bench().openssl(bench().ecCa); });
}
void BM_IssueProtectedOurs(benchmark::State& s) {
    require(bench().ours("rsa-ca", 4, true) == 0, "issue");
    measure(s, "protected ours", [] { return bench().ours("rsa-ca", 4, true); });
}
void BM_AssemblyOurs(benchmark::State& s) {
    measure(s, "assembly ours", [] { return bench().assemblyOurs(); });
}
void BM_AssemblyOpenSSL(benchmark::State& s) {
    measure(s, "assembly openssl", [] { return bench().assemblyOpenssl(); });
}
BENCHMARK(BM_IssueRsaOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IssueRsaOpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IssueEcOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IssueEcOpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IssueProtectedOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssemblyOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssemblyOpenSSL)->Unit(benchmark::kMicrosecond);

// Prints nothing unless both rows have results, for instance when a filter left one out. The count
// checks come first because operator[] would insert a zero and spoil the ratio. With 104 us
// against 100 us the ratio is 1.04, which meets a target of 1.05; 110 us gives 1.10 and does not.
void report(const char* what, const char* ours, const char* theirs, double target) {
    if (!g_us.count(ours) || !g_us.count(theirs)) return;
    const double ratio = g_us[ours] / g_us[theirs];
    std::printf("  %-34s ours %9.1f us, OpenSSL %9.1f us: ratio %.2fx (target <= %.2fx: %s)\n", what, g_us[ours],
                g_us[theirs], ratio, target, ratio <= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    // A failed run gives exit code 1. Missed targets are only printed and leave the exit code at
    // 0.
    if (benchsupport::run(argc, argv, [] { bench(); }) != 0) return 1;
    std::printf("\nissuing from a P-256 request (store in memory):\n");
    report("issue, RSA-2048 CA", "rsa ours", "rsa openssl", 1.05);
    report("issue, P-256 CA", "ec ours", "ec openssl", 1.05);
    report("assembly without signing", "assembly ours", "assembly openssl", 1.0);
    if (g_us.count("protected ours") && g_us.count("rsa openssl"))
        std::printf("  %-34s ours %9.1f us (the CA key decrypted for each call; no target)\n",
                    "issue, RSA-2048 CA, keys encrypted", g_us["protected ours"]);
    return 0;
}
