// PKCS #12 files of other makers (OpenSSL's command line and library,
// GnuTLS's certtool, NSS's pk12util) read with the codec, and files the
// codec writes read by those tools.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include "test_p12_fixtures.h"
#include "zepp12.h"
#include "zepp12codec.h"

using namespace p12test;

namespace {

// The Alice key and certificate came back, paired by name and localKeyId.
void expectAlice(const ZEPP12Contents& c, bool withCa = true) {
    const Material& m = material();
    auto keys = bagsOf(c, ZEPP12BagKind::KEY);
    auto certs = bagsOf(c, ZEPP12BagKind::CERTIFICATE);
    // A fatal check in this void helper ends the helper but not the test that called it, so the
    // caller's later checks still run. It also guards the keys[0] uses below.
    ASSERT_EQ(keys.size(), 1u);
    // The key is compared by its private value because two PKCS #8 encodings of one key can differ
    // in bytes, for example in the optional public part of an EC key. Certificates are signed as
    // they stand, so those are compared byte for byte.
    EXPECT_TRUE(sameKey(str(keys[0]->value), m.keyPem));
    EXPECT_TRUE(keys[0]->value.isSensitiveData());
    const ZEPP12Bag* alice = nullptr;
    bool ca = false;
    // Certificates are found by content, so the order in which a tool writes its bags does not
    // matter.
    for (const ZEPP12Bag* b : certs) {
        if (str(b->value) == m.certDer) alice = b;
        if (str(b->value) == m.caDer) ca = true;
    }
    ASSERT_NE(alice, nullptr);
    // With withCa false, a CA certificate that is present is still accepted; it is just not
    // required.
    if (withCa) {
        EXPECT_TRUE(ca);
    }
    EXPECT_EQ(alice->friendlyName, std::optional<std::string>("Alice"));
    EXPECT_EQ(keys[0]->friendlyName, std::optional<std::string>("Alice"));
    // Both optionals must be set before they are dereferenced. The id is compared between the two
    // bags and not with a fixed value, since each maker picks its own.
    ASSERT_TRUE(alice->localKeyId && keys[0]->localKeyId);
    EXPECT_FALSE(alice->localKeyId->empty());
    EXPECT_EQ(str(*alice->localKeyId), str(*keys[0]->localKeyId));
}

// The passout argument takes openssl's own form, such as "pass:pw" or "file:path". Each call with
// the same folder overwrites openssl.p12, but the returned bytes stay valid.
std::string opensslExport(const zepkmtest::TempDir& dir, const std::string& options, const std::string& passout) {
    const Material& m = material();
    std::string file = dir.file("openssl.p12");
    Result r = sh("openssl pkcs12 -export -in " + m.certPem + " -inkey " + m.keyPem + " -certfile " + m.caPem +
                  " -name Alice -out " + file + " -passout " + passout + " " + options);
    // A non-fatal check is used because googletest's ASSERT macros need a function that returns
    // void.
    EXPECT_EQ(r.status, 0) << r.output;
    return zepkmtest::readFile(file);
}

// A null pw means no password at all, which is distinct from a pointer to an empty buffer.
ZEPP12Contents decodeText(const std::string& bytes, const ZEPBuffer* pw, const ZEPP12Options& o = {},
                          ZEPP12ReadInfo* info = nullptr) {
    return ZEPP12Codec::decode(bytes.data(), bytes.size(), pw, o, info);
}

// The context set here is the one shared static context, so the returned options can be copied
// freely and nobody frees it.
ZEPP12Options withLegacy() {
    ZEPP12Options o;
    o.libCtx = legacyCtx();
    return o;
}

}  // namespace

