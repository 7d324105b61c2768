// Keys on ASN.1 objects (public- and private-key informations read back by
// OpenSSL, sizes, private-key encryption, key identifiers) and the library's
// key pairs by signature-algorithm code with their checks.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "asnrecords.h"
#include "kmkeypair.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "krysupport.h"
#include "signfixtures.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepasn.h"
#include "zepkm.h"
#include "zepkryutility_asn.h"
#include "zeptrace.h"

using krytest::errorOf;
using krytest::factory;
using krytest::hex;

namespace {

struct Classical {
    const char* name;
    const ZEPKRYKeyPair& pair;
    int evpType;
    unsigned bits;
};

std::vector<Classical> classicalKeys() {
    return {{"RSA", krytest::rsa2048(), EVP_PKEY_RSA, 2048},
            {"DSA", krytest::dsa2048(), EVP_PKEY_DSA, 2048},
            {"EC", krytest::ecP256(), EVP_PKEY_EC, 256},
            {"DH", krytest::dh2048(), EVP_PKEY_DH, 2048}};
}

// The domain parameters of a key, as its public-key information carries them.
template <class Params>
void parametersOf(const ZEPKRYKey& key, Params& out) {
    ZEPASNSubjectPublicKeyInfo spki;
    ZEPKRYUtility::convertPublicKey(key, spki);
    copyAsnObjectByDER(out, spki.algorithm.parameters);
}

}  // namespace

// RSA, DSA, EC and DH keys as SubjectPublicKeyInfo and PrivateKeyInfo
// objects: OpenSSL reads them as the same keys, and they convert back.
TEST(KeyConversion, ClassicalKeysReadByOpenSSL) {
    for (const Classical& k : classicalKeys()) {
        SCOPED_TRACE(k.name);
        ZEPASNSubjectPublicKeyInfo spki;
        ZEPKRYUtility::convertPublicKey(k.pair.getPublicKey(), spki);
        EVP_PKEY* pub = krytest::opensslPublic(ZEPASNUtility::getDEREncoding(spki));
        ASSERT_NE(pub, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(pub, k.pair.getPublicKey().getEVP()), 1);
        EVP_PKEY_free(pub);

        ZEPASNPrivateKeyInfo pki;
        ZEPKRYUtility::convertPrivateKey(k.pair.getPrivateKey(), pki);
        EVP_PKEY* priv = krytest::opensslPrivate(k.evpType, ZEPASNUtility::getDEREncoding(pki));
        ASSERT_NE(priv, nullptr);
        EXPECT_EQ(EVP_PKEY_eq(priv, k.pair.getPrivateKey().getEVP()), 1);
        EVP_PKEY_free(priv);

        EXPECT_TRUE(ZEPKRYUtility::convertPublicKey(spki, factory()).equalsPublic(k.pair.getPublicKey()));
        const ZEPKRYKey back = ZEPKRYUtility::convertPrivateKey(pki, factory());
        EXPECT_TRUE(back.isPrivate());
        EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(k.pair.getPublicKey(), back), factory()));
        EXPECT_EQ(ZEPKRYUtility::getKeySizeInBits(spki, factory()), k.bits);
        EXPECT_EQ(ZEPKRYUtility::getKeySizeInBits(pki, factory()), k.bits);
        EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(spki, pki, factory()));
    }
}

