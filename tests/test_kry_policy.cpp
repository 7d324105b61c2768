/*
 * Checks what a restricted (FIPS) policy refuses and an unrestricted one permits, first by asking
 * policy objects from tables, then through factories that carry a policy, and last with the
 * process-wide FIPS switch. NEW_DATA stands for what is being made and OLD_DATA for what already
 * exists, and the restricted policy is laxer on old data. A refusal is expected as
 * ZEPKRY_ERR_POLICY, which errorOf hands back for comparison. Signatures and encrypted keys that
 * the restricted side must judge are made beforehand by the default factory or by the openssl
 * tool, because the restricted side will not make them itself.
 */
#include <gtest/gtest.h>

#include "freshprocess.h"
#include "kmcrypto.h"
#include "kmserial.h"
#include "krysupport.h"
#include "testsupport.h"
#include "zepasnutility.h"
#include "zepkm.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

using krytest::errorOf;
using P = ZEPKRYPolicy;
using D = ZEPKRYDigest;
using T = ZEPKRYKeyType;

// Each row holds the restricted policy's two answers, while the unrestricted policy must say yes
// to the whole table. SHA1 is the row that separates the two uses: false for new data, true for
// old. MD2 and MD5 are false for both, so age does not excuse them. NONE passes, so naming no
// digest is not in itself a refusal.
TEST(KryPolicy, SignatureDigestTable) {
    const P fips(true), def(false);
    const struct {
        D digest;
        bool fipsNew, fipsOld;
    } rows[] = {
        {D::MD2, false, false},     {D::MD5, false, false},     {D::SHA1, false, true},
        {D::SHA224, true, true},    {D::SHA256, true, true},    {D::SHA384, true, true},
        {D::SHA512, true, true},    {D::SHA3_256, true, true},  {D::SHA3_512, true, true},
        {D::NONE, true, true},
    };
    for (const auto& r : rows) {
        // The expectations below are shared by the rows, so a failure message needs the digest's
        // enum number to show which row broke.
        SCOPED_TRACE(static_cast<int>(r.digest));
        EXPECT_EQ(fips.allowsSignatureDigest(r.digest, P::NEW_DATA), r.fipsNew);
        EXPECT_EQ(fips.allowsSignatureDigest(r.digest, P::OLD_DATA), r.fipsOld);
        EXPECT_TRUE(def.allowsSignatureDigest(r.digest, P::NEW_DATA));
        EXPECT_TRUE(def.allowsSignatureDigest(r.digest, P::OLD_DATA));
    }
}

// The RSA rows fix the limits: 2048 bits passes for both uses, 2047 and 1024 pass for old data
// alone, and 512 fails for both. DH is stricter than RSA and DSA, as its 1024-bit row fails for
// old data too. For EC the curve name decides and not the size: of the three 256-bit rows P-256
// passes, while secp256k1 and an empty name fail.
TEST(KryPolicy, KeyTable) {
    const P fips(true), def(false);
    const struct {
        T type;
        unsigned bits;
        const char* curve;
        bool fipsNew, fipsOld;
    } rows[] = {
        {T::RSA, 1024, "", false, true},   {T::RSA, 2047, "", false, true},  {T::RSA, 2048, "", true, true},
        {T::RSA, 512, "", false, false},   {T::DSA, 1024, "", false, true},  {T::DSA, 2048, "", true, true},
        {T::DH, 1024, "", false, false},   {T::DH, 2048, "", true, true},    {T::EC, 256, "P-256", true, true},
        {T::EC, 224, "P-224", true, true}, {T::EC, 521, "P-521", true, true}, {T::EC, 256, "secp256k1", false, false},
        {T::EC, 256, "", false, false},    {T::EC, 192, "P-192", false, false},
        {T::MLDSA, 15616, "", true, true}, {T::MLKEM, 9472, "", true, true},
    };
    for (const auto& r : rows) {
        // The type number alone would be ambiguous, since RSA has four rows; bits and curve are
        // added so that rows such as EC/256/P-256 and EC/256/secp256k1 can be told apart.
        SCOPED_TRACE(std::to_string(static_cast<int>(r.type)) + "/" + std::to_string(r.bits) + "/" + r.curve);
        EXPECT_EQ(fips.allowsKey(r.type, r.bits, r.curve, P::NEW_DATA), r.fipsNew);
        EXPECT_EQ(fips.allowsKey(r.type, r.bits, r.curve, P::OLD_DATA), r.fipsOld);
        // The unrestricted policy must accept even the rows refused for both uses, such as RSA 512
        // and an EC key without a curve name.
        EXPECT_TRUE(def.allowsKey(r.type, r.bits, r.curve, P::NEW_DATA));
    }
}