TEST(P12Interop, OpenSSLCommandLineFiles) {
    // One older algorithm is enough for format 98: the row with a PBE-SHA1-3DES key expects 98
    // although its certificates use AES-256 and its MAC SHA384. That row needs no legacy provider,
    // as 3DES and SHA-1 are in the default one, unlike RC2 and RC4.
    struct Case {
        const char* options;
        int format;
        bool legacyOnly;  // needs the legacy provider
    } cases[] = {
        {"", 9, false},
        {"-legacy", 98, true},
        {"-legacy -keypbe PBE-SHA1-RC4-128 -certpbe PBE-SHA1-RC4-40", 98, true},
        {"-legacy -keypbe PBE-SHA1-RC2-128 -certpbe PBE-SHA1-2DES", 98, true},
        {"-keypbe AES-128-CBC -certpbe AES-192-CBC -macalg SHA512", 9, false},
        {"-keypbe PBE-SHA1-3DES -certpbe AES-256-CBC -macalg SHA384", 98, false},
        {"-certpbe NONE -macalg SHA224", 9, false},
    };
    zepkmtest::TempDir dir;
    // The wrong password differs in letter case alone.
    ZEPBuffer pw = buf("pw"), wrong = buf("pW");
    // A null context means the process-wide default, where the OpenSSL configuration may already
    // have loaded the legacy provider. The expectation below has to allow for that.
    bool defaultHasLegacy = OSSL_PROVIDER_available(nullptr, "legacy") == 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string bytes = opensslExport(dir, c.options, "pass:pw");
        ZEPP12ReadInfo info;
        expectAlice(decodeText(bytes, &pw, withLegacy(), &info));
        EXPECT_EQ(info.formatCode, c.format);
        EXPECT_EQ(errorOf([&] { decodeText(bytes, &wrong, withLegacy()); }), ZEPP12_ERR_PASSWORD);
        // Here the password is right but no legacy context is given. With no legacy provider in
        // the default context, "-legacy" must give the unsupported algorithm error and not a
        // password error, while the AES rows give 0.
        int plain = errorOf([&] { decodeText(bytes, &pw); });
        EXPECT_EQ(plain, c.legacyOnly && !defaultHasLegacy ? ZEPKRY_ERR_UNSUPPORTED_ALGORITHM : 0);
    }
}

TEST(P12Interop, OpenSSLPasswordsBeyondAsciiEmptyAndNoMac) {
    zepkmtest::TempDir dir;
    std::string utf8 = "\xC3\xBC\xC3\x9F\xE2\x82\xAC \xF0\x9F\x94\x91";
    // With "file:", openssl takes the first line as the password, so the newline is not part of
    // it.
    zepkmtest::writeFile(dir.file("pw.txt"), utf8 + "\n");
    // The two option sets turn the password into key material differently: PBES2 takes its bytes
    // as they are, while the older PKCS #12 derivation takes it as two-byte characters.
    for (const char* options : {"", "-legacy"}) {
        SCOPED_TRACE(options);
        std::string bytes = opensslExport(dir, options, "file:" + dir.file("pw.txt"));
        // The wrong password is the first two bytes of the right one, so a match on a prefix would
        // be noticed.
        ZEPBuffer pw = buf(utf8), ascii = buf("\xC3\xBC");
        expectAlice(decodeText(bytes, &pw, withLegacy()));
        EXPECT_EQ(errorOf([&] { decodeText(bytes, &ascii, withLegacy()); }), ZEPP12_ERR_PASSWORD);

        // PKCS #12 derivation can see an empty password as a two-byte terminator or as no bytes at
        // all. The codec has to open such a file given either an empty buffer or a null pointer.
        bytes = opensslExport(dir, options, "pass:");
        ZEPBuffer empty;
        expectAlice(decodeText(bytes, &empty, withLegacy()));
        expectAlice(decodeText(bytes, nullptr, withLegacy()));
    }

    // Without MAC: refused unless allowed; then a wrong password shows when decrypting.
    std::string bytes = opensslExport(dir, "-nomac", "pass:pw");
    ZEPBuffer pw = buf("pw"), wrong = buf("wrong");
    // The password is right here, so the refusal comes from the absent MAC alone.
    EXPECT_EQ(errorOf([&] { decodeText(bytes, &pw); }), ZEPP12_ERR_NO_INTEGRITY);
    ZEPP12Options allow;
    allow.allowMissingMac = true;
    ZEPP12ReadInfo info;
    expectAlice(decodeText(bytes, &pw, allow, &info));
    EXPECT_FALSE(info.macPresent);
    // The same default encryption gives 9 when a MAC is present, so it is the absent MAC that
    // changes the code.
    EXPECT_EQ(info.formatCode, ZEPP12_FORMAT_OLDER);
    EXPECT_EQ(errorOf([&] { decodeText(bytes, &wrong, allow); }), ZEPP12_ERR_PASSWORD);
}

