#include <gtest/gtest.h>

#include "zepkm.h"

TEST(ErrorNames, EndsOfTheTable) {
    EXPECT_STREQ(ZEPKM_strerror(0), "ZEPKM_OK");
    EXPECT_STREQ(ZEPKM_strerror(1), "ZEPKM_ERR_UNKNOWN");
    EXPECT_STREQ(ZEPKM_strerror(178), "ZEPKM_ERR_INVALID_CERT_DATE");
    EXPECT_STREQ(ZEPKM_strerror(179), "?");
    EXPECT_STREQ(ZEPKM_strerror(-1), "?");
}
