// Revocation lists from an LDAP directory: the directory client against a
// private slapd (with ldapsearch as the peer), the connection exports end to
// end through the C interface, a table of bad input (each row bounded in
// time), and the connection records' tables driven by a fake directory
// manager put in place of connectDIR.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kmregistry.h"
#include "kmvalidation.h"
#include "ldapdatasrc.h"
#include "slapdfixture.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "valfixtures.h"
#include "zepasnrfc2253.h"
#include "zepasnutility.h"
#include "zepdir.h"
#include "zepdirtesthooks.h"
#include "zepkm.h"
#include "zepkryutility.h"

using zepkmtest::CertSpec;
using zepkmtest::makeCert;
using zepkmtest::makeCrl;
using zepkmtest::PkiKey;
using zepkmtest::SlapdFixture;
using Clock = std::chrono::steady_clock;

namespace {

ZEPBuffer buf(const std::string& s) { return ZEPBuffer(s.data(), s.size()); }
std::string str(const ZEPBuffer& b) { return b.toString(); }

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Callers dereference the result inside a query's argument list. The temporary lives until the end
// of that full expression, so the reference is valid for the whole query.
std::unique_ptr<ZEPASNx500Name> nameOf(const char* rfc4514) {
    auto n = std::make_unique<ZEPASNx500Name>(0);
    ZEPASNUtility::setRFC2253Name(*n, rfc4514, ZEPASN_STRREP_UTF8);
    return n;
}

// ---- the PKI the directory publishes ----------------------------------------------------------

constexpr const char* kRoot = "CN=LDAP Root,DC=zep,DC=test";
// These texts serve both as issuer names in certificates and as query names. They must name the
// same entries as the DNs in DirPki::ldif(), which differ only in the case of the attribute types.
constexpr const char* kInter = "CN=LDAP Inter,DC=zep,DC=test";
constexpr const char* kGarbageInter = "CN=Garbage Inter,DC=zep,DC=test";
constexpr const char* kReferralInter = "CN=Referral Inter,DC=zep,DC=test";
constexpr const char* kTwoLists = "CN=Two Lists,DC=zep,DC=test";

// Root and intermediates; leaves under each. The revoked leaf is revoked
// only by the intermediate's list, which only the directory holds.
struct DirPki {
    // All the leaves share leafKey; what tells them apart is their issuer, name and serial number.
    // Each intermediate has a key of its own, so its lists and leaves can be checked against its
    // certificate.
    PkiKey rootKey, interKey, leafKey, garbageKey, referralKey;
    std::string root, inter, leaf, revokedLeaf, rootCrl, rootArl, interCrl;
    std::string garbageInter, garbageLeaf, garbageBytes, referralInter, referralLeaf;
    std::string twoListsA, twoListsB;

    DirPki() {
        root = makeCert({kRoot, "", true}, rootKey, rootKey);
        inter = makeCert({kInter, kRoot, true, -1, -86400, 86400 * 365, 2}, interKey, rootKey);
        leaf = makeCert({"CN=Leaf,DC=zep,DC=test", kInter, false, -1, -86400, 86400 * 30, 10}, leafKey, interKey);
        // The last field, 66, is the serial number that ties this leaf to interCrl, which lists 66
        // and 67. The good leaf has 10 and is on no list, so the two differ in outcome only
        // through the directory's answer.
        revokedLeaf =
            makeCert({"CN=Revoked Leaf,DC=zep,DC=test", kInter, false, -1, -86400, 86400 * 30, 66}, leafKey, interKey);
        rootCrl = makeCrl(kRoot, rootKey, {});
        // The root's two lists differ on purpose: rootCrl is empty and rootArl names 99. A query
        // that read the wrong one of the two attributes would return different bytes.
        rootArl = makeCrl(kRoot, rootKey, {99});
        interCrl = makeCrl(kInter, interKey, {66, 67});
        garbageInter = makeCert({kGarbageInter, kRoot, true, -1, -86400, 86400 * 365, 3}, garbageKey, rootKey);
        garbageLeaf = makeCert({"CN=Garbage Leaf,DC=zep,DC=test", kGarbageInter, false, -1, -86400, 86400 * 30, 11},
                               leafKey, garbageKey);
        garbageBytes = "\x30\x03\x02\x01";  // a truncated SEQUENCE, then random bytes
        // The bytes follow a fixed pattern, so each run publishes the same garbage: i = 0 gives
        // 13, i = 1 gives 110. With the four bytes before them the value is 65 bytes long.
        for (int i = 0; i < 61; ++i) garbageBytes.push_back(static_cast<char>((i * 97 + 13) & 0xFF));
        referralInter = makeCert({kReferralInter, kRoot, true, -1, -86400, 86400 * 365, 4}, referralKey, rootKey);
        referralLeaf = makeCert({"CN=Referral Leaf,DC=zep,DC=test", kReferralInter, false, -1, -86400,
                                 86400 * 30, 12},
                                leafKey, referralKey);
        // No certificate is made for the name Two Lists; interKey merely signs both lists. They
        // are fetched and compared as bytes but not validated, so the signer does not matter.
        twoListsA = makeCrl(kTwoLists, interKey, {1});
        twoListsB = makeCrl(kTwoLists, interKey, {2});
    }

    std::string ldif() const {
        // The gaps in the entries are used too: Inter has no authority list, which gives the tests
        // an empty answer, and Two Lists has no certificate. The referral points to a host under
        // .invalid, a domain reserved so that it never resolves, so a client that followed it
        // would get no answer there either.
        return SlapdFixture::caEntry("cn=LDAP Root,dc=zep,dc=test", {root}, {rootCrl}, {rootArl}) +
               SlapdFixture::caEntry("cn=LDAP Inter,dc=zep,dc=test", {inter}, {interCrl}, {}) +
               SlapdFixture::caEntry("cn=Garbage Inter,dc=zep,dc=test", {garbageInter}, {garbageBytes}, {}) +
               SlapdFixture::referralEntry("cn=Referral Inter,dc=zep,dc=test",
                                           "ldap://elsewhere.invalid/cn=Referral%20Inter,dc=zep,dc=test") +
               SlapdFixture::caEntry("cn=Two Lists,dc=zep,dc=test", {}, {twoListsA, twoListsB}, {});
    }
};

DirPki& pki() {
    // Built on first use and then shared by every test in the program. Expected values must come
    // from this one object, because another DirPki would have to make its certificates and lists
    // again and need not match what slapd was loaded with.
    static DirPki p;
    return p;
}

// ---- scripted LDAP peers ------------------------------------------------------------------

// A loopback listener standing in for a directory: it counts connections
// and either closes them, keeps them open without a word, or answers the
// first request (a bind) with a BindResponse of the given result code.
class ScriptedServer {
public:
    enum Mode { CLOSE, SILENT, ANSWER_BIND, ANSWER_BIND_THEN_CLOSE };

