// Decoding and re-encoding a 2048-bit RSA server certificate and a
// revocation list of 10,000 entries, side by side with OpenSSL's
// d2i/i2d in the same run. The ratios (ours / OpenSSL, time per iteration;
// below 1 is faster) are printed at the end.
//
// The model keeps a revocation list's entries as one undecoded element, as
// its users do; "CRLEntries" also decodes every entry, which is the work
// OpenSSL's d2i always does, so only that row is compared with OpenSSL.
//
// The DER floor: "Cert_Walk" reads every identifier and length of the same
// certificate with the layer's reader and builds nothing, the least work any
// decoder does; a full decode ("Cert_Decode") is held to at most 6 times it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "zepasn.h"

namespace {

// Both members hold raw DER, zero bytes included, so readers must go by size() and not by a
// terminator. The strings are filled once in fixtures() and then only read through const
// references, so the rows on each side decode the same bytes.
struct Fixtures {
    std::string cert;
    std::string crl;
};

// With *out null, i2d_X509 allocates the buffer itself and returns its length. The string copies
// exactly n bytes, after which the buffer goes back through OPENSSL_free, the counterpart of
// OpenSSL's own allocator.
std::string der(X509* x) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(x, &out);
    std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return s;
}

// The context tells OpenSSL where derived values come from: "hash" digests the public key of cert,
// and "keyid" copies the subject key identifier of issuer. The key must therefore be set on cert,
// and that identifier added to issuer, before such a call. A value OpenSSL cannot turn into an
// extension ends in an exception that names it.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error(std::string("extension ") + OBJ_nid2sn(nid));
    // X509_add_ext stores a copy at the end of the list (-1), so ext still belongs to this
    // function and is freed next.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The lambda runs on the first call only; later calls return the same object. Key generation and
