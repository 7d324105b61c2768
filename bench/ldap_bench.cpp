// Revocation lists from a directory, ours against libldap in the same run,
// on a private slapd on loopback that this program starts.
//
//   ours:     LDAPDataSource::getCRLs for a CA whose entry holds one
//             1,000-entry revocation list, on a connected manager: the
//             search, the values and the decoded list
//   libldap:  ldap_search_ext_s + ldap_get_values_len for the same entry and
//             attribute on an open connection (the bytes only)
// Target: ours <= 1.2x libldap. Every iteration runs a batch of ours and a
// batch of libldap's back to back (alternating which goes first) and times
// each, so load changes on a shared machine hit both sides alike.
//
// Also printed, without target: one ZEPKM_ValidateCertChainList of a leaf
// under the intermediate, with the directory inserted (each call's
// validators connect once) and without.
#include <benchmark/benchmark.h>
#include <ldap.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "kmregistry.h"
#include "ldapdatasrc.h"
#include "slapdfixture.h"
#include "valfixtures.h"
#include "zepasnrfc2253.h"
#include "zepkm.h"

namespace {

using Clock = std::chrono::steady_clock;
using zepkmtest::makeCert;
using zepkmtest::makeCrl;
using zepkmtest::PkiKey;
using zepkmtest::SlapdFixture;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

constexpr const char* kRoot = "CN=Bench Root,DC=zep,DC=test";
constexpr const char* kInter = "CN=Bench Inter,DC=zep,DC=test";
// The same entry as kInter in the spelling given to the directory; attribute types in a name
// compare without regard to case.
constexpr const char* kInterDN = "cn=Bench Inter,dc=zep,dc=test";
constexpr const char* kAttribute = "certificateRevocationList;binary";
constexpr int kEntries = 1000;

// Members are initialized in declaration order, so the three keys must stand above the
// certificates signed with them. The chain is root, signed by itself, then inter, signed by
// rootKey, then leaf, signed by interKey.
struct Bench {
    PkiKey rootKey, interKey, leafKey;
    std::string root = makeCert({kRoot, "", true}, rootKey, rootKey);
    std::string inter = makeCert({kInter, kRoot, true, -1, -86400, 86400 * 365, 2}, interKey, rootKey);
    std::string leaf = makeCert({"CN=Bench Leaf,DC=zep,DC=test", kInter, false, -1, -86400, 86400 * 30, 5000},
                                leafKey, interKey);
    std::string interCrl;
    std::unique_ptr<SlapdFixture> slapd;
    std::unique_ptr<LDAPDataSource> source;
    ZEPASNx500Name interName{0};
    LDAP* ld = nullptr;
    ZEPKM_DB_HANDLE handle = 0;
    ZEPKM_CERTVAL_HANDLE plain = nullptr;  // validator without directory
    ZEPKM_DB_HANDLE handle2 = 0;
    ZEPKM_CERTVAL_HANDLE withDirectory = nullptr;
    // The items point into the strings inter and leaf, and the nodes into items, so neither
    // strings nor vectors may be changed in size once the constructor has linked them.
    std::vector<ZEPKM_CertItem> items{2};
    std::vector<ZEPKM_CertItemList> nodes{2};

