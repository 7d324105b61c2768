// Certificates and requests made here as OpenSSL and GnuTLS read them: for
// each signature code a CA, a request with the usual extensions, its
// re-created forms and the certificate issued from it pass openssl verify,
// openssl req -verify and certtool; requests made by openssl are issued
// here; late notAfter dates are GeneralizedTime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certsupport.h"
#include "testsupport.h"
#include "zepkm.h"

using namespace certtest;
using zepkmtest::TempDir;

namespace {

// The pointer refers to the string's own buffer, so the string has to outlive the call that
// receives it.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
uint32_t n(const std::string& s) { return static_cast<uint32_t>(s.size()); }
// Quotes one shell word. The argument must contain no single quote itself, since that would end
// the word early.
std::string q(const std::string& s) { return "'" + s + "'"; }

// A command's output (standard error too) and its status.
std::string sh(const std::string& command, int* status = nullptr) {
    // The redirection applies to the last command in the line, so a verdict the tool writes to
    // standard error can be searched too, and a failed check can print the tool's own message.
    return zepkmtest::capture(command + " 2>&1", status);
}

// openssl verify accepts an issuer that carries a key usage extension only if keyCertSign is in
// it, so the leaf checks depend on that word.
const ZEPKM_CertExtReqItem kCaOptions = {.ca = "true", .ku = "keyCertSign, cRLSign"};
// These values supply the first four headings that the big test looks for in the issued
// certificate. The two key identifiers have no entry here and must turn up all the same.
const ZEPKM_CertExtReqItem kLeafOptions = {.san_emailaddr = "leaf@example.com",
                                           .san_ipaddr = "192.0.2.7",
                                           .san_dnsaddr = "leaf.example",
                                           .ku = "digitalSignature, keyEncipherment",
                                           .eku = "serverAuth, clientAuth",
                                           .policy = "1.3.6.1.4.1.99999.1"};

// gtest builds a new fixture object for each test, so each one has its own database and directory,
// and labels such as "ca" can recur between tests.
class CertsOutside : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so a machine without the tools
    // reports a failure instead of passing unnoticed.
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        ASSERT_EQ(ZEPKM_CreateNewKeyDbData("pw", 0, &handle), 0);
        int status = 0;
        sh("openssl version", &status);
        ASSERT_EQ(status, 0) << "openssl is not installed";
        sh("certtool --version", &status);
        ASSERT_EQ(status, 0) << "certtool (gnutls-bin) is not installed";
    }
    void TearDown() override { ZEPKM_CloseKeyDb(handle); }

    // Creates the key and the self-signed certificate under the label; issue and reCreate later
    // find the key by that label alone. EXPECT is used in these helpers because ASSERT needs a
    // function returning void, so callers go on after a failure. A keySize of 0 leaves the size to
    // the library.
    std::string makeCa(const char* label, int code, int keySize) {
        ZEPKM_DNItem name = dn("CN=Outside CA,O=Example,C=US");
        unsigned char* der = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ZEPKM_CreateSelfSignedCertWithExtensions(handle, label, 2, keySize, &name, 30, code, &kCaOptions,
                                                           &der, &length),
                  0);
        return take(der, length);
    }
    // The new key stays in the database under the label, which is what lets reCreate sign for it
    // again later.
    std::string makeRequest(const char* label, int code, int keySize) {
        ZEPKM_DNItem name = dn("CN=leaf.example,O=Example,C=US");
        unsigned char* der = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ZEPKM_CreateNewCertReqWithExtensions(handle, label, keySize, &name, code, &kLeafOptions, &der,
                                                       &length),
                  0);
        return take(der, length);
    }
    // The code is the one the CA signs with and is independent of how the request was signed. No
    // extensions are handed over here, so what the leaf shows comes from the request or from the
    // library.
    std::string issue(const std::string& request, const char* ca, int code, int days = 10) {
        unsigned char* der = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ZEPKM_IssueCertSigExt(handle, u(request), n(request), ca, 2, "", days, code, nullptr, 0, 1, nullptr,
                                        0, &der, &length),
                  0);
        return take(der, length);
    }
    // Builds a new request for a key already in the database. The label may also be that of a CA,
    // whose key has had no request before.
    std::string reCreate(const char* label, int code, const ZEPKM_CertExtReqItem* options) {
        unsigned char* der = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ZEPKM_ReCreateCertReqWithExtensions(handle, label, code, options, &der, &length), 0);
        return take(der, length);
    }

    // Checks the text as well as the status, because a tool can report a bad signature and still
    // exit with 0. The name becomes part of the file name, so it should differ for each request in
    // a test.
    void expectRequestVerifies(const std::string& der, const std::string& name) {
        const std::string file = writePem(dir.file(name + ".csr"), "CERTIFICATE REQUEST", der);
        int status = 0;
        const std::string out = sh("openssl req -in " + q(file) + " -noout -verify", &status);
        EXPECT_EQ(status, 0) << name << ": " << out;
        EXPECT_NE(out.find("verify OK"), std::string::npos) << name << ": " << out;
        const std::string info = sh("certtool --crq-info --infile " + q(file), &status);
        EXPECT_EQ(status, 0) << name << ": " << info;
    }

    ZEPKM_DB_HANDLE handle = 0;
    TempDir dir;
};