    // Port 0 (sin_port is left zero) lets the kernel choose a free port, and getsockname reads it
    // back. The socket is already listening when the thread starts, so a client can connect as
    // soon as the constructor returns; the kernel queues the connection until serve() accepts it.
    explicit ScriptedServer(Mode mode, int resultCode = 0) : m_mode(mode), m_resultCode(resultCode) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            throw std::runtime_error("listener");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The flag must be set before the join, or serve() would not end. m_open has no lock: the
    // thread alone touches it until the join, and only afterwards is it read here.
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_open) ::close(fd);
        ::close(m_fd);
    }
    int port() const { return m_port; }
    // Counts accepted connections. One still waiting in the kernel's queue is missing until
    // serve() gets to it, so a test that expects zero should first leave the listener a moment.
    int connections() const { return m_connections; }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The wait ends after 20 ms even with no client, so m_stop is noticed soon and the
            // destructor does not hang.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++m_connections;
            if (m_mode == CLOSE) {
                ::close(c);
                continue;
            }
            // answer() runs on the accepting thread, so while it waits for a request no other
            // connection is accepted. Connections that stay open are kept in m_open, since closing
            // them would show the client an end of stream where the test wants silence.
            if (m_mode != SILENT) answer(c);
            if (m_mode == ANSWER_BIND_THEN_CLOSE) ::close(c);
            else m_open.push_back(c);
        }
    }
    // LDAPMessage { messageID, bindResponse [APPLICATION 1] { resultCode,
    // matchedDN "", diagnosticMessage "" } }.
    void answer(int c) {
        // Reads one request, up to 2 seconds after the connection, and expects it in a single
        // read. Anything that does not look like an LDAPMessage with a message ID gets no reply,
        // and the caller then closes or keeps the connection as its mode says.
        unsigned char in[512];
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return;
        const ssize_t n = ::read(c, in, sizeof in);
        if (n < 5 || in[0] != 0x30) return;
        // Finds where the contents of the outer SEQUENCE start. In the long form the low seven
        // bits of the second byte count the length bytes that follow: 0x82 gives 2 + 2 = 4. In the
        // short form the header is 2 bytes.
        const size_t header = (in[1] & 0x80) ? 2 + (in[1] & 0x7F) : 2;
        // At least three bytes must follow the header (tag, length and one byte of the INTEGER)
        // before the ID's tag and length are read.
        if (static_cast<size_t>(n) < header + 3 || in[header] != 0x02) return;
        const size_t idLength = in[header + 1];
        // A message ID takes one to four bytes. The check also keeps the copy below within the
        // bytes that were read.
        if (idLength < 1 || idLength > 4 || static_cast<size_t>(n) < header + 2 + idLength) return;
        std::string out = "\x30";
        // The outer length is the ID's tag and length (2), its value, and 9 bytes of bindResponse.
        // For a one-byte ID that is 2 + 1 + 9 = 12, making a message of 14 bytes.
        out.push_back(static_cast<char>(2 + idLength + 9));
        // The ID is echoed byte for byte, since a client matches an answer to its request by it.
        out.append(reinterpret_cast<const char*>(in + header), 2 + idLength);
        out.append("\x61\x07\x0a\x01", 4);
        out.push_back(static_cast<char>(m_resultCode));
        // The count is needed because the literal contains zero bytes; without it the append would
        // stop at the first one and the message would be shorter than its stated length.
        out.append("\x04\x00\x04\x00", 4);
        if (::write(c, out.data(), out.size()) < 0) return;
    }

    Mode m_mode;
    int m_resultCode;
    int m_fd = -1;
    int m_port = 0;
    // The stop flag and the counter are atomic because the test's thread and the serving thread
    // both use them. The mode, result code and port are set before the thread starts and do not
    // change afterwards.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::vector<int> m_open;
    std::thread m_thread;
};

// ---- key databases and chain lists through the C interface ------------------------------------

// Chain list nodes over copies of DER strings (the last one validated).
struct CertList {
    // The initializers rely on the declaration order below: ders must exist before items and nodes
    // take its size. All three vectors get their final size here, so the pointers set in the loop
    // hold; growing any of them later would leave the list pointing at old storage.
    explicit CertList(std::vector<std::string> certificates)
        : ders(std::move(certificates)), items(ders.size()), nodes(ders.size()) {
        for (size_t i = 0; i < ders.size(); ++i) {
            // The C structure wants a pointer to non-const bytes. It points into ders and is not a
            // copy, so the CertList must outlive every call that uses head().
            items[i].derCert = reinterpret_cast<unsigned char*>(const_cast<char*>(ders[i].data()));
            items[i].derCertLen = static_cast<uint32_t>(ders[i].size());
            nodes[i].item = &items[i];
            nodes[i].next = i + 1 < ders.size() ? &nodes[i + 1] : nullptr;
        }
    }
    ZEPKM_CertItemList* head() { return nodes.data(); }
    std::vector<std::string> ders;
    std::vector<ZEPKM_CertItem> items;
    std::vector<ZEPKM_CertItemList> nodes;
};

// A key database in memory holding the root (trusted) and the
// intermediates, with a validator (PKIX and X.509) over it.
class KeyDb {
public:
    // Both certificates go in before the validator is created, so it starts with the complete set.
    // The garbage and referral intermediates are not stored; they reach a validation only through
    // the chain list.
    KeyDb() {
        EXPECT_EQ(ZEPKM_CreateNewKeyDbData("kdb-password", 0, &handle), 0);
        add(pki().root, "root", true);
        add(pki().inter, "inter", false);
        EXPECT_EQ(ZEPKM_CreateCertChainValidator(handle, 3, &validator), 0);
    }
    ~KeyDb() { ZEPKM_CloseKeyDb(handle); }
    // Writes straight to the data store, past the C interface. A failed ASSERT_ returns from this
    // function only, so the constructor carries on and the test then fails at its later checks as
    // well.
    void add(const std::string& der, const std::string& label, bool trusted) {
        DB_List::Item entry = DBList_get(handle);
        ASSERT_TRUE(entry.get());
        ZEPCertItem item(buf(der), zepkmtest::TestLabel(label));
        item.setTrusted(trusted);
        ASSERT_NE(entry->getDataStore()->insertItem(item), 0);
        // The insert bypassed the C interface, so the entry's validation manager is dropped by
        // hand once the store has changed.
        entry->dropValManager();
    }
    // The chain [intermediate, leaf] through the validator.
    int validate(const std::string& intermediate, const std::string& leaf) {
        // The last node is the certificate being validated, so the leaf has to come after its
        // intermediate.
        CertList list({intermediate, leaf});
        // 7 is neither answer, so a call that returns without setting the flag is caught below,
        // whatever its return code. The flag must be 1 with return code 0 and 0 with any other.
        unsigned char valid = 7;
        const int rc = ZEPKM_ValidateCertChainList(validator, list.head(), &valid);
        EXPECT_EQ(valid, rc == 0 ? 1 : 0);
        return rc;
    }
    ZEPKM_DB_HANDLE handle = 0;
    ZEPKM_CERTVAL_HANDLE validator = nullptr;
};

// ---- the slapd suites ---------------------------------------------------------------------------

// One slapd per test program (ctest runs each test in a program of its
// own), offering StartTLS with an openssl-made certificate for 127.0.0.1.
class Directory : public ::testing::Test {
protected:
    // A failure while preparing the files or slapd is kept in s_error instead of being thrown.
    // s_slapd then stays null, and SetUp() fails each test with the saved text.
    static void SetUpTestSuite() {
        ASSERT_EQ(ZEPKM_Init(), 0);
        try {
            s_files = new zepkmtest::TempDir();
            int status = -1;
            const std::string out = zepkmtest::capture(
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1"
                " -addext subjectAltName=IP:127.0.0.1 -keyout " + s_files->file("server.key") + " -out " +
                    s_files->file("server.pem") + " 2>&1",
                &status);
            if (status != 0) throw std::runtime_error("openssl req failed: " + out);
            // A valid CA certificate that did not issue the server's: StartTLS with this file must
            // be refused for lack of trust, not because the file is unreadable.
            zepkmtest::writeFile(s_files->file("other-ca.pem"), zepkmtest::certPem({pki().root}));
            SlapdFixture::Options options;
            options.ldif = pki().ldif();
            options.tlsCertFile = s_files->file("server.pem");
            options.tlsKeyFile = s_files->file("server.key");
            s_slapd = new SlapdFixture(options);
        } catch (const std::exception& e) {
            s_error = e.what();
        }
    }
    static void TearDownTestSuite() {
        // slapd goes first because it was started with certificate and key files from the
        // temporary directory.
        delete s_slapd;
        s_slapd = nullptr;
        delete s_files;
        s_files = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_slapd, nullptr) << s_error; }

    static int port() { return s_slapd->port(); }
    static std::string file(const char* name) { return s_files->file(name); }

    // The defaults describe an anonymous LDAPv3 connection without additional text. A maxValues of
    // 0 does not mean that no value is allowed: info() reads both lists of the Two Lists entry.
    // password must not be null, since strlen is applied to it.
    static ZEPDIRConnectInfo::LDAP info(int timeout = 0, int maxValues = 0, const char* bind = "",
                                        const char* password = "", const char* extra = "",
                                        ZEPDIRConnectInfo::LDAPVersion version = ZEPDIRConnectInfo::VERSION_3) {
        return ZEPDIRConnectInfo::LDAP("127.0.0.1", port(), timeout, maxValues, false, bind,
                                       ZEPASNCBuffer(password, std::strlen(password)), extra, nullptr, version,
                                       ZEPDIRConnectInfo::ERROR_LEVEL_DEFAULT);
    }

    static SlapdFixture* s_slapd;
    static zepkmtest::TempDir* s_files;
    static std::string s_error;
};

