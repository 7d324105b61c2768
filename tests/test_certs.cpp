// Certificates and requests through the C interface on a store held in
// memory: self-signed certificates, new and re-created requests, issuing
// with a stored CA key, request key items, and what a failed call leaves.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certsupport.h"
#include "itemsupport.h"
#include "kmcerts.h"
#include "kmregistry.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepasnutility.h"
#include "zepkm.h"

using namespace certtest;
using zepkmtest::TempDir;

namespace {

// The pointer reaches into the string itself, so it is good only while that string lives and stays
// unchanged. Callers pass named strings, or references to them, that outlast the call.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// Pairs with u() to give the pointer and length arguments of the C interface. An empty string
// gives 0, which goes along with the null pointer passed for absent extensions.
uint32_t n(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// Any failure of stat reads as absent, be it a missing file, a missing folder or a path that
// cannot be searched.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Extensions as DER: basicConstraints CA, and a subjectKeyIdentifier of
// four bytes.
const std::string kCaExtension("\x30\x11\x30\x0f\x06\x03\x55\x1d\x13\x01\x01\xff\x04\x05\x30\x03\x01\x01\xff", 19);
// The last four bytes, 01 02 03 04, are the identifier that SelfSignedExtensionInputs expects back
// from the certificate.
const std::string kSkidExtension("\x30\x0f\x30\x0d\x06\x03\x55\x1d\x0e\x04\x06\x04\x04\x01\x02\x03\x04", 17);

// Gives each test an empty key database of its own, so labels such as "ca" or "new" can be used
// again from test to test. The helpers return DER strings and report trouble with EXPECT, because
// ASSERT works only in functions that return void. A failed helper therefore lets the test run on,
// and tests that need the result check it themselves.
class Certs : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, but TearDown still runs, then with
    // the handle at 0.
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        ASSERT_EQ(ZEPKM_CreateNewKeyDbData("pw", 0, &handle), 0);
    }
    // The result is ignored, so a failed close does not fail the test.
    void TearDown() override { ZEPKM_CloseKeyDb(handle); }

    // A self-signed v3 certificate under label: its DER.
    std::string selfSigned(const char* label, int code = 22, int makeDefault = 0, const char* name = "CN=Test CA,O=Example",
                           const ZEPKM_CertExtReqItem* extensions = nullptr, int version = 2) {
        // Version codes are the numbers X.509 encodes: 0 is v1, 1 is v2 and 2 is v3. The default
        // of 2 therefore allows extensions, which the other two refuse with 45.
        ZEPKM_DNItem subject = dn(name);
        unsigned char* der = nullptr;
        uint32_t length = 0;
        // Key size 0 leaves the size to the library. The call has no argument for the default
        // flag, which is why makeDefault takes a second step below.
        EXPECT_EQ(ZEPKM_CreateSelfSignedCertWithExtensions(handle, label, version, 0, &subject, 30, code, extensions,
                                                           &der, &length),
                  0);
        if (makeDefault) {
            EXPECT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, label), 0);
        }
        return take(der, length);
    }
    // Besides returning the request, this leaves a pending request item under label, so the same
    // label cannot be used for another new key in that test.
    std::string newRequest(const char* label, int code = 22, const ZEPKM_CertExtReqItem* extensions = nullptr) {
        ZEPKM_DNItem subject = dn("CN=leaf.example,O=Example");
        unsigned char* der = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ZEPKM_CreateNewCertReqWithExtensions(handle, label, 0, &subject, code, extensions, &der, &length), 0);
        return take(der, length);
    }
    // Issues for ten days. The empty serial text asks for a random serial number, and empty
    // extensions are passed as a null pointer with length 0.
    std::string issue(const std::string& request, const char* ca, int code = 22, unsigned char useRequest = 0,
                      int version = 2, const std::string& extensions = "", int* rc = nullptr) {
        unsigned char* der = nullptr;
        uint32_t length = 0;
        const int result = ZEPKM_IssueCertSigExt(handle, u(request), n(request), ca, version, "", 10, code,
                                                 extensions.empty() ? nullptr : u(extensions), n(extensions),
                                                 useRequest, nullptr, 0, &der, &length);
        if (rc) *rc = result;
        else EXPECT_EQ(result, 0);
        return take(der, length);
    }
    // Looks in two places, since a pending request is not found by the key item lookup and has a
    // list of its own. A refused call must leave its label free in both.
    bool labelUsed(const char* label) {
        ZEPKM_KeyItem* item = nullptr;
        const int rc = ZEPKM_GetKeyItemByLabel(handle, label, &item);
        ZEPKM_FreeKeyItem(item);
        ZEPKM_LabelList* requests = nullptr;
        bool pending = false;
        // If the list cannot be read, pending stays false and the answer rests on the key item
        // lookup alone.
        if (ZEPKM_GetReqKeyDbLabelList(handle, &requests) == 0)
            for (ZEPKM_LabelList* l = requests; l; l = l->next) pending |= std::string(l->label) == label;
        ZEPKM_FreeLabelList(requests);
        return rc == 0 || pending;
    }
    // A missing label is recorded as a failure and answered with false; the test of item keeps the
    // failed lookup from being dereferenced.
    bool isDefault(const char* label) {
        ZEPKM_KeyItem* item = nullptr;
        EXPECT_EQ(ZEPKM_GetKeyItemByLabel(handle, label, &item), 0);
        const bool answer = item && item->isDefault;
        ZEPKM_FreeKeyItem(item);
        return answer;
    }

    // 0 names no open database: calls given it answer 100.
    ZEPKM_DB_HANDLE handle = 0;
    TempDir dir;
};

// ---- self-signed certificates -----------------------------------------------------------

