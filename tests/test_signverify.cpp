// Signing and verifying ASN.1 objects: every signature-algorithm code on a
// request and a certificate, checked by OpenSSL's X.509 code where it can and
// by our own verifier always; RSASSA-PSS parameter forms; the checks of
// signed requests and self-signed certificates; the default identifiers.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "kmsigalg.h"
#include "krysupport.h"
#include "sigalgtable.h"
#include "signfixtures.h"
#include "zepkryutility_asn.h"

using krytest::errorOf;
using krytest::factory;
using krytest::hex;
using zepkmtest::SigKey;

namespace {

const ZEPKRYKeyPair& keyFor(SigKey kind) {
    switch (kind) {
        case SigKey::DSA: return krytest::dsa2048();
        case SigKey::EC: return krytest::ecP256();
        case SigKey::MLDSA: return krytest::mldsa65();
        default: return krytest::rsa2048();
    }
}

bool opensslVerifiesRequest(const ZEPBuffer& der) {
    const unsigned char* p = der.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    if (!req) return false;
    EVP_PKEY* key = X509_REQ_get0_pubkey(req);
    bool ok = key && X509_REQ_verify(req, key) == 1;
    X509_REQ_free(req);
    return ok;
}

bool opensslVerifiesCertificate(const ZEPBuffer& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert);
    bool ok = key && X509_verify(cert, key) == 1;
    X509_free(cert);
    return ok;
}

ZEPBuffer opensslEd25519SelfSigned() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Ed"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    EXPECT_GT(X509_sign(x, key, nullptr), 0);
    EXPECT_EQ(X509_verify(x, key), 1);
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    ZEPBuffer out(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

// The object read back from its DER, as a peer would see it.
template <typename T>
void reread(const ZEPBuffer& der, T& out) {
    ZEPASNUtility::setDEREncoding(der, out);
}

// The DER with one bit of the signature (the last octets) changed.
ZEPBuffer tamperedSignature(ZEPBuffer der) {
    der[der.size() - 3] ^= 0x10;
    return der;
}

// Whether OpenSSL's X.509 code can check signatures under the identifier:
// it must know the identifier as a signature algorithm.
bool opensslKnows(const char* der) {
    const ZEPBuffer bytes = krytest::unhex(der);
    const unsigned char* p = bytes.data();
    X509_ALGOR* alg = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(bytes.size()));
    if (!alg) return false;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    int digest = 0, key = 0;
    const bool known = OBJ_find_sigid_algs(OBJ_obj2nid(oid), &digest, &key) == 1;
    X509_ALGOR_free(alg);
    return known;
}

}  // namespace

// Every code that signs (and code 0 with an RSA key): a request and a
// certificate signed under the identifier setAlgId gives verify here always and in OpenSSL where OpenSSL can check them
// (not ML-DSA, and not ECDSA with SHA-3 in OpenSSL 3.0); a changed signature bit fails everywhere.
TEST(SignVerify, EverySigningCodeOnRequestsAndCertificates) {
    std::vector<zepkmtest::SigAlgCode> codes = {{0, SigKey::RSA, "300d06092a864886f70d01010b0500"}};
    for (const zepkmtest::SigAlgCode& row : zepkmtest::sigAlgCodes())
        if (row.key != SigKey::NONE) codes.push_back(row);
    for (const zepkmtest::SigAlgCode& row : codes) {
        SCOPED_TRACE("code " + std::to_string(row.code));
        const ZEPKRYKeyPair& pair = keyFor(row.key);
        ZEPASNAlgorithmID alg;
        ASSERT_EQ(setAlgId(row.code, &pair.getPrivateKey(), alg), 0);
        const bool openssl = opensslKnows(row.der);

        ZEPASNCertificationRequest request;
        zepkmtest::buildRequest(pair, "Request", alg, request, factory());
        const ZEPBuffer reqDer = ZEPASNUtility::getDEREncoding(request);
        ZEPASNCertificationRequest reqRead;
        reread(reqDer, reqRead);
        EXPECT_TRUE(ZEPKRYUtility::isCertReqSigned(reqRead, factory()));
        if (openssl) {
            EXPECT_TRUE(opensslVerifiesRequest(reqDer));
        }

        ZEPASNx509Certificate cert;
        zepkmtest::buildCertificate(pair.getPublicKey(), "Self", pair.getPrivateKey(), "Self", alg, cert, factory());
        const ZEPBuffer certDer = ZEPASNUtility::getDEREncoding(cert);
        ZEPASNx509Certificate certRead;
        reread(certDer, certRead);
        EXPECT_TRUE(ZEPKRYUtility::isSelfSigned(certRead, factory()));
        if (openssl) {
            EXPECT_TRUE(opensslVerifiesCertificate(certDer));
        }

        ZEPASNCertificationRequest badReq;
        reread(tamperedSignature(reqDer), badReq);
        EXPECT_FALSE(ZEPKRYUtility::isCertReqSigned(badReq, factory()));
        ZEPASNx509Certificate badCert;
        reread(tamperedSignature(certDer), badCert);
        EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(badCert, factory()));
        if (openssl) {
            EXPECT_FALSE(opensslVerifiesRequest(tamperedSignature(reqDer)));
            EXPECT_FALSE(opensslVerifiesCertificate(tamperedSignature(certDer)));
        }
    }
}

