#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "freshprocess.h"
#include "kmdigest.h"
#include "kmrandom.h"
#include "zepexception.h"
#include "zepkm.h"

namespace {

// The base-95 digits, least significant first, computed with OpenSSL's BIGNUM.
std::string base95(const std::vector<unsigned char>& littleEndian, size_t length) {
    BIGNUM* n = BN_lebin2bn(littleEndian.data(), static_cast<int>(littleEndian.size()), nullptr);
    std::string out;
    for (size_t i = 0; i < length; ++i) out += static_cast<char>(BN_div_word(n, 95) + 0x20);
    BN_free(n);
    return out;
}

std::string textOf(std::vector<unsigned char> bytes, size_t length) {
    ZEPBuffer number(bytes.data(), bytes.size());
    std::string text(length + 1, '#');
    KMQAX_RandomText(number, length, text.data());
    EXPECT_EQ(text[length], '\0');
    text.resize(length);
    return text;
}

class Random : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
};

}  // namespace

TEST(RandomText, FixedNumbers) {
    struct Case {
        std::vector<unsigned char> bytes;
        size_t length;
        const char* text;
    } cases[] = {
        {{0x00}, 1, " "},
        {{94, 0}, 2, "~ "},
        {{95, 0}, 2, " !"},
        {{0xFF, 0xFF, 0}, 3, "p8'"},
        {{0xFF, 0xFF, 0}, 5, "p8'  "},
        {{0x00, 0x01, 0}, 2, "b\""},  // 256 = 2 * 95 + 66
        {{}, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(textOf(c.bytes, c.length), c.text);
}

TEST(RandomText, MatchesBigNumberDivision) {
    std::mt19937 source(20240617);  // a fixed source of "random" bytes
    for (size_t length : {1u, 2u, 7u, 8u, 31u, 64u, 255u, 1000u}) {
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes) b = static_cast<unsigned char>(source());
        bytes.push_back(0);
        EXPECT_EQ(textOf(bytes, length), base95(bytes, length)) << length;
    }
}

TEST_F(Random, GeneratedTextIsPrintable) {
    for (int length : {0, 1, 16, 1000}) {
        std::string text(static_cast<size_t>(length) + 8, '#');
        ASSERT_EQ(ZEPKM_GenerateRandomData(length, text.data()), 0);
        EXPECT_EQ(std::strlen(text.c_str()), static_cast<size_t>(length));
        for (int i = 0; i < length; ++i) {
            EXPECT_GE(text[static_cast<size_t>(i)], 0x20);
            EXPECT_LE(text[static_cast<size_t>(i)], 0x7E);
        }
        EXPECT_EQ(text[static_cast<size_t>(length) + 1], '#');  // nothing past the NUL
    }
    char a[33], b[33];
    ASSERT_EQ(ZEPKM_GenerateRandomData(32, a), 0);
    ASSERT_EQ(ZEPKM_GenerateRandomData(32, b), 0);
    EXPECT_STRNE(a, b);
}

TEST_F(Random, BadArgumentsWriteNothing) {
    char text[8];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(ZEPKM_GenerateRandomData(4, nullptr), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_GenerateRandomData(-1, text), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(ZEPKM_GenerateRandomData(INT32_MIN, text), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '#'));
}

TEST(RandomWithoutFactory, ParameterErrorAndNothingWritten) {
    ZEPKM_IN_FRESH_PROCESS({
        char text[8];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(ZEPKM_GenerateRandomData(4, text), ZEPKM_ERR_PARAMETER);
        EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '#'));
        try {
            KMQAX_GenerateRandomData(4, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const ZEPException& e) {
            EXPECT_EQ(e.getError(), 571002);
        }
    });
}

TEST_F(Random, RandomBytesWithAndWithoutSeed) {
    ZEPBuffer plain = KMQAX_GenerateRandomData(64, nullptr);
    EXPECT_EQ(plain.size(), 64u);
    EXPECT_TRUE(plain.isSensitiveData());
    ZEPBuffer seed(std::string_view("caller seed"));
    ZEPBuffer seeded = KMQAX_GenerateRandomData(10000, &seed);
    EXPECT_EQ(seeded.size(), 10000u);
    ZEPBuffer again = KMQAX_GenerateRandomData(10000, &seed);
    EXPECT_NE(seeded, again);  // the seed adds to the generator's entropy, never replaces it
    EXPECT_TRUE(KMQAX_GenerateRandomData(0, &seed).empty());
}