TEST_F(Certs, SelfSignedRefusalsComeBeforeAnyKeyAndStoreNothing) {
    // Fills the label that the "label in use" row asks for. Without it that row would succeed and
    // create a key.
    ASSERT_FALSE(selfSigned("taken").empty());
    ZEPKM_DNItem name = dn("CN=Refused");
    // The outer length byte announces five bytes of content but four follow, so decoding fails and
    // the call must answer 2.
    const std::string badDer("\x30\x05\x30\x03\x06\x01", 6);
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    // One row is one call: the arguments that vary and the code it must return. With lengthPointer
    // false the call gets a place for the copy but none for its length.
    struct Case {
        const char* what;
        ZEPKM_DB_HANDLE handle;
        const char* label;
        const ZEPKM_DNItem* name;
        int version, keySize, days, code;
        std::string extensions;
        bool lengthPointer;
        int expected;
    };
    // The rows start from one call (label "new", v3, ten days, code 22, library's choice of size)
    // and spoil it in the way the text names. The two size rows show that the limits depend on the
    // key family: 300 is refused for code 22 and 8192 for code 4.
    const Case cases[] = {
        {"handle 0", 0, "new", &name, 2, 0, 10, 22, "", true, 100},
        {"null label", handle, nullptr, &name, 2, 0, 10, 22, "", true, 66},
        {"empty label", handle, "", &name, 2, 0, 10, 22, "", true, 66},
        {"null name", handle, "new", nullptr, 2, 0, 10, 22, "", true, 66},
        {"days 0", handle, "new", &name, 2, 0, 0, 22, "", true, 66},
        {"copy without length", handle, "new", &name, 2, 0, 10, 22, "", false, 66},
        {"label in use", handle, "taken", &name, 2, 0, 10, 22, "", true, 23},
        {"version code 3", handle, "new", &name, 3, 0, 10, 22, "", true, 45},
        {"v1 with extensions", handle, "new", &name, 0, 0, 10, 22, kCaExtension, true, 45},
        {"v2 with extensions", handle, "new", &name, 1, 0, 10, 22, kCaExtension, true, 45},
        {"extensions that do not decode", handle, "new", &name, 2, 0, 10, 22, badDer, true, 2},
        {"ML-KEM cannot sign", handle, "new", &name, 2, 0, 10, 56, "", true, 39},
        {"unassigned code", handle, "new", &name, 2, 0, 10, 13, "", true, 1},
        {"EC size 300", handle, "new", &name, 2, 300, 10, 22, "", true, 41},
        {"RSA size 8192", handle, "new", &name, 2, 8192, 10, 4, "", true, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one path. As no row may write it, a file left behind fails its own row
        // and the later ones too.
        const std::string file = dir.file("refused.pem");
        // This form takes a label, a file and a place for a copy in one call, so a single refusal
        // can be checked against all three.
        EXPECT_EQ(KMQAX_CreateSelfSignedCertSigExt(c.handle, c.label, 1, c.version, c.keySize, c.name, c.days, c.code,
                                                   c.extensions.empty() ? nullptr : u(c.extensions),
                                                   n(c.extensions), file.c_str(), 1, &out,
                                                   c.lengthPointer ? &outLen : nullptr),
                  c.expected);
        EXPECT_EQ(out, nullptr);
        // Asks the fixture's own database, also in the row that passed handle 0.
        EXPECT_FALSE(labelUsed("new"));
        EXPECT_FALSE(exists(file));
    }
}

// Checks how the version code and the day count end up in the certificate, including day counts
// that are negative or the largest int.
TEST_F(Certs, SelfSignedVersionsAndValidity) {
    struct Case {
        int version;
        int days;
        bool keyIdentifiers;
        long expectedSeconds;  // notAfter from now; -1: the no-expiry value
    };
    // Negative days are accepted, unlike 0 days, which the refusals above answer with 66. With -5
    // the end lies five days back while the start lies one day back, so the certificate has
    // expired before it begins.
    const Case cases[] = {
        {0, 10, false, 10 * 86400L},
        {1, 10, false, 10 * 86400L},
        {2, -5, true, -5 * 86400L},
        {2, 0x7FFFFFFF, true, -1},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", days " + std::to_string(c.days));
        ZEPKM_DNItem name = dn("CN=Versions");
        unsigned char* der = nullptr;
        uint32_t length = 0;
        // Labels v0, v1 and so on keep the rounds apart; a second use of one label would be
        // refused with 23.
        const std::string label = "v" + std::to_string(i++);
        ASSERT_EQ(ZEPKM_CreateSelfSignedCertWithExtensions(handle, label.c_str(), c.version, 0, &name, c.days, 22,
                                                           nullptr, &der, &length),
                  0);
        X509Ptr cert = x509(take(der, length));
        ASSERT_TRUE(cert);
        // OpenSSL returns the encoded number too, so code 2 compares equal to a v3 certificate
        // without any conversion.
        EXPECT_EQ(X509_get_version(cert.get()), c.version);
        // The two extensions are the subject and authority key identifiers, which the library adds
        // by itself. Versions 1 and 2 have no field for extensions, so nothing may be added there.
        EXPECT_EQ(X509_get_ext_count(cert.get()), c.keyIdentifiers ? 2 : 0);
        if (c.keyIdentifiers) {
            EXPECT_EQ(subjectKeyId(cert.get()), hashKeyId(cert.get()));
            // A self-signed certificate is its own issuer, so both identifiers must name the same
            // key.
            EXPECT_EQ(authorityKeyId(cert.get()), subjectKeyId(cert.get()));
        }
        int days = 0, seconds = 0;
        // A null start time means now. OpenSSL splits the distance into whole days and remaining
        // seconds, which the next check joins again.
        ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notBefore(cert.get())), 1);
        // The start is set one day back. If two seconds passed since the call, the result is -1
        // day and -2 seconds, or -86402, inside the tolerance of five.
        EXPECT_NEAR(days * 86400L + seconds, -86400L, 5);
        const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
        // RFC 5280 uses this date for a certificate without a well-defined end. Years from 2050 on
        // need GeneralizedTime, hence the check of the type as well as of the text.
        if (c.expectedSeconds == -1) {
            EXPECT_EQ(ASN1_STRING_type(notAfter), V_ASN1_GENERALIZEDTIME);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(notAfter))), "99991231235959Z");
        } else {
            ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, notAfter), 1);
            // For ten days the value is 864000 less the seconds since the call; for -5 it is
            // -432000 less the same.
            EXPECT_NEAR(days * 86400L + seconds, c.expectedSeconds, 5);
        }
    }
}

