// A private slapd for the directory tests and benchmarks: its own folder,
// configuration, database and loopback port, started as a child process and
// stopped (SIGTERM, then SIGKILL after 5 s) with its folder removed.
//
//   zepkmtest::SlapdFixture::Options options;
//   options.ldif = zepkmtest::SlapdFixture::caEntry(caDN, {caCertDer}, {crlDer}, {});
//   zepkmtest::SlapdFixture slapd(options);   // throws std::runtime_error with slapd's output
//   ... ldap://127.0.0.1:slapd.port() ...
//
// The directory holds the suffix dc=zep,dc=test, ou=people under it, the
// reader uid=reader,ou=people (password kReaderPassword) and the entries of
// options.ldif. The root DN is kRootDN (password kRootPassword). Any
// number of fixtures may run at once, in one process or in several.
//
// Without slapd the constructor throws "slapd not found: run
// scripts/setup.sh": callers fail, never skip.
#ifndef ZEPKM_SLAPDFIXTURE_H
#define ZEPKM_SLAPDFIXTURE_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace zepkmtest {

class SlapdFixture {
public:
    static constexpr const char* kSuffix = "dc=zep,dc=test";
    static constexpr const char* kRootDN = "cn=admin,dc=zep,dc=test";
    static constexpr const char* kRootPassword = "root-secret";
    static constexpr const char* kReaderDN = "uid=reader,ou=people,dc=zep,dc=test";
    static constexpr const char* kReaderPassword = "reader-secret";

    struct Options {
        std::string ldif;         // entries below the suffix, each ending in a blank line
        bool allowBindV2 = true;  // "allow bind_v2"
        std::string tlsCertFile;  // PEM; with tlsKeyFile, StartTLS is offered
        std::string tlsKeyFile;
    };

    explicit SlapdFixture(const Options& options);
    ~SlapdFixture();
    SlapdFixture(const SlapdFixture&) = delete;
    SlapdFixture& operator=(const SlapdFixture&) = delete;

    int port() const { return m_port; }
    std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(m_port); }
    // What slapd wrote so far (-d stats).
    std::string output() const;

    // A CA entry (applicationProcess + pkiCA) at dn, with the values given
    // as DER; cn is taken from the first RDN.
    static std::string caEntry(const std::string& dn, const std::vector<std::string>& caCertificates,
                               const std::vector<std::string>& crls, const std::vector<std::string>& arls);
    // A referral entry (referral + extensibleObject) at dn pointing at ref.
    static std::string referralEntry(const std::string& dn, const std::string& ref);

private:
    void stop() noexcept;
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

// Base64 of bytes (no line breaks), as LDIF "attr:: value" lines want it.
std::string base64(const std::string& bytes);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

}  // namespace zepkmtest

#endif
