// Walking whole elements (ZEPASNCBuffer::next with the deep walk, which
// ANY members and kept raw elements rely on): the structure of nested
// elements under each rule set, and the nesting bound.
#include <gtest/gtest.h>

#include <string>

#include "asn1support.h"
#include "zepasnbuffer.h"

using zepkmtest::unhex;

namespace {

constexpr int OK = 0;
constexpr int TRUNC = ZEPASN_ERR_TRUNCATED;
constexpr int LEN = ZEPASN_ERR_BAD_LENGTH;
constexpr int TAG = ZEPASN_ERR_BAD_TAG;
constexpr int FORM = ZEPASN_ERR_BAD_ENCODING;

struct WalkCase {
    const char* name;
    const char* input;
    int der;      // result under DER
    int signed_;  // under the rules of a signed structure inside BER input
    int ber;      // under BER
    size_t total;
};

const WalkCase kWalks[] = {
    {"siblings after nested elements close", "300A 3005 3003 020101 020102", OK, OK, OK, 12},
    {"inner element longer than its parent", "3004 3003 020101", TRUNC, TRUNC, TRUNC, 0},
    {"inner contents past the parent's end", "3003 0403 AABBCC", TRUNC, TRUNC, TRUNC, 0},
    {"end mark missing before the parent ends", "3004 3080 0500 0000", FORM, TRUNC, TRUNC, 0},
    {"indefinite inside definite", "3006 3080 0500 0000", FORM, OK, OK, 8},
    {"definite after an indefinite sibling", "3080 3080 0500 0000 3003 020101 0000", FORM, OK, OK, 15},
    {"end mark of the outer element only", "3080 3080 0500 0000", FORM, TRUNC, TRUNC, 0},
    {"constructed string two levels down", "3007 3005 2403 0401AA", FORM, OK, OK, 9},
    {"constructed string inside a constructed string", "2407 2405 2403 0401AA", FORM, OK, OK, 9},
    {"bad tag two levels down", "3006 3004 3002 1F05", TAG, TAG, TAG, 0},
    {"long form two levels down", "3007 3005 3003 048100", LEN, LEN, OK, 9},
    {"universal tag 0 as a definite child", "3002 0000", TAG, TAG, TAG, 0},
    {"trailing bytes after the element are left", "3003 020101 FFFF", OK, OK, OK, 5},
    // Records whose first fields are short primitives and whose rest is not.
    {"fields then a nested record", "3008 020101 3003 020102", OK, OK, OK, 10},
    {"fields then a constructed string", "3009 020101 2404 0402AABB", FORM, OK, OK, 11},
    {"fields then a long form", "3006 020101 048100", LEN, LEN, OK, 8},
    {"fields then one octet left", "3004 020101 05", TRUNC, TRUNC, TRUNC, 0},
    {"a field longer than what its record has left", "3005 020101 0402 AABB", TRUNC, TRUNC, TRUNC, 0},
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class WholeElements : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WholeElements, WalkedUnderEachRuleSet) {
    const WalkCase& c = GetParam();
    const std::string in = unhex(c.input);
    const struct {
        ZEPASNRules rules;
        int expected;
    } runs[] = {{ZEPASN_RULES_DER, c.der}, {ZEPASN_RULES_SIGNED, c.signed_}, {ZEPASN_RULES_BER, c.ber}};
    for (const auto& run : runs) {
        SCOPED_TRACE("rules " + std::to_string(run.rules));
        ZEPASNCBuffer cursor(in.data(), in.size(), run.rules);
        ZEPASNElement e;
        const int rc = cursor.next(e, true);
        EXPECT_EQ(rc, run.expected);
        if (rc != 0) {
            EXPECT_EQ(cursor.get_remaining(), in.size());
            continue;
        }
        EXPECT_EQ(e.total, c.total);
        EXPECT_EQ(cursor.get_remaining(), in.size() - c.total);
        size_t total = 0;
        bool ber = false;
        ASSERT_EQ(ZEPASNCodec::elementExtent(reinterpret_cast<const unsigned char*>(in.data()), in.size(), 0, true,
                                             total, ber, run.rules),
                  0);
        EXPECT_EQ(total, c.total);
        // Every case that DER refuses is a BER form the walk reports.
        EXPECT_EQ(ber, c.der != OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WholeElements, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Definite SEQUENCEs nested the given number of times around a NULL.
std::string nested(unsigned levels) {
    std::string der = unhex("0500");
    for (unsigned i = 0; i < levels; ++i) {
        unsigned char length[ZEPASNCodec::MAX_LENGTH_OCTETS];
        const size_t n = ZEPASNCodec::encodeLength(der.size(), length);
        der = "\x30" + std::string(reinterpret_cast<const char*>(length), n) + der;
    }
    return der;
}

TEST(WholeElementBounds, WalkedToTheNestingBoundAndNoFurther) {
    for (const ZEPASNRules rules : {ZEPASN_RULES_DER, ZEPASN_RULES_BER}) {
        SCOPED_TRACE("rules " + std::to_string(rules));
        const std::string deepest = nested(ZEPASN_MAX_DEPTH);
        ZEPASNCBuffer cursor(deepest.data(), deepest.size(), rules);
        ZEPASNElement e;
        ASSERT_EQ(cursor.next(e, true), 0);
        EXPECT_EQ(e.total, deepest.size());
        EXPECT_TRUE(cursor.at_end());

        const std::string tooDeep = nested(ZEPASN_MAX_DEPTH + 1);
        ZEPASNCBuffer over(tooDeep.data(), tooDeep.size(), rules);
        EXPECT_EQ(over.next(e, true), ZEPASN_ERR_TOO_DEEP);
        EXPECT_EQ(over.get_remaining(), tooDeep.size());
        // Without the deep walk only the outer element is read.
        EXPECT_EQ(over.next(e), 0);

        // A cursor already some levels down has that much less room.
        ZEPASNCBuffer inner(deepest.data(), deepest.size(), rules);
        inner.set_depth(1);
        EXPECT_EQ(inner.next(e, true), ZEPASN_ERR_TOO_DEEP);
    }
}

TEST(WholeElementBounds, ALongListOfEntriesIsWalkedWhole) {
    // A SEQUENCE OF 5,000 SEQUENCE { INTEGER, UTCTime }, like the entries of
    // a revocation list; one entry in the middle broken in turn.
    const std::string entry = unhex("3013 020201F4 170D3236303130313030303030305A");
    std::string entries;
    for (int i = 0; i < 5000; ++i) entries += entry;
    unsigned char length[ZEPASNCodec::MAX_LENGTH_OCTETS];
    const size_t lengthOctets = ZEPASNCodec::encodeLength(entries.size(), length);
    const std::string header = "\x30" + std::string(reinterpret_cast<const char*>(length), lengthOctets);
    const std::string whole = header + entries;
    ZEPASNCBuffer cursor(whole.data(), whole.size());
    ZEPASNElement e;
    ASSERT_EQ(cursor.next(e, true), 0);
    EXPECT_EQ(e.total, whole.size());

    const size_t middle = header.size() + 2500 * entry.size();
    const struct {
        size_t offset;  // from the entry's start
        char byte;
        int expected;
    } faults[] = {
        {1, '\x14', TRUNC},  // the entry claims one byte more than it holds
        {3, '\x03', TRUNC},  // the INTEGER runs into the time
        {0, '\x31', OK},     // a SET in place of the SEQUENCE: still one well-formed element
        {0, '\x24', FORM},   // a constructed OCTET STRING
        {1, '\x80', FORM},   // an indefinite length
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.offset);
        std::string broken = whole;
        broken[middle + f.offset] = f.byte;
        ZEPASNCBuffer c(broken.data(), broken.size());
        EXPECT_EQ(c.next(e, true), f.expected);
    }
}

}  // namespace