SlapdFixture* Directory::s_slapd = nullptr;
zepkmtest::TempDir* Directory::s_files = nullptr;
std::string Directory::s_error;

// Encodes each object again, in container order. Comparing the result with the published bytes
// shows that nothing was lost between the directory and the decoded object. Certificate and list
// containers both go through here.
std::vector<std::string> ders(const ZEPASNObjectContainer& c) {
    std::vector<std::string> out;
    for (size_t i = 0; i < c.size(); ++i) out.push_back(str(ZEPASNUtility::getDEREncoding(*c[i])));
    return out;
}

TEST_F(Directory, QueriesReadEachAttributeOfTheEntryNamed) {
    auto dir = ZEPDIRManager::connectDIR(info());
    const DirPki& p = pki();
    // The root entry holds a certificate, a revocation list and an authority list, all different.
    // Each of these three queries must therefore have read its own attribute.
    EXPECT_EQ(ders(*dir->getCACertificates(*nameOf(kRoot))), std::vector<std::string>{p.root});
    EXPECT_EQ(ders(*dir->getCRLs(*nameOf(kRoot))), std::vector<std::string>{p.rootCrl});
    EXPECT_EQ(ders(*dir->getARLs(*nameOf(kRoot))), std::vector<std::string>{p.rootArl});
    EXPECT_EQ(ders(*dir->getCRLs(*nameOf(kInter))), std::vector<std::string>{p.interCrl});
    EXPECT_EQ(ders(*dir->getCRLs(*nameOf(kTwoLists))), (std::vector<std::string>{p.twoListsA, p.twoListsB}));
    // An entry without the attribute, and no entry at all: empty answers.
    EXPECT_TRUE(dir->getUserCertificates(*nameOf(kRoot))->empty());
    EXPECT_TRUE(dir->getARLs(*nameOf(kInter))->empty());
    // One name is missing below the published tree and the next lies outside it. Both must give an
    // empty container and not an exception, just like an entry without the attribute.
    EXPECT_TRUE(dir->getCRLs(*nameOf("CN=Nobody,DC=zep,DC=test"))->empty());
    EXPECT_TRUE(dir->getCRLs(*nameOf("CN=Nobody,DC=elsewhere"))->empty());

    // Through a URL naming the same entry and attribute.
    const std::string url = "ldap://127.0.0.1:" + std::to_string(port()) +
                            "/cn=LDAP%20Inter,dc=zep,dc=test?certificateRevocationList;binary?base";
    EXPECT_EQ(ders(*dir->getViaURI(url)), std::vector<std::string>{p.interCrl});
    // This URL leaves the scope out. The LDAP URL format then takes base, so it must be followed
    // like the one before.
    const std::string noScope =
        "ldap://127.0.0.1:" + std::to_string(port()) + "/cn=LDAP%20Root,dc=zep,dc=test?cACertificate;binary";
    EXPECT_EQ(ders(*dir->getViaURI(noScope)), std::vector<std::string>{p.root});
}

TEST_F(Directory, FetchedListEqualsWhatLdapsearchPrints) {
    int status = -1;
    // ldif-wrap=no keeps each value on one line. With the usual wrapping the Base64 text would
    // continue on further lines and the line-by-line search below would decode only its first
    // part.
    const std::string out = zepkmtest::capture("ldapsearch -x -o ldif-wrap=no -H ldap://127.0.0.1:" +
                                                   std::to_string(port()) +
                                                   " -b 'cn=LDAP Inter,dc=zep,dc=test' -s base"
                                                   " 'certificateRevocationList;binary' 2>&1",
                                               &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> printed;
    std::istringstream lines(out);
    // In LDIF two colons after the attribute name mark a Base64 value. The key includes the blank
    // after them, so substr leaves nothing but the encoded text.
    const std::string key = "certificateRevocationList;binary:: ";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key, 0) == 0) printed.push_back(str(ZEPKRYUtility::decodeData_BASE64(buf(line.substr(key.size())))));
    ASSERT_EQ(printed.size(), 1u) << out;

    auto dir = ZEPDIRManager::connectDIR(info());
    EXPECT_EQ(ders(*dir->getCRLs(*nameOf(kInter))), printed);
}

TEST_F(Directory, AnswerFailuresRaiseWithDnAndAttribute) {
    // Runs a query that has to throw and checks two things: the error number, and that the text
    // contains the given fragment, so a message without the entry or the cause also fails. An
    // exception of another type is not caught here.
    auto expectQueryFailure = [](const std::function<void()>& query, const std::string& mentions) {
        try {
            query();
            ADD_FAILURE() << "no exception; expected one naming " << mentions;
        } catch (const ZEPDIRException& e) {
            EXPECT_EQ(e.getError(), ZEPDIR_ERR_QUERY);
            EXPECT_NE(std::string(e.getText()).find(mentions), std::string::npos) << e.getText();
        }
    };
    auto dir = ZEPDIRManager::connectDIR(info());
    expectQueryFailure([&] { dir->getCRLs(*nameOf(kGarbageInter)); },
                       "CN=Garbage Inter,DC=zep,DC=test\" attribute certificateRevocationList;binary");
    expectQueryFailure([&] { dir->getCRLs(*nameOf(kReferralInter)); }, "referral");
    // More values than the limit.
    auto limited = ZEPDIRManager::connectDIR(info(0, 1));
    // Two values against a limit of 1 fail the whole query; the caller does not get a shortened
    // answer. The next line is the boundary: with a limit of 2 both values are returned.
    expectQueryFailure([&] { limited->getCRLs(*nameOf(kTwoLists)); }, "more than 1 values");
    EXPECT_EQ(ZEPDIRManager::connectDIR(info(0, 2))->getCRLs(*nameOf(kTwoLists))->size(), 2u);
}

