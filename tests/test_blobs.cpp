// Extension blobs (ZEPKM_Insert... and ZEPKM_Extract... of secret keys and
// DSA and Diffie-Hellman parameters): kinds and lengths, the
// pseudo-certificate as openssl reads it, the wrapped secret unwrapped by
// openssl with the key the item keeps, labels in use, FIPS mode on and off,
// and the readers' own answers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "asnrecords.h"
#include "cafixtures.h"
#include "createfixtures.h"
#include "kmblobs.h"
#include "kmkeypair.h"
#include "krysupport.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepasn.h"
#include "zepkm.h"
#include "zepkryutility_asn.h"

using krytest::hex;
using zepkmtest::HandleStore;
using zepkmtest::TempDir;

namespace {

// Picks one of the three pairs of insert and extract calls, so that a single table can run the
// same checks over secret keys, DSA and Diffie-Hellman parameters.
enum Kind { K_SECRET, K_DSA, K_DH };

// Passes the arguments through unchanged, null pointers included, so the tests see the library's
// own answer. The -1 after the switch is reached only by a value outside the enumeration.
int insert(ZEPKM_DB_HANDLE handle, Kind kind, const char* label, const unsigned char* bytes, uint32_t length) {
    switch (kind) {
        case K_SECRET: return ZEPKM_InsertSecretKey(handle, label, bytes, length);
        case K_DSA: return ZEPKM_InsertDSAParameters(handle, label, bytes, length);
        case K_DH: return ZEPKM_InsertDHParameters(handle, label, bytes, length);
    }
    return -1;
}

struct Extracted {
    int rc = -1;
    std::string bytes;
};

// Copies the blob into a string and releases the library's buffer, so callers own nothing. The
// bytes are taken only when the code is 0; after a failure the string stays empty.
Extracted extract(ZEPKM_DB_HANDLE handle, Kind kind, const char* label) {
    Extracted e;
    // Starts as null because the buffer is passed to ZEPKM_Free on failures too, when the call may
    // not have set it.
    unsigned char* data = nullptr;
    uint32_t length = 0;
    switch (kind) {
        case K_SECRET: e.rc = ZEPKM_ExtractSecretKey(handle, label, &data, &length); break;
        case K_DSA: e.rc = ZEPKM_ExtractDSAParameters(handle, label, &data, &length); break;
        case K_DH: e.rc = ZEPKM_ExtractDHParameters(handle, label, &data, &length); break;
    }
    if (e.rc == 0) e.bytes.assign(reinterpret_cast<char*>(data), length);
    ZEPKM_Free(data);
    return e;
}

// Domain parameters made by openssl, as DER.
const std::string& dsaParameters() {
    // Generated on first use and kept for the rest of the run, since making 2048-bit parameters is
    // slow. It also means the tests compare against the very bytes they stored.
    static const std::string der = zepkmtest::capture("openssl dsaparam -outform DER 2048 2>/dev/null");
    return der;
}
const std::string& dhParameters() {
    // The first command writes the named group's parameters as PEM, and the second reads them and
    // writes DER, the form that is stored and compared.
    static const std::string der = zepkmtest::capture(
        "openssl genpkey -genparam -algorithm DH -pkeyopt dh_param:ffdhe2048 2>/dev/null | "
        "openssl dhparam -outform DER 2>/dev/null");
    return der;
}

// The stored certificate under a label, and whether a key is kept with it.
struct Stored {
    std::unique_ptr<ZEPASNx509Certificate> certificate;
    bool withKey = false;
};
// Looks for an item with a key first and for a bare certificate second. If the label carries
// neither, the certificate pointer stays null, which the tests use as proof that nothing was
// stored.
Stored storedUnder(HandleStore& h, const char* label) {
    Stored s;
    zepkmtest::TestLabel key(label);
    if (auto item = h.store().getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key)) {
        s.withKey = true;
        s.certificate = std::make_unique<ZEPASNx509Certificate>(0);
        item->getCertificate(*s.certificate);
    } else if (auto cert = h.store().getItem(ZEPDataStore::CERT_INDEX_LABEL, key)) {
        s.certificate = std::make_unique<ZEPASNx509Certificate>(0);
        cert->getCertificate(*s.certificate);
    }
    return s;
}

class Blobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ZEPKM_Init(), 0); }
    // Each test gets a new store, so labels such as "secret" can be used again in another test
    // without meeting the duplicate check.
    void SetUp() override { m_store = std::make_unique<HandleStore>(); }
    ZEPKM_DB_HANDLE handle() const { return m_store->handle(); }
    std::unique_ptr<HandleStore> m_store;
};

}  // namespace

// What each kind takes and gives back.
TEST_F(Blobs, KindsAndLengths) {
    const std::string secret(32, '\x5A');
    const std::string longest(245, '\x11'), tooLong(300, '\x22');
    const std::string junk = "not parameters at all";
    struct Case {
        const char* name;
        Kind kind;
        const std::string* bytes;  // null: none given
        // Kept apart from the string's own size, so a row can pass part of it: "given secret of 1"
        // hands over one byte of the 32-byte string and expects just that byte back.
        uint32_t length;
        int rc;
    } cases[] = {
        {"random secret of 16", K_SECRET, nullptr, 16, 0},
        {"random secret of 15", K_SECRET, nullptr, 15, 66},
        {"random secret of 64", K_SECRET, nullptr, 64, 0},
        {"given secret of 1", K_SECRET, &secret, 1, 0},
        {"given secret of 32", K_SECRET, &secret, 32, 0},
        {"given secret of 245", K_SECRET, &longest, 245, 0},
        {"given secret of 300", K_SECRET, &tooLong, 300, ZEPKM_ERR_CRYPTO},
        {"secret of length 0", K_SECRET, &secret, 0, 66},
        {"DSA parameters", K_DSA, &dsaParameters(), static_cast<uint32_t>(dsaParameters().size()), 0},
        {"DSA without bytes", K_DSA, nullptr, 100, 66},
        {"DH parameters", K_DH, &dhParameters(), static_cast<uint32_t>(dhParameters().size()), 0},
        {"DH without bytes", K_DH, nullptr, 16, 66},
        {"bytes that are no parameters", K_DH, &junk, static_cast<uint32_t>(junk.size()), 0},
        {"parameters of 300 bytes", K_DSA, &tooLong, 300, 0},
    };
    int n = 0;
    // The label number is the row's position, and failing rows use one up as well: row 8 is the
    // DSA set, 10 the DH set, 12 the junk. The readers at the end rely on these numbers, so a new
    // row goes at the end of the table.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string label = "blob-" + std::to_string(n++);
        // A null pointer asks for a random secret of the given length. That has a minimum, as 15
        // bytes are refused and 16 accepted, while a given secret may be a single byte. For
        // parameters a null pointer is refused.
        const unsigned char* bytes = k.bytes ? reinterpret_cast<const unsigned char*>(k.bytes->data()) : nullptr;
        EXPECT_EQ(insert(handle(), k.kind, label.c_str(), bytes, k.length), k.rc);
        const Extracted e = extract(handle(), k.kind, label.c_str());
        if (k.rc != 0) {
            EXPECT_EQ(e.rc, ZEPKM_ERR_KEY_GET_BY_LABEL);  // nothing was stored
            EXPECT_EQ(storedUnder(*m_store, label.c_str()).certificate, nullptr);
            continue;
        }
        // The limit on given secrets follows from how they are wrapped: PKCS #1 v1.5 padding takes
        // at least 11 bytes of the 256-byte RSA block, so 256 - 11 = 245 still fits and 300 does
        // not. Parameters are not encrypted, so 300 bytes of them are accepted.
        ASSERT_EQ(e.rc, 0);
        if (k.bytes) {
            EXPECT_EQ(e.bytes, k.bytes->substr(0, k.length));
        } else {
            EXPECT_EQ(e.bytes.size(), k.length);
            // A random secret cannot be known in advance, so the check is for length and for not
            // being all zeros. Even for the shortest, 16 bytes, chance would produce that once in
            // 2^128 runs.
            EXPECT_NE(e.bytes, std::string(k.length, '\0'));
        }
    }
    // Nine of the fourteen rows expect 0, and each of those leaves one item. Refused rows must not
    // add to the count.
    EXPECT_EQ(m_store->store().itemCount(), 9u);

    // The parameter readers decode what they find; bytes that are no
    // parameters are no parameters.
    ZEPASNDssParms dss(0);
    // Inserting does not look inside the bytes, as the junk row shows, so it is the readers that
    // find out. Junk stored as DH parameters gives the ASN error, while a DH reader on a DSA blob
    // gives the same code as a label that is not found.
    EXPECT_EQ(getDSAParmsFromBlob(m_store->store(), ZEPString("blob-8"), dss), 0);
    EXPECT_TRUE(dss.p.is_present());
    ZEPASNDHParms dh(0);
    EXPECT_EQ(getDHParmsFromBlob(m_store->store(), ZEPString("blob-10"), dh), 0);
    EXPECT_EQ(getDHParmsFromBlob(m_store->store(), ZEPString("blob-12"), dh), ZEPKM_ERR_ASN);
    EXPECT_EQ(getDHParmsFromBlob(m_store->store(), ZEPString("blob-8"), dh), ZEPKM_ERR_KEY_GET_BY_LABEL);
}