// signing thus happen once per process, and a benchmark that fetches its input ahead of its loop
// never times them.
const Fixtures& fixtures() {
    static const Fixtures f = [] {
        Fixtures out;
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* ca = X509_new();
        // Versions are encoded from zero: 2 means v3, which a certificate needs to carry
        // extensions. The revocation list below uses 1, meaning v2, for the same reason.
        X509_set_version(ca, 2);
        X509_NAME* caName = X509_get_subject_name(ca);
        X509_NAME_add_entry_by_txt(caName, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(caName, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Example Trust Services"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(caName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Example TLS Issuing CA G2"), -1, -1, 0);
        // The CA certificate is never signed or encoded. It only supplies the issuer name and the
        // key identifier for the certificate under test, and it shares that certificate's key.
        X509_set_issuer_name(ca, caName);
        X509_set_pubkey(ca, key);
        // This has to come before the "keyid" extension of cert further down, which reads the
        // identifier from ca.
        addExt(ca, ca, NID_subject_key_identifier, "hash");

        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x5A17C0DE);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 398L * 86400);
        X509_set_issuer_name(cert, caName);
        X509_NAME* subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(subject, "ST", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("California"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Example Works Inc"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("www.example.com"), -1, -1, 0);
        X509_set_pubkey(cert, key);
        addExt(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
        addExt(cert, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExt(cert, ca, NID_ext_key_usage, "serverAuth,clientAuth");
        addExt(cert, ca, NID_subject_alt_name, "DNS:www.example.com,DNS:example.com,DNS:api.example.com");
        addExt(cert, ca, NID_subject_key_identifier, "hash");
        addExt(cert, ca, NID_authority_key_identifier, "keyid");
        addExt(cert, ca, NID_crl_distribution_points, "URI:http://crl.example.com/tls-g2.crl");
        addExt(cert, ca, NID_info_access, "OCSP;URI:http://ocsp.example.com,caIssuers;URI:http://ca.example.com/g2.crt");
        // Signing comes after the last field and extension, because the signature covers all of
        // them; a later change would leave it stale.
        X509_sign(cert, key, EVP_sha256());
        out.cert = der(cert);

        X509_CRL* crl = X509_CRL_new();
        X509_CRL_set_version(crl, 1);
        X509_CRL_set_issuer_name(crl, caName);
        // One ASN1_TIME serves both update times and then each entry's revocation date. The
        // setters that receive it store copies, so overwriting t afterwards leaves the earlier
        // values intact, and a single free at the end is enough.
        ASN1_TIME* t = ASN1_TIME_set(nullptr, 1735689600);
        X509_CRL_set1_lastUpdate(crl, t);
        ASN1_TIME_set(t, 1735689600 + 7 * 86400);
        X509_CRL_set1_nextUpdate(crl, t);
        for (int i = 0; i < 10000; ++i) {
            X509_REVOKED* r = X509_REVOKED_new();
            ASN1_INTEGER* serial = ASN1_INTEGER_new();
            // The base 0x1000000000 takes five bytes and the largest step, 9999 * 7919 =
            // 79,182,081, fits in the lower four. Every serial is therefore distinct and five
            // bytes long, and the product stays within int.
            ASN1_INTEGER_set_int64(serial, 0x1000000000LL + i * 7919);
            X509_REVOKED_set_serialNumber(r, serial);
            ASN1_INTEGER_free(serial);
            // Dates lie one minute apart. The last is 1700000000 + 599,940 = 1,700,599,940, still
            // within a 32-bit int.
            ASN1_TIME_set(t, 1700000000 + i * 60);
            X509_REVOKED_set_revocationDate(r, t);
            // A quarter of the entries, 2500, carry a reason extension, so decoders meet both the
            // short and the long form of an entry. The reasons stay within 1 to 5: i = 0 gives 1,
            // i = 4 gives 5, i = 8 gives 4.
            if (i % 4 == 0) {
                ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
                ASN1_ENUMERATED_set(reason, 1 + i % 5);
                X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reason, 0, 0);
                ASN1_ENUMERATED_free(reason);
            }
            // The add0 call hands r over to the list, so it must not be freed here; X509_CRL_free
            // releases it with the rest.
            X509_CRL_add0_revoked(crl, r);
        }
        ASN1_TIME_free(t);
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, 4711);
        X509_CRL_add1_ext_i2d(crl, NID_crl_number, number, 0, 0);
        ASN1_INTEGER_free(number);
        X509_CRL_sign(crl, key, EVP_sha256());
        unsigned char* crlDer = nullptr;
        const int n = i2d_X509_CRL(crl, &crlDer);
        out.crl.assign(reinterpret_cast<char*>(crlDer), static_cast<size_t>(n));
        OPENSSL_free(crlDer);
        X509_CRL_free(crl);
        X509_free(cert);
        X509_free(ca);
        EVP_PKEY_free(key);
        return out;
    }();
    return f;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Each iteration decodes the DER into a T and encodes it again.
template <class T>
void roundTripOurs(benchmark::State& state, const std::string& in) {
    // The object and the buffer are created inside the loop, so their construction and destruction
    // count towards the time, as d2i's allocation and the release call do in the OpenSSL version.
    for (auto _ : state) {
        T object(0);
        if (ZEPASNUtility::decode(in.data(), in.size(), object) != 0) state.SkipWithError("decode");
        ZEPBuffer out;
        // Comparing sizes is a cheap check that the round trip neither lost nor added anything in
        // length; the bytes themselves are not compared.
        if (object.get_encoding(out) != 0 || out.size() != in.size()) state.SkipWithError("encode");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The same with OpenSSL's d2i and i2d functions of the type.
template <class T, T* (*d2i)(T**, const unsigned char**, long), int (*i2d)(const T*, unsigned char**),
          void (*release)(T*)>
void roundTripOpenSSL(benchmark::State& state, const std::string& in) {
    for (auto _ : state) {
        // d2i moves p past what it has read, so the pointer has to be set to the start of the
        // input again for each iteration.
        const unsigned char* p = bytes(in);
        T* x = d2i(nullptr, &p, static_cast<long>(in.size()));
        if (!x) state.SkipWithError("d2i");
        unsigned char* out = nullptr;
        const int n = i2d(x, &out);
        if (n != static_cast<int>(in.size())) state.SkipWithError("i2d");
        benchmark::DoNotOptimize(out);
        OPENSSL_free(out);
        release(x);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Cert_Ours(benchmark::State& state) {
    const std::string& in = fixtures().cert;
    roundTripOurs<ZEPASNx509Certificate>(state, in);
    state.counters["bytes"] = static_cast<double>(in.size());
}

void BM_Cert_OpenSSL(benchmark::State& state) {
    const std::string& in = fixtures().cert;
    roundTripOpenSSL<X509, d2i_X509, i2d_X509, X509_free>(state, in);
    state.counters["bytes"] = static_cast<double>(in.size());
}

// Every identifier and length of the elements in the cursor, nested ones
// included; the number of elements (0 on malformed input).
size_t walk(ZEPASNCBuffer cursor) {
    size_t count = 0;
    ZEPASNElement e;
    while (!cursor.at_end()) {
        if (cursor.next(e) != 0) return 0;
        ++count;
        if (e.constructed) count += walk(cursor.contents_of(e));
    }
    return count;
}

void BM_Cert_Walk(benchmark::State& state) {
    const std::string& in = fixtures().cert;
    for (auto _ : state) {
        const size_t elements = walk(ZEPASNCBuffer(in.data(), in.size()));
        if (elements == 0) state.SkipWithError("walk");
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Unlike BM_Cert_Ours this leaves out the encoding, so that it can be set against the walk.
// Destroying the object is still part of each iteration.
void BM_Cert_Decode(benchmark::State& state) {
    const std::string& in = fixtures().cert;
    for (auto _ : state) {
        ZEPASNx509Certificate object(0);
        if (ZEPASNUtility::decode(in.data(), in.size(), object) != 0) state.SkipWithError("decode");
        benchmark::DoNotOptimize(&object);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The floor ratio itself: walks and full decodes in alternating batches, so
// both meet the same load on a shared machine.
void BM_Cert_DecodeOverWalk(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::string& in = fixtures().cert;
    Clock::duration walking{}, decoding{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        // Batches of 32 keep the cost of reading the clock small beside the work. t1 both ends the
        // walking time and starts the decoding time.
        for (int i = 0; i < 32; ++i) benchmark::DoNotOptimize(walk(ZEPASNCBuffer(in.data(), in.size())));
        const Clock::time_point t1 = Clock::now();
        for (int i = 0; i < 32; ++i) {
            ZEPASNx509Certificate object(0);
            if (ZEPASNUtility::decode(in.data(), in.size(), object) != 0) state.SkipWithError("decode");
            benchmark::DoNotOptimize(&object);
        }
        walking += t1 - t0;
        decoding += Clock::now() - t1;
    }
    // Both sides ran the same number of calls, so the totals divide directly: 4 ms of decoding
    // against 1 ms of walking gives 4. The row's own time covers both batches together, which
    // leaves this counter as its useful result.
    state.counters["ratio"] = std::chrono::duration<double>(decoding) / std::chrono::duration<double>(walking);
}

void BM_CRL_Ours(benchmark::State& state) { roundTripOurs<ZEPASNCertificateList>(state, fixtures().crl); }

void BM_CRLEntries_Ours(benchmark::State& state) {
    const std::string& in = fixtures().crl;
    for (auto _ : state) {
        ZEPASNCertificateList crl(0);
        if (ZEPASNUtility::decode(in.data(), in.size(), crl) != 0) state.SkipWithError("decode");
        ZEPASNRevokedCertificates entries(0);
        // get_value decodes the element that the first decode left whole. The count check makes
        // sure the work claimed for this row was done on all 10,000 entries.
        if (crl.tbsCertList.revokedCertificates.get_value(entries) != 0 || entries.size() != 10000)
            state.SkipWithError("entries");
        ZEPBuffer out;
        if (crl.get_encoding(out) != 0 || out.size() != in.size()) state.SkipWithError("encode");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_CRL_OpenSSL(benchmark::State& state) {
    roundTripOpenSSL<X509_CRL, d2i_X509_CRL, i2d_X509_CRL, X509_CRL_free>(state, fixtures().crl);
}

BENCHMARK(BM_Cert_Walk);
BENCHMARK(BM_Cert_Decode);
// With aggregates only, the five single runs are not reported. RatioReporter gets this row's ratio
// from the median aggregate, which one disturbed repetition hardly moves.
BENCHMARK(BM_Cert_DecodeOverWalk)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Cert_Ours);
BENCHMARK(BM_Cert_OpenSSL);
// GetAdjustedRealTime returns times in a row's own unit. Rows that main divides by each other must
// share one, as these three do; nanoseconds against microseconds would put the ratio off by a
// factor of 1000.
BENCHMARK(BM_CRL_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CRLEntries_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CRL_OpenSSL)->Unit(benchmark::kMicrosecond);

// Console output plus the time of each benchmark, for the ratios: the median
// of a repeated benchmark, else its one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // A failed run leaves no entry, so time() answers -1 for it and main prints no ratio
            // instead of a misleading one.
            if (r.error_occurred) continue;
            auto ratio = r.counters.find("ratio");
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                // function_name is the bare name without suffixes such as the repetition count,
                // which is what lets main look rows up by the name of the function.
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
                if (ratio != r.counters.end()) ratios[r.run_name.function_name] = ratio->second;
            } else if (r.run_type == Run::RT_Iteration) {
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
                // A ratio already stored is not replaced by a single run, whereas the median
                // branch above always overwrites.
                if (ratio != r.counters.end() && !ratios.count(r.run_name.function_name))
                    ratios[r.run_name.function_name] = ratio->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A median wins over a single run. The result is -1 when the benchmark was filtered out or
    // failed, and callers must test for that before dividing.
    double time(const std::string& name) const {
        auto m = medians.find(name);
        if (m != medians.end()) return m->second;
        auto t = times.find(name);
        return t == times.end() ? -1.0 : t->second;
    }
    std::map<std::string, double> times, medians, ratios;
};

}  // namespace

int main(int argc, char** argv) {
    fixtures();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto time = [&](const char* name) { return reporter.time(name); };
    // A verdict against OpenSSL only where both rows do the same work.
    auto ratio = [&](const char* ours, const char* theirs, bool sameWork) {
        const double a = time(ours), b = time(theirs);
        // Without both times there is nothing to compare, so a filtered run just prints fewer
        // lines.
        if (a < 0 || b < 0) return;
        std::printf("ratio %-20s / %-16s = %.3f  (%s)\n", ours, theirs, a / b,
                    !sameWork ? "entries left undecoded: not comparable"
                    : a <= b  ? "no slower than OpenSSL"
                              : "slower than OpenSSL");
    };
    std::printf("\ncertificate: %zu bytes; revocation list: %zu bytes, 10000 entries\n", fixtures().cert.size(),
                fixtures().crl.size());
    ratio("BM_Cert_Ours", "BM_Cert_OpenSSL", true);
    ratio("BM_CRL_Ours", "BM_CRL_OpenSSL", false);
    ratio("BM_CRLEntries_Ours", "BM_CRL_OpenSSL", true);
    // The verdict comes from the interleaved row; the two rows above show the
    // times one by one.
    const double decode = time("BM_Cert_Decode"), floor = time("BM_Cert_Walk");
    // Testing for more than zero rules out the -1 of a missing row and also a zero divisor.
    if (decode > 0 && floor > 0)
        std::printf("DER floor: BM_Cert_Decode / BM_Cert_Walk = %.2f (measured apart)\n", decode / floor);
    auto interleaved = reporter.ratios.find("BM_Cert_DecodeOverWalk");
    if (interleaved != reporter.ratios.end())
        std::printf("DER floor: full decode / walk, interleaved = %.2f  (target at most 6: %s)\n",
                    interleaved->second, interleaved->second <= 6 ? "met" : "not met");
    benchmark::Shutdown();
    return 0;
}
