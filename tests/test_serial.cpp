// Certificate serial numbers (random and from text) and signing a buffer
// with a PrivateKeyInfo through the process-wide factory.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstring>
#include <string>
#include <vector>

#include "freshprocess.h"
#include "kmserial.h"
#include "krysupport.h"
#include "zepasn.h"
#include "zepkm.h"
#include "zepkryutility_asn.h"

using krytest::hex;

namespace {

class Serial : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
    void TearDown() override { ZEPKRYCompositeAlgorithmFactory::setRandomSourceForTest(nullptr); }
};

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    while (n--) out += s;
    return out;
}

std::string contentOf(const ZEPASNInteger& serial) {
    const unsigned char* p = nullptr;
    size_t n = 0;
    EXPECT_EQ(serial.get_value(p, n), 0);
    return hex(p, n);
}

// OpenSSL's strict reading of the INTEGER gives back the same encoding.
bool opensslAccepts(const ZEPASNInteger& serial) {
    const ZEPBuffer der = ZEPASNUtility::getDEREncoding(serial);
    const unsigned char* p = der.data();
    ASN1_INTEGER* i = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
    if (!i) return false;
    unsigned char* out = nullptr;
    const int n = i2d_ASN1_INTEGER(i, &out);
    const bool same = n == static_cast<int>(der.size()) && std::memcmp(out, der.data(), der.size()) == 0;
    OPENSSL_free(out);
    ASN1_INTEGER_free(i);
    return same && p == der.data() + der.size();
}

// A random source that hands out prepared draws in turn.
struct Draws {
    std::vector<std::vector<unsigned char>> draws;
    size_t next = 0;
    static void source(void* data, size_t length, void* arg) {
        auto* self = static_cast<Draws*>(arg);
        const std::vector<unsigned char>& d = self->draws.at(self->next++);
        ASSERT_EQ(d.size(), length);
        std::memcpy(data, d.data(), length);
    }
};

}  // namespace

// Eight content octets, positive, never a first octet of 0: a draw whose
// first octet is 0, or becomes 0 once its top bit is cleared, is drawn again.
TEST_F(Serial, RandomSerialIsMinimalPositiveEightOctets) {
    Draws draws{{{0x80, 1, 2, 3, 4, 5, 6, 7}, {0x00, 0xff, 2, 3, 4, 5, 6, 7}, {0xf5, 0x00, 2, 3, 4, 5, 6, 7}}};
    ZEPKRYCompositeAlgorithmFactory::setRandomSourceForTest(&Draws::source, &draws);
    ZEPASNInteger forced;
    KMQAX_MakeRandSerial(forced);
    ZEPKRYCompositeAlgorithmFactory::setRandomSourceForTest(nullptr);
    EXPECT_EQ(draws.next, 3u);
    EXPECT_EQ(contentOf(forced), "7500020304050607");
    EXPECT_TRUE(opensslAccepts(forced));

    // About one draw in 128 starts with 0 once the top bit is cleared.
    for (int i = 0; i < 2000; ++i) {
        ZEPASNInteger serial;
        KMQAX_MakeRandSerial(serial);
        const unsigned char* p = nullptr;
        size_t n = 0;
        ASSERT_EQ(serial.get_value(p, n), 0);
        ASSERT_EQ(n, 8u);
        ASSERT_GT(p[0], 0);
        ASSERT_LE(p[0], 0x7f);
    }
}

// Text serials: hexadecimal after "0x" (even total length), else character
// codes; always a valid DER INTEGER of the unsigned number.
TEST_F(Serial, SerialFromText) {
    const std::string hundred(100, 'a');
    const std::string digits130 = std::string(128, 'f') + "01";
    const std::string badHex = "0x" + std::string(126, 'Z') + "0102";  // 128 characters after "0x"
    const struct {
        std::string name;
        std::string text;
        std::string content;
    } rows[] = {
        {"hex", "0x0102", "0102"},
        {"odd length", "0x123", "3078313233"},
        {"not hex", "0xZZ", "5a5a"},
        {"upper-case X", "0X12", "30583132"},
        {"only the prefix", "0x", "3078"},
        {"decimal text", "1234", "31323334"},
        {"100 characters", hundred, hex(reinterpret_cast<const unsigned char*>(hundred.data()), 64)},
        {"128 digits kept", "0x" + digits130, "00" + repeat("ff", 64)},
        {"bad hex, the first 64 after the prefix", badHex, repeat("5a", 64)},
        // A valid DER INTEGER whatever the bytes.
        {"leading zeros dropped", "0x000102", "0102"},
        {"zero", "0x0000", "00"},
        {"top bit set", "0xff01", "00ff01"},
        {"non-ASCII text", "\xc3\xa9t\xc3\xa9", "00c3a974c3a9"},
        {"leading NUL characters", std::string("\0\0A", 3), "41"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ZEPASNInteger serial;
        KMQAX_MakeSerialFromString(serial, ZEPString(r.text));
        EXPECT_EQ(contentOf(serial), r.content);
        EXPECT_TRUE(opensslAccepts(serial));
    }

    ZEPASNInteger random;
    KMQAX_MakeSerialFromString(random, ZEPString(""));
    const unsigned char* p = nullptr;
    size_t n = 0;
    ASSERT_EQ(random.get_value(p, n), 0);
    EXPECT_EQ(n, 8u);
    EXPECT_FALSE(random.is_negative());
}

// A buffer signed with a PrivateKeyInfo under the process-wide factory.
TEST_F(Serial, SignDataWithPrivateKeyInfo) {
    const ZEPKRYKeyPair& ec = krytest::ecP256();
    ZEPASNPrivateKeyInfo key;
    ZEPKRYUtility::convertPrivateKey(ec.getPrivateKey(), key);
    ZEPASNAlgorithmID alg;
    ZEPASNUtility::setDEREncoding(krytest::unhex("300a06082a8648ce3d040302"), alg);
    const ZEPBuffer data = krytest::bytes("keyring record");
    ZEPASNBitString signature;
    KMQAX_SignData(key, data, alg, signature);
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(ec.getPublicKey(), alg, data, signature, krytest::factory()));
}

// Without the process-wide factory (before ZEPKM_Init) both raise 571002.
TEST(SerialNoFactory, RaiseWithoutFactory) {
    ZEPKM_IN_FRESH_PROCESS({
        ZEPASNInteger serial;
        EXPECT_EQ(krytest::errorOf([&] { KMQAX_MakeRandSerial(serial); }), ZEP_ERR_BAD_ARGUMENT);
        ZEPASNPrivateKeyInfo key;
        ZEPKRYUtility::convertPrivateKey(krytest::ecP256().getPrivateKey(), key);
        ZEPASNAlgorithmID alg;
        ZEPASNUtility::setDEREncoding(krytest::unhex("300a06082a8648ce3d040302"), alg);
        ZEPASNBitString signature;
        EXPECT_EQ(krytest::errorOf([&] { KMQAX_SignData(key, krytest::bytes("x"), alg, signature); }),
                  ZEP_ERR_BAD_ARGUMENT);
    });
}
