// Attribute arrays (ZEPKM_Extract...Attributes, ZEPKM_FreeItemAttributes):
// a certificate openssl made against OpenSSL's accessors, the public keys of
// every key type, PKCS #1 keys, revocation lists, stored keys with and
// without their private parts, input that is none, and failures that hand
// nothing out.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "cafixtures.h"
#include "storefixtures.h"
#include "kmitems.h"
#include "krysupport.h"
#include "testsupport.h"
#include "valfixtures.h"
#include "zepasn.h"
#include "zepkm.h"
#include "zepkryutility_asn.h"

using krytest::hex;
using zepkmtest::HandleStore;
using zepkmtest::TempDir;

namespace {

// One element copied out of the library's array, so a test can compare it after the array has been
// freed. The value holds raw bytes that may contain zeros, so it is built from pointer and length
// and not as a C string.
struct Element {
    uint64_t type;
    std::string value;
};

// An array handed out, copied and freed.
struct Attributes {
    // Starts at -1, a code that no test here expects, so a result that was never filled in cannot
    // pass for a success.
    int rc = -1;
    std::vector<Element> elements;
    // True when the call left a non-null array. It is kept apart from the elements because an
    // empty list alone does not show whether an array was returned.
    bool handedOut = false;

    // Keeps the order of the array, duplicates included, so comparing the result with an expected
    // list checks order, count and kind of the elements in one step.
    std::vector<uint64_t> types() const {
        std::vector<uint64_t> out;
        for (const Element& e : elements) out.push_back(e.type);
        return out;
    }
    std::vector<std::string> values(uint64_t type) const {
        std::vector<std::string> out;
        for (const Element& e : elements)
            if (e.type == type) out.push_back(e.value);
        return out;
    }
    // Meant for types that occur exactly once. With none or several it returns a text such as "<2
    // elements>", so the comparison in the test fails with a readable message where an index would
    // run out of range.
    std::string value(uint64_t type) const {
        const auto all = values(type);
        return all.size() == 1 ? all[0] : "<" + std::to_string(all.size()) + " elements>";
    }
};

// Runs one extraction and turns its result into plain C++ values. The callable gets the addresses
// of array and count and returns the library's code; the array is freed here, so callers own
// nothing.
template <class Call>
Attributes collect(Call&& call) {
    Attributes a;
    ZEPKM_ItemAttribute* array = reinterpret_cast<ZEPKM_ItemAttribute*>(&a);  // a value the call must clear
    // Like the array pointer, the count starts with a wrong value. A call that hands nothing out
    // must set it to 0 itself, which the expectation in the else branch checks on failures as well
    // as on empty results.
    uint32_t count = 99;
    a.rc = call(&array, &count);
    a.handedOut = array != nullptr;
    if (array) {
        for (uint32_t i = 0; i < count; ++i)
            a.elements.push_back({array[i].type, std::string(static_cast<const char*>(array[i].value),
                                                             array[i].length)});
    } else {
        EXPECT_EQ(count, 0u);
    }
    // Runs on both paths: with a filled array it releases it after the copy above, and with a null
    // array and count 0 it checks that the releaser accepts the outcome of a failed call.
    EXPECT_EQ(ZEPKM_FreeItemAttributes(array, count), 0);
    return a;
}

Attributes fromEncoding(const std::string& der) {
    return collect([&](ZEPKM_ItemAttribute** array, uint32_t* count) {
        return ZEPKM_ExtractAttributesFromEncoding(reinterpret_cast<const unsigned char*>(der.data()),
                                                   static_cast<uint32_t>(der.size()), array, count);
    });
}
Attributes fromEncoding(const ZEPBuffer& der) { return fromEncoding(der.toString()); }

// Wraps OpenSSL's i2d convention: given a pointer to null, the encoder allocates the buffer and
// returns its length, and the buffer has to go back through OPENSSL_free. A zero or negative
// length gives an empty string.
template <class T, class F>
std::string i2d(const T* object, F encode) {
    unsigned char* p = nullptr;
    const int n = encode(object, &p);
    std::string out(reinterpret_cast<char*>(p), n > 0 ? n : 0);
    OPENSSL_free(p);
    return out;
}

// The contents of a DER element (one with a short or long length).
std::string contentsOf(const std::string& der) {
    ZEPASNCBuffer cursor(der.data(), der.size());
    // Reads the first element and returns what follows its tag and length. For the INTEGER 02 03
    // 00 f1 e2 the result is 00 f1 e2. Input that does not parse gives "<bad>", which then fails
    // the comparison.
    ZEPASNElement e;
    if (cursor.next(e) != 0) return "<bad>";
    return std::string(reinterpret_cast<const char*>(e.contents), e.contentsLength);
}

// An INTEGER's contents for an OpenSSL number.
std::string integerContents(const BIGNUM* n) {
    std::string bytes(BN_num_bytes(n), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
    // DER integers are signed, so a positive number whose top bit is set needs a leading zero
    // byte: 0xF1E2 becomes 00 f1 e2, while 0x4567 stays 45 67. Zero has no bytes in a BIGNUM but
    // one zero byte in DER, hence the test for empty.
    if (bytes.empty() || (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\0');
    return bytes;
}
std::string integerParam(EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1) return "<none>";
    std::string out = integerContents(n);
    BN_free(n);
    return out;
}

class ItemAttributes : public ::testing::Test {
protected:
    // The library is initialised once for the suite, before the first test calls any extraction.
    static void SetUpTestSuite() { ASSERT_EQ(ZEPKM_Init(), 0); }
};

}  // namespace

// A certificate made by openssl req: every field in encoding order, each
// the bytes OpenSSL's accessors give.
TEST_F(ItemAttributes, CertificateMatchesOpenSSL) {
    TempDir dir;
    const std::string file = dir.file("c.der");
    // The serial 0x00F1E2 is chosen for its set top bit, so the encoded INTEGER carries a leading
    // zero byte that the extracted value has to keep. The key is RSA, which decides the modulus
    // and exponent elements expected below.
    ASSERT_EQ(zepkmtest::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + dir.file("k.pem") +
                             "' -outform DER -out '" + file +
                             "' -subj '/C=US/O=Example/CN=Attributes' -days 30 -set_serial 0x00F1E2 "
                             "-addext 'subjectAltName=DNS:a.example' -addext 'keyUsage=critical,digitalSignature'"
                             " 2>/dev/null"),
              0);
    const std::string der = zepkmtest::readFile(file);
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a pointer of its
    // own and the encoding stays usable for the extraction.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x, nullptr);

    const Attributes a = fromEncoding(der);
    ASSERT_EQ(a.rc, 0);
    std::vector<uint64_t> expected = {ZEPKM_ATTR_CERT_VERSION,  ZEPKM_ATTR_CERT_SERIAL,   ZEPKM_ATTR_CERT_SIGNATURE,
                                      ZEPKM_ATTR_CERT_ISSUER,   ZEPKM_ATTR_CERT_NOT_BEFORE, ZEPKM_ATTR_CERT_NOT_AFTER,
                                      ZEPKM_ATTR_CERT_SUBJECT,  ZEPKM_ATTR_SPKI,          ZEPKM_ATTR_KEY_ALGORITHM,
                                      ZEPKM_ATTR_RSA_MODULUS,   ZEPKM_ATTR_RSA_EXPONENT};
    // The number of extensions is asked of OpenSSL and not written down, because openssl req can
    // add extensions of its own besides the two requested. Each gives one element of the same
    // type, between the key's parts and the outer signature.
    for (int i = 0; i < X509_get_ext_count(x); ++i) expected.push_back(ZEPKM_ATTR_CERT_EXTENSION);
    expected.push_back(ZEPKM_ATTR_SIGNATURE_ALGORITHM);
    expected.push_back(ZEPKM_ATTR_SIGNATURE_VALUE);
    EXPECT_EQ(a.types(), expected);

    // X.509 counts versions from zero, so a version 3 certificate carries the INTEGER 2. The value
    // is the contents alone, one byte without tag and length.
    EXPECT_EQ(hex(krytest::bytes(a.value(ZEPKM_ATTR_CERT_VERSION))), "02");
    // Integers are handed out as bare contents, so tag and length are stripped from OpenSSL's
    // encoding first. Names, times, algorithms and extensions below are compared with their full
    // encodings, tag and length included.
    EXPECT_EQ(a.value(ZEPKM_ATTR_CERT_SERIAL), contentsOf(i2d(X509_get0_serialNumber(x), i2d_ASN1_INTEGER)));
    EXPECT_EQ(hex(krytest::bytes(a.value(ZEPKM_ATTR_CERT_SERIAL))), "00f1e2");
    EXPECT_EQ(a.value(ZEPKM_ATTR_CERT_ISSUER), i2d(X509_get_issuer_name(x), i2d_X509_NAME));
    EXPECT_EQ(a.value(ZEPKM_ATTR_CERT_SUBJECT), i2d(X509_get_subject_name(x), i2d_X509_NAME));
    EXPECT_EQ(a.value(ZEPKM_ATTR_CERT_NOT_BEFORE), i2d(X509_get0_notBefore(x), i2d_ASN1_TIME));
    EXPECT_EQ(a.value(ZEPKM_ATTR_CERT_NOT_AFTER), i2d(X509_get0_notAfter(x), i2d_ASN1_TIME));
    EXPECT_EQ(a.value(ZEPKM_ATTR_SPKI), i2d(X509_get_X509_PUBKEY(x), i2d_X509_PUBKEY));
    EVP_PKEY* key = X509_get0_pubkey(x);
    // A 2048-bit modulus has its top bit set, so the expected contents are 257 bytes: one zero
    // byte and the 256 of the number. The exponent goes through the same rule and gets a zero only
    // if its own top bit is set.
    EXPECT_EQ(a.value(ZEPKM_ATTR_RSA_MODULUS), integerParam(key, OSSL_PKEY_PARAM_RSA_N));
    EXPECT_EQ(a.value(ZEPKM_ATTR_RSA_EXPONENT), integerParam(key, OSSL_PKEY_PARAM_RSA_E));
    const std::vector<std::string> extensions = a.values(ZEPKM_ATTR_CERT_EXTENSION);
    // Bounded by both counts, so a missing element shows up as the type list mismatch above and
    // does not turn into a read past the end here.
    for (int i = 0; i < X509_get_ext_count(x) && i < static_cast<int>(extensions.size()); ++i)
        EXPECT_EQ(extensions[i], i2d(X509_get_ext(x, i), i2d_X509_EXTENSION)) << i;
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(&signature, &algorithm, x);
    EXPECT_EQ(a.value(ZEPKM_ATTR_SIGNATURE_ALGORITHM), i2d(algorithm, i2d_X509_ALGOR));
    // The algorithm appears twice in a certificate: inside the signed part, compared here, and
    // beside the signature, compared just above. They are separate elements, and each is checked
    // against its own accessor.
    EXPECT_EQ(a.value(ZEPKM_ATTR_CERT_SIGNATURE), i2d(X509_get0_tbs_sigalg(x), i2d_X509_ALGOR));
    // The expected bytes are those of the BIT STRING's data, which leave out the leading octet
    // that counts unused bits.
    EXPECT_EQ(a.value(ZEPKM_ATTR_SIGNATURE_VALUE),
              std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)), ASN1_STRING_length(signature)));
    X509_free(x);
}

