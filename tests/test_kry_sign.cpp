/*
 * Exercises signing, verification, key pair checks, object ids, RSA encryption and ML-KEM through
 * ZEPKRYUtility, and compares results with OpenSSL where it offers the same operation. Two helpers
 * sign and verify with OpenSSL directly, so that an error made alike in our signing and verifying
 * cannot cancel out. The tests also separate two kinds of failure: a signature or pair that does
 * not match gives false, while an unsuitable key or scheme gives a specific error code. Long-lived
 * key pairs come from krytest, and further ones are generated where a test needs a stranger's key.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

#include "krysupport.h"
#include "zepasnoid.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

using krytest::bytes;
using krytest::errorOf;
using krytest::factory;
using krytest::hex;
using A = ZEPKRYSignatureAlgorithm;
using D = ZEPKRYDigest;

namespace {

// OpenSSL's own verification of a signature, with the scheme's parameters
// set explicitly.
bool opensslVerifies(const ZEPKRYKey& pub, const A& alg, const ZEPBuffer& data, const ZEPBuffer& sig) {
    // Going through the encoded public key, and not the EVP handle inside pub, also tests that
    // OpenSSL can read our encoding. A failed setup returns false just like a bad signature, so a
    // false result means something only after the same key and scheme have verified once.
    ZEPBuffer spki = pub.getPublicKeyInfo();
    EVP_PKEY* key = krytest::opensslPublic(spki);
    if (!key) return false;
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    // pctx is filled in by the init call and belongs to mctx. It is freed along with mctx and must
    // not be freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = EVP_DigestVerifyInit_ex(mctx, &pctx, ZEPKRYUtility::digestName(alg.digest), nullptr, nullptr, key,
                                      nullptr) == 1;
    // An RSA key defaults to PKCS #1 v1.5 padding, so PSS has to be chosen after init and before
    // the verification. Padding comes first because the MGF1 digest and salt length settings apply
    // to PSS.
    if (ok && alg.scheme == A::RSA_PSS)
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, ZEPKRYUtility::digestName(alg.mgf1Digest), nullptr) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, alg.saltLength) == 1;
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so the
    // comparison with 1 is needed; a plain truth test would take a negative result as success.
    ok = ok && EVP_DigestVerify(mctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(mctx);
    EVP_PKEY_free(key);
    return ok;
}

// A signature made by OpenSSL directly.
ZEPBuffer opensslSign(const ZEPKRYKey& priv, const A& alg, const ZEPBuffer& data) {
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // The private key is borrowed from priv through getEVP, so unlike the public key in
    // opensslVerifies it is not freed here.
    EXPECT_EQ(EVP_DigestSignInit_ex(mctx, &pctx, ZEPKRYUtility::digestName(alg.digest), nullptr, nullptr,
                                    priv.getEVP(), nullptr), 1);
    if (alg.scheme == A::RSA_PSS) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, ZEPKRYUtility::digestName(alg.mgf1Digest), nullptr);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, alg.saltLength);
    }
    size_t n = 0;
    // The first call, without an output buffer, reports the largest possible size. The second
    // stores the real length in n, which can be smaller for DSA and ECDSA because their DER
    // integers vary in length, hence the resize afterwards.
    EVP_DigestSign(mctx, nullptr, &n, data.data(), data.size());
    ZEPBuffer sig(n);
    EXPECT_EQ(EVP_DigestSign(mctx, sig.data(), &n, data.data(), data.size()), 1);
    sig.resize(n);
    EVP_MD_CTX_free(mctx);
    return sig;
}

// The buffer is taken by value, so the caller's signature stays intact for later checks. The index
// wraps round the size, which means b must not be empty. Flipping the lowest bit with XOR is
// certain to change the byte.
ZEPBuffer flipped(ZEPBuffer b, size_t at) {
    b[at % b.size()] ^= 0x01;
    return b;
}

}  // namespace

// Every classical scheme: our signature verifies here and in OpenSSL,
// OpenSSL's verifies here, and a changed bit breaks both.
TEST(KrySign, ClassicalSchemesAgreeWithOpenSSL) {
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    const ZEPKRYKeyPair& dsa = krytest::dsa2048();
    const ZEPKRYKeyPair& ec = krytest::ecP256();
    // The rows hold references, so the key pairs must outlive the table. The rsaPss arguments are
    // the digest, the MGF1 digest and the salt length; the mixed row uses different hashes and no
    // salt, which would expose code that confuses the two hashes or derives the salt length from
    // the digest. ECDSA with SHA-384 or SHA-512 on P-256 covers digests longer than the curve
    // order, of which ECDSA uses the leftmost 256 bits.
    const struct {
        const char* name;
        const ZEPKRYKeyPair& pair;
        A alg;
    } rows[] = {
        {"RSA MD5", rsa, A::rsaPkcs1(D::MD5)},
        {"RSA SHA-1", rsa, A::rsaPkcs1(D::SHA1)},
        {"RSA SHA-224", rsa, A::rsaPkcs1(D::SHA224)},
        {"RSA SHA-256", rsa, A::rsaPkcs1(D::SHA256)},
        {"RSA SHA-384", rsa, A::rsaPkcs1(D::SHA384)},
        {"RSA SHA-512", rsa, A::rsaPkcs1(D::SHA512)},
        {"RSA SHA3-256", rsa, A::rsaPkcs1(D::SHA3_256)},
        {"RSA SHA3-384", rsa, A::rsaPkcs1(D::SHA3_384)},
        {"RSA SHA3-512", rsa, A::rsaPkcs1(D::SHA3_512)},
        {"PSS defaults", rsa, A::rsaPssDefaults()},
        {"PSS SHA-224/28", rsa, A::rsaPss(D::SHA224, D::SHA224, 28)},
        {"PSS SHA-256/32", rsa, A::rsaPss(D::SHA256, D::SHA256, 32)},
        {"PSS SHA-384/48", rsa, A::rsaPss(D::SHA384, D::SHA384, 48)},
        {"PSS SHA-512/64", rsa, A::rsaPss(D::SHA512, D::SHA512, 64)},
        {"PSS SHA3-256/32", rsa, A::rsaPss(D::SHA3_256, D::SHA3_256, 32)},
        {"PSS SHA3-512/64", rsa, A::rsaPss(D::SHA3_512, D::SHA3_512, 64)},
        {"PSS mixed hashes", rsa, A::rsaPss(D::SHA256, D::SHA1, 0)},
        {"DSA SHA-1", dsa, A::dsa(D::SHA1)},
        {"DSA SHA-224", dsa, A::dsa(D::SHA224)},
        {"DSA SHA-256", dsa, A::dsa(D::SHA256)},
        {"ECDSA SHA-1", ec, A::ecdsa(D::SHA1)},
        {"ECDSA SHA-224", ec, A::ecdsa(D::SHA224)},
        {"ECDSA SHA-256", ec, A::ecdsa(D::SHA256)},
        {"ECDSA SHA-384", ec, A::ecdsa(D::SHA384)},
        {"ECDSA SHA-512", ec, A::ecdsa(D::SHA512)},
        {"ECDSA SHA3-256", ec, A::ecdsa(D::SHA3_256)},
        {"ECDSA SHA3-384", ec, A::ecdsa(D::SHA3_384)},
        {"ECDSA SHA3-512", ec, A::ecdsa(D::SHA3_512)},
    };
    const ZEPBuffer data = bytes("certification request info, DER");
    // Differs from data by one added character at the end, so a verifier that ignored the tail
    // would be caught.
    const ZEPBuffer other = bytes("certification request info, DER!");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const ZEPKRYKey& pub = r.pair.getPublicKey();
        ZEPBuffer sig = ZEPKRYUtility::signData(r.pair.getPrivateKey(), r.alg, data, factory());
        EXPECT_TRUE(ZEPKRYUtility::verifySignature(pub, r.alg, data, sig, factory()));
        EXPECT_TRUE(opensslVerifies(pub, r.alg, data, sig));
        EXPECT_FALSE(ZEPKRYUtility::verifySignature(pub, r.alg, other, sig, factory()));
        // For DSA and ECDSA the signature is a DER structure, so the changed bit may spoil the
        // encoding and not just a number. Either way the expected answer is false, not an error.
        ZEPBuffer bad = flipped(sig, sig.size() / 2);
        EXPECT_FALSE(ZEPKRYUtility::verifySignature(pub, r.alg, data, bad, factory()));
        EXPECT_FALSE(opensslVerifies(pub, r.alg, data, bad));
        // The reverse direction: a signature not made by our code must verify too, which a private
        // convention shared by signData and verifySignature would fail.
        ZEPBuffer theirs = opensslSign(r.pair.getPrivateKey(), r.alg, data);
        EXPECT_TRUE(ZEPKRYUtility::verifySignature(pub, r.alg, data, theirs, factory()));
    }
}

TEST(KrySign, PssParametersAreChecked) {
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    const ZEPBuffer data = bytes("tbs");
    // The reference signature uses SHA-256 for both hashes and a 32-byte salt. The checks below
    // keep key and data fixed and vary the parameters.
    ZEPBuffer sig = ZEPKRYUtility::signData(rsa.getPrivateKey(), A::rsaPss(D::SHA256, D::SHA256, 32), data, factory());
    // The salt length, the hash and the MGF1 hash are part of the signature.
    EXPECT_FALSE(ZEPKRYUtility::verifySignature(rsa.getPublicKey(), A::rsaPss(D::SHA256, D::SHA256, 20), data, sig, factory()));
    EXPECT_FALSE(ZEPKRYUtility::verifySignature(rsa.getPublicKey(), A::rsaPss(D::SHA256, D::SHA1, 32), data, sig, factory()));
    EXPECT_FALSE(ZEPKRYUtility::verifySignature(rsa.getPublicKey(), A::rsaPssDefaults(), data, sig, factory()));
    // Same key and same digest, but the other RSA padding: the scheme itself has to match.
    EXPECT_FALSE(ZEPKRYUtility::verifySignature(rsa.getPublicKey(), A::rsaPkcs1(D::SHA256), data, sig, factory()));
    // OpenSSL gives negative salt lengths special meanings, -1 being the length of the digest. The
    // value therefore has to be rejected as a parameter error and not passed on, where it would
    // sign successfully.
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(rsa.getPrivateKey(), A::rsaPss(D::SHA256, D::SHA256, -1), data, factory()); }),
              ZEPKRY_ERR_ALGORITHM_PARAMETER);
}

// MD2 with RSA: OpenSSL has no MD2, so the recovered DigestInfo is checked.
TEST(KrySign, Md2WithRsa) {
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    const ZEPBuffer data = bytes("abc");
    const A md2 = A::rsaPkcs1(D::MD2);
    ZEPBuffer sig = ZEPKRYUtility::signData(rsa.getPrivateKey(), md2, data, factory());
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(rsa.getPublicKey(), md2, data, sig, factory()));
    EXPECT_FALSE(ZEPKRYUtility::verifySignature(rsa.getPublicKey(), md2, bytes("abd"), sig, factory()));

    // Verify-recover undoes the RSA operation and strips the padding. With no digest set on the
    // context OpenSSL returns the whole DigestInfo, so both the algorithm identifier and the hash
    // can be compared.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa.getPublicKey().getEVP(), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_recover_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    unsigned char out[256];
    // n goes in as the capacity and comes out as the recovered length. 256 bytes is the modulus
    // size of a 2048-bit key, so the result fits.
    size_t n = sizeof out;
    ASSERT_EQ(EVP_PKEY_verify_recover(ctx, out, &n, sig.data(), sig.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    // DigestInfo { md2, NULL } with MD2("abc") of RFC 1319.
    EXPECT_EQ(hex(out, n), "3020300c06082a864886f70d020205000410da853b0d3f88d99b30283a69e6ded6bb");
}

TEST(KrySign, MlDsaRoundTripAndTampering) {
    const ZEPBuffer data = bytes("to be signed by ML-DSA");
    // The set numbers do not follow strength: 0 is ML-DSA-65, 1 is ML-DSA-44 and 2 is ML-DSA-87,
    // as the signature sizes below confirm.
    for (int set : {0, 1, 2}) {
        SCOPED_TRACE(set);
        ZEPKRYKeyPair pair = set == 0 ? krytest::mldsa65() : ZEPKRYUtility::generateKeyPair_Dilithium(set, factory());
        // The stranger's key uses the same parameter set, so its sizes fit and the later rejection
        // must come from the key itself.
        ZEPKRYKeyPair other = ZEPKRYUtility::generateKeyPair_Dilithium(set, factory());
        const A pure = A::mlDsa();
        ZEPBuffer sig = ZEPKRYUtility::signData(pair.getPrivateKey(), pure, data, factory());
        EXPECT_EQ(sig.size(), set == 0 ? 3309u : set == 1 ? 2420u : 4627u);
        EXPECT_TRUE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), pure, data, sig, factory()));
        // Byte 17 lies in the commitment hash at the front of the signature and the last byte,
        // changed next, in the hint at its end, so both ends are shown to matter.
        EXPECT_FALSE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), pure, data, flipped(sig, 17), factory()));
        EXPECT_FALSE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), pure, data, flipped(sig, sig.size() - 1), factory()));
        EXPECT_FALSE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), pure, bytes("to be signed by ML-DSA."), sig, factory()));
        EXPECT_FALSE(ZEPKRYUtility::verifySignature(other.getPublicKey(), pure, data, sig, factory()));
        // A signature one byte short must give false like any other mismatch and not raise an
        // error.
        EXPECT_FALSE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), pure, data, ZEPBuffer(sig.data(), sig.size() - 1), factory()));
        // Signing is randomised: two signatures differ and both verify.
        ZEPBuffer again = ZEPKRYUtility::signData(pair.getPrivateKey(), pure, data, factory());
        EXPECT_NE(again, sig);
        EXPECT_TRUE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), pure, data, again, factory()));
    }
}

// "Dilithium with SHA-2" is pure ML-DSA over the SHA-2 digest of the data.
TEST(KrySign, MlDsaWithSha2SignsTheDigest) {
    const ZEPKRYKeyPair& pair = krytest::mldsa65();
    const ZEPBuffer data = bytes("request body");
    for (D d : {D::SHA256, D::SHA384, D::SHA512}) {
        SCOPED_TRACE(ZEPKRYUtility::digestName(d));
        ZEPBuffer sig = ZEPKRYUtility::signData(pair.getPrivateKey(), A::mlDsa(d), data, factory());
        EXPECT_TRUE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), A::mlDsa(d), data, sig, factory()));
        ZEPBuffer digest = ZEPKRYUtility::digestData(d, data, factory());
        // Verifying the digest as if it were plain data proves that hashing came first and that
        // nothing else was mixed in. The standard's own pre-hash variant, HashML-DSA, adds a
        // different prefix and would fail here.
        EXPECT_TRUE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), A::mlDsa(), digest, sig, factory()));
        // The plain data must not verify without the digest step, otherwise the digest argument
        // would have been ignored.
        EXPECT_FALSE(ZEPKRYUtility::verifySignature(pair.getPublicKey(), A::mlDsa(), data, sig, factory()));
    }
}

TEST(KrySign, KeysThatCannotSignAndMisfits) {
    const ZEPBuffer data = bytes("x");
    const ZEPBuffer sig = bytes("not a signature");
    // Diffie-Hellman and ML-KEM keys cannot sign: 572006 whatever the scheme.
    for (const ZEPKRYKeyPair* p : {&krytest::dh2048(), &krytest::mlkem768()}) {
        // The schemes come from three different families, so the expected error must depend on the
        // key type and not on how the scheme happens to misfit.
        for (const A& alg : {A::rsaPkcs1(D::SHA256), A::mlDsa(), A::dsa(D::SHA256)}) {
            EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(p->getPrivateKey(), alg, data, factory()); }),
                      ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
            EXPECT_EQ(errorOf([&] { ZEPKRYUtility::verifySignature(p->getPublicKey(), alg, data, sig, factory()); }),
                      ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
        }
    }
    // An EC key can sign, just not with an RSA scheme, so this is the algorithm error and not the
    // unsupported one used for DH and ML-KEM.
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(krytest::ecP256().getPrivateKey(), A::rsaPkcs1(D::SHA256), data, factory()); }),
              ZEPKRY_ERR_ALGORITHM);
    // A public key, and the empty key below, lack the private part that signing needs; both are
    // reported as key errors.
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(krytest::rsa2048().getPublicKey(), A::rsaPkcs1(D::SHA256), data, factory()); }),
              ZEPKRY_ERR_KEY);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(ZEPKRYKey(), A::rsaPkcs1(D::SHA256), data, factory()); }), ZEPKRY_ERR_KEY);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(krytest::ecP256().getPrivateKey(), A::ecdsa(D::MD2), data, factory()); }),
              ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
    // Leaving out the digest is a parameter error, whereas naming MD2, which ECDSA does not
    // support here, is an unsupported algorithm.
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(krytest::ecP256().getPrivateKey(), A::ecdsa(D::NONE), data, factory()); }),
              ZEPKRY_ERR_ALGORITHM_PARAMETER);
    // With a fitting key and scheme, bytes that are not even a DER signature are an ordinary
    // false, so callers need not catch an error for bad input.
    EXPECT_FALSE(ZEPKRYUtility::verifySignature(krytest::ecP256().getPublicKey(), A::ecdsa(D::SHA256), data, sig, factory()));
}

TEST(KrySign, CheckKeyPair) {
    ZEPKRYKeyPair rsaOther = ZEPKRYUtility::generateKeyPair_RSA(2048, factory());
    // The second DSA pair is generated from the first one's domain parameters, so the two differ
    // in their key values alone. A check that compared just the parameters would wrongly accept
    // the swapped halves.
    ZEPKRYKeyPair dsaOther = ZEPKRYUtility::generateKeyPair_DSA(
        [] {
            // With a null output pointer i2d_KeyParams allocates the buffer itself, and the caller
            // must release it with OPENSSL_free once b holds the bytes.
            unsigned char* out = nullptr;
            int n = i2d_KeyParams(krytest::dsa2048().getPublicKey().getEVP(), &out);
            ZEPBuffer b(out, static_cast<size_t>(n));
            OPENSSL_free(out);
            return b;
        }(),
        factory());
    ZEPKRYKeyPair ecOther = ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory());
    ZEPKRYKeyPair dhOther = ZEPKRYUtility::generateKeyPair_DH(2048u, factory());
    ZEPKRYKeyPair mldsaOther = ZEPKRYUtility::generateKeyPair_Dilithium(0, factory());
    ZEPKRYKeyPair mlkemOther = ZEPKRYUtility::generateKeyPair_Kyber(0, factory());
    const struct {
        const char* name;
        const ZEPKRYKeyPair& pair;
        const ZEPKRYKeyPair& other;
    } rows[] = {
        {"RSA", krytest::rsa2048(), rsaOther},   {"DSA", krytest::dsa2048(), dsaOther},
        {"EC", krytest::ecP256(), ecOther},      {"DH", krytest::dh2048(), dhOther},
        {"ML-DSA", krytest::mldsa65(), mldsaOther}, {"ML-KEM", krytest::mlkem768(), mlkemOther},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // As a store holds them: public from the certificate, private from PKCS #8.
        ZEPKRYKey pub = ZEPKRYKey::fromPublicKeyInfo(r.pair.getPublicKey().getPublicKeyInfo(), factory());
        // Both halves are rebuilt from their encodings, so the check cannot rely on the two
        // sharing one key object in memory.
        ZEPKRYKey priv = ZEPKRYKey::fromPrivateKeyInfo(r.pair.getPrivateKey().getPrivateKeyInfo(), factory());
        EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(pub, priv), factory()));
        // Each half is exchanged in turn for one of the same type; a check that looked at one half
        // alone would miss one of the two cases.
        EXPECT_FALSE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(r.other.getPublicKey(), priv), factory()));
        EXPECT_FALSE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(pub, r.other.getPrivateKey()), factory()));
        // A public key in the private place matches itself in its public values but holds no
        // private part, so it does not make a pair.
        EXPECT_FALSE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(pub, pub), factory()));
    }
    // Halves of different key types are a plain mismatch: the answer is false and no error is
    // raised.
    EXPECT_FALSE(ZEPKRYUtility::checkKeyPair(
        ZEPKRYKeyPair(krytest::rsa2048().getPublicKey(), krytest::ecP256().getPrivateKey()), factory()));
    // The check is no new signature: a 1024-bit pair checks in FIPS mode too.
    EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(krytest::rsa1024(), krytest::fipsFactory()));
}

// A request or certificate may mark an RSA public key as id-RSASSA-PSS while
// its private key stays rsaEncryption: the two are still one pair (and not
// a pair with another modulus). Absent and NULL parameters read alike.
TEST(KrySign, CheckKeyPairWithAPssMarkedPublicHalf) {
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    const ZEPKRYKeyPair other = ZEPKRYUtility::generateKeyPair_RSA(2048, factory());
    ZEPASNSubjectPublicKeyInfo spki;
    // The key bits are written once here and the loop changes just the algorithm identifier, so
    // both variants describe the same modulus.
    ZEPKRYUtility::convertPublicKey(rsa.getPublicKey(), spki);
    for (bool nullParameters : {false, true}) {
        SCOPED_TRACE(nullParameters ? "NULL parameters" : "absent parameters");
        if (nullParameters)
            ZEPASN_CHECK(spki.algorithm.set_value_null_params(ZEPASNOID::VALUE_RSASSAPSSSignature,
                                                              ZEPASNOID_ARCS(VALUE_RSASSAPSSSignature)));
        else
            ZEPASN_CHECK(spki.algorithm.set_value(ZEPASNOID::VALUE_RSASSAPSSSignature,
                                                  ZEPASNOID_ARCS(VALUE_RSASSAPSSSignature)));
        const ZEPKRYKey marked = ZEPKRYUtility::convertPublicKey(spki, factory());
        // Fatal, because without the PSS mark the checks below would compare an ordinary RSA pair
        // and prove nothing about the marked case.
        ASSERT_TRUE(marked.isRsaPss());
        EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(marked, rsa.getPrivateKey()), factory()));
        EXPECT_FALSE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(marked, other.getPrivateKey()), factory()));
    }
}

TEST(KrySign, ObjectIdIsSha1OfThePublicKeyBits) {
    for (const ZEPKRYKeyPair* p : {&krytest::rsa2048(), &krytest::ecP256(), &krytest::mldsa65()}) {
        const ZEPKRYKey& pub = p->getPublicKey();
        ZEPBuffer spki = pub.getPublicKeyInfo();
        // d2i_X509_PUBKEY advances the pointer it is given past the parsed bytes, so it gets a
        // separate variable.
        const unsigned char* in = spki.data();
        X509_PUBKEY* xpk = d2i_X509_PUBKEY(nullptr, &in, static_cast<long>(spki.size()));
        ASSERT_TRUE(xpk);
        const unsigned char* bits = nullptr;
        int n = 0;
        // bits points into xpk and is not a copy, so it has to be hashed before xpk is freed. It
        // covers the contents of the public key bit string, without the algorithm identifier or
        // the outer encoding.
        ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, &bits, &n, nullptr, xpk), 1);
        unsigned char sha1[20];
        EVP_Digest(bits, static_cast<size_t>(n), sha1, nullptr, EVP_sha1(), nullptr);
        X509_PUBKEY_free(xpk);
        EXPECT_EQ(hex(ZEPKRYUtility::generateObjectId(pub, factory())), hex(sha1, 20));
        // The public half taken from a private key must serve as input too; a SHA-1 id has 20
        // bytes.
        EXPECT_EQ(ZEPKRYUtility::generateObjectId(p->getPrivateKey().getPublicKey(), factory()).size(), 20u);
    }
}

TEST(KrySign, RsaPkcs1EncryptionDecryptsInOpenSSL) {
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    const ZEPBuffer secret = bytes("a secret key blob");
    ZEPBuffer ct = ZEPKRYUtility::encryptData_RSAPKCS(rsa.getPublicKey(), secret.data(), secret.size(), factory());
    // The ciphertext is as long as the modulus, 2048 / 8 = 256 bytes, although the secret has just
    // 17.
    EXPECT_EQ(ct.size(), 256u);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa.getPrivateKey().getEVP(), nullptr);
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    unsigned char out[256];
    size_t n = sizeof out;
    // Decrypting with OpenSSL shows that the padding follows the standard and is not merely
    // understood by our own code. n returns the length of the secret without its padding.
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, out, &n, ct.data(), ct.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "a secret key blob");
    // Randomised padding.
    EXPECT_NE(ZEPKRYUtility::encryptData_RSAPKCS(rsa.getPublicKey(), secret.data(), secret.size(), factory()), ct);
    // PKCS #1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus leaves room for 256 - 11
    // = 245. This buffer is one byte over that limit.
    ZEPBuffer tooLong(246);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::encryptData_RSAPKCS(rsa.getPublicKey(), tooLong.data(), tooLong.size(), factory()); }),
              ZEPKRY_ERR_ENCRYPT);
    // A single byte is encrypted so that the length cannot be the reason for the error; the EC key
    // is.
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::encryptData_RSAPKCS(krytest::ecP256().getPublicKey(), secret.data(), 1, factory()); }),
              ZEPKRY_ERR_ALGORITHM);
}

TEST(KrySign, MlKemEncapsulation) {
    for (int set : {0, 1, 2}) {
        SCOPED_TRACE(set);
        ZEPKRYKeyPair pair = set == 0 ? krytest::mlkem768() : ZEPKRYUtility::generateKeyPair_Kyber(set, factory());
        ZEPKRYEncapsulation e = ZEPKRYUtility::encapsulate(pair.getPublicKey(), factory());
        // The size identifies the parameter set: 1088 bytes for ML-KEM-768 (set 0), 768 for
        // ML-KEM-512 (set 1) and 1568 for ML-KEM-1024 (set 2). The shared secret is 32 bytes for
        // all three.
        EXPECT_EQ(e.ciphertext.size(), set == 0 ? 1088u : set == 1 ? 768u : 1568u);
        EXPECT_EQ(e.sharedSecret.size(), 32u);
        // encapsulate must return the secret already marked as sensitive, so that callers do not
        // have to mark it themselves.
        EXPECT_TRUE(e.sharedSecret.isSensitiveData());
        ZEPBuffer ss = ZEPKRYUtility::decapsulate(pair.getPrivateKey(), e.ciphertext.data(), e.ciphertext.size(), factory());
        EXPECT_EQ(ss, e.sharedSecret);
        // A changed ciphertext gives another secret (implicit rejection).
        ZEPBuffer bad = flipped(e.ciphertext, 5);
        EXPECT_NE(ZEPKRYUtility::decapsulate(pair.getPrivateKey(), bad.data(), bad.size(), factory()), e.sharedSecret);
        // A wrong length is detectable and gives a decrypt error, unlike a changed ciphertext of
        // the right length, which quietly yields a different secret. Callers therefore cannot take
        // a successful return as proof that the ciphertext was intact.
        EXPECT_EQ(errorOf([&] { ZEPKRYUtility::decapsulate(pair.getPrivateKey(), bad.data(), bad.size() - 1, factory()); }),
                  ZEPKRY_ERR_DECRYPT);
    }
    // An ML-DSA key is for signatures and cannot encapsulate, so it is refused by its type.
    EXPECT_EQ(errorOf([] { ZEPKRYUtility::encapsulate(krytest::mldsa65().getPublicKey(), factory()); }), ZEPKRY_ERR_ALGORITHM);
}