// FIPS 186-5 keeps DSA for verification only; SP 800-131A Rev. 2 retires
// RSA PKCS #1 v1.5 encryption for key transport.
TEST(KryPolicy, SignatureSchemeAndKeyTransportTable) {
    const P fips(true), def(false);
    const struct {
        T type;
        bool fipsNew, fipsOld;
    } rows[] = {
        {T::RSA, true, true}, {T::DSA, false, true}, {T::EC, true, true}, {T::MLDSA, true, true},
    };
    // The DSA row is the one whose two answers differ: no new signatures, but existing ones may
    // still be verified.
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.type));
        EXPECT_EQ(fips.allowsSignatureKeyType(r.type, P::NEW_DATA), r.fipsNew);
        EXPECT_EQ(fips.allowsSignatureKeyType(r.type, P::OLD_DATA), r.fipsOld);
        EXPECT_TRUE(def.allowsSignatureKeyType(r.type, P::NEW_DATA));
    }
    EXPECT_FALSE(fips.allowsRsaPkcs1Encryption());
    EXPECT_TRUE(def.allowsRsaPkcs1Encryption());
    // The check functions ask the same questions as the allows functions but throw on a no.
    // Callers depend on the policy error code, so it is compared exactly.
    EXPECT_EQ(errorOf([&] { fips.checkSignatureKeyType(T::DSA, P::NEW_DATA); }), ZEPKRY_ERR_POLICY);
    EXPECT_EQ(errorOf([&] { fips.checkRsaPkcs1Encryption(); }), ZEPKRY_ERR_POLICY);
}

