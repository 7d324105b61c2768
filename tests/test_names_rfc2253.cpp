// The platform's RFC 2253 text of names, both ways, checked against
// OpenSSL's reading and printing of the same names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krysupport.h"
#include "namesupport.h"
#include "zepasnoid.h"
#include "zepasnrfc2253.h"

namespace {

using nametest::der;
using nametest::opensslPrint;

ZEPString print(const ZEPASNx500Name& name, ZEPASNStrRepType rep = ZEPASN_STRREP_UTF8) {
    return ZEPASNUtility::getRFC2253String(name, false, rep);
}

struct Printed {
    const char* input;
    const char* text;  // our printing, and OpenSSL's of our DER
};

// Every special character, blanks at either end, multi-valued RDNs,
// non-ASCII text, the keyword table, hexadecimal values and the string
// types a value may come in.
const Printed kPrinted[] = {
    {"CN=Build Server 7,O=Example Works,C=US", "CN=Build Server 7,O=Example Works,C=US"},
    {"CN=a+SN=b,O=c", "SN=b+CN=a,O=c"},
    {"SN=b+CN=a,O=c", "SN=b+CN=a,O=c"},
    {"OU=x+OU=y,OU=z,DC=example,DC=com", "OU=y+OU=x,OU=z,DC=example,DC=com"},
    {"CN=a\\,b", "CN=a\\,b"},
    {"CN=a\\+b", "CN=a\\+b"},
    {"CN=a\\\"b", "CN=a\\\"b"},
    {"CN=a\\\\b", "CN=a\\\\b"},
    {"CN=a\\<b\\>c", "CN=a\\<b\\>c"},
    {"CN=a\\;b", "CN=a\\;b"},
    {"CN=a=b", "CN=a=b"},
    {"CN=\\#a#b", "CN=\\#a#b"},
    {"CN=\\ a", "CN=\\ a"},
    {"CN=a\\ ", "CN=a\\ "},
    {"CN=\\ ", "CN=\\ "},
    {"CN=\\  a \\ ", "CN=\\  a \\ "},
    {"CN=", "CN="},
    {"CN=\"a,b\"", "CN=a\\,b"},
    {"CN=\" a\\\"b \"", "CN=\\ a\\\"b\\ "},
    {"CN=a\\0Ab\\7F", "CN=a\\0Ab\\7F"},
    {"CN=Zo\xC3\xAB \xCE\xA9,O=\xE6\x9D\xB1\xE4\xBA\xAC", "CN=Zo\xC3\xAB \xCE\xA9,O=\xE6\x9D\xB1\xE4\xBA\xAC"},
    {"CN=\\C3\\A9t\\C3\\A9", "CN=\xC3\xA9t\xC3\xA9"},
    {"CN=\xF0\x9F\x94\x91 key", "CN=\xF0\x9F\x94\x91 key"},
    {"emailAddress=user@example.com", "emailAddress=user@example.com"},
    {"EMAIL=user@example.com,E=other@example.com", "emailAddress=user@example.com,emailAddress=other@example.com"},
    {"UID=jdoe,street=1 Main St,T=Dr,postalCode=12345,SERIALNUMBER=42,L=Town,S=State,OU=Unit",
     "UID=jdoe,street=1 Main St,title=Dr,postalCode=12345,serialNumber=42,L=Town,ST=State,OU=Unit"},
    {"GN=Ann,SN=Lee,initials=AL,generationQualifier=Jr,dnQualifier=q1,pseudonym=al",
     "GN=Ann,SN=Lee,initials=AL,generationQualifier=Jr,dnQualifier=q1,pseudonym=al"},
    {"cn=lower,o=case", "CN=lower,O=case"},
    {"2.5.4.3=x", "CN=x"},
    {"1.2.3.4=#0C0178", "1.2.3.4=#0C0178"},
    {"1.2.3.4=plain", "1.2.3.4=#1305706C61696E"},
    {"CN=#0C0161", "CN=a"},
    {"CN=#3003020105", "CN=#3003020105"},
    {"CN=#1E0400E90041", "CN=\xC3\xA9" "A"},
    {"CN=#1C08000000E900000041", "CN=\xC3\xA9" "A"},
    {"CN=#1403E96162", "CN=\xC3\xA9" "ab"},
    {"CN = a , O = b", "CN=a,O=b"},
    {"CN=a;O=b", "CN=a,O=b"},
    {"", ""},
};

TEST(RFC2253Name, PrintsWhatOpenSSLPrintsOfTheSameEncoding) {
    for (const Printed& c : kPrinted) {
        SCOPED_TRACE(c.input);
        ZEPASNx500Name built;
        ZEPASNUtility::setRFC2253Name(built, c.input, ZEPASN_STRREP_UTF8);
        EXPECT_EQ(print(built), c.text);
        EXPECT_EQ(opensslPrint(der(built)), c.text);
        // Decoded back, the name prints the same, and so does our text of it.
        ZEPASNx500Name reloaded;
        nametest::decodeName(der(built), reloaded);
        EXPECT_EQ(print(reloaded), c.text);
        // Our text builds a name that matches it (the string types may differ).
        ZEPASNx500Name again;
        ZEPASNUtility::setRFC2253Name(again, std::string(print(reloaded)), ZEPASN_STRREP_UTF8);
        EXPECT_EQ(again.compare(built), 0);
        // The 7-bit text escapes UTF-8 bytes as OpenSSL's default flags do.
        EXPECT_EQ(print(reloaded, ZEPASN_STRREP_C), opensslPrint(der(built), nametest::kRFC2253Flags));
    }
}

TEST(RFC2253Name, AValueOfALeadingNumberSignAloneStaysEscaped) {
    // OpenSSL leaves a one-character "#" unescaped, which would read back as
    // a hexadecimal value; the text here keeps the escape.
    ZEPASNx500Name name;
    ZEPASNUtility::setRFC2253Name(name, "CN=\\#", ZEPASN_STRREP_UTF8);
    EXPECT_EQ(print(name), "CN=\\#");
    ZEPASNx500Name back;
    ZEPASNUtility::setRFC2253Name(back, std::string(print(name)), ZEPASN_STRREP_UTF8);
    EXPECT_EQ(der(back), der(name));
}

TEST(RFC2253Name, StringTypesChosenForTheText) {
    // The choice is the one ZEPASNAVA::set_value_b6404 makes for the text.
    const std::string longText(300, 'x');
    struct Case {
        std::string text;
        std::string value;
        uint32_t tag;
    } cases[] = {
        {"CN=Plain Text", "Plain Text", ZEPASN_TAG_PRINTABLE_STRING},
        {"CN=under_score", "under_score", ZEPASN_TAG_IA5_STRING},
        {"CN=Zo\xC3\xAB", "Zo\xC3\xAB", ZEPASN_TAG_UTF8_STRING},
        {"CN=tab\\09", "tab\t", ZEPASN_TAG_IA5_STRING},
        {"emailAddress=a@b.example", "a@b.example", ZEPASN_TAG_IA5_STRING},
        {"emailAddress=plain", "plain", ZEPASN_TAG_IA5_STRING},
        {"emailAddress=\xC3\xA9@b.example", "\xC3\xA9@b.example", ZEPASN_TAG_UTF8_STRING},
        {"DC=example", "example", ZEPASN_TAG_IA5_STRING},
        {"0.9.2342.19200300.100.1.25=example", "example", ZEPASN_TAG_IA5_STRING},
        {"C=US", "US", ZEPASN_TAG_PRINTABLE_STRING},
        {"2.5.4.6=US", "US", ZEPASN_TAG_PRINTABLE_STRING},
        {"1.2.3.4=a_b", "a_b", ZEPASN_TAG_IA5_STRING},
        {"O=" + longText, longText, ZEPASN_TAG_PRINTABLE_STRING},
        {"O=" + longText.substr(0, 127), longText.substr(0, 127), ZEPASN_TAG_PRINTABLE_STRING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZEPASNx500Name name;
        ZEPASNUtility::setRFC2253Name(name, c.text, ZEPASN_STRREP_UTF8);
        ASSERT_EQ(name.size(), 1u);
        const ZEPASNAVA& ava = *name.at(0)->at(0);
        ZEPASNDirectoryString value;
        ASSERT_EQ(ava.get_value(value), 0);
        EXPECT_EQ(value.get_string_type(), c.tag);
        ZEPASNBuffer text;
        ASSERT_EQ(value.get_value_UTF8(text), 0);
        EXPECT_EQ(text.toString(), c.value);

        ZEPASNAVA reference;
        ZEPASNUtility::setDEREncoding(der(ava.type), reference.type);
        ASSERT_EQ(reference.set_value_b6404(ZEPBuffer(c.value), true), 0);
        EXPECT_EQ(der(reference), der(ava));
    }
}

TEST(RFC2253Name, OrderOfRDNs) {
    ZEPASNx500Name name;
    ZEPASNUtility::setRFC2253Name(name, "CN=last,O=middle,C=first", ZEPASN_STRREP_UTF8);
    ASSERT_EQ(name.size(), 3u);
    EXPECT_TRUE(name.at(0)->at(0)->type.is_equal(ZEPASNOID::VALUE_CountryName));
    EXPECT_TRUE(name.at(2)->at(0)->type.is_equal(ZEPASNOID::VALUE_CommonName));
    EXPECT_EQ(ZEPASNUtility::getRFC2253String(name, true), "C=first,O=middle,CN=last");
    EXPECT_EQ(name.getRFC2253String(false, ZEPASN_STRREP_UTF8), "CN=last,O=middle,C=first");

    ZEPASNx500Name inOrder;
    ZEPASNUtility::setRFC2253Name(inOrder, "C=first,O=middle,CN=last", ZEPASN_STRREP_UTF8, true);
    EXPECT_EQ(der(inOrder), der(name));
}

TEST(RFC2253Name, EmptyNameEncodesAsAnEmptySequence) {
    ZEPASNx500Name name;
    ZEPASNUtility::setRFC2253Name(name, "   ", ZEPASN_STRREP_UTF8);
    EXPECT_EQ(krytest::hex(der(name)), "3000");
    EXPECT_EQ(print(name), "");
}

TEST(RFC2253Name, ParsingReplacesTheNameOnlyOnSuccess) {
    ZEPASNx500Name name;
    ZEPASNUtility::setRFC2253Name(name, "CN=kept", ZEPASN_STRREP_UTF8);
    EXPECT_THROW(ZEPASNUtility::setRFC2253Name(name, "CN=a,bad", ZEPASN_STRREP_UTF8), ZEPASNException);
    EXPECT_EQ(print(name), "CN=kept");
    ZEPASNUtility::setRFC2253Name(name, "O=new", ZEPASN_STRREP_UTF8);
    EXPECT_EQ(print(name), "O=new");
}

TEST(RFC2253Name, MalformedTextRaises) {
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        {"CN", ZEPASN_ERR_BAD_VALUE},
        {"CN=a,", ZEPASN_ERR_BAD_VALUE},
        {"CN=a,,O=b", ZEPASN_ERR_BAD_VALUE},
        {",CN=a", ZEPASN_ERR_BAD_VALUE},
        {"CN=a+", ZEPASN_ERR_BAD_VALUE},
        {"=a", ZEPASN_ERR_BAD_VALUE},
        {"XYZ=a", ZEPASN_ERR_NOT_FOUND},
        {"C-N=a", ZEPASN_ERR_NOT_FOUND},
        {"1.=a", ZEPASN_ERR_BAD_VALUE},
        {"CN=a\\", ZEPASN_ERR_BAD_VALUE},
        {"CN=a\\q", ZEPASN_ERR_BAD_VALUE},
        {"CN=\\4", ZEPASN_ERR_BAD_VALUE},
        {"CN=\\4G", ZEPASN_ERR_BAD_VALUE},
        {"CN=a\"b", ZEPASN_ERR_BAD_VALUE},
        {"CN=a<b", ZEPASN_ERR_BAD_VALUE},
        {"CN=\"a", ZEPASN_ERR_BAD_VALUE},
        {"CN=\"a\"b", ZEPASN_ERR_BAD_VALUE},
        {"CN=#", ZEPASN_ERR_BAD_VALUE},
        {"CN=#0C017", ZEPASN_ERR_BAD_VALUE},
        {"CN=#0C02", ZEPASN_ERR_BAD_VALUE},
        {"CN=#0C0161 x", ZEPASN_ERR_BAD_VALUE},
        {"CN=\xFF", ZEPASN_ERR_BAD_STRING},
        {"CN=\\FF", ZEPASN_ERR_BAD_STRING},
        {"C=\xC3\xA9", ZEPASN_ERR_BAD_STRING},
        {"C=a_b", ZEPASN_ERR_BAD_STRING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZEPASNx500Name name;
        EXPECT_EQ(krytest::errorOf([&] { ZEPASNUtility::setRFC2253Name(name, c.text, ZEPASN_STRREP_UTF8); }),
                  c.error);
    }
}

TEST(RFC2253Name, Representations) {
    ZEPASNx500Name name;
    ZEPASNUtility::setRFC2253CName(name, "CN=Caf\\C3\\A9,O=Example");
    EXPECT_EQ(print(name), "CN=Caf\xC3\xA9,O=Example");
    EXPECT_EQ(print(name, ZEPASN_STRREP_IA5), "CN=Caf\\C3\\A9,O=Example");
    EXPECT_EQ(krytest::errorOf([&] { ZEPASNUtility::setRFC2253CName(name, "CN=Caf\xC3\xA9"); }),
              ZEPASN_ERR_BAD_STRING);
    EXPECT_EQ(krytest::errorOf([&] { ZEPASNUtility::setRFC2253CName(name, nullptr); }), ZEPASN_ERR_BAD_ARGUMENT);

    // UCS-2 and UCS-4 text in and out.
    const std::string bmp("\0C\0N\0=\0\xE9\x4E\x2D", 10);
    ZEPASNx500Name wide;
    ZEPASNUtility::setRFC2253Name(wide, bmp, ZEPASN_STRREP_BMP);
    EXPECT_EQ(print(wide), "CN=\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(std::string(print(wide, ZEPASN_STRREP_BMP)), bmp);
    const ZEPString ucs4 = print(wide, ZEPASN_STRREP_UNIVERSAL);
    ASSERT_EQ(ucs4.size(), 20u);
    ZEPASNx500Name fromUcs4;
    ZEPASNUtility::setRFC2253Name(fromUcs4, ucs4, ZEPASN_STRREP_UNIVERSAL);
    EXPECT_EQ(der(fromUcs4), der(wide));
}

TEST(RFC2253Name, ValuesThatAreNotTextPrintAsTheirDER) {
    // An INTEGER, a UTF8String that is not UTF-8, a BMPString of odd length
    // and one holding a lone surrogate. A decode refuses the second and the
    // third, so the names are built.
    struct Case {
        const char* value;
        const char* text;
    } cases[] = {
        {"020105", "CN=#020105"},
        {"0C0261FF", "CN=#0C0261FF"},
        {"1E0100", "CN=#1E0100"},
        {"1E02D800", "CN=#1E02D800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ZEPASNx500Name name;
        ZEPASNAVA* ava = name.add_child()->add_child();
        ASSERT_EQ(ava->type.set_value(ZEPASNOID::VALUE_CommonName, 4), 0);
        ZEPBuffer value = krytest::unhex(c.value);
        ASSERT_EQ(ava->value.set_value(value.data(), value.size()), 0);
        EXPECT_EQ(print(name), c.text);
    }
}

TEST(RFC2253Name, NamesOfOpenSSLCertificatesPrintAsOpenSSLPrintsThem) {
    using E = nametest::Entry;
    const std::vector<std::vector<E>> subjects = {
        {{"C", MBSTRING_ASC, "US"}, {"O", MBSTRING_UTF8, "Example, Inc."}, {"CN", MBSTRING_UTF8, "www.example.com"}},
        {{"DC", MBSTRING_ASC, "com"},
         {"DC", MBSTRING_ASC, "example"},
         {"OU", MBSTRING_UTF8, "People"},
         {"UID", MBSTRING_UTF8, "jdoe", -1},
         {"CN", MBSTRING_UTF8, "J. Doe"}},
        {{"CN", V_ASN1_UTF8STRING, " leading and trailing "},
         {"O", V_ASN1_UTF8STRING, "#hash;semi<lt>gt+plus\"quote\\back"},
         {"emailAddress", MBSTRING_ASC, "j.doe@example.com"}},
        {{"CN", V_ASN1_UTF8STRING, "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\x96\xE7\x95\x8C"},
         {"L", V_ASN1_BMPSTRING, std::string("\0M\0\xFC\0n", 6)},
         {"ST", V_ASN1_T61STRING, "Bayern"},
         {"serialNumber", MBSTRING_ASC, "0042"},
         {"title", MBSTRING_ASC, "Dr"},
         {"street", MBSTRING_UTF8, "1 Main St"},
         {"postalCode", MBSTRING_ASC, "80331"}},
        {{"1.2.3.4.5", V_ASN1_UTF8STRING, "private"}, {"CN", MBSTRING_ASC, "unknown type"}},
    };
    for (const auto& entries : subjects) {
        X509_NAME* subject = nametest::opensslName(entries);
        const ZEPBuffer certDer = nametest::opensslCertificate(subject);
        ZEPASNx509Certificate cert;
        ZEPASNUtility::setDEREncoding(certDer, cert);
        const std::string expected = opensslPrint(subject);
        SCOPED_TRACE(expected);
        EXPECT_EQ(print(cert.tbsCertificate.subject), expected);
        EXPECT_EQ(print(cert.tbsCertificate.issuer), expected);
        EXPECT_EQ(print(cert.tbsCertificate.subject, ZEPASN_STRREP_C), opensslPrint(subject, nametest::kRFC2253Flags));
        // Our text of it builds a name that matches it.
        ZEPASNx500Name back;
        ZEPASNUtility::setRFC2253Name(back, std::string(print(cert.tbsCertificate.subject)), ZEPASN_STRREP_UTF8);
        EXPECT_EQ(back.compare(cert.tbsCertificate.subject), 0);
        X509_NAME_free(subject);
    }
}

}  // namespace