// Post-quantum keys convert both ways; a key pair of two different keys
// does not check; a key of an algorithm the layer does not handle still has
// a size (its public-key bits).
TEST(KeyConversion, PostQuantumMismatchAndForeignKeys) {
    for (const ZEPKRYKeyPair* pair : {&krytest::mldsa65(), &krytest::mlkem768()}) {
        SCOPED_TRACE(pair->getPublicKey().getAlgorithmName());
        ZEPASNSubjectPublicKeyInfo spki;
        ZEPKRYUtility::convertPublicKey(pair->getPublicKey(), spki);
        ZEPASNPrivateKeyInfo pki;
        ZEPKRYUtility::convertPrivateKey(pair->getPrivateKey(), pki);
        EXPECT_TRUE(ZEPKRYUtility::convertPublicKey(spki, factory()).equalsPublic(pair->getPublicKey()));
        EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(spki, pki, factory()));
        EXPECT_EQ(ZEPKRYUtility::getKeySizeInBits(spki, factory()), pair->getPublicKey().getSizeInBits());
    }

    ZEPASNSubjectPublicKeyInfo other;
    ZEPKRYUtility::convertPublicKey(krytest::rsa1024().getPublicKey(), other);
    ZEPASNPrivateKeyInfo rsa;
    ZEPKRYUtility::convertPrivateKey(krytest::rsa2048().getPrivateKey(), rsa);
    EXPECT_FALSE(ZEPKRYUtility::checkKeyPair(other, rsa, factory()));

    EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ASSERT_NE(ed, nullptr);
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(ed, &der);
    ZEPASNSubjectPublicKeyInfo edInfo;
    ZEPASNUtility::setDEREncoding(der, static_cast<size_t>(n), edInfo);
    OPENSSL_free(der);
    EVP_PKEY_free(ed);
    EXPECT_EQ(ZEPKRYUtility::getKeySizeInBits(edInfo, factory()), 256u);
}

// Private-key informations encrypted and decrypted as objects; the
// FIPS-restricted policy writes the older scheme as the current one.
TEST(KeyConversion, EncryptedPrivateKeyInfoObjects) {
    ZEPASNPrivateKeyInfo pki;
    ZEPKRYUtility::convertPrivateKey(krytest::ecP256().getPrivateKey(), pki);
    const ZEPBuffer password = ZEPKRYUtility::getPasswordAsBuffer("correct horse");
    const ZEPBuffer wrong = ZEPKRYUtility::getPasswordAsBuffer("wrong horse");
    const struct {
        int type;
        const ZEPKRYAlgorithmFactory& factory;
        const uint32_t* scheme;
        size_t arcs;
    } rows[] = {
        {ZEPKRY_PBE_PBES2_AES256_CBC, factory(), ZEPASNOID::VALUE_PBES2, 7},
        {ZEPKRY_PBE_SHA1_3DES_CBC, factory(), ZEPASNOID::VALUE_PKCS12PBEWithSHA1And3KeyTripleDES_CBC, 8},
        {ZEPKRY_PBE_SHA1_3DES_CBC, krytest::fipsFactory(), ZEPASNOID::VALUE_PBES2, 7},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        ZEPASNEncryptedPrivateKeyInfo epki;
        ZEPKRYUtility::getEncryptedPrivateKeyInfo(r.type, pki, password, epki, r.factory);
        EXPECT_TRUE(epki.encryptionAlgorithm.algorithm.is_equal(r.scheme, r.arcs));
        ZEPASNPrivateKeyInfo back;
        ZEPKRYUtility::getPrivateKeyInfo(epki, password, back, r.factory);
        EXPECT_EQ(back.compare(pki), 0);
        ZEPASNPrivateKeyInfo none;
        EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getPrivateKeyInfo(epki, wrong, none, r.factory); }),
                  ZEPKRY_ERR_PASSWORD);
    }
}

// The key identifier: SHA-1 of the public-key bits, the same in every form.
TEST(KeyConversion, KeyIdentifier) {
    const ZEPKRYKey& key = krytest::ecP256().getPublicKey();
    ZEPASNSubjectPublicKeyInfo spki;
    ZEPKRYUtility::convertPublicKey(key, spki);
    const ZEPBuffer id = ZEPKRYUtility::generateObjectId(spki, factory());
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(id, ZEPKRYUtility::generateObjectId(key, factory()));
    EXPECT_EQ(id, ZEPUtility::generateObjectId(spki));
}