// Absent, NULL and empty RSASSA-PSS parameters all mean SHA-1, MGF1 over
// SHA-1 and salt 20; explicit parameters are read member by member, with or
// without NULL in the hash identifiers; malformed ones are refused.
TEST(SignVerify, PssParameterForms) {
    using A = ZEPKRYSignatureAlgorithm;
    using D = ZEPKRYDigest;
    const struct {
        const char* name;
        const char* der;
        A expected;
    } forms[] = {
        {"absent", "300b06092a864886f70d01010a", A::rsaPssDefaults()},
        {"NULL", "300d06092a864886f70d01010a0500", A::rsaPssDefaults()},
        {"empty", "300d06092a864886f70d01010a3000", A::rsaPssDefaults()},
        {"salt only", "301206092a864886f70d01010a3005a203020140", A::rsaPss(D::SHA1, D::SHA1, 64)},
        // SHA-384, MGF1 over SHA-256, salt 20 by default, trailer 1 written out;
        // the hash identifiers with NULL parameters.
        {"mixed",
         "304106092a864886f70d01010a3034"
         "a00f300d06096086480165030402020500"
         "a11c301a06092a864886f70d010108300d06096086480165030402010500"
         "a303020101",
         A::rsaPss(D::SHA384, D::SHA256, 20)},
    };
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    const ZEPBuffer data = krytest::bytes("to be signed");
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        ZEPASNAlgorithmID alg;
        zepkmtest::setIdentifier(f.der, alg);
        const A got = ZEPKRYUtility::getSignatureAlgorithm(alg);
        EXPECT_EQ(got.scheme, A::RSA_PSS);
        EXPECT_EQ(got.digest, f.expected.digest);
        EXPECT_EQ(got.mgf1Digest, f.expected.mgf1Digest);
        EXPECT_EQ(got.saltLength, f.expected.saltLength);
        // A signature made with the expected scheme verifies under the identifier.
        ZEPBuffer sig = ZEPKRYUtility::signData(rsa.getPrivateKey(), f.expected, data, factory());
        ZEPASNBitString bits;
        ASSERT_EQ(bits.set_value(sig.data(), sig.size() * 8), 0);
        EXPECT_TRUE(ZEPKRYUtility::verifySignature(rsa.getPublicKey(), alg, data, bits, factory()));
    }

    const struct {
        const char* name;
        const char* der;
    } bad[] = {
        {"trailer 2", "301206092a864886f70d01010a3005a303020102"},
        {"negative salt", "301206092a864886f70d01010a3005a2030201ff"},
        {"MD5 hash", "301d06092a864886f70d01010a3010a00e300c06082a864886f70d02050500"},
        {"not MGF1", "302506092a864886f70d01010a3018a116301406092a864886f70d010107300706052b0e03021a"},
        {"hash with parameters", "301f06092a864886f70d01010a3012a010300e06096086480165030402010101ff"},
        {"not a sequence", "300e06092a864886f70d01010a020100"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        ZEPASNAlgorithmID alg;
        zepkmtest::setIdentifier(b.der, alg);
        EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getSignatureAlgorithm(alg); }), ZEPKRY_ERR_ALGORITHM_PARAMETER);
    }
}

// Identifiers that name no signature: the Diffie-Hellman and Kyber
// placeholders and anything unknown.
TEST(SignVerify, IdentifiersWithoutSignature) {
    const char* ders[] = {
        "3011060d2b0601040181fd595a010102010500",  // Diffie-Hellman
        "3011060d2b0601040181fd595a010102020500",  // Kyber
        "300506032b6570",                          // Ed25519
        "300d06092a864886f70d0101010500",          // rsaEncryption: a key, not a signature
    };
    for (const char* der : ders) {
        SCOPED_TRACE(der);
        ZEPASNAlgorithmID alg;
        zepkmtest::setIdentifier(der, alg);
        EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getSignatureAlgorithm(alg); }), ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
        ZEPASNBitString sig;
        EXPECT_EQ(errorOf([&] {
                      ZEPKRYUtility::signData(krytest::rsa2048().getPrivateKey(), alg, krytest::bytes("x"), sig,
                                              factory());
                  }),
                  ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
    }
}

