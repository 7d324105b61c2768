// ASN.1 test utilities against OpenSSL on the same certificate: the text dump
// of its twelve extensions (printExtensions into a string stream against
// X509V3_extensions_print into a memory BIO), and assembly with signing on
// P-256 (signCertificate against the setters and X509_sign on the same
// fields).
//
// Each pair runs a batch of our calls and a batch of OpenSSL's back to back,
// alternating which goes first, so load on the machine hits both alike. The
// ratios ours / OpenSSL are printed after the run; targets: the dump within
// 2.0, assembly and signing within 1.2.
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zepasnbuilder.h"
#include "zepasnrfc2253.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"

namespace {

// OpenSSL configuration text that the extension values refer to: "@alt" selects the [alt] section,
// and its dirName entry in turn names [dir]. The numeric suffixes keep the keys distinct, so both
// IP entries count, and the section yields eight alternative names.
const char kSections[] =
    "[alt]\nDNS.1 = www.example.com\nIP.1 = 192.0.2.1\nIP.2 = 2001:db8::1\nemail.1 = a@example.com\n"
    "URI.1 = https://example.com/\nRID.1 = 1.2.3.4\ndirName.1 = dir\notherName.1 = 1.2.3.4;IA5STRING:other\n"
    "[dir]\nCN = Bench\nO = Example\n";

// Name and value pairs in the syntax of OpenSSL's configuration files, added in this order.
// subjectKeyIdentifier has to stand before authorityKeyIdentifier: the certificate is its own
// issuer, so "keyid:always" looks for an identifier it already carries. The last row is given by
// number with its value as raw hex.
const char* const kExtensions[][2] = {
    {"basicConstraints", "critical,CA:TRUE,pathlen:0"},
    {"keyUsage", "critical,digitalSignature,keyCertSign,cRLSign"},
    {"extendedKeyUsage", "serverAuth,1.2.3.4"},
    {"subjectAltName", "@alt"},
    {"issuerAltName", "DNS:issuer.example,email:ca@example.com"},
    {"certificatePolicies", "2.5.29.32.0,1.2.3.4.5"},
    {"crlDistributionPoints", "URI:http://crl.example.com/ca.crl"},
    {"nameConstraints", "permitted;DNS:.example.com,excluded;DNS:bad.example.com"},
    {"authorityInfoAccess", "OCSP;URI:http://ocsp.example.com/,caIssuers;URI:http://ca.example.com/ca.der"},
    {"subjectKeyIdentifier", "hash"},
    {"authorityKeyIdentifier", "keyid:always"},
    {"1.2.3.4.99", "critical,DER:3003020105"},
};

constexpr int kBatch = 8;

// Holds the same certificate and key twice, as OpenSSL objects and as ours, so both sides of a
// pair start from equal data. The benchmarks only read it.
struct Fixture {
    EVP_PKEY* pkey = nullptr;
    X509* certificate = nullptr;  // self-signed, with the extensions above
    ZEPKRYKey privateKey;
    ZEPKRYKey publicKey;
    ZEPASNx509Certificate ours{0};
    std::vector<ExtensionRecord> records;
    ZEPASNObjectID algorithm{0};

    Fixture() {
        const auto shared = ZEPKRYCompositeAlgorithmFactory::getDefault();
        const ZEPKRYAlgorithmFactory& factory = *shared;
        pkey = EVP_EC_gen("P-256");
        certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 4660);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Example"), -1,
                                   -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Bench"), -1,
                                   -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * 30);
        X509_set_pubkey(certificate, pkey);
        CONF* conf = NCONF_new(nullptr);
        BIO* sections = BIO_new_mem_buf(kSections, -1);
        long line = 0;
        NCONF_load_bio(conf, sections, &line);
        BIO_free(sections);
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
        // The configuration must be attached before the loop and outlive it, since "@alt" is
        // looked up while the extension is being made. NCONF_free therefore comes after the last
        // one.
        X509V3_set_nconf(&ctx, conf);
        for (const auto& e : kExtensions) {
            X509_EXTENSION* x = X509V3_EXT_nconf(conf, &ctx, e[0], e[1]);
            // Stopping here keeps a run from comparing dumps of fewer extensions than the table
            // lists.
            if (!x) {
                std::fprintf(stderr, "OpenSSL cannot make %s\n", e[0]);
                std::exit(1);
            }
            X509_add_ext(certificate, x, -1);
            X509_EXTENSION_free(x);
        }
        NCONF_free(conf);
        X509_sign(certificate, pkey, EVP_sha256());