// The size rules of the key-pair table: which key each code makes, the
// defaults for size 0, the refused sizes (41, keys untouched), and
// parameters that replace the size.
TEST(KeyPair, SizeTable) {
    ZEPASNDssParms dss;
    parametersOf(krytest::dsa2048().getPublicKey(), dss);
    ZEPASNDHParms dh;
    parametersOf(krytest::dh2048().getPublicKey(), dh);
    ZEPASNECParameters p384;
    ASSERT_EQ(p384.select(ZEPASNECParameters::NAMED_CURVE), 0);
    ASSERT_EQ(p384.namedCurve.set_value(ZEPASNOID::VALUE_EC_secp384r1, 5), 0);
    ZEPASNDilithiumParms dilithium44;
    ASSERT_EQ(dilithium44.set_value(1L), 0);
    ZEPASNKyberParms kyber1024;
    ASSERT_EQ(kyber1024.set_value(2L), 0);

    using T = ZEPKRYKeyType;
    const struct {
        const char* name;
        int code;
        unsigned long size;
        const ZEPASNObject* params;
        int result;
        T type;
        unsigned bits;  // or the parameter set of ML-DSA / ML-KEM
    } rows[] = {
        {"RSA default", 2, 0, nullptr, 0, T::RSA, 2048},
        {"RSA 511", 2, 511, nullptr, ZEPKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, T::NONE, 0},
        {"RSA 4097", 2, 4097, nullptr, ZEPKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, T::NONE, 0},
        {"RSA 512", 2, 512, nullptr, 0, T::RSA, 512},
        {"RSA 4096", 2, 4096, nullptr, 0, T::RSA, 4096},
        {"RSA ignores parameters", 4, 512, &dss, 0, T::RSA, 512},
        {"SHA3 with RSA", 31, 512, nullptr, 0, T::RSA, 512},
        {"SHA3 with RSA", 33, 512, nullptr, 0, T::RSA, 512},
        {"RSASSA-PSS", 7, 512, nullptr, 0, T::RSA, 512},
        {"RSASSA-PSS key code", 52, 512, nullptr, 0, T::RSA, 512},
        {"code 0", 0, 512, nullptr, 0, T::RSA, 512},
        {"negative code", -1, 512, nullptr, 0, T::RSA, 512},
        {"code 57", 57, 512, nullptr, 0, T::RSA, 512},
        {"unassigned code", 13, 512, nullptr, 0, T::RSA, 512},
        {"EC SHA-1 default", 20, 0, nullptr, 0, T::EC, 256},
        {"EC SHA-384 default", 23, 0, nullptr, 0, T::EC, 384},
        {"EC SHA-512 default", 24, 0, nullptr, 0, T::EC, 521},
        {"EC SHA3-256 default", 41, 0, nullptr, 0, T::EC, 256},
        {"EC SHA3-384 default", 42, 0, nullptr, 0, T::EC, 384},
        {"EC SHA3-512 default", 43, 0, nullptr, 0, T::EC, 521},
        {"EC 384 on code 20", 20, 384, nullptr, 0, T::EC, 384},
        {"EC 521", 23, 521, nullptr, ZEPKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, T::NONE, 0},
        {"EC 521 with parameters", 23, 521, &p384, ZEPKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, T::NONE, 0},
        {"EC parameters replace the size", 22, 0, &p384, 0, T::EC, 384},
        {"DSA parameters", 10, 1, &dss, 0, T::DSA, 2048},
        {"DSA default", 10, 0, nullptr, 0, T::DSA, 2048},
        {"DSA parameters on code 12", 12, 0, &dss, 0, T::DSA, 2048},
        {"DH default", 25, 0, nullptr, 0, T::DH, 2048},
        {"DH 3072", 25, 3072, nullptr, 0, T::DH, 3072},
        {"DH parameters", 25, 1, &dh, 0, T::DH, 2048},
        {"Dilithium default", 53, 0, nullptr, 0, T::MLDSA, 0},
        {"Dilithium default", 54, 12345, nullptr, 0, T::MLDSA, 0},
        {"Dilithium default", 55, 1, nullptr, 0, T::MLDSA, 0},
        {"Dilithium parameters", 53, 0, &dilithium44, 0, T::MLDSA, 1},
        {"Kyber default", 56, 7, nullptr, 0, T::MLKEM, 0},
        {"Kyber parameters", 56, 0, &kyber1024, 0, T::MLKEM, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + ", code " + std::to_string(r.code));
        ZEPKRYKey priv, pub;
        ASSERT_EQ(KMQAX_MakeKeyPair(factory(), r.code, r.size, r.params, priv, pub), r.result);
        if (r.result != 0) {
            EXPECT_TRUE(priv.isEmpty());
            EXPECT_TRUE(pub.isEmpty());
            continue;
        }
        EXPECT_EQ(pub.getKeyType(), r.type);
        EXPECT_TRUE(priv.isPrivate());
        EXPECT_FALSE(pub.isPrivate());
        if (r.type == T::MLDSA || r.type == T::MLKEM) EXPECT_EQ(pub.getParameterSet(), static_cast<int>(r.bits));
        else EXPECT_EQ(pub.getSizeInBits(), r.bits);
        EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(pub, priv), factory()));
    }
}

