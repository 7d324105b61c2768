// DN items from decoded names, and names built from DN items (fields or
// text): the attribute texts, the RFC 2253 text, the injection-proof quoting
// of field values, and the built name as OpenSSL reads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kmcoreutil.h"
#include "kmnames.h"
#include "kmtexts.h"
#include "krysupport.h"
#include "namesupport.h"
#include "tracecapture.h"
#include "zepasnrfc2253.h"
#include "zeptrace.h"

// Fails the copy of one text on request: the way to show what a failed
// allocation of the dnString copy does.
namespace {
// Null leaves every copy alone. A test that sets it must set it back, since it stays in force for
// the tests that follow in the process.
std::atomic<const char*> g_failCopyOf{nullptr};
}

// Defined in the program itself, this comes before the C library's function when the dynamic
// linker resolves the name, so copies made through `strdup` in the code under test can be caught
// here. A null return is what the C library gives when memory runs out.
extern "C" char* strdup(const char* text) {
    using Fn = char* (*)(const char*);
    // RTLD_NEXT finds the definition after this one; a lookup in the default order would find this
    // function again and recurse without end.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "strdup"));
    const char* fail = g_failCopyOf.load();
    // Compares contents, not addresses, and fails only on the whole text, so other copies in the
    // same call still succeed.
    if (fail && std::strcmp(text, fail) == 0) return nullptr;
    return real(text);
}

