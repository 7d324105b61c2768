// Value types of the ASN.1 model: integers, bit strings, object identifiers
// and the name table, character strings, times, names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "asn1support.h"

using zepkmtest::decodeInto;
using zepkmtest::encodeOf;
using zepkmtest::hex;
using zepkmtest::unhex;

namespace {

std::string text(const ZEPBuffer& b) { return b.toString(); }

// ---- INTEGER, BOOLEAN, NULL, BIT STRING -----------------------------------------------

TEST(Integers, SettersGiveMinimalContents) {
    // DER wants the shortest two's complement form. 128 needs a leading 00, because 80 alone would
    // read as -128, and -129 needs FF 7F, because 7F alone would read as 127. The last two rows
    // assume a long of 64 bits.
    const struct {
        long value;
        const char* der;
    } rows[] = {{0, "020100"},       {1, "020101"},         {127, "02017F"},       {128, "02020080"},
                {-1, "0201FF"},      {-128, "020180"},      {-129, "0202FF7F"},    {256, "02020100"},
                {LONG_MAX, "02087FFFFFFFFFFFFFFF"},         {LONG_MIN, "02088000000000000000"}};
    for (const auto& r : rows) {
        ZEPASNInteger i(0);
        ASSERT_EQ(i.set_value(r.value), 0);
        EXPECT_EQ(hex(encodeOf(i)), r.der) << r.value;
        // A second object is filled from the expected bytes, so the value read back comes from the
        // decoder and not from what the setter stored.
        ZEPASNInteger back(0);
        ASSERT_EQ(decodeInto(back, unhex(r.der)), 0);
        long v = 0;
        EXPECT_EQ(back.get_value(v), 0);
        EXPECT_EQ(v, r.value);
    }
}

TEST(Integers, ContentOctetsMagnitudesAndOverflow) {
    ZEPASNInteger i(0);
    const unsigned char padded[] = {0x00, 0x00, 0x05};
    // The plain setter trims the two redundant zero octets and stores 05; the strict one below
    // refuses the same octets instead of repairing them.
    EXPECT_EQ(i.set_value(padded, 3), 0);
    EXPECT_EQ(hex(encodeOf(i)), "020105");
    EXPECT_EQ(i.set_value_strict(padded, 3), ZEPASN_ERR_BAD_VALUE);
    // Here the leading 00 is needed: C0 has its top bit set and would make the number negative
    // without it. The strict setter therefore takes these four octets unchanged.
    const unsigned char serial[] = {0x00, 0xC0, 0xFF, 0xEE};
    EXPECT_EQ(i.set_value_strict(serial, 4), 0);
    EXPECT_EQ(hex(encodeOf(i)), "020400C0FFEE");
    // A magnitude has no sign bit, so leading zeros are dropped and one 00 is put back when the
    // top bit is set: 00 80 01 becomes 80 01 and is stored as 00 80 01. Reading it as unsigned
    // takes that sign octet off again.
    const unsigned char mag[] = {0x00, 0x80, 0x01};
    EXPECT_EQ(i.set_value_unsigned(mag, 3), 0);
    EXPECT_EQ(hex(encodeOf(i)), "0203008001");
    ZEPBuffer m;
    EXPECT_EQ(i.get_value_unsigned(m), 0);
    EXPECT_EQ(hex(m), "8001");
    // An empty magnitude stands for zero, and the encoding still has one content octet, since an
    // INTEGER may not be empty.
    EXPECT_EQ(i.set_value_unsigned(nullptr, 0), 0);
    EXPECT_EQ(hex(encodeOf(i)), "020100");

    ZEPASNInteger big(0);
    // Nine octets, 01 followed by eight zeros, are 2 to the power 64. That does not fit a long, so
    // the numeric getter reports overflow while the raw contents stay available through the
    // pointer getter.
    ASSERT_EQ(decodeInto(big, unhex("0209 010000000000000000")), 0);
    long v;
    EXPECT_EQ(big.get_value(v), ZEPASN_ERR_OVERFLOW);
    const unsigned char* p;
    size_t n;
    EXPECT_EQ(big.get_value(p, n), 0);
    EXPECT_EQ(n, 9u);
    ZEPASNInteger neg(0);
    neg.set_value(-5L);
    unsigned long u;
    // A negative number is refused here; it is not wrapped round to a large unsigned one.
    EXPECT_EQ(neg.get_value(u), ZEPASN_ERR_OVERFLOW);
    EXPECT_TRUE(neg.is_negative());
    // An INTEGER that was never set is not zero: reading it is an error of its own.
    ZEPASNInteger unset(0);
    EXPECT_EQ(unset.get_value(v), ZEPASN_ERR_VALUE_MISSING);
}

TEST(Integers, NonMinimalInputKeptThenMadeMinimal) {
    // Padded INTEGERs are BER only; read so, they are kept until normalized.
    ZEPASNSequenceOf<ZEPASNInteger> s(0);
    // The contents 00 05 are padded, as 05 has its top bit clear and needs no sign octet. Without
    // a rules argument this type is read under the strict rules.
    EXPECT_EQ(decodeInto(s, unhex("3004 02020005")), ZEPASN_ERR_BAD_VALUE);
    ASSERT_EQ(decodeInto(s, unhex("3004 02020005"), ZEPASN_RULES_BER), 0);
    EXPECT_EQ(hex(encodeOf(s)), "300402020005");
    // Normalizing the sequence reaches its elements too: the INTEGER shrinks by one octet and the
    // outer length goes from 04 to 03.
    s.normalize();
    EXPECT_EQ(hex(encodeOf(s)), "3003020105");
}

TEST(BitStrings, BitsUnusedBitsAndNamedBits) {
    ZEPASNBitString b(0);
    const unsigned char bits[] = {0xAB, 0xFF};
    // The second argument counts bits, not octets. Twelve bits take two octets with 16 - 12 = 4
    // unused, which is the 04 in front, and the unused low half of FF is cleared to give F0.
    ASSERT_EQ(b.set_value(bits, 12), 0);
    EXPECT_EQ(hex(encodeOf(b)), "030304ABF0");
    const unsigned char* p;
    size_t count;
    ASSERT_EQ(b.get_value(p, count), 0);
    EXPECT_EQ(count, 12u);
    // An empty BIT STRING still carries its count of unused bits, so the contents are a single 00.
    ASSERT_EQ(b.set_value(nullptr, 0), 0);
    EXPECT_EQ(hex(encodeOf(b)), "030100");

    ZEPASNXKeyUsage ku(0);
    // The usages are bits 0 to 8, so 511 is the largest mask and 512, which is bit 9, is refused.
    EXPECT_EQ(ku.set_value(512u), ZEPASN_ERR_BAD_ARGUMENT);
    // Bit n of the mask becomes the nth bit counted from the most significant end of the string.
    // Bits 0 and 2 give 1010 0000, or A0, and the five zero bits after the last set one are
    // counted as unused.
    ASSERT_EQ(ku.set_value((1u << ZEPASNXKeyUsage::DIGITAL_SIGNATURE) | (1u << ZEPASNXKeyUsage::KEY_ENCIPHERMENT)), 0);
    EXPECT_EQ(hex(encodeOf(ku)), "030205A0");  // trailing zero bits dropped
    // Nine bits spill into a second octet: FF holds bits 0 to 7, 80 holds bit 8, and seven bits
    // are unused.
    ASSERT_EQ(ku.set_value(511u), 0);
    EXPECT_EQ(hex(encodeOf(ku)), "030307FF80");
    EXPECT_TRUE(ku.is_set(ZEPASNXKeyUsage::DECIPHER_ONLY));
    uint32_t mask = 0;
    EXPECT_EQ(ku.get_value(mask), 0);
    EXPECT_EQ(mask, 511u);
    ZEPASNNamedBits nb(0);
    // Bit 6 is the second lowest of the first octet, so the octet is 02 and one bit stays unused.
    ASSERT_EQ(nb.set_bit(6), 0);
    EXPECT_EQ(hex(encodeOf(nb)), "03020102");
    // Clearing the last set bit empties the string; no zero octet is left behind.
    ASSERT_EQ(nb.set_bit(6, false), 0);
    EXPECT_EQ(hex(encodeOf(nb)), "030100");
    // Asking for a bit past the end of the string answers false and is not an error.
    EXPECT_FALSE(nb.is_set(40));
}

TEST(Primitives, BooleanNullOctets) {
    ZEPASNBoolean t(0);
    t.set_value(true);
    // DER writes TRUE as FF, not as just some nonzero octet.
    EXPECT_EQ(hex(encodeOf(t)), "0101FF");
    ZEPASNNull n(0);
    n.set_value();
    EXPECT_EQ(hex(encodeOf(n)), "0500");
    // NULL has no contents, so a length of 1 is refused even though the octet is zero.
    EXPECT_EQ(decodeInto(n, unhex("050100")), ZEPASN_ERR_BAD_VALUE);
    ZEPASNOctetString o(0);
    o.set_value("abc", 3);
    EXPECT_EQ(hex(encodeOf(o)), "0403616263");
    ZEPASNEnumerated e(0);
    e.set_value(1L);
    EXPECT_EQ(hex(encodeOf(e)), "0A0101");
}

// ---- OBJECT IDENTIFIER and the name table ----------------------------------------------

TEST(ObjectIdentifiers, EncodeDisplayAndRefuse) {
    // The first two arcs share one number, 40 times the first plus the second: 2.5 gives 85, or 55
    // hex. With 2.999 it is 1079, which no longer fits seven bits and is written 88 37. The last
    // row has the largest arc that fits 32 bits.
    const struct {
        const char* dotted;
        const char* der;
    } rows[] = {{"2.5.4.3", "0603550403"},
                {"1.2.840.113549.1.1.11", "06092A864886F70D01010B"},
                {"0.9.2342.19200300.100.1.25", "060A0992268993F22C640119"},
                {"2.999.3", "0603883703"},
                {"1.3.6.1.4.1.4294967295", "060A2B06010401 8FFFFFFF7F"}};
    for (const auto& r : rows) {
        ZEPASNObjectID id(0);
        ASSERT_EQ(id.set_value(r.dotted), 0) << r.dotted;
        // The expected text goes through unhex and hex as well, which removes the blank in the
        // last row before comparing.
        EXPECT_EQ(hex(encodeOf(id)), hex(unhex(r.der))) << r.dotted;
        ZEPASNObjectID back(0);
        ASSERT_EQ(decodeInto(back, unhex(r.der)), 0);
        ZEPBuffer shown;
        ASSERT_EQ(back.display(shown), 0);
        EXPECT_EQ(text(shown), r.dotted);
    }
    // Arcs beyond 32 bits are displayed, not handed out as arcs.
    ZEPASNObjectID uuid(0);
    // The first octet 69 is 105, which is 2 * 40 + 25. The other 19 octets form a single arc of up
    // to 133 bits, so display has to work beyond the built-in integer types.
    ASSERT_EQ(decodeInto(uuid, unhex("0614 6983F09DA7EBCFDEE0C7A1A7B2C0948CC8F9D776")), 0);
    ZEPBuffer shown;
    ASSERT_EQ(uuid.display(shown), 0);
    EXPECT_EQ(text(shown), "2.25.329800735698586629295641978511506172918");
    std::vector<uint32_t> arcs;
    EXPECT_EQ(uuid.get_value(arcs), ZEPASN_ERR_OVERFLOW);

    ZEPASNObjectID bad(0);
    // One arc alone cannot be encoded, as the first two are merged into one number.
    const uint32_t one[] = {4294967295u};
    EXPECT_EQ(bad.set_value(one, 1), ZEPASN_ERR_BAD_OID);
    const uint32_t wrongFirst[] = {3, 1};
    EXPECT_EQ(bad.set_value(wrongFirst, 2), ZEPASN_ERR_BAD_OID);
    // Under a first arc of 0 or 1 the second must stay below 40. Otherwise 1.40 would give 80, the
    // same number as 2.0, and the identifier could not be read back.
    const uint32_t wrongSecond[] = {1, 40};
    EXPECT_EQ(bad.set_value(wrongSecond, 2), ZEPASN_ERR_BAD_OID);
    EXPECT_EQ(bad.set_value("1..2"), ZEPASN_ERR_BAD_OID);
    EXPECT_EQ(decodeInto(bad, unhex("0600")), ZEPASN_ERR_BAD_OID);
    // The last octet, 81, has its continuation bit set, so the arc it belongs to never ends.
    EXPECT_EQ(decodeInto(bad, unhex("060255 81")), ZEPASN_ERR_BAD_OID);
}

TEST(ObjectIdentifiers, TheNameTableIsConsistent) {
    size_t count = 0;
    const ZEPASNOID::Entry* entries = ZEPASNOID::entries(&count);
    ASSERT_GT(count, 150u);
    std::set<std::string> names, encodings;
    for (size_t i = 0; i < count; ++i) {
        const ZEPASNOID::Entry& e = entries[i];
        ZEPASNObjectID id(0);
        ASSERT_EQ(id.set_value(e.arcs, e.count), 0) << e.constant;
        const unsigned char* p;
        size_t n;
        id.get_contents(p, n);
        // The set holds the encoded contents; insert reports false when another entry already has
        // the same identifier.
        EXPECT_TRUE(encodings.insert(std::string(reinterpret_cast<const char*>(p), n)).second)
            << e.constant << " repeats an identifier";
        std::string lower(e.name);
        // Names are compared in lower case because lookup by name ignores case: two names
        // differing only in case would be ambiguous. The cast to unsigned char is needed since
        // tolower is undefined for negative values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(lower).second) << e.name << " repeats a name";
        ZEPBuffer shown, name;
        ASSERT_EQ(id.display(shown), 0);
        EXPECT_EQ(text(shown), ZEPASNOID::dotted(e));
        ASSERT_EQ(id.display_name(name), 0);
        EXPECT_EQ(text(name), e.name);
        // The three lookups compare addresses, so each must return this very entry and not merely
        // one with equal contents.
        EXPECT_EQ(ZEPASNOID::findByName(e.name), &e);
        EXPECT_EQ(ZEPASNOID::findByName(ZEPASNOID::dotted(e)), &e);
        EXPECT_EQ(ZEPASNOID::find(e.arcs, e.count), &e);
    }
}

TEST(ObjectIdentifiers, ArcCountsCallersRelyOn) {
    // The counts matter because an array passed as a pointer loses its length. Calls such as those
    // using the CN macro below write the 4 by hand, and a different count would encode too few
    // arcs or read past the array.
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_CommonName), 4u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_EmailAddress), 7u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_DomainComponent), 7u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_SHA1DigestAlgorithm), 6u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_MGF1), 7u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_SHA256DigestAlgorithm), 9u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_SHA1WithDSASignature), 6u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_SHA224WithDSASignature), 9u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA1), 6u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA3_256), 9u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_SHA3_256WithRSASignature), 9u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_PKCS7SignedDataID), 7u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_PKCS9extensionReq), 7u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_SSLStepUpApproval), 7u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_ExtendedKeyUsage_anyExtendedKeyUsage), 5u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_ExtendedKeyUsage_iKEIntermediate), 9u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_AuthorityInfoAccess), 9u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_ZEP_EncryptedSymmetricKey), 12u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_DiffieHellman), 12u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_ZEP_Kyber), 12u);
    EXPECT_EQ(ZEPASNOID_ARCS(VALUE_ZEP_Dilithium_with_SHA512), 12u);
}