TEST_F(Directory, BindsAsReaderRootAnonymousOverLdapv2AndStartTLS) {
    const std::string tls = "tls=starttls cacert=" + file("server.pem");
    struct Row {
        const char* name;
        ZEPDIRConnectInfo::LDAP info;
    };
    const std::vector<Row> rows = {
        {"anonymous", info()},
        {"reader", info(0, 0, SlapdFixture::kReaderDN, SlapdFixture::kReaderPassword)},
        {"root", info(0, 0, SlapdFixture::kRootDN, SlapdFixture::kRootPassword)},
        {"reader over LDAPv2", info(0, 0, SlapdFixture::kReaderDN, SlapdFixture::kReaderPassword, "",
                                    ZEPDIRConnectInfo::VERSION_2)},
        {"reader over StartTLS", info(0, 0, SlapdFixture::kReaderDN, SlapdFixture::kReaderPassword, tls.c_str())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto dir = ZEPDIRManager::connectDIR(row.info);
        // Connecting explicitly first separates a failed bind from a failed query. The query that
        // follows shows that the bound connection can really be used.
        EXPECT_NO_THROW(dir->connect());
        EXPECT_EQ(ders(*dir->getCRLs(*nameOf(kInter))), std::vector<std::string>{pki().interCrl});
        // A clone opens a connection of its own and outlives the original.
        auto copy = dir->clone();
        // The original is destroyed before the clone's first query, so a clone that borrowed its
        // connection or settings would fail here.
        dir.reset();
        EXPECT_EQ(ders(*copy->getCACertificates(*nameOf(kRoot))), std::vector<std::string>{pki().root});
    }
}

// The connection exports from creation to revocation: the revoked leaf is
// revoked only in the directory.
TEST_F(Directory, ValidationSeesRevocationOnlyTheDirectoryHolds) {
    KeyDb db;
    const DirPki& p = pki();
    // The baseline: without a directory the revoked leaf validates. The refusals below can
    // therefore only come from the list that the directory supplies.
    EXPECT_EQ(db.validate(p.inter, p.revokedLeaf), 0);

    ZEPKM_LDAPConnInfoHandle conn = nullptr;
    int status = 7;
    ASSERT_EQ(ZEPKM_CreateLDAPConnInfo("127.0.0.1", port(), SlapdFixture::kReaderDN, SlapdFixture::kReaderPassword,
                                       3, &conn, &status),
              0);
    EXPECT_EQ(status, 0);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(ZEPKM_InsertLDAPConnInfo(db.validator, conn), 0);
    EXPECT_EQ(db.validate(p.inter, p.revokedLeaf), ZEPKM_ERR_CERT_REVOKED);
    // The good leaf must still pass. Otherwise a directory that made every validation fail would
    // look the same as one that reports the revocation.
    EXPECT_EQ(db.validate(p.inter, p.leaf), 0);

    // The validator keeps copies of its own.
    ZEPKM_FreeLDAPConnInfo(&conn);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(db.validate(p.inter, p.revokedLeaf), ZEPKM_ERR_CERT_REVOKED);

    // A second insert replaces the directory: an unreachable one fails
    // every validation, and inserting the real one again mends that.
    ZEPKM_LDAPConnInfoHandle nowhere = nullptr;
    ASSERT_EQ(ZEPKM_CreateLDAPConnInfo("127.0.0.1", zepkmtest::freeLoopbackPort(), nullptr, nullptr, 3, &nowhere,
                                       &status),
              0);
    // Status 1 with return code 0 means that the handle exists although the server could not be
    // reached. Such a handle can be inserted, and the failure then shows up in each validation.
    EXPECT_EQ(status, 1);
    ASSERT_EQ(ZEPKM_InsertLDAPConnInfo(db.validator, nowhere), 0);
    EXPECT_EQ(db.validate(p.inter, p.leaf), ZEPKM_ERR_LDAP_QUERY_ENTRY_FAILED);
    ZEPKM_FreeLDAPConnInfo(&nowhere);

    const std::string tls = "tls=starttls cacert=" + file("server.pem");
    struct Row {
        const char* name;
        const char* extra;
        int version;
    };
    // Version 20 selects LDAPv2. Every row replaces the directory of the row before, the first one
    // that of the unreachable server, so the good leaf passing also shows that the replacement
    // took effect.
    for (const Row& row : std::vector<Row>{{"LDAPv3", nullptr, 3}, {"LDAPv2", nullptr, 20}, {"StartTLS", tls.c_str(), 3}}) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(ZEPKM_CreateLDAPConnInfoEx("127.0.0.1", port(), SlapdFixture::kReaderDN,
                                             SlapdFixture::kReaderPassword, row.extra, row.version, &conn, &status),
                  0);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(ZEPKM_InsertLDAPConnInfo(db.validator, conn), 0);
        // Freed before the validations, which must manage with the validator's own copies.
        ZEPKM_FreeLDAPConnInfo(&conn);
        EXPECT_EQ(db.validate(p.inter, p.revokedLeaf), ZEPKM_ERR_CERT_REVOKED);
        EXPECT_EQ(db.validate(p.inter, p.leaf), 0);
    }
}

TEST_F(Directory, PasswordOverPlainLdapWarnsOnceAndIsNeverTraced) {
    ZEPKM_LDAPConnInfoHandle conn = nullptr;
    int status = 7;
    {
        zepkmtest::TraceCapture trace;
        ASSERT_EQ(ZEPKM_CreateLDAPConnInfoEx("127.0.0.1", port(), SlapdFixture::kReaderDN,
                                             SlapdFixture::kReaderPassword, nullptr, 3, &conn, &status),
                  0);
        // The password is searched for in the raw trace file and not only in the parsed texts, so
        // it would be found in any field of a record.
        const std::string all = zepkmtest::readFile(trace.path());
        EXPECT_EQ(all.find(SlapdFixture::kReaderPassword), std::string::npos);
        int warnings = 0;
        for (const std::string& t : trace.texts())
            if (t.find("password sent without TLS") != std::string::npos) ++warnings;
        EXPECT_EQ(warnings, 1) << all;
        // The trace spells the function differently from the export called above. The two checks
        // that follow show that the call was traced at all; without them an empty trace would pass
        // the password check.
        EXPECT_NE(all.find("ZEPKM_CreateLDAPConnectionInfoEx"), std::string::npos);
        EXPECT_NE(all.find("ldapConnInfoHandle"), std::string::npos);
    }
    ZEPKM_FreeLDAPConnInfo(&conn);
    {
        // A second capture in a block of its own, so that the first has ended and its warning
        // cannot be found here. With StartTLS the same password must give no warning.
        zepkmtest::TraceCapture trace;
        const std::string tls = "tls=starttls cacert=" + file("server.pem");
        ASSERT_EQ(ZEPKM_CreateLDAPConnInfoEx("127.0.0.1", port(), SlapdFixture::kReaderDN,
                                             SlapdFixture::kReaderPassword, tls.c_str(), 3, &conn, &status),
                  0);
        EXPECT_EQ(zepkmtest::readFile(trace.path()).find("password sent without TLS"), std::string::npos);
    }
    ZEPKM_FreeLDAPConnInfo(&conn);
}

