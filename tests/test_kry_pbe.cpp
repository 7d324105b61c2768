/*
 * Checks password encryption of PKCS #8 private keys under the schemes numbered 79, 85 and 72.
 * Keys are encrypted and decrypted again within the library, then exchanged in both directions
 * with the openssl command for 79, 85 and several option sets of its own. The output of each
 * scheme is also parsed to see which algorithms it names. The command exchanges data through files
 * in a TempDir, so those tests need openssl on the path. The last test feeds in damaged or
 * unsupported input and expects a particular error for each kind.
 */
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <string>

#include "krysupport.h"
#include "testsupport.h"
#include "zepkryutility.h"

using krytest::bytes;
using krytest::errorOf;
using krytest::factory;
using zepkmtest::TempDir;

namespace {

// Each call overwrites parse.der, which does no harm because the text has been captured by the
// time it returns. Error output is merged in, so a parse that fails shows its reason in the
// expectations that print the text.
std::string asn1parse(const TempDir& dir, const ZEPBuffer& der) {
    zepkmtest::writeFile(dir.file("parse.der"), der.toString());
    return zepkmtest::capture("openssl asn1parse -inform DER -in " + dir.file("parse.der") + " 2>&1");
}

}  // namespace

TEST(KryPbe, RoundTripEveryScheme) {
    const ZEPBuffer pw = bytes("s3cret passw0rd");
    for (const ZEPKRYKeyPair* pair : {&krytest::rsa2048(), &krytest::ecP256(), &krytest::mldsa65()}) {
        const ZEPBuffer pki = pair->getPrivateKey().getPrivateKeyInfo();
        for (int scheme : {79, 85, 72}) {
            SCOPED_TRACE(pair->getPrivateKey().getAlgorithmName() + " / " + std::to_string(scheme));
            ZEPBuffer epki = ZEPKRYUtility::getEncryptedPrivateKeyInfo(scheme, pki, pw, factory());
            // The first 64 octets of the plain key information must not turn up anywhere in the
            // encrypted form.
            EXPECT_EQ(epki.view().find(pki.view().substr(0, 64)), std::string_view::npos);
            ZEPBuffer back = ZEPKRYUtility::getPrivateKeyInfo(epki, pw, factory());
            EXPECT_EQ(back, pki);
            EXPECT_TRUE(back.isSensitiveData());
            // Salt and IV are fresh each time.
            EXPECT_NE(ZEPKRYUtility::getEncryptedPrivateKeyInfo(scheme, pki, pw, factory()), epki);
            // A wrong password is its own error, and nothing comes out.
            for (const char* wrong : {"s3cret passw0rD", "", "s3cret passw0rd "}) {
                ZEPBuffer got;
                int e = errorOf([&] { got = ZEPKRYUtility::getPrivateKeyInfo(epki, bytes(wrong), factory()); });
                EXPECT_EQ(e, ZEPKRY_ERR_PASSWORD) << wrong;
                EXPECT_TRUE(got.empty());
            }
        }
    }
}