TEST(ObjectIdentifiers, LookupsBothWays) {
    std::vector<uint32_t> arcs;
    ASSERT_TRUE(ZEPASNOID::string2oid("SHA256", arcs));
    EXPECT_EQ(arcs, std::vector<uint32_t>({2, 16, 840, 1, 101, 3, 4, 2, 1}));
    // Dotted text is turned into arcs directly, while other text is looked up as a name.
    ASSERT_TRUE(ZEPASNOID::string2oid("1.2.3.4", arcs));
    EXPECT_EQ(arcs, std::vector<uint32_t>({1, 2, 3, 4}));
    EXPECT_FALSE(ZEPASNOID::string2oid("noSuchName", arcs));
    ZEPASNObjectID id(0);
    // This overload returns 0 for success, whereas the one filling a vector returns true; the two
    // must not be tested the same way.
    EXPECT_EQ(ZEPASNOID::string2oid("mgf1", id), 0);
    EXPECT_TRUE(id.is_equal(ZEPASNOID::VALUE_MGF1));
    EXPECT_EQ(ZEPASNOID::string2oid("nothing", id), ZEPASN_ERR_NOT_FOUND);
    ZEPASNObjectID unnamed(0);
    // An identifier can be valid and still have no name. Callers of display_name must handle this
    // case, for instance by showing the dotted form.
    unnamed.set_value("1.2.3.4.5");
    ZEPBuffer name;
    EXPECT_EQ(unnamed.display_name(name), ZEPASN_ERR_NOT_FOUND);
    // The entry points at the constant's own array, so this compares addresses, not arcs.
    EXPECT_EQ(ZEPASNOID::findByName("commonname")->arcs, ZEPASNOID::VALUE_CommonName);
}

