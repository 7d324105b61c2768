#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "freshprocess.h"
#include "kmdigest.h"
#include "kmrandom.h"
#include "zepexception.h"
#include "zepkm.h"

namespace {

std::string textOf(const std::vector<unsigned char>& bytes, size_t length, size_t expectWritten) {
    std::string text(length + 1, '#');
    EXPECT_EQ(KMQAX_RandomText(bytes.data(), bytes.size(), text.data(), length), expectWritten);
    EXPECT_EQ(text[length], '#') << "no NUL, nothing past length";
    text.resize(expectWritten);
    return text;
}

class Random : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
};

}  // namespace

TEST(RandomText, BytesBelow190MapOntoThe95CharactersTheRestAreSkipped) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        size_t length;
        size_t written;
        const char* text;
    } cases[] = {
        {"the ends of both rounds", {0, 94, 95, 189}, 4, 4, " ~ ~"},
        {"190 and above skipped", {190, 255, 1, 200, 96}, 5, 2, "!!"},
        {"stops at the length", {33, 34, 35, 36}, 2, 2, "AB"},
        {"only skipped bytes", {190, 191, 254, 255}, 4, 0, ""},
        {"nothing asked", {65}, 0, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(textOf(c.bytes, c.length, c.written), c.text) << c.what;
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

TEST_F(Random, ALongTextUsesEveryCharacterEvenly) {
    // A million characters: every printable one, each near a 95th of them
    // (the tolerance is about ten standard deviations).
    constexpr int kLength = 1000000;
    std::string text(kLength + 1, '#');
    ASSERT_EQ(ZEPKM_GenerateRandomData(kLength, text.data()), 0);
    ASSERT_EQ(text[kLength], '\0');
    std::vector<int> counts(95, 0);
    for (int i = 0; i < kLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
        ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "at " << i;
        ++counts[c - 0x20];
    }
    const double expected = kLength / 95.0;
    for (int k = 0; k < 95; ++k)
        EXPECT_NEAR(counts[static_cast<size_t>(k)], expected, 1000.0) << "character " << char(0x20 + k);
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
