// The layer's one DER reader (the bounded cursor and its rules) and its one
// length writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "asn1support.h"
#include "zepasnbuffer.h"

using zepkmtest::hex;
using zepkmtest::unhex;

namespace {

// These short names stand for the reader's return codes, so that a row of kReads fits on one line
// and its three results line up.
constexpr int OK = 0;
constexpr int TRUNC = ZEPASN_ERR_TRUNCATED;
constexpr int LEN = ZEPASN_ERR_BAD_LENGTH;
constexpr int TAG = ZEPASN_ERR_BAD_TAG;
constexpr int FORM = ZEPASN_ERR_BAD_ENCODING;

// One element at the start of the input, read under each rule set. On
// success the element's total and contents lengths are checked too.
struct ReadCase {
    const char* name;
    const char* input;
    int der;     // result under DER
    // The trailing underscore is needed because signed is a keyword.
    int signed_; // under the rules of a signed structure inside BER input
    int ber;     // under BER
    // Counts the header, the contents and, for an indefinite element, the end mark, while contents
    // leaves out the header and the end mark. For 3080 0401AA 0000 that gives 2 + 3 + 2 = 7 and 3.
    // Both are 0 in rows that no rule set accepts, where they are not compared.
    size_t total;
    size_t contents;
};

// The signed rules sit between the other two: they take indefinite lengths and constructed strings
// as BER does, but insist on the shortest length form as DER does. The order of checks shows as
// well. 0482 0080 is a length error under DER, since 128 fits in 8180, but BER accepts the header
// and then finds no contents, so it reports truncation.
const ReadCase kReads[] = {
    {"short form", "0403 AABBCC", OK, OK, OK, 5, 3},
    {"zero length", "0400", OK, OK, OK, 2, 0},
    {"long form needed for 128", "048180", TRUNC, TRUNC, TRUNC, 0, 0},
    {"long form where the short one fits", "048103 AABBCC", LEN, LEN, OK, 6, 3},
    {"two length octets for a one-octet length", "04820003 AABBCC", LEN, LEN, OK, 7, 3},
    {"leading zero before a long length", "0482 0080", LEN, LEN, TRUNC, 0, 0},
    {"length octet 0xFF", "04FF", LEN, LEN, LEN, 0, 0},
    {"nine length octets", "0489 010000000000000003", LEN, LEN, LEN, 0, 0},
    {"length beyond the input", "0405 AABB", TRUNC, TRUNC, TRUNC, 0, 0},
    {"length beyond any input", "0488 FFFFFFFFFFFFFFFF", TRUNC, TRUNC, TRUNC, 0, 0},
    {"header cut short", "30", TRUNC, TRUNC, TRUNC, 0, 0},
    {"length octets cut short", "3082 01", TRUNC, TRUNC, TRUNC, 0, 0},
    {"indefinite constructed", "3080 0401AA 0000", FORM, OK, OK, 7, 3},
    {"nested indefinite", "3080 3080 0500 0000 0000", FORM, OK, OK, 10, 6},
    {"indefinite without its end mark", "3080 0401AA", FORM, TRUNC, TRUNC, 0, 0},
    {"indefinite primitive", "0480 AA 0000", LEN, LEN, LEN, 0, 0},
    {"constructed OCTET STRING", "2406 0401AA 0401BB", FORM, OK, OK, 8, 6},
    {"constructed string inside indefinite", "3080 2403 0401AA 0000", FORM, OK, OK, 9, 5},
    {"long form inside an indefinite element", "3080 048101AA 0000", FORM, LEN, OK, 8, 4},
    {"tag 31 in the long form", "1F1F 00", OK, OK, OK, 3, 0},
    {"tag below 31 in the long form", "1F05 00", TAG, TAG, TAG, 0, 0},
    {"tag with a leading zero group", "1F8001 00", TAG, TAG, TAG, 0, 0},
    {"tag above 32 bits", "1F9FFFFFFF7F 00", TAG, TAG, TAG, 0, 0},
    {"universal tag 0", "0000", TAG, TAG, TAG, 0, 0},
    {"context tag, constructed", "A003 020105", OK, OK, OK, 5, 3},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReaderRules : public ::testing::TestWithParam<ReadCase> {};

// Each row becomes one test that reads the same bytes three times, once under each rule set.
TEST_P(ReaderRules, OneElement) {
    const ReadCase& c = GetParam();
    const std::string in = unhex(c.input);
    const struct {
        ZEPASNRules rules;
        int expected;
    } runs[] = {{ZEPASN_RULES_DER, c.der}, {ZEPASN_RULES_SIGNED, c.signed_}, {ZEPASN_RULES_BER, c.ber}};
    for (const auto& run : runs) {
        SCOPED_TRACE("rules " + std::to_string(run.rules));
        // A new cursor for each run, because a successful read moves it past the element.
        ZEPASNCBuffer cursor(in.data(), in.size(), run.rules);
        ZEPASNElement e;
        const int rc = cursor.next(e, true);
        EXPECT_EQ(rc, run.expected);
        if (rc != 0) {
            // A refused element leaves the cursor where it was.
            EXPECT_EQ(cursor.get_remaining(), in.size());
            continue;
        }
        EXPECT_EQ(e.total, c.total);
        EXPECT_EQ(e.contentsLength, c.contents);
        // The element points into the input instead of holding a copy, so the input must outlive
        // it.
        EXPECT_EQ(e.start, reinterpret_cast<const unsigned char*>(in.data()));
        EXPECT_EQ(cursor.get_remaining(), in.size() - c.total);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderRules, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             std::string n;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "short form" becomes short_form. Names must also be
                             // unique: two rows that differ only in punctuation would collide. The
                             // cast matters because isalnum is undefined for negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(ReaderBounds, TheCursorNeverMovesOrWidensPastItsBytes) {
    const std::string in = unhex("3003 020105 0500");
    ZEPASNCBuffer cursor(in.data(), in.size());
    EXPECT_FALSE(cursor.advance(in.size() + 1));
    EXPECT_EQ(cursor.get_remaining(), in.size());
    // Cuts the window from 7 octets to 5, exactly the SEQUENCE 3003 020105. The refused call after
    // it would still lie within the original input, which shows that a narrowed window cannot grow
    // back.
    EXPECT_TRUE(cursor.set_remaining(5));
    EXPECT_FALSE(cursor.set_remaining(6));  // narrowing only
    EXPECT_EQ(cursor.get_remaining(), 5u);
    ZEPASNElement seq;
    ASSERT_EQ(cursor.next(seq), 0);
    EXPECT_TRUE(cursor.at_end());
    // The NULL after the window is not reachable.
    ZEPASNElement more;
    EXPECT_EQ(cursor.next(more), ZEPASN_ERR_TRUNCATED);
    EXPECT_FALSE(cursor.advance(1));

    // A length that claims more than the window holds is refused, though the
    // bytes behind the window would satisfy it.
    ZEPASNCBuffer narrow(in.data(), 4);
    // The header claims 3 octets of contents, but only 2 of the window's 4 are left after it.
    EXPECT_EQ(narrow.next(seq), ZEPASN_ERR_TRUNCATED);
}

TEST(ReaderBounds, ContentsOfAnIndefiniteElementStopBeforeItsEndMark) {
    const std::string in = unhex("3080 020101 3080 0500 0000 0000 0101FF");
    ZEPASNCBuffer cursor(in.data(), in.size(), ZEPASN_RULES_BER);
    ZEPASNElement outer;
    ASSERT_EQ(cursor.next(outer), 0);
    // The header takes 2 octets, the INTEGER 3, the nested element 6 and the end mark 2, which
    // makes 13. The nested end mark must not be taken for the outer one, or the total would come
    // out short.
    EXPECT_EQ(outer.total, 13u);
    EXPECT_TRUE(cursor.peek_identifier(0x01));

    ZEPASNCBuffer inside = cursor.contents_of(outer);
    // The inner cursor inherits the rules. Under DER it would refuse the nested indefinite element
    // that is read next.
    EXPECT_EQ(inside.get_rules(), ZEPASN_RULES_BER);
    ZEPASNElement first, second;
    ASSERT_EQ(inside.next(first), 0);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(first.contents), first.contentsLength)), "01");
    ASSERT_EQ(inside.next(second), 0);
    EXPECT_TRUE(second.indefinite);
    EXPECT_EQ(second.contentsLength, 2u);
    // The inner window is the 9 octets of the two children. Had it included the outer end mark, 2
    // octets would be left here.
    EXPECT_TRUE(inside.at_end());
}