namespace {

// DER domain parameters made by "openssl genpkey -genparam" with the options given.
std::string opensslParameters(const std::string& options) {
    zepkmtest::TempDir dir;
    const std::string pem = dir.file("p.pem"), der = dir.file("p.der");
    EXPECT_EQ(zepkmtest::run("openssl genpkey -genparam " + options + " -out '" + pem +
                             "' 2>/dev/null && openssl asn1parse -in '" + pem + "' -out '" + der + "' -noout"),
              0);
    return zepkmtest::readFile(der);
}

// Decodes openssl's parameters into Params, which must write them back byte
// for byte, makes a key pair over them and checks the key's form.
template <class Params>
void expectKeyInTheParametersForm(const std::string& der, const char* algorithmOid, int evpType) {
    Params params;
    ZEPASNUtility::setDEREncoding(der.data(), der.size(), params);
    params.normalize();
    EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(params)), krytest::hex(krytest::bytes(der)));
    ZEPKRYKey priv, pub;
    ASSERT_EQ(KMQAX_MakeKeyPair(factory(), 25, 0, &params, priv, pub), 0);
    EXPECT_EQ(pub.getKeyType(), ZEPKRYKeyType::DH);
    EXPECT_TRUE(ZEPKRYUtility::checkKeyPair(ZEPKRYKeyPair(pub, priv), factory()));
    ZEPASNSubjectPublicKeyInfo spki;
    ZEPKRYUtility::convertPublicKey(pub, spki);
    ZEPBuffer oid;
    spki.algorithm.algorithm.display(oid);
    EXPECT_EQ(oid.toString(), algorithmOid);
    Params carried;
    copyAsnObjectByDER(carried, spki.algorithm.parameters);
    EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(carried.p)), hex(ZEPASNUtility::getDEREncoding(params.p)));
    EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(carried.g)), hex(ZEPASNUtility::getDEREncoding(params.g)));
    EVP_PKEY* theirs = krytest::opensslPublic(ZEPASNUtility::getDEREncoding(spki));
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(theirs), evpType);
    EVP_PKEY_free(theirs);
}

}  // namespace

// Parameters in the PKCS #3 form make dhKeyAgreement keys, in the X9.42 form
// (with q, and with the seed and counter of their generation) dhpublicnumber
// keys that carry q.
TEST(KeyPair, DiffieHellmanKeysTakeTheFormOfTheirParameters) {
    {
        SCOPED_TRACE("PKCS #3, ffdhe2048");
        expectKeyInTheParametersForm<ZEPASNDHParms>(opensslParameters("-algorithm DH -pkeyopt group:ffdhe2048"),
                                                    "1.2.840.113549.1.3.1", EVP_PKEY_DH);
    }
    {
        SCOPED_TRACE("X9.42, RFC 5114 group");
        const std::string der = opensslParameters("-algorithm DHX -pkeyopt dh_rfc5114:2");
        expectKeyInTheParametersForm<ZEPASNX942DHParms>(der, "1.2.840.10046.2.1", EVP_PKEY_DHX);
    }
    {
        SCOPED_TRACE("X9.42, generated");
        const std::string der = opensslParameters(
            "-algorithm DHX -pkeyopt dh_paramgen_prime_len:2048 -pkeyopt dh_paramgen_subprime_len:224");
        ZEPASNX942DHParms params;
        ZEPASNUtility::setDEREncoding(der.data(), der.size(), params);
        EXPECT_TRUE(params.validationParms.is_present());
        expectKeyInTheParametersForm<ZEPASNX942DHParms>(der, "1.2.840.10046.2.1", EVP_PKEY_DHX);
    }
}