// The public-key elements of each key type, alone or in a certificate.
TEST_F(ItemAttributes, PublicKeysOfEveryType) {
    struct Case {
        const char* name;
        const ZEPKRYKeyPair& pair;
        // A null parameter name marks a part that is not compared as a number through OpenSSL; the
        // loop below then picks the comparison by element type. The order of the parts is the
        // order expected in the array.
        std::vector<std::pair<uint64_t, const char*>> parts;  // element, OpenSSL parameter
    } cases[] = {
        {"RSA", krytest::rsa2048(), {{ZEPKM_ATTR_RSA_MODULUS, OSSL_PKEY_PARAM_RSA_N}, {ZEPKM_ATTR_RSA_EXPONENT, OSSL_PKEY_PARAM_RSA_E}}},
        {"DSA",
         krytest::dsa2048(),
         {{ZEPKM_ATTR_DSA_P, OSSL_PKEY_PARAM_FFC_P},
          {ZEPKM_ATTR_DSA_Q, OSSL_PKEY_PARAM_FFC_Q},
          {ZEPKM_ATTR_DSA_G, OSSL_PKEY_PARAM_FFC_G},
          {ZEPKM_ATTR_DSA_Y, OSSL_PKEY_PARAM_PUB_KEY}}},
        {"DH",
         krytest::dh2048(),
         {{ZEPKM_ATTR_DH_P, OSSL_PKEY_PARAM_FFC_P},
          {ZEPKM_ATTR_DH_G, OSSL_PKEY_PARAM_FFC_G},
          {ZEPKM_ATTR_DH_Y, OSSL_PKEY_PARAM_PUB_KEY}}},
        {"EC", krytest::ecP256(), {{ZEPKM_ATTR_EC_CURVE, nullptr}, {ZEPKM_ATTR_EC_POINT, nullptr}}},
        {"ML-DSA", krytest::mldsa65(), {{ZEPKM_ATTR_MLDSA_PUBLIC_KEY, nullptr}}},
        {"ML-KEM", krytest::mlkem768(), {{ZEPKM_ATTR_MLKEM_PUBLIC_KEY, nullptr}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ZEPKRYKey& key = k.pair.getPublicKey();
        const ZEPBuffer spki = key.getPublicKeyInfo();
        const Attributes a = fromEncoding(spki);
        ASSERT_EQ(a.rc, 0);
        std::vector<uint64_t> expected = {ZEPKM_ATTR_SPKI, ZEPKM_ATTR_KEY_ALGORITHM};
        for (const auto& part : k.parts) expected.push_back(part.first);
        EXPECT_EQ(a.types(), expected);
        EXPECT_EQ(a.value(ZEPKM_ATTR_SPKI), spki.toString());
        // Decoded a second time through the ASN.1 classes to get at the algorithm on its own. Its
        // re-encoding must equal the bytes the extraction handed out.
        ZEPASNSubjectPublicKeyInfo info(0);
        ZEPASNUtility::setDEREncoding(spki, info);
        EXPECT_EQ(a.value(ZEPKM_ATTR_KEY_ALGORITHM), ZEPASNUtility::getDEREncoding(info.algorithm).toString());
        for (const auto& part : k.parts) {
            // Three sorts of part: a named parameter is compared as INTEGER contents, an EC point
            // or an ML key as the raw public key bits, and what remains, the curve, as its encoded
            // object identifier. The >= test leans on the numeric order of the constants, so a new
            // element numbered above the ML-DSA one falls into the raw bits branch.
            if (part.second) {
                EXPECT_EQ(a.value(part.first), integerParam(key.getEVP(), part.second)) << part.first;
            } else if (part.first == ZEPKM_ATTR_EC_POINT || part.first >= ZEPKM_ATTR_MLDSA_PUBLIC_KEY) {
                EXPECT_EQ(a.value(part.first), key.getPublicKeyBits().toString());
            } else {
                EXPECT_EQ(hex(krytest::bytes(a.value(part.first))), "06082a8648ce3d030107");  // prime256v1
            }
        }
    }
    // An algorithm without a layout of its own: its bits.
    EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ASSERT_NE(ed, nullptr);
    const std::string spki = i2d(ed, i2d_PUBKEY);
    EVP_PKEY_free(ed);
    const Attributes a = fromEncoding(spki);
    EXPECT_EQ(a.types(), (std::vector<uint64_t>{ZEPKM_ATTR_SPKI, ZEPKM_ATTR_KEY_ALGORITHM, ZEPKM_ATTR_PUBLIC_KEY}));
    // An Ed25519 public key is 32 bytes and ends the encoding, so the last 32 bytes are the
    // contents of the BIT STRING without its unused-bits octet.
    EXPECT_EQ(a.value(ZEPKM_ATTR_PUBLIC_KEY), spki.substr(spki.size() - 32));
}

// PKCS #1 keys, revocation lists, and what decodes as nothing: the
// attempts in order, a failed one leaving nothing behind.
TEST_F(ItemAttributes, OtherEncodings) {
    // RSAPublicKey: exactly one element, the input.
    const ZEPBuffer bits = krytest::rsa2048().getPublicKey().getPublicKeyBits();
    Attributes a = fromEncoding(bits);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.types(), std::vector<uint64_t>{ZEPKM_ATTR_RSA_PUBLIC_KEY});
    EXPECT_EQ(a.value(ZEPKM_ATTR_RSA_PUBLIC_KEY), bits.toString());

    // A revocation list of two entries.
    zepkmtest::PkiKey key;
    // The two serials differ in length, one byte and two, so the checks below also tell whether
    // the entries keep their order and their own lengths.
    const std::string crl = zepkmtest::makeCrl("List CA", key, {3, 0x4567});
    a = fromEncoding(crl);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.types(), (std::vector<uint64_t>{ZEPKM_ATTR_CRL_VERSION, ZEPKM_ATTR_CRL_SIGNATURE, ZEPKM_ATTR_CRL_ISSUER,
                                                ZEPKM_ATTR_CRL_THIS_UPDATE, ZEPKM_ATTR_CRL_NEXT_UPDATE,
                                                ZEPKM_ATTR_CRL_ENTRY_SERIAL, ZEPKM_ATTR_CRL_ENTRY_DATE,
                                                ZEPKM_ATTR_CRL_ENTRY_SERIAL, ZEPKM_ATTR_CRL_ENTRY_DATE,
                                                ZEPKM_ATTR_SIGNATURE_ALGORITHM, ZEPKM_ATTR_SIGNATURE_VALUE}));
    const auto serials = a.values(ZEPKM_ATTR_CRL_ENTRY_SERIAL);
    ASSERT_EQ(serials.size(), 2u);
    EXPECT_EQ(hex(krytest::bytes(serials[0])), "03");
    EXPECT_EQ(hex(krytest::bytes(serials[1])), "4567");
    // Lists count versions from zero too: a version 2 list carries the INTEGER 1.
    EXPECT_EQ(hex(krytest::bytes(a.value(ZEPKM_ATTR_CRL_VERSION))), "01");

    // A public-key information whose RSA key is no RSAPublicKey decodes, but
    // its parts do not: its elements are dropped, and nothing else reads.
    ZEPASNSubjectPublicKeyInfo broken(0);
    ZEPASNUtility::setDEREncoding(krytest::rsa2048().getPublicKey().getPublicKeyInfo(), broken);
    const unsigned char junk[] = {0x04, 0x01, 0x00};
    // The length is given in bits, so 24 covers the three bytes. They are well-formed DER but no
    // SEQUENCE, so the outer structure still decodes and the failure comes at the key's own parts.
    ASSERT_EQ(broken.subjectPublicKey.set_value(junk, 24), 0);
    const ZEPBuffer brokenDer = ZEPASNUtility::getDEREncoding(broken);
    a = fromEncoding(brokenDer);
    // Input that decodes as none of the known forms is no error: the code is 0 and the array stays
    // null. The algorithm and key elements found before the failure must not remain in the result.
    EXPECT_EQ(a.rc, 0);
    EXPECT_TRUE(a.elements.empty());
    EXPECT_FALSE(a.handedOut);

    // Random bytes, a truncated certificate, BER where DER is due.
    for (const std::string& none : {std::string("\x5a\x13\xc7\x02\x99\x00\x41", 7), crl.substr(0, crl.size() - 1),
                                    std::string("\x30\x80\x02\x01\x05\x02\x01\x03\x00\x00", 10)}) {
        // The strings above are built with explicit lengths because the indefinite-length one
        // contains zero bytes, where a plain literal would be cut short. The truncated input is
        // the list from above less its last byte.
        a = fromEncoding(none);
        EXPECT_EQ(a.rc, 0);
        EXPECT_FALSE(a.handedOut);
    }
    ZEPKM_ItemAttribute* array = nullptr;
    uint32_t count = 0;
    // A zero length, a null input and each null output pointer are refused with 66, unlike
    // unreadable bytes, which give 0 and no array.
    EXPECT_EQ(ZEPKM_ExtractAttributesFromEncoding(bits.data(), 0, &array, &count), 66);
    EXPECT_EQ(ZEPKM_ExtractAttributesFromEncoding(nullptr, 5, &array, &count), 66);
    EXPECT_EQ(ZEPKM_ExtractAttributesFromEncoding(bits.data(), 5, nullptr, &count), 66);
    EXPECT_EQ(ZEPKM_ExtractAttributesFromEncoding(bits.data(), 5, &array, nullptr), 66);

    // No memory for the array: 79 and nothing handed out.
    kmitems_test_fail_alloc = [](size_t) { return true; };
    a = fromEncoding(crl);
    // The hook is a global that refuses allocations of any size until it is cleared, so it is
    // reset right after the one call it is meant for, before the results are checked.
    kmitems_test_fail_alloc = nullptr;
    EXPECT_EQ(a.rc, ZEPKM_ERR_MEMORY_ALLOCATE);
    EXPECT_FALSE(a.handedOut);

    // The releaser takes null arrays and empty ones.
    EXPECT_EQ(ZEPKM_FreeItemAttributes(nullptr, 5), 0);
    EXPECT_EQ(ZEPKM_FreeItemAttributes(static_cast<ZEPKM_ItemAttribute*>(ZEPKM_Malloc(24)), 0), 0);
}