// The pseudo-certificate: its names, validity, version, one non-critical
// extension and its self-signature, as openssl reads and verifies them; a
// secret's item keeps the key its value is encrypted for, and openssl
// unwraps the value with that key (element 1003 of the item's attributes).
TEST_F(Blobs, PseudoCertificateReadByOpenSSL) {
    // Sixteen characters of readable text, so the output of openssl's decryption can be compared
    // directly as a string.
    const std::string secret = "sixteen byte key";
    ASSERT_EQ(insert(handle(), K_SECRET, "secret", reinterpret_cast<const unsigned char*>(secret.data()),
                     static_cast<uint32_t>(secret.size())),
              0);
    ASSERT_EQ(insert(handle(), K_DSA, "dsa", reinterpret_cast<const unsigned char*>(dsaParameters().data()),
                     static_cast<uint32_t>(dsaParameters().size())),
              0);
    TempDir dir;
    for (const char* label : {"secret", "dsa"}) {
        SCOPED_TRACE(label);
        const Stored s = storedUnder(*m_store, label);
        ASSERT_NE(s.certificate, nullptr);
        // Only the secret needs a key later, to unwrap its value. Parameters are stored in the
        // clear, so their item is a plain certificate without a key.
        EXPECT_EQ(s.withKey, std::string(label) == "secret");
        const ZEPASNTBSCertificate& tbs = s.certificate->tbsCertificate;
        long version = -1;
        ASSERT_EQ(tbs.version.get_value(version), 0);
        EXPECT_EQ(version, 2);
        EXPECT_EQ(tbs.issuer.compare(tbs.subject), 0);
        // RFC 2253 writes the name from the last part to the first, so CN comes first here and C
        // last. The openssl text checked further down lists the same name the other way round.
        EXPECT_EQ(tbs.subject.getRFC2253String(false, ZEPASN_STRREP_UTF8),
                  std::string("CN=") + label + ",OU=ZEPIT,O=QEV,C=US");
        int64_t notBefore = 0, notAfter = 0;
        ASSERT_EQ(tbs.validity.notBefore.get_value(notBefore), 0);
        ASSERT_EQ(tbs.validity.notAfter.get_value(notAfter), 0);
        const int64_t now = std::time(nullptr);
        // The validity starts one day, 86400 seconds, before the insertion and ends 3650 days
        // after it. The tolerance of five seconds covers the time between the insertion and this
        // check.
        EXPECT_NEAR(static_cast<double>(notBefore), static_cast<double>(now - 86400), 5.0);
        EXPECT_NEAR(static_cast<double>(notAfter), static_cast<double>(now + 3650LL * 86400), 5.0);
        ASSERT_TRUE(tbs.extensions.is_present());
        ASSERT_EQ(tbs.extensions.value.size(), 1u);
        // Starts as true, so the check below passes only if get_value really writes false.
        bool critical = true;
        ASSERT_EQ(tbs.extensions.value.at(0)->critical.get_value(critical), 0);
        EXPECT_FALSE(critical);
        EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(s.certificate->signatureAlgorithm)),
                  "30b3392b09aca4b5c71d38084a238e");  // sha1WithRSAEncryption
        EXPECT_TRUE(ZEPKRYUtility::isSelfSigned(*s.certificate, krytest::factory()));

        const std::string pem = dir.file(std::string(label) + ".pem");
        zepkmtest::writeFile(pem, zepkmtest::pemOf(ZEPASNUtility::getDEREncoding(*s.certificate), "CERTIFICATE"));
        int status = -1;
        const std::string text = zepkmtest::capture("openssl x509 -in '" + pem + "' -noout -text 2>&1", &status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find("Subject: C = US, O = QEV, OU = ZEPIT, CN = " + std::string(label)), std::string::npos)
            << text;
        // The certificate is its own trust anchor, hence the same file twice. By default openssl
        // does not check the signature of a self-signed trust anchor; -check_ss_sig makes it do
        // so, and without it a wrong signature could still print OK.
        const std::string verify =
            zepkmtest::capture("openssl verify -check_ss_sig -CAfile '" + pem + "' '" + pem + "' 2>&1", &status);
        EXPECT_NE(verify.find(": OK"), std::string::npos) << verify;
    }

    // The wrapped value is 256 bytes whatever the secret's length.
    const Stored s = storedUnder(*m_store, "secret");
    // Points at the contents of the extension, inside the certificate held by s, so s has to stay
    // alive until the bytes are written to the file. An RSA ciphertext is as long as the modulus:
    // 2048 bits, or 256 bytes.
    const unsigned char* value = nullptr;
    size_t valueLength = 0;
    ASSERT_EQ(s.certificate->tbsCertificate.extensions.value.at(0)->extnValue.get_value(value, valueLength), 0);
    EXPECT_EQ(valueLength, 256u);
    zepkmtest::writeFile(dir.file("wrapped.bin"), std::string(reinterpret_cast<const char*>(value), valueLength));

    ZEPKM_ItemAttribute* attributes = nullptr;
    uint32_t count = 0;
    // The key kept with the secret is fetched through the public attribute call and written to a
    // file before the array is freed, so openssl can work from the stored item alone.
    ASSERT_EQ(ZEPKM_ExtractKeyItemAttributes(handle(), "secret", &attributes, &count), 0);
    for (uint32_t i = 0; i < count; ++i)
        if (attributes[i].type == ZEPKM_ATTR_PRIVATE_KEY_INFO)
            zepkmtest::writeFile(dir.file("k.der"),
                                 std::string(static_cast<const char*>(attributes[i].value), attributes[i].length));
    ZEPKM_FreeItemAttributes(attributes, count);
    // pkeyutl decrypts with PKCS #1 v1.5 padding unless told otherwise, which is the padding used
    // for wrapping. Error output goes into the same string, so a failure shows its message in the
    // comparison.
    const std::string unwrapped = zepkmtest::capture("openssl pkeyutl -decrypt -keyform DER -inkey '" +
                                                     dir.file("k.der") + "' -in '" + dir.file("wrapped.bin") +
                                                     "' 2>&1");
    EXPECT_EQ(unwrapped, secret);

    // A secret's pseudo-certificate is not shown as a certificate; the
    // parameters' has no key to show.
    ZEPKM_ItemAttribute* none = nullptr;
    // The attribute calls treat the two blobs in opposite ways: the secret, stored with a key, is
    // refused as a certificate, and the parameters, stored without one, are refused as a key. The
    // refused calls must leave the pointer null.
    EXPECT_EQ(ZEPKM_ExtractCertItemAttributes(handle(), "secret", &none, &count), ZEPKM_ERR_KEY_GET_BY_LABEL);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ZEPKM_ExtractKeyItemAttributes(handle(), "dsa", &none, &count), ZEPKM_ERR_KEY_GET_BY_LABEL);
    EXPECT_EQ(ZEPKM_ExtractCertItemAttributes(handle(), "dsa", &none, &count), 0);
    ZEPKM_FreeItemAttributes(none, count);
}

