// ASN.1 test utilities: the readers of the text form, and a round trip
// from text to a certificate and its dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "asn1support.h"
#include "krysupport.h"
#include "zepasnrfc2253.h"
#include "zepasntextrep.h"
#include "zeputility_text.h"

namespace {

using zepkmtest::hex;

struct Outcome {
    std::string value;  // what was read, as the row spells it
    std::string rest;   // the token left current
    int number = 0;     // of the exception, 0 when none
    std::string text;
};

// Runs a reader on the text; keyed readers get the text's first token as
// the current one, value readers start on the text itself.
Outcome readWith(const std::string& input, bool keyed,
                 const std::function<std::string(std::istream&, ZEPString&)>& reader) {
    std::istringstream in(input);
    ZEPString token;
    if (keyed) token.getstring(in);
    Outcome o;
    try {
        o.value = reader(in, token);
        o.rest = token;
    } catch (const ZEPException& e) {
        o.number = e.getError();
        o.text = e.getText();
    }
    return o;
}

std::string derHex(const ZEPASNObject& object) { return hex(ZEPASNUtility::getDEREncoding(object)); }

std::string describe(const GeneralNameRecord& r) {
    return std::to_string(r.choice) + "/" + std::to_string(r.stringType) + "/" + hex(r.value) +
           (r.otherNameType.empty() ? "" : "/" + hex(r.otherNameType));
}

std::string describe(const std::vector<ExtensionRecord>& records) {
    std::string out;
    for (const ExtensionRecord& r : records)
        out += (out.empty() ? "" : " ") + hex(r.oid) + (r.critical ? "!" : ":") + hex(r.value);
    return out;
}

struct Row {
    const char* input;
    const char* value;  // null: a failure is expected
    const char* rest;   // or the failure's text (null: not compared)
    int number = 571016;
};

void check(const std::vector<Row>& rows, bool keyed, const std::function<std::string(std::istream&, ZEPString&)>& reader) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const Outcome o = readWith(row.input, keyed, reader);
        if (row.value) {
            EXPECT_EQ(o.number, 0) << o.text;
            EXPECT_EQ(o.value, row.value);
            EXPECT_EQ(o.rest, row.rest);
        } else {
            EXPECT_EQ(o.number, row.number);
            if (row.rest) {
                EXPECT_EQ(o.text, row.rest);
            }
        }
    }
}

const char* const kSyntax = "Syntax error found.";
const char* const kReadFailed = "Failed to read the line.";
const char* const kInvalidHex = "Invalid hex representation.";

TEST(TextReader, Values) {
    check({{"0102 abc Key=", "01020ABC", "Key="},
           {"abc", "0ABC", ""},
           {"12 34 }", "1234", "}"},
           {"", nullptr, kInvalidHex},
           {"xyz", nullptr, kInvalidHex},
           {"0g12", nullptr, kInvalidHex}},
          false, [](std::istream& in, ZEPString& token) { return hex(readHexBuffer(in, token)); });
    check({{"yes next", "true", "next"},
           {"No x", "false", "x"},
           {"Y", "true", ""},
           {"true", "false", ""},
           {"", nullptr, kReadFailed}},
          false, [](std::istream& in, ZEPString& token) { return readYesNo(in, token) ? "true" : "false"; });
    check({{"42 next", "42", "next"},
           {"  18446744073709551615", "18446744073709551615", ""},
           {"18446744073709551616", nullptr, kReadFailed},
           {"-1", nullptr, kReadFailed},
           {"+1", nullptr, kReadFailed},
           {"abc", nullptr, kReadFailed},
           {"", nullptr, kReadFailed}},
          false, [](std::istream& in, ZEPString& token) { return std::to_string(readUnsigned(in, token)); });
    check({{"commonName next", "0603550403", "next"},
           {"2.5.4.3", "0603550403", ""},
           {"sha256", "0609608648016503040201", ""},
           {"nosuchname", nullptr, nullptr, ZEPASN_ERR_BAD_OID},
           {"", nullptr, nullptr, ZEPASN_ERR_BAD_OID}},
          false, [](std::istream& in, ZEPString& token) {
              ZEPASNObjectID oid(0);
              readNamedObjectID(oid, in, token);
              return derHex(oid);
          });
    EXPECT_TRUE(isHexToken("0aF9"));
    EXPECT_FALSE(isHexToken(""));
    EXPECT_FALSE(isHexToken("}"));
}