// Checks which extensions the library adds, keeps or replaces when the caller brings some of its
// own.
TEST_F(Certs, SelfSignedExtensionInputs) {
    // A caller's authorityKeyIdentifier names another key; the subject's replaces it.
    const std::string foreignAkid("\x30\x11\x30\x0f\x06\x03\x55\x1d\x23\x04\x08\x30\x06\x80\x04\x09\x09\x09\x09", 19);
    struct Case {
        const char* what;
        std::string extensions;
        int extensionCount;
        bool callerSkid;
    };
    // The library's two identifiers are the base count. Basic constraints come on top and give 3,
    // while an identifier from the caller takes the place of one of the two, so the count stays 2.
    // An empty list counts as no extensions rather than as an error.
    const Case cases[] = {
        {"none", "", 2, false},
        {"empty list", std::string("\x30\x00", 2), 2, false},
        {"basic constraints", kCaExtension, 3, false},
        {"caller's SKID is kept", kSkidExtension, 2, true},
        {"caller's AKID gets the subject's identifier", foreignAkid, 2, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEPKM_DNItem name = dn("CN=Extensions");
        const std::string label = "e" + std::to_string(i++);
        const std::string file = dir.file(label + ".der");
        // This form writes a file and hands out no copy. The last argument, 0, asks for plain DER,
        // which is why the file can go straight to x509().
        ASSERT_EQ(ZEPKM_CreateSelfSignedCertSigExt(handle, label.c_str(), 0, 2, 0, &name, 10, 22,
                                                   c.extensions.empty() ? nullptr : u(c.extensions),
                                                   n(c.extensions), file.c_str(), 0),
                  0);
        X509Ptr cert = x509(zepkmtest::readFile(file));
        ASSERT_TRUE(cert);
        EXPECT_EQ(X509_get_ext_count(cert.get()), c.extensionCount);
        const std::string skid = subjectKeyId(cert.get());
        EXPECT_EQ(skid, c.callerSkid ? std::string("\x01\x02\x03\x04") : hashKeyId(cert.get()));
        // The authority identifier follows whichever subject identifier the certificate ended up
        // with, the caller's or the computed one.
        EXPECT_EQ(authorityKeyId(cert.get()), skid);
    }
}

// Each key family through the full form: the certificate verifies as
// self-signed here, and its key and signature algorithms are those of the code.
TEST_F(Certs, SelfSignedKeyFamilies) {
    struct Case {
        int code;
        const char* keyAlgorithm;        // OpenSSL's long name of the public key's algorithm
        const char* signatureAlgorithm;  // and of the signature's
        bool verifiable;                 // carries a signature of its own key
    };
    // Null names skip the comparison of algorithm names for that row. Code 25 is the one row
    // without a real signature, so it must not count as self-signed.
    const Case cases[] = {
        {0, "rsaEncryption", "sha256WithRSAEncryption", true},
        {4, "rsaEncryption", "sha256WithRSAEncryption", true},
        {10, "dsaEncryption", "dsaWithSHA1", true},
        {22, "id-ecPublicKey", "ecdsa-with-SHA256", true},
        {24, "id-ecPublicKey", "ecdsa-with-SHA512", true},
        {25, nullptr, nullptr, false},
        {50, "rsassaPss", "rsassaPss", true},
        {53, nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string label = "family" + std::to_string(c.code);
        ZEPKM_DNItem name = dn("CN=Family");
        unsigned char* der = nullptr;
        uint32_t length = 0;
        // Code 10 asks for 1024 bits; the other rows pass 0 and take the library's size.
        ASSERT_EQ(ZEPKM_CreateSelfSignedCertWithExtensions(handle, label.c_str(), 2, c.code == 10 ? 1024 : 0, &name, 10,
                                                           c.code, nullptr, &der, &length),
                  0);
        const std::string cert = take(der, length);
        // Starts at 9, which is neither answer, so a call that returns 0 without setting the
        // output cannot pass. A certificate that is not self-signed is an answer here and not an
        // error.
        unsigned char selfSigned = 9;
        EXPECT_EQ(ZEPKM_IsSelfSignedCert(u(cert), n(cert), &selfSigned), 0);
        EXPECT_EQ(selfSigned, c.verifiable ? 1 : 0);
        X509Ptr x = x509(cert);
        ASSERT_TRUE(x);
        if (c.keyAlgorithm) {
            EXPECT_EQ(std::string(OBJ_nid2ln(X509_get_signature_nid(x.get()))), c.signatureAlgorithm);
            ASN1_OBJECT* keyOid = nullptr;
            // Reads the algorithm's identifier from the public key field without decoding the key.
            // The object still belongs to the certificate and is not freed.
            X509_PUBKEY_get0_param(&keyOid, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(x.get()));
            EXPECT_EQ(std::string(OBJ_nid2ln(OBJ_obj2nid(keyOid))), c.keyAlgorithm);
        }
        if (c.code == 50) {
            // id-RSASSA-PSS without parameters (RFC 4055), which OpenSSL reads as an
            // unrestricted PSS key.
            const void* parameters = nullptr;
            int parameterType = 0;
            const X509_ALGOR* keyAlgorithm = nullptr;
            // The cast is there because OpenSSL's output parameter is a pointer to a non-const
            // structure; nothing is written through it.
            X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, const_cast<X509_ALGOR**>(&keyAlgorithm),
                                   X509_get_X509_PUBKEY(x.get()));
            X509_ALGOR_get0(nullptr, &parameterType, &parameters, keyAlgorithm);
            // V_ASN1_UNDEF means that the parameters field is absent. An explicit NULL would be
            // reported as V_ASN1_NULL and fail here.
            EXPECT_EQ(parameterType, V_ASN1_UNDEF);
            // The key is borrowed from the certificate, so it must not be freed and is good only
            // while x lives.
            EVP_PKEY* key = X509_get0_pubkey(x.get());
            ASSERT_TRUE(key);
            EXPECT_EQ(X509_verify(x.get(), key), 1);
            // The stored key still pairs with its certificate.
            unsigned char valid = 0;
            EXPECT_EQ(ZEPKM_ValidateCert(handle, label.c_str(), &valid), 0);
        }
        if (c.code == 25) {
            // Its "signature" is the serial number's octets.
            const ASN1_BIT_STRING* signature = nullptr;
            X509_get0_signature(&signature, nullptr, x.get());
            const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
            // Both sides are raw octets with their lengths, so zero bytes inside a serial number
            // are compared too. The length of the bit string counts octets, not bits.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(signature->data), signature->length),
                      std::string(reinterpret_cast<const char*>(serial->data), serial->length));
        }
    }
}

TEST_F(Certs, SelfSignedItemIsTrustedAndTheOnlyDefaultWhenAsked) {
    // The first certificate is made the default so that the next call has a default to take over
    // from.
    selfSigned("first", 22, 1);
    ASSERT_TRUE(isDefault("first"));
    ZEPKM_DNItem name = dn("CN=Second");
    const std::string file = dir.file("second.pem");
    // The 1 after the label asks for the default flag and the final 1 for a PEM file. The call
    // names no algorithm code or extensions, and its size 0 turns into the 2048 bits checked
    // below.
    ASSERT_EQ(ZEPKM_CreateSelfSignedCert(handle, "second", 1, 2, 0, &name, 10, file.c_str(), 1), 0);
    EXPECT_TRUE(isDefault("second"));
    // A store has one default at a time, so setting the flag on the new item must clear it on the
    // old one.
    EXPECT_FALSE(isDefault("first"));
    ZEPKM_KeyItem* item = nullptr;
    ASSERT_EQ(ZEPKM_GetKeyItemByLabel(handle, "second", &item), 0);
    EXPECT_EQ(item->isTrusted, 1u);
    EXPECT_EQ(item->hasPrivateKey, 1u);
    EXPECT_EQ(item->keySize, 2048u);
    ZEPKM_FreeKeyItem(item);
    const std::string pem = zepkmtest::readFile(file);
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the PEM line.
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << pem;
}

// ---- the default signature of the short forms ------------------------------------------

// In FIPS mode and outside it (MD5 is forgeable, and OpenSSL refuses it).
TEST_F(Certs, ShortFormsSignWithSha256AndRsa) {
    // The CA gets an RSA key from code 4 because the issued certificate is signed with the CA's
    // key; with an EC key the expected name below could not come out.
    selfSigned("ca", 4, 1);
    for (int fips : {0, 1}) {
        SCOPED_TRACE(fips ? "FIPS mode" : "outside FIPS mode");
        ASSERT_EQ(ZEPKM_SetFIPSOn(fips), 0);
        // The mode's digit goes into each label and file name, so the second round does not meet
        // the labels of the first.
        const std::string tag = std::to_string(fips);
        ZEPKM_DNItem name = dn("CN=Short");
        const std::string certFile = dir.file("short" + tag + ".der");
        ASSERT_EQ(ZEPKM_CreateSelfSignedCert(handle, ("short" + tag).c_str(), 0, 2, 0, &name, 10, certFile.c_str(), 0),
                  0);
        unsigned char* der = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(ZEPKM_CreateNewCertReq(handle, ("req" + tag).c_str(), 0, &name, nullptr, &der, &length), 0);
        const std::string request = take(der, length);
        // Starts from the key-certificate and not from the pending request "req". A pending
        // request is handed back with the signature it already has, which would say nothing about
        // the algorithm chosen here.
        ASSERT_EQ(ZEPKM_ReCreateCertReq(handle, ("short" + tag).c_str(), nullptr, &der, &length), 0);
        const std::string recreated = take(der, length);
        ASSERT_EQ(ZEPKM_IssueCert(handle, u(request), n(request), "ca", 2, "", 10, nullptr, 0, &der, &length), 0);
        const std::string issued = take(der, length);
        struct Case {
            const char* what;
            std::string der;
            bool isRequest;
        };
        const Case cases[] = {
            {"self-signed", zepkmtest::readFile(certFile), false},
            {"new request", request, true},
            {"re-created request", recreated, true},
            {"issued", issued, false},
        };
        // The four results are two certificates and two requests. OpenSSL has separate types for
        // them, so each is read by its own branch before the name is compared.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.isRequest) {
                X509ReqPtr r = x509Req(c.der);
                ASSERT_TRUE(r);
                EXPECT_EQ(signatureName(r.get()), "sha256WithRSAEncryption");
            } else {
                X509Ptr x = x509(c.der);
                ASSERT_TRUE(x);
                EXPECT_EQ(signatureName(x.get()), "sha256WithRSAEncryption");
            }
        }
    }
    // The mode is set without a handle, so it is no part of the database that TearDown closes. It
    // is switched back here for the tests that run later in the process.
    ASSERT_EQ(ZEPKM_SetFIPSOn(0), 0);
}

