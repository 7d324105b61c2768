// Signed public keys and challenges taken apart
// (ZEPKM_DecodeSignedPublicKeyAndChallenge): SPKACs made by openssl, the
// combinations of outputs asked for, SPKACs built here (a zero byte in the
// challenge, short signatures) checked by openssl spkac -verify, and input
// that is no SPKAC.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "cafixtures.h"
#include "kmcerts.h"
#include "kmitems.h"
#include "kmsigalg.h"
#include "krysupport.h"
#include "testsupport.h"
#include "zepasn.h"
#include "zepasnspkac.h"
#include "zepkm.h"
#include "zepkryutility_asn.h"

using zepkmtest::TempDir;

namespace {

// What a call handed back, with sentinels where the caller's values stay.
struct Decoded {
    int rc = -1;
    unsigned char* spki = nullptr;
    uint32_t spkiLen = 0;
    char* challenge = nullptr;
    unsigned char* signature = nullptr;
    uint32_t signatureLen = 0;

    ZEPBuffer spkiBytes() const { return ZEPBuffer(spki, spkiLen); }
    ZEPBuffer signatureBytes() const { return ZEPBuffer(signature, signatureLen); }
    ~Decoded() {
        if (spki != sentinel()) ZEPKM_Free(spki);
        if (challenge != reinterpret_cast<char*>(sentinel())) ZEPKM_Free(challenge);
        if (signature != sentinel()) ZEPKM_Free(signature);
    }
    static unsigned char* sentinel() {
        static unsigned char s = 0xEE;
        return &s;
    }
};

// Which outputs a call passes: each pointer and length separately.
enum : unsigned { SPKI = 1, SPKI_LEN = 2, CHALLENGE = 4, SIG = 8, SIG_LEN = 16, ALL = 31 };

void decode(const ZEPBuffer& der, unsigned outputs, Decoded& d) {
    d.spki = d.signature = Decoded::sentinel();
    d.challenge = reinterpret_cast<char*>(Decoded::sentinel());
    d.spkiLen = d.signatureLen = 77;
    d.rc = ZEPKM_DecodeSignedPublicKeyAndChallenge(
        der.data(), static_cast<uint32_t>(der.size()), (outputs & SPKI) ? &d.spki : nullptr,
        (outputs & SPKI_LEN) ? &d.spkiLen : nullptr, (outputs & CHALLENGE) ? &d.challenge : nullptr,
        (outputs & SIG) ? &d.signature : nullptr, (outputs & SIG_LEN) ? &d.signatureLen : nullptr);
}

// An SPKAC built here: the key's public part, the challenge bytes and a
// signature over the signed part with the private key; signatureBits cuts
// the signature short.
ZEPBuffer buildSpkac(const ZEPKRYKeyPair& pair, const std::string& challenge, const char* algorithmHex,
                     size_t signatureBits = 0) {
    ZEPASNSignedPublicKeyAndChallenge spkac(0);
    ZEPKRYUtility::convertPublicKey(pair.getPublicKey(), spkac.publicKeyAndChallenge.spki);
    ZEPASN_CHECK(spkac.publicKeyAndChallenge.challenge.set_value_IA5(
        reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size()));
    ZEPASNUtility::setDEREncoding(krytest::unhex(algorithmHex), spkac.signatureAlgorithm);
    ZEPKRYUtility::signData(pair.getPrivateKey(), spkac.signatureAlgorithm,
                            ZEPASNUtility::getDEREncoding(spkac.publicKeyAndChallenge), spkac.signature,
                            krytest::factory());
    if (signatureBits) {
        const unsigned char* bits = nullptr;
        size_t count = 0;
        ZEPASN_CHECK(spkac.signature.get_value(bits, count));
        const ZEPBuffer copy(bits, (count + 7) / 8);
        ZEPASN_CHECK(spkac.signature.set_value(copy.data(), signatureBits));
    }
    return ZEPASNUtility::getDEREncoding(spkac);
}

constexpr const char* kSha256WithRSA = "300D06092A864886F70D01010B0500";

// The signed part of an SPKAC, as the bytes of the input.
ZEPBuffer signedPartOf(const ZEPBuffer& der) {
    ZEPASNCBuffer cursor(der);
    ZEPASNElement outer, first;
    EXPECT_EQ(cursor.next(outer), 0);
    ZEPASNCBuffer inside = cursor.contents_of(outer);
    EXPECT_EQ(inside.next(first), 0);
    return ZEPBuffer(first.start, first.total);
}

// openssl's check of a signature made with the key of a SubjectPublicKeyInfo.
bool opensslVerifies(const ZEPBuffer& spki, const char* digest, const ZEPBuffer& data, const ZEPBuffer& sig) {
    EVP_PKEY* key = krytest::opensslPublic(spki);
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_get_digestbyname(digest), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// openssl spkac -verify on an SPKAC file.
bool opensslSpkacVerifies(const TempDir& dir, const ZEPBuffer& der) {
    const std::string file = dir.file("spkac.txt");
    const ZEPBuffer b64 = ZEPKRYUtility::encodeData_BASE64(der);
    zepkmtest::writeFile(file, "SPKAC=" + b64.toString() + "\n");
    int status = -1;
    const std::string out = zepkmtest::capture("openssl spkac -in '" + file + "' -verify -noout 2>&1", &status);
    return status == 0 && out.find("Signature OK") != std::string::npos;
}

class Spkac : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(ZEPKM_Init(), 0); }
};

}  // namespace