// The crypto layer's refusals pass through: the FIPS-restricted policy makes
// no RSA key below 2048 bits.
TEST(KeyPair, RestrictedPolicyRefusalPasses) {
    ZEPKRYKey priv, pub;
    EXPECT_EQ(errorOf([&] { KMQAX_MakeKeyPair(krytest::fipsFactory(), 2, 1024, nullptr, priv, pub); }),
              ZEPKRY_ERR_POLICY);
    EXPECT_TRUE(pub.isEmpty());
    EXPECT_EQ(KMQAX_MakeKeyPair(krytest::fipsFactory(), 22, 0, nullptr, priv, pub), 0);
    EXPECT_EQ(pub.getCurveName(), "P-256");
}

// A certificate's own private key matches; another one gives 62 and one
// information line naming the subject.
TEST(KeyPair, ValidateKeyPair) {
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    ZEPASNAlgorithmID alg;
    zepkmtest::setIdentifier("300d06092a864886f70d01010b0500", alg);
    ZEPASNx509Certificate cert;
    zepkmtest::buildCertificate(rsa.getPublicKey(), "Leaf", rsa.getPrivateKey(), "Leaf", alg, cert, factory());

    zepkmtest::TraceCapture trace(0xFFFFFFFFu, ZEPTrace::LEVEL_INFO);
    EXPECT_EQ(KMQAX_ValidateKeyPair(factory(), cert, rsa.getPrivateKey()), 0);
    EXPECT_EQ(KMQAX_ValidateKeyPair(factory(), cert, krytest::rsa1024().getPrivateKey()),
              ZEPKM_ERR_VALIDATION_KEY_PAIR);
    EXPECT_EQ(KMQAX_ValidateKeyPair(factory(), cert, krytest::ecP256().getPrivateKey()),
              ZEPKM_ERR_VALIDATION_KEY_PAIR);
    const std::vector<std::string> expected = {"checkKeyPair failed:CN=Leaf", "checkKeyPair failed:CN=Leaf"};
    EXPECT_EQ(trace.texts(ZEPTrace::LEVEL_INFO), expected);
}

TEST(KeyPair, ValidateKeyPairThroughAStore) {
    const zepkmtest::TestIdentity a = zepkmtest::makeIdentity("Alice");
    const zepkmtest::TestIdentity b = zepkmtest::makeIdentity("Bob");
    ASSERT_EQ(ZEPKM_Init(), 0);
    zepkmtest::MemoryDataStore store;  // no factory of its own: the process-wide one is used
    const ZEPKeyItem aKey = zepkmtest::keyCertItem(a, "a").getKeyItem();
    EXPECT_EQ(KMQAX_ValidateKeyPair(store, *a.certificate(), aKey), 0);
    EXPECT_EQ(KMQAX_ValidateKeyPair(store, *b.certificate(), aKey), ZEPKM_ERR_VALIDATION_KEY_PAIR);
}

TEST(KeyPair, IsSupportedKeySize) {
    const struct {
        int size;
        bool supported;
    } rows[] = {{0, false}, {-1, false}, {1, true}, {2147483647, true}};
    for (const auto& r : rows) EXPECT_EQ(IsSupportedKeySize(r.size), r.supported) << r.size;
}