// A label a certificate, key-certificate, request or another blob carries:
// 23, and the first item stays as it was.
TEST_F(Blobs, LabelsInUse) {
    const zepkmtest::TestCA ca = zepkmtest::makeCA(krytest::ecP256(), "Blob CA");
    m_store->addKeyCert("key", ca.pair.getPrivateKey(), ca.certificate);
    m_store->addCert("cert", zepkmtest::makeCA(krytest::rsa1024(), "Other").certificate);
    ASSERT_NE(m_store->store().insertItem(zepkmtest::requestItem(zepkmtest::makeIdentity("Pending"), "request")), 0);
    ASSERT_EQ(insert(handle(), K_DH, "blob", reinterpret_cast<const unsigned char*>(dhParameters().data()),
                     static_cast<uint32_t>(dhParameters().size())),
              0);
    // Taken once the four items are in place, so the comparison after the loops shows that twelve
    // refused insertions, four labels times three kinds, left nothing behind.
    const size_t items = m_store->store().itemCount();
    for (const char* label : {"key", "cert", "request", "blob"}) {
        for (Kind kind : {K_SECRET, K_DSA, K_DH}) {
            SCOPED_TRACE(std::string(label) + " " + std::to_string(kind));
            // Sixteen given bytes would be accepted under a free label for all three kinds, since
            // parameters are not decoded on insertion. The label is therefore the one reason left
            // for a refusal.
            EXPECT_EQ(insert(handle(), kind, label, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16),
                      ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
        }
    }
    EXPECT_EQ(m_store->store().itemCount(), items);
    // The refused attempts included one of the same kind with other bytes, so getting the original
    // parameters back shows that the blob was not overwritten.
    EXPECT_EQ(extract(handle(), K_DH, "blob").bytes, dhParameters());
    EXPECT_EQ(storedUnder(*m_store, "key").certificate->tbsCertificate.subject.getRFC2253String(false,
                                                                                               ZEPASN_STRREP_UTF8),
              "CN=Blob CA,O=Revocation Tests");
}

// In FIPS mode, which refuses new SHA-1 signatures, the pseudo-certificate
// is signed with SHA-256 with RSA; outside it with SHA-1 with RSA. FIPS
// mode also refuses new RSA PKCS #1 v1.5 encryption: no secret key is
// stored then, while one stored before still reads.
TEST_F(Blobs, FipsModeOnAndOff) {
    // Stored while FIPS mode is off, because the mode refuses the encryption. The loop reads it
    // again in each row to show that decryption works in both modes.
    ASSERT_EQ(insert(handle(), K_SECRET, "before", nullptr, 24), 0);
    const std::string before = extract(handle(), K_SECRET, "before").bytes;
    ASSERT_EQ(before.size(), 24u);
    struct Case {
        int fips;
        Kind kind;
        int rc;
        // The expected encoded signature algorithm. It is null for the refused secret, where the
        // loop moves on before comparing it.
        const char* algorithm;
    } cases[] = {
        {1, K_DSA, 0, "300d06092a864886f70d01010b0500"},
        {1, K_DH, 0, "300d06092a864886f70d01010b0500"},
        {1, K_SECRET, ZEPKM_ERR_CRYPTO, nullptr},
        {0, K_DSA, 0, "30b3392b09aca4b5c71d38084a238e"},
        {0, K_SECRET, 0, "30b3392b09aca4b5c71d38084a238e"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(n);
        ASSERT_EQ(ZEPKM_SetFIPSOn(k.fips), 0);
        const std::string label = "fips-" + std::to_string(n++);
        // For a secret this picks the DH set, but the value is not used then: the call below
        // passes null and asks for 24 random bytes.
        const std::string& params = k.kind == K_DSA ? dsaParameters() : dhParameters();
        const int rc = k.kind == K_SECRET
                           ? insert(handle(), K_SECRET, label.c_str(), nullptr, 24)
                           : insert(handle(), k.kind, label.c_str(), reinterpret_cast<const unsigned char*>(params.data()),
                                    static_cast<uint32_t>(params.size()));
        const Extracted e = extract(handle(), k.kind, label.c_str());
        const Extracted earlier = extract(handle(), K_SECRET, "before");
        // The mode applies to the whole process, so it is switched off before the first check that
        // could end the test. Otherwise a failure would leave it on for the tests that follow. The
        // results were collected while it was still set.
        ZEPKM_SetFIPSOn(0);
        EXPECT_EQ(rc, k.rc);
        EXPECT_EQ(earlier.bytes, before);
        // Read with the mode off again, which is fine because the certificate is only decoded
        // here, not signed or decrypted.
        const Stored s = storedUnder(*m_store, label.c_str());
        if (k.rc != 0) {
            EXPECT_EQ(e.rc, ZEPKM_ERR_KEY_GET_BY_LABEL);
            EXPECT_EQ(s.certificate, nullptr);
            continue;
        }
        EXPECT_EQ(e.rc, 0);
        ASSERT_NE(s.certificate, nullptr);
        EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(s.certificate->signatureAlgorithm)), k.algorithm);
    }
}