// What makes a certificate not self-signed, and the placeholders of keys
// that cannot sign: false, not an exception.
TEST(SignVerify, SelfSignedAndSignedRequestChecks) {
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    const ZEPKRYKeyPair& ec = krytest::ecP256();
    ZEPASNAlgorithmID sha256Rsa, ecdsa;
    zepkmtest::setIdentifier("300d06092a864886f70d01010b0500", sha256Rsa);
    zepkmtest::setIdentifier("300c06082a8648ce3d0403020500", ecdsa);

    // Issued by another name, though signed with the subject's own key.
    ZEPASNx509Certificate issued;
    zepkmtest::buildCertificate(rsa.getPublicKey(), "Leaf", rsa.getPrivateKey(), "CA", sha256Rsa, issued, factory());
    EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(issued, factory()));

    // Same names, signed by another key.
    ZEPASNx509Certificate foreign;
    zepkmtest::buildCertificate(rsa.getPublicKey(), "Self", ec.getPrivateKey(), "Self", ecdsa, foreign, factory());
    EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(foreign, factory()));

    // The inner and outer signature identifiers differ.
    ZEPASNx509Certificate mismatch;
    zepkmtest::buildCertificate(rsa.getPublicKey(), "Self", rsa.getPrivateKey(), "Self", sha256Rsa, mismatch,
                                factory());
    zepkmtest::setIdentifier("300b06092a864886f70d01010b", mismatch.tbsCertificate.signature);
    EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(mismatch, factory()));

    // A Diffie-Hellman certificate carries its serial number's octets as the
    // signature; a Diffie-Hellman or Kyber request the one-bit placeholder.
    const char* dhId = "3011060d2b0601040181fd595a010102010500";
    const char* kyberId = "3011060d2b0601040181fd595a010102020500";
    ZEPASNx509Certificate dhCert;
    ZEPASNAlgorithmID dhAlg;
    zepkmtest::setIdentifier(dhId, dhAlg);
    zepkmtest::buildCertificate(rsa.getPublicKey(), "DH", rsa.getPrivateKey(), "DH", sha256Rsa, dhCert, factory());
    ZEPKRYUtility::convertPublicKey(krytest::dh2048().getPublicKey(), dhCert.tbsCertificate.subjectPublicKeyInfo);
    zepkmtest::copyByDER(dhAlg, dhCert.tbsCertificate.signature);
    zepkmtest::copyByDER(dhAlg, dhCert.signatureAlgorithm);
    const unsigned char serial = 1;
    ASSERT_EQ(dhCert.signature.set_value(&serial, 8), 0);
    EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(dhCert, factory()));

    const struct {
        const ZEPKRYKeyPair& pair;
        const char* id;
    } placeholders[] = {{krytest::dh2048(), dhId}, {krytest::mlkem768(), kyberId}};
    for (const auto& p : placeholders) {
        ZEPASNCertificationRequest req;
        ZEPASNCertificationRequestInfo& info = req.certificationRequestInfo;
        ASSERT_EQ(info.version.set_value(0L), 0);
        ASSERT_EQ(info.subject.add_attribute(ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_UTF8_STRING, "P"), 0);
        ZEPKRYUtility::convertPublicKey(p.pair.getPublicKey(), info.subjectPKInfo);
        zepkmtest::setIdentifier(p.id, req.signatureAlgorithm);
        const unsigned char zero = 0;
        ASSERT_EQ(req.signature.set_value(&zero, 1), 0);
        EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(req.signature)), "03020700");
        EXPECT_FALSE(ZEPKRYUtility::isCertReqSigned(req, factory()));
    }

    // A self-signed certificate of a key type this layer has no signature
    // for (Ed25519, made by OpenSSL).
    ZEPASNx509Certificate ed;
    ZEPASNUtility::setDEREncoding(opensslEd25519SelfSigned(), ed);
    EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(ed, factory()));

    // A request whose key is not the one that signed it.
    ZEPASNCertificationRequest swapped;
    zepkmtest::buildRequest(rsa, "Swapped", sha256Rsa, swapped, factory());
    ZEPKRYUtility::convertPublicKey(krytest::rsa1024().getPublicKey(), swapped.certificationRequestInfo.subjectPKInfo);
    EXPECT_FALSE(ZEPKRYUtility::isCertReqSigned(swapped, factory()));
}