TEST(TextReader, Times) {
    check({{"2024 1 2 3 4 5 next", "170D3234303130323033303430355A", "next"},
           {"2049 12 31 23 59 59", "170D3439313233313233353935395A", ""},
           // UTCTime cannot hold 2050 or later, nor 1949 or before.
           {"2050 1 1 0 0 0", "180F32303530303130313030303030305A", ""},
           {"1949 12 31 23 59 59", "180F31393439313233313233353935395A", ""},
           {"\n  2030 6 1 12 0 0 }", "170D3330303630313132303030305A", "}"},
           {"2024 13 1 0 0 0", nullptr, nullptr, ZEPASN_ERR_BAD_TIME},
           {"2024 1", nullptr, kReadFailed},
           {"+2 day", nullptr, kReadFailed},
           {"+5", nullptr, kReadFailed},
           {"+x DAY", nullptr, kReadFailed},
           {"+99999999999999 DAY", nullptr, kReadFailed},    // beyond the year 9999
           {"+9223372036854775807 SEC", nullptr, kReadFailed},  // beyond 64 bits
           {"+-9999999999 DAY", nullptr, kReadFailed},
           {"x", nullptr, kReadFailed},
           {"", nullptr, kReadFailed}},
          false, [](std::istream& in, ZEPString& token) {
              ZEPASNCorviTime time(0);
              readTime(time, in, token);
              return derHex(time);
          });
}

int64_t secondsOf(const ZEPASNCorviTime& time) {
    int64_t s = 0;
    EXPECT_EQ(time.get_value(s), 0);
    return s;
}

TEST(TextReader, RelativeTimesAndDefaultValidity) {
    struct Row {
        const char* input;
        int64_t offset;
    } rows[] = {{"+2 DAY", 2 * 86400}, {"+3 HR", 3 * 3600}, {"+90 SEC", 90}, {"+-1 DAY", -86400}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        std::istringstream in(row.input);
        ZEPString token;
        ZEPASNCorviTime time(0);
        const int64_t before = ZEPVariantTime::now().get_value();
        readTime(time, in, token);
        const int64_t after = ZEPVariantTime::now().get_value();
        EXPECT_GE(secondsOf(time), before + row.offset);
        EXPECT_LE(secondsOf(time), after + row.offset);
    }

    // Five calendar years from now, for a missing notAfter, whatever notBefore says.
    for (const char* input : {"Validity= { }", "Validity= { NotBefore= 2020 1 1 0 0 0 }"}) {
        SCOPED_TRACE(input);
        std::istringstream in(input);
        ZEPString token;
        token.getstring(in);
        ZEPASNValidity validity(0);
        const ZEPVariantTime before = ZEPVariantTime::now();
        readValidity(validity, in, token);
        ZEPVariantTime notAfter;
        ASSERT_EQ(validity.notAfter.get_value(notAfter), 0);
        EXPECT_EQ(notAfter.get_year(), before.get_year() + 5);
        EXPECT_LE(notAfter.get_value() - before.get_value(), int64_t{5} * 366 * 86400 + 5);
        EXPECT_GE(notAfter.get_value() - before.get_value(), int64_t{5} * 365 * 86400);
        if (std::string(input).find("2020") == std::string::npos) {
            EXPECT_LE(std::abs(secondsOf(validity.notBefore) - before.get_value()), 5);
        }
    }
}

