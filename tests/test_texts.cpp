// Labels, object identifiers and attribute values as text, and the
// platform's text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kmstrstream.h"
#include "kmtexts.h"
#include "krysupport.h"
#include "zepmem.h"
#include "zeputility_text.h"

namespace {

using CText = std::unique_ptr<char, void (*)(char*)>;
// Takes over text the caller must release and frees it through zep_free. As a temporary inside an
// expectation it lives until the full expression ends, so the pointer from get() is still valid
// while EXPECT_STREQ compares it.
CText owned(char* text) {
    return CText(text, [](char* p) { zep_free(p, nullptr); });
}

TEST(Texts, ObjectIdentifiers) {
    ZEPASNObjectID named;
    ASSERT_EQ(named.set_value(ZEPASNOID::VALUE_CommonName), 0);
    EXPECT_STREQ(owned(KMQAX_GetOIDString(named)).get(), "2.5.4.3");
    EXPECT_STREQ(owned(KMQAX_GetOIDNameString(named)).get(), "commonName");

    // An identifier without a known name: display_name reports ZEPASN_ERR_NOT_FOUND, but the name
    // export hides that and falls back to the dotted digits, so its callers get readable text
    // either way.
    ZEPASNObjectID unnamed;
    ASSERT_EQ(unnamed.set_value("1.3.6.1.4.1.32473.4242.7"), 0);
    ZEPASNBuffer ignored;
    EXPECT_EQ(unnamed.display_name(ignored), ZEPASN_ERR_NOT_FOUND);
    EXPECT_STREQ(owned(KMQAX_GetOIDNameString(unnamed)).get(), "1.3.6.1.4.1.32473.4242.7");
    EXPECT_STREQ(owned(KMQAX_GetOIDString(unnamed)).get(), "1.3.6.1.4.1.32473.4242.7");

    // An identifier that was never set has no digits to print, so the export raises an error
    // instead of returning empty text.
    ZEPASNObjectID empty;
    EXPECT_EQ(krytest::errorOf([&] { owned(KMQAX_GetOIDString(empty)); }), ZEPASN_ERR_VALUE_MISSING);
}

TEST(Texts, BufferTextEndsAtTheFirstNul) {
    // The old content shows that the result replaces the string and is not appended to it. An
    // empty buffer must therefore clear it too.
    ZEPString out = "stale";
    EXPECT_EQ(KMQAX_GetAsString(out, ZEPASNBuffer("abc\0def", 7)), "abc");
    EXPECT_EQ(KMQAX_GetAsString(out, ZEPASNBuffer()), "");
    EXPECT_EQ(KMQAX_GetAsString(out, ZEPASNBuffer("\xC3\xA9t\xC3\xA9", 5)), "\xC3\xA9t\xC3\xA9");
}

// Text kinds come back as UTF-8, while BMP, Universal and Visible strings come back as the hex of
// their whole encoding: "éA" as a BMPString is tag 1E, length 04, then 00E9 0041. With the
// printable-only flag set, each kind here except PrintableString gives empty text. The "A" is a
// separate literal because the \xA9 escape would otherwise swallow it as another hex digit.
TEST(Texts, DirectoryStringValues) {
    struct Case {
        uint32_t tag;
        const char* utf8;
        const char* text;       // printable-only flag clear
        const char* printable;  // flag set
    } cases[] = {
        {ZEPASN_TAG_PRINTABLE_STRING, "Example", "Example", "Example"},
        {ZEPASN_TAG_UTF8_STRING, "Zo\xC3\xAB", "Zo\xC3\xAB", ""},
        {ZEPASN_TAG_TELETEX_STRING, "M\xC3\xBCnchen", "M\xC3\xBCnchen", ""},
        {ZEPASN_TAG_IA5_STRING, "a@b.example", "a@b.example", ""},
        {ZEPASN_TAG_BMP_STRING, "\xC3\xA9" "A", "1E0400E90041", ""},
        {ZEPASN_TAG_UNIVERSAL_STRING, "A", "1C0400000041", ""},
        {ZEPASN_TAG_VISIBLE_STRING, "v", "1A0176", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZEPASNDirectoryString value;
        ASSERT_EQ(value.set_value(c.tag, reinterpret_cast<const unsigned char*>(c.utf8), std::strlen(c.utf8)), 0);
        ZEPString out;
        EXPECT_EQ(KMQAX_GetAsString(out, value, false), c.text);
        EXPECT_EQ(KMQAX_GetAsString(out, value, true), c.printable);
    }
    // A value with no string chosen is an error, not an empty text, even with the flag clear.
    ZEPASNDirectoryString none;
    ZEPString out;
    EXPECT_NE(krytest::errorOf([&] { KMQAX_GetAsString(out, none, false); }), 0);
}

TEST(Texts, Labels) {
    ZEPASNLabelString label;
    ASSERT_EQ(label.utf8String.set_value_UTF8("previous"), 0);
    // Alternative 0 is selected over leftover text, so the conversion has to switch the choice to
    // 1 as well as replace "previous".
    ASSERT_EQ(label.select(0), 0);
    KMQAX_ConvertToZEPASNLabelString("My Key", label);
    EXPECT_EQ(label.selected(), 1);
    EXPECT_STREQ(owned(KMQAX_GetStringFromZEPASNLabelString(label)).get(), "My Key");
    // Read back from its encoding, the same alternative and text.
    ZEPASNLabelString decoded;
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(label), decoded);
    EXPECT_EQ(decoded.selected(), 1);
    EXPECT_STREQ(owned(KMQAX_GetStringFromZEPASNLabelString(decoded)).get(), "My Key");

    // Control characters such as a tab are refused with a different code than a null pointer, so
    // callers can tell bad content from a missing argument.
    EXPECT_EQ(krytest::errorOf([&] { KMQAX_ConvertToZEPASNLabelString("tab\there", label); }), ZEPASN_ERR_BAD_STRING);
    EXPECT_EQ(krytest::errorOf([&] { KMQAX_ConvertToZEPASNLabelString(nullptr, label); }), ZEPASN_ERR_BAD_ARGUMENT);

    ZEPASNUTF8String string;
    KMQAX_ConvertToasn_UTF8String("Schl\xC3\xBCssel", string);
    EXPECT_EQ(ZEPASNUtility::getAsString(string), "Schl\xC3\xBCssel");
    // The byte FF cannot occur in UTF-8, so the text is refused rather than stored as it is.
    EXPECT_EQ(krytest::errorOf([&] { KMQAX_ConvertToasn_UTF8String("\xFF", string); }), ZEPASN_ERR_BAD_STRING);
}

// A backslash followed by two hex digits becomes one byte; any other backslash stays, with what
// follows it. Decoding is a single pass: in "\5C22" the 5C yields a backslash, and the 22 after it
// is not decoded again.
TEST(TextHelpers, HexDecode) {
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"no escapes at all", "no escapes at all"},
        {"a\\2Cb", "a,b"},
        {"a\\2cb", "a,b"},
        {"\\41\\42", "AB"},
        {"\\C3\\A9", "\xC3\xA9"},
        {"a\\\\b", "a\\\\b"},
        {"a\\,b", "a\\,b"},
        {"\\4", "\\4"},
        {"\\4G", "\\4G"},
        {"end\\", "end\\"},
        {"\\5C22", "\\22"},
    };
    for (const Case& c : cases) EXPECT_EQ(ZEPUtility::hexDecode(c.text), c.decoded) << c.text;
    // The view holds four characters, a backslash, two zeros and x, which decode to two bytes. The
    // expected string needs its explicit length because it starts with a NUL.
    EXPECT_EQ(ZEPUtility::hexDecode(std::string_view("\\00x", 4)), std::string("\0x", 2));
}