TEST(KryPbe, CurrentSchemeParameters) {
    TempDir dir;
    const ZEPBuffer pki = krytest::ecP256().getPrivateKey().getPrivateKeyInfo();
    const std::string text =
        asn1parse(dir, ZEPKRYUtility::getEncryptedPrivateKeyInfo(79, pki, bytes("pw"), factory()));
    // The searched strings follow the spacing and names that asn1parse prints, so they depend on
    // its output format.
    EXPECT_NE(text.find(":PBES2"), std::string::npos) << text;
    EXPECT_NE(text.find(":PBKDF2"), std::string::npos);
    EXPECT_NE(text.find(":hmacWithSHA256"), std::string::npos);
    EXPECT_NE(text.find(":aes-256-cbc"), std::string::npos);
    EXPECT_NE(text.find("OCTET STRING      [HEX DUMP]:"), std::string::npos);
    EXPECT_NE(text.find("INTEGER           :2710"), std::string::npos);  // 10000 iterations
    // This sets only a floor at compile time. The line above pins the encoded count to exactly
    // 2710 hex, so a higher count would need that text changed too.
    static_assert(ZEPKRY_PBE_ITERATIONS >= 10000);
    const std::string old = asn1parse(dir, ZEPKRYUtility::getEncryptedPrivateKeyInfo(85, pki, bytes("pw"), factory()));
    EXPECT_NE(old.find(":pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos) << old;
    const std::string legacy = asn1parse(dir, ZEPKRYUtility::getEncryptedPrivateKeyInfo(72, pki, bytes("pw"), factory()));
    EXPECT_NE(legacy.find(":pbeWithMD2AndDES-CBC"), std::string::npos) << legacy;
}

// Ours decrypt with "openssl pkcs8", and OpenSSL's encryptions decrypt here.
TEST(KryPbe, InteroperatesWithOpenSSL) {
    TempDir dir;
    // A UTF-8 password exercises the BMPString conversion of the PKCS #12 scheme.
    const std::string password = "p\xc3\xa4ss w\xc3\xb6rd";
    // Passing the password by file keeps its space and non-ASCII octets away from shell quoting.
    zepkmtest::writeFile(dir.file("pw"), password);
    const std::string passin = " -passin file:" + dir.file("pw");
    const std::string passout = " -passout file:" + dir.file("pw");
    for (const ZEPKRYKeyPair* pair : {&krytest::rsa2048(), &krytest::dsa2048(), &krytest::ecP256()}) {
        const ZEPBuffer pki = pair->getPrivateKey().getPrivateKeyInfo();
        SCOPED_TRACE(pair->getPrivateKey().getAlgorithmName());
        // Written once for each key and read again by the second loop, where openssl does the
        // encrypting.
        zepkmtest::writeFile(dir.file("key.p8"), pki.toString());
        for (int scheme : {79, 85}) {
            SCOPED_TRACE(scheme);
            ZEPBuffer epki = ZEPKRYUtility::getEncryptedPrivateKeyInfo(scheme, pki, bytes(password), factory());
            zepkmtest::writeFile(dir.file("ours.der"), epki.toString());
            // Has to be an assertion: after a failed command, plain.der could still hold the key
            // from the previous pass and compare as equal.
            ASSERT_EQ(zepkmtest::run("openssl pkcs8 -inform DER -outform DER -in " + dir.file("ours.der") + passin +
                                     " -out " + dir.file("plain.der") + " 2>/dev/null"),
                      0);
            // pkcs8 writes the traditional form: compare the keys it holds.
            const std::string plain = zepkmtest::readFile(dir.file("plain.der"));
            // d2i_AutoPrivateKey advances the pointer it is given, so it gets a separate variable,
            // and plain has to stay alive until the call is done.
            const unsigned char* in = reinterpret_cast<const unsigned char*>(plain.data());
            EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &in, static_cast<long>(plain.size()));
            ASSERT_TRUE(key);
            EXPECT_EQ(ZEPKRYKey::fromEVP(key, factory()).getPrivateKeyInfo(), pki);
            // fromEVP did not take over this reference, so it is still released here.
            EVP_PKEY_free(key);
        }
        // The reader has to take cipher and PRF from the encoded parameters, as these differ from
        // what scheme 79 writes. hmacWithSHA1 is the default PRF in PBKDF2 parameters, and DER
        // omits defaults, so a missing PRF must be read as SHA-1.
        for (const char* options : {"-v2 aes-256-cbc", "-v2 aes-128-cbc -v2prf hmacWithSHA1",
                                    "-v2 aes-192-cbc -v2prf hmacWithSHA512", "-v2 aes-256-cbc -v2prf hmacWithSHA384",
                                    "-v1 PBE-SHA1-3DES"}) {
            SCOPED_TRACE(options);
            ASSERT_EQ(zepkmtest::run(std::string("openssl pkcs8 -topk8 -inform DER -outform DER ") + options +
                                     " -in " + dir.file("key.p8") + passout + " -out " + dir.file("theirs.der") +
                                     " 2>/dev/null"),
                      0);
            ZEPBuffer theirs = bytes(zepkmtest::readFile(dir.file("theirs.der")));
            EXPECT_EQ(ZEPKRYUtility::getPrivateKeyInfo(theirs, bytes(password), factory()), pki);
            EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getPrivateKeyInfo(theirs, bytes("other"), factory()); }),
                      ZEPKRY_ERR_PASSWORD);
        }
    }
}