TEST(TextReader, Validity) {
    check({{"Validity= { NotBefore= 2020 1 1 0 0 0 NotAfter= 2051 1 1 0 0 0 } next",
            "3020170D3230303130313030303030305A180F32303531303130313030303030305A", "next"},
           {"Validity= NotBefore= 2020 1 1 0 0 0 }", nullptr, kSyntax},
           {"Validity= { NotBefore= 2020 1 1 0 0 0 NotAfter= 2030 1 1 0 0 0", nullptr, kSyntax},
           {"Validity= { NotBefore= 2020 1 1 0 0 0 Until= 2030 1 1 0 0 0 }", nullptr, kSyntax},
           {"Validity= { NotAfter= 2030 1 1 0 0 0 NotBefore= 2020 1 1 0 0 0 }", nullptr, kSyntax},
           {"Validity= {", nullptr, kSyntax}},
          true, [](std::istream& in, ZEPString& token) {
              ZEPASNValidity validity(0);
              readValidity(validity, in, token);
              return derHex(validity);
          });
}

std::string nameDER(const char* rfc2253) {
    ZEPASNx500Name name(0);
    ZEPASNUtility::setRFC2253Name(name, rfc2253, ZEPASN_STRREP_UTF8);
    return derHex(name);
}

TEST(TextReader, Names) {
    const std::string plain = nameDER("CN=Test,O=Example,C=US");
    const std::string mail = nameDER("EMAIL=a@example.com,CN=x");
    const std::string utf8 = nameDER("CN=Zo\xC3\xAB");
    check({{"Name= { Type= C Value= CN=Test,O=Example,C=US\n} next", plain.c_str(), "next"},
           {"Name= { Type= C Value=   \"CN=Test,O=Example,C=US\"\r\n}", plain.c_str(), ""},
           // MAIL= is read as EMAIL=, an email= stays as it is.
           {"Name= { Type= C Value= MAIL=a@example.com,CN=x\n}", mail.c_str(), ""},
           {"Name= { Type= C Value= mail=a@example.com,CN=x\n}", mail.c_str(), ""},
           {"Name= { Type= C Value= email=a@example.com,CN=x\n}", mail.c_str(), ""},
           {"Name= { Type= C Value= EMAIL=a@example.com,CN=x\n}", mail.c_str(), ""},
           {"Name= { Type= C Value= CN=Zo\\C3\\AB\n}", utf8.c_str(), ""},
           {"Name= { Type= BMP Value= 0043004E 003D0054 00650073 0074002C 004F003D 004500780061006D0070006C0065002C"
            "0043003D00550053 }",
            plain.c_str(), ""},
           {"Name= { Type= UTF8 Value= 434E3D5A6FC3AB }", utf8.c_str(), ""},
           {"Name= { Type= UNIV Value= 000000430000004E0000003D0000005A0000006F000000EB }", utf8.c_str(), ""},
           {"Name= { Type= XYZ Value= 00 }", nullptr, "Unknown string type."},
           {"Name= { Type= C Value= CN=x\n", nullptr, kSyntax},
           {"Name= { Type= C Value=", nullptr, kReadFailed},
           {"Name= { Value= CN=x\n}", nullptr, kSyntax},
           {"Name= { Type= C Value= no equals sign\n}", nullptr, nullptr, ZEPASN_ERR_NOT_FOUND}},
          true, [](std::istream& in, ZEPString& token) {
              ZEPASNx500Name name(0);
              readName(name, in, token);
              return derHex(name);
          });

    // IA5 makes every attribute value an IA5String, the country's included.
    std::istringstream in("Name= { Type= IA5 Value= CN=Test,C=US\n}");
    ZEPString token;
    token.getstring(in);
    ZEPASNx500Name name(0);
    readName(name, in, token);
    ASSERT_EQ(name.size(), 2u);
    for (uint32_t i = 0; i < name.size(); ++i) {
        const unsigned char* der = nullptr;
        size_t length = 0;
        ASSERT_EQ(name.at(i)->at(0)->value.get_value(der, length), 0);
        EXPECT_EQ(der[0], ZEPASN_TAG_IA5_STRING);
    }
}