// New DSA and Diffie-Hellman keys are made on the parameters the store
// keeps under "defaultDsaParams" and "defaultDhParams", whatever the size.
TEST_F(Certs, NewKeysAreMadeOnTheStoredDefaultParameters) {
    // The order matters: the third command converts the file written by the second into the DER
    // form that the store call takes.
    const std::string commands[] = {
        "openssl dsaparam -outform DER -out " + dir.file("dsa.der") + " 1024",
        "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out " + dir.file("dh.pem"),
        "openssl dhparam -in " + dir.file("dh.pem") + " -outform DER -out " + dir.file("dh.der"),
    };
    for (const std::string& command : commands) {
        int status = 0;
        // Error output is joined to the normal output so that a failing command shows its reason
        // in the assertion message.
        const std::string out = zepkmtest::capture(command + " 2>&1", &status);
        ASSERT_EQ(status, 0) << command << ": " << out;
    }
    const std::string dsa = zepkmtest::readFile(dir.file("dsa.der")), dh = zepkmtest::readFile(dir.file("dh.der"));
    // Both sets must be in the store before the requests below are made, since the keys are built
    // on what is found there at that time.
    ASSERT_EQ(ZEPKM_InsertDSAParameters(handle, "defaultDsaParams", u(dsa), n(dsa)), 0);
    ASSERT_EQ(ZEPKM_InsertDHParameters(handle, "defaultDhParams", u(dh), n(dh)), 0);
    struct Case {
        int code;
        unsigned bits;  // of the stored parameters, not of the size asked for
    };
    // Both rows ask for 3072 bits. Getting 1024 and 2048 shows that the stored parameters win over
    // the size asked for.
    for (const Case& c : {Case{10, 1024}, Case{25, 2048}}) {
        SCOPED_TRACE(c.code);
        const std::string label = "on-defaults" + std::to_string(c.code);
        ZEPKM_DNItem name = dn("CN=Defaults");
        // No file and no copy are asked for and the call still succeeds: a new request is kept in
        // the store under its label. Issuing without any output is refused with 66 instead.
        ASSERT_EQ(ZEPKM_CreateNewCertReqSigExt(handle, label.c_str(), 3072, &name, c.code, nullptr, 0, nullptr, nullptr,
                                               nullptr),
                  0);
        uint32_t size = 0;
        EXPECT_EQ(ZEPKM_GetKeySize(handle, label.c_str(), &size), 0);
        EXPECT_EQ(size, c.bits);
    }
}

// ---- failures change nothing ---------------------------------------------------------------

class CertsOnMemoryStore : public ::testing::Test {
protected:
    // Registers a store built here under a handle of its own. The tests can then use the C
    // interface and also reach into the store directly, to count items, make it read-only or plant
    // an item.
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        auto owned = std::make_unique<zepkmtest::MemoryDataStore>();
        // The plain pointer is taken before the move, after which owned is empty.
        store = owned.get();
        // DBList_add is given a variable of the base type by name, so the pointer is converted
        // first. The store must outlive SetUp, as the tests go on using it through the handle.
        std::unique_ptr<ZEPDataStore> base = std::move(owned);
        ASSERT_EQ(DBList_add(KMDB_KIND_OTHER, base, &handle, ZEPSharedPtr<ZEPString>()), 0);
    }
    void TearDown() override { ZEPKM_CloseKeyDb(handle); }
    // Does not own the store; it must not be used once the handle is closed.
    zepkmtest::MemoryDataStore* store = nullptr;
    ZEPKM_DB_HANDLE handle = 0;
    TempDir dir;
};

// Creating a key has several effects: an item, a moved default flag, a file and a copy. The test
// makes the call fail at two different points and checks that none of these effects remains.
TEST_F(CertsOnMemoryStore, ARefusedOrFailedCallLeavesNoItemFileOrCopy) {
    ZEPKM_DNItem name = dn("CN=Atomic");
    unsigned char* der = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ZEPKM_CreateSelfSignedCertWithExtensions(handle, "old-default", 2, 0, &name, 10, 22, nullptr, &der,
                                                       &length),
              0);
    // The variable length still holds this certificate's size. The later check for 0 therefore
    // shows that the failed call cleared it.
    ZEPKM_Free(der);
    ASSERT_EQ(ZEPKM_SetDefaultKeyByLabel(handle, "old-default"), 0);
    // Counted after the old default is stored, so any growth comes from the calls under test.
    const size_t items = store->itemCount();

    // The function arrange sets up the failure and undo takes it away again. An expected value of
    // 0 does not mean success here: it stands for any code other than 0.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> undo;
        int expected;
    };
    // Held outside the table because one lambda creates the object and another deletes it. Both
    // capture the pointer by reference.
    zepkmtest::AllocationFailure* failing = nullptr;
    const Case cases[] = {
        {"store refuses the item", [&] { store->setReadOnly(true); }, [&] { store->setReadOnly(false); }, 0},
        {"the copy cannot be allocated",
         [&] {
             failing = new zepkmtest::AllocationFailure();
             zepkmtest::AllocationFailure::countdown = 0;
         },
         [&] {
             delete failing;
             failing = nullptr;
         },
         79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each kind of failure is tried on both calls, with the same label and file, which works
        // because neither may leave anything behind.
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(kind == 0 ? "self-signed" : "request");
            const std::string file = dir.file("out.pem");
            c.arrange();
            // The self-signed call also asks to become the default. Had it dropped the old
            // default's flag before failing, the check at the end of the loop would show it.
            const int rc = kind == 0 ? KMQAX_CreateSelfSignedCertSigExt(handle, "new", 1, 2, 0, &name, 10, 22, nullptr, 0,
                                                                        file.c_str(), 1, &der, &length)
                                     : ZEPKM_CreateNewCertReqSigExt(handle, "new", 0, &name, 22, nullptr, 0,
                                                                    file.c_str(), &der, &length);
            // Must come before the checks, since looking up an item needs working allocations.
            c.undo();
            if (c.expected) EXPECT_EQ(rc, c.expected);
            else EXPECT_NE(rc, 0);
            EXPECT_EQ(der, nullptr);
            EXPECT_EQ(length, 0u);
            EXPECT_FALSE(exists(file));
            EXPECT_EQ(store->itemCount(), items);
            ZEPKM_KeyItem* item = nullptr;
            ASSERT_EQ(ZEPKM_GetKeyItemByLabel(handle, "old-default", &item), 0);
            // The item count alone would miss a changed flag, so the old default is read back and
            // must still be one.
            EXPECT_EQ(item->isDefault, 1u);
            ZEPKM_FreeKeyItem(item);
        }
    }
}

