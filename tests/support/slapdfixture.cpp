/*
 * Runs a throwaway slapd for a test. The constructor writes slapd.conf and an LDIF file into a
 * temporary folder, loads the data offline with slapadd, then forks slapd on a probed loopback
 * port and polls until it answers. m_pid is the state that matters: it is positive only while
 * there is a child not yet reaped, and stop(), called by the destructor and on the constructor's
 * failure path, does nothing otherwise. caEntry and referralEntry only compose LDIF text for
 * Options::ldif, so their results are needed before construction.
 */
#include "slapdfixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zepkmtest {

namespace {

using Clock = std::chrono::steady_clock;

// slapd and slapadd from the Debian package, or wherever PATH finds them.
std::string findTool(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/local/sbin", "/sbin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    if (const char* path = std::getenv("PATH")) {
        std::string all(path);
        size_t start = 0;
        while (start <= all.size()) {
            // A missing colon gives npos, clamped to the size, so the last element is tried too:
            // for "/a:/b" end is 2, then 5, and start = 6 ends the loop. Empty elements fail the
            // end > start test.
            const size_t end = std::min(all.find(':', start), all.size());
            const std::string candidate = all.substr(start, end - start) + "/" + name;
            if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    }
    throw std::runtime_error(name + " not found: run scripts/setup.sh");
}

// Inside single quotes the shell takes every character literally except the quote itself, so that
// one is closed, escaped and reopened: a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// A listener on the port completes the connection. This doesn't show whose listener it is; the
// constructor checks the pid file for that.
bool portAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The last entry must end without a blank line: the constructor appends its userPassword line,
// then the blank line that closes it.
const char kBaseEntries[] =
    "dn: dc=zep,dc=test\n"
    "objectClass: domain\n"
    "dc: zep\n"
    "\n"
    "dn: ou=people,dc=zep,dc=test\n"
    "objectClass: organizationalUnit\n"
    "ou: people\n"
    "\n"
    "dn: uid=reader,ou=people,dc=zep,dc=test\n"
    "objectClass: inetOrgPerson\n"
    "uid: reader\n"
    "cn: reader\n"
    "sn: reader\n";

}  // namespace

std::string base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < bytes.size()) {
        // One or two bytes are left. "M" (0x4D) gives indices 19 and 16, hence "TQ=="; "Ma" gives
        // 19, 22 and 4, hence "TWE=".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // sin_port stays 0, which makes bind pick an unused port; getsockname then reads which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string SlapdFixture::caEntry(const std::string& dn, const std::vector<std::string>& caCertificates,
                                  const std::vector<std::string>& crls, const std::vector<std::string>& arls) {
    const size_t eq = dn.find('=');
    // For "cn=CA1,dc=zep" eq is 2 and the comma is at 6, so 3 characters, "CA1", are taken.
    // Without a comma the count is huge and substr stops at the end.
    const std::string cn = dn.substr(eq + 1, dn.find(',') - eq - 1);
    std::string out = "dn: " + dn + "\nobjectClass: applicationProcess\nobjectClass: pkiCA\ncn: " + cn + "\n";
    for (const auto& c : caCertificates) out += "cACertificate;binary:: " + base64(c) + "\n";
    for (const auto& c : crls) out += "certificateRevocationList;binary:: " + base64(c) + "\n";
    for (const auto& c : arls) out += "authorityRevocationList;binary:: " + base64(c) + "\n";
    return out + "\n";
}

std::string SlapdFixture::referralEntry(const std::string& dn, const std::string& ref) {
    const size_t eq = dn.find('=');
    const std::string cn = dn.substr(eq + 1, dn.find(',') - eq - 1);
    return "dn: " + dn + "\nobjectClass: referral\nobjectClass: extensibleObject\ncn: " + cn + "\nref: " + ref +
           "\n\n";
}

