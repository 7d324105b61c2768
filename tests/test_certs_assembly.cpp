// Certificate assembly and the key identifier extensions: versions and
// validity windows, the extension inputs, the Diffie-Hellman stand-in for a
// signature, and the identifiers as OpenSSL reads them.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "kmcerts.h"
#include "kmsigalg.h"
#include "krysupport.h"
#include "zepasnoid.h"
#include "zepasnutility.h"
#include "zepasnx509ext.h"
#include "zepkryutility_asn.h"

using krytest::factory;
using krytest::hex;
using krytest::unhex;

namespace {

namespace O = ZEPASNOID;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr opensslRead(const ZEPASNx509Certificate& certificate) {
    const ZEPBuffer der = ZEPASNUtility::getDEREncoding(certificate);
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

void nameOf(const char* commonName, ZEPASNx500Name& name) {
    ZEPASN_CHECK(name.add_attribute(O::VALUE_CommonName, ZEPASNOID_ARCS(VALUE_CommonName), 12, commonName));
}

// The pieces of a certificate for the EC P-256 test key, signed with ECDSA
// with SHA-256.
struct Pieces {
    ZEPASNInteger serial{0};
    ZEPASNx500Name name{0};
    ZEPASNSubjectPublicKeyInfo publicKeyInfo{0};
    ZEPASNAlgorithmID algorithm{0};

    explicit Pieces(int code = 22, const ZEPKRYKeyPair& pair = krytest::ecP256()) {
        ZEPASN_CHECK(serial.set_value(0x1234567L));
        nameOf("Assembly", name);
        ZEPKRYUtility::convertPublicKey(pair.getPublicKey(), publicKeyInfo);
        EXPECT_EQ(setAlgId(code, &pair.getPrivateKey(), algorithm), 0);
    }
    void make(uint32_t version, int64_t days, const ZEPBuffer& extensions, ZEPASNx509Certificate& out,
              const ZEPKRYKey& key = krytest::ecP256().getPrivateKey()) const {
        KMQAX_MakeCertificate(version, serial, name, name, days, extensions, key, publicKeyInfo, algorithm,
                              factory(), out);
    }
};

// Seconds between now and an OpenSSL time.
long secondsFromNow(const ASN1_TIME* t) {
    int days = 0, seconds = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, t), 1);
    return days * 86400L + seconds;
}

int thrownInt(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

int asnError(const std::function<void()>& f) {
    try {
        f();
    } catch (const ZEPASNException& e) {
        return e.getError();
    }
    return -1;
}

// Extensions DER of one basicConstraints (cA) extension.
const char* const kBasicConstraints = "3011300f0603551d130101ff040530030101ff";
// An authorityKeyIdentifier, critical, with keyIdentifier aabb, the issuer
// CN=X and the serial 5.
const char* const kAkidWithIssuer =
    "3027" "3025" "0603551d23" "0101ff" "041b"
    "3019" "8002aabb" "a110a40e300c310a30080603550403" "0c0158" "820105";

std::unique_ptr<ZEPASNx509Extensions> extensionsOf(const char* der) {
    auto out = std::make_unique<ZEPASNx509Extensions>(0);
    ZEPASNUtility::setDEREncoding(unhex(der), *out);
    return out;
}

std::string valueOf(const ZEPASNx509Extensions& extensions, const uint32_t* arcs, size_t count, bool* critical = nullptr) {
    const ZEPASNx509Extension* e = ZEPASNUtility::getExtension(extensions, arcs, count);
    if (!e) return "";
    if (critical) {
        bool c = false;
        *critical = e->critical.is_present() && e->critical.get_value(c) == 0 && c;
    }
    ZEPBuffer v;
    EXPECT_EQ(e->extnValue.get_value(v), 0);
    return hex(v);
}

// SHA-1 of the subjectPublicKey bits, computed here.
std::string sha1OfKeyBits(const ZEPKRYKey& key) {
    const ZEPBuffer bits = key.getPublicKeyBits();
    unsigned char md[20];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(bits.data(), bits.size(), md, &n, EVP_sha1(), nullptr), 1);
    return hex(md, n);
}

}  // namespace