// The arguments first (handle 0 before the label), then what is stored.
TEST_F(Blobs, ArgumentsAndAnswers) {
    // The "plain" item is an ordinary certificate with its key. It has the label a reader asks for
    // but no parameter extension, so the answer is the same 117 as for an unknown label.
    const zepkmtest::TestCA ca = zepkmtest::makeCA(krytest::ecP256(), "Plain CA");
    m_store->addKeyCert("plain", ca.pair.getPrivateKey(), ca.certificate);
    ASSERT_EQ(insert(handle(), K_SECRET, "secret", nullptr, 16), 0);
    unsigned char* data = nullptr;
    uint32_t length = 0;
    const unsigned char bytes[] = {1, 2, 3};
    struct Case {
        const char* name;
        // The calls run in the order of the rows while the table is built, and the extracting ones
        // share data and length. The loop afterwards only compares codes.
        int rc;
        int expected;
    } cases[] = {
        {"insert with handle 0", ZEPKM_InsertSecretKey(0, nullptr, bytes, 3), 100},
        {"insert with an unknown handle", ZEPKM_InsertDHParameters(0x7FFFFFF0, "x", bytes, 3), 100},
        {"insert without label", ZEPKM_InsertDSAParameters(handle(), nullptr, bytes, 3), 66},
        {"insert with an empty label", ZEPKM_InsertDSAParameters(handle(), "", bytes, 3), 66},
        {"extract with handle 0", ZEPKM_ExtractSecretKey(0, nullptr, &data, &length), 100},
        {"extract with an unknown handle", ZEPKM_ExtractSecretKey(0x7FFFFFF0, "secret", &data, &length), 100},
        {"extract without label", ZEPKM_ExtractDHParameters(handle(), nullptr, &data, &length), 66},
        {"extract without data", ZEPKM_ExtractSecretKey(handle(), "secret", nullptr, &length), 66},
        {"extract without length", ZEPKM_ExtractSecretKey(handle(), "secret", &data, nullptr), 66},
        {"a label nothing carries", ZEPKM_ExtractSecretKey(handle(), "nobody", &data, &length), 117},
        {"a certificate without that extension", ZEPKM_ExtractDSAParameters(handle(), "plain", &data, &length), 117},
        {"another kind under the label", ZEPKM_ExtractDHParameters(handle(), "secret", &data, &length), 117},
    };
    // Rows with two faults show the order of the checks: handle 0 together with a null label gives
    // 100, so the handle is looked at first. An empty label counts as a missing one and gives 66.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.rc, k.expected);
    }
    // Every extraction in the table fails, so neither variable may have been written; both still
    // hold their starting values.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);

    // A secret under a certificate stored without its key cannot be read
    // (another serial: the store holds each certificate once).
    const Stored s = storedUnder(*m_store, "secret");
    // Changing the serial makes it a different certificate for the store. The extension with the
    // wrapped secret is carried over unchanged, so what the new item lacks is the private key to
    // unwrap it.
    ZEPASN_CHECK(s.certificate->tbsCertificate.serialNumber.set_value(77L));
    m_store->addCert("keyless", ZEPASNUtility::getDEREncoding(*s.certificate));
    EXPECT_EQ(extract(handle(), K_SECRET, "keyless").rc, 117);
}