// Outside input that must fail quickly and cleanly: creation through the C
// interface, then (when a handle results) a validation through it.
TEST_F(Directory, BadInputFailsWithinItsTimeout) {
    // Four peers for what slapd will not do on request: say nothing, count the connections made to
    // it, and answer a bind with noSuchObject (32) or protocolError (2). They are declared before
    // the key database, so they outlive it and the directory connections its validator holds.
    ScriptedServer silent(ScriptedServer::SILENT);
    ScriptedServer counting(ScriptedServer::CLOSE);
    ScriptedServer noSuchObject(ScriptedServer::ANSWER_BIND, 32);
    ScriptedServer protocolError(ScriptedServer::ANSWER_BIND, 2);
    // A loopback port with no listener: connections to it are refused at once, so the row that
    // uses it needs no timeout setting.
    const int nobody = zepkmtest::freeLoopbackPort();
    const std::string untrusted = "tls=starttls cacert=" + file("other-ca.pem");
    const std::string missingCa = "tls=starttls cacert=" + file("no-such-file.pem");
    const DirPki& p = pki();
    enum Chain { NONE, GOOD, GARBAGE, REFERRAL };
    struct Row {
        std::string name;
        std::string host;
        int port;
        const char* bind;
        const char* password;
        std::string extra;
        int version;
        // rc and status belong together. A 65 with status 0 was refused before any attempt to
        // connect. A 0 with status 1 gives a handle for a server that could not be reached. 143,
        // 144 and 145 with status 1 are failed connection attempts, and those leave no handle.
        int rc;
        int status;
        Chain chain;  // validated through the handle when one results
        int validation;
        double bound;  // seconds, for creation and validation each
    };
    const char* reader = SlapdFixture::kReaderDN;
    const char* readerPw = SlapdFixture::kReaderPassword;
    const int slapd = port();
    // The silent peers get timeout=1 and a bound of 2 seconds, so the wait fits in with some room;
    // all other rows must finish within one second. The referral and garbage rows are created
    // normally, since nothing is wrong until a validation asks for that intermediate's list. Only
    // rows with return code 0 name a chain, because the others have no handle to validate with.
    const std::vector<Row> rows = {
        {"nothing listening", "127.0.0.1", nobody, nullptr, nullptr, "", 3, 0, 1, GOOD, 145, 1.0},
        {"a listener that never answers", "127.0.0.1", silent.port(), reader, readerPw, "timeout=1", 3, 0, 1, GOOD,
         145, 2.0},
        {"a listener that never answers StartTLS", "127.0.0.1", silent.port(), nullptr, nullptr,
         "timeout=1 tls=starttls", 3, 0, 1, GOOD, 145, 2.0},
        {"blank in host", "dir host", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"slash in host", "127.0.0.1/x", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"query in host", "dir?x", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"fragment in host", "dir#x", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"user in host", "me@127.0.0.1", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"empty host", "", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"port in host", "127.0.0.1:389", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"bad IPv4", "127.0.0.256", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"unbracketed IPv6", "::1", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"bad IPv6", "[::g]", slapd, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"negative port", "127.0.0.1", -1, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"port past 65535", "127.0.0.1", 65536, nullptr, nullptr, "", 3, 65, 0, NONE, 0, 1.0},
        {"bind name no DN", "127.0.0.1", slapd, "reader", readerPw, "", 3, 65, 0, NONE, 0, 1.0},
        {"bind name half a DN", "127.0.0.1", slapd, "uid=reader,", readerPw, "", 3, 65, 0, NONE, 0, 1.0},
        {"unknown setting", "127.0.0.1", slapd, nullptr, nullptr, "colour=blue", 3, 65, 0, NONE, 0, 1.0},
        {"setting without value", "127.0.0.1", slapd, nullptr, nullptr, "starttls", 3, 65, 0, NONE, 0, 1.0},
        {"timeout 0", "127.0.0.1", slapd, nullptr, nullptr, "timeout=0", 3, 65, 0, NONE, 0, 1.0},
        {"timeout not a number", "127.0.0.1", slapd, nullptr, nullptr, "timeout=1s", 3, 65, 0, NONE, 0, 1.0},
        {"timeout twice", "127.0.0.1", slapd, nullptr, nullptr, "timeout=1 timeout=2", 3, 65, 0, NONE, 0, 1.0},
        {"unknown TLS mode", "127.0.0.1", slapd, nullptr, nullptr, "tls=ldaps", 3, 65, 0, NONE, 0, 1.0},
        {"CA file without TLS", "127.0.0.1", slapd, nullptr, nullptr, "cacert=/etc/hostname", 3, 65, 0, NONE, 0, 1.0},
        {"StartTLS over LDAPv2", "127.0.0.1", slapd, nullptr, nullptr, "tls=starttls", 20, 65, 0, NONE, 0, 1.0},
        {"referral entry", "127.0.0.1", slapd, nullptr, nullptr, "", 3, 0, 0, REFERRAL, 145, 1.0},
        {"garbage revocation list", "127.0.0.1", slapd, reader, readerPw, "", 3, 0, 0, GARBAGE, 145, 1.0},
        {"wrong password", "127.0.0.1", slapd, reader, "not-it", "", 3, 144, 1, NONE, 0, 1.0},
        {"wrong root password", "127.0.0.1", slapd, SlapdFixture::kRootDN, "not-it", "", 3, 144, 1, NONE, 0, 1.0},
        // slapd answers an unknown name as it answers a wrong password.
        {"unknown name in the directory", "127.0.0.1", slapd, "uid=nobody,ou=people,dc=zep,dc=test", "pw", "", 3,
         144, 1, NONE, 0, 1.0},
        {"a server that answers noSuchObject", "127.0.0.1", noSuchObject.port(), "uid=nobody,dc=zep,dc=test", "pw",
         "", 3, 143, 1, NONE, 0, 1.0},
        {"bind name without password", "127.0.0.1", counting.port(), reader, "", "", 3, 144, 1, NONE, 0, 1.0},
        {"bind name with a NULL password", "127.0.0.1", counting.port(), reader, nullptr, "", 3, 144, 1, NONE, 0, 1.0},
        {"a refused LDAPv2 bind", "127.0.0.1", protocolError.port(), reader, readerPw, "", 20, 145, 1, NONE, 0, 1.0},
        {"an untrusted server certificate", "127.0.0.1", slapd, reader, readerPw, untrusted, 3, 145, 1, NONE, 0, 1.0},
        {"a CA file that is not there", "127.0.0.1", slapd, reader, readerPw, missingCa, 3, 145, 1, NONE, 0, 1.0},
    };
    // Each insert replaces the directory of the row before.
    KeyDb db;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts as a non-null value, so the check below also shows that a failed creation stores
        // a null handle and does not leave the variable alone.
        ZEPKM_LDAPConnInfoHandle conn = reinterpret_cast<ZEPKM_LDAPConnInfoHandle>(1);
        int status = 7;
        auto start = Clock::now();
        EXPECT_EQ(ZEPKM_CreateLDAPConnInfoEx(row.host.c_str(), row.port, row.bind, row.password, row.extra.c_str(),
                                             row.version, &conn, &status),
                  row.rc);
        EXPECT_LT(secondsSince(start), row.bound);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(conn != nullptr, row.rc == 0);
        if (!conn) continue;
        ASSERT_EQ(ZEPKM_InsertLDAPConnInfo(db.validator, conn), 0);
        // The clock starts again, because creation and validation each get the full bound.
        start = Clock::now();
        switch (row.chain) {
            // Chains are chosen by the issuer whose list must be fetched. The good chain fails
            // here only because the directory cannot be reached, while the garbage and referral
            // chains use a working one and fail on the intermediate's entry.
            case GOOD: EXPECT_EQ(db.validate(p.inter, p.leaf), row.validation); break;
            case GARBAGE: EXPECT_EQ(db.validate(p.garbageInter, p.garbageLeaf), row.validation); break;
            case REFERRAL: EXPECT_EQ(db.validate(p.referralInter, p.referralLeaf), row.validation); break;
            case NONE: break;
        }
        EXPECT_LT(secondsSince(start), row.bound);
        ZEPKM_FreeLDAPConnInfo(&conn);
    }
    // Nothing was sent for a bind name without password.
    EXPECT_EQ(counting.connections(), 0);
}

// A directory that drops every connection after the bind: a query on a
// connection found dropped connects once more, then fails; the next query
// starts with a new connection.
TEST_F(Directory, DroppedConnectionFailsTheQueryOnly) {
    // Result code 0 lets the bind succeed, so connect() returns normally, and the connection is
    // closed straight after the answer.
    ScriptedServer dropping(ScriptedServer::ANSWER_BIND_THEN_CLOSE, 0);
    auto dir = ZEPDIRManager::connectDIR(ZEPDIRConnectInfo::LDAP(
        "127.0.0.1", dropping.port(), 1, 0, false, "", ZEPASNCBuffer(), "", nullptr, ZEPDIRConnectInfo::VERSION_3,
        ZEPDIRConnectInfo::ERROR_LEVEL_DEFAULT));
    ASSERT_NO_THROW(dir->connect());
    // Leaves time for the close to arrive, so the first query finds the connection already dropped
    // and not still apparently open.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 3; ++i) {
        try {
            dir->getCRLs(*nameOf(kInter));
            ADD_FAILURE() << "an answer from a dropped connection";
        } catch (const ZEPDIRException& e) {
            EXPECT_EQ(e.getError(), ZEPDIR_ERR_QUERY);
        }
    }
    dir.reset();
    // connect() makes the first connection and each of the three queries one more: 1 + 3 = 4. A
    // higher count would mean that a query kept trying, a lower one that a query gave up without
    // reconnecting.
    EXPECT_EQ(dropping.connections(), 4);
}

// A URL that is not one the connection may follow is refused before any
// connection is made, to its own server or another.
TEST_F(Directory, UrlsOfOtherServersAndFormsAreRefusedUnsent) {
    ScriptedServer own(ScriptedServer::CLOSE);
    ScriptedServer other(ScriptedServer::CLOSE);
    // Creating the manager does not connect; only a query or connect() would. Any connection
    // counted at the end must therefore come from one of the URLs.
    LDAPDataSource source(ZEPDIRManager::connectDIR(ZEPDIRConnectInfo::LDAP(
        "127.0.0.1", own.port(), 1, 0, false, "", ZEPASNCBuffer(), "", nullptr, ZEPDIRConnectInfo::VERSION_3,
        ZEPDIRConnectInfo::ERROR_LEVEL_DEFAULT)));
    const std::string self = "ldap://127.0.0.1:" + std::to_string(own.port());
    const std::string entry = "/cn=LDAP%20Inter,dc=zep,dc=test";
    const std::string crl = "certificateRevocationList;binary";
    const std::vector<std::string> urls = {
        "not a URL",
        "",
        "ldaps://127.0.0.1:" + std::to_string(own.port()) + entry + "?" + crl + "?base",
        "http://127.0.0.1:" + std::to_string(own.port()) + entry + "?" + crl + "?base",
        "ldap://127.0.0.1:" + std::to_string(other.port()) + entry + "?" + crl + "?base",
        "ldap://localhost:" + std::to_string(own.port()) + entry + "?" + crl + "?base",
        "ldap:///cn=x?" + crl + "?base",
        self + entry + "?cn?base",
        self + entry + "?userPassword?base",
        self + entry + "??base",
        self + entry + "?" + crl + ",cACertificate;binary?base",
        self + entry + "?" + crl + "?sub",
        self + entry + "?" + crl + "?one",
        self + entry + "?" + crl + "?base?(cn=*)",
        self + entry + "?" + crl + "?base?" "?!x-critical",
        self + "/?" + crl + "?base",
        self + "/not%20a%20dn?" + crl + "?base",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        try {
            source.getViaURI(url);
            ADD_FAILURE() << "accepted";
        } catch (const ZEPException& e) {
            // The refusal carries the same number as a failed query. The number alone thus does
            // not show that nothing was sent, which is why the connections are counted below.
            EXPECT_EQ(e.getError(), ZEPDIR_ERR_QUERY);
        }
    }
    // The listeners had a moment to see a connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(own.connections(), 0);
    EXPECT_EQ(other.connections(), 0);
}

