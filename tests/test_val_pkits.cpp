// The public path-validation suite (tests/data/pkits) through the platform
// validator and, side by side in the same run, through `openssl verify`.
// Each in-scope case runs over memory sources: its trust anchor trusted, its
// other certificates as intermediates, its revocation lists as the
// revocation source; revocation required, the case's policy inputs, a fixed
// validation time.
//
// Out of scope: 4.14.15 to 4.14.35 (reason-partitioned and indirect lists,
// cRLIssuer) and 4.15 (delta lists): the sources give complete lists by
// issuer name.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "zepkryfactory.h"
#include "zepval.h"

namespace {

// Turns the rows of cases.tsv into Case values and judges each one twice. ours() builds memory
// sources and a validator in the main thread and returns a status, while opensslVerify() writes
// PEM files and runs a command in one of four worker threads. Both read the same Case, so a policy
// input added to one has to be added to the other. The test compares the two verdicts with the
// table's expected answer, joins the workers, and only then counts and reports.
const std::string kData = std::string(ZEPKM_TEST_SOURCE_DIR) + "/tests/data/pkits";
// 2020-06-01T00:00:00Z, inside the suite's window (2011-01-02 to 2030-12-30).
constexpr int64_t kValidationTime = 1590969600;

// Cases where our answer differs from the suite's, each with its reason.
const std::map<std::string, std::string> kKnownMisses = {};

// One row of the table. The order in certificates carries meaning: with {A, B, C}, A is the
// anchor, B an intermediate and C the target, so a case needs at least an anchor and a target.
struct Case {
    std::string number, name;
    bool valid = false;
    std::vector<std::string> policies;  // dotted; empty: anyPolicy
    bool explicitPolicy = false, inhibitMapping = false, inhibitAny = false;
    std::vector<std::string> certificates;  // anchor first
    std::vector<std::string> crls;
};

// Empty pieces are dropped, so a blank cell gives an empty vector rather than one empty name:
// "4.14.3" gives three parts, "" gives none.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep))
        if (!item.empty()) out.push_back(item);
    return out;
}

// Swaps the fixed prefix for the arc it stands for: "NIST-test-policy-3" becomes
// "2.16.840.1.101.3.2.1.48.3". A name with another prefix is recorded as a failure, but the
// function goes on.
std::string policyOid(const std::string& name) {
    const std::string prefix = "NIST-test-policy-";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    return "2.16.840.1.101.3.2.1.48." + name.substr(prefix.size());
}

// Decides by number alone: 4.14.14 and 4.16.1 are in, 4.14.15 and 4.15.1 are out, and so is a
// number with fewer than three parts.
bool inScope(const std::string& number) {
    auto parts = split(number, '.');
    if (parts.size() < 3 || parts[0] != "4") return false;
    const int section = std::stoi(parts[1]);
    if (section == 15) return false;
    if (section == 14) return std::stoi(parts[2]) <= 14;
    return section <= 16;
}

std::vector<Case> loadCases() {
    std::vector<Case> out;
    std::ifstream in(kData + "/cases.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string cell;
        std::istringstream row(line);
        while (std::getline(row, cell, '\t')) f.push_back(cell);
        // getline yields no cell after a trailing tab, so a row that ends in blank cells comes out
        // short. Padding to ten keeps f[8] and f[9] readable; they then split into empty lists.
        f.resize(10);
        Case c;
        c.number = f[0];
        c.name = f[1];
        if (!inScope(c.number)) continue;
        c.valid = f[2] == "yes";
        // anyPolicy leaves policies empty. ours() then sets no initial policy extension and
        // opensslVerify() passes no -policy option.
        if (f[3] != "anyPolicy")
            for (const auto& p : split(f[3], ',')) c.policies.push_back(policyOid(p));
        c.explicitPolicy = f[4] == "true";
        c.inhibitMapping = f[5] == "true";
        c.inhibitAny = f[6] == "true";
        c.certificates = split(f[8], ',');
        c.crls = split(f[9], ',');
        out.push_back(std::move(c));
    }
    return out;
}

ZEPBuffer readDER(const std::string& path) {
    const std::string bytes = zepkmtest::readFile(path);
    return ZEPBuffer(bytes.data(), bytes.size());
}