    Bench() {
        std::vector<long> serials;
        for (long s = 1; s <= kEntries; ++s) serials.push_back(s);
        interCrl = makeCrl(kInter, interKey, serials);
        SlapdFixture::Options options;
        options.ldif = SlapdFixture::caEntry("cn=Bench Root,dc=zep,dc=test", {root}, {makeCrl(kRoot, rootKey, {})},
                                             {}) +
                       SlapdFixture::caEntry(kInterDN, {inter}, {interCrl}, {});
        // Has to come before the clients below, which take the port or the URI from the running
        // fixture.
        slapd = std::make_unique<SlapdFixture>(options);

        ZEPASNUtility::setRFC2253Name(interName, kInter, ZEPASN_STRREP_UTF8);
        const ZEPDIRConnectInfo::LDAP info("127.0.0.1", slapd->port(), 0, 0, false, "", ZEPASNCBuffer(), "",
                                           nullptr, ZEPDIRConnectInfo::VERSION_3,
                                           ZEPDIRConnectInfo::ERROR_LEVEL_DEFAULT);
        std::unique_ptr<ZEPDIRManager> manager = ZEPDIRManager::connectDIR(info);
        // Connecting here keeps the connection set-up out of the timed getCRLs calls; the manager
        // then belongs to source.
        manager->connect();
        source = std::make_unique<LDAPDataSource>(std::move(manager));

        require(ldap_initialize(&ld, slapd->uri().c_str()) == LDAP_SUCCESS, "ldap_initialize");
        // The bind message carries the protocol version, so this option has to be set before the
        // bind.
        int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        berval none{0, nullptr};
        require(ldap_sasl_bind_s(ld, "", LDAP_SASL_SIMPLE, &none, nullptr, nullptr, nullptr) == LDAP_SUCCESS,
                "anonymous bind");

        require(ZEPKM_Init() == 0, "init");
        plain = validator(handle);
        // A second key database with the same two certificates, so that inserting the directory
        // below concerns one validator only.
        withDirectory = validator(handle2);
        ZEPKM_LDAPConnInfoHandle conn = nullptr;
        // Starts as a failure value, so a call that returned 0 without writing status would still
        // be caught.
        int status = 1;
        require(ZEPKM_CreateLDAPConnInfo("127.0.0.1", slapd->port(), nullptr, nullptr, 3, &conn, &status) == 0 &&
                    status == 0,
                "connection");
        require(ZEPKM_InsertLDAPConnInfo(withDirectory, conn) == 0, "insert");
        ZEPKM_FreeLDAPConnInfo(&conn);
        // The list runs from issuer to subject: nodes[0] is the intermediate and points to
        // nodes[1], the leaf, whose next is null. The DER is not copied here; derCert points
        // straight into the strings.
        for (size_t i = 0; i < 2; ++i) {
            const std::string& d = i == 0 ? inter : leaf;
            items[i].derCert = reinterpret_cast<unsigned char*>(const_cast<char*>(d.data()));
            items[i].derCertLen = static_cast<uint32_t>(d.size());
            nodes[i].item = &items[i];
            nodes[i].next = i == 0 ? &nodes[1] : nullptr;
        }
    }

    // A key database holding the trusted root and the intermediate.
    ZEPKM_CERTVAL_HANDLE validator(ZEPKM_DB_HANDLE& h) {
        require(ZEPKM_CreateNewKeyDbData("bench-password", 0, &h) == 0, "key database");
        DB_List::Item entry = DBList_get(h);
        for (const auto& [der, trusted] : {std::pair<const std::string&, bool>{root, true}, {inter, false}}) {
            ZEPASNUTF8String label(0);
            ZEPASNUtility::setUTF8String(label, trusted ? "root" : "inter");
            ZEPCertItem item(ZEPBuffer(der.data(), der.size()), label);
            item.setTrusted(trusted);
            // insertItem is checked for a nonzero result, unlike the ZEPKM_ calls around it, which
            // return 0 on success.
            require(entry->getDataStore()->insertItem(item) != 0, "insert");
        }
        entry->dropValManager();
        ZEPKM_CERTVAL_HANDLE v = nullptr;
        require(ZEPKM_CreateCertChainValidator(h, 3, &v) == 0, "validator");
        return v;
    }
    size_t ours() { return source->getCRLs(interName)->size(); }
    // The list ours answers, as DER.
    std::string oursDer() {
        // Anything but exactly one list gives an empty string, which cannot equal the issued list
        // in the check before the timing.
        const auto lists = source->getCRLs(interName);
        return lists->size() == 1 ? ZEPASNUtility::getDEREncoding(*(*lists)[0]).toString() : std::string();
    }

    // Returns the byte length of the first value, or 0 if the search fails or the entry or
    // attribute is absent; the check before the timing catches that 0.
    size_t libldap() {
        char* attrs[] = {const_cast<char*>(kAttribute), nullptr};
        timeval timeout{10, 0};
        LDAPMessage* result = nullptr;
        const int rc = ldap_search_ext_s(ld, kInterDN, LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr, nullptr,
                                         &timeout, LDAP_NO_LIMIT, &result);
        size_t bytes = 0;
        if (rc == LDAP_SUCCESS) {
            if (LDAPMessage* e = ldap_first_entry(ld, result)) {
                if (berval** values = ldap_get_values_len(ld, e, kAttribute)) {
                    bytes = values[0]->bv_len;
                    ldap_value_free_len(values);
                }
            }
        }
        // Stands outside the success branch, as a failed search can leave a result message to free
        // too.
        ldap_msgfree(result);
        return bytes;
    }