TEST(KryPbe, MalformedInputs) {
    const ZEPBuffer pw = bytes("pw");
    const ZEPBuffer pki = krytest::ecP256().getPrivateKey().getPrivateKeyInfo();
    ZEPBuffer epki = ZEPKRYUtility::getEncryptedPrivateKeyInfo(79, pki, pw, factory());
    // A plain PrivateKeyInfo starts with a version INTEGER where the encrypted form has its
    // algorithm SEQUENCE, hence the encoding error. The two unsupported rows carry 2000 iterations
    // (07d0), well under the cap, so the algorithm is what gets them refused.
    const struct {
        const char* what;
        ZEPBuffer der;
        int error;
    } rows[] = {
        {"truncated", ZEPBuffer(epki.data(), epki.size() - 3), ZEPKRY_ERR_ENCODING},
        {"empty", ZEPBuffer(), ZEPKRY_ERR_ENCODING},
        {"plain PrivateKeyInfo", pki, ZEPKRY_ERR_ENCODING},
        // pbeWithSHAAnd128BitRC4 is not one of ours.
        {"unknown scheme",
         krytest::unhex("3028301c060a2a864886f70d010c0101300e04080011223344556677020207d004080011223344556677"),
         ZEPKRY_ERR_UNSUPPORTED_ALGORITHM},
        // PBES2 with an unknown cipher (DES-EDE3-CBC).
        {"unknown PBES2 cipher",
         krytest::unhex("3054304006092a864886f70d01050d3033301b06092a864886f70d01050c300e04080011223344556677020207d0"
                        "301406082a864886f70d030704080011223344556677041000112233445566770011223344556677"),
         ZEPKRY_ERR_UNSUPPORTED_ALGORITHM},
        // 10,000,001 iterations, one beyond the cap: refused before deriving.
        {"PBES2 iterations beyond the cap",
         krytest::unhex("306f304b06092a864886f70d01050d303e301d06092a864886f70d01050c301004080011223344556677020400"
                        "989681301d060960864801650304012a0410000102030405060708090a0b0c0d0e0f0420101112131415161718"
                        "191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"),
         ZEPKRY_ERR_ENCODING},
        {"PKCS #12 PBE iterations beyond the cap",
         krytest::unhex("3032301e060a2a864886f70d010c0103301004080011223344556677020400989681041010111213141516171819"
                        "1a1b1c1d1e1f"),
         ZEPKRY_ERR_ENCODING},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getPrivateKeyInfo(r.der, pw, factory()); }), r.error);
    }
    // Damaged ciphertext reads as a wrong password.
    ZEPBuffer damaged = epki;
    // The ciphertext comes last and uses 16-octet blocks, so this octet lies in the block before
    // the final one. In CBC that garbles the whole block on decryption and flips the same bits in
    // the last block.
    damaged[damaged.size() - 20] ^= 0x55;
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getPrivateKeyInfo(damaged, pw, factory()); }), ZEPKRY_ERR_PASSWORD);
    // Only a PrivateKeyInfo is encrypted, and only by a known type.
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getEncryptedPrivateKeyInfo(79, bytes("not DER"), pw, factory()); }),
              ZEPKRY_ERR_ENCODING);
    // 80 lies between the known numbers 79 and 85, so scheme numbers are matched exactly and not
    // as a range.
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::getEncryptedPrivateKeyInfo(80, pki, pw, factory()); }),
              ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
}