// SPKACs from openssl spkac (RSA with its default MD5, EC with SHA-256):
// the challenge, the key as openssl pkey writes it, and a signature openssl
// verifies over the input's signed part; a certificate a CA issues on the
// key handed back passes openssl verify.
TEST_F(Spkac, FromOpenSSL) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* genpkey;
        const char* digestOption;
        const char* digest;
    } cases[] = {
        {"RSA", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "", "MD5"},
        {"EC", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "-digest sha256", "SHA256"},
    };
    const zepkmtest::TestCA ca = zepkmtest::makeCA(krytest::ecP256(), "SPKAC CA");
    const std::string caPem = dir.file("ca.pem");
    zepkmtest::writeFile(caPem, zepkmtest::pemOf(ca.certificate, "CERTIFICATE"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string key = dir.file(std::string(k.name) + ".pem");
        ASSERT_EQ(zepkmtest::run(std::string("openssl genpkey ") + k.genpkey + " -out '" + key + "' 2>/dev/null"), 0);
        const std::string line = zepkmtest::capture("openssl spkac -key '" + key + "' -challenge 'Ch4llenge!' " +
                                                    k.digestOption + " 2>/dev/null");
        ASSERT_EQ(line.rfind("SPKAC=", 0), 0u) << line;
        const std::string text = line.substr(6);
        const ZEPBuffer der = ZEPKRYUtility::decodeData_BASE64(text.data(), text.size());
        const std::string pub = zepkmtest::capture("openssl pkey -in '" + key + "' -pubout -outform DER 2>/dev/null");

        Decoded d;
        decode(der, ALL, d);
        ASSERT_EQ(d.rc, 0);
        EXPECT_STREQ(d.challenge, "Ch4llenge!");
        EXPECT_EQ(d.spkiBytes().toString(), pub);
        EXPECT_TRUE(opensslVerifies(d.spkiBytes(), k.digest, signedPartOf(der), d.signatureBytes()));

        ZEPASNSubjectPublicKeyInfo spki(0);
        ASSERT_EQ(ZEPASNUtility::decode(d.spki, d.spkiLen, spki), 0);
        ZEPASNx509Certificate issuer(0), leaf(0);
        ASSERT_EQ(ZEPASNUtility::decode(ca.certificate.data(), ca.certificate.size(), issuer), 0);
        ZEPASNx500Name subject(0);
        ZEPASN_CHECK(subject.add_attribute(ZEPASNOID::VALUE_CommonName, ZEPASNOID_ARCS(VALUE_CommonName), 12,
                                           (std::string("SPKAC ") + k.name).c_str()));
        ZEPASNInteger serial(0);
        ZEPASN_CHECK(serial.set_value(4242L));
        ZEPASNAlgorithmID algorithm(0);
        ASSERT_EQ(setAlgId(22, &ca.pair.getPrivateKey(), algorithm), 0);
        KMQAX_MakeCertificate(2, serial, issuer.tbsCertificate.subject, subject, 30, ZEPBuffer(),
                              ca.pair.getPrivateKey(), spki, algorithm, krytest::factory(), leaf);
        const std::string leafPem = dir.file(std::string(k.name) + "-leaf.pem");
        zepkmtest::writeFile(leafPem, zepkmtest::pemOf(ZEPASNUtility::getDEREncoding(leaf), "CERTIFICATE"));
        int status = -1;
        const std::string verify =
            zepkmtest::capture("openssl verify -CAfile '" + caPem + "' '" + leafPem + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << verify;
        EXPECT_NE(verify.find(": OK"), std::string::npos) << verify;
    }
}

// Each output is made only when asked for (both pointers of a pair); an
// output whose pair is incomplete keeps the caller's values.
TEST_F(Spkac, OutputCombinations) {
    const ZEPBuffer der = buildSpkac(krytest::ecP256(), "abc", "300A06082A8648CE3D040302");
    const ZEPBuffer spki = krytest::ecP256().getPublicKey().getPublicKeyInfo();
    struct Case {
        unsigned outputs;
        bool spki, challenge, signature;
    } cases[] = {
        {ALL, true, true, true},
        {CHALLENGE, false, true, false},
        {SPKI | SPKI_LEN, true, false, false},
        {SIG | SIG_LEN, false, false, true},
        {SPKI | CHALLENGE | SIG_LEN, false, true, false},
        {SPKI_LEN | SIG, false, false, false},
        {0, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.outputs);
        Decoded d;
        decode(der, k.outputs, d);
        ASSERT_EQ(d.rc, 0);
        if (k.spki) {
            EXPECT_EQ(d.spkiBytes(), spki);
        } else {
            EXPECT_EQ(d.spki, Decoded::sentinel());
            EXPECT_EQ(d.spkiLen, 77u);
        }
        if (k.challenge) {
            EXPECT_STREQ(d.challenge, "abc");
        } else {
            EXPECT_EQ(d.challenge, reinterpret_cast<char*>(Decoded::sentinel()));
        }
        if (k.signature) {
            EXPECT_GT(d.signatureLen, 8u);
            EXPECT_NE(d.signature, nullptr);
        } else {
            EXPECT_EQ(d.signature, Decoded::sentinel());
            EXPECT_EQ(d.signatureLen, 77u);
        }
    }
}

// SPKACs built here: a zero byte ends the challenge text (openssl verifies
// the whole structure); a signature's partial last byte is dropped, and one
// shorter than 8 bits gives no block at all; a signature that does not fit
// the key decodes all the same.
TEST_F(Spkac, BuiltHere) {
    TempDir dir;
    const ZEPKRYKeyPair& rsa = krytest::rsa2048();
    const ZEPBuffer zero = buildSpkac(rsa, std::string("ab\0cd", 5), kSha256WithRSA);
    EXPECT_TRUE(opensslSpkacVerifies(dir, zero));
    Decoded d;
    decode(zero, ALL, d);
    ASSERT_EQ(d.rc, 0);
    EXPECT_STREQ(d.challenge, "ab");
    EXPECT_EQ(d.signatureLen, 256u);
    EXPECT_TRUE(opensslVerifies(d.spkiBytes(), "SHA256", signedPartOf(zero), d.signatureBytes()));

    struct Case {
        size_t bits;
        uint32_t bytes;
    } cases[] = {{7, 0}, {1, 0}, {15, 1}, {2047, 255}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bits);
        const ZEPBuffer cut = buildSpkac(rsa, "x", kSha256WithRSA, k.bits);
        EXPECT_FALSE(opensslSpkacVerifies(dir, cut));
        Decoded s;
        decode(cut, ALL, s);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.signatureLen, k.bytes);
        if (k.bytes == 0) {
            EXPECT_EQ(s.signature, nullptr);
        }
    }

    // Signed with another key than the one it carries.
    ZEPASNSignedPublicKeyAndChallenge other(0);
    ZEPASNUtility::setDEREncoding(buildSpkac(krytest::rsa1024(), "x", kSha256WithRSA), other);
    ZEPASNSignedPublicKeyAndChallenge mine(0);
    ZEPASNUtility::setDEREncoding(buildSpkac(rsa, "x", kSha256WithRSA), mine);
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(mine.signature), other.signature);
    const ZEPBuffer mismatched = ZEPASNUtility::getDEREncoding(other);
    EXPECT_FALSE(opensslSpkacVerifies(dir, mismatched));
    Decoded m;
    decode(mismatched, ALL, m);
    EXPECT_EQ(m.rc, 0);
}