// Stored items: a key with its certificate gives the certificate's elements,
// then its PrivateKeyInfo and private key; the certificate form gives the
// same certificate elements only. Labels of other items, and failures,
// hand nothing out.
TEST_F(ItemAttributes, StoredItems) {
    HandleStore h;
    const zepkmtest::TestCA ca = zepkmtest::makeCA(krytest::rsa2048(), "Attribute CA");
    // Stores the certificate together with its private key, while "trusted" below is stored
    // without one. That difference decides which of the two extraction calls can find the item.
    h.addKeyCert("ca", ca.pair.getPrivateKey(), ca.certificate);
    h.addCert("trusted", zepkmtest::makeCA(krytest::ecP256(), "Trusted CA").certificate);
    // Certificates whose RSA key bits are no RSAPublicKey.
    auto broken = [&](long serial) {
        // Decodes a freshly issued certificate, swaps the key bits and encodes it again. The
        // signature is left as issued and no longer fits the contents, which does not matter here
        // because extraction only has to decode the fields.
        ZEPASNx509Certificate c(0);
        ZEPASNUtility::setDEREncoding(
            zepkmtest::issueCertificate(ca, krytest::rsa1024().getPublicKey(), "Broken", serial), c);
        const unsigned char junk[] = {0x04, 0x01, 0x00};
        ZEPASN_CHECK(c.tbsCertificate.subjectPublicKeyInfo.subjectPublicKey.set_value(junk, 24));
        return ZEPASNUtility::getDEREncoding(c);
    };
    // The two broken certificates get different serials, 5 and 6, so they are distinct
    // certificates in the store.
    h.addKeyCert("broken", krytest::rsa1024().getPrivateKey(), broken(5));
    h.addCert("broken-cert", broken(6));
    // Success of insertItem is a non-zero result here, the reverse of the ZEPKM calls, where 0
    // means success.
    ASSERT_NE(h.store().insertItem(zepkmtest::requestItem(zepkmtest::makeIdentity("Pending"), "pending")), 0);
    const ZEPKM_DB_HANDLE handle = h.handle();

    auto keyItem = [&](const char* label) {
        return collect([&](ZEPKM_ItemAttribute** array, uint32_t* count) {
            return ZEPKM_ExtractKeyItemAttributes(handle, label, array, count);
        });
    };
    auto certItem = [&](const char* label) {
        return collect([&](ZEPKM_ItemAttribute** array, uint32_t* count) {
            return ZEPKM_ExtractCertItemAttributes(handle, label, array, count);
        });
    };

    const Attributes withKey = keyItem("ca");
    ASSERT_EQ(withKey.rc, 0);
    const Attributes certificate = fromEncoding(ca.certificate);
    // The certificate's own encoding serves as the reference: the stored item must give the same
    // elements in the same order, and exactly two more for the key at the end.
    ASSERT_EQ(withKey.elements.size(), certificate.elements.size() + 2);
    for (size_t i = 0; i < certificate.elements.size(); ++i) {
        EXPECT_EQ(withKey.elements[i].type, certificate.elements[i].type);
        EXPECT_EQ(withKey.elements[i].value, certificate.elements[i].value);
    }
    EXPECT_EQ(withKey.elements[certificate.elements.size()].type, ZEPKM_ATTR_PRIVATE_KEY_INFO);
    EXPECT_EQ(withKey.elements.back().type, ZEPKM_ATTR_PRIVATE_KEY);
    const std::string info = withKey.value(ZEPKM_ATTR_PRIVATE_KEY_INFO);
    const std::string privateKey = withKey.value(ZEPKM_ATTR_PRIVATE_KEY);
    // The private key element is the inner part of the PrivateKeyInfo element, so its bytes must
    // appear within it. OpenSSL then opens the outer one and compares it with the CA's public key.
    EXPECT_NE(info.find(privateKey), std::string::npos);
    EVP_PKEY* opened = krytest::opensslPrivate(EVP_PKEY_RSA, krytest::bytes(info));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(opened, ca.pair.getPublicKey().getEVP()), 1);
    EVP_PKEY_free(opened);

    const Attributes asCertificate = certItem("ca");
    ASSERT_EQ(asCertificate.rc, 0);
    EXPECT_EQ(asCertificate.types(), certificate.types());
    EXPECT_EQ(certItem("trusted").rc, 0);

    struct Case {
        const char* name;
        // The extraction runs while the table is being initialised, so the loop below only checks
        // results that are already there.
        Attributes result;
        int rc;
    } cases[] = {
        {"key of a certificate without key", keyItem("trusted"), 117},
        {"key under no label", keyItem("nobody"), 117},
        {"certificate under no label", certItem("nobody"), 117},
        {"key with unreadable certificate elements", keyItem("broken"), 1},
        {"certificate with unreadable elements", certItem("broken-cert"), 1},
        {"certificate of a request", certItem("pending"), 2},
        {"key of a request", keyItem("pending"), 117},
    };
    // Code 1 for the broken certificates differs from the same defect in a bare encoding, which
    // gives 0 and no elements: a stored item that cannot be read is an error. In each row the
    // array must have been left null.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.result.rc, k.rc);
        EXPECT_FALSE(k.result.handedOut);
    }

    // Null arguments before the handle; then the handle.
    ZEPKM_ItemAttribute* array = nullptr;
    uint32_t count = 0;
    // The handle is one that is not open, so getting 66 and not 100 shows that the null checks
    // come first. With complete arguments the same handle gives 100, as handle 0 does.
    EXPECT_EQ(ZEPKM_ExtractKeyItemAttributes(0x7FFFFFF0, nullptr, &array, &count), 66);
    EXPECT_EQ(ZEPKM_ExtractCertItemAttributes(0x7FFFFFF0, "ca", nullptr, &count), 66);
    EXPECT_EQ(ZEPKM_ExtractCertItemAttributes(0x7FFFFFF0, "ca", &array, nullptr), 66);
    EXPECT_EQ(ZEPKM_ExtractKeyItemAttributes(0x7FFFFFF0, "ca", &array, &count), 100);
    EXPECT_EQ(ZEPKM_ExtractCertItemAttributes(0, "ca", &array, &count), 100);
}