    int validate(ZEPKM_CERTVAL_HANDLE v) {
        unsigned char valid = 0;
        return ZEPKM_ValidateCertChainList(v, nodes.data(), &valid);
    }
};

// Built on the first call and shared by all three benchmarks; main() hands a call to it to
// benchsupport::run().
Bench& bench() {
    static Bench* b = new Bench();
    return *b;
}

// A reference to the support code's own table, so rows stored by measure() and rows stored by hand
// are read from one place.
std::map<std::string, double>& g_us = benchsupport::rows();
using benchsupport::measure;

void BM_GetCRLsSideBySide(benchmark::State& state) {
    // Both sides are checked before the timing: ours must encode back to the exact bytes of the
    // issued list, and libldap must return the same number of bytes. A truncated or missing answer
    // here therefore cannot pass as a fast one.
    require(bench().oursDer() == bench().interCrl, "ours: the list");
    require(bench().libldap() == bench().interCrl.size(), "libldap: the list");
    constexpr int kBatch = 4;
    double tOurs = 0, tLibldap = 0;
    uint64_t i = 0;
    // Takes one pair of clock readings around a whole batch, so the cost of reading the clock is
    // shared by four calls.
    auto timed = [](auto&& fn, double& total) {
        const auto start = Clock::now();
        for (int k = 0; k < kBatch; ++k) benchmark::DoNotOptimize(fn());
        total += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    };
    auto ours = [] { return bench().ours(); };
    auto libldap = [] { return bench().libldap(); };
    for (auto _ : state) {
        if (i & 1) {
            timed(libldap, tLibldap);
            timed(ours, tOurs);
        } else {
            timed(ours, tOurs);
            timed(libldap, tLibldap);
        }
        ++i;
    }
    // Without iterations there are no calls to divide by.
    if (i == 0) return;
    // Iterations times batch size: 50 iterations are 200 calls, so 100,000 us in total is 500 us
    // per call.
    const double calls = static_cast<double>(i) * kBatch;
    g_us["ours"] = tOurs / calls;
    g_us["libldap"] = tLibldap / calls;
    state.counters["ours_us"] = g_us["ours"];
    state.counters["libldap_us"] = g_us["libldap"];
    // Both sides made the same number of calls, so the totals can be divided directly.
    state.counters["ratio"] = tOurs / tLibldap;
}
void BM_ValidateWithDirectory(benchmark::State& state) {
    // One call ahead of the measurement stops the benchmark with an exception if validation
    // returns an error.
    require(bench().validate(bench().withDirectory) == 0, "validation with the directory");
    measure(state, "with directory", [] { return bench().validate(bench().withDirectory); });
}
void BM_ValidateWithoutDirectory(benchmark::State& state) {
    require(bench().validate(bench().plain) == 0, "validation without the directory");
    measure(state, "without directory", [] { return bench().validate(bench().plain); });
}

BENCHMARK(BM_GetCRLsSideBySide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateWithDirectory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateWithoutDirectory)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (benchsupport::run(argc, argv, [] { bench(); }) != 0) return 1;
    // A benchmark filter can leave rows out, so each comparison is printed only when both of its
    // rows exist.
    if (g_us.count("ours") && g_us.count("libldap")) {
        const double ratio = g_us["ours"] / g_us["libldap"];
        std::printf("\none %d-entry revocation list (%zu bytes) from slapd on loopback:\n", kEntries,
                    bench().interCrl.size());
        std::printf("  ours LDAPDataSource::getCRLs %.1f us, libldap search + values %.1f us: ratio %.2fx"
                    " (target <= 1.2x: %s)\n",
                    g_us["ours"], g_us["libldap"], ratio, ratio <= 1.2 ? "met" : "NOT met");
    }
    if (g_us.count("with directory") && g_us.count("without directory"))
        std::printf("  ZEPKM_ValidateCertChainList: %.1f us with the directory inserted, %.1f us without\n",
                    g_us["with directory"], g_us["without directory"]);
    return 0;
}