// A key written as id-RSASSA-PSS with the NULL parameters of rsaEncryption,
// as requests for the RSASSA-PSS key codes carry it, is read without them.
TEST(SignVerify, PssPublicKeyWithNullParameters) {
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    ZEPASNAlgorithmID pss;
    zepkmtest::setIdentifier("303d06092a864886f70d01010a3030a00d300b0609608648016503040201a11a301806092a864886f70d"
                             "010108300b0609608648016503040201a203020120",
                             pss);
    ZEPASNCertificationRequest request;
    ZEPASNCertificationRequestInfo& info = request.certificationRequestInfo;
    ASSERT_EQ(info.version.set_value(0L), 0);
    ASSERT_EQ(info.subject.add_attribute(ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_UTF8_STRING, "PSS key"), 0);
    ZEPKRYUtility::convertPublicKey(rsa.getPublicKey(), info.subjectPKInfo);
    ASSERT_EQ(info.subjectPKInfo.algorithm.algorithm.set_value(ZEPASNOID::VALUE_RSASSAPSSSignature, 7), 0);
    EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(info.subjectPKInfo.algorithm)), "300d06092a864886f70d01010a0500");
    zepkmtest::copyByDER(pss, request.signatureAlgorithm);
    ZEPKRYUtility::signData(rsa.getPrivateKey(), pss, ZEPASNUtility::getDEREncoding(info), request.signature,
                            factory());

    ZEPKRYKey key = ZEPKRYUtility::convertPublicKey(info.subjectPKInfo, factory());
    EXPECT_TRUE(key.isRsaPss());
    EXPECT_EQ(key.getPublicKeyBits(), rsa.getPublicKey().getPublicKeyBits());
    EXPECT_TRUE(ZEPKRYUtility::isCertReqSigned(request, factory()));
}

// Signing through the FIPS-restricted policy: MD5 and SHA-1 signatures are
// refused, a SHA-1 signature made earlier still verifies.
TEST(SignVerify, RestrictedPolicy) {
    const ZEPKRYAlgorithmFactory& fips = krytest::fipsFactory();
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    const ZEPBuffer data = krytest::bytes("tbs");
    ZEPASNAlgorithmID md5, sha1, sha256;
    zepkmtest::setIdentifier("300d06092a864886f70d0101040500", md5);
    zepkmtest::setIdentifier("300d06092a864886f70d0101050500", sha1);
    zepkmtest::setIdentifier("300d06092a864886f70d01010b0500", sha256);
    ZEPASNBitString sig;
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(rsa.getPrivateKey(), md5, data, sig, fips); }), ZEPKRY_ERR_POLICY);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::signData(rsa.getPrivateKey(), sha1, data, sig, fips); }), ZEPKRY_ERR_POLICY);
    ZEPKRYUtility::signData(rsa.getPrivateKey(), sha1, data, sig, factory());
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(rsa.getPublicKey(), sha1, data, sig, fips));
    ZEPKRYUtility::signData(rsa.getPrivateKey(), sha256, data, sig, fips);
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(rsa.getPublicKey(), sha256, data, sig, fips));
    // A policy refusal is not a false answer.
    ZEPASNCertificationRequest request;
    zepkmtest::buildRequest(krytest::rsa1024(), "Small", sha256, request, factory());
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::isCertReqSigned(request, fips); }), 0);
    zepkmtest::setIdentifier("300d06092a864886f70d0101040500", request.signatureAlgorithm);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::isCertReqSigned(request, fips); }), ZEPKRY_ERR_POLICY);
}

// The default identifier of each key type signs and verifies.
TEST(SignVerify, DefaultSignatureAlgorithmByKey) {
    const ZEPKRYKeyPair p384 = ZEPKRYUtility::generateKeyPair_ECDSA(384u, factory());
    const ZEPKRYKeyPair p521 = ZEPKRYUtility::generateKeyPair_ECDSA(512u, factory());
    const struct {
        const char* name;
        const ZEPKRYKeyPair& pair;
        const char* der;
    } rows[] = {
        {"RSA", krytest::rsa2048(), "300d06092a864886f70d01010b0500"},
        {"DSA", krytest::dsa2048(), "300b0609608648016503040302"},
        {"EC P-256", krytest::ecP256(), "300a06082a8648ce3d040302"},
        {"EC P-384", p384, "300a06082a8648ce3d040303"},
        {"EC P-521", p521, "300a06082a8648ce3d040304"},
        {"ML-DSA", krytest::mldsa65(), "3011060d2b0601040181fd595a010102030500"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ZEPASNAlgorithmID alg;
        ZEPKRYUtility::selectDefaultSigAlg(r.pair.getPrivateKey(), alg);
        EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(alg)), r.der);
        ZEPASNBitString sig;
        ZEPKRYUtility::signData(r.pair.getPrivateKey(), alg, krytest::bytes("tbs"), sig, factory());
        EXPECT_TRUE(ZEPKRYUtility::verifySignature(r.pair.getPublicKey(), alg, krytest::bytes("tbs"), sig, factory()));
    }
    ZEPASNAlgorithmID alg;
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::selectDefaultSigAlg(krytest::dh2048().getPrivateKey(), alg); }),
              ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::selectDefaultSigAlg(ZEPKRYKey(), alg); }), ZEPKRY_ERR_KEY);
}