// ---- the fake directory manager ---------------------------------------------------------------------

// What the fake managers of one test saw and answer.
struct FakeLog {
    // Guards descriptions and calls. The counters are atomic instead, while onConnect and crls are
    // read without the lock and must be set before any manager is used.
    std::mutex mutex;
    std::vector<std::unique_ptr<ZEPDIRConnectInfo>> descriptions;
    std::vector<std::string> calls;  // "<manager id> <query> <argument>"
    // live goes up with each manager and down with its destruction, so 0 means that none is left.
    // made only goes up and supplies the ids; clones counts towards made as well.
    std::atomic<int> live{0}, made{0}, clones{0}, connects{0};
    std::function<void()> onConnect;
    std::vector<std::string> crls;  // DER answered by getCRLs
};

class FakeDirManager : public ZEPDIRManager {
public:
    // Ids start at 1. The initializer has to go through m_log, because log has already been moved
    // from; this works because m_log is declared before m_id.
    explicit FakeDirManager(std::shared_ptr<FakeLog> log) : m_log(std::move(log)), m_id(++m_log->made) {
        ++m_log->live;
    }
    ~FakeDirManager() override { --m_log->live; }
    // A clone shares the log but gets the next id, so the recorded calls show whether the original
    // or a copy was asked.
    std::unique_ptr<ZEPDIRManager> clone() const override {
        ++m_log->clones;
        return std::make_unique<FakeDirManager>(m_log);
    }
    // Answers with the root certificate whatever the subject is; the name asked for is only
    // recorded. The container is created as ZEP_OWNED and takes the pointer that release() gives
    // up.
    std::unique_ptr<ZEPASNCertificateContainer> getCACertificates(const ZEPASNx500Name& subject) override {
        note("getCACertificates", ZEPASNUtility::getRFC2253String(subject));
        auto out = std::make_unique<ZEPASNCertificateContainer>(ZEP_OWNED);
        auto c = std::make_unique<ZEPASNx509Certificate>(0);
        ZEPASNUtility::setDEREncoding(buf(pki().root), *c);
        out->push_back(c.release());
        return out;
    }
    std::unique_ptr<ZEPASNCertificateContainer> getUserCertificates(const ZEPASNx500Name& subject) override {
        note("getUserCertificates", ZEPASNUtility::getRFC2253String(subject));
        return std::make_unique<ZEPASNCertificateContainer>(ZEP_OWNED);
    }
    std::unique_ptr<ZEPASNCRLContainer> getARLs(const ZEPASNx500Name& issuer) override {
        note("getARLs", ZEPASNUtility::getRFC2253String(issuer));
        return std::make_unique<ZEPASNCRLContainer>(ZEP_OWNED);
    }
    std::unique_ptr<ZEPASNCRLContainer> getCRLs(const ZEPASNx500Name& issuer) override {
        note("getCRLs", ZEPASNUtility::getRFC2253String(issuer));
        auto out = std::make_unique<ZEPASNCRLContainer>(ZEP_OWNED);
        for (const std::string& d : m_log->crls) {
            auto c = std::make_unique<ZEPASNCertificateList>(0);
            ZEPASNUtility::setDEREncoding(buf(d), *c);
            // Only lists issued by the name asked for are returned, compared in text form. A list
            // for another issuer is dropped when c goes out of scope, so a query for the root does
            // not get the intermediate's list.
            if (ZEPASNUtility::getRFC2253String(c->tbsCertList.issuer) == ZEPASNUtility::getRFC2253String(issuer))
                out->push_back(c.release());
        }
        return out;
    }
    std::unique_ptr<ZEPASNObjectContainer> getViaURI(const ZEPString& uri) override {
        note("getViaURI", uri);
        return std::make_unique<ZEPASNObjectContainer>(ZEP_OWNED);
    }
    // The attempt is counted before onConnect runs, since onConnect may throw to play a failed
    // connection.
    void connect() override {
        ++m_log->connects;
        if (m_log->onConnect) m_log->onConnect();
    }

private:
    // Records a line such as "1 getCRLs CN=LDAP Inter,DC=zep,DC=test". The tests compare these
    // lines as text, so the format must stay as it is.
    void note(const char* query, const std::string& argument) {
        std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->calls.push_back(std::to_string(m_id) + " " + query + " " + argument);
    }
    std::shared_ptr<FakeLog> m_log;
    int m_id;
};

// Puts fake managers behind connectDIR for its lifetime.
class FakeDirectory {
public:
    // The hook keeps its own shared_ptr to the log, so the log stays valid for as long as the hook
    // or any manager holds it. The hook is global, so only one FakeDirectory should exist at a
    // time.
    FakeDirectory() : log(std::make_shared<FakeLog>()) {
        std::shared_ptr<FakeLog> l = log;
        ZEPDIRTestHooks::setConnectDIR([l](const ZEPDIRConnectInfo& info) -> std::unique_ptr<ZEPDIRManager> {
            {
                std::lock_guard<std::mutex> lock(l->mutex);
                // The description is passed by reference and belongs to the caller, so a clone is
                // kept for the checks made after the call has returned.
                l->descriptions.push_back(info.clone());
            }
            return std::make_unique<FakeDirManager>(l);
        });
    }
    // A null function takes the fake out again, also when a test ends early on a failed ASSERT_.
    ~FakeDirectory() { ZEPDIRTestHooks::setConnectDIR(nullptr); }
    // Needs at least one creation before it. The cast to a reference throws std::bad_cast if the
    // description is of another kind. The result points into the log, so it lives as long as the
    // log does.
    const ZEPDIRConnectInfo::LDAP& last() const {
        return dynamic_cast<const ZEPDIRConnectInfo::LDAP&>(*log->descriptions.back());
    }
    std::shared_ptr<FakeLog> log;
};

class ConnectionRecords : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ZEPKM_Init(), 0); }
};