// A family with keyPerCode false makes one CA and one request and uses them for all its codes,
// which saves the slow RSA and DSA key generation. With keyPerCode true, caCode and keySize are
// not read, hence the zeros for EC.
struct Family {
    const char* name;
    int caCode;
    int keySize;
    bool keyPerCode;  // each code makes its own CA and request (cheap EC keys)
    std::vector<int> codes;
};

TEST_F(CertsOutside, EachSignatureCodeIsVerifiedByOpensslAndReadByCerttool) {
    const Family families[] = {
        {"RSA-2048", 4, 2048, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 19, 26, 31, 32, 33, 36, 37, 38, 50, 51, 52}},
        {"DSA-2048", 11, 2048, false, {10, 11, 12}},
        {"EC", 0, 0, true, {20, 21, 22, 23, 24}},
    };
    // Headings as openssl x509 -text prints them; they must match to the letter.
    const char* names[] = {"X509v3 Subject Alternative Name", "X509v3 Key Usage", "X509v3 Extended Key Usage",
                           "X509v3 Certificate Policies", "X509v3 Subject Key Identifier",
                           "X509v3 Authority Key Identifier"};
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        std::string ca, request;
        // Declared outside the code loop because the shared labels serve every code of the family;
        // a family with a key per code overwrites them each round.
        std::string caLabel = std::string("ca-") + f.name, requestLabel = std::string("req-") + f.name;
        if (!f.keyPerCode) {
            ca = makeCa(caLabel.c_str(), f.caCode, f.keySize);
            request = makeRequest(requestLabel.c_str(), f.caCode, f.keySize);
        }
        for (int code : f.codes) {
            SCOPED_TRACE(code);
            const std::string tag = std::string(f.name) + "-" + std::to_string(code);
            if (f.keyPerCode) {
                // The label carries the code, so the pairs stand side by side in one database:
                // code 20 gives "ca-EC-20" and "req-EC-20".
                caLabel = "ca-" + tag;
                requestLabel = "req-" + tag;
                ca = makeCa(caLabel.c_str(), code, 0);
                request = makeRequest(requestLabel.c_str(), code, 0);
            }
            // The CA signs under the code; its own certificate, the request's
            // re-created forms and the issued certificate go to the tools.
            const std::string leaf = issue(request, caLabel.c_str(), code);
            // issue only records its failure, so the test stops here before empty files reach the
            // tools. This ends the whole test, not just the current code.
            ASSERT_FALSE(leaf.empty());
            const std::string caPem = writePem(dir.file(tag + "-ca.pem"), "CERTIFICATE", ca);
            const std::string leafPem = writePem(dir.file(tag + "-leaf.pem"), "CERTIFICATE", leaf);
            int status = 0;
            // The CA is both trust anchor and first target. Without -check_ss_sig openssl skips
            // the signature of a trusted self-signed root, and a badly signed CA certificate would
            // go unnoticed. In the shared families that certificate is signed under caCode, while
            // the leaf is signed under the current code.
            const std::string verified =
                sh("openssl verify -check_ss_sig -CAfile " + q(caPem) + " " + q(caPem) + " " + q(leafPem), &status);
            EXPECT_EQ(status, 0) << verified;
            const std::string text = sh("openssl x509 -in " + q(leafPem) + " -noout -text");
            for (const char* extension : names) EXPECT_NE(text.find(extension), std::string::npos) << extension;
            const std::string info = sh("certtool --certificate-info --infile " + q(leafPem), &status);
            EXPECT_EQ(status, 0) << info;
            sh("certtool --certificate-info --infile " + q(caPem), &status);
            EXPECT_EQ(status, 0);

            expectRequestVerifies(request, tag + "-new");
            // The key made under caCode now signs under the loop's code, for example an RSA key
            // created with 4 and used with 50.
            expectRequestVerifies(reCreate(requestLabel.c_str(), code, nullptr), tag + "-again");
            expectRequestVerifies(reCreate(caLabel.c_str(), code, &kLeafOptions), tag + "-from-ca");
        }
    }
}