        unsigned char* der = nullptr;
        const int n = i2d_X509(certificate, &der);
        // Our object is decoded from OpenSSL's own encoding, not built separately, so names,
        // validity, serial and extensions agree by construction.
        ZEPASNUtility::setDEREncoding(der, static_cast<size_t>(n), ours);
        OPENSSL_free(der);
        privateKey = ZEPKRYKey::fromEVP(pkey, factory);
        publicKey = privateKey.getPublicKey();
        const ZEPASNx509Extensions& list = ours.tbsCertificate.extensions.value;
        for (uint32_t i = 0; i < list.size(); ++i) {
            ExtensionRecord r;
            // Starts at false because DER leaves the critical flag out when it has that default
            // value.
            bool critical = false;
            list.at(i)->critical.get_value(critical);
            r.critical = critical;
            // Each record keeps the identifier in its DER form and the value as taken from
            // extnValue. They are stored in certificate order, and signCertificate later receives
            // the whole list.
            r.oid = ZEPASNUtility::getDEREncoding(list.at(i)->extnID);
            list.at(i)->extnValue.get_value(r.value);
            records.push_back(std::move(r));
        }
        // Matches the EVP_sha256 given to X509_sign with the P-256 key, so both sides sign with
        // the same algorithm.
        algorithm.set_value(ZEPASNOID::VALUE_EC_ecdsa_with_SHA256);
    }
};

// Built on the first call and deliberately not deleted, so the reference stays valid until the
// process ends and no destructor runs at exit.
Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

// Both times are nanoseconds per call; target is the highest ratio of ours to openssl that still
// counts as met.
struct Result {
    double ours;
    double openssl;
    double target;
};
// The library may call a benchmark function several times while it settles on an iteration count.
// Each call overwrites the entry under its name, so the last one is what main prints, in
// alphabetical order of the names.
std::map<std::string, Result> g_results;

template <typename Ours, typename OpenSSL>
void runPair(benchmark::State& state, const char* name, double target, Ours ours, OpenSSL openssl) {
    using clock = std::chrono::steady_clock;
    double tOurs = 0, tOpenSSL = 0;
    uint64_t i = 0;
    // One clock reading at each end of a batch of kBatch calls keeps the timer's own cost out of
    // most of the measurement.
    auto timed = [](auto& fn, double& total) {
        auto t0 = clock::now();
        for (int k = 0; k < kBatch; ++k) fn();
        total += std::chrono::duration<double, std::nano>(clock::now() - t0).count();
    };
    for (auto _ : state) {
        // Even iterations start with ours and odd ones with OpenSSL, so neither side always runs
        // on caches the other has just filled.
        if (i & 1) {
            timed(openssl, tOpenSSL);
            timed(ours, tOurs);
        } else {
            timed(ours, tOurs);
            timed(openssl, tOpenSSL);
        }
        ++i;
    }
    if (i == 0) return;
    // Each side ran kBatch calls per iteration: 1000 iterations make 8000 calls of each. The time
    // the library prints for the row covers both batches, so the counters are what to read.
    const double calls = static_cast<double>(i) * kBatch;
    state.counters["ours_ns"] = tOurs / calls;
    state.counters["openssl_ns"] = tOpenSSL / calls;
    state.counters["ratio"] = tOurs / tOpenSSL;
    g_results[name] = {tOurs / calls, tOpenSSL / calls, target};
}

void BM_DumpExtensions(benchmark::State& state) {
    Fixture& f = fixture();
    const ZEPASNx509Extensions& list = f.ours.tbsCertificate.extensions.value;
    const STACK_OF(X509_EXTENSION)* theirs = X509_get0_extensions(f.certificate);
    std::ostringstream out;
    BIO* bio = BIO_new(BIO_s_mem());
    runPair(
        state, "dump extensions", 2.0,
        [&] {
            // The stream is emptied but reused, just as BIO_reset does for the memory BIO below.
            // Without this the text would grow with every call, and neither side pays for a new
            // sink each time.
            out.str(std::string());
            printExtensions(out, list);
            benchmark::DoNotOptimize(out.tellp());
        },
        [&] {
            BIO_reset(bio);
            X509V3_extensions_print(bio, nullptr, theirs, 0, 4);
            char* text = nullptr;
            benchmark::DoNotOptimize(BIO_get_mem_data(bio, &text));
        });
    BIO_free(bio);
}
BENCHMARK(BM_DumpExtensions);