// Files made with libcrypto, for PBKDF2 pseudo-random functions and MAC
// digests the command line does not choose.
TEST(P12Interop, OpenSSLLibraryPbkdf2Variants) {
    const Material& m = material();
    FILE* f = std::fopen(m.keyPem.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    f = std::fopen(m.certPem.c_str(), "r");
    ASSERT_NE(f, nullptr);
    X509* x509 = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_TRUE(pkey && x509);

    // The cipher does not decide the format: AES-128-CBC stands in a 98 row, with SHA-1 as
    // function and MAC digest, and in a 9 row with SHA-512/256.
    struct Case {
        int prf;
        const char* cipher;
        const char* mac;
        int format;
    } cases[] = {
        {NID_hmacWithSHA1, "AES-128-CBC", "SHA1", 98},
        {NID_hmacWithSHA224, "AES-192-CBC", "SHA224", 9},
        {NID_hmacWithSHA384, "AES-256-CBC", "SHA384", 9},
        {NID_hmacWithSHA512, "AES-256-CBC", "SHA512", 9},
        {NID_hmacWithSHA512_256, "AES-128-CBC", "SHA512-256", 9},
    };
    ZEPBuffer pw = buf("pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher + std::string(" ") + c.mac);
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, c.cipher, nullptr);
        ASSERT_NE(cipher, nullptr);
        // Null salt and IV let the library draw random ones, the salt 16 bytes long. HMAC-SHA1 is
        // PBKDF2's default and is left out of the DER, so in the first row the codec must fill it
        // in itself.
        X509_ALGOR* alg = PKCS5_pbe2_set_iv_ex(cipher, 1000, nullptr, 16, nullptr, c.prf, nullptr);
        EVP_CIPHER_free(cipher);
        ASSERT_NE(alg, nullptr);
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(pkey);
        // The signature structure takes over alg, while p8 remains ours and is freed next.
        X509_SIG* sig = PKCS8_set0_pbe_ex("pw", 2, p8, alg, nullptr, nullptr);
        PKCS8_PRIV_KEY_INFO_free(p8);
        ASSERT_NE(sig, nullptr);
        // This bag takes over sig, whereas the certificate bag holds an encoded copy, so x509 can
        // serve every row and is freed after the loop.
        PKCS12_SAFEBAG* keyBag = PKCS12_SAFEBAG_create0_pkcs8(sig);
        PKCS12_SAFEBAG* certBag = PKCS12_SAFEBAG_create_cert(x509);
        // Both bags get the same name and id, which expectAlice needs to pair them.
        for (PKCS12_SAFEBAG* b : {keyBag, certBag}) {
            PKCS12_add_friendlyname_utf8(b, "Alice", -1);
            PKCS12_add_localkeyid(b, const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("id")), 2);
        }
        STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
        sk_PKCS12_SAFEBAG_push(bags, certBag);
        sk_PKCS12_SAFEBAG_push(bags, keyBag);
        STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
        // Packing as plain data leaves the certificate unencrypted; the key is protected by its
        // own bag. The bags are encoded here, so they can be freed before the file is built.
        sk_PKCS7_push(safes, PKCS12_pack_p7data(bags));
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        PKCS12* p12 = PKCS12_add_safes(safes, 0);
        sk_PKCS7_pop_free(safes, PKCS7_free);
        EVP_MD* md = EVP_MD_fetch(nullptr, c.mac, nullptr);
        // The null salt is replaced by a random one. The count of 1000 is what macIterations must
        // report below.
        ASSERT_EQ(PKCS12_set_mac(p12, "pw", 2, nullptr, 0, 1000, md), 1);
        EVP_MD_free(md);
        unsigned char* der = nullptr;
        // Given a null pointer, i2d allocates the buffer, which is why it is released with
        // OPENSSL_free.
        int n = i2d_PKCS12(p12, &der);
        PKCS12_free(p12);
        std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);

        ZEPP12ReadInfo info;
        // No CA bag was added, and the default options suffice because no row uses a legacy
        // cipher.
        expectAlice(decodeText(bytes, &pw, {}, &info), false);
        EXPECT_EQ(info.formatCode, c.format);
        EXPECT_EQ(info.macIterations, 1000);
    }
    X509_free(x509);
    EVP_PKEY_free(pkey);
}