// ---- character strings ------------------------------------------------------------

TEST(CharacterStrings, RepertoiresOfTheSetters) {
    // Input is UTF-8 throughout, and the tag decides what can be stored. TeletexString is held as
    // Latin-1, so é becomes E9 and the euro sign is refused; BMPString has two octets per
    // character, so U+1F600 needs UniversalString.
    const struct {
        uint32_t tag;
        const char* utf8;
        bool accepted;
        const char* contents;  // hex of what is stored
    } rows[] = {
        {ZEPASN_TAG_PRINTABLE_STRING, "Example Works (UK), Ltd.", true, ""},
        {ZEPASN_TAG_PRINTABLE_STRING, "admin@example.com", false, ""},
        {ZEPASN_TAG_PRINTABLE_STRING, "a*b", false, ""},
        {ZEPASN_TAG_IA5_STRING, "admin@example.com", true, ""},
        {ZEPASN_TAG_IA5_STRING, "caf\xC3\xA9", false, ""},
        {ZEPASN_TAG_VISIBLE_STRING, "tab\there", false, ""},
        {ZEPASN_TAG_TELETEX_STRING, "caf\xC3\xA9", true, "636166E9"},
        {ZEPASN_TAG_TELETEX_STRING, "\xE2\x82\xAC", false, ""},
        {ZEPASN_TAG_BMP_STRING, "\xE2\x82\xAC", true, "20AC"},
        {ZEPASN_TAG_BMP_STRING, "\xF0\x9F\x98\x80", false, ""},
        {ZEPASN_TAG_UNIVERSAL_STRING, "\xF0\x9F\x98\x80", true, "0001F600"},
        {ZEPASN_TAG_UTF8_STRING, "\xF0\x9F\x98\x80", true, "F09F9880"},
        {ZEPASN_TAG_UTF8_STRING, "\xC0\xAF", false, ""},          // overlong
        {ZEPASN_TAG_UTF8_STRING, "\xED\xA0\x80", false, ""},      // surrogate
        {ZEPASN_TAG_UTF8_STRING, "\xF4\x90\x80\x80", false, ""},  // above U+10FFFF
    };
    for (const auto& r : rows) {
        ZEPASNDirectoryString d(0);
        const int rc = d.set_value(r.tag, reinterpret_cast<const unsigned char*>(r.utf8), std::strlen(r.utf8));
        EXPECT_EQ(rc == 0, r.accepted) << r.utf8 << " as " << r.tag;
        // Only rows that list stored contents go on to the comparison of octets and the conversion
        // back to UTF-8.
        if (rc != 0 || !*r.contents) continue;
        const unsigned char* p;
        size_t n;
        ASSERT_EQ(d.get_string()->get_contents(p, n), 0);
        EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(p), n)), r.contents);
        ZEPASNBuffer back;
        ASSERT_EQ(d.get_value_UTF8(back), 0);
        EXPECT_EQ(text(back), r.utf8);
    }
}