namespace {

using DNItemPtr = std::unique_ptr<ZEPKM_DNItem, decltype(&ZEPKM_FreeDNItem)>;

// The deleter ties the item to the library's own release function, so a test that returns early
// still frees it.
DNItemPtr itemOf(const ZEPASNx500Name& name) { return DNItemPtr(KMQAX_GetDNFromAsnName(name), ZEPKM_FreeDNItem); }

// A name in encoding order (first RDN of the text first).
void nameInOrder(const char* text, ZEPASNx500Name& name) {
    // The printed text has the opposite order: "title=Dr,street=1 Main St" given here comes back
    // in `dnString` as "street=1 Main St,title=Dr".
    ZEPASNUtility::setRFC2253Name(name, text, ZEPASN_STRREP_UTF8, true);
}

// Keeps an absent field apart from an empty one, and readable in a failure message: null becomes
// "(null)", while an empty text stays empty.
const char* orNull(const char* text) { return text ? text : "(null)"; }

// ---- from ASN.1 ----------------------------------------------------------------

struct FromName {
    const char* name;  // encoding order
    const char* commonName;
    const char* organizationUnit;
};

TEST(DNFromName, AttributeTextsJoinValuesByRDN) {
    // Values of different RDNs are joined with ", " and values within one RDN with " + ", so
    // "OU=x+OU=y,O=o,OU=z" gives "x + y, z" across the O between them. No separator is written
    // while the text is still empty: "CN=,CN=a" gives "a", but "CN=a,CN=,CN=b" keeps the gap as
    // "a, , b". If all values are empty, the field is null.
    const FromName cases[] = {
        {"CN=a,CN=b", "a, b", nullptr},
        {"OU=x+OU=y", nullptr, "x + y"},
        {"OU=x+OU=y,O=o,OU=z", nullptr, "x + y, z"},
        {"CN=a,CN=,CN=b", "a, , b", nullptr},
        {"CN=,CN=a", "a", nullptr},
        {"CN=,CN=", nullptr, nullptr},
        {"CN=#1E0400E90041", "1E0400E90041", nullptr},
    };
    for (const FromName& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPASNx500Name name;
        nameInOrder(c.name, name);
        DNItemPtr item = itemOf(name);
        EXPECT_STREQ(orNull(item->commonName), orNull(c.commonName));
        EXPECT_STREQ(orNull(item->organizationUnit), orNull(c.organizationUnit));
    }
}

TEST(DNFromName, EveryFieldDERAndText) {
    ZEPASNx500Name name;
    nameInOrder("C=US,ST=State,L=Town,postalCode=12345,O=Org,OU=Unit,DC=example,emailAddress=a@b.example,"
                "CN=Common Name",
                name);
    DNItemPtr item = itemOf(name);
    EXPECT_STREQ(orNull(item->commonName), "Common Name");
    EXPECT_STREQ(orNull(item->organizationUnit), "Unit");
    EXPECT_STREQ(orNull(item->organization), "Org");
    EXPECT_STREQ(orNull(item->locality), "Town");
    EXPECT_STREQ(orNull(item->stateOrProvince), "State");
    EXPECT_STREQ(orNull(item->postalCode), "12345");
    EXPECT_STREQ(orNull(item->country), "US");
    EXPECT_STREQ(orNull(item->emailAddress), "a@b.example");
    EXPECT_STREQ(orNull(item->domainComponent), "example");
    EXPECT_EQ(item->reservedText, nullptr);
    const ZEPBuffer der = nametest::der(name);
    // Asserted, because the next check reads `derNameLen` octets from `derName`.
    ASSERT_EQ(item->derNameLen, der.size());
    EXPECT_EQ(ZEPBuffer(item->derName, item->derNameLen), der);
    // The expected text comes from OpenSSL reading the same octets, so the item's text is held to
    // an independent printer.
    const std::string expected = nametest::opensslPrint(der);
    EXPECT_STREQ(orNull(item->dnString), expected.c_str());
}

TEST(DNFromName, EmptyNameAndNameWithoutFields) {
    ZEPASNx500Name empty;
    DNItemPtr item = itemOf(empty);
    for (char* field : {item->commonName, item->organizationUnit, item->organization, item->locality,
                        item->stateOrProvince, item->postalCode, item->country, item->emailAddress,
                        item->domainComponent, item->reservedText})
        EXPECT_EQ(field, nullptr);
    // An empty name still has an encoding, a sequence of length zero, and its text is empty rather
    // than null.
    EXPECT_EQ(krytest::hex(item->derName, item->derNameLen), "3000");
    EXPECT_STREQ(orNull(item->dnString), "");

    ZEPASNx500Name others;
    nameInOrder("title=Dr,street=1 Main St", others);
    DNItemPtr other = itemOf(others);
    for (char* field : {other->commonName, other->organizationUnit, other->organization, other->locality,
                        other->stateOrProvince, other->postalCode, other->country, other->emailAddress,
                        other->domainComponent, other->reservedText})
        EXPECT_EQ(field, nullptr);
    EXPECT_STREQ(orNull(other->dnString), "street=1 Main St,title=Dr");
    EXPECT_GT(other->derNameLen, 2u);
}

TEST(DNFromName, AValueThatIsNotADirectoryStringEndsTheCall) {
    ZEPASNx500Name name;
    // One bad value ends the whole call, though the common name before it is good.
    nameInOrder("CN=ok,O=#020105", name);
    EXPECT_EQ(krytest::errorOf([&] { itemOf(name); }), ZEPASN_ERR_TAG_MISMATCH);
    // Other attribute types are not looked at.
    ZEPASNx500Name other;
    nameInOrder("CN=ok,title=#020105", other);
    EXPECT_STREQ(orNull(itemOf(other)->commonName), "ok");
}

TEST(DNFromName, ACopyOfTheTextThatCannotBeMadeIsExhaustedMemory) {
    ZEPASNx500Name name;
    nameInOrder("CN=fail-the-copy", name);
    // This is the whole `dnString`. The common name's own text lacks the "CN=", so a copy of it
    // goes through and only the copy of the full text fails.
    g_failCopyOf = "CN=fail-the-copy";
    // EXPECT, not ASSERT: a failed assertion would return here and leave the hook set for later
    // tests.
    EXPECT_THROW(KMQAX_GetDNFromAsnName(name), std::bad_alloc);
    g_failCopyOf = nullptr;
    EXPECT_STREQ(orNull(itemOf(name)->dnString), "CN=fail-the-copy");
}

TEST(DNFromName, FirstPrintableValueOnly) {
    ZEPASNx500Name name;
    nameInOrder("CN=caf\xC3\xA9,CN=,CN=second,CN=third", name);
    // With `true`, the first value is passed over for its non-ASCII letter and the second because
    // it is empty. The 4 is the number of arcs in the attribute's identifier.
    EXPECT_EQ(KMQAX_GetDNString(name, ZEPASNOID::VALUE_CommonName, 4, true), "second");
    EXPECT_EQ(KMQAX_GetDNString(name, ZEPASNOID::VALUE_CommonName, 4, false), "caf\xC3\xA9, , second, third");
    EXPECT_EQ(KMQAX_GetDNString(name, ZEPASNOID::VALUE_Title, 4, true), "");
}

// The attribute texts come from the value's octets where they are the text
// already; every value reads as the string classes read it, errors alike.
TEST(DNFromName, AttributeTextsAsTheStringClassesReadThem) {
    const char* values[] = {
        "130F416220392728292B2C2D2E2F3A3D3F",  // PrintableString, every special character
        "1303614062",                        // PrintableString with "@"
        "1300",                              // PrintableString, empty
        "160B614062 2E6578616D706C65",       // IA5String
        "1603617F62",                        // IA5String with DEL
        "160361006A",                        // IA5String with NUL
        "0C0E636166C3A920E29883F09D849E21",  // UTF8String of 2-, 3- and 4-octet characters
        "0C0361C0AF",                        // UTF8String, an overlong form
        "0C03ED9FBF",                        // UTF8String, U+D7FF
        "0C03EDA080",                        // UTF8String, a surrogate
        "1402E941",                          // TeletexString, Latin-1
        "1E0200E9",                          // BMPString
        "020105",                            // INTEGER
    };
    for (const char* hexValue : values) {
        std::string compact;
        for (const char* c = hexValue; *c; ++c)
            if (*c != ' ') compact.push_back(*c);
        SCOPED_TRACE(compact);
        const ZEPBuffer der = krytest::unhex(compact);
        ZEPASNx500Name name;
        // The # form puts the octets in as the encoded value. All three fields get it, with O and
        // OU sharing one RDN, so each field's reading is compared.
        nameInOrder(("CN=#" + compact + ",O=#" + compact + "+OU=#" + compact).c_str(), name);

        // The reference is worked out by the general path, decoding and then `KMQAX_GetAsString`,
        // and its error code is kept. The item is thus held to the same text or the same error
        // without a second table of expected results.
        int expectedError = 0;
        ZEPString expected;
        try {
            ZEPASNDirectoryString value;
            ZEPASN_CHECK(ZEPASNUtility::decode(der.data(), der.size(), value));
            KMQAX_GetAsString(expected, value, false);
        } catch (const ZEPException& e) {
            expectedError = e.getError();
        }
        if (expectedError) {
            EXPECT_EQ(krytest::errorOf([&] { itemOf(name); }), expectedError);
            continue;
        }
        DNItemPtr item = itemOf(name);
        EXPECT_STREQ(orNull(item->commonName), expected.empty() ? "(null)" : expected.c_str());
        EXPECT_STREQ(orNull(item->organization), expected.empty() ? "(null)" : expected.c_str());
        EXPECT_STREQ(orNull(item->organizationUnit), expected.empty() ? "(null)" : expected.c_str());
    }
}

// ---- to text ---------------------------------------------------------------------

struct Fields {
    // Designated initializers must follow the order of declaration, and the cases with nine long
    // fields fill the members by position, so a member added in the middle would shift those
    // values.
    const char* commonName = nullptr;
    const char* organizationUnit = nullptr;
    const char* organization = nullptr;
    const char* locality = nullptr;
    const char* stateOrProvince = nullptr;
    const char* postalCode = nullptr;
    const char* country = nullptr;
    const char* emailAddress = nullptr;
    const char* domainComponent = nullptr;
    const char* dnString = nullptr;
};

// The item borrows its pointers, many of them to string literals, so it must not be given to
// `ZEPKM_FreeDNItem`, and the texts must outlive it.
ZEPKM_DNItem itemFrom(const Fields& f) {
    // The braces zero what `Fields` does not carry: `derName`, `derNameLen` and `reservedText`.
    ZEPKM_DNItem item{};
    item.commonName = const_cast<char*>(f.commonName);
    item.organizationUnit = const_cast<char*>(f.organizationUnit);
    item.organization = const_cast<char*>(f.organization);
    item.locality = const_cast<char*>(f.locality);
    item.stateOrProvince = const_cast<char*>(f.stateOrProvince);
    item.postalCode = const_cast<char*>(f.postalCode);
    item.country = const_cast<char*>(f.country);
    item.emailAddress = const_cast<char*>(f.emailAddress);
    item.domainComponent = const_cast<char*>(f.domainComponent);
    item.dnString = const_cast<char*>(f.dnString);
    return item;
}

struct ToText {
    const char* what;
    Fields fields;
    int code;
    const char* text;
};

void checkToText(const ToText& c) {
    SCOPED_TRACE(c.what);
    ZEPKM_DNItem item = itemFrom(c.fields);
    // Filled beforehand, so a conversion that appended instead of replacing would show in the
    // comparison.
    ZEPString out = "stale";
    EXPECT_EQ(KMQAX_ConvertDNItemTo2253String(&item, out), c.code);
    if (c.code == 0 && c.text) {
        EXPECT_EQ(out, c.text);
    }
}

TEST(DNToText, FromTheFields) {
    // Eight fields of 103 and one of 99 make 8 * 103 + 99 = 923 characters and pass; nine of 103
    // make 927 and are refused. These sums are of the values alone; keywords and commas come on
    // top.
    const std::string f103(103, 'f'), f99(99, 'g');
    const char* l = f103.c_str();
    // The order of the result is fixed: CN, OU, O, L, ST, POSTALCODE, C, EMAIL, DC. OU and DC are
    // lists split at commas, so the field text Sales,R\,D gives OU=Sales and then OU="R,D", quoted
    // for its comma. Fields that are null, empty or only spaces are left out, and an item with
    // nothing left is an error.
    const ToText cases[] = {
        {"worked example",
         {.commonName = "Build Server 7",
          .organizationUnit = "Sales,R\\,D",
          .organization = "Example Works",
          .locality = "Springfield",
          .stateOrProvince = "",
          .postalCode = "AB1 2CD",
          .country = "US"},
         0,
         "CN=Build Server 7,OU=Sales,OU=\"R,D\",O=Example Works,L=Springfield,POSTALCODE=AB1 2CD,C=US"},
        {"all fields",
         {.commonName = "c", .organizationUnit = "u1,u2", .organization = "o", .locality = "l",
          .stateOrProvince = "s", .postalCode = "p", .country = "C", .emailAddress = "e@x", .domainComponent = "d1,d2"},
         0,
         "CN=c,OU=u1,OU=u2,O=o,L=l,ST=s,POSTALCODE=p,C=C,EMAIL=e@x,DC=d1,DC=d2"},
        {"state of spaces only", {.commonName = "x", .stateOrProvince = "   ", .country = "US"}, 0, "CN=x,C=US"},
        {"a tab is not a blank", {.commonName = "x", .locality = "\t"}, 0, "CN=x,L=\t"},
        {"leading blank", {.commonName = " x"}, 0, "CN=\" x\""},
        {"inner quote", {.organization = "a\"b"}, 0, "O=\"a\\\"b\""},
        {"empty middle unit", {.organizationUnit = "a,,b"}, 0, "OU=a,OU=b"},
        {"unit ending in a backslash", {.organizationUnit = "a,b\\"}, 0, "OU=a,OU=\"b\\\\\""},
        {"escaped backslash in a unit", {.organizationUnit = "a\\\\b"}, 0, "OU=\"a\\\\b\""},
        {"no common name", {.organization = "o", .country = "US"}, 0, "O=o,C=US"},
        {"nine fields of 103", {l, l, l, l, l, l, l, l, l}, ZEPKM_ERR_NUMBER_SIZE, nullptr},
        {"923 in all", {l, l, l, l, l, l, l, l, f99.c_str()}, 0, nullptr},
        {"all empty", {.commonName = " ", .dnString = "  "}, ZEPKM_ERR_INVALID_DN_INPUT, nullptr},
        {"only an empty unit list", {.organizationUnit = ",,"}, ZEPKM_ERR_INVALID_DN_INPUT, nullptr},
    };
    for (const ToText& c : cases) checkToText(c);
    ZEPString out;
    EXPECT_EQ(KMQAX_ConvertDNItemTo2253String(nullptr, out), ZEPKM_ERR_NULL_PARAMETER);
}

TEST(DNToText, FieldValuesCannotAddAttributes) {
    // Hexadecimal escapes are resolved per value, then the value is quoted
    // with its quotes and backslashes escaped: whatever a field holds, it
    // stays one value of its own attribute.
    const ToText cases[] = {
        {"closing quote", {.commonName = "x\",CN=\"evil"}, 0, "CN=\"x\\\",CN=\\\"evil\""},
        {"escaped quote", {.commonName = "x\\22,CN=\\22evil"}, 0, "CN=\"x\\\",CN=\\\"evil\""},
        {"escaped comma", {.commonName = "a\\2CO=evil"}, 0, "CN=\"a,O=evil\""},
        {"escaped backslash", {.commonName = "x\\5C22"}, 0, "CN=\"x\\\\22\""},
        {"plus", {.commonName = "a+O=evil"}, 0, "CN=\"a+O=evil\""},
        {"escaped comma in a unit", {.organizationUnit = "a\\2C O=evil"}, 0, "OU=\"a, O=evil\""},
        {"backslash before a separator", {.organization = "o\\", .country = "US"}, 0, "O=\"o\\\\\",C=US"},
    };
    for (const ToText& c : cases) checkToText(c);

    // Built into a name, each is exactly the attributes of its fields.
    struct Built {
        Fields fields;
        size_t attributes;
        // The text x\5C22 shows that escapes are resolved once: \5C becomes a backslash, and the
        // x\22 that results is not read as another escape.
        const char* value;  // of the first attribute
    } built[] = {
        {{.commonName = "x\",CN=\"evil"}, 1, "x\",CN=\"evil"},
        {{.commonName = "x\\22,CN=\\22evil"}, 1, "x\",CN=\"evil"},
        {{.commonName = "x\\5C22"}, 1, "x\\22"},
        {{.commonName = "a\\2CO=evil", .country = "US"}, 2, "a,O=evil"},
        {{.organization = "o\\", .country = "US"}, 2, "o\\"},
    };
    for (const Built& b : built) {
        SCOPED_TRACE(b.value);
        ZEPKM_DNItem item = itemFrom(b.fields);
        ZEPASNx500Name name;
        KMQAX_BuildName(&item, name);
        size_t attributes = 0;
        // Counts inside each RDN as well, so an attribute slipped in after a plus sign would be
        // found like one after a comma.
        for (uint32_t i = 0; i < name.size(); ++i) attributes += name.at(i)->size();
        EXPECT_EQ(attributes, b.attributes);
        ZEPASNBuffer value;
        // The last RDN encoded is the first of the text.
        ASSERT_EQ(name.at(name.size() - 1)->at(0)->get_value_UTF8(value), 0);
        EXPECT_EQ(value.toString(), b.value);
    }
}

TEST(DNToText, FromTheCallersText) {
    // A `dnString` takes precedence over the separate fields, so "ignored" does not show. Keywords
    // may be in small letters, and pc stands for POSTALCODE. Parts keep the caller's order, except
    // that later OU and DC values move up to the first of their kind: ou=x,cn=y,ou=z gives
    // OU=x,OU=z,CN=y. Parts without a value are dropped without an error.
    const ToText cases[] = {
        {"worked example",
         {.commonName = "ignored", .dnString = "cn=Build Server 7, ou=Sales, o=Example Works, ou=R\\,D, pc=AB1 2CD, c=US"},
         0,
         "CN=Build Server 7,OU=Sales,OU=\"R,D\",O=Example Works,POSTALCODE=AB1 2CD,C=US"},
        {"backslash pair before a comma", {.dnString = "CN=a\\\\,O=b"}, 0, "CN=\"a,O=b\""},
        {"keyword without equals", {.dnString = "CN=a,junk"}, 0, "CN=a"},
        {"equals last", {.dnString = "CN=a,O="}, 0, "CN=a"},
        {"units gathered", {.dnString = "ou=x,cn=y,ou=z"}, 0, "OU=x,OU=z,CN=y"},
        {"components gathered", {.dnString = "dc=example,cn=y,dc=com"}, 0, "DC=example,DC=com,CN=y"},
        {"other keyword", {.dnString = "st=x"}, 0, "ST=x"},
        {"hexadecimal escapes of the caller", {.dnString = "CN=a\\2Cb"}, 0, "CN=a"},
        {"empty first value", {.dnString = "CN=,O=b"}, 0, "O=b"},
        {"quote in a value", {.dnString = "CN=a\"b"}, 0, "CN=\"a\\\"b\""},
    };
    for (const ToText& c : cases) checkToText(c);
}

TEST(DNToText, OtherKeywordsAreTraced) {
    zepkmtest::TraceCapture trace;
    ZEPKM_DNItem item = itemFrom({.dnString = "cn=a, o=b, st=x, c=US"});
    ZEPString out;
    ASSERT_EQ(KMQAX_ConvertDNItemTo2253String(&item, out), 0);
    const auto texts = trace.texts(ZEPTrace::LEVEL_INFO);
    // The input has small letters, while the trace shows the keyword in capitals. The records need
    // only contain these texts, so further ones do no harm.
    for (const char* keyword : {"O", "ST", "C"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), keyword), texts.end()) << keyword;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "CN"), texts.end());
}