// A certificatePolicies extension naming the initial policy set.
void setInitialPolicies(ZEPASNx509Extension& extension, const std::vector<std::string>& oids) {
    ZEPASNSequenceOf<ZEPASNPolicyInformation> policies(0);
    // ASSERT_EQ returns from this function only, so after a failure here the caller still goes on
    // to validate; the failure itself stays recorded.
    for (const auto& oid : oids) ASSERT_EQ(policies.add_child()->policyIdentifier.set_value(oid.c_str()), 0);
    ASSERT_EQ(ZEPASNUtility::setExtension(extension, policies, ZEPASNOID::VALUE_CertificatePolicies,
                                          ZEPASNOID_ARCS(VALUE_CertificatePolicies), false),
              0);
}

// Returns the validator's status, 0 for a valid path. The sets are given the addresses of the
// local sources, which therefore have to live until validate() has returned.
int ours(const Case& c, const ZEPKRYAlgorithmFactory& factory) {
    const std::vector<ZEPBuffer> anchor{readDER(kData + "/certs/" + c.certificates.front() + ".crt")};
    std::vector<ZEPBuffer> intermediates, crls;
    // Leaves out the anchor at index 0 and the target at the end: of four certificates, 1 and 2
    // are added; of two, none.
    for (size_t i = 1; i + 1 < c.certificates.size(); ++i)
        intermediates.push_back(readDER(kData + "/certs/" + c.certificates[i] + ".crt"));
    for (const auto& name : c.crls) crls.push_back(readDER(kData + "/crls/" + name + ".crl"));
    ZEPMemoryDataSource trusted(anchor, {});
    ZEPMemoryDataSource others(intermediates, {});
    ZEPMemoryDataSource lists({}, crls);
    ZEPDataSourceSet trustedSet, intermediateSet, revocationSet;
    trustedSet.add(&trusted);
    intermediateSet.add(&others);
    revocationSet.add(&lists);
    ZEPVALMethod::PKIX method(&trustedSet, &intermediateSet, &revocationSet, &factory);
    ZEPVALMethod::Options& o = method.options();
    o.revocationRequired = true;
    o.validationTime = kValidationTime;
    o.initialExplicitPolicy = c.explicitPolicy;
    o.initialPolicyMappingInhibit = c.inhibitMapping;
    o.initialAnyPolicyInhibit = c.inhibitAny;
    if (!c.policies.empty()) setInitialPolicies(method.getInitialPolicy(), c.policies);
    auto validator = ZEPValidator::create(method);
    const ZEPBuffer target = readDER(kData + "/certs/" + c.certificates.back() + ".crt");
    return validator->validate(ZEPVALCertificate::fromDER(target.data(), target.size()), {}).status;
}

// PEM copies of the suite's files, made once.
class PemFiles {
public:
    // Keeps a reference to the directory, which has to outlive this object.
    explicit PemFiles(const zepkmtest::TempDir& dir) : m_dir(dir) {}
    // Writes the named files into one PEM file and returns its path. Two calls with the same name
    // write the same file, so the caller puts the case index into it to keep the worker threads
    // apart.
    std::string bundle(const std::string& name, const std::vector<std::string>& files, bool crl) {
        const std::string path = m_dir.file(name + ".pem");
        FILE* out = std::fopen(path.c_str(), "w");
        EXPECT_NE(out, nullptr);
        for (const auto& f : files) {
            const std::string der = zepkmtest::readFile(kData + (crl ? "/crls/" : "/certs/") + f +
                                                        (crl ? ".crl" : ".crt"));
            // The d2i functions move the pointer they are given past the bytes read, so they get a
            // copy of it.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            if (crl) {
                X509_CRL* x = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
                EXPECT_NE(x, nullptr) << f;
                if (x) PEM_write_X509_CRL(out, x);
                X509_CRL_free(x);
            } else {
                X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
                EXPECT_NE(x, nullptr) << f;
                if (x) PEM_write_X509(out, x);
                X509_free(x);
            }
        }
        std::fclose(out);
        return path;
    }

private:
    const zepkmtest::TempDir& m_dir;
};