TEST(CharacterStrings, InputRepresentations) {
    ZEPASNUTF8String s(0);
    EXPECT_EQ(s.set_value_C("plain"), 0);
    // The limit comes from the input form: C text must be ASCII, although a UTF8String could hold
    // this letter.
    EXPECT_EQ(s.set_value_C("caf\xC3\xA9"), ZEPASN_ERR_BAD_STRING);
    // BMP input is two octets per character, high octet first: 0041 becomes 41 and 20AC becomes E2
    // 82 AC. An odd number of octets, as below, cannot be split into characters.
    const unsigned char bmp[] = {0x00, 0x41, 0x20, 0xAC};
    ASSERT_EQ(s.set_value_BMP(bmp, 4), 0);
    EXPECT_EQ(hex(encodeOf(s)), "0C0441E282AC");
    EXPECT_EQ(s.set_value_BMP(bmp, 3), ZEPASN_ERR_BAD_STRING);
    const unsigned char ucs4[] = {0x00, 0x01, 0xF6, 0x00};
    ASSERT_EQ(s.set_value_Universal(ucs4, 4), 0);
    EXPECT_EQ(hex(encodeOf(s)), "0C04F09F9880");
    const unsigned char ctrl[] = {'a', 0x07};
    EXPECT_EQ(s.set_value_UTF8(ctrl, 2), 0);
    // The checked setter also refuses control characters, here 07, which the plain one lets
    // through.
    EXPECT_EQ(s.set_value_UTF8_checked(ctrl, 2), ZEPASN_ERR_BAD_STRING);
    ZEPASNIA5String ia5(0);
    const unsigned char latin[] = {'c', 0xE9};
    EXPECT_EQ(ia5.set_value_IA5(latin, 2, true), ZEPASN_ERR_BAD_STRING);
    // Unchecked IA5 input is read as Latin-1, which IA5 cannot hold either.
    EXPECT_EQ(ia5.set_value_IA5(latin, 2, false), ZEPASN_ERR_BAD_STRING);
    ZEPASNTeletexString t61(0);
    // The same two octets fit a TeletexString, since Latin-1 has E9.
    EXPECT_EQ(t61.set_value_IA5(latin, 2, false), 0);

    ZEPASNBMPString b(0);
    // The literal is split because a hexadecimal escape takes all hex digits that follow: written
    // together, the 1 would become part of the last escape.
    ASSERT_EQ(b.set_value_UTF8("\xE2\x82\xAC" "1"), 0);
    ZEPBuffer out;
    // get_value_C replaces what it cannot express by a question mark and still returns 0, so the
    // caller is not told of the loss. get_value_IA5 refuses the same string.
    EXPECT_EQ(b.get_value_C(out), 0);
    EXPECT_EQ(text(out), "?1");
    EXPECT_EQ(b.get_value_IA5(out), ZEPASN_ERR_BAD_STRING);
    EXPECT_EQ(b.get_value_BMP(out), 0);
    EXPECT_EQ(hex(out), "20AC0031");
    EXPECT_TRUE(ZEPASNBMPString::isSameClass(b));
    EXPECT_FALSE(ZEPASNUTF8String::isSameClass(b));
}