// ---- new requests --------------------------------------------------------------------------

TEST_F(Certs, NewRequestsByCode) {
    // A null signature name means that the request carries a placeholder, and bits 0 means that
    // the size is not compared.
    struct Case {
        int code;
        unsigned keySize;
        const char* signature;  // OpenSSL's name; null: the placeholder
        unsigned bits;
    };
    // Size 0 gives 2048 bits for the RSA rows. In the second row the 384 changes the curve but not
    // the hash, which stays SHA-256 as code 22 says. Codes 7 and 50 lead to the same signature
    // algorithm.
    const Case cases[] = {
        {0, 0, "sha256WithRSAEncryption", 2048},
        {22, 384, "ecdsa-with-SHA256", 384},
        {7, 0, "rsassaPss", 2048},
        {50, 0, "rsassaPss", 2048},
        {25, 1024, nullptr, 1024},
        {56, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string label = "req" + std::to_string(c.code);
        ZEPKM_DNItem name = dn("CN=Request,O=Example");
        unsigned char* der = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(ZEPKM_CreateNewCertReqSigExt(handle, label.c_str(), static_cast<int>(c.keySize), &name, c.code,
                                               nullptr, 0, nullptr, &der, &length),
                  0);
        const std::string request = take(der, length);
        if (c.signature) {
            X509ReqPtr r = x509Req(request);
            ASSERT_TRUE(r);
            EXPECT_EQ(signatureName(r.get()), c.signature);
            // A request is signed with the key it asks a certificate for, so it is checked against
            // its own public key.
            EXPECT_EQ(X509_REQ_verify(r.get(), X509_REQ_get0_pubkey(r.get())), 1);
        } else {
            // One zero bit.
            ASSERT_GE(request.size(), 4u);
            // These are a BIT STRING tag, length 2, seven unused bits and one byte 00: eight bits
            // less seven leaves one. The length check before it keeps substr from starting out of
            // range.
            EXPECT_EQ(request.substr(request.size() - 4), std::string("\x03\x02\x07\x00", 4));
        }
        uint32_t size = 0;
        // The size can be read by label although only a pending request exists under it.
        EXPECT_EQ(ZEPKM_GetKeySize(handle, label.c_str(), &size), 0);
        if (c.bits) {
            EXPECT_EQ(size, c.bits);
        }
    }
}

TEST_F(Certs, NewRequestRefusals) {
    // The label is taken by a key-certificate, which shows that new requests share one set of
    // labels with certificates.
    selfSigned("taken");
    ZEPKM_DNItem name = dn("CN=Refused");
    unsigned char* der = nullptr;
    uint32_t length = 0;
    // The first usage name is accepted on its own elsewhere in these tests. One name that does not
    // read is enough to refuse the whole option with 65.
    const ZEPKM_CertExtReqItem badOption = {.ku = "digitalSignature, sign"};
    const std::string missingFolder = dir.file("no/such/req.pem");
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    // The rows go through several forms of the call, so each is a lambda. They capture by
    // reference and share der and length.
    const Case cases[] = {
        {"handle 0", [&] { return ZEPKM_CreateNewCertReq(0, "new", 0, &name, nullptr, &der, &length); }, 100},
        {"empty label", [&] { return ZEPKM_CreateNewCertReq(handle, "", 0, &name, nullptr, &der, &length); }, 66},
        {"null subject", [&] { return ZEPKM_CreateNewCertReq(handle, "new", 0, nullptr, nullptr, &der, &length); }, 66},
        {"copy without length", [&] { return ZEPKM_CreateNewCertReq(handle, "new", 0, &name, nullptr, &der, nullptr); },
         66},
        {"label in use", [&] { return ZEPKM_CreateNewCertReq(handle, "taken", 0, &name, nullptr, &der, &length); }, 23},
        {"unassigned code",
         [&] { return ZEPKM_CreateNewCertReqSigExt(handle, "new", 0, &name, 13, nullptr, 0, nullptr, &der, &length); },
         1},
        {"EC size 300",
         [&] { return ZEPKM_CreateNewCertReqSigExt(handle, "new", 300, &name, 22, nullptr, 0, nullptr, &der, &length); },
         41},
        {"file in a missing folder",
         [&] {
             // The file cannot be written, so the whole call fails: no pending item and no copy.
             // Issuing behaves differently with such a path: it also returns 88 but still hands
             // out the certificate.
             return ZEPKM_CreateNewCertReqSigExt(handle, "new", 0, &name, 22, nullptr, 0, missingFolder.c_str(), &der,
                                                 &length);
         },
         88},
        {"option that does not read",
         [&] { return ZEPKM_CreateNewCertReqWithExtensions(handle, "new", 0, &name, 22, &badOption, &der, &length); },
         65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
        // The pointer starts null and is not reset between rows, so a copy handed out by one row
        // would fail the later ones as well.
        EXPECT_EQ(der, nullptr);
        EXPECT_FALSE(labelUsed("new"));
    }
}

TEST_F(Certs, RequestFileIsArmoredAndItsExtensionsReachTheCertificate) {
    // Members not named here are null and ask for nothing. The mail address and the DNS name go
    // into one subject alternative name extension, so five options make four extensions.
    const ZEPKM_CertExtReqItem options = {.san_emailaddr = "leaf@example.com",
                                          .san_dnsaddr = "leaf.example",
                                          .ku = "digitalSignature, keyEncipherment",
                                          .eku = "serverAuth clientAuth",
                                          .policy = "1.2.3.4"};
    ZEPKM_DNItem name = dn("CN=leaf.example");
    const std::string file = dir.file("req.pem");
    // A file alone is a valid output; the copy and its length are then both null.
    ASSERT_EQ(ZEPKM_CreateNewCertReqSigExt(handle, "leaf", 0, &name, 22, nullptr, 0, file.c_str(), nullptr, nullptr), 0);
    const std::string pem = zepkmtest::readFile(file);
    EXPECT_EQ(pem.rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\n", 0), 0u) << pem;

    const std::string ca = selfSigned("ca", 22, 1);
    const std::string request = newRequest("withext", 22, &options);
    // The flag decides whether the extensions asked for in the request are taken over into the
    // certificate.
    for (unsigned char flag : {0, 1}) {
        SCOPED_TRACE(int(flag));
        X509Ptr issued = x509(issue(request, "ca", 22, flag));
        ASSERT_TRUE(issued);
        // The two key identifiers are always added. With the flag the four requested extensions
        // join them: alternative names, key usage, extended key usage and policy, so 2 + 4 = 6.
        EXPECT_EQ(X509_get_ext_count(issued.get()), flag ? 6 : 2);
        // The authority identifier is the CA certificate's subject identifier, which lets a reader
        // match the certificate to its issuer.
        EXPECT_EQ(authorityKeyId(issued.get()), subjectKeyId(x509(ca).get()));
        EXPECT_EQ(subjectKeyId(issued.get()), hashKeyId(issued.get()));
    }
}

// ---- re-created requests ---------------------------------------------------------------

TEST_F(Certs, ReCreatedRequests) {
    // Three starting points: a request still pending, an EC key with its certificate, and a key
    // that cannot sign. Re-creating treats them differently.
    newRequest("pending", 22);
    selfSigned("keycert", 22);
    selfSigned("dh", 25);
    ZEPKM_DB_HANDLE plain = handle;
    const ZEPKM_CertExtReqItem options = {.ku = "digitalSignature"};
    struct Case {
        const char* what;
        const char* label;
        int code;
        const ZEPKM_CertExtReqItem* extensions;
        int expected;
        const char* signature;  // OpenSSL's name; null: the placeholder
        bool extensionAttribute;
    };
    // A pending request is handed back as it was made, so the code and extensions given have no
    // effect, and even the unassigned code 13 passes. For a key-certificate a new request is
    // signed: code 21 gives SHA-224, extensions are put in, and code 13 is refused.
    const Case cases[] = {
        {"pending, any code", "pending", 13, &options, 0, "ecdsa-with-SHA256", false},
        {"pending, other code", "pending", 4, nullptr, 0, "ecdsa-with-SHA256", false},
        {"key-certificate", "keycert", 21, nullptr, 0, "ecdsa-with-SHA224", false},
        {"key-certificate with extensions", "keycert", 22, &options, 0, "ecdsa-with-SHA256", true},
        {"key-certificate, unassigned code", "keycert", 13, nullptr, 1, nullptr, false},
        {"Diffie-Hellman key", "dh", 25, nullptr, 0, nullptr, false},
        {"no such label", "nothing", 22, nullptr, 106, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char* der = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(ZEPKM_ReCreateCertReqWithExtensions(plain, c.label, c.code, c.extensions, &der, &length), c.expected);
        const std::string request = take(der, length);
        // A refused call must hand out nothing; the remaining checks would read an empty string.
        if (c.expected) {
            EXPECT_TRUE(request.empty());
            continue;
        }
        if (!c.signature) {
            // The key cannot sign, so the request ends in the same one-bit placeholder as a new
            // request of that family.
            EXPECT_EQ(request.substr(request.size() - 4), std::string("\x03\x02\x07\x00", 4));
            continue;
        }
        X509ReqPtr r = x509Req(request);
        ASSERT_TRUE(r);
        EXPECT_EQ(signatureName(r.get()), c.signature);
        EXPECT_EQ(X509_REQ_verify(r.get(), X509_REQ_get0_pubkey(r.get())), 1);
        // Returns a newly built list, or null when the request has no such attribute. The list
        // belongs to the test, which frees it with its elements below.
        STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(r.get());
        EXPECT_EQ(extensions != nullptr && sk_X509_EXTENSION_num(extensions) == 1, c.extensionAttribute);
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    }
    unsigned char* der = nullptr;
    uint32_t length = 0;
    // The copy and its length belong together: either one without the other is refused with 66, as
    // this call and the next show.
    EXPECT_EQ(ZEPKM_ReCreateCertReqSig(handle, "keycert", 22, nullptr, &der, nullptr), 66);
    EXPECT_EQ(ZEPKM_ReCreateCertReqSig(handle, "keycert", 22, nullptr, nullptr, &length), 66);
    EXPECT_EQ(ZEPKM_ReCreateCertReqSig(0, "keycert", 22, nullptr, &der, &length), 100);
    const ZEPKM_CertExtReqItem badOption = {.ku = "sign"};
    EXPECT_EQ(ZEPKM_ReCreateCertReqWithExtensions(handle, "keycert", 22, &badOption, &der, &length), 65);
    const std::string file = dir.file("again.pem");
    // The unassigned code is refused before the file is created. The same path then serves for the
    // call that succeeds.
    EXPECT_EQ(ZEPKM_ReCreateCertReqSigExt(handle, "keycert", 13, nullptr, 0, file.c_str(), nullptr, nullptr), 1);
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(ZEPKM_ReCreateCertReqSigExt(handle, "keycert", 22, nullptr, 0, file.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(zepkmtest::readFile(file).rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\n", 0), 0u);
}

// A key that does not belong to its certificate gives no request.
TEST_F(CertsOnMemoryStore, ReCreatingFromAMismatchedKeyGives53) {
    // Builds an item whose key and certificate come from two different key pairs, then asks for a
    // request from it.
    ZEPKM_DNItem name = dn("CN=Mismatch");
    unsigned char* der = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(ZEPKM_CreateSelfSignedCertWithExtensions(handle, "a", 2, 0, &name, 10, 22, nullptr, &der, &length), 0);
    const std::string certificate = take(der, length);
    ASSERT_EQ(ZEPKM_CreateSelfSignedCertWithExtensions(handle, "b", 2, 0, &name, 10, 22, nullptr, &der, &length), 0);
    ZEPKM_Free(der);
    // Both items are fetched before anything is deleted, because the key of b is needed for the
    // new item and a is named for deletion by its item.
    auto a = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, zepkmtest::TestLabel("a"));
    auto b = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, zepkmtest::TestLabel("b"));
    ASSERT_TRUE(a && b);
    // Removes a, so that its certificate is in the store once, under the new label.
    ASSERT_TRUE(store->deleteItem(*a));
    ZEPBuffer certDer(reinterpret_cast<const unsigned char*>(certificate.data()), certificate.size());
    // Goes straight to the store: the key comes from b, the certificate from a, and both carry the
    // label "mixed".
    ASSERT_TRUE(store->insertItem(ZEPKeyCertItem(ZEPKeyItem(b->getKey(), zepkmtest::TestLabel("mixed")),
                                                 ZEPCertItem(certDer, zepkmtest::TestLabel("mixed")))));
    // The code is the one that issuing gives for a request whose signature does not verify.
    EXPECT_EQ(ZEPKM_ReCreateCertReqSig(handle, "mixed", 22, nullptr, &der, &length), 53);
    EXPECT_EQ(der, nullptr);
}

// ---- issuing --------------------------------------------------------------------------------

TEST_F(Certs, IssuingRefusals) {
    const std::string ca = selfSigned("ca", 22, 1);
    const std::string request = newRequest("leaf", 22);
    std::string flipped = request;
    // The third byte from the end lies inside the signature value. The DER still decodes, so the
    // request gets as far as the signature check and gives 53 rather than 2.
    flipped[flipped.size() - 3] ^= 0x01;
    // The explicit length is needed: built from the literal alone, the string would be empty and
    // nothing would be appended.
    std::string trailing = request + std::string("\x00", 1);
    const std::string truncated = request.substr(0, request.size() - 5);
    // The length byte says three, but two bytes follow.
    const std::string badExtensions("\x30\x03\x02\x01", 4);
    const std::string missingFolder = dir.file("no/such/cert.der");
    const ZEPKM_CertExtReqItem badOption = {.ca = "maybe"};
    // A harmless address that is not null, so that clearing can be seen. It is never freed or
    // read.
    unsigned char sentinel = 0;
    unsigned char* der = &sentinel;
    uint32_t length = 7;
    // With outputsCleared false the outputs are simply not checked for that row; it does not claim
    // that they keep their values.
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
        bool outputsCleared;
    };
    // Fixes what the rows have in common: random serial, ten days, no use of the request's
    // extensions, no file, and a copy into der and length.
    auto sig = [&](ZEPKM_DB_HANDLE h, const std::string& r, const char* caLabel, int version, int code,
                   const std::string& ext = "") {
        return ZEPKM_IssueCertSigExt(h, u(r), n(r), caLabel, version, "", 10, code, ext.empty() ? nullptr : u(ext),
                                     n(ext), 0, nullptr, 0, &der, &length);
    };
    // Handle 0 and a handle that is not open give the same code, 100, but the outputs are checked
    // only for the second. Damage to the request's structure gives 2, and a wrong signature in
    // sound DER gives 53.
    const Case cases[] = {
        {"handle 0", [&] { return sig(0, request, "ca", 2, 22); }, 100, false},
        {"no request", [&] { return sig(handle, "", "ca", 2, 22); }, 66, false},
        {"no output",
         [&] { return ZEPKM_IssueCertSig(handle, u(request), n(request), "ca", 2, "", 10, 22, nullptr, 0, nullptr, nullptr); },
         66, false},
        {"copy without length",
         [&] { return ZEPKM_IssueCertSig(handle, u(request), n(request), "ca", 2, "", 10, 22, nullptr, 0, &der, nullptr); },
         66, false},
        {"version code 3", [&] { return sig(handle, request, "ca", 3, 22); }, 45, false},
        {"unknown handle", [&] { return sig(handle + 1000, request, "ca", 2, 22); }, 100, true},
        {"unknown CA", [&] { return sig(handle, request, "nobody", 2, 22); }, 111, true},
        {"flipped signature bit", [&] { return sig(handle, flipped, "ca", 2, 22); }, 53, true},
        {"trailing byte", [&] { return sig(handle, trailing, "ca", 2, 22); }, 2, true},
        {"truncated", [&] { return sig(handle, truncated, "ca", 2, 22); }, 2, true},
        {"extensions that do not decode", [&] { return sig(handle, request, "ca", 2, 22, badExtensions); }, 2, true},
        {"v1 with extensions", [&] { return sig(handle, request, "ca", 0, 22, kCaExtension); }, 45, true},
        {"Diffie-Hellman identifier on an EC key", [&] { return sig(handle, request, "ca", 2, 25); }, 39, true},
        {"unassigned code", [&] { return sig(handle, request, "ca", 2, 13); }, 1, true},
        {"option that does not read",
         [&] {
             return ZEPKM_IssueCertWithExtensions(handle, u(request), n(request), "ca", 2, "", 10, 22, &badOption, 0,
                                                  &der, &length);
         },
         65, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for every row, because the row before may have cleared them.
        der = &sentinel;
        length = 7;
        EXPECT_EQ(c.call(), c.expected);
        if (c.outputsCleared) {
            EXPECT_EQ(der, nullptr);
            EXPECT_EQ(length, 0u);
        }
    }
    // A file that cannot be written still hands out the copy.
    der = nullptr;
    EXPECT_EQ(ZEPKM_IssueCertSig(handle, u(request), n(request), "ca", 2, "", 10, 22, missingFolder.c_str(), 0, &der,
                                 &length),
              88);
    EXPECT_TRUE(x509(take(der, length)));
}

// Two CAs are needed: the second is the default and the first is not, so the test can tell the
// store's first certificate from its default one.
TEST_F(Certs, IssuingChoosesTheCaAndTheSerial) {
    const std::string first = selfSigned("first", 22);
    const std::string second = selfSigned("second", 22, 1);
    const std::string request = newRequest("leaf", 22);
    struct Case {
        const char* what;
        const char* caLabel;
        const char* serialText;
        const std::string& issuerCertificate;
        std::string serialHex;  // empty: random, 8 octets, positive
    };
    // Text starting with 0x is read as hexadecimal, so 0x0102 gives the bytes 01 02. Other text is
    // taken by its characters: A and B are 41 and 42. 0x80 gets a zero byte in front, as the value
    // would otherwise read as negative. Without a label the first item signs, although the second
    // is the default.
    const Case cases[] = {
        {"named CA, hexadecimal serial", "first", "0x0102", first, "0102"},
        {"no label: the store's first, text serial", nullptr, "AB", first, "4142"},
        {"random serial", "second", "", second, ""},
        {"serial with its top bit set", "second", "0x80", second, "0080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char* der = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(ZEPKM_IssueCertSig(handle, u(request), n(request), c.caLabel, 2, c.serialText, 0, 22, nullptr, 0,
                                     &der, &length),
                  0);
        X509Ptr issued = x509(take(der, length));
        X509Ptr issuer = x509(c.issuerCertificate);
        ASSERT_TRUE(issued && issuer);
        // Compares names and key identifiers but no signature; the verification on the next line
        // covers that.
        EXPECT_EQ(X509_check_issued(issuer.get(), issued.get()), X509_V_OK);
        EXPECT_EQ(X509_verify(issued.get(), X509_get0_pubkey(issuer.get())), 1);
        const ASN1_INTEGER* serial = X509_get0_serialNumber(issued.get());
        ASN1_STRING* content = ASN1_STRING_dup(serial);
        const std::string octets(reinterpret_cast<const char*>(ASN1_STRING_get0_data(content)), ASN1_STRING_length(content));
        ASN1_STRING_free(content);
        if (c.serialHex.empty()) {
            // OpenSSL keeps the value without leading zeros, so a random serial that starts with a
            // zero byte comes out shorter than eight.
            EXPECT_LE(octets.size(), 8u);
            // A negative number would have the type V_ASN1_NEG_INTEGER.
            EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);
        } else {
            unsigned char* hexDer = nullptr;
            // The number is encoded again because the leading zero byte of 0080 exists only in the
            // DER form and not in the octets kept in memory.
            const int hexLength = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), &hexDer);
            std::string hex;
            // Skips the tag and the single length byte, which is enough for serials this short.
            // For 0x80 the encoding 02 02 00 80 leaves 0080.
            for (int i = 2; i < hexLength; ++i) {
                char b[3];
                snprintf(b, sizeof b, "%02x", hexDer[i]);
                hex += b;
            }
            OPENSSL_free(hexDer);
            EXPECT_EQ(hex, c.serialHex);
        }
        // Days 0 gives a year.
        int days = 0, seconds = 0;
        ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(issued.get())), 1);
        // Whole days are counted, so a moment after issuing a year is 364 days and some hours, and
        // a year with a leap day is one longer. Hence the tolerance of 1.
        EXPECT_NEAR(days, 365, 1);
    }
}