// The verdict is the exit status of the command alone, so a command that cannot run counts as "not
// valid". The time, policy options and certificate roles are the ones ours() uses.
bool opensslVerify(const Case& c, const zepkmtest::TempDir& dir, size_t index) {
    PemFiles pem(dir);
    const std::string tag = "case" + std::to_string(index);
    std::string cmd = "openssl verify -attime " + std::to_string(kValidationTime) +
                      " -crl_check_all -extended_crl -policy_check";
    if (c.explicitPolicy) cmd += " -explicit_policy";
    if (c.inhibitMapping) cmd += " -inhibit_map";
    if (c.inhibitAny) cmd += " -inhibit_any";
    for (const auto& p : c.policies) cmd += " -policy " + p;
    cmd += " -CAfile " + pem.bundle(tag + "-anchor", {c.certificates.front()}, false);
    // Cuts off both ends, {A, B, C} giving {B}. With just an anchor and a target nothing is left,
    // and -untrusted is not passed.
    std::vector<std::string> middle(c.certificates.begin() + 1, c.certificates.end() - 1);
    if (!middle.empty()) cmd += " -untrusted " + pem.bundle(tag + "-untrusted", middle, false);
    if (!c.crls.empty()) cmd += " -CRLfile " + pem.bundle(tag + "-crls", c.crls, true);
    cmd += " " + pem.bundle(tag + "-target", {c.certificates.back()}, false) + " >/dev/null 2>&1";
    return zepkmtest::run(cmd) == 0;
}

TEST(Pkits, OursAgreeWithTheSuiteAtLeastAsOftenAsOpensslVerify) {
    const std::vector<Case> cases = loadCases();
    ASSERT_FALSE(cases.empty());
    // Checked before any thread starts: a failed ASSERT returns from the test, and destroying a
    // thread that can still be joined ends the process.
    ASSERT_EQ(zepkmtest::run("openssl version >/dev/null 2>&1"), 0) << "openssl is needed";
    ZEPKRYAlgorithmFactory factory;
    factory.attachImpl(ZEPKRYAttachInfo::SOFTWARE());
    zepkmtest::TempDir dir;

    // openssl verify, in threads: one process per case.
    std::vector<char> opensslRight(cases.size(), 0);
    // Hands out case indices, so no two workers write the same element of opensslRight. Its
    // elements are char because vector<bool> packs several into one byte, where neighbouring
    // writes would race.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            // Each worker stops at its first index past the end, so next finishes above
            // cases.size().
            for (size_t i = next++; i < cases.size(); i = next++)
                opensslRight[i] = opensslVerify(cases[i], dir, i) == cases[i].valid;
        });

    size_t oursRight = 0;
    std::vector<std::string> unexpected, missesMet;
    for (const Case& c : cases) {
        const int status = ours(c, factory);
        // Compares yes with yes: an invalid case refused with whatever non-zero status counts as
        // right.
        const bool right = (status == 0) == c.valid;
        if (right) ++oursRight;
        // With kKnownMisses empty nothing is listed, so each miss goes into unexpected and fails
        // the test.
        const bool listed = kKnownMisses.count(c.number) != 0;
        if (!right && !listed) unexpected.push_back(c.number + " " + c.name + ": status " + std::to_string(status));
        if (!right && listed) missesMet.push_back(c.number);
    }
    // The results may be read only after the join; before it the workers can still be writing
    // them.
    for (auto& w : workers) w.join();
    size_t opensslRightCount = 0;
    for (char r : opensslRight) opensslRightCount += r ? 1 : 0;

    std::printf("PKITS: ours %zu/%zu, openssl verify %zu/%zu\n", oursRight, cases.size(), opensslRightCount,
                cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        if (!opensslRight[i]) std::printf("  openssl verify differs: %s %s\n", cases[i].number.c_str(), cases[i].name.c_str());
    for (const auto& m : missesMet) std::printf("  known miss: %s (%s)\n", m.c_str(), kKnownMisses.at(m).c_str());
    EXPECT_GE(oursRight, opensslRightCount);
    // The message is built only when the check fails.
    EXPECT_TRUE(unexpected.empty()) << [&] {
        std::string s;
        for (const auto& u : unexpected) s += u + "\n";
        return s;
    }();
}

}  // namespace