TEST(TextHelpers, CaseBlanksAndHex) {
    // Only ASCII letters change; the two bytes of ë pass through, so the UTF-8 stays valid.
    EXPECT_EQ(ZEPUtility::toUpper("cn=Zo\xC3\xAB 7"), "CN=ZO\xC3\xAB 7");
    EXPECT_EQ(ZEPUtility::trim(" \t key word \t"), "key word");
    EXPECT_EQ(ZEPUtility::trim("   "), "");
    ZEPString line = " \tProc-Type: 4,MIC-ONLY  \r\n";
    EXPECT_EQ(ZEPUtility::ZapBlankAndNL(line), "Proc-Type: 4,MIC-ONLY");
    ZEPString blank = " \r";
    EXPECT_EQ(ZEPUtility::ZapBlankAndNL(blank), "");
    const unsigned char bytes[] = {0x30, 0x00, 0xAB, 0x0F};
    EXPECT_EQ(ZEPUtility::binaryToHexString(bytes, sizeof bytes), "3000AB0F");
    // A null pointer gives empty text even when the length is not zero.
    EXPECT_EQ(ZEPUtility::binaryToHexString(nullptr, 3), "");
    const std::string text("a\0b", 3);
    EXPECT_EQ(ZEPUtility::netStringToHostString(text), text);
    EXPECT_EQ(ZEPUtility::hostStringToNetString(text), text);
}