// Issues from a subject name and a public key alone. No request is involved, so there is no
// signature by the subject's key to check.
TEST_F(Certs, IssuingForANameAndAKey) {
    const std::string ca = selfSigned("ca", 22, 1);
    X509ReqPtr request = x509Req(newRequest("leaf", 22));
    ASSERT_TRUE(request);
    unsigned char* spkiDer = nullptr;
    // OpenSSL allocates the buffer. Its content is copied into a string before it is freed two
    // lines below.
    const int spkiLength = i2d_PUBKEY(X509_REQ_get0_pubkey(request.get()), &spkiDer);
    const std::string spki(reinterpret_cast<char*>(spkiDer), spkiLength);
    OPENSSL_free(spkiDer);
    ZEPKM_DNItem name = dn("CN=By Name");
    struct Case {
        const char* what;
        std::string serial;
        int version;
        int expected;
    };
    // The serial is given here as raw octets of an INTEGER and not as text. It must be above zero
    // and in shortest form: 80 has its top bit set and so is negative, and 00 01 has a zero byte
    // it does not need. The text form used for requests adds the zero byte to 0x80 instead of
    // refusing it.
    const Case cases[] = {
        {"random serial", "", 2, 0},
        {"given serial", "\x01\x02", 2, 0},
        {"v1", "\x05", 0, 0},
        {"zero", std::string("\x00", 1), 2, 65},
        {"negative", "\x80", 2, 65},
        {"not minimal", std::string("\x00\x01", 2), 2, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char* der = nullptr;
        uint32_t length = 0;
        // No CA label is given, so the store's only key-certificate, "ca", signs. The item "leaf"
        // is a pending request and no candidate.
        ASSERT_EQ(ZEPKM_IssueCertWithSubjectInfoSig(handle, &name, u(spki), n(spki), nullptr, c.version,
                                                    c.serial.empty() ? nullptr : u(c.serial), n(c.serial), 10, 22,
                                                    nullptr, 0, &der, &length),
                  c.expected);
        const std::string cert = take(der, length);
        if (c.expected) {
            EXPECT_TRUE(cert.empty());
            continue;
        }
        X509Ptr issued = x509(cert);
        ASSERT_TRUE(issued);
        // The certificate made inside the call lives until the end of the statement, long enough
        // for the borrowed key.
        EXPECT_EQ(X509_verify(issued.get(), X509_get0_pubkey(x509(ca).get())), 1);
        EXPECT_EQ(X509_get_ext_count(issued.get()), c.version == 2 ? 2 : 0);
    }
}

// A certificate given in place of a request: its subject, key and version;
// its extensions only with the flag, without its old authority identifier.
TEST_F(Certs, IssuingForACertificateInPlaceOfARequest) {
    // The CA has a name and key of its own, so nothing the new certificate takes from it can be
    // mistaken for the old certificate's.
    const std::string ca = selfSigned("ca", 22, 1, "CN=New CA");
    const ZEPKM_CertExtReqItem options = {.ku = "digitalSignature"};
    // Holds three extensions: the two key identifiers and the key usage. The v1 certificate below
    // holds none.
    const std::string oldV3 = selfSigned("old", 22, 0, "CN=Old", &options);
    const std::string oldV1 = selfSigned("old-v1", 22, 0, "CN=Old v1", nullptr, 0);
    struct Case {
        const char* what;
        const std::string& input;
        unsigned char flag;
        int callerVersion;
        int version;
        int extensionCount;
    };
    // The version comes from the given certificate: the first v3 row asks for v1 and still gets
    // v3, and the v1 rows ask for v3 and stay v1. With the flag off the two fresh identifiers are
    // counted; with it on the key usage makes three.
    const Case cases[] = {
        {"v3, flag off", oldV3, 0, 0, 2, 2}, {"v3, flag on", oldV3, 1, 2, 2, 3},
        {"v1, flag off", oldV1, 0, 2, 0, 0}, {"v1, flag on", oldV1, 1, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        X509Ptr issued = x509(issue(c.input, "ca", 22, c.flag, c.callerVersion));
        X509Ptr old = x509(c.input);
        ASSERT_TRUE(issued && old);
        EXPECT_EQ(X509_get_version(issued.get()), c.version);
        EXPECT_EQ(X509_get_ext_count(issued.get()), c.extensionCount);
        EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(issued.get()), X509_get_subject_name(old.get())), 0);
        // Answers 1 for equal keys; 0 and negative values mean different keys or ones that cannot
        // be compared.
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(issued.get()), X509_get0_pubkey(old.get())), 1);
        if (c.version == 2) {
            EXPECT_EQ(authorityKeyId(issued.get()), subjectKeyId(x509(ca).get()));
            // The authority identifier holds the key identifier alone, without the issuer's name,
            // and nothing is left from the old certificate.
            EXPECT_EQ(X509_get0_authority_issuer(issued.get()), nullptr);
        }
    }
}

