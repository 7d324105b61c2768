/*
 * Checks the kry helpers against OpenSSL where it offers the same operation and against fixed
 * vectors elsewhere, using one shared factory. Each digest is computed in one call and then
 * piecewise through a running object, so both paths must give the same bytes. Bad input is judged
 * by the error number that errorOf reports. The random source test swaps a process-wide generator
 * and has to put it back before its local counter goes out of scope.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "krysupport.h"
#include "zepkryutility.h"

using krytest::bytes;
using krytest::errorOf;
using krytest::factory;
using krytest::hex;
using D = ZEPKRYDigest;

TEST(KryBase64, AgreesWithOpenSSL) {
    // Lengths 0 to 5 meet every remainder modulo 3 and so each padding form; 1000 leaves remainder
    // 1 and is long enough for several line breaks.
    for (size_t length : {0, 1, 2, 3, 4, 5, 1000}) {
        SCOPED_TRACE(length);
        ZEPBuffer data(length);
        if (length) RAND_bytes(data.data(), static_cast<int>(length));
        // EVP_EncodeBlock writes four characters for each started group of three bytes and a
        // closing NUL, but returns the count without it. For length 4 that is 4 * 2 + 1 = 9 bytes
        // of room and n = 8, so the resize below drops the NUL.
        std::string expected(4 * ((length + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(), static_cast<int>(length));
        expected.resize(static_cast<size_t>(n));
        ZEPBuffer text = ZEPKRYUtility::encodeData_BASE64(data);
        EXPECT_EQ(text.toString(), expected);
        EXPECT_EQ(ZEPKRYUtility::decodeData_BASE64(text), data);
        // Line breaks and blanks anywhere are skipped.
        std::string wrapped;
        for (size_t i = 0; i < expected.size(); ++i) {
            wrapped += expected[i];
            // Breaks come after each 64 characters, blanks after the 4th, 11th, 18th and so on, so
            // that they also fall inside groups of four.
            if (i % 64 == 63) wrapped += "\r\n";
            if (i % 7 == 3) wrapped += ' ';
        }
        wrapped += "\n";
        EXPECT_EQ(ZEPKRYUtility::decodeData_BASE64(bytes(wrapped)), data);
    }
}

TEST(KryBase64, RefusesWhatIsNotBase64) {
    // The rows hold incomplete groups, misplaced padding, data after padding and bytes outside the
    // alphabet. Skipping blanks must not hide an error: "AA=\t=A" reads as "AA==A", which has data
    // after its padding.
    for (const char* bad : {"A", "AB", "ABC", "AB=C", "A===", "====", "AB*D", "AAAA=", "AA==AA==", "AA=\t=A", "AAAA\x01",
                            "QUJD-", "QUJD\xc3\xa4"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(errorOf([&] { ZEPKRYUtility::decodeData_BASE64(bytes(bad)); }), ZEPKRY_ERR_ENCODING);
    }
    EXPECT_EQ(ZEPKRYUtility::decodeData_BASE64(bytes("QQ==")).toString(), "A");
    EXPECT_EQ(ZEPKRYUtility::decodeData_BASE64(bytes(" Q U \t J D\r\n")).toString(), "ABC");
    EXPECT_TRUE(ZEPKRYUtility::decodeData_BASE64(bytes("\r\n")).empty());
}

TEST(KryDigest, AgreesWithOpenSSL) {
    const ZEPBuffer data = bytes("The quick brown fox jumps over the lazy dog");
    for (D d : {D::MD5, D::SHA1, D::SHA224, D::SHA256, D::SHA384, D::SHA512, D::SHA3_224, D::SHA3_256, D::SHA3_384,
                D::SHA3_512}) {
        SCOPED_TRACE(ZEPKRYUtility::digestName(d));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        // The digest is found by the name digestName gives, so a name OpenSSL does not know yields
        // a null digest and stops the test here.
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), md, &n, EVP_get_digestbyname(ZEPKRYUtility::digestName(d)), nullptr), 1);
        EXPECT_EQ(n, ZEPKRYUtility::digestLength(d));
        EXPECT_EQ(hex(ZEPKRYUtility::digestData(d, data, factory())), hex(md, n));
        ZEPKRYMessageDigest running(d, factory());
        running.update(data.data(), 10);
        running.update(data.data() + 10, data.size() - 10);
        EXPECT_EQ(hex(running.final()), hex(md, n));
        running.update(data);
        EXPECT_EQ(hex(running.final()), hex(md, n));  // final() started over
    }
    EXPECT_EQ(hex(ZEPKRYUtility::digestData_SHA1("abc", 3, factory())), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(KryDigest, HmacAndPbkdf2Vectors) {
    // RFC 4231, test case 2.
    const std::string data = "what do ya want for nothing?";
    EXPECT_EQ(hex(ZEPKRYUtility::computeHMAC(D::SHA256, "Jefe", 4, data.data(), data.size(), factory())),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::computeHMAC(D::MD2, "k", 1, "d", 1, factory()); }),
              ZEPKRY_ERR_UNSUPPORTED_ALGORITHM);
    // RFC 6070 (PBKDF2-HMAC-SHA1).
    const struct {
        unsigned iterations;
        const char* key;
    } rows[] = {{1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
                {2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
                {4096, "4b007901b765489abead49d926f721d065a429c1"}};
    for (const auto& r : rows) {
        // Twenty bytes are exactly one SHA-1 output, so these rows reach only the first PBKDF2
        // block.
        ZEPBuffer key = ZEPKRYUtility::derivePBKDF2(D::SHA1, bytes("password"), "salt", 4, r.iterations, 20, factory());
        EXPECT_EQ(hex(key), r.key);
        EXPECT_TRUE(key.isSensitiveData());
    }
}

namespace {
// arg points to the next byte to hand out. The counter runs on from call to call and wraps from
// 0xFF to 0x00.
void fixedSource(void* data, size_t length, void* arg) {
    auto* next = static_cast<unsigned char*>(arg);
    for (size_t i = 0; i < length; ++i) static_cast<unsigned char*>(data)[i] = (*next)++;
}
}  // namespace

TEST(KryRandom, GeneratorAndTestSource) {
    ZEPBuffer a = ZEPKRYUtility::generateRandomData(32, nullptr, factory());
    ZEPBuffer b = ZEPKRYUtility::generateRandomData(32, nullptr, factory());
    EXPECT_EQ(a.size(), 32u);
    EXPECT_TRUE(a.isSensitiveData());
    EXPECT_NE(a, b);
    ZEPBuffer seed = bytes("caller's seed");
    ZEPBuffer seeded = ZEPKRYUtility::generateRandomData(10000, &seed, factory());
    EXPECT_EQ(seeded.size(), 10000u);
    // The same seed twice must still give different data: a seed adds to the generator and does
    // not make it repeatable.
    EXPECT_NE(ZEPKRYUtility::generateRandomData(16, &seed, factory()), ZEPKRYUtility::generateRandomData(16, &seed, factory()));
    EXPECT_TRUE(ZEPKRYUtility::generateRandomData(0, nullptr, factory()).empty());

    // The test source replaces the generator of every factory until reset.
    unsigned char next = 0xFE;
    ZEPKRYAlgorithmFactory::setRandomSourceForTest(fixedSource, &next);
    ZEPBuffer fixed = ZEPKRYUtility::generateRandomData(4, nullptr, factory());
    // The source holds a pointer to the local counter, so it is reset before the checks. Starting
    // at 0xFE, four bytes give fe ff 00 01 and leave the counter at 02; a source still in place
    // would then give 02030405.
    ZEPKRYAlgorithmFactory::setRandomSourceForTest(nullptr);
    EXPECT_EQ(hex(fixed), "feff0001");
    EXPECT_NE(hex(ZEPKRYUtility::generateRandomData(4, nullptr, factory())), "02030405");

    // No attachImpl here: without a provider the request must fail.
    ZEPKRYAlgorithmFactory detached;
    EXPECT_EQ(errorOf([&] { ZEPKRYUtility::generateRandomData(4, nullptr, detached); }), ZEPKRY_ERR_PROVIDER);
}

TEST(KryPassword, AsBuffer) {
    ZEPBuffer pw = ZEPKRYUtility::getPasswordAsBuffer("p\xc3\xa4ss");
    EXPECT_EQ(pw.toString(), "p\xc3\xa4ss");
    EXPECT_TRUE(pw.isSensitiveData());
    EXPECT_TRUE(ZEPKRYUtility::getPasswordAsBuffer("").empty());
    EXPECT_EQ(errorOf([] { ZEPKRYUtility::getPasswordAsBuffer(nullptr); }), ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(errorOf([] { ZEPKRYUtility::getPasswordAsBuffer("x", 1); }), ZEPKRY_ERR_ALGORITHM_PARAMETER);
}