TEST(ReaderBounds, NestingIsBounded) {
    std::string deep;
    // Opens one level more than the limit and closes every level again below, so the depth is the
    // only reason to refuse this input.
    for (unsigned i = 0; i < ZEPASN_MAX_DEPTH + 1; ++i) deep += "3080";
    deep += "0500";
    for (unsigned i = 0; i < ZEPASN_MAX_DEPTH + 1; ++i) deep += "0000";
    const std::string in = unhex(deep);
    ZEPASNCBuffer cursor(in.data(), in.size(), ZEPASN_RULES_BER);
    ZEPASNElement e;
    EXPECT_EQ(cursor.next(e), ZEPASN_ERR_TOO_DEEP);
}

TEST(ReaderBounds, DERFormOfAWholeElement) {
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // during the call.
    EXPECT_TRUE(ZEPASNCodec::isDERForm(reinterpret_cast<const unsigned char*>(unhex("3005 3003 020105").data()), 7));
    // The check goes down into nested elements and looks at some primitive contents. 020200FF
    // passes because 255 needs the leading 00, as FF alone would be -1, whereas the 00 in 02020005
    // adds nothing. 03020700 is one octet with 7 unused bits. C0AF is not valid UTF-8 and still
    // passes.
    const struct {
        const char* input;
        bool der;
    } cases[] = {
        {"3005 3003 020105", true},
        {"3006 308103 020105", false},   // long form one level down
        {"3080 3003 020105 0000", false},
        {"3005 3080 020105 0000", false},
        {"3004 2402 0400", false},       // constructed string one level down
        {"3005 3003 020105 00", false},  // a byte after the element
        {"3004 020200FF", true},
        {"3004 02020005", false},        // a redundant leading 00
        {"3003 020100", true},
        {"3003 0101FF", true},
        {"3003 010101", false},          // TRUE is FF
        {"3004 03020700", true},
        {"3003 030101", false},          // unused bits without bits
        {"3004 0C02C0AF", true},         // string contents are not looked at
    };
    for (const auto& c : cases) {
        const std::string in = unhex(c.input);
        EXPECT_EQ(ZEPASNCodec::isDERForm(reinterpret_cast<const unsigned char*>(in.data()), in.size()), c.der)
            << c.input;
    }
}