// Blobs live through closing and opening a key database and a PKCS #12
// file: the secret comes back, decrypted with the key the file keeps.
TEST_F(Blobs, KeptByKeyDatabaseFiles) {
    // Declared before the databases are created, so that it is in effect for both files.
    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
    for (const char* name : {"blobs.kdb", "blobs.p12"}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        ZEPKM_DB_HANDLE h = 0;
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(file.c_str(), "blob-password", 0, 7, 0, 0, &h), 0);
        ASSERT_EQ(insert(h, K_SECRET, "secret", nullptr, 32), 0);
        // The secret is random, so it is read back once before closing to have something to
        // compare with after the file is opened again.
        const std::string secret = extract(h, K_SECRET, "secret").bytes;
        ASSERT_EQ(secret.size(), 32u);
        ASSERT_EQ(insert(h, K_DSA, "defaultDsaParams", reinterpret_cast<const unsigned char*>(dsaParameters().data()),
                         static_cast<uint32_t>(dsaParameters().size())),
                  0);
        // Closed before the file is opened again, so what is read afterwards comes through the
        // file and not from the store still in memory.
        ASSERT_EQ(ZEPKM_CloseKeyDb(h), 0);

        ASSERT_EQ(ZEPKM_OpenKeyDb2(file.c_str(), "blob-password", &h), 0);
        EXPECT_EQ(extract(h, K_SECRET, "secret").bytes, secret);
        EXPECT_EQ(extract(h, K_DSA, "defaultDsaParams").bytes, dsaParameters());
        // The label is refused for another kind as well, which shows that the duplicate check also
        // covers items loaded from a file.
        EXPECT_EQ(insert(h, K_DH, "secret", reinterpret_cast<const unsigned char*>(dhParameters().data()),
                         static_cast<uint32_t>(dhParameters().size())),
                  ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
        ZEPKM_CloseKeyDb(h);
    }
}

