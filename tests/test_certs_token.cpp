// Certificates and requests made on a SoftHSM2 token through the C
// interface: the key is made on the token and signs there, the token holds
// the certificate and both keys under the label with one identifier, the
// outside tools verify what it signed, and a refused creation leaves the
// token as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "certsupport.h"
#include "softhsm.h"
#include "testsupport.h"
#include "zepkm.h"

using namespace certtest;
using zepkmtest::SoftHsm;
using zepkmtest::TempDir;

namespace {

// Used to set up the token, to open it through the library and to log in with pkcs11-tool, so the
// three always agree.
const std::string kPin = "5678";
std::string q(const std::string& s) { return "'" + s + "'"; }

// A field stays empty when the tool prints no such line for the object. The kind can also be
// "Data", which objects() recognises as well.
struct TokenObject {
    std::string kind;  // "Certificate", "Private Key", "Public Key"
    std::string label, id, access;
};

class CertsOnToken : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        ASSERT_FALSE(hsm.module().empty()) << SoftHsm::missing();
        ASSERT_TRUE(hsm.resetTokens({"alpha"}, kPin));
        ZEPKM_KeyDbDescriptor d;
        // Zeroes the members that are not set below.
        std::memset(&d, 0, sizeof d);
        d.type = 2;
        d.cryptoModuleName = hsm.module().c_str();
        d.cryptoTokenLabel = "alpha";
        d.password = kPin.c_str();
        ASSERT_EQ(ZEPKM_OpenKeyDbX2(&d, &handle), 0);
    }
    // The handle is not closed on its own: ZEPKM_CleanAll takes that place, and ZEPKM_Init follows
    // at once for whatever test runs next in the process.
    void TearDown() override {
        ZEPKM_CleanAll();
        ASSERT_EQ(ZEPKM_Init(), 0);
    }

    // The raw text, for failure messages only; gtest evaluates it just when the check fails.
    std::string listing() {
        return zepkmtest::capture("pkcs11-tool --module " + q(hsm.module()) + " --token-label alpha --login --pin " +
                                  kPin + " --list-objects 2>&1");
    }
    // The token's objects as pkcs11-tool lists them.
    std::vector<TokenObject> objects() {
        int status = 0;
        // pkcs11-tool runs as a process of its own, so it sees what is stored on the token and not
        // session objects of the library. The login is needed because private objects are hidden
        // without it.
        const std::string out = zepkmtest::capture("pkcs11-tool --module " + q(hsm.module()) +
                                                       " --token-label alpha --login --pin " + kPin +
                                                       " --list-objects 2>&1",
                                                   &status);
        EXPECT_EQ(status, 0) << out;
        std::vector<TokenObject> found;
        // The two alternatives fill different groups: "Private Key Object; RSA" sets group 1, a
        // data object sets group 2. Counting data objects too means a leftover one changes the
        // size of the list.
        const std::regex head(R"(^(Certificate|Private Key|Public Key) Object;.*|^(Data) object.*)");
        const std::regex field(R"(^\s+(label|ID|Access):\s*(.*)$)");
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            // A last line without a newline runs to the end of the text; start then lies beyond it
            // and the loop ends.
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(start, end - start);
            start = end + 1;
            std::smatch m;
            if (std::regex_match(line, m, head)) {
                found.push_back({m[1].matched ? m[1].str() : m[2].str(), "", "", ""});
            } else if (!found.empty() && std::regex_match(line, m, field)) {
                // A field belongs to the header read last. Fields before any header are dropped by
                // the test for an empty list above.
                if (m[1] == "label") found.back().label = m[2];
                if (m[1] == "ID") found.back().id = m[2];
                if (m[1] == "Access") found.back().access = m[2];
            }
        }
        return found;
    }

    SoftHsm& hsm = SoftHsm::get();
    ZEPKM_DB_HANDLE handle = 0;
    TempDir dir;
};