// Covers both the yes or no answers and keyEncryptionFor, which picks the scheme a new encrypted
// key is really written with.
TEST(KryPolicy, KeyEncryptionTable) {
    const P fips(true), def(false);
    EXPECT_TRUE(fips.allowsKeyEncryption(ZEPKRY_PBE_PBES2_AES256_CBC, P::NEW_DATA));
    EXPECT_FALSE(fips.allowsKeyEncryption(ZEPKRY_PBE_SHA1_3DES_CBC, P::NEW_DATA));
    EXPECT_TRUE(fips.allowsKeyEncryption(ZEPKRY_PBE_SHA1_3DES_CBC, P::OLD_DATA));
    EXPECT_FALSE(fips.allowsKeyEncryption(ZEPKRY_PBE_MD2_DES_CBC, P::OLD_DATA));
    // A scheme that is still readable but no longer writable is replaced: a request for SHA1_3DES
    // yields PBES2_AES256. One that is not even readable, MD2_DES, is refused and not upgraded.
    EXPECT_EQ(fips.keyEncryptionFor(ZEPKRY_PBE_SHA1_3DES_CBC), ZEPKRY_PBE_PBES2_AES256_CBC);
    EXPECT_EQ(errorOf([&] { fips.keyEncryptionFor(ZEPKRY_PBE_MD2_DES_CBC); }), ZEPKRY_ERR_POLICY);
    // Without restriction nothing is substituted, so each number must come back as it went in.
    for (int t : {72, 79, 85}) {
        EXPECT_TRUE(def.allowsKeyEncryption(t, P::NEW_DATA));
        EXPECT_EQ(def.keyEncryptionFor(t), t);
    }
    // An unknown scheme number gives the unsupported-algorithm error and not the policy error,
    // since this policy forbids nothing that it knows.
    EXPECT_EQ(errorOf([&] { def.keyEncryptionFor(80); }), ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
}

TEST(KryPolicy, FactoriesCarryTheirPolicy) {
    EXPECT_FALSE(krytest::factory().getPolicy().isFIPSRestricted());
    EXPECT_TRUE(krytest::fipsFactory().getPolicy().isFIPSRestricted());
    // A clone has to keep both the policy and the provider. If it fell back to the default policy,
    // code working on the copy would accept what the original refuses.
    auto copy = krytest::fipsFactory().clone();
    EXPECT_TRUE(copy->isFIPSMode());
    EXPECT_EQ(copy->getProvider(), ZEPKRYAttachInfo::PROVIDER_NUX);
}

// The restricted policy refuses an MD5 signature and a 1024-bit RSA key;
// the default accepts both.
TEST(KryPolicy, RestrictedRefusesMd5SignatureAndRsa1024) {
    // Each operation runs with both factories on the same inputs, so a different outcome can come
    // from the policy alone.
    const auto& def = krytest::factory();
    const auto& fips = krytest::fipsFactory();
    const ZEPBuffer data = krytest::bytes("to be signed");
    const auto md5 = ZEPKRYSignatureAlgorithm::rsaPkcs1(D::MD5);

    // The small key must come from the default factory, since the restricted one refuses to
    // generate it. It is kept for the SHA-256 signing attempt at the end.
    ZEPKRYKeyPair small = ZEPKRYUtility::generateKeyPair_RSA(1024, def);
    EXPECT_EQ(small.getPrivateKey().getSizeInBits(), 1024u);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::generateKeyPair_RSA(1024, fips); }), ZEPKRY_ERR_POLICY);

    const ZEPKRYKey& key = krytest::rsa2048().getPrivateKey();
    // A valid signature is needed before the restricted verification is tried; the check with the
    // default factory proves it good, so the later refusal cannot be blamed on bad bytes.
    ZEPBuffer sig = ZEPKRYUtility::signData(key, md5, data, def);
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(key, md5, data, sig, def));
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(key, md5, data, fips); }), ZEPKRY_ERR_POLICY);
    // MD5 signatures are not verified in FIPS mode either.
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::verifySignature(key, md5, data, sig, fips); }), ZEPKRY_ERR_POLICY);
    // A 1024-bit key signs nothing new there, even with SHA-256.
    const auto sha256 = ZEPKRYSignatureAlgorithm::rsaPkcs1(D::SHA256);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(small.getPrivateKey(), sha256, data, fips); }), ZEPKRY_ERR_POLICY);
}