// OpenSSL 3.0 cannot verify ECDSA with SHA-3 nor ML-DSA: it still reads
// them, and they verify here.
TEST_F(CertsOutside, CodesOpensslCannotVerifyStillParseAndVerifyHere) {
    for (int code : {41, 42, 43, 53, 54, 55}) {
        SCOPED_TRACE(code);
        const std::string label = "ca" + std::to_string(code), requestLabel = "req" + std::to_string(code);
        const std::string ca = makeCa(label.c_str(), code, 0);
        // Starts at 0 so that the 1 expected below can only come from the call.
        unsigned char selfSigned = 0;
        ASSERT_EQ(ZEPKM_IsSelfSignedCert(u(ca), n(ca), &selfSigned), 0);
        EXPECT_EQ(selfSigned, 1);
        // Issuing checks the request's signature first.
        const std::string request = makeRequest(requestLabel.c_str(), code, 0);
        const std::string leaf = issue(request, label.c_str(), code);
        const std::string caPem = writePem(dir.file(label + ".pem"), "CERTIFICATE", ca);
        const std::string leafPem = writePem(dir.file(label + "-leaf.pem"), "CERTIFICATE", leaf);
        const std::string reqPem = writePem(dir.file(label + ".csr"), "CERTIFICATE REQUEST", request);
        int status = 0;
        // Only decoding is asked of openssl here: it has to find its way through the structure and
        // print the extension, whatever it makes of the signature algorithm.
        EXPECT_NE(sh("openssl x509 -in " + q(leafPem) + " -noout -text", &status).find("Subject Alternative Name"),
                  std::string::npos);
        EXPECT_EQ(status, 0);
        sh("openssl x509 -in " + q(caPem) + " -noout -text", &status);
        EXPECT_EQ(status, 0);
        sh("openssl req -in " + q(reqPem) + " -noout -text", &status);
        EXPECT_EQ(status, 0);
    }
}