SlapdFixture::SlapdFixture(const Options& options) {
    const std::string slapd = findTool("slapd");
    const std::string slapadd = findTool("slapadd");
    const std::string conf = m_dir.file("slapd.conf");
    ::mkdir(m_dir.file("db").c_str(), 0700);

    std::string c;
    for (const char* schema : {"core", "cosine", "inetorgperson"})
        c += std::string("include /etc/ldap/schema/") + schema + ".schema\n";
    c += "modulepath /usr/lib/ldap\nmoduleload back_mdb\n";
    c += "pidfile " + m_dir.file("slapd.pid") + "\n";
    if (options.allowBindV2) c += "allow bind_v2\n";
    if (!options.tlsCertFile.empty())
        c += "TLSCertificateFile " + options.tlsCertFile + "\nTLSCertificateKeyFile " + options.tlsKeyFile + "\n";
    // Directives above this line are global; those below belong to this database.
    c += "database mdb\nsuffix \"" + std::string(kSuffix) + "\"\n";
    c += "rootdn \"" + std::string(kRootDN) + "\"\nrootpw " + kRootPassword + "\n";
    c += "directory " + m_dir.file("db") + "\n";
    // slapd applies the first access rule that matches, so this one must precede the general read
    // rule, which would otherwise expose passwords. "auth" lets a bind check the password without
    // making it readable.
    c += "access to attrs=userPassword by anonymous auth by * none\n";
    c += "access to * by * read\n";
    writeFile(conf, c);
    writeFile(m_dir.file("data.ldif"),
              std::string(kBaseEntries) + "userPassword: " + kReaderPassword + "\n\n" + options.ldif);

    int status = -1;
    // slapadd writes the database files directly, so it has to finish before slapd opens them.
    // 2>&1 puts its errors into the exception text.
    const std::string added =
        capture(quote(slapadd) + " -f " + quote(conf) + " -l " + quote(m_dir.file("data.ldif")) + " 2>&1", &status);
    if (status != 0) throw std::runtime_error("slapadd failed:\n" + added);

    const std::string log = m_dir.file("slapd.log");
    const std::string pidFile = m_dir.file("slapd.pid");
    // Another process may take the port between our probe and slapd's bind:
    // then slapd exits at once and a new port is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int port = freeLoopbackPort();
        const std::string url = "ldap://127.0.0.1:" + std::to_string(port) + "/";
        std::vector<std::string> args = {slapd, "-f", conf, "-h", url, "-d", "stats"};
        std::vector<char*> argv;
        // The pointers refer into args, which must not change until execv. The strings are ready
        // before the fork because the child of a threaded process may call only async-signal-safe
        // functions.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // Dies with the test process, also when that one is killed.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died before prctl took effect; then no signal would come, so the
            // child leaves now.
            if (::getppid() != parent) ::_exit(127);
            // Truncated on each attempt, so the search for the bind error below sees only this
            // attempt's output.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = ::open("/dev/null", O_RDONLY);
            if (out < 0 || in < 0) ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        m_pid = pid;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        bool exited = false;
        while (Clock::now() < deadline) {
            // slapd writes its pid file once it holds its port: a listener
            // of another process on that port is never taken for ours.
            if (std::atoi(readFile(pidFile).c_str()) == pid && portAnswers(port)) {
                m_port = port;
                return;
            }
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                exited = true;
                // Already reaped: the pid may be reused, so stop() must not signal it.
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string said = readFile(log);
        if (exited && said.find("Address already in use") != std::string::npos) continue;
        // A constructor that throws gets no destructor call, so a child still running has to be
        // stopped here. After an exit m_pid is -1 and this returns at once.
        stop();
        throw std::runtime_error(std::string(exited ? "slapd exited" : "slapd did not listen within 10 s") +
                                 ":\n" + said);
    }
    throw std::runtime_error("slapd found no free port:\n" + readFile(log));
}

// The body runs before m_dir is destroyed, so slapd has ended when its folder goes.
SlapdFixture::~SlapdFixture() { stop(); }

std::string SlapdFixture::output() const { return readFile(m_dir.file("slapd.log")); }

void SlapdFixture::stop() noexcept {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int st = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &st, 0);
    m_pid = -1;
}

}  // namespace zepkmtest