// The counterpart of the refusals above: material made under older rules must stay readable in
// restricted mode, while making more of it is refused.
TEST(KryPolicy, RestrictedStillVerifiesAndReadsOldData) {
    const auto& def = krytest::factory();
    const auto& fips = krytest::fipsFactory();
    const ZEPBuffer data = krytest::bytes("old data");
    const auto sha1 = ZEPKRYSignatureAlgorithm::rsaPkcs1(D::SHA1);
    const ZEPKRYKey& small = krytest::rsa1024().getPrivateKey();

    // SHA-1 with a 1024-bit key, signed earlier: verifies, is not made anew.
    ZEPBuffer sig = ZEPKRYUtility::signData(small, sha1, data, def);
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(small.getPublicKey(), sha1, data, sig, fips));
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(small, sha1, data, fips); }), ZEPKRY_ERR_POLICY);

    // Curves and the remaining generators.
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::generateKeyPair_ECDSA(std::string_view("secp256k1"), fips); }),
              ZEPKRY_ERR_POLICY);
    // The same curve name works with the default factory, which shows that the refusal above is a
    // matter of policy and not of an unknown curve.
    EXPECT_EQ(ZEPKRYUtility::generateKeyPair_ECDSA(std::string_view("secp256k1"), def).getPrivateKey().getCurveName(),
              "secp256k1");
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::generateKeyPair_DSA(1024, fips); }), ZEPKRY_ERR_POLICY);
    // This overload takes a size in bits, and 384 selects P-384. The string_view casts above
    // select the overload that takes a curve name.
    EXPECT_EQ(ZEPKRYUtility::generateKeyPair_ECDSA(384u, fips).getPrivateKey().getCurveName(), "P-384");
    EXPECT_EQ(ZEPKRYUtility::generateKeyPair_Dilithium(1, fips).getPrivateKey().getAlgorithmName(), "ML-DSA-44");

    // Private keys: 85 is read, and written as 79; 72 is neither.
    const ZEPBuffer pki = krytest::ecP256().getPrivateKey().getPrivateKeyInfo();
    const ZEPBuffer pw = krytest::bytes("pw");
    // Written with the default factory because the restricted one would substitute another scheme,
    // and reading a real 85 container would then go untested.
    ZEPBuffer old85 = ZEPKRYUtility::getEncryptedPrivateKeyInfo(85, pki, pw, def);
    EXPECT_EQ(ZEPKRYUtility::getPrivateKeyInfo(old85, pw, fips), pki);
    ZEPBuffer new85 = ZEPKRYUtility::getEncryptedPrivateKeyInfo(85, pki, pw, fips);
    const ZEPBuffer pbes2Oid = krytest::unhex("06092a864886f70d01050d");
    // The scheme's identifier is stored unencrypted in the container, so finding the PBES2 one in
    // the bytes proves that the substitution took place when writing.
    EXPECT_NE(new85.view().find(pbes2Oid.view()), std::string_view::npos);
    EXPECT_EQ(ZEPKRYUtility::getPrivateKeyInfo(new85, pw, def), pki);
    // Only the default factory can make this container; both restricted calls below must fail,
    // reading as well as writing.
    ZEPBuffer old72 = ZEPKRYUtility::getEncryptedPrivateKeyInfo(72, pki, pw, def);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getPrivateKeyInfo(old72, pw, fips); }), ZEPKRY_ERR_POLICY);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getEncryptedPrivateKeyInfo(72, pki, pw, fips); }), ZEPKRY_ERR_POLICY);
}