TEST_F(Certs, IssuingWithACaWithoutKeyIdentifiers) {
    // Version 0 makes a v1 certificate, which has no subject key identifier to copy from.
    selfSigned("v1ca", 22, 0, "CN=v1 CA", nullptr, 0);
    const std::string request = newRequest("leaf", 22);
    X509Ptr issued = x509(issue(request, "v1ca", 22));
    ASSERT_TRUE(issued);
    // What remains is the subject's own identifier. The CA's missing identifier does not stop the
    // issuing; the authority identifier is just left out.
    EXPECT_EQ(X509_get_ext_count(issued.get()), 1);
    EXPECT_EQ(authorityKeyId(issued.get()), "");
}

// ---- request key items ---------------------------------------------------------------------

TEST(CertsReqKeyItems, FromAKeyDatabaseAndAPkcs12Store) {
    // Uses no fixture, because each round opens a database of a different format at a path of its
    // own.
    ASSERT_EQ(ZEPKM_Init(), 0);
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        bool keyDatabase;
    };
    const Case cases[] = {
        {"key database", dir.file("keys.kdb"), true},
        {"PKCS #12", dir.file("keys.p12"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEPKM_DB_HANDLE h = 0;
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(c.path.c_str(), "pw-12345", 0, 0, 0, 0, &h), 0);
        ZEPKM_DNItem name = dn("CN=Pending");
        unsigned char* der = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(ZEPKM_CreateNewCertReq(h, "pending", 0, &name, nullptr, &der, &length), 0);
        const std::string stored = take(der, length);
        // A key-certificate beside the request, for the lookups below: its label exists but must
        // not be found as a request.
        ASSERT_EQ(ZEPKM_CreateSelfSignedCertWithExtensions(h, "cert", 2, 0, &name, 10, 22, nullptr, &der, &length), 0);
        ZEPKM_Free(der);

        ZEPKM_ReqKeyItem* item = nullptr;
        ASSERT_EQ(ZEPKM_GetReqKeyItemByLabel(h, "pending", &item), 0);
        ASSERT_TRUE(item && item->certReq);
        EXPECT_STREQ(item->label, "pending");
        EXPECT_EQ(item->keySize, 2048u);
        // The encoded version number, where 0 is version 1.
        EXPECT_EQ(item->recordVersion, 0);
        const std::string handed(reinterpret_cast<char*>(item->certReq->derCertReq), item->certReq->derCertReqLen);
        X509ReqPtr r = x509Req(handed);
        ASSERT_TRUE(r);
        EXPECT_EQ(X509_REQ_verify(r.get(), X509_REQ_get0_pubkey(r.get())), 1);
        // For PKCS #12 the test asks only for a request that verifies. The key database must also
        // return the very bytes handed out at creation, together with the encrypted private key.
        if (c.keyDatabase) {
            EXPECT_EQ(handed, stored);
            EXPECT_TRUE(item->epki);
        }
        ZEPKM_FreeReqKeyItem(item);

        // An empty label, a certificate's label and an unknown one all count as not found, 117. A
        // null label is a wrong argument instead and gives 66.
        for (const char* label : {"", "cert", "nothing"}) {
            SCOPED_TRACE(label);
            // Any address that is not null will do: it is never used as an item, it only makes
            // visible that the failed call sets the pointer to null.
            item = reinterpret_cast<ZEPKM_ReqKeyItem*>(&name);
            EXPECT_EQ(ZEPKM_GetReqKeyItemByLabel(h, label, &item), 117);
            EXPECT_EQ(item, nullptr);
        }
        EXPECT_EQ(ZEPKM_GetReqKeyItemByLabel(h, nullptr, &item), 66);
        EXPECT_EQ(ZEPKM_GetReqKeyItemByLabel(h, "pending", nullptr), 66);
        EXPECT_EQ(ZEPKM_GetReqKeyItemByLabel(0, "pending", &item), 100);
        // Closed by hand in each round, as there is no TearDown to do it.
        EXPECT_EQ(ZEPKM_CloseKeyDb(h), 0);
    }
}

}  // namespace