void BM_AssembleAndSign(benchmark::State& state) {
    Fixture& f = fixture();
    const auto shared = ZEPKRYCompositeAlgorithmFactory::getDefault();
    const ZEPKRYAlgorithmFactory& factory = *shared;
    const ZEPASNTBSCertificate& tbs = f.ours.tbsCertificate;
    const long version = 2;
    runPair(
        state, "assemble and sign", 1.2,
        [&] {
            ZEPASNx509Certificate certificate(0);
            signCertificate(certificate, f.privateKey, f.publicKey, tbs.subject, tbs.validity, tbs.serialNumber,
                            &factory, &version, nullptr, nullptr, &f.algorithm, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, &f.records);
            benchmark::DoNotOptimize(certificate.signature.is_present());
        },
        [&] {
            X509* x = X509_new();
            X509_set_version(x, 2);
            X509_set_serialNumber(x, X509_get_serialNumber(f.certificate));
            X509_set_subject_name(x, X509_get_subject_name(f.certificate));
            // The fixture is self-signed, so its subject also serves as the issuer.
            X509_set_issuer_name(x, X509_get_subject_name(f.certificate));
            X509_set1_notBefore(x, X509_get0_notBefore(f.certificate));
            X509_set1_notAfter(x, X509_get0_notAfter(f.certificate));
            X509_set_pubkey(x, f.pkey);
            // X509_add_ext copies each extension, so the fixture keeps its own and X509_free(x)
            // releases only the copies.
            for (int i = 0; i < X509_get_ext_count(f.certificate); ++i) X509_add_ext(x, X509_get_ext(f.certificate, i), -1);
            benchmark::DoNotOptimize(X509_sign(x, f.pkey, EVP_sha256()));
            X509_free(x);
        });
}
BENCHMARK(BM_AssembleAndSign);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture& f = fixture();
    {
        // Our certificate carries the same extensions and verifies with OpenSSL.
        const auto shared = ZEPKRYCompositeAlgorithmFactory::getDefault();
        const ZEPKRYAlgorithmFactory& factory = *shared;
        const ZEPASNTBSCertificate& tbs = f.ours.tbsCertificate;
        const long version = 2;
        ZEPASNx509Certificate certificate(0);
        signCertificate(certificate, f.privateKey, f.publicKey, tbs.subject, tbs.validity, tbs.serialNumber, &factory,
                        &version, nullptr, nullptr, &f.algorithm, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        &f.records);
        const ZEPBuffer der = ZEPASNUtility::getDEREncoding(certificate);
        const unsigned char* p = der.data();
        X509* read = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        // ECDSA signatures normally differ from one signing to the next, so the bytes cannot be
        // compared with the fixture's. The check verifies the signature with the same key and
        // compares the number of extensions. X509_verify can also return a negative value on
        // error, hence the test against exactly 1.
        if (!read || X509_verify(read, f.pkey) != 1 ||
            X509_get_ext_count(read) != X509_get_ext_count(f.certificate)) {
            std::fprintf(stderr, "the assembled certificate is not the same\n");
            return 1;
        }
        X509_free(read);
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-22s %12s %12s %8s %8s\n", "operation (ns per call)", "ours", "OpenSSL", "ratio", "target");
    bool met = true;
    for (const auto& [name, r] : g_results) {
        const double ratio = r.ours / r.openssl;
        // One missed target makes the summary negative for good: a ratio of 1.25 against 1.2 does
        // it. Only benchmarks that ran have an entry, so a filtered run is judged on those alone.
        met = met && ratio <= r.target;
        std::printf("%-22s %12.0f %12.0f %8.3f %8.1f %s\n", name.c_str(), r.ours, r.openssl, ratio, r.target,
                    ratio <= r.target ? "met" : "NOT met");
    }
    std::printf("targets: %s\n", met ? "met" : "NOT met");
    benchmark::Shutdown();
    // A missed target is only printed; the exit code stays 0, and 1 is kept for bad arguments and
    // a failed set-up.
    return 0;
}