TEST(TextReader, GeneralNames) {
    check({{"GeneralName= { Choice= RFC822Name Type= C Value= \"a@example.com\"\n} next",
            "1/0/61406578616D706C652E636F6D00", "next"},
           {"GeneralName= { Choice= RFC822Name Type= IA5 Value= \"a@example.com\"\n}", "1/2/61406578616D706C652E636F6D",
            ""},
           {"GeneralName= { Choice= DNSName Type= IA5 Value= \"half\n}", "2/2/2268616C66", ""},
           {"GeneralName= { Choice= DNSName Type= IA5 Value= half\"\n}", "2/2/68616C6622", ""},
           {"GeneralName= { Choice= DNSName Type= UTF8 Value= 6162 63 }", "2/5/616263", ""},
           {"GeneralName= { Choice= DirectoryName Type= C Value= CN=Dir\n}", "3/0/434E3D44697200", ""},
           {"GeneralName= { Choice= UniformResID Type= BMP Value= 00750072 0069 }", "5/3/007500720069", ""},
           {"GeneralName= { Choice= IPAddress Type= C Value= 192.0.2.1\n}", "6/0/C0000201", ""},
           {"GeneralName= { Choice= IPAddress Type= C Value= 2001:db8::1\r\n}", "6/0/20010DB8000000000000000000000001",
            ""},
           {"GeneralName= { Choice= RegisteredID Type= C Value= 1.2.840 }", "7/0/010000000200000048030000", ""},
           {"GeneralName= { Choice= OtherName OID= 1.2.3.4 Type= IA5 Value= text\n}", "0/2/74657874/06032A0304", ""},
           {"GeneralName= { Choice= X400Address Type= C Value= x\n}", nullptr, "Unknown General Name choice."},
           {"GeneralName= { Choice= OtherName Type= C Value= x\n}", nullptr, "OtherName requires OID."},
           {"GeneralName= { Choice= DNSName Type= ASCII Value= x\n}", nullptr, "Unknown string type."},
           {"GeneralName= { Choice= IPAddress Type= IA5 Value= 192.0.2.1\n}", nullptr,
            "Must use C string for IPAddress or RegisteredID."},
           {"GeneralName= { Choice= RegisteredID Type= UTF8 Value= 1.2 }", nullptr,
            "Must use C string for IPAddress or RegisteredID."},
           {"GeneralName= { Choice= IPAddress Type= C Value= 999.1.1.1\n}", nullptr, kReadFailed},
           {"GeneralName= { Choice= RegisteredID Type= C Value= word }", nullptr, "Bad Policy:word"},
           {"GeneralName= { Choice= DNSName Type= C Value= x.example\n", nullptr, kSyntax},
           {"GeneralName= { Type= C Choice= DNSName Value= x.example\n}", nullptr, kSyntax},
           {"GeneralName= Choice= DNSName", nullptr, kSyntax}},
          true, [](std::istream& in, ZEPString& token) {
              GeneralNameRecord record;
              readGeneralName(record, in, token);
              return describe(record);
          });

    check({{"GeneralNames= { GeneralName= { Choice= DNSName Type= IA5 Value= a.example\n} Critical= yes "
            "GeneralName= { Choice= IPAddress Type= C Value= 10.0.0.1\n} } next",
            "critical 2/2/612E6578616D706C65 6/0/0A000001", "next"},
           {"GeneralNames= { }", "not critical", ""},
           {"GeneralNames= { Critical= no Name= }", nullptr, kSyntax},
           {"GeneralNames= { GeneralName= { Choice= DNSName Type= IA5 Value= a.example\n}", nullptr, kSyntax}},
          true, [](std::istream& in, ZEPString& token) {
              GeneralNamesRecord record;
              readGeneralNames(record, in, token);
              std::string out = record.critical ? "critical" : "not critical";
              for (const GeneralNameRecord& n : record.names) out += " " + describe(n);
              return out;
          });
}