TEST(CharacterStrings, DirectoryStringReadsEveryStringType) {
    const struct {
        const char* der;
        uint32_t type;
        const char* utf8;
    } rows[] = {{"13024142", 19, "AB"}, {"0C02C3A9", 12, "\xC3\xA9"}, {"1401E9", 20, "\xC3\xA9"},
                {"16024142", 22, "AB"}, {"1E0200E9", 30, "\xC3\xA9"}, {"1C04000000E9", 28, "\xC3\xA9"},
                {"1A024142", 26, "AB"}};
    for (const auto& r : rows) {
        ZEPASNDirectoryString d(0);
        ASSERT_EQ(decodeInto(d, unhex(r.der)), 0) << r.der;
        EXPECT_EQ(d.get_string_type(), r.type);
        ZEPASNBuffer out;
        ASSERT_EQ(d.get_value_UTF8(out), 0);
        EXPECT_EQ(text(out), r.utf8);
        // The string keeps the type it was read with; reading it as UTF-8 does not convert it.
        EXPECT_EQ(hex(encodeOf(d)), r.der);
    }
    ZEPASNDirectoryString notAString(0);
    EXPECT_EQ(decodeInto(notAString, unhex("020101")), ZEPASN_ERR_TAG_MISMATCH);
    ZEPASNDirectoryString d(0);
    ASSERT_EQ(decodeInto(d, unhex("13024142")), 0);
    // For text within ASCII the conversion changes only the tag, from 13 to 16. é has no IA5 form,
    // so the second conversion fails.
    ASSERT_EQ(d.convert2IA5(), 0);
    EXPECT_EQ(hex(encodeOf(d)), "16024142");
    ASSERT_EQ(decodeInto(d, unhex("0C02C3A9")), 0);
    EXPECT_EQ(d.convert2IA5(), ZEPASN_ERR_BAD_STRING);
}