TEST_F(CertsOnToken, SelfSignedCertificatesAndRequestsAreMadeOnTheToken) {
    const ZEPKM_CertExtReqItem caOptions = {.ca = "true", .ku = "keyCertSign, cRLSign"};
    struct Case {
        const char* label;
        int code;
    };
    // The code alone decides the kind of key, since the key size is passed as 0.
    const Case cases[] = {{"tok-rsa", 4}, {"tok-ec", 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZEPKM_DNItem name = dn("CN=Token CA,O=Example");
        unsigned char* der = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(ZEPKM_CreateSelfSignedCertWithExtensions(handle, c.label, 2, 0, &name, 30, c.code, &caOptions, &der,
                                                           &length),
                  0);
        const std::string pem = writePem(dir.file(std::string(c.label) + ".pem"), "CERTIFICATE", take(der, length));
        int status = 0;
        // The certificate is checked against itself, so success means that the private key on the
        // token belongs to the public key in the certificate.
        const std::string verified =
            zepkmtest::capture("openssl verify -check_ss_sig -trusted " + q(pem) + " " + q(pem) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << verified;

        std::vector<std::string> kinds;
        std::string id;
        for (const TokenObject& o : objects()) {
            // Objects of the earlier round are still on the token, so in the second round the list
            // also holds those of "tok-rsa".
            if (o.label != c.label) continue;
            kinds.push_back(o.kind);
            if (id.empty()) id = o.id;
            EXPECT_EQ(o.id, id) << o.kind;
            if (o.kind == "Private Key") {
                // PKCS#11 sets these two attributes for a key that was generated on the token and
                // could never be taken out; an imported key would not show "local".
                EXPECT_NE(o.access.find("never extractable"), std::string::npos) << o.access;
                EXPECT_NE(o.access.find("local"), std::string::npos) << o.access;
            }
        }
        // The order of the listing is not fixed. Comparing the whole sorted list also fails on a
        // duplicate, not just on a missing object.
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, (std::vector<std::string>{"Certificate", "Private Key", "Public Key"})) << listing();
        // Three objects without any ID would have compared equal above.
        EXPECT_FALSE(id.empty());
    }

    // A request signed by a key made on the token.
    ZEPKM_DNItem name = dn("CN=token request");
    unsigned char* der = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ZEPKM_CreateNewCertReqSigExt(handle, "tok-req", 0, &name, 22, nullptr, 0, nullptr, &der, &length), 0);
    const std::string csr = writePem(dir.file("tok.csr"), "CERTIFICATE REQUEST", take(der, length));
    int status = 0;
    const std::string out = zepkmtest::capture("openssl req -in " + q(csr) + " -noout -verify 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    // The token's CA issues for it.
    const std::string request = [&] {
        ZEPKM_ReqKeyItem* item = nullptr;
        EXPECT_EQ(ZEPKM_GetReqKeyItemByLabel(handle, "tok-req", &item), 0);
        // Copies by length, as DER may contain zero bytes, and does so before the item is freed.
        // Without a stored request the string is empty and the issuing below reports it.
        std::string r = item && item->certReq ? std::string(reinterpret_cast<char*>(item->certReq->derCertReq),
                                                            item->certReq->derCertReqLen)
                                              : "";
        ZEPKM_FreeReqKeyItem(item);
        return r;
    }();
    // The RSA key from the first round signs for an EC key, and the check below reads the
    // tok-rsa.pem that round wrote.
    ASSERT_EQ(ZEPKM_IssueCertSig(handle, reinterpret_cast<const unsigned char*>(request.data()),
                                 static_cast<uint32_t>(request.size()), "tok-rsa", 2, "", 10, 4, nullptr, 0, &der,
                                 &length),
              0);
    const std::string leaf = writePem(dir.file("tok-leaf.pem"), "CERTIFICATE", take(der, length));
    const std::string verified = zepkmtest::capture(
        "openssl verify -CAfile " + q(dir.file("tok-rsa.pem")) + " " + q(leaf) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << verified;
}

TEST_F(CertsOnToken, ARefusedCreationLeavesTheTokenAsItWas) {
    const size_t before = objects().size();
    // The same DER as kBasicConstraints in tests/test_certs_assembly.cpp. The second byte, 0x11,
    // announces 17 more bytes, which makes 19 in all.
    const std::string caExtension("\x30\x11\x30\x0f\x06\x03\x55\x1d\x13\x01\x01\xff\x04\x05\x30\x03\x01\x01\xff", 19);
    ZEPKM_DNItem name = dn("CN=Refused");
    struct Case {
        const char* what;
        int version, code, expected;
        bool request;
    };
    // The last two get as far as making a key, so they pass only if that key is removed again. All
    // three use one label, and the request case ignores the version.
    const Case cases[] = {
        {"version code 3 with extensions", 3, 4, 45, false},
        {"refused after its key was made", 2, 13, 1, false},
        {"request refused after its key was made", 2, 13, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char* der = nullptr;
        uint32_t length = 0;
        const int rc = c.request
                           ? ZEPKM_CreateNewCertReqSigExt(handle, "refused", 0, &name, c.code, nullptr, 0, nullptr, &der,
                                                          &length)
                           : ZEPKM_CreateSelfSignedCertSigExt(handle, "refused", 0, c.version, 0, &name, 10, c.code,
                                                              reinterpret_cast<const unsigned char*>(caExtension.data()),
                                                              static_cast<uint32_t>(caExtension.size()), nullptr, 0);
        EXPECT_EQ(rc, c.expected);
        // The count was taken once before the loop, so anything left by one case also fails the
        // cases after it.
        EXPECT_EQ(objects().size(), before);
    }
}

}  // namespace