TEST(PasswordStrength, Rules) {
    struct Case {
        const char* password;
        int code;
    } cases[] = {
        {nullptr, 0},
        {"", ZEPKM_ERR_PWD_TOO_SHORT},
        {"a1!b2@c", ZEPKM_ERR_PWD_TOO_SHORT},
        {"abcdefgh!", ZEPKM_ERR_PWD_NO_NUMBER},
        {"abcd1234", ZEPKM_ERR_PWD_NO_CONTROL_KEY},
        {"12345678!", ZEPKM_ERR_PASSWORD_STRENGTH_FAILED},      // no letter
        {"aa11!!aa11!!", ZEPKM_ERR_PASSWORD_STRENGTH_FAILED},   // three different characters
        {"Passsss1!", ZEPKM_ERR_PASSWORD_STRENGTH_FAILED},      // five in a row
        {"Passs-word1", 0},                                     // three in a row is allowed
        {"a1!b2@c3", 0},
        {"Correct horse 9", 0},
        {"gr\xc3\xbc\xc3\x9f" "e-42x", 0},                      // non-ASCII counts as a special character
    };
    for (const auto& c : cases) EXPECT_EQ(ZEPKM_CheckPasswordStrength(c.password), c.code) << (c.password ? c.password : "null");
}

namespace {

std::string hex(const KMQAX_ByteString& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < b.length; ++i) {
        out += digits[b.data[i] >> 4];
        out += digits[b.data[i] & 15];
    }
    return out;
}

std::string digestOf(int (*make)(KMQAX_Algorithm*), const std::vector<std::string>& parts) {
    KMQAX_Algorithm md;
    KMQAX_InitAlgorithm(&md);
    EXPECT_EQ(make(&md), 0);
    for (const auto& p : parts) {
        KMQAX_ByteString in{p.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(p.data()))};
        EXPECT_EQ(KMQAX_DigestDataUpdate(&md, &in), 0);
    }
    KMQAX_ByteString out;
    KMQAX_InitBuffer(&out);
    EXPECT_EQ(KMQAX_DigestDataFinal(&md, &out), 0);
    std::string result = hex(out);
    KMQAX_FreeBuffer(&out);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.length, 0u);
    KMQAX_FreeAlgorithm(&md);
    EXPECT_EQ(md.digest, nullptr);
    EXPECT_EQ(md.kind, 0);
    return result;
}

}  // namespace

TEST_F(Random, DigestHandles) {
    EXPECT_EQ(digestOf(KMQAX_Make_SHA1_DigestAlgorithm, {"abc"}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digestOf(KMQAX_Make_SHA1_DigestAlgorithm, {"a", "", "bc"}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digestOf(KMQAX_Make_MD5_DigestAlgorithm, {"abc"}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digestOf(KMQAX_Make_MD5_DigestAlgorithm, {}), "d41d8cd98f00b204e9800998ecf8427e");

    // Init starts over.
    KMQAX_Algorithm md;
    KMQAX_InitAlgorithm(&md);
    ASSERT_EQ(KMQAX_Make_MD5_DigestAlgorithm(&md), 0);
    std::string junk = "junk";
    KMQAX_ByteString in{junk.size(), reinterpret_cast<unsigned char*>(junk.data())};
    EXPECT_EQ(KMQAX_DigestDataUpdate(&md, &in), 0);
    EXPECT_EQ(KMQAX_DigestDataInit(&md), 0);
    EXPECT_EQ(KMQAX_DigestDataUpdate(&md, nullptr), 0);  // an empty record feeds nothing
    KMQAX_ByteString out;
    KMQAX_InitBuffer(&out);
    EXPECT_EQ(KMQAX_DigestDataFinal(&md, &out), 0);
    EXPECT_EQ(hex(out), "d41d8cd98f00b204e9800998ecf8427e");
    KMQAX_FreeBuffer(&out);
    EXPECT_EQ(KMQAX_DigestDataFinal(&md, nullptr), ZEPKM_ERR_PARAMETER);
    KMQAX_FreeAlgorithm(&md);

    // Null and empty handles.
    EXPECT_EQ(KMQAX_Make_SHA1_DigestAlgorithm(nullptr), ZEPKM_ERR_PARAMETER);
    KMQAX_Algorithm empty;
    KMQAX_InitAlgorithm(&empty);
    EXPECT_EQ(KMQAX_DigestDataInit(&empty), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(KMQAX_DigestDataUpdate(nullptr, nullptr), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(KMQAX_DigestDataFinal(&empty, &out), ZEPKM_ERR_PARAMETER);
    KMQAX_FreeAlgorithm(nullptr);
    KMQAX_FreeBuffer(nullptr);
    EXPECT_TRUE(KMQAX_ConvertBuffer(nullptr).empty());
    KMQAX_ByteString noData{5, nullptr};
    EXPECT_TRUE(KMQAX_ConvertBuffer(&noData).empty());
}

TEST(DigestWithoutFactory, NotInitialized) {
    ZEPKM_IN_FRESH_PROCESS({
        KMQAX_Algorithm md;
        KMQAX_InitAlgorithm(&md);
        EXPECT_EQ(KMQAX_Make_SHA1_DigestAlgorithm(&md), ZEPKM_ERR_NOT_INITIALIZED);
        EXPECT_EQ(md.digest, nullptr);
    });
}