TEST(DNToText, KeywordMissing) {
    ZEPString out = "CN=a";
    try {
        // 26 has no keyword. The comma is already appended when the code is thrown, so the caller
        // finds its text changed from "CN=a" to "CN=a,".
        appendAttributeByCode("v", 26, out, true);
        ADD_FAILURE() << "no code raised";
    } catch (int code) {
        EXPECT_EQ(code, ZEPKM_ERR_DN_TAG_NULL);
    }
    EXPECT_EQ(out, "CN=a,");
    out.clear();
    // The last argument asks for a comma in front: false for the first attribute, true for the
    // next.
    appendAttributeByCode("v", KM_DN_T, out, false);
    appendAttributeByCode("w", KM_DN_STREET, out, true);
    EXPECT_EQ(out, "T=v,STREET=w");
}

TEST(DNToText, SplittingFieldValues) {
    struct Case {
        const char* text;
        std::vector<ZEPString> values;
    } cases[] = {
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {"a\\,b", {"a,b"}},
        {"a\\\\,b", {"a\\", "b"}},
        {"a\\xb", {"a\\xb"}},
        {"b\\", {"b\\"}},
        {" a , b ", {" a ", " b "}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ZEPString> values;
        KMQAX_GetOUArray(values, c.text);
        EXPECT_EQ(values, c.values);
    }
    std::vector<ZEPString> none;
    KMQAX_GetOUArray(none, nullptr);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(KMQAX_IsEmptyString(nullptr), 1);
    EXPECT_EQ(KMQAX_IsEmptyString("   "), 1);
    EXPECT_EQ(KMQAX_IsEmptyString(""), 1);
    EXPECT_EQ(KMQAX_IsEmptyString(" \t "), 0);
}

// ---- the name built --------------------------------------------------------------------

TEST(BuildName, ThePrintedNameOfTheItem) {
    ZEPKM_DNItem item = itemFrom({.commonName = "Build Server 7",
                                  .organizationUnit = "Sales,R\\,D",
                                  .organization = "Example Works",
                                  .locality = "Springfield",
                                  .postalCode = "AB1 2CD",
                                  .country = "US",
                                  .emailAddress = "ops@example.com",
                                  .domainComponent = "example,com"});
    ZEPASNx500Name name;
    KMQAX_BuildName(&item, name);
    const char* expected =
        "CN=Build Server 7,OU=Sales,OU=R\\,D,O=Example Works,L=Springfield,postalCode=AB1 2CD,C=US,"
        "emailAddress=ops@example.com,DC=example,DC=com";
    EXPECT_EQ(nametest::opensslPrint(nametest::der(name)), expected);
    // Read back into an item, the fields are the ones given.
    DNItemPtr back = itemOf(name);
    EXPECT_STREQ(orNull(back->commonName), "Build Server 7");
    // In the name's encoding order.
    EXPECT_STREQ(orNull(back->organizationUnit), "R,D, Sales");
    // The first value given comes back last, as with the units above. The comma inside the unit
    // R,D is no longer escaped, so that text would split into three parts if it were used as a
    // field again.
    EXPECT_STREQ(orNull(back->domainComponent), "com, example");
    EXPECT_STREQ(orNull(back->emailAddress), "ops@example.com");
    EXPECT_STREQ(orNull(back->dnString), expected);
}

TEST(BuildName, AttributesKeepTheirTypesWithStringTypesOfTheirText) {
    struct Case {
        Fields fields;
        const uint32_t* type;
        size_t count;
        // The type follows the characters: PrintableString where all belong to its set, IA5String
        // for other ASCII such as "_" or a tab, UTF8String beyond that. For a domain component the
        // attribute decides: "example" would be printable, yet it is an IA5String.
        uint32_t stringTag;
        const char* text;
    } cases[] = {
        {{.commonName = "Plain"}, ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_PRINTABLE_STRING, "Plain"},
        {{.commonName = "a_b"}, ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_IA5_STRING, "a_b"},
        {{.commonName = "Zo\xC3\xAB"}, ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_UTF8_STRING, "Zo\xC3\xAB"},
        {{.commonName = "Zo\\C3\\AB"}, ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_UTF8_STRING, "Zo\xC3\xAB"},
        {{.country = "US"}, ZEPASNOID::VALUE_CountryName, 4, ZEPASN_TAG_PRINTABLE_STRING, "US"},
        {{.emailAddress = "a@b.example"}, ZEPASNOID::VALUE_EmailAddress, 7, ZEPASN_TAG_IA5_STRING, "a@b.example"},
        {{.domainComponent = "example"}, ZEPASNOID::VALUE_DomainComponent, 7, ZEPASN_TAG_IA5_STRING, "example"},
        {{.dnString = "T=Dr"}, ZEPASNOID::VALUE_Title, 4, ZEPASN_TAG_PRINTABLE_STRING, "Dr"},
        {{.dnString = "CN=tab\\09here"}, ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_IA5_STRING, "tab\there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZEPKM_DNItem item = itemFrom(c.fields);
        ZEPASNx500Name name;
        KMQAX_BuildName(&item, name);
        ASSERT_EQ(name.size(), 1u);
        const ZEPASNAVA* ava = name.at(0)->at(0);
        EXPECT_TRUE(ava->type.is_equal(c.type, c.count));
        ZEPASNDirectoryString value;
        ASSERT_EQ(ava->get_value(value), 0);
        EXPECT_EQ(value.get_string_type(), c.stringTag);
        ZEPASNBuffer text;
        ASSERT_EQ(ava->get_value_UTF8(text), 0);
        EXPECT_EQ(text.toString(), c.text);
        // Encoded and decoded again, the same.
        ZEPASNx500Name reloaded;
        // Comparing encodings rather than texts also catches a string type that changed on the
        // way.
        nametest::decodeName(nametest::der(name), reloaded);
        EXPECT_EQ(nametest::der(reloaded), nametest::der(name));
    }
}

TEST(BuildName, FailuresRaiseCodes) {
    // Codes are thrown as plain ints; one becomes the return value, and 0 means that none was
    // thrown. An exception of another type would leave the lambda and fail the test.
    auto codeOf = [](const ZEPKM_DNItem* item) {
        try {
            ZEPASNx500Name name;
            KMQAX_BuildName(item, name);
        } catch (int code) {
            return code;
        }
        return 0;
    };
    EXPECT_EQ(codeOf(nullptr), ZEPKM_ERR_NULL_PARAMETER);
    ZEPKM_DNItem empty = itemFrom({});
    EXPECT_EQ(codeOf(&empty), ZEPKM_ERR_INVALID_DN_INPUT);
    const std::string f103(103, 'f');
    const char* l = f103.c_str();
    ZEPKM_DNItem tooLong = itemFrom({l, l, l, l, l, l, l, l, l});
    EXPECT_EQ(codeOf(&tooLong), ZEPKM_ERR_NUMBER_SIZE);
    // With "_" a common name became an IA5String above, but a country name has to be a
    // PrintableString, so here the name is refused.
    ZEPKM_DNItem badCountry = itemFrom({.commonName = "x", .country = "U_S"});
    EXPECT_EQ(codeOf(&badCountry), ZEPKM_ERR_INVALID_DN_INPUT);

    zepkmtest::TraceCapture trace;
    // The unknown keyword refuses the whole name, although CN=b alone would do, and the full text
    // goes to the trace.
    ZEPKM_DNItem unknown = itemFrom({.dnString = "XYZ=a,CN=b"});
    EXPECT_EQ(codeOf(&unknown), ZEPKM_ERR_INVALID_DN_INPUT);
    const auto texts = trace.texts(ZEPTrace::LEVEL_INFO);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "XYZ=a,CN=b"), texts.end());
}