TEST(TextReader, SubtreesDistributionPointsAndPss) {
    check({{"Subtrees= { GeneralSubtree= { GeneralName= { Choice= DNSName Type= IA5 Value= .example.com\n} "
            "Maximum= 05 } GeneralSubtree= { Minimum= 01 GeneralName= { Choice= DNSName Type= IA5 Value= x\n} "
            "GeneralName= { Choice= DNSName Type= IA5 Value= y\n} } } next",
            "301B3011820C2E6578616D706C652E636F6D8101053006820179800101", "next"},
           {"Subtrees= { Subtree= { } }", nullptr, kSyntax},
           {"Subtrees= { GeneralSubtree= { Maximum= zz } }", nullptr, kInvalidHex},
           {"Subtrees= { GeneralSubtree= {", nullptr, kSyntax}},
          true, [](std::istream& in, ZEPString& token) {
              ZEPASNSequenceOf<ZEPASNGeneralSubtree> subtrees(0);
              readGeneralSubtrees(subtrees, in, token);
              return derHex(subtrees);
          });

    check({{"DistributionPoint= { FullName= { GeneralName= { Choice= UniformResID Type= IA5 Value= http://crl/\n} "
            "Critical= yes } } next",
            "A00D860B687474703A2F2F63726C2F", "next"},
           {"DistributionPoint= { RDN= { } }", nullptr, kSyntax},
           {"DistributionPoint= { FullName= { } ", nullptr, kSyntax}},
          true, [](std::istream& in, ZEPString& token) {
              ZEPASNDistributionPointName name(0);
              readDistributionPointName(name, in, token);
              return derHex(name);
          });

    check({{"Pss= { Hash= sha256 MaskGen= mgf1 SaltLength= 256 TrailerField= 1 } next",
            "3030A00D300B0609608648016503040201A11A301806092A864886F70D010108300B0609608648016503040201A203020120",
            "next"},
           {"Pss= { Hash= sha1 MaskGen= mgf1 SaltLength= 255 TrailerField= 1 }", "3005A20302011F", ""},
           {"Pss= { Hash= nohash MaskGen= mgf1 SaltLength= 256 TrailerField= 1 }", nullptr, kSyntax},
           {"Pss= { Hash= sha256 MaskGen= nomgf SaltLength= 256 TrailerField= 1 }", nullptr, kSyntax},
           {"Pss= { MaskGen= mgf1 Hash= sha256 SaltLength= 256 TrailerField= 1 }", nullptr, kSyntax},
           {"Pss= { Hash= sha256 MaskGen= mgf1 SaltLength= 256", nullptr, kSyntax}},
          true, [](std::istream& in, ZEPString& token) {
              ZEPASNRSASSAPssParms parameters(0);
              readPssParameters(parameters, in, token);
              return derHex(parameters);
          });
}