// Input that is no SPKAC, a challenge byte above 0x7F, and exhausted
// memory: an error and every output asked for null; no input at all: 66
// with the outputs untouched.
TEST_F(Spkac, BadInput) {
    const ZEPBuffer good = buildSpkac(krytest::rsa2048(), "hello", kSha256WithRSA);
    ZEPBuffer highByte = good;
    const size_t at = highByte.view().find("hello");
    ASSERT_NE(at, std::string::npos);
    highByte[at + 1] = 0xE9;
    ZEPBuffer trailing = good;
    trailing.push_back(0);
    const ZEPBuffer certificateLike = krytest::unhex("3003020101");
    struct Case {
        const char* name;
        ZEPBuffer der;
        int rc;
    } cases[] = {
        {"challenge byte above 0x7F", highByte, 2},
        {"truncated", ZEPBuffer(good.data(), good.size() - 3), 2},
        {"trailing byte", trailing, 2},
        {"another structure", certificateLike, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Decoded d;
        decode(k.der, ALL, d);
        EXPECT_EQ(d.rc, k.rc);
        EXPECT_EQ(d.spki, nullptr);
        EXPECT_EQ(d.spkiLen, 0u);
        EXPECT_EQ(d.challenge, nullptr);
        EXPECT_EQ(d.signature, nullptr);
        EXPECT_EQ(d.signatureLen, 0u);
    }

    // The third block cannot be had: the first two go back.
    static int calls;
    calls = 0;
    kmitems_test_fail_alloc = [](size_t) { return ++calls == 3; };
    Decoded d;
    decode(good, ALL, d);
    kmitems_test_fail_alloc = nullptr;
    EXPECT_EQ(d.rc, ZEPKM_ERR_MEMORY_ALLOCATE);
    EXPECT_EQ(d.spki, nullptr);
    EXPECT_EQ(d.challenge, nullptr);
    EXPECT_EQ(d.signature, nullptr);

    unsigned char* spki = Decoded::sentinel();
    uint32_t spkiLen = 77;
    EXPECT_EQ(ZEPKM_DecodeSignedPublicKeyAndChallenge(nullptr, 10, &spki, &spkiLen, nullptr, nullptr, nullptr), 66);
    EXPECT_EQ(ZEPKM_DecodeSignedPublicKeyAndChallenge(good.data(), 0, &spki, &spkiLen, nullptr, nullptr, nullptr), 66);
    EXPECT_EQ(spki, Decoded::sentinel());
    EXPECT_EQ(spkiLen, 77u);
}