TEST(CharacterStrings, LabelStrings) {
    ZEPASNLabelString label(0);
    ASSERT_EQ(label.utf8String.set_value_UTF8("first"), 0);
    ASSERT_EQ(label.select(0), 0);
    // Both alternatives now hold a value, and the last select decides which one is encoded: tag
    // 1A, the VisibleString.
    ASSERT_EQ(label.visibleString.set_value_C("my key"), 0);
    ASSERT_EQ(label.select(1), 0);
    EXPECT_EQ(label.selected(), 1);
    EXPECT_EQ(hex(encodeOf(label)), "1A066D79206B6579");
    EXPECT_EQ(ZEPASNUtility::getAsString(label), "my key");
    ZEPASNLabelString back(0);
    ASSERT_EQ(decodeInto(back, unhex("0C03C3A96B")), 0);
    // Decoding makes the selection itself, from the tag it meets.
    EXPECT_EQ(back.selected(), 0);
    EXPECT_EQ(ZEPASNUtility::getAsString(back), "\xC3\xA9k");
    EXPECT_EQ(label.select(2), ZEPASN_ERR_BAD_CHOICE);
}

// ---- times --------------------------------------------------------------------------

TEST(Times, CalendarConversions) {
    // The rows sit on edges: the epoch, a leap day in a century year divisible by 400, 2 to the
    // power 31 (one more than a signed 32-bit count holds), a time before the epoch, and the last
    // second with a four-digit year.
    const struct {
        int y, mo, d, h, mi, s;
        int64_t seconds;
    } rows[] = {{1970, 1, 1, 0, 0, 0, 0},           {2000, 2, 29, 12, 0, 0, 951825600},
                {2038, 1, 19, 3, 14, 8, 2147483648}, {1900, 1, 1, 0, 0, 0, -2208988800},
                {9999, 12, 31, 23, 59, 59, 253402300799}};
    for (const auto& r : rows) {
        ZEPVariantTime t(r.y, r.mo, r.d, r.h, r.mi, r.s);
        ASSERT_TRUE(t.is_valid());
        EXPECT_EQ(t.get_value(), r.seconds);
        int y, mo, d, h, mi, s;
        ZEPVariantTime(r.seconds).get_parts(y, mo, d, h, mi, s);
        // Date and time of day are each folded into one number, such as 20000229, so one
        // comparison covers three fields.
        EXPECT_EQ(y * 10000 + mo * 100 + d, r.y * 10000 + r.mo * 100 + r.d);
        EXPECT_EQ(h * 3600 + mi * 60 + s, r.h * 3600 + r.mi * 60 + r.s);
    }
    // An impossible date does not throw; the object is made and reports itself invalid, so callers
    // have to ask.
    EXPECT_FALSE(ZEPVariantTime(2023, 2, 29).is_valid());
    EXPECT_FALSE(ZEPVariantTime(2024, 13, 1).is_valid());
}