TEST(TextReader, Extensions) {
    const auto readAll = [](std::istream& in, ZEPString& token) {
        std::vector<ExtensionRecord> records;
        while (readExtension(records, in, token) || readIssuerAltName(records, in, token) ||
               readAuthorityKeyID(records, in, token)) {
        }
        return describe(records);
    };
    check({{"Extension= { OID= 2.5.29.19 Critical= yes Value= 3003 0101ff } next", "0603551D13!30030101FF", "next"},
           {"Extension= { Value= 00 Critical= yes OID= 1.2.3 Value= 0500 Critical= no }", "06022A03:0500", ""},
           {"IssuerAltName= { GeneralName= { Choice= DNSName Type= C Value= ca.example\n} Critical= yes }",
            "0603551D12!300C820A63612E6578616D706C65", ""},
           {"AuthorityKeyID= { KeyID= 0102 AuthorityID= { GeneralName= { Choice= DNSName Type= IA5 Value= a\n} } "
            "AuthorityCertNum= 1234 AuthorityID= { GeneralName= { Choice= DNSName Type= IA5 Value= b\n} } }",
            "0603551D23:301080020102A10682016182016282021234", ""},
           {"AuthorityKeyID= { Critical= yes KeyID= AB } Extension= { OID= 1.2.3 Value= 05 00 } done",
            "0603551D23!30038001AB 06022A03:0500", "done"},
           {"Other= x", "", "Other="},
           {"Extension= { OID= 1.2.3 Critical= yes }", nullptr, kSyntax},
           {"Extension= { Value= 0500 }", nullptr, kSyntax},
           {"Extension= { OID= 1.2.3 Value= 0500 Name= x }", nullptr, kSyntax},
           {"Extension= { OID= 1.2.3 Value= 0500", nullptr, kSyntax},
           {"Extension= { OID= 1.2.-3 Value= 0500 }", nullptr, nullptr, 571002},
           {"AuthorityKeyID= { AuthorityID= { KeyID= 01 } }", nullptr, kSyntax},
           {"IssuerAltName= { GeneralName= {", nullptr, kSyntax}},
          true, readAll);
}

TEST(TextReader, ExtensionReadersLeaveAnotherKeyUnread) {
    std::istringstream in("Name= { Type= C Value= CN=x\n}");
    ZEPString token;
    token.getstring(in);
    std::vector<ExtensionRecord> records;
    EXPECT_FALSE(readExtension(records, in, token));
    EXPECT_FALSE(readIssuerAltName(records, in, token));
    EXPECT_FALSE(readAuthorityKeyID(records, in, token));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(token, "Name=");
    ZEPString next;
    next.getstring(in);
    EXPECT_EQ(next, "{");
}

// Every prefix of a whole block fails with an exception, or reads it all:
// input that ends early never loops and never passes for a value.
TEST(TextReader, TruncatedInputFails) {
    const struct {
        const char* text;
        std::function<void(std::istream&, ZEPString&)> reader;
    } blocks[] = {
        {"Validity= { NotBefore= 2020 1 1 0 0 0 NotAfter= +3 DAY }",
         [](std::istream& in, ZEPString& t) {
             ZEPASNValidity v(0);
             readValidity(v, in, t);
         }},
        {"Name= { Type= UTF8 Value= 434E3D78 }",
         [](std::istream& in, ZEPString& t) {
             ZEPASNx500Name n(0);
             readName(n, in, t);
         }},
        {"GeneralNames= { GeneralName= { Choice= OtherName OID= 1.2.3 Type= BMP Value= 0061 } Critical= yes }",
         [](std::istream& in, ZEPString& t) {
             GeneralNamesRecord r;
             readGeneralNames(r, in, t);
         }},
        {"Subtrees= { GeneralSubtree= { GeneralName= { Choice= RegisteredID Type= C Value= 1.2.3 } Minimum= 01 } }",
         [](std::istream& in, ZEPString& t) {
             ZEPASNSequenceOf<ZEPASNGeneralSubtree> s(0);
             readGeneralSubtrees(s, in, t);
         }},
        {"Pss= { Hash= sha256 MaskGen= mgf1 SaltLength= 256 TrailerField= 1 }",
         [](std::istream& in, ZEPString& t) {
             ZEPASNRSASSAPssParms p(0);
             readPssParameters(p, in, t);
         }},
        {"AuthorityKeyID= { KeyID= 0102 AuthorityID= { GeneralName= { Choice= DNSName Type= UTF8 Value= 61 } } "
         "Critical= yes }",
         [](std::istream& in, ZEPString& t) {
             std::vector<ExtensionRecord> r;
             readAuthorityKeyID(r, in, t);
         }},
    };
    for (const auto& block : blocks) {
        const std::string text = block.text;
        // From the first cut after the key: a part of the key is another key.
        for (size_t cut = text.find(' ') + 1; cut <= text.size(); ++cut) {
            std::istringstream in(text.substr(0, cut));
            ZEPString token;
            token.getstring(in);
            bool threw = false;
            try {
                block.reader(in, token);
            } catch (const ZEPException&) {
                threw = true;
            }
            EXPECT_EQ(threw, cut < text.size()) << text.substr(0, cut);
        }
    }
}