TEST_F(ConnectionRecords, CreatorPassesTheParametersOn) {
    FakeDirectory fake;
    struct Row {
        const char* name;
        const char* bind;
        const char* password;
        const char* extra;
        bool ex;
        int port;
        int version;
        // what the description holds
        std::string wantBind, wantPassword, wantExtra;
        ZEPDIRConnectInfo::LDAPVersion wantVersion;
        int wantPort, wantTimeout;
    };
    // Of the versions given, only 20 selects LDAPv2; 2, 30 and 0 all end up as LDAPv3. Port 0
    // becomes 389, null texts become empty ones, and the timeout is 10 unless the additional text
    // sets it. "timeout=5" is both applied and kept in the text.
    const std::vector<Row> rows = {
        {"NULL texts", nullptr, nullptr, nullptr, true, 0, 3, "", "", "", ZEPDIRConnectInfo::VERSION_3, 389, 10},
        {"given texts", "cn=a,dc=b", "pw", "timeout=5", true, 1389, 3, "cn=a,dc=b", "pw", "timeout=5",
         ZEPDIRConnectInfo::VERSION_3, 1389, 5},
        {"version 20", nullptr, nullptr, nullptr, true, 389, 20, "", "", "", ZEPDIRConnectInfo::VERSION_2, 389, 10},
        {"version 2", nullptr, nullptr, nullptr, true, 389, 2, "", "", "", ZEPDIRConnectInfo::VERSION_3, 389, 10},
        {"version 30", nullptr, nullptr, nullptr, true, 389, 30, "", "", "", ZEPDIRConnectInfo::VERSION_3, 389, 10},
        {"version 0", nullptr, nullptr, nullptr, true, 389, 0, "", "", "", ZEPDIRConnectInfo::VERSION_3, 389, 10},
        {"without additional text", "cn=a", "pw", nullptr, false, 389, 20, "cn=a", "pw", "",
         ZEPDIRConnectInfo::VERSION_2, 389, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZEPKM_LDAPConnInfoHandle conn = nullptr;
        int status = 7;
        // The shorter export has no parameter for additional text, so its row expects an empty
        // one; everything else must come through in the same way.
        const int rc = row.ex ? ZEPKM_CreateLDAPConnInfoEx("dir.example", row.port, row.bind, row.password, row.extra,
                                                           row.version, &conn, &status)
                              : ZEPKM_CreateLDAPConnInfo("dir.example", row.port, row.bind, row.password,
                                                         row.version, &conn, &status);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(status, 0);
        const ZEPDIRConnectInfo::LDAP& info = fake.last();
        EXPECT_EQ(info.getHost(), "dir.example");
        EXPECT_EQ(info.getPort(), row.wantPort);
        EXPECT_EQ(info.getBindName(), row.wantBind);
        EXPECT_EQ(str(info.getPassword()), row.wantPassword);
        // The mark has to be set in every row, including those with a null password.
        EXPECT_TRUE(info.getPassword().isSensitiveData());
        EXPECT_EQ(info.getAdditionalText(), row.wantExtra);
        EXPECT_EQ(info.getVersion(), row.wantVersion);
        EXPECT_EQ(info.getTimeout(), row.wantTimeout);
        EXPECT_EQ(info.getMaxValues(), 1000);
        EXPECT_FALSE(info.isStartTLS());
        EXPECT_EQ(info.getErrorLevel(), ZEPDIRConnectInfo::ERROR_LEVEL_DEFAULT);
        ZEPKM_FreeLDAPConnInfo(&conn);
        EXPECT_EQ(conn, nullptr);
    }
    // Exactly one connection attempt per creation. With live at 0 afterwards, freeing each handle
    // has also destroyed its manager.
    EXPECT_EQ(fake.log->connects, static_cast<int>(rows.size()));
    EXPECT_EQ(fake.log->live, 0);
}

TEST_F(ConnectionRecords, ConnectOutcomeGivesResultHandleAndStatus) {
    FakeDirectory fake;
    struct Row {
        const char* name;
        std::function<void()> connect;
        int rc;
        bool handle;
        int status;
    };
    // Returns a function that throws when it is called, so the exception is raised inside
    // connect() and not while the table is being built.
    auto raising = [](int number) { return [number] { throw ZEPDIRException("fake", 1, number, "fake"); }; };
    // Only the unreachable server still gives a handle, with status 1 to tell the caller. Other
    // platform errors set status 1 too but give no handle, and a number without a mapping becomes
    // 1. Exceptions from outside the platform leave status at 0; exhausted memory has its own
    // code, 79.
    const std::vector<Row> rows = {
        {"connected", [] {}, 0, true, 0},
        {"unreachable", raising(576002), 0, true, 1},
        {"query entry failed", raising(576004), 145, false, 1},
        {"no such user", raising(576008), 143, false, 1},
        {"invalid password", raising(576009), 144, false, 1},
        {"bad argument", raising(571002), 65, false, 1},
        {"a number without code", raising(123456), 1, false, 1},
        {"not a platform exception", [] { throw std::runtime_error("other"); }, 1, false, 0},
        {"exhausted memory", [] { throw std::bad_alloc(); }, 79, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake.log->onConnect = row.connect;
        ZEPKM_LDAPConnInfoHandle conn = reinterpret_cast<ZEPKM_LDAPConnInfoHandle>(1);
        int status = 7;
        EXPECT_EQ(ZEPKM_CreateLDAPConnInfoEx("dir.example", 389, nullptr, nullptr, nullptr, 3, &conn, &status),
                  row.rc);
        EXPECT_EQ(conn != nullptr, row.handle);
        EXPECT_EQ(status, row.status);
        // A failed creation leaves no record and no manager behind.
        EXPECT_EQ(fake.log->live, row.handle ? 1 : 0);
        ZEPKM_FreeLDAPConnInfo(&conn);
        EXPECT_EQ(fake.log->live, 0);
    }

    // connectDIR itself failing: no record, out status still 0.
    ZEPDIRTestHooks::setConnectDIR([](const ZEPDIRConnectInfo&) -> std::unique_ptr<ZEPDIRManager> {
        throw ZEPDIRException("fake", 1, ZEP_ERR_UNSUPPORTED, "no");
    });
    ZEPKM_LDAPConnInfoHandle conn = nullptr;
    int status = 7;
    EXPECT_EQ(ZEPKM_CreateLDAPConnInfoEx("dir.example", 389, nullptr, nullptr, nullptr, 3, &conn, &status),
              ZEPKM_ERR_UNSUPPORTED_OPTION);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(status, 0);
}

TEST_F(ConnectionRecords, NullAndStaleHandles) {
    FakeDirectory fake;
    ZEPKM_LDAPConnInfoHandle conn = nullptr;
    int status = 0;
    EXPECT_EQ(ZEPKM_CreateLDAPConnInfoEx(nullptr, 389, nullptr, nullptr, nullptr, 3, &conn, &status),
              ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_CreateLDAPConnInfoEx("dir.example", 389, nullptr, nullptr, nullptr, 3, nullptr, &status),
              ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_CreateLDAPConnInfoEx("dir.example", 389, nullptr, nullptr, nullptr, 3, &conn, nullptr),
              ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_CreateLDAPConnInfo(nullptr, 389, nullptr, nullptr, 3, &conn, &status), ZEPKM_ERR_NULL_PARAMETER);
    // The null checks come first: none of the four calls above may have created a manager.
    EXPECT_EQ(fake.log->made, 0);
    ZEPKM_FreeLDAPConnInfo(nullptr);
    ZEPKM_FreeLDAPConnInfo(&conn);

    KeyDb db;
    ASSERT_EQ(ZEPKM_CreateLDAPConnInfo("dir.example", 389, nullptr, nullptr, 3, &conn, &status), 0);
    EXPECT_EQ(ZEPKM_InsertLDAPConnInfo(nullptr, conn), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_InsertLDAPConnInfo(db.validator, nullptr), ZEPKM_ERR_NULL_PARAMETER);
    // The address of an int stands in for a validator handle. The call must recognise that it is
    // none of its validators, without reading through the pointer as if it were one.
    EXPECT_EQ(ZEPKM_InsertLDAPConnInfo(reinterpret_cast<ZEPKM_CERTVAL_HANDLE>(&status), conn),
              ZEPKM_ERR_NULL_PARAMETER);

    // A copy of a freed handle frees nothing and inserts nothing, also once
    // a new record exists.
    ZEPKM_LDAPConnInfoHandle copy = conn;
    // Clears conn, while copy keeps the old value and so becomes a stale handle.
    ZEPKM_FreeLDAPConnInfo(&conn);
    ZEPKM_LDAPConnInfoHandle next = nullptr;
    ASSERT_EQ(ZEPKM_CreateLDAPConnInfo("dir.example", 389, nullptr, nullptr, 3, &next, &status), 0);
    // The new record must not get the value of the freed one, or the stale copy would act on the
    // new record in the calls below.
    EXPECT_NE(next, copy);
    ZEPKM_FreeLDAPConnInfo(&copy);
    // Freeing an unknown handle leaves the caller's variable as it was; only a successful free
    // sets it to null.
    EXPECT_NE(copy, nullptr);
    EXPECT_EQ(ZEPKM_InsertLDAPConnInfo(db.validator, copy), ZEPKM_ERR_NULL_PARAMETER);
    // Just the manager of next is left: the free through the stale copy did not touch it.
    EXPECT_EQ(fake.log->live, 1);
    EXPECT_EQ(ZEPKM_InsertLDAPConnInfo(db.validator, next), 0);
    ZEPKM_FreeLDAPConnInfo(&next);

    // A validator that was freed, or whose database changed, takes none.
    ASSERT_EQ(ZEPKM_CreateLDAPConnInfo("dir.example", 389, nullptr, nullptr, 3, &conn, &status), 0);
    // The value is saved first, because freeing the validator clears db.validator.
    ZEPKM_CERTVAL_HANDLE stale = db.validator;
    ZEPKM_FreeCertChainValidator(&db.validator);
    EXPECT_EQ(ZEPKM_InsertLDAPConnInfo(stale, conn), ZEPKM_ERR_NULL_PARAMETER);
    ZEPKM_FreeLDAPConnInfo(&conn);
}

// The record may be freed as soon as it was inserted: the validators query
// managers of their own (an ASan run sees any use of the freed one).
TEST_F(ConnectionRecords, FreedConnectionLeavesTheValidatorWorking) {
    FakeDirectory fake;
    // The only list the fake directory knows is the intermediate's, which names 66. The revoked
    // leaf is refused because of it, and the good leaf passes.
    fake.log->crls = {pki().interCrl};
    KeyDb db;
    ZEPKM_LDAPConnInfoHandle conn = nullptr;
    int status = 7;
    ASSERT_EQ(ZEPKM_CreateLDAPConnInfo("dir.example", 389, nullptr, nullptr, 3, &conn, &status), 0);
    ASSERT_EQ(ZEPKM_InsertLDAPConnInfo(db.validator, conn), 0);
    ZEPKM_FreeLDAPConnInfo(&conn);
    EXPECT_EQ(db.validate(pki().inter, pki().revokedLeaf), ZEPKM_ERR_CERT_REVOKED);
    EXPECT_EQ(db.validate(pki().inter, pki().leaf), 0);
    // Each validation asks managers cloned for it, never the record's own
    // (the first one made).
    std::lock_guard<std::mutex> lock(fake.log->mutex);
    int interLists = 0;
    for (const std::string& call : fake.log->calls) {
        // Each line starts with the manager's id, and rfind with position 0 matches only at the
        // start. The blank after the 1 matters: without it the ids 10 and up would count as the
        // first manager as well.
        EXPECT_NE(call.rfind("1 ", 0), 0u) << call;
        if (call.find(" getCRLs " + std::string(kInter)) != std::string::npos) ++interLists;
    }
    // Without this the loop above would also pass on an empty log.
    EXPECT_GT(interLists, 0);
}

TEST_F(ConnectionRecords, DataSourceForwardsEachQueryToItsOwnManager) {
    try {
        // The source has to have a manager, so a null one is refused on construction; otherwise
        // every later query would need the check.
        LDAPDataSource none(nullptr);
        ADD_FAILURE() << "a source without manager";
    } catch (const ZEPException& e) {
        EXPECT_EQ(e.getError(), ZEP_ERR_BAD_ARGUMENT);
        EXPECT_STREQ(e.getText(), "dirMgrPtr is NULL");
    }

    auto log = std::make_shared<FakeLog>();
    auto source = std::make_unique<LDAPDataSource>(std::make_unique<FakeDirManager>(log));
    EXPECT_TRUE(source->isKindOf("LDAPDataSource"));
    EXPECT_TRUE(source->isKindOf("ZEPDataSource"));
    EXPECT_FALSE(source->isKindOf("ZEPMemoryDataSource"));
    EXPECT_FALSE(source->isKindOf(nullptr));
    EXPECT_EQ(source->getInstanceName(), "LDAPDataSource");
    EXPECT_TRUE(source->getText().empty());

    // owned keeps the name alive for the whole test; name only refers to it.
    const std::unique_ptr<ZEPASNx500Name> owned = nameOf(kInter);
    const ZEPASNx500Name& name = *owned;
    {
        zepkmtest::TraceCapture trace;
        EXPECT_EQ(source->getCACertificates(name)->size(), 1u);
        EXPECT_TRUE(source->getUserCertificates(name)->empty());
        EXPECT_TRUE(source->getARLs(name)->empty());
        EXPECT_TRUE(source->getCRLs(name)->empty());
        EXPECT_TRUE(source->getViaURI("ldap://x/")->empty());
        std::vector<std::string> entries, exits;
        for (const auto& r : trace.records()) {
            // Entries are filtered by source, exits are not. Each query must still give exactly
            // one of each, in the order of the calls, so no other exit may be traced in between.
            if (r.level == ZEPTrace::LEVEL_ENTRY && r.source == "ldapdatasrc") entries.push_back(r.text);
            if (r.level == ZEPTrace::LEVEL_EXIT) exits.push_back(r.text);
        }
        const std::vector<std::string> queries = {"getCACertificates", "getUserCertificates", "getARLs", "getCRLs",
                                                  "getViaURI"};
        EXPECT_EQ(entries, queries);
        EXPECT_EQ(exits, queries);
    }
    EXPECT_EQ(log->calls, (std::vector<std::string>{"1 getCACertificates " + std::string(kInter),
                                                    "1 getUserCertificates " + std::string(kInter),
                                                    "1 getARLs " + std::string(kInter),
                                                    "1 getCRLs " + std::string(kInter), "1 getViaURI ldap://x/"}));

    // A duplicate owns a clone and outlives the original.
    std::unique_ptr<ZEPDataSource> copy = source->duplicate();
    // The duplicate gets its manager by one clone(), which has id 2. The query after
    // source.reset() must be recorded under that id.
    EXPECT_EQ(log->clones, 1);
    EXPECT_TRUE(copy->isKindOf("LDAPDataSource"));
    source.reset();
    // The original took its manager with it; the one still alive belongs to the duplicate.
    EXPECT_EQ(log->live, 1);
    copy->getCRLs(name);
    EXPECT_EQ(log->calls.back(), "2 getCRLs " + std::string(kInter));
    copy.reset();
    EXPECT_EQ(log->live, 0);
}

TEST_F(ConnectionRecords, OwnLibraryPathIsTheResolvedFileThatHoldsIt) {
    // Linked into this program: the program's own file.
    char* self = getOwnLibraryPath();
    ASSERT_NE(self, nullptr);
    char expected[PATH_MAX];
    // /proc/self/exe is a link to the running program. Resolving it gives the same form of path
    // that the function has to return, without links.
    ASSERT_NE(realpath("/proc/self/exe", expected), nullptr);
    EXPECT_STREQ(self, expected);
    // The caller owns the returned text and releases it with free, not delete.
    std::free(self);

    // In the built library, loaded through a symbolic link: the library's
    // resolved path. The function is not exported; its place comes from
    // the library's symbol table.
    int status = -1;
    // nm prints one line per symbol: address in hexadecimal, type letter, name. The lower-case t
    // looked for below marks a function local to the library, which dlsym cannot find.
    const std::string symbols =
        zepkmtest::capture(std::string("nm --defined-only ") + ZEPKM_SHARED_LIBRARY + " 2>&1", &status);
    ASSERT_EQ(status, 0) << symbols;
    unsigned long long offset = 0;
    std::istringstream lines(symbols);
    // Compared with the end of each line, and with the blanks included, so a longer name that
    // merely contains this one does not match.
    const std::string symbol = " t _Z17getOwnLibraryPathv";
    for (std::string line; std::getline(lines, line);)
        if (line.size() > symbol.size() && line.compare(line.size() - symbol.size(), symbol.size(), symbol) == 0)
            offset = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
    // offset is still 0 if no line matched, and adding it to the base would then call the start of
    // the library as a function.
    ASSERT_NE(offset, 0u) << "getOwnLibraryPath not in the symbol table";
    zepkmtest::TempDir dir;
    const std::string link = dir.file("libalias.so");
    ASSERT_EQ(symlink(ZEPKM_SHARED_LIBRARY, link.c_str()), 0);
    void* library = dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    Dl_info info{};
    // The symbol is looked up through the handle because the program links a ZEPKM_Init of its
    // own. dladdr then tells where this copy of the library is loaded.
    ASSERT_NE(dladdr(dlsym(library, "ZEPKM_Init"), &info), 0);
    // Load address plus the symbol's address from nm is the function's place in memory: a base of
    // 7f0000000000 and a symbol at 1a2b0 give 7f000001a2b0, all hexadecimal.
    auto fn = reinterpret_cast<char* (*)()>(static_cast<char*>(info.dli_fbase) + offset);
    char* path = fn();
    ASSERT_NE(path, nullptr);
    ASSERT_NE(realpath(ZEPKM_SHARED_LIBRARY, expected), nullptr);
    // The library was opened as libalias.so, so returning the name it was loaded under would fail
    // here; only the resolved path matches.
    EXPECT_STREQ(path, expected);
    std::free(path);
}

}  // namespace
