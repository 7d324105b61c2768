#include <gtest/gtest.h>

#include <string>

#include "krysupport.h"
#include "zepkrymd2.h"

using krytest::hex;

namespace {

// The test suite of RFC 1319, appendix A.5.
const struct {
    const char* message;
    const char* digest;
} RFC1319[] = {
    {"", "8350e5a3e24c153df2275c9f80692773"},
    {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "d5976f79d83d3a0dc9806c3c66f3efd8"},
};

}  // namespace

TEST(KryMD2, RfcVectors) {
    for (const auto& v : RFC1319) {
        SCOPED_TRACE(v.message);
        unsigned char out[16];
        std::string m(v.message);
        ZEPKRYMD2::digest(m.data(), m.size(), out);
        EXPECT_EQ(hex(out, 16), v.digest);
        // The same through the service's digest entry points.
        EXPECT_EQ(hex(ZEPKRYUtility::digestData(ZEPKRYDigest::MD2, m.data(), m.size(), krytest::factory())), v.digest);
    }
}

TEST(KryMD2, AnySplitOfTheInputGivesTheSameDigest) {
    // 80 bytes: crosses block boundaries at every split point.
    const std::string m = RFC1319[6].message;
    ZEPKRYMessageDigest md(ZEPKRYDigest::MD2, krytest::factory());
    for (size_t split = 0; split <= m.size(); ++split) {
        md.update(m.data(), split);
        md.update(m.data() + split, m.size() - split);
        ASSERT_EQ(hex(md.final()), RFC1319[6].digest) << "split at " << split;
    }
    // final() starts over: the next digest is that of new input alone.
    md.update("abc", 3);
    EXPECT_EQ(hex(md.final()), RFC1319[2].digest);
}