// Versions 1 to 3 and the validity window: one day back, the given days
// ahead (0 means 365, negative counts kept), the end of 9999 at most.
TEST(CertAssembly, VersionsAndValidity) {
    const Pieces p;
    const struct {
        uint32_t version;
        int64_t days;
        long expectedAfter;  // seconds from now; 0: the fixed latest time
    } rows[] = {
        {0, 10, 10 * 86400L}, {1, 0, 365 * 86400L}, {2, -5, -5 * 86400L}, {2, 0x7FFFFFFF, 0},
        // Only the low 32 bits count: 2^32 + 10 is 10.
        {2, (int64_t(1) << 32) + 10, 10 * 86400L},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("version " + std::to_string(r.version) + " days " + std::to_string(r.days));
        ZEPASNx509Certificate cert(0);
        p.make(r.version, r.days, ZEPBuffer(), cert);
        X509Ptr x = opensslRead(cert);
        ASSERT_TRUE(x);
        EXPECT_EQ(X509_get_version(x.get()), long(r.version));
        EXPECT_NEAR(secondsFromNow(X509_get0_notBefore(x.get())), -86400L, 60);
        if (r.expectedAfter != 0) {
            EXPECT_NEAR(secondsFromNow(X509_get0_notAfter(x.get())), r.expectedAfter, 60);
        } else {
            const ASN1_TIME* t = X509_get0_notAfter(x.get());
            EXPECT_EQ(ASN1_STRING_type(t), V_ASN1_GENERALIZEDTIME);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t))), "99991231235959Z");
        }
        EXPECT_EQ(X509_verify(x.get(), X509_get0_pubkey(x.get())), 1);
    }
    for (uint32_t version : {3u, 0xFFFFFFFFu}) {
        ZEPASNx509Certificate cert(0);
        EXPECT_EQ(thrownInt([&] { p.make(version, 10, ZEPBuffer(), cert); }), ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION);
        EXPECT_FALSE(cert.is_valid());
    }
}

// UTCTime through 2049, GeneralizedTime from 2050.
TEST(CertAssembly, TimeEncodingFollowsTheYear) {
    const Pieces p;
    const time_t now = time(nullptr);
    struct tm jan2050 = {};
    jan2050.tm_year = 150;
    jan2050.tm_mday = 1;
    const time_t t2050 = timegm(&jan2050);
    const int64_t daysTo2050 = (t2050 - now) / 86400;
    for (const auto& [days, type] : {std::pair{daysTo2050 - 2, V_ASN1_UTCTIME},
                                     std::pair{daysTo2050 + 2, V_ASN1_GENERALIZEDTIME}}) {
        ZEPASNx509Certificate cert(0);
        p.make(2, days, ZEPBuffer(), cert);
        X509Ptr x = opensslRead(cert);
        ASSERT_TRUE(x);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(x.get())), type);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(x.get())), V_ASN1_UTCTIME);
    }
}

// What the extensions buffer may hold: nothing (no [3] field), a list, an
// empty list (refused with the number 0), bytes that do not decode, BER,
// and extensions on a version 1 or 2 certificate (45).
TEST(CertAssembly, ExtensionInputs) {
    const Pieces p;
    {
        ZEPASNx509Certificate cert(0);
        p.make(2, 10, ZEPBuffer(), cert);
        EXPECT_FALSE(cert.tbsCertificate.extensions.is_present());
        X509Ptr x = opensslRead(cert);
        ASSERT_TRUE(x);
        EXPECT_EQ(X509_get_ext_count(x.get()), 0);
    }
    {
        ZEPASNx509Certificate cert(0);
        p.make(2, 10, unhex(kBasicConstraints), cert);
        X509Ptr x = opensslRead(cert);
        ASSERT_TRUE(x);
        EXPECT_EQ(X509_get_ext_count(x.get()), 1);
        EXPECT_EQ(X509_check_ca(x.get()), 1);
    }
    const struct {
        const char* name;
        const char* der;
        int error;  // the ZEPASNException's number; -2: any non-zero one
    } bad[] = {
        {"empty list", "3000", 0},
        {"truncated", "3011300f0603551d130101ff04053003", -2},
        {"trailing bytes", "3011300f0603551d130101ff040530030101ff00", -2},
        {"indefinite length (BER)", "3080300f0603551d130101ff040530030101ff0000", -2},
        {"not a list", "0403010203", -2},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        ZEPASNx509Certificate cert(0);
        const int error = asnError([&] { p.make(2, 10, unhex(b.der), cert); });
        if (b.error == -2) {
            EXPECT_GT(error, 0);
        } else {
            EXPECT_EQ(error, b.error);
        }
        EXPECT_FALSE(cert.is_valid());
    }
    for (uint32_t version : {0u, 1u}) {
        ZEPASNx509Certificate cert(0);
        EXPECT_EQ(thrownInt([&] { p.make(version, 10, unhex(kBasicConstraints), cert); }),
                  ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION);
    }
}

