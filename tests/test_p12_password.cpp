// The password holder: taking over and clearing buffers, absent against
// empty passwords, the legacy flag, comparison, copies and stepping up.
#include <gtest/gtest.h>

#include <cstring>

#include "test_p12_fixtures.h"
#include "zeppasswordencryptor.h"

using p12test::buf;
using p12test::str;

TEST(PasswordEncryptor, SetGetAndClearTheSource) {
    ZEPPasswordEncryptor e;
    EXPECT_FALSE(e.hasPassword());
    EXPECT_EQ(e.getLength(), 0u);
    EXPECT_TRUE(e.getPassword().empty());

    ZEPBuffer source = buf("s3cret");
    e.setPassword(source, true);  // a non-const buffer is taken over
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(e.hasPassword());
    EXPECT_TRUE(e.isLegacy());
    EXPECT_EQ(e.getLength(), 6u);
    ZEPFastBuffer out = e.getPassword();
    EXPECT_TRUE(out.isSensitiveData());
    EXPECT_EQ(str(out), "s3cret");

    const ZEPFastBuffer kept = buf("other");
    e.setPassword(kept, false);  // a const one is copied
    EXPECT_EQ(str(kept), "other");
    EXPECT_FALSE(e.isLegacy());
    EXPECT_EQ(str(e.getPassword()), "other");

    ZEPBuffer ctorSource = buf("ctor");
    ZEPPasswordEncryptor f(ctorSource, true);
    EXPECT_TRUE(ctorSource.empty());
    EXPECT_EQ(str(f.getPassword()), "ctor");
    f.resetLegacy();
    EXPECT_FALSE(f.isLegacy());
    EXPECT_EQ(str(f.getPassword()), "ctor");
}

TEST(PasswordEncryptor, ComparisonAbsentEmptyAndBytes) {
    ZEPPasswordEncryptor none1, none2, empty, a, a2, b;
    empty.setPassword(static_cast<const ZEPBuffer&>(ZEPBuffer()), false);
    a.setPassword(static_cast<const ZEPBuffer&>(buf("abc")), false);
    a2.setPassword(static_cast<const ZEPBuffer&>(buf("abc")), true);
    b.setPassword(static_cast<const ZEPBuffer&>(buf("abd")), false);
    EXPECT_TRUE(empty.hasPassword());
    EXPECT_EQ(empty.getLength(), 0u);
    EXPECT_TRUE(none1 == none2);
    EXPECT_TRUE(none1 != empty);
    EXPECT_TRUE(a == a2);  // the flag is not compared
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a != a2);
    EXPECT_TRUE(empty != a);
}

// Copies and assignment carry password and flag; the protection level is
// copied, and assignment raises it but never lowers it.
TEST(PasswordEncryptor, CopiesAndSteppingUp) {
    ZEPPasswordEncryptor plain;
    plain.setPassword(static_cast<const ZEPBuffer&>(buf("pw")), true);
    ZEPPasswordEncryptor up;
    up.stepUp();
    EXPECT_TRUE(up.isSteppedUp());
    EXPECT_FALSE(up.hasPassword());
    up.setPassword(static_cast<const ZEPBuffer&>(buf("long password kept in locked pages")), false);
    EXPECT_EQ(str(up.getPassword()), "long password kept in locked pages");

    ZEPPasswordEncryptor copy(up);
    EXPECT_TRUE(copy.isSteppedUp());
    EXPECT_TRUE(copy == up);
    up = plain;
    EXPECT_TRUE(up.isSteppedUp());
    EXPECT_TRUE(up.isLegacy());
    EXPECT_EQ(str(up.getPassword()), "pw");
    plain.assign(copy);
    EXPECT_TRUE(plain.isSteppedUp());
    EXPECT_EQ(str(plain.getPassword()), "long password kept in locked pages");
    plain.stepUp();  // a second step changes nothing
    EXPECT_EQ(str(plain.getPassword()), "long password kept in locked pages");

    ZEPPasswordEncryptor later;
    later.setPassword(static_cast<const ZEPBuffer&>(buf("before")), true);
    later.stepUp();
    EXPECT_EQ(str(later.getPassword()), "before");
    EXPECT_TRUE(later.isLegacy());
    ZEPPasswordEncryptor none;
    later = none;
    EXPECT_FALSE(later.hasPassword());
}

// The password is not kept in clear inside the holder.
TEST(PasswordEncryptor, PasswordIsMaskedWhileHeld) {
    const std::string secret = "a-password-that-must-not-show-in-memory";
    for (bool steppedUp : {false, true}) {
        ZEPPasswordEncryptor e;
        if (steppedUp) e.stepUp();
        e.setPassword(static_cast<const ZEPBuffer&>(buf(secret)), false);
        // The holder's only pointer field is its cell: scan what it points to.
        const unsigned char* object = reinterpret_cast<const unsigned char*>(&e);
        const unsigned char* cell = nullptr;
        for (size_t off = 0; off + sizeof cell <= sizeof e; off += sizeof cell) {
            const unsigned char* p;
            std::memcpy(&p, object + off, sizeof p);
            if (p && off != 0) {
                cell = p;
                break;
            }
        }
        ASSERT_NE(cell, nullptr);
        std::string held(reinterpret_cast<const char*>(cell), 2 * secret.size());
        EXPECT_EQ(held.find(secret), std::string::npos);
        EXPECT_EQ(str(e.getPassword()), secret);
    }
}

TEST(PasswordEncryptor, ClassNames) {
    ZEPPasswordEncryptor e;
    EXPECT_NE(e.isKindOf("ZEPPasswordEncryptor"), 0);
    EXPECT_EQ(e.isKindOf("ZEPNUXPasswordEncryptor"), 0);
    EXPECT_EQ(e.isKindOf(nullptr), 0);
    EXPECT_EQ(e.getInstanceName(), "ZEPPasswordEncryptor");
}