TEST(P12Interop, GnuTLSCerttoolFiles) {
    P12_REQUIRE_TOOL("certtool", "gnutls-bin");
    const Material& m = material();
    zepkmtest::TempDir dir;
    // The last two rows keep the empty and the null password apart, each read with the matching
    // argument.
    ZEPBuffer pw = buf("pw"), empty;
    struct Case {
        const char* options;
        const ZEPBuffer* password;
    } cases[] = {
        {"--password=pw", &pw},
        {"--password=pw --pkcs-cipher=aes-256", &pw},
        {"--password=pw --pkcs-cipher=3des-pkcs12", &pw},
        {"--empty-password", &empty},
        {"--null-password", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string file = dir.file("gnutls.p12");
        Result r = sh("certtool --to-p12 --load-privkey " + m.keyPem + " --load-certificate " + m.certPem +
                      " --p12-name=Alice --outder --outfile " + file + " " + c.options);
        ASSERT_EQ(r.status, 0) << r.output;
        std::string bytes = zepkmtest::readFile(file);
        expectAlice(decodeText(bytes, c.password, withLegacy()), false);
        ZEPBuffer wrong = buf("nope");
        EXPECT_EQ(errorOf([&] { decodeText(bytes, &wrong, withLegacy()); }), ZEPP12_ERR_PASSWORD);
    }
}

TEST(P12Interop, NssPk12utilFiles) {
    P12_REQUIRE_TOOL("pk12util", "libnss3-tools");
    P12_REQUIRE_TOOL("certutil", "libnss3-tools");
    zepkmtest::TempDir dir;
    std::string db = "sql:" + dir.file("nss");
    // The database gets an empty password so that no prompt appears; the later -K '' matches it.
    Result r = sh("mkdir " + dir.file("nss") + " && certutil -N -d " + db + " --empty-password");
    ASSERT_EQ(r.status, 0) << r.output;
    // NSS needs a key to export, so an OpenSSL file is imported first.
    zepkmtest::writeFile(dir.file("in.p12"), opensslExport(dir, "", "pass:pw"));
    r = sh("pk12util -i " + dir.file("in.p12") + " -d " + db + " -W pw -K ''");
    ASSERT_EQ(r.status, 0) << r.output;
    struct Case {
        const char* options;
    } cases[] = {{""},
                 {"-c 'PKCS #12 V2 PBE With SHA-1 And 3KEY Triple DES-CBC'"
                  " -C 'PKCS #12 V2 PBE With SHA-1 And 40 Bit RC2 CBC' -M SHA-1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string out = dir.file("nss.p12");
        // The old output is removed so that the bytes read belong to this round. The export
        // password differs from the import one, so the file must have been encrypted anew.
        r = sh("rm -f " + out + " && pk12util -o " + out + " -n Alice -d " + db + " -W secret -K '' " + c.options);
        ASSERT_EQ(r.status, 0) << r.output;
        ZEPBuffer pw = buf("secret");
        expectAlice(decodeText(zepkmtest::readFile(out), &pw, withLegacy()), false);
    }
}

// Our files, in both formats, are read by the other makers' tools.
TEST(P12Interop, OtherToolsReadOurFiles) {
    P12_REQUIRE_TOOL("certtool", "gnutls-bin");
    P12_REQUIRE_TOOL("pk12util", "libnss3-tools");
    zepkmtest::TempDir dir;
    ZEPBuffer pw = buf("pw");
    // These are the same codes that formatCode reports when reading.
    for (int format : {9, 98}) {
        SCOPED_TRACE(format);
        ZEPBuffer bytes = ZEPP12Codec::encode(sampleContents(), &pw, format);
        std::string file = dir.file("ours.p12");
        zepkmtest::writeFile(file, str(bytes));
        Result r = sh("certtool --p12-info --inder --infile " + file + " --password=pw");
        EXPECT_EQ(r.status, 0) << r.output;
        // Finding the name shows that the tool reached the contents, beyond exiting with status 0.
        EXPECT_NE(r.output.find("Alice"), std::string::npos) << r.output;
        r = sh("pk12util -l " + file + " -W pw");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Alice"), std::string::npos) << r.output;
    }
}