// ---- round trip ------------------------------------------------------------------------

TEST(TextReader, RoundTripToACertificateAndItsDump) {
    const char text[] =
        "Name= { Type= C Value= CN=Round Trip,O=Example\n}\n"
        "Validity= { NotBefore= 2024 1 1 0 0 0 NotAfter= 2054 1 1 0 0 0 }\n"
        "Extension= { OID= 2.5.29.19 Critical= yes Value= 30060101ff020100 }\n"
        "IssuerAltName= { GeneralName= { Choice= RFC822Name Type= C Value= ca@example.com\n}\n"
        "  GeneralName= { Choice= IPAddress Type= C Value= 2001:db8::7\n} }\n"
        "AuthorityKeyID= { KeyID= 0a0b0c AuthorityCertNum= 07 }\n"
        "Extension= { OID= 1.3.6.1.4.1.32473.77 Value= 0c03616263 }\n";
    std::istringstream in(text);
    ZEPString token;
    token.getstring(in);
    ZEPASNx500Name name(0);
    readName(name, in, token);
    ZEPASNValidity validity(0);
    ASSERT_EQ(token, "Validity=");
    readValidity(validity, in, token);
    std::vector<ExtensionRecord> records;
    while (readExtension(records, in, token) || readIssuerAltName(records, in, token) ||
           readAuthorityKeyID(records, in, token)) {
    }
    EXPECT_EQ(token, "");
    ASSERT_EQ(records.size(), 4u);

    const ZEPKRYKeyPair& keys = krytest::ecP256();
    ZEPASNInteger serial(0);
    ASSERT_EQ(serial.set_value(99L), 0);
    ZEPASNObjectID algorithm(0);
    ASSERT_EQ(algorithm.set_value(ZEPASNOID::VALUE_EC_ecdsa_with_SHA256), 0);
    const long v3 = 2;
    ZEPASNx509Certificate certificate(0);
    signCertificate(certificate, keys.getPrivateKey(), keys.getPublicKey(), name, validity, serial,
                    &krytest::factory(), &v3, nullptr, nullptr, &algorithm, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, &records);
    ZEPASNx509Certificate read(0);
    ASSERT_EQ(zepkmtest::decodeInto(read, ZEPASNUtility::getDEREncoding(certificate).toString()), 0);
    EXPECT_EQ(ZEPASNUtility::getRFC2253String(read.tbsCertificate.subject), "CN=Round Trip,O=Example");
    EXPECT_EQ(derHex(read.tbsCertificate.validity), derHex(validity));
    std::ostringstream dump;
    printExtensions(dump, read.tbsCertificate.extensions.value);
    EXPECT_EQ(dump.str(),
              "    basicConstraints\n        ca = true\n        pathLen = 0\n        critical\n"
              "    issuerAlternativeNamerfc822Name: ca@example.com\n\niPAddress: 2001:db8:0:0:0:0:0:7\n\n"
              "    AuthorityKeyIdentifier\n      keyIdentifier: HEX 0A 0B 0C\n"
              "      authorityIdentifier:      authorityCertSerialNumber: HEX 07\n\n"
              "    1.3.6.1.4.1.32473.77 (1.3.6.1.4.1.32473.77)\n         ? 0C 03 61 62 63\n");
}

}  // namespace