TEST_F(CertsOutside, RequestsFromOpensslAreIssuedHere) {
    // One RSA CA serves the three cases, so the kind of key in the request differs from the CA's
    // in the EC case.
    const std::string ca = makeCa("ca", 4, 2048);
    const std::string caPem = writePem(dir.file("ca.pem"), "CERTIFICATE", ca);
    struct Case {
        const char* what;
        const char* newkey;
    };
    const Case cases[] = {
        {"RSA", "-newkey rsa:2048"},
        {"RSA-PSS", "-newkey rsa-pss -pkeyopt rsa_keygen_bits:2048 -sigopt rsa_padding_mode:pss"},
        {"EC", "-newkey ec -pkeyopt ec_paramgen_curve:P-256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reqFile = dir.file(std::string(c.what) + ".der");
        int status = 0;
        // -nodes leaves the private key unencrypted, so openssl does not stop to ask for a
        // passphrase. Each round overwrites key.pem, which nothing reads afterwards.
        const std::string made = sh("openssl req -new " + std::string(c.newkey) + " -nodes -keyout " +
                                        q(dir.file("key.pem")) + " -subj '/CN=from openssl' -addext " +
                                        "'subjectAltName=DNS:openssl.example' -outform DER -out " + q(reqFile),
                                    &status);
        ASSERT_EQ(status, 0) << made;
        const std::string request = zepkmtest::readFile(reqFile);
        const std::string leaf = issue(request, "ca", 4);
        const std::string leafPem = writePem(dir.file(std::string(c.what) + ".pem"), "CERTIFICATE", leaf);
        const std::string verified = sh("openssl verify -CAfile " + q(caPem) + " " + q(leafPem), &status);
        EXPECT_EQ(status, 0) << verified;
        // The name was given only to openssl req, so finding it in the leaf shows that the
        // request's extension was carried over.
        EXPECT_NE(sh("openssl x509 -in " + q(leafPem) + " -noout -text").find("DNS:openssl.example"),
                  std::string::npos);

        std::string flipped = request;
        // The signature is the last element of a request, so the tenth byte from the end belongs
        // to its value. Flipping one bit there leaves the DER lengths intact, and the request is
        // refused for its signature, not for its form.
        flipped[flipped.size() - 10] ^= 0x01;
        unsigned char* der = nullptr;
        uint32_t length = 0;
        // Written out because issue expects 0. The output pointer has to be still null after the
        // refusal.
        EXPECT_EQ(ZEPKM_IssueCertSigExt(handle, u(flipped), n(flipped), "ca", 2, "", 10, 4, nullptr, 0, 1, nullptr,
                                        0, &der, &length),
                  53);
        EXPECT_EQ(der, nullptr);
    }
}

TEST_F(CertsOutside, ArmorAndLateDates) {
    // The returned DER is not needed, as the CA is found by its label when issuing.
    makeCa("ca", 22, 0);
    const std::string request = makeRequest("leaf", 22, 0);
    const std::string reqFile = dir.file("leaf.csr");
    ASSERT_EQ(ZEPKM_ReCreateCertReq(handle, "leaf", reqFile.c_str(), nullptr, nullptr), 0);
    // rfind with position 0 tries only the start of the string, so this is a "begins with" test.
    EXPECT_EQ(zepkmtest::readFile(reqFile).rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\n", 0), 0u);
    int status = 0;
    EXPECT_NE(sh("openssl req -in " + q(reqFile) + " -noout -verify", &status).find("verify OK"), std::string::npos);
    EXPECT_NE(sh("certtool --crq-info --infile " + q(reqFile), &status).find("Subject"), std::string::npos);
    EXPECT_EQ(status, 0);

    struct Case {
        int days;
        const char* notAfterType;
    };
    // 365 days end before 2050 and give UTCTime. 25 * 366 is 9150 days, slightly more than 25
    // years, which reaches past 2049, the last year written as UTCTime.
    const Case cases[] = {{365, "UTCTIME"}, {25 * 366, "GENERALIZEDTIME"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        const std::string certFile = dir.file("leaf" + std::to_string(c.days) + ".pem");
        ASSERT_EQ(ZEPKM_IssueCertSig(handle, u(request), n(request), "ca", 2, "", c.days, 22, certFile.c_str(), 1,
                                     nullptr, nullptr),
                  0);
        EXPECT_EQ(zepkmtest::readFile(certFile).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
        const std::string parsed = sh("openssl asn1parse -in " + q(certFile));
        // notBefore, then notAfter.
        const size_t first = parsed.find("UTCTIME");
        ASSERT_NE(first, std::string::npos) << parsed;
        // asn1parse lists elements in encoding order, so the first hit is notBefore. Adding 7, the
        // length of "UTCTIME", moves past it; otherwise the 365-day case would find the same entry
        // twice.
        EXPECT_NE(parsed.find(c.notAfterType, first + 7), std::string::npos) << parsed;
    }
}

}  // namespace
