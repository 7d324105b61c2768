/*
 * Checks how RSA, DSA, EC, DH, ML-DSA and ML-KEM keys are generated, exported, read back and
 * measured, often with OpenSSL as a second reader of the same bytes. The usual path takes a key
 * pair, exports its SubjectPublicKeyInfo or PKCS #8 encoding, reads a key from that and compares
 * the two. Refusals go through errorOf, which yields the error code a callable throws, or 0 when
 * it throws nothing. A second group of helpers puts DER together by hand, so that the size tests
 * can present key information that a working export would not produce.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "krysupport.h"
#include "zepasnpkcs8.h"
#include "zepasnutility.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

using krytest::errorOf;
using krytest::factory;
using krytest::hex;
using krytest::unhex;

namespace {

// An EVP_PKEY is reference counted, so it has to go back through EVP_PKEY_free; an Evp holds one
// reference, not necessarily the last.
struct EvpFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Evp = std::unique_ptr<EVP_PKEY, EvpFree>;

// Gives 0 when the key lacks the parameter, so a missing one fails the caller's comparison.
// BN_num_bits counts from the highest set bit, so leading zero octets never add to the result.
unsigned bnBits(EVP_PKEY* k, const char* param) {
    BIGNUM* bn = nullptr;
    // Starting from a null bn makes OpenSSL allocate the number, which is why it is freed here.
    if (EVP_PKEY_get_bn_param(k, param, &bn) != 1) return 0;
    unsigned bits = static_cast<unsigned>(BN_num_bits(bn));
    BN_free(bn);
    return bits;
}

// The domain parameters without any key value: Dss-Parms for DSA, DHParameter for DH. With out
// null, i2d_KeyParams allocates the output, and its bytes go into the ZEPBuffer before it is
// freed. A failed call leaves n at 0 or below and so gives an empty buffer, which the DSA test
// asserts against.
ZEPBuffer keyParams(EVP_PKEY* k) {
    unsigned char* out = nullptr;
    int n = i2d_KeyParams(k, &out);
    ZEPBuffer b(out, n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(out);
    return b;
}

}  // namespace

// Keys exported here are read back by OpenSSL as the same keys, and read
// back here as equal keys.
TEST(KryKeys, ClassicalKeysRoundTripThroughOpenSSL) {
    // The pair column is a reference, so the table copies no keys. evpType is OpenSSL's number for
    // the key type and goes to its private key decoder; type is the library's own value for the
    // same thing.
    const struct {
        const char* name;
        const ZEPKRYKeyPair& pair;
        int evpType;
        ZEPKRYKeyType type;
        unsigned bits;
    } rows[] = {
        {"RSA", krytest::rsa2048(), EVP_PKEY_RSA, ZEPKRYKeyType::RSA, 2048},
        {"DSA", krytest::dsa2048(), EVP_PKEY_DSA, ZEPKRYKeyType::DSA, 2048},
        {"EC", krytest::ecP256(), EVP_PKEY_EC, ZEPKRYKeyType::EC, 256},
        {"DH", krytest::dh2048(), EVP_PKEY_DH, ZEPKRYKeyType::DH, 2048},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const ZEPKRYKey& pub = r.pair.getPublicKey();
        const ZEPKRYKey& priv = r.pair.getPrivateKey();
        EXPECT_EQ(pub.getKeyType(), r.type);
        EXPECT_EQ(priv.getSizeInBits(), r.bits);
        EXPECT_FALSE(pub.isPrivate());
        EXPECT_TRUE(priv.isPrivate());
        EXPECT_TRUE(pub.equalsPublic(priv));

        ZEPBuffer spki = pub.getPublicKeyInfo();
        // Both halves must yield identical bytes, so a private key of these types has to be able
        // to supply its public values.
        EXPECT_EQ(priv.getPublicKeyInfo(), spki);
        Evp sslPub(krytest::opensslPublic(spki));
        ASSERT_TRUE(sslPub) << "d2i_PUBKEY";
        // EVP_PKEY_eq returns 0 for different keys and negative values for different types or
        // unsupported comparisons. Testing for exactly 1 keeps a negative result from counting as
        // true.
        EXPECT_EQ(EVP_PKEY_eq(sslPub.get(), pub.getEVP()), 1);

        ZEPBuffer pkcs8 = priv.getPrivateKeyInfo();
        EXPECT_TRUE(pkcs8.isSensitiveData());
        Evp sslPriv(krytest::opensslPrivate(r.evpType, pkcs8));
        ASSERT_TRUE(sslPriv) << "d2i_PrivateKey";
        EXPECT_EQ(EVP_PKEY_eq(sslPriv.get(), priv.getEVP()), 1);

        ZEPKRYKey pub2 = ZEPKRYKey::fromPublicKeyInfo(spki, factory());
        ZEPKRYKey priv2 = ZEPKRYKey::fromPrivateKeyInfo(pkcs8, factory());
        EXPECT_TRUE(pub2.equalsPublic(pub));
        EXPECT_TRUE(priv2.isPrivate());
        // An octet for octet match shows that reading dropped no field and that exporting the same
        // key again gives the same encoding.
        EXPECT_EQ(priv2.getPrivateKeyInfo(), pkcs8);
        // This overload works from the PKCS #8 octets alone and must agree with getSizeInBits of
        // the key they came from.
        EXPECT_EQ(ZEPKRYUtility::getKeySizeInBits(pkcs8.data(), pkcs8.size(), factory()), r.bits);

        // OpenSSL's own keys are taken as they are.
        ZEPKRYKey wrapped = ZEPKRYKey::fromEVP(sslPriv.get(), factory());
        // fromEVP leaves the caller's reference with the caller: sslPriv still frees its key at
        // the end of the pass. Whether the result is private follows from what the EVP_PKEY holds,
        // so the key made from sslPub is not.
        EXPECT_TRUE(wrapped.isPrivate());
        EXPECT_TRUE(wrapped.equalsPublic(pub));
        EXPECT_FALSE(ZEPKRYKey::fromEVP(sslPub.get(), factory()).isPrivate());
    }
    // A different size or a different type is no error for equalsPublic; both simply compare as
    // unequal.
    EXPECT_FALSE(krytest::rsa2048().getPublicKey().equalsPublic(krytest::rsa1024().getPublicKey()));
    EXPECT_FALSE(krytest::rsa2048().getPublicKey().equalsPublic(krytest::ecP256().getPublicKey()));
}

// The bits must come without the unused-bits octet that opens a BIT STRING. With it, the RSA value
// would begin with 00 and not with the SEQUENCE tag 30 that i2d_PublicKey writes.
TEST(KryKeys, PublicKeyBitsAreTheBitStringContents) {
    // For RSA the bits are the PKCS #1 RSAPublicKey.
    const ZEPKRYKey& rsa = krytest::rsa2048().getPublicKey();
    unsigned char* der = nullptr;
    int n = i2d_PublicKey(rsa.getEVP(), &der);
    ASSERT_GT(n, 0);
    EXPECT_EQ(hex(rsa.getPublicKeyBits()), hex(der, static_cast<size_t>(n)));
    OPENSSL_free(der);
    // For ML-DSA they are the raw key.
    const ZEPKRYKey& pq = krytest::mldsa65().getPublicKey();
    EXPECT_EQ(pq.getPublicKeyBits(), pq.getRawPublicKey());
}

TEST(KryKeys, EcSizesAndCurves) {
    // The size argument selects a curve and is not always its bit length: 512 selects P-521, whose
    // keys then report 521 bits.
    const struct {
        unsigned size;
        const char* curve;
        unsigned bits;
    } sizes[] = {{256, "P-256", 256}, {384, "P-384", 384}, {512, "P-521", 521}};
    for (const auto& s : sizes) {
        ZEPKRYKeyPair pair = ZEPKRYUtility::generateKeyPair_ECDSA(s.size, factory());
        EXPECT_EQ(pair.getPrivateKey().getCurveName(), s.curve);
        EXPECT_EQ(pair.getPublicKey().getSizeInBits(), s.bits);
        EXPECT_EQ(pair.getPublicKey().dumpAlgorithm(), std::string("EC ") + s.curve);
    }
    // 521 is a real curve length but not one of the selectors, so it is refused and not rounded to
    // P-521.
    EXPECT_EQ(errorOf([] { ZEPKRYUtility::generateKeyPair_ECDSA(521u, factory()); }), ZEPKRY_ERR_ALGORITHM_PARAMETER);
    // The explicit string_view picks the overload that takes a curve name. Names are normalised:
    // secp384r1 goes in, P-384 comes out.
    EXPECT_EQ(ZEPKRYUtility::generateKeyPair_ECDSA(std::string_view("secp384r1"), factory()).getPublicKey().getCurveName(),
              "P-384");
    // ECParameters naming prime256v1.
    ZEPBuffer named = unhex("06082a8648ce3d030107");
    EXPECT_EQ(ZEPKRYUtility::generateKeyPair_ECDSA(named, factory()).getPublicKey().getCurveName(), "P-256");
    EXPECT_EQ(errorOf([] { ZEPKRYUtility::generateKeyPair_ECDSA(std::string_view("no-such-curve"), factory()); }),
              ZEPKRY_ERR_ALGORITHM_PARAMETER);
    // 0500 is a DER NULL, well formed but naming no curve, hence an encoding error. The unknown
    // name above is a parameter error instead.
    EXPECT_EQ(errorOf([] { ZEPKRYUtility::generateKeyPair_ECDSA(unhex("0500"), factory()); }), ZEPKRY_ERR_ENCODING);
}

TEST(KryKeys, DsaParametersGeneratedOrGiven) {
    // made is borrowed from the key that holds it and must not be freed here.
    EVP_PKEY* made = krytest::dsa2048().getPublicKey().getEVP();
    EXPECT_EQ(bnBits(made, OSSL_PKEY_PARAM_FFC_P), 2048u);
    EXPECT_EQ(bnBits(made, OSSL_PKEY_PARAM_FFC_Q), 256u);
    // Given Dss-Parms: the new key lives in the same domain.
    ZEPBuffer params = keyParams(made);
    ASSERT_FALSE(params.empty());
    ZEPKRYKeyPair other = ZEPKRYUtility::generateKeyPair_DSA(params, factory());
    // Equal parameters together with an unequal public key show that the given p, q and g are kept
    // while a new key is drawn within them.
    EXPECT_EQ(EVP_PKEY_parameters_eq(other.getPublicKey().getEVP(), made), 1);
    EXPECT_FALSE(other.getPublicKey().equalsPublic(krytest::dsa2048().getPublicKey()));
    // A SEQUENCE with the single INTEGER 1, where Dss-Parms needs p, q and g.
    EXPECT_EQ(errorOf([] { ZEPKRYUtility::generateKeyPair_DSA(unhex("3003020101"), factory()); }), ZEPKRY_ERR_ENCODING);
}

TEST(KryKeys, DhGroupsBySizeGeneratedOrGiven) {
    // 2048 by size is the RFC 7919 group ffdhe2048.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    ASSERT_TRUE(ctx);
    // The const_cast only satisfies the OpenSSL signature, since setting parameters just reads the
    // string. A size of 0 makes OpenSSL measure it with strlen.
    OSSL_PARAM group[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("ffdhe2048"), 0),
                          OSSL_PARAM_construct_end()};
    EVP_PKEY* ref = nullptr;
    // The order matters: keygen_init selects the operation that the group parameter belongs to,
    // and the group has to be set before generate runs.
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_params(ctx, group), 1);
    ASSERT_EQ(EVP_PKEY_generate(ctx, &ref), 1);
    EVP_PKEY_CTX_free(ctx);
    // refKey owns the key from here on; ref stays in use below as a plain alias and must not be
    // freed separately.
    Evp refKey(ref);
    EXPECT_EQ(EVP_PKEY_parameters_eq(krytest::dh2048().getPublicKey().getEVP(), ref), 1);

    // Given DHParameter.
    ZEPBuffer params = keyParams(ref);
    ZEPKRYKeyPair given = ZEPKRYUtility::generateKeyPair_DH(params, factory());
    EXPECT_EQ(EVP_PKEY_parameters_eq(given.getPublicKey().getEVP(), ref), 1);
    EXPECT_EQ(given.getPrivateKey().getSizeInBits(), 2048u);

    // Another size generates its own safe prime.
    ZEPKRYKeyPair small = ZEPKRYUtility::generateKeyPair_DH(512u, factory());
    EXPECT_EQ(small.getPrivateKey().getSizeInBits(), 512u);
    EXPECT_EQ(small.getPublicKey().getKeyType(), ZEPKRYKeyType::DH);
}

TEST(KryKeys, PostQuantumParameterSets) {
    // Set numbers do not follow strength: 0 is the middle set, 1 the smaller and 2 the larger one.
    // publicLength is in octets. oidHex is the whole OID element, tag and length included, so it
    // is 11 octets long, the 0b seen in the headers below.
    const struct {
        bool dsa;
        int set;
        const char* name;
        size_t publicLength;
        const char* oidHex;
    } rows[] = {
        {true, 0, "ML-DSA-65", 1952, "0609608648016503040312"},  {true, 1, "ML-DSA-44", 1312, "0609608648016503040311"},
        {true, 2, "ML-DSA-87", 2592, "0609608648016503040313"},  {false, 0, "ML-KEM-768", 1184, "0609608648016503040402"},
        {false, 1, "ML-KEM-512", 800, "0609608648016503040401"}, {false, 2, "ML-KEM-1024", 1568, "0609608648016503040403"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ZEPKRYKeyPair pair = r.dsa ? ZEPKRYUtility::generateKeyPair_Dilithium(r.set, factory())
                                   : ZEPKRYUtility::generateKeyPair_Kyber(r.set, factory());
        const ZEPKRYKey& pub = pair.getPublicKey();
        const ZEPKRYKey& priv = pair.getPrivateKey();
        EXPECT_EQ(pub.getKeyType(), r.dsa ? ZEPKRYKeyType::MLDSA : ZEPKRYKeyType::MLKEM);
        EXPECT_EQ(pub.getAlgorithmName(), r.name);
        EXPECT_EQ(pub.getParameterSet(), r.set);
        // For these types the size in bits is the length of the public key: 1952 octets make
        // ML-DSA-65 a 15616-bit key.
        EXPECT_EQ(pub.getSizeInBits(), r.publicLength * 8);
        EXPECT_EQ(pub.getRawPublicKey().size(), r.publicLength);
        EXPECT_TRUE(priv.isPrivate());
        EXPECT_FALSE(pub.isPrivate());

        // SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID }, BIT STRING { 00, key } }.
        ZEPBuffer spki = pub.getPublicKeyInfo();
        const size_t bitLength = r.publicLength + 1;
        // The terms are the algorithm SEQUENCE header (300b), the OID element, the BIT STRING
        // header (0382 and two length octets) and its contents. For ML-DSA-65 bitLength is 1953
        // (07a1) and body 1970 (07b2), so head starts 308207b2300b and ends 038207a100. The fixed
        // 82 length form suits every row, because even the shortest contents, 801 octets for
        // ML-KEM-512, exceed 255.
        const size_t body = 2 + 11 + 4 + bitLength;
        char head[64];
        std::snprintf(head, sizeof head, "3082%04zx300b%s0382%04zx00", body, r.oidHex, bitLength);
        EXPECT_EQ(hex(spki).substr(0, std::strlen(head)), head);
        EXPECT_EQ(spki.size(), 4 + body);
        ZEPKRYKey back = ZEPKRYKey::fromPublicKeyInfo(spki, factory());
        EXPECT_TRUE(back.equalsPublic(pub));

        // PrivateKeyInfo: version 0, the OID, OCTET STRING { OCTET STRING expandedKey }.
        ZEPBuffer pkcs8 = priv.getPrivateKeyInfo();
        EXPECT_TRUE(pkcs8.isSensitiveData());
        // An algorithm length of 0b leaves room for the OID only, so this also shows that the
        // parameters are absent and not an explicit NULL.
        EXPECT_NE(hex(pkcs8).find(std::string("020100300b") + r.oidHex), std::string::npos);
        ZEPKRYKey privBack = ZEPKRYKey::fromPrivateKeyInfo(pkcs8, factory());
        EXPECT_EQ(privBack.getRawPrivateKey(), priv.getRawPrivateKey());
        EXPECT_TRUE(privBack.getRawPrivateKey().isSensitiveData());
        // An ML-KEM private key holds its public key; an ML-DSA one does not.
        EXPECT_EQ(privBack.hasPublic(), !r.dsa);
        if (!r.dsa) EXPECT_TRUE(privBack.equalsPublic(pub));
        else EXPECT_EQ(errorOf([&] { privBack.getPublicKeyInfo(); }), ZEPKRY_ERR_KEY);
    }
    // 3 and -1 are the nearest values outside 0 to 2; neither may fall back to a default set.
    EXPECT_EQ(errorOf([] { ZEPKRYUtility::generateKeyPair_Dilithium(3, factory()); }), ZEPKRY_ERR_ALGORITHM_PARAMETER);
    EXPECT_EQ(errorOf([] { ZEPKRYUtility::generateKeyPair_Kyber(-1, factory()); }), ZEPKRY_ERR_ALGORITHM_PARAMETER);
}

TEST(KryKeys, PostQuantumPrivateKeyForms) {
    const ZEPKRYKeyPair& pair = krytest::mldsa65();
    const ZEPBuffer& sk = pair.getPrivateKey().getRawPrivateKey();
    const ZEPBuffer& pk = pair.getPublicKey().getRawPublicKey();
    // DER element of a hex tag and hex contents, minimal length.
    auto tlv = [](const std::string& tag, const std::string& body) {
        // body is hex, so two characters make one octet. DER requires the shortest length form:
        // one octet below 128, 81 and one octet below 256, then 82 and two. A 4032-octet ML-DSA-65
        // private key is 0x0fc0 long, so its OCTET STRING opens with 04820fc0. The mask holds the
        // last form to four digits, so the text fits in h.
        size_t n = body.size() / 2;
        char h[16];
        if (n < 0x80) std::snprintf(h, sizeof h, "%02zx", n);
        else if (n < 0x100) std::snprintf(h, sizeof h, "81%02zx", n);
        else std::snprintf(h, sizeof h, "82%04zx", n & 0xFFFF);
        return tag + h + body;
    };
    const std::string alg = "300b0609608648016503040312";
    // "both": SEQUENCE { seed, expandedKey }, with [1] publicKey in version 1.
    std::string both = tlv("30", tlv("04", std::string(64, 'a')) + tlv("04", hex(sk)));
    // Tag 81 is the implicitly tagged [1] BIT STRING, so its contents still need the 00 octet for
    // unused bits. The equalsPublic check below depends on this element, as the ML-DSA private key
    // does not hold the public one.
    std::string v1 = tlv("30", "020101" + alg + tlv("04", both) + tlv("81", "00" + hex(pk)));
    ZEPKRYKey key = ZEPKRYKey::fromPrivateKeyInfo(unhex(v1), factory());
    EXPECT_EQ(key.getRawPrivateKey(), sk);
    EXPECT_TRUE(key.equalsPublic(pair.getPublicKey()));
    // Seed only: refused.
    std::string seedOnly = tlv("30", "020100" + alg + tlv("04", tlv("80", std::string(64, 'a'))));
    EXPECT_EQ(errorOf([&] { ZEPKRYKey::fromPrivateKeyInfo(unhex(seedOnly), factory()); }), ZEPKRY_ERR_KEY);
    // A key of the wrong length.
    std::string shortKey = tlv("30", "020100" + alg + tlv("04", tlv("04", "deadbeef")));
    EXPECT_EQ(errorOf([&] { ZEPKRYKey::fromPrivateKeyInfo(unhex(shortKey), factory()); }), ZEPKRY_ERR_KEY);
}

// A version 2 private key info (RFC 5958) carrying a public key: accepted
// when the public key is the private key's own, in any form its type reads
// (an EC point compressed too), refused with 572020 otherwise.
TEST(KryKeys, CarriedPublicKeyMustBeThePrivateKeysOwn) {
    // The key's PKCS #8 as version 2 with the given subjectPublicKey bytes.
    auto carrying = [](const ZEPKRYKey& key, const ZEPBuffer& bits) {
        // Starting from the key's own export leaves the private part as it was, so the carried
        // public key alone decides the outcome. Encoding the changed structure again also brings
        // the enclosing lengths up to date.
        ZEPASNPrivateKeyInfo info(0);
        ZEPASNUtility::setDEREncoding(key.getPrivateKeyInfo(), info);
        // Version 2 is written as the INTEGER 1, since the numbering starts at 0.
        info.version.set_value(1L);
        // A BIT STRING is measured in bits: a 65-octet EC point is passed as 520.
        info.publicKey.value.set_value(bits.data(), bits.size() * 8);
        return ZEPASNUtility::getDEREncoding(info);
    };
    auto compressed = [](const ZEPBuffer& point) {
        // Works for P-256 points only: 04, then 32 octets of X and 32 of Y. point[64] is the last
        // octet of Y, and its low bit picks the prefix, 02 for an even Y and 03 for an odd one.
        ZEPBuffer c(1 + 32);
        c[0] = static_cast<unsigned char>(0x02 | (point[64] & 1));
        std::memcpy(c.data() + 1, point.data() + 1, 32);
        return c;
    };
    // These use the same curve or parameter set as the keys under test, so the lengths agree and
    // only the key bytes can reveal the mismatch.
    const ZEPKRYKeyPair otherEc = ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory());
    const ZEPKRYKeyPair otherDsa = ZEPKRYUtility::generateKeyPair_Dilithium(0, factory());
    const ZEPKRYKeyPair otherKem = ZEPKRYUtility::generateKeyPair_Kyber(0, factory());
    const ZEPKRYKey& ec = krytest::ecP256().getPrivateKey();
    const ZEPKRYKey& rsa = krytest::rsa2048().getPrivateKey();
    const ZEPKRYKey& mldsa = krytest::mldsa65().getPrivateKey();
    const ZEPKRYKey& mlkem = krytest::mlkem768().getPrivateKey();
    const ZEPBuffer ecPoint = ec.getPublicKeyBits();
    ZEPBuffer flipped = ecPoint;
    // Octet 0 is the form byte and octets 1 to 32 are X, so this alters X and leaves Y and the
    // length alone.
    flipped[10] ^= 1;
    const struct {
        const char* what;
        const ZEPKRYKey& key;
        ZEPBuffer bits;
        int error;
    } rows[] = {
        {"EC, its point", ec, ecPoint, 0},
        {"EC, its point compressed", ec, compressed(ecPoint), 0},
        {"EC, another key's point", ec, otherEc.getPublicKey().getPublicKeyBits(), ZEPKRY_ERR_KEY_MISMATCH},
        {"EC, not a point", ec, flipped, ZEPKRY_ERR_KEY_MISMATCH},
        {"RSA, its key", rsa, rsa.getPublicKeyBits(), 0},
        {"RSA, another key", rsa, krytest::rsa1024().getPublicKey().getPublicKeyBits(), ZEPKRY_ERR_KEY_MISMATCH},
        {"ML-DSA-65, its key", mldsa, krytest::mldsa65().getPublicKey().getRawPublicKey(), 0},
        {"ML-DSA-65, another key", mldsa, otherDsa.getPublicKey().getRawPublicKey(), ZEPKRY_ERR_KEY_MISMATCH},
        {"ML-KEM-768, its key", mlkem, mlkem.getRawPublicKey(), 0},
        {"ML-KEM-768, another key", mlkem, otherKem.getPublicKey().getRawPublicKey(), ZEPKRY_ERR_KEY_MISMATCH},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const ZEPBuffer der = carrying(r.key, r.bits);
        EXPECT_EQ(errorOf([&] { ZEPKRYKey::fromPrivateKeyInfo(der, factory()); }), r.error);
        if (r.error == 0) {
            ZEPKRYKey read = ZEPKRYKey::fromPrivateKeyInfo(der, factory());
            // For ML-DSA this holds only because the carried key was kept, as the check on bare
            // below shows.
            EXPECT_TRUE(read.equalsPublic(r.key.getPublicKey()));
        }
    }
    // An ML-DSA private key has no public part of its own: the carried one
    // gives it one.
    ZEPKRYKey bare = ZEPKRYKey::fromPrivateKeyInfo(mldsa.getPrivateKeyInfo(), factory());
    EXPECT_FALSE(bare.hasPublic());
}

TEST(KryKeys, MalformedEncodingsAreRefused) {
    ZEPBuffer spki = krytest::ecP256().getPublicKey().getPublicKeyInfo();
    // Two kinds of refusal are told apart: bytes that do not parse as the expected structure give
    // an encoding error, while a well-formed structure whose key or algorithm cannot be used gives
    // a key error. The last row is a SEQUENCE holding only the version, with no algorithm or key
    // after it.
    const struct {
        const char* what;
        ZEPBuffer der;
        bool isPrivate;
        int error;
    } rows[] = {
        {"truncated", ZEPBuffer(spki.data(), spki.size() - 1), false, ZEPKRY_ERR_ENCODING},
        {"trailing bytes", [&] { ZEPBuffer b = spki; b.push_back(0); return b; }(), false, ZEPKRY_ERR_ENCODING},
        {"not DER", krytest::bytes("hello"), false, ZEPKRY_ERR_ENCODING},
        {"PQ key too short", [&] { ZEPBuffer b = unhex("3016300b0609608648016503040312030700deadbeefcafe"); return b; }(),
         false, ZEPKRY_ERR_KEY},
        {"unknown algorithm", unhex("300f300a06082a03040506070809030100"), false, ZEPKRY_ERR_KEY},
        {"empty", ZEPBuffer(), true, ZEPKRY_ERR_ENCODING},
        {"private garbage", unhex("3003020100"), true, ZEPKRY_ERR_ENCODING},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int e = r.isPrivate ? errorOf([&] { ZEPKRYKey::fromPrivateKeyInfo(r.der, factory()); })
                            : errorOf([&] { ZEPKRYKey::fromPublicKeyInfo(r.der, factory()); });
        EXPECT_EQ(e, r.error);
    }
}

// A key keeps the library context that made it: it stays usable after its
// factory is gone (run under AddressSanitizer this catches a freed context).
TEST(KryKeys, KeysOutliveTheirFactory) {
    // Declared outside the block so that it is still there once f has been destroyed at the
    // closing brace.
    ZEPKRYKeyPair pair;
    {
        ZEPKRYAlgorithmFactory f;
        f.attachImpl(ZEPKRYAttachInfo::SOFTWARE());
        pair = ZEPKRYUtility::generateKeyPair_ECDSA(256u, f);
    }
    const auto alg = ZEPKRYSignatureAlgorithm::ecdsa(ZEPKRYDigest::SHA256);
    // The key comes from f, but signing and verifying go through the shared factory, so keys must
    // also work with a factory that did not make them.
    ZEPBuffer sig = ZEPKRYUtility::signData(pair.getPrivateKey(), alg, krytest::bytes("x"), factory());
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), alg, krytest::bytes("x"), sig, factory()));
    EXPECT_FALSE(pair.getPrivateKey().getPrivateKeyInfo().empty());
}

// ---- key sizes from the key information ------------------------------------

namespace {

// One DER element (lengths below 64 KiB).
ZEPBuffer tlv(unsigned char tag, const ZEPBuffer& contents) {
    ZEPBuffer out;
    const unsigned char t = tag;
    out.append(&t, 1);
    const size_t n = contents.size();
    unsigned char length[3];
    // DER allows only the shortest length form. 127 becomes 7F, 200 becomes 81 C8 and 500 becomes
    // 82 01 F4.
    if (n < 0x80) {
        length[0] = static_cast<unsigned char>(n);
        out.append(length, 1);
    } else if (n < 0x100) {
        length[0] = 0x81;
        length[1] = static_cast<unsigned char>(n);
        out.append(length, 2);
    } else {
        length[0] = 0x82;
        length[1] = static_cast<unsigned char>(n >> 8);
        length[2] = static_cast<unsigned char>(n);
        out.append(length, 3);
    }
    out.append(contents);
    return out;
}

// A key information of an algorithm identifier's DER and the key octets.
ZEPBuffer spkiOf(const ZEPBuffer& algorithm, const ZEPBuffer& key) {
    // The 00 says that the last octet has no unused bits. Neither argument is checked, which lets
    // the refusal test pair an algorithm with octets that do not suit it.
    ZEPBuffer bits = unhex("00");
    bits.append(key);
    ZEPBuffer body = algorithm;
    body.append(tlv(0x03, bits));
    return tlv(0x30, body);
}

// The element (tag, length, contents) at an offset of DER.
ZEPBuffer elementAt(const ZEPBuffer& der, size_t at) {
    // The offset must be that of a one-octet tag whose element lies wholly within der, as no
    // bounds are checked. For 30 82 01 F4 the low seven bits of 82 give count 2, the loop builds
    // length 500, header becomes 4 and 504 octets are returned.
    const unsigned char* p = der.data() + at;
    size_t header = 2, length = p[1];
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | p[2 + i];
        header += count;
    }
    return ZEPBuffer(p, header + length);
}

// Encodes with OpenSSL alone, so the size tests also see key information that the library did not
// write. A failed call gives an empty buffer.
ZEPBuffer opensslSpki(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    const int n = i2d_PUBKEY(key, &out);
    ZEPBuffer b(out, n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(out);
    return b;
}

// Measures the parsed structure directly, without the caller building a ZEPKRYKey, so a test can
// set it against the size or the error of the built key.
unsigned sizeOfInfo(const ZEPBuffer& spki) {
    ZEPASNSubjectPublicKeyInfo info;
    ZEPASNUtility::setDEREncoding(spki, info);
    return ZEPKRYUtility::getKeySizeInBits(info, factory());
}

}  // namespace

// Sizes are read from the DER for the common keys; each must be what the
// key built from the same bytes reports, and OpenSSL's size where OpenSSL
// reads the key. Keys OpenSSL reads but the library does not type
// (Ed25519, X448, SM2, ...) are as long as their octets.
TEST(KryKeySize, FromTheKeyInformationAsTheKeyReportsIt) {
    struct Row {
        std::string name;
        ZEPBuffer spki;
        unsigned bits;  // OpenSSL's, or the documented size
    };
    std::vector<Row> rows;
    // Takes ownership of key and frees it once the row is stored. A bits value of 0 means that
    // OpenSSL's figure is used, read before the free. The assertion returns from the lambda only,
    // so a key that could not be generated is reported and the other rows still run.
    auto add = [&](const std::string& name, EVP_PKEY* key, unsigned bits) {
        ASSERT_NE(key, nullptr) << name;
        rows.push_back({name, opensslSpki(key), bits ? bits : static_cast<unsigned>(EVP_PKEY_get_bits(key))});
        EVP_PKEY_free(key);
    };
    // EVP_PKEY_Q_keygen is variadic and reads the RSA length as a size_t, so a plain int literal
    // would not match what it fetches.
    add("RSA-2048", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}), 0);
    // 1023 is no multiple of 8, so a size taken from the octet count of the modulus would come out
    // as 1024.
    add("RSA-1023", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1023}), 0);
    for (const char* curve : {"P-256", "P-384", "P-521", "P-224", "secp256k1", "brainpoolP256r1", "sect283k1"})
        add(curve, EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), 0);
    // These sizes are the public key octets times 8: 32 for Ed25519 and X25519, 57 for Ed448, 56
    // for X448.
    add("Ed25519", EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), 256);
    add("Ed448", EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"), 456);
    add("X25519", EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), 256);
    add("X448", EVP_PKEY_Q_keygen(nullptr, nullptr, "X448"), 448);
    // 65 octets are an uncompressed point: the form byte and two coordinates of 32 octets.
    add("SM2 (a key type of its own)", EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), 65 * 8);
    rows.push_back({"DSA-2048", krytest::dsa2048().getPublicKey().getPublicKeyInfo(), 2048});
    rows.push_back({"DH ffdhe2048", krytest::dh2048().getPublicKey().getPublicKeyInfo(), 2048});
    const struct {
        const char* name;
        int set;
        bool kem;
        unsigned bits;
    } pq[] = {{"ML-DSA-44", 1, false, 10496}, {"ML-DSA-65", 0, false, 15616}, {"ML-DSA-87", 2, false, 20736},
              {"ML-KEM-512", 1, true, 6400},  {"ML-KEM-768", 0, true, 9472},   {"ML-KEM-1024", 2, true, 12544}};
    for (const auto& p : pq) {
        const ZEPKRYKeyPair pair = p.kem ? ZEPKRYUtility::generateKeyPair_Kyber(p.set, factory())
                                         : ZEPKRYUtility::generateKeyPair_Dilithium(p.set, factory());
        rows.push_back({p.name, pair.getPublicKey().getPublicKeyInfo(), p.bits});
    }

    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(sizeOfInfo(r.spki), r.bits);
        // A type the library does not build may end only in the unsupported algorithm error;
        // another code means that a known key could not be read.
        try {
            EXPECT_EQ(ZEPKRYKey::fromPublicKeyInfo(r.spki, factory()).getSizeInBits(), r.bits);
        } catch (const ZEPKRYException& e) {
            EXPECT_EQ(e.getError(), ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);  // sized by its octets
        }
    }
}

// Key information that reading the key refuses is refused the same way:
// the size is never taken from bytes that are no key.
TEST(KryKeySize, KeysThatCannotBeReadAreRefusedAsBefore) {
    const ZEPBuffer ec = krytest::ecP256().getPublicKey().getPublicKeyInfo();
    ZEPBuffer offCurve = ec;
    offCurve.data()[offCurve.size() - 1] ^= 0x01;  // y + 1 or y - 1: no point of the curve
    // The P-256 information is 89 octets inside its outer SEQUENCE, so that header takes two
    // octets and the algorithm starts at offset 2.
    const ZEPBuffer ecAlgorithm = elementAt(ec, 2);
    // The key is the last element, so the uncompressed point is the final 65 octets.
    const ZEPBuffer point(ec.data() + ec.size() - 65, 65);
    const ZEPBuffer dsa = krytest::dsa2048().getPublicKey().getPublicKeyInfo();
    // With a 2048-bit p the outer length needs the 82 form, so here the header takes four octets.
    const ZEPBuffer dsaAlgorithm = elementAt(dsa, 4);
    const ZEPBuffer rsaAlgorithm = unhex("300D06092A864886F70D0101010500");
    const ZEPBuffer mldsa = krytest::mldsa65().getPublicKey().getPublicKeyBits();

    // Each entry spoils one thing. The unknown curve is the P-256 OID with its last octet changed
    // from 07 to 7F, the RSA key is a SEQUENCE that promises three octets and has two, 0400 is an
    // empty OCTET STRING, and the ML-DSA identifier gains a NULL.
    const struct {
        const char* name;
        ZEPBuffer spki;
    } cases[] = {
        {"EC point off the curve", offCurve},
        {"EC point cut short", spkiOf(ecAlgorithm, ZEPBuffer(point.data(), 64))},
        {"EC curve OpenSSL does not know", spkiOf(unhex("301306072A8648CE3D020106082A8648CE3D03017F"), point)},
        {"RSA key that is no RSAPublicKey", spkiOf(rsaAlgorithm, unhex("30030201"))},
        {"DSA key that is no INTEGER", spkiOf(dsaAlgorithm, unhex("0400"))},
        {"ML-DSA-65 key one octet short", spkiOf(unhex("300B0609608648016503040312"),
                                                 ZEPBuffer(mldsa.data(), mldsa.size() - 1))},
        {"ML-DSA-65 identifier with parameters", spkiOf(unhex("300D06096086480165030403120500"), mldsa)},
        {"Ed25519 key of 31 octets", spkiOf(unhex("300506032B6570"), ZEPBuffer(point.data(), 31))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int built = errorOf([&] { ZEPKRYKey::fromPublicKeyInfo(c.spki, factory()); });
        // The expected code is whatever reading the key gives, not a fixed value. It must be
        // nonzero, or a case accepted on both paths would pass as 0 equal to 0.
        ASSERT_NE(built, 0);
        EXPECT_EQ(errorOf([&] { sizeOfInfo(c.spki); }), built);
    }
}