TEST(Times, ChoiceFollowsTheYearAndComparisonIsInclusive) {
    ZEPASNCorviTime t(0);
    ASSERT_EQ(t.set_value(ZEPVariantTime(2049, 12, 31, 23, 0, 0)), 0);
    EXPECT_EQ(t.selected(), ZEPASNTime::UTC_TIME);
    // One hour after 23:00 on 31 December 2049 is midnight of 1 January 2050. UTCTime covers years
    // up to 2049, so the choice moves to GeneralizedTime as part of the addition.
    ASSERT_EQ(t.add_hours(1), 0);
    EXPECT_EQ(t.selected(), ZEPASNTime::GENERALIZED_TIME);
    EXPECT_EQ(hex(encodeOf(t)), "180F32303530303130313030303030305A");
    ZEPASNCorviTime same(0), later(0);
    same.set_value(ZEPVariantTime(2050, 1, 1));
    later.set_value(ZEPVariantTime(2050, 1, 1, 0, 0, 1));
    EXPECT_EQ(t.compare(same), 0);
    EXPECT_LT(t.compare(later), 0);
    EXPECT_GT(later.compare(t), 0);
    ZEPASNCorviTime unset(0);
    // An unset time sorts before a set one.
    EXPECT_LT(unset.compare(t), 0);
    ZEPASNCorviTime now(0);
    ASSERT_EQ(now.set_now(), 0);
    int64_t s = 0;
    ASSERT_EQ(now.get_value(s), 0);
    // The clock may tick between set_now and this line, hence the two seconds of tolerance.
    EXPECT_LE(std::llabs(s - static_cast<int64_t>(std::time(nullptr))), 2);
    ZEPASNUTCTime u(0);
    // UTCTime has two year digits, and in certificates 50 means 1950, so 2050 is refused instead
    // of being stored as another century.
    EXPECT_EQ(u.set_value(ZEPVariantTime(2050, 1, 1)), ZEPASN_ERR_BAD_TIME);
    EXPECT_EQ(u.set_value(49, 12, 31, 23, 59, 59), 0);
    EXPECT_EQ(hex(encodeOf(u)), "170D3439313233313233353935395A");
}

// ---- names --------------------------------------------------------------------------

// A name from (type, string tag, utf-8 text) triples; triples sharing a
// group number go into one multi-valued RDN.
struct Attr {
    int group;
    const uint32_t* arcs;
    // Must equal the number of arcs behind the pointer, which carries no length itself.
    size_t count;
    uint32_t tag;
    const char* text;
};

// A failed ASSERT returns from this function only, so the calling test goes on with a partly built
// name.
void build(ZEPASNx500Name& name, std::initializer_list<Attr> attrs) {
    // Group numbers must not be -1: the first attribute would then open no RDN and rdn would still
    // be null.
    int lastGroup = -1;
    ZEPASNRDN* rdn = nullptr;
    for (const Attr& a : attrs) {
        // Only the previous group is remembered, so attributes of one RDN must stand next to each
        // other; groups 0, 1, 0 would give three RDNs.
        if (a.group != lastGroup) rdn = name.add_child();
        lastGroup = a.group;
        ZEPASNAVA* ava = rdn->add_child();
        ASSERT_EQ(ava->type.set_value(a.arcs, a.count), 0);
        ASSERT_EQ(ava->set_value(a.tag, reinterpret_cast<const unsigned char*>(a.text), std::strlen(a.text)), 0);
    }
}

// Expands to two items, the arcs and their count, and so fills two fields of Attr or two arguments
// of a call.
#define CN ZEPASNOID::VALUE_CommonName, 4
#define O ZEPASNOID::VALUE_OrganizationName, 4
#define PS ZEPASN_TAG_PRINTABLE_STRING
#define U8 ZEPASN_TAG_UTF8_STRING