// The signature field of the TBSCertificate and the certificate's
// signatureAlgorithm are the same bytes, RSASSA-PSS parameters included; the
// result verifies in OpenSSL.
TEST(CertAssembly, SignatureIdentifiersAgree) {
    for (int code : {8, 50, 4}) {
        SCOPED_TRACE("code " + std::to_string(code));
        const Pieces p(code, krytest::rsa2048());
        ZEPASNx509Certificate cert(0);
        p.make(2, 10, ZEPBuffer(), cert, krytest::rsa2048().getPrivateKey());
        EXPECT_EQ(ZEPASNUtility::getDEREncoding(cert.tbsCertificate.signature),
                  ZEPASNUtility::getDEREncoding(cert.signatureAlgorithm));
        EXPECT_EQ(ZEPASNUtility::getDEREncoding(cert.signatureAlgorithm), ZEPASNUtility::getDEREncoding(p.algorithm));
        X509Ptr x = opensslRead(cert);
        ASSERT_TRUE(x);
        EXPECT_EQ(X509_verify(x.get(), X509_get0_pubkey(x.get())), 1);
    }
}

// The Diffie-Hellman identifier signs nothing: the serial's content octets
// stand for the signature, and no key is needed.
TEST(CertAssembly, DiffieHellmanCarriesTheSerialAsItsSignature) {
    const Pieces p(25, krytest::dh2048());
    ZEPASNx509Certificate cert(0);
    p.make(2, 10, ZEPBuffer(), cert, ZEPKRYKey());
    const unsigned char* bits = nullptr;
    size_t count = 0;
    ASSERT_EQ(cert.signature.get_value(bits, count), 0);
    EXPECT_EQ(hex(bits, count / 8), "01234567");
    EXPECT_EQ(count, 32u);
    EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(cert, factory()));
}

// ---------------------------------------------------------------------------
// Key identifiers

// setSkid, getSkid and setAkid in a row on an empty list: two extensions,
// the subjectKeyIdentifier first, both not critical and with OpenSSL's
// "hash" of the key; an identifier already there stays unless replaced.
TEST(KeyIdentifiers, SubjectThenAuthority) {
    const ZEPKRYKeyPair& key = krytest::ecP256();
    ZEPASNSubjectPublicKeyInfo spki(0);
    ZEPKRYUtility::convertPublicKey(key.getPublicKey(), spki);
    const std::string keyId = sha1OfKeyBits(key.getPublicKey());

    ZEPASNx509Extensions extensions(0);
    setSkid(spki, extensions, false);
    ZEPASNOctetString id(0);
    getSkid(extensions, id);
    setAkid(id, extensions);
    ASSERT_EQ(extensions.get_child_count(), 2u);
    EXPECT_TRUE(extensions.at(0)->extnID.is_equal(O::VALUE_SubjectKeyIdentifier, ZEPASNOID_ARCS(VALUE_SubjectKeyIdentifier)));
    bool critical = true;
    EXPECT_EQ(valueOf(extensions, O::VALUE_SubjectKeyIdentifier, 4, &critical), "0414" + keyId);
    EXPECT_FALSE(critical);
    EXPECT_EQ(valueOf(extensions, O::VALUE_AuthorityKeyIdentifier, 4, &critical), "30168014" + keyId);
    EXPECT_FALSE(critical);

    // A caller's identifier stays, value and criticality; replace rewrites it.
    auto ownList = extensionsOf("3011300f0603551d0e0101ff0405040301aabb");
    ZEPASNx509Extensions& own = *ownList;
    setSkid(spki, own, false);
    EXPECT_EQ(valueOf(own, O::VALUE_SubjectKeyIdentifier, 4, &critical), "040301aabb");
    EXPECT_TRUE(critical);
    EXPECT_EQ(own.get_child_count(), 1u);
    setSkid(spki, own, true);
    EXPECT_EQ(valueOf(own, O::VALUE_SubjectKeyIdentifier, 4), "0414" + keyId);
    EXPECT_EQ(own.get_child_count(), 1u);
}