// The delimiter argument is a set of characters, not one separator string: "a, b,c" splits at the
// comma and at the blank, and the empty piece between them is dropped. With keepEmpty, n
// delimiters give n + 1 entries, so "a,,b" gives three and "" gives one.
TEST(TextHelpers, Tokenize) {
    using List = std::vector<ZEPString>;
    struct Case {
        const char* text;
        bool keepEmpty;
        List entries;
    } cases[] = {
        {"a, b,c", false, {"a", "b", "c"}},
        {", ,a,,  b , ", false, {"a", "b"}},
        {", , ", false, {}},
        {"", false, {}},
        {"one", false, {"one"}},
        {"a,,b", true, {"a", "", "b"}},
        {",a", true, {"", "a"}},
        {"", true, {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZEPUtility::tokenize(c.text, ", ", c.keepEmpty), c.entries) << c.text << " " << c.keepEmpty;
}

TEST(TextHelpers, IpAddresses) {
    struct Case {
        // A std::string, because one row carries a NUL as its tenth byte. Parsing that stopped at
        // the NUL would accept that row as 192.0.2.1.
        std::string text;
        const char* bytes;  // upper-case hex; null: refused
    } cases[] = {
        {"192.0.2.1", "C0000201"},
        {"0.0.0.0", "00000000"},
        {"2001:db8::1", "20010DB8000000000000000000000001"},
        {"::ffff:192.0.2.1", "00000000000000000000FFFFC0000201"},
        {"256.0.0.1", nullptr},
        {"192.0.2", nullptr},
        {" 192.0.2.1", nullptr},
        {"192.0.2.1 ", nullptr},
        {std::string("192.0.2.1\0", 10), nullptr},
        {"2001:db8::1::2", nullptr},
        {"www.example.com", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // The buffer starts with known content so that a refusal can be seen to leave it alone;
        // success replaces it with 4 or 16 address bytes.
        ZEPBuffer out("kept", 4);
        const int rc = ZEPUtility::parseIpAddress(c.text, out);
        if (c.bytes) {
            EXPECT_EQ(rc, 0) << c.text;
            EXPECT_EQ(ZEPUtility::binaryToHexString(out), c.bytes) << c.text;
        } else {
            EXPECT_EQ(rc, -1) << c.text;
            EXPECT_EQ(out.toString(), "kept") << c.text;
        }
    }
}

// The two helpers differ on bad input: "12zz34" still decodes to the byte 12 but is not hex. A
// non-empty decoding therefore does not prove that the text was hex.
TEST(TextHelpers, HexText) {
    struct Case {
        const char* text;
        const char* bytes;  // as binaryToHexString writes them
        bool hex;
    } cases[] = {
        {"0aBC", "0ABC", true},
        {"abc", "AB", true},        // the last single digit is left over
        {"12zz34", "12", false},    // stops at the first pair that is not two digits
        {"1z", "", false},
        {"", "", false},
        {"00", "00", true},
        {"0x12", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZEPUtility::binaryToHexString(ZEPUtility::hexStringToBinary(c.text)), c.bytes) << c.text;
        EXPECT_EQ(ZEPUtility::isHexString(c.text), c.hex) << c.text;
    }
}

TEST(TextHelpers, Hexdump) {
    std::vector<unsigned char> bytes(33);
    // The cast wraps past FF: index 13 gives 91 + 160 = 251, FB, and index 14 gives 258, which
    // becomes 02.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 0xA0);
    struct Case {
        size_t count;
        const char* label;
        const char* text;
    } cases[] = {
        {0, "HEX", " HEX\n"},
        {3, "HEX", " HEX A0 A7 AE\n"},
        {17, "?", " ? A0 A7 AE B5 BC C3 CA D1 D8 DF E6 ED F4 FB 02 09\n   10\n"},
        {33, "key:",
         " key: A0 A7 AE B5 BC C3 CA D1 D8 DF E6 ED F4 FB 02 09\n"
         "      10 17 1E 25 2C 33 3A 41 48 4F 56 5D 64 6B 72 79\n"
         "      80\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        // These flags would add 0x prefixes if the dump used them. The output must not show them,
        // and the stream must have them back afterwards.
        out << std::hex << std::showbase;
        const std::ios::fmtflags before = out.flags();
        // Rows hold 16 bytes, so 33 bytes make rows of 16, 16 and 1. Later rows are indented by
        // the label's length plus two, six blanks for "key:", to line up under the first byte.
        ZEPUtility::hexdump(out, bytes.data(), c.count, c.label);
        EXPECT_EQ(out.str(), c.text) << c.count;
        EXPECT_EQ(out.flags(), before);
    }
}

// The second argument is what comes back when the text is not wholly a number or does not fit an
// int. The lowest int is written as -2147483647 - 1 because 2147483648 is itself too large for an
// int literal.
TEST(TextHelpers, StringToInt) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"256", 256},          {"-12", -12},         {"+7", 7},          {"0", 0},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", -1}, {"-2147483649", -1},
        {"", -1},              {"-", -1},            {" 5", -1},         {"5 ", -1},
        {"0x10", -1},          {"12a", -1},          {"99999999999999999999", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ZEPUtility::stringToInt(c.text, -1), c.value) << c.text;
    // Another fallback shows that failure returns the caller's value, not a fixed -1.
    EXPECT_EQ(ZEPUtility::stringToInt("bad", 0), 0);
}

TEST(TextHelpers, TokensOfAStream) {
    zepstrstream::istrstream in(" first\tsecond\r\n\n  third{ }", 0);
    ZEPString token;
    std::vector<ZEPString> tokens;
    // Six reads for four tokens: the last two must empty the string instead of keeping "}". They
    // also leave fail() clear, so a reading loop has to test for the end or an empty token.
    for (int i = 0; i < 6; ++i) {
        token.getstring(in);
        tokens.push_back(token);
    }
    EXPECT_EQ(tokens, (std::vector<ZEPString>{"first", "second", "third{", "}", "", ""}));
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());

    // The delimiter after a token stays unread.
    zepstrstream::istrstream rest("key= value", 0);
    token.getstring(rest);
    EXPECT_EQ(token, "key=");
    EXPECT_EQ(rest.get(), ' ');
}

std::string contentOf(zepstrstream::istrstream& in) {
    std::string out;
    // The int keeps a byte of FF distinct from EOF, and embedded NULs are collected like other
    // bytes.
    for (int c; (c = in.get()) != EOF;) out.push_back(static_cast<char>(c));
    return out;
}

// Length 0 means up to the terminating NUL, a positive length means exactly that many bytes, NULs
// included, and a null text or a negative length gives an empty stream.
TEST(StringStream, CopiesOfTheText) {
    struct Case {
        const char* text;
        int length;
        std::string content;
    } cases[] = {
        {"1.2.3", 0, "1.2.3"},
        {"1.2.3", 3, "1.2"},
        {"a\0b\0", 4, std::string("a\0b\0", 4)},
        {nullptr, 0, ""},
        {"1.2.3", -1, ""},
    };
    for (const Case& c : cases) {
        zepstrstream::istrstream in(c.text, c.length);
        EXPECT_EQ(contentOf(in), c.content) << (c.text ? c.text : "(null)") << " " << c.length;
        EXPECT_TRUE(in.eof());
    }
    char text[] = "2.5.4.3";
    zepstrstream::istrstream in(text);
    // Changing the array after construction must not reach the stream: the first number still
    // reads 2, not 9.
    text[0] = '9';
    unsigned first = 0, second = 0;
    char dot = 0;
    in >> first >> dot >> second;
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(dot, '.');
    EXPECT_EQ(second, 5u);
}

}  // namespace