// ---- the length writer --------------------------------------------------------------

std::string lengthOctets(size_t length) {
    // The 4 spare octets keep a small overrun inside the array, where the fill pattern reveals it.
    unsigned char out[ZEPASNCodec::MAX_LENGTH_OCTETS + 4];
    for (unsigned char& b : out) b = 0xEE;
    const size_t n = ZEPASNCodec::encodeLength(length, out);
    // Nothing is written past what the function reports, nor past its room.
    for (size_t i = n; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << "octet " << i << " of " << length;
    EXPECT_LE(n, ZEPASNCodec::MAX_LENGTH_OCTETS);
    // The size computed in advance must match what is really written, for every length tried.
    EXPECT_EQ(n, ZEPASNCodec::lengthOfLength(length));
    return hex(std::string(reinterpret_cast<char*>(out), n));
}

// Lengths up to 127 are a single octet. From 128 on, the first octet is 80 plus the number of
// length octets that follow, so 256 becomes 82 01 00. The rows sit on both sides of the points
// where the width changes.
TEST(LengthWriter, ShortestFormAtEveryWidth) {
    const struct {
        uint64_t length;
        const char* octets;
    } cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "8180"},
        {255, "81FF"},
        {256, "820100"},
        {65535, "82FFFF"},
        {65536, "83010000"},
        {0xFFFFFFFFu, "84FFFFFFFF"},
        // Four gigabytes and more take five octets and more: a writer with
        // room for four overruns here.
        {0x100000000ull, "850100000000"},
        {0x123456789Aull, "85123456789A"},
        {0x10000000000ull, "86010000000000"},
        {0xFFFFFFFFFFFFFFFFull, "88FFFFFFFFFFFFFFFF"},
    };
    // With a 32-bit size_t the cast below would cut off the last four lengths.
    static_assert(sizeof(size_t) == 8, "a 64-bit build");
    for (const auto& c : cases) EXPECT_EQ(lengthOctets(static_cast<size_t>(c.length)), c.octets) << c.length;
}

TEST(LengthWriter, WhatItWritesReadsBack) {
    // Covers the short form up to 127 and then one, two and three length octets for 128, 300 and
    // 70000. The braces give all items the one type that the initializer list needs.
    for (size_t length : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{300}, size_t{70000}}) {
        ZEPBuffer out;
        const std::string contents(length, 'x');
        ZEPASNCodec::appendElement(out, 0x04, contents.data(), contents.size());
        ZEPASNCBuffer cursor(out);
        ZEPASNElement e;
        ASSERT_EQ(cursor.next(e), 0) << length;
        EXPECT_EQ(e.contentsLength, length);
        EXPECT_TRUE(cursor.at_end());
        EXPECT_TRUE(ZEPASNCodec::isDERForm(out.data(), out.size()));
    }
    // The identifier octets of high tags.
    ZEPBuffer id;
    // BF is the context class (80), the constructed bit (20) and 1F for a tag in the long form.
    // The 32 bits of the number then split into groups of 7, with 4 bits left for the first: 8F FF
    // FF FF 7F.
    ZEPASNCodec::appendIdentifier(id, ZEPASN_CLASS_CONTEXT, true, 0xFFFFFFFFu);
    EXPECT_EQ(hex(id), "BF8FFFFFFF7F");
}

}  // namespace