namespace {

ZEPBuffer fileBytes(const std::string& path) {
    // The length is passed explicitly because DER and signature bytes may contain zeros, which
    // would cut short a C string.
    const std::string b = zepkmtest::readFile(path);
    return ZEPBuffer(b.data(), b.size());
}

// Keys and a signature made by the openssl command line; FIPS switched on
// and off at the interface, the process-wide factory doing the work.
void fipsAtTheInterface() {
    zepkmtest::TempDir dir;
    const std::string d = dir.path() + "/";
    zepkmtest::writeFile(d + "data", "signed by openssl");
    // The commands are chained with &&, so one exit status covers them all. A fatal assertion is
    // used because the rest of the function reads the files they leave behind.
    ASSERT_EQ(zepkmtest::run("cd " + d +
                             " && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048"
                             " -pkeyopt dsa_paramgen_q_bits:256 -out dsa.param"
                             " && openssl genpkey -paramfile dsa.param -out dsa.pem"
                             " && openssl pkey -in dsa.pem -pubout -out dsa.pub"
                             " && openssl pkey -in dsa.pem -pubout -outform DER -out dsa.pub.der"
                             " && openssl pkcs8 -topk8 -nocrypt -in dsa.pem -outform DER -out dsa.p8"
                             " && openssl dgst -sha256 -sign dsa.pem -out data.sig data"
                             " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.pem"
                             " && openssl pkey -in rsa.pem -pubout -outform DER -out rsa.pub.der"
                             " >/dev/null 2>&1"),
              0);
    const ZEPBuffer data = fileBytes(d + "data");
    const ZEPBuffer opensslSig = fileBytes(d + "data.sig");
    const auto dsaSha256 = ZEPKRYSignatureAlgorithm::dsa(D::SHA256);
    ZEPASNPrivateKeyInfo dsaKey;
    ZEPASNUtility::setDEREncoding(fileBytes(d + "dsa.p8"), dsaKey);
    // KMQAX_SignData takes the scheme as an ASN.1 algorithm identifier, while ZEPKRYUtility takes
    // a ZEPKRYSignatureAlgorithm, so DSA with SHA-256 is prepared in both forms.
    ZEPASNAlgorithmID dsaWithSha256;
    ZEPASNUtility::setDEREncoding(krytest::unhex("300b0609608648016503040302"), dsaWithSha256);

    ASSERT_EQ(ZEPKM_Init(), 0);
    ASSERT_EQ(ZEPKM_SetFIPSOn(1), 0);
    {
        // The factory is fetched after the switch and confined to this block; the part with FIPS
        // off fetches its own, so neither half works with a factory from the other mode.
        const auto fips = KMQAX_GetAlgorithmFactory();
        ASSERT_TRUE(fips->isFIPSMode());
        const ZEPKRYKey dsaPub = ZEPKRYKey::fromPublicKeyInfo(fileBytes(d + "dsa.pub.der"), *fips);
        // Loading a DSA public key and verifying with it must still succeed in FIPS mode; the
        // signing attempt below is what gets refused.
        EXPECT_TRUE(ZEPKRYUtility::verifySignature(dsaPub, dsaSha256, data, opensslSig, *fips));
        ZEPASNBitString signature;
        // No factory is passed here, so the refusal shows that the call follows the process-wide
        // setting.
        EXPECT_EQ(errorOf([&] { KMQAX_SignData(dsaKey, data, dsaWithSha256, signature); }), ZEPKRY_ERR_POLICY);
        const ZEPKRYKey rsaPub = ZEPKRYKey::fromPublicKeyInfo(fileBytes(d + "rsa.pub.der"), *fips);
        EXPECT_EQ(errorOf([&] { ZEPKRYUtility::encryptData_RSAPKCS(rsaPub, data.data(), 16, *fips); }),
                  ZEPKRY_ERR_POLICY);
    }

    // FIPS off: the same calls work, and openssl verifies our DSA signature.
    ASSERT_EQ(ZEPKM_SetFIPSOn(0), 0);
    const auto def = KMQAX_GetAlgorithmFactory();
    ASSERT_FALSE(def->isFIPSMode());
    ZEPASNBitString signature;
    KMQAX_SignData(dsaKey, data, dsaWithSha256, signature);
    const unsigned char* bits = nullptr;
    size_t count = 0;
    ASSERT_EQ(signature.get_value(bits, count), 0);
    // get_value reports the length in bits, so it is divided by 8: a 560-bit value is written as
    // 70 bytes.
    zepkmtest::writeFile(d + "ours.sig", std::string(reinterpret_cast<const char*>(bits), count / 8));
    EXPECT_EQ(zepkmtest::run("cd " + d + " && openssl dgst -sha256 -verify dsa.pub -signature ours.sig data"
                             " >/dev/null 2>&1"),
              0);
    const ZEPKRYKey rsaPub = ZEPKRYKey::fromPublicKeyInfo(fileBytes(d + "rsa.pub.der"), *def);
    // RSA output is as long as the modulus, so 16 bytes of input become 2048 / 8 = 256 bytes.
    EXPECT_EQ(ZEPKRYUtility::encryptData_RSAPKCS(rsaPub, data.data(), 16, *def).size(), 256u);
}

}  // namespace

TEST(KryPolicy, FipsOnRefusesDsaSigningAndRsaPkcs1EncryptionButVerifiesOpensslDsa) {
    // Initialisation and the FIPS switch change state for the whole process, so this runs in a
    // fresh one and leaves the other tests' mode alone.
    ZEPKM_IN_FRESH_PROCESS(fipsAtTheInterface());
}