TEST(BlobSubject, FourFieldsBorrowed) {
    ZEPKM_DNItem item;
    // A pattern other than zero, so a field the function left unset would not pass the null checks
    // below.
    std::memset(&item, 0xA5, sizeof item);
    char commonName[] = "Secret key blob";
    initBlobSubjectRecord(commonName, &item);
    // Compares addresses: the item holds the caller's pointer, so the buffer must outlive it, and
    // the item must not be released as one that owns its texts.
    EXPECT_EQ(item.commonName, commonName);
    EXPECT_STREQ(item.organizationUnit, "ZEPIT");
    EXPECT_STREQ(item.organization, "QEV");
    EXPECT_STREQ(item.country, "US");
    for (char* field : {item.locality, item.stateOrProvince, item.postalCode, item.emailAddress,
                        item.domainComponent, item.reservedText, item.dnString})
        EXPECT_EQ(field, nullptr);
    EXPECT_EQ(item.derName, nullptr);
    EXPECT_EQ(item.derNameLen, 0u);
    ZEPASNx500Name name;
    KMQAX_BuildName(&item, name);
    EXPECT_EQ(ZEPASNUtility::getRFC2253String(name), "CN=Secret key blob,OU=ZEPIT,O=QEV,C=US");

    // A null name is accepted: that field is then null and the others are still filled in.
    initBlobSubjectRecord(nullptr, &item);
    EXPECT_EQ(item.commonName, nullptr);
    EXPECT_STREQ(item.organization, "QEV");
}

}  // namespace