TEST(Names, ComparisonFollowsTheStringRules) {
    const struct {
        const char* what;
        // The lists do not own their elements. The arrays behind them live as long as rows because
        // rows is brace-initialized in place.
        std::initializer_list<Attr> a, b;
        bool match;
    } rows[] = {
        {"same", {{0, CN, PS, "Example"}}, {{0, CN, PS, "Example"}}, true},
        {"case of letters", {{0, CN, PS, "Example CA"}}, {{0, CN, U8, "EXAMPLE ca"}}, true},
        {"runs of blanks", {{0, CN, PS, "  Example   CA "}}, {{0, CN, U8, "Example CA"}}, true},
        {"string types", {{0, CN, ZEPASN_TAG_BMP_STRING, "Example"}}, {{0, CN, U8, "example"}}, true},
        {"another value", {{0, CN, PS, "Example"}}, {{0, CN, PS, "Exampel"}}, false},
        {"another type", {{0, CN, PS, "Example"}}, {{0, O, PS, "Example"}}, false},
        {"RDN order counts", {{0, CN, PS, "a"}, {1, O, PS, "b"}}, {{0, O, PS, "b"}, {1, CN, PS, "a"}}, false},
        {"order inside an RDN does not", {{0, CN, PS, "a"}, {0, O, PS, "b"}}, {{0, O, PS, "b"}, {0, CN, PS, "a"}}, true},
        {"non-ASCII letters keep their case", {{0, CN, U8, "\xC3\xA9"}}, {{0, CN, U8, "\xC3\x89"}}, false},
        {"one more RDN", {{0, CN, PS, "a"}}, {{0, CN, PS, "a"}, {1, O, PS, "b"}}, false},
    };
    for (const auto& r : rows) {
        ZEPASNx500Name a(0), b(0);
        build(a, r.a);
        build(b, r.b);
        EXPECT_EQ(a.compare(b) == 0, r.match) << r.what;
        EXPECT_EQ(b.compare(a) == 0, r.match) << r.what;
        if (!r.match) {
            // Names that differ must also be ordered consistently: if a sorts before b, then b
            // sorts after a.
            EXPECT_EQ(a.compare(b) < 0, b.compare(a) > 0) << r.what;
        }
    }
    ZEPASNx500Name empty1(0), empty2(0);
    // A name without RDNs is a valid value and encodes as an empty SEQUENCE.
    EXPECT_EQ(hex(encodeOf(empty1)), "3000");
    EXPECT_EQ(empty1.compare(empty2), 0);
}

TEST(Names, AttributeValuesChooseTheirStringType) {
    // The string type follows from attribute and text. The underscore is outside PrintableString,
    // so user_1 becomes an IA5String. E-mail addresses and domain components are IA5String here
    // even where the text would fit PrintableString. Without the UTF-8 flag, é is refused.
    const struct {
        const uint32_t* arcs;
        size_t count;
        const char* value;
        bool utf8;
        int result;
        uint32_t tag;
    } rows[] = {
        {CN, "Example Works", false, 0, PS},
        {CN, "user_1", false, 0, ZEPASN_TAG_IA5_STRING},
        {CN, "caf\xC3\xA9", true, 0, U8},
        {CN, "caf\xC3\xA9", false, ZEPASN_ERR_BAD_STRING, 0},
        {ZEPASNOID::VALUE_EmailAddress, 7, "Admin", false, 0, ZEPASN_TAG_IA5_STRING},
        {ZEPASNOID::VALUE_DomainComponent, 7, "com", true, 0, ZEPASN_TAG_IA5_STRING},
        {ZEPASNOID::VALUE_CountryName, 4, "US", true, 0, PS},
    };
    for (const auto& r : rows) {
        ZEPASNAVA ava(0);
        ava.type.set_value(r.arcs, r.count);
        ZEPBuffer v(r.value, std::strlen(r.value));
        ASSERT_EQ(ava.set_value_b6404(v, r.utf8), r.result) << r.value;
        if (r.result) continue;
        ZEPASNDirectoryString s(0);
        ASSERT_EQ(ava.get_value(s), 0);
        EXPECT_EQ(s.get_string_type(), r.tag) << r.value;
        ZEPASNBuffer back;
        ASSERT_EQ(r.utf8 ? ava.get_value_UTF8(back) : ava.get_value_IA5(back), 0);
        EXPECT_EQ(text(back), r.value);
    }
    ZEPASNx500Name n(0);
    ASSERT_EQ(n.add_attribute(CN, PS, "x"), 0);
    // The lengths nest: 5 octets of type and 3 of value make 8 for the attribute, 10 for the SET
    // and 12 for the name.
    EXPECT_EQ(hex(encodeOf(n)), "300C310A300806035504031301" "78");
    EXPECT_NE(n.add_attribute(CN, PS, "x@y"), 0);
    // The refused attribute, with an @ that PrintableString lacks, leaves no empty RDN behind.
    EXPECT_EQ(n.size(), 1u);
}

}  // namespace