// The parameters under "defaultDsaParams" and "defaultDhParams", as the
// readers decode them, make DSA and Diffie-Hellman keys on exactly those
// parameters, which openssl reads back from the public keys.
TEST_F(Blobs, DefaultParametersMakeKeys) {
    ASSERT_EQ(insert(handle(), K_DSA, "defaultDsaParams",
                     reinterpret_cast<const unsigned char*>(dsaParameters().data()),
                     static_cast<uint32_t>(dsaParameters().size())),
              0);
    ASSERT_EQ(insert(handle(), K_DH, "defaultDhParams", reinterpret_cast<const unsigned char*>(dhParameters().data()),
                     static_cast<uint32_t>(dhParameters().size())),
              0);
    // Decoded objects, not the stored bytes, go to the key generator. The table below holds
    // pointers to dss and dh, so both have to outlive the loop.
    ZEPASNDssParms dss(0);
    ASSERT_EQ(getDSAParmsFromBlob(m_store->store(), ZEPString("defaultDsaParams"), dss), 0);
    ZEPASNDHParms dh(0);
    ASSERT_EQ(getDHParmsFromBlob(m_store->store(), ZEPString("defaultDhParams"), dh), 0);
    TempDir dir;
    struct Case {
        const char* name;
        int code;
        const ZEPASNObject* parameters;
        // The bytes openssl made at the start. The new key's parameters must encode to exactly
        // these, so decoding, key generation and encoding together must not change them.
        const std::string* expected;
        const char* opensslShows;
    } cases[] = {
        {"DSA", 10, &dss, &dsaParameters(), "Public-Key: (2048 bit)"},
        {"DH", 25, &dh, &dhParameters(), "DH Public-Key: (2048 bit)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ZEPKRYKey privateKey, publicKey;
        ASSERT_EQ(KMQAX_MakeKeyPair(krytest::factory(), k.code, 0, k.parameters, privateKey, publicKey), 0);
        ZEPASNSubjectPublicKeyInfo spki(0);
        // Turns the generated key into a SubjectPublicKeyInfo, whose algorithm part carries the
        // domain parameters. This one structure serves both the byte comparison and the file
        // handed to openssl.
        ZEPKRYUtility::convertPublicKey(publicKey, spki);
        EXPECT_EQ(ZEPASNUtility::getDEREncoding(spki.algorithm.parameters).toString(), *k.expected);
        const std::string file = dir.file(std::string(k.name) + ".der");
        zepkmtest::writeFile(file, ZEPASNUtility::getDEREncoding(spki).toString());
        int status = -1;
        // openssl reads the key on its own, apart from the library's decoder. Error output is
        // captured with the text, so a failed check prints the reason.
        const std::string text =
            zepkmtest::capture("openssl pkey -pubin -inform DER -in '" + file + "' -noout -text 2>&1", &status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_NE(text.find(k.opensslShows), std::string::npos) << text;
    }
}