TEST(KeyIdentifiers, MissingSubjectKeyIdentifier) {
    ZEPASNx509Extensions empty(0);
    ZEPASNOctetString id(0);
    try {
        getSkid(empty, id);
        FAIL() << "no exception";
    } catch (const ZEPException& e) {
        EXPECT_EQ(e.getError(), 571016);
        EXPECT_NE(std::string(e.what()).find("SKID not found"), std::string::npos);
    }
}

// An authorityKeyIdentifier already there keeps its issuer and serial and
// gets the new keyIdentifier; it is no longer critical. dropAkid removes it.
TEST(KeyIdentifiers, AuthorityKeyIdentifierKeepsIssuerAndSerial) {
    auto list = extensionsOf(kAkidWithIssuer);
    ZEPASNx509Extensions& extensions = *list;
    ZEPASNOctetString id(0);
    ZEPASN_CHECK(id.set_value(unhex("0102030405")));
    setAkid(id, extensions);
    bool critical = true;
    EXPECT_EQ(valueOf(extensions, O::VALUE_AuthorityKeyIdentifier, 4, &critical),
              "301c" "80050102030405" "a110a40e300c310a30080603550403" "0c0158" "820105");
    EXPECT_FALSE(critical);
    EXPECT_EQ(extensions.get_child_count(), 1u);

    auto mixedList = extensionsOf(kAkidWithIssuer);
    ZEPASNx509Extensions& mixed = *mixedList;
    ZEPASNUtility::mergeExtensions(mixed, *extensionsOf(kBasicConstraints));
    dropAkid(mixed);
    ASSERT_EQ(mixed.get_child_count(), 1u);
    EXPECT_TRUE(mixed.at(0)->extnID.is_equal(O::VALUE_BasicConstraints, ZEPASNOID_ARCS(VALUE_BasicConstraints)));
}

// From an issuer certificate: its subjectKeyIdentifier, or nothing when it
// has no extensions or none of that kind.
TEST(KeyIdentifiers, AuthorityFromTheIssuer) {
    const Pieces p;
    ZEPASNx509Certificate noExtensions(0), noSkid(0), withSkid(0);
    p.make(2, 10, ZEPBuffer(), noExtensions);
    p.make(2, 10, unhex(kBasicConstraints), noSkid);
    ZEPASNx509Extensions skid(0);
    setSkid(p.publicKeyInfo, skid, false);
    p.make(2, 10, ZEPASNUtility::getDEREncoding(skid), withSkid);

    for (const ZEPASNx509Certificate* issuer : {&noExtensions, &noSkid}) {
        auto list = extensionsOf(kBasicConstraints);
        ZEPASNx509Extensions& extensions = *list;
        setAkid(*issuer, extensions);
        EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(extensions)), kBasicConstraints);
    }
    ZEPASNx509Extensions extensions(0);
    setAkid(withSkid, extensions);
    EXPECT_EQ(valueOf(extensions, O::VALUE_AuthorityKeyIdentifier, 4),
              "30168014" + sha1OfKeyBits(krytest::ecP256().getPublicKey()));
}
