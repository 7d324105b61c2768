// Extensions from option texts, general names from plain values and the
// dotted identifier reader; what they build is read back by OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extprint.h"
#include "kmextbuilder.h"
#include "kmframe.h"
#include "kmstrstream.h"

namespace {

using Printed = zepkmtest::PrintedExtension;
using zepkmtest::opensslExtensions;

struct Failure {
    int number = 0;
    std::string text;
    int code = 0;  // what a core function's catch frame makes of it
};

// Runs body; the failure it raises, as the catch frame of a core function
// maps it. number 0: no failure.
template <class F>
Failure failureOf(F&& body) {
    Failure f;
    f.code = KMQAX_CatchFrame(
        [&]() -> int {
            body();
            return ZEPKM_OK;
        },
        [&](ZEPException& e) {
            f.number = e.getError();
            f.text = e.getText();
            return KMQAX_MapErrorNumber(e.getError());
        });
    return f;
}

ZEPBuffer hex(const char* text) {
    ZEPBuffer out;
    for (const char* p = text; p[0] && p[1];) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

struct Options {
    const char* ca = nullptr;
    const char* san_emailaddr = nullptr;
    const char* san_ipaddr = nullptr;
    const char* san_dnsaddr = nullptr;
    const char* ku = nullptr;
    const char* eku = nullptr;
    const char* policy = nullptr;
    const char* derHex = nullptr;
};

struct Built {
    ZEPASNx509Extensions extensions{0};
    Failure failure;
};

void build(const Options& o, Built& out) {
    const ZEPBuffer der = o.derHex ? hex(o.derHex) : ZEPBuffer();
    ZEPKM_ExtensionRequest request{};
    request.ca = o.ca;
    request.san_emailaddr = o.san_emailaddr;
    request.san_ipaddr = o.san_ipaddr;
    request.san_dnsaddr = o.san_dnsaddr;
    request.ku = o.ku;
    request.eku = o.eku;
    request.policy = o.policy;
    request.der = o.derHex ? der.data() : nullptr;
    request.derLen = static_cast<uint32_t>(der.size());
    out.failure = failureOf([&] { KMQAX_BuildExtensionsFromRequest(out.extensions, &request); });
}

const char kBlobBasicConstraints[] = "30 0E 30 0C 06 03 55 1D 13 01 01 FF 04 02 30 00";

TEST(ExtensionBuilder, OptionsReadByOpenSSL) {
    struct Row {
        const char* what;
        Options options;
        std::vector<Printed> expected;
    } rows[] = {
        {"nothing asked", {}, {}},
        {"empty texts", {"", "", "", "", "", "", "", nullptr}, {}},
        {"ca in any letter case", {.ca = "TRUE"}, {{"basicConstraints", true, "CA:TRUE"}}},
        {"ca false still adds the extension", {.ca = "False"}, {{"basicConstraints", true, "CA:FALSE"}}},
        {"key usage bits 0 and 5 only",
         {.ku = "digitalSignature, keyCertSign"},
         {{"keyUsage", false, "Digital Signature, Certificate Sign"}}},
        {"every key-usage name, runs of delimiters, a repeat",
         {.ku = "digitalSignature,nonRepudiation, ,keyEncipherment  dataEncipherment,keyAgreement,"
                "keyCertSign,cRLSign,encipherOnly,decipherOnly,digitalSignature"},
         {{"keyUsage", false,
           "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment, Key Agreement, "
           "Certificate Sign, CRL Sign, Encipher Only, Decipher Only"}}},
        {"keyword and dotted identifier in order",
         {.eku = "serverAuth, 1.2.3.4"},
         {{"extendedKeyUsage", false, "TLS Web Server Authentication, 1.2.3.4"}}},
        {"every extended-key-usage keyword",
         {.eku = "ocspSigning timeStamping emailProtection codeSigning clientAuth serverAuth SSLStepUpApproval any"},
         {{"extendedKeyUsage", false,
           "OCSP Signing, Time Stamping, E-mail Protection, Code Signing, TLS Web Client Authentication, "
           "TLS Web Server Authentication, Netscape Server Gated Crypto, Any Extended Key Usage"}}},
        {"the largest arc", {.eku = "1.2.4294967295"}, {{"extendedKeyUsage", false, "1.2.4294967295"}}},
        {"text after the identifier is not looked at", {.eku = "1.2.3;x"}, {{"extendedKeyUsage", false, "1.2.3"}}},
        {"any policy", {.policy = "any"}, {{"certificatePolicies", false, "Policy: X509v3 Any Policy"}}},
        {"policies in order",
         {.policy = "2.23.140.1.2.1, any"},
         {{"certificatePolicies", false, "Policy: 2.23.140.1.2.1\nPolicy: X509v3 Any Policy"}}},
        {"one name of each kind: e-mail, then IP, then DNS",
         {.san_emailaddr = "a@example.com", .san_ipaddr = "192.0.2.1", .san_dnsaddr = "www.example.com"},
         {{"subjectAltName", false, "email:a@example.com, IP Address:192.0.2.1, DNS:www.example.com"}}},
        {"IPv6 and several entries",
         {.san_ipaddr = "2001:db8::1, 10.0.0.1", .san_dnsaddr = "a.example,b.example"},
         {{"subjectAltName", false,
           "IP Address:2001:DB8:0:0:0:0:0:1, IP Address:10.0.0.1, DNS:a.example, DNS:b.example"}}},
        {"all options, appended in their fixed order",
         {"true", "m@example.com", "::1", "h.example", "cRLSign", "codeSigning", "1.2.3", nullptr},
         {{"basicConstraints", true, "CA:TRUE"},
          {"keyUsage", false, "CRL Sign"},
          {"extendedKeyUsage", false, "Code Signing"},
          {"certificatePolicies", false, "Policy: 1.2.3"},
          {"subjectAltName", false, "email:m@example.com, IP Address:0:0:0:0:0:0:0:1, DNS:h.example"}}},
        {"the blob first, then the option, both kept",
         {.ca = "true", .derHex = kBlobBasicConstraints},
         {{"basicConstraints", true, "CA:FALSE"}, {"basicConstraints", true, "CA:TRUE"}}},
        {"an empty blob list", {.ku = "keyAgreement", .derHex = "30 00"}, {{"keyUsage", false, "Key Agreement"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Built built;
        build(row.options, built);
        ASSERT_EQ(built.failure.number, 0) << built.failure.text;
        EXPECT_EQ(opensslExtensions(built.extensions), row.expected);
    }
}

TEST(ExtensionBuilder, ValuesAreExactlyWhatWasAsked) {
    // No pathLenConstraint, no policy qualifiers, key usage without
    // trailing zero bits.
    Built built;
    build({.ca = "true", .ku = "digitalSignature, keyCertSign", .policy = "any"}, built);
    ASSERT_EQ(built.failure.number, 0) << built.failure.text;
    ASSERT_EQ(built.extensions.size(), 3u);
    const char* values[] = {"30 03 01 01 FF", "03 02 02 84", "30 08 30 06 06 04 55 1D 20 00"};
    for (uint32_t i = 0; i < 3; ++i) {
        ZEPBuffer value;
        ASSERT_EQ(built.extensions.at(i)->extnValue.get_value(value), 0);
        EXPECT_EQ(value, hex(values[i])) << i;
    }
}

TEST(ExtensionBuilder, FailuresCarryTheirTextAndCode) {
    const int ASN_BAD_STRING = ZEPASN_ERR_BAD_STRING;
    struct Row {
        const char* what;
        Options options;
        int number;
        const char* text;  // null: not compared
        int code;
    } rows[] = {
        {"ca neither true nor false", {.ca = "yes"}, 571002, "ca:yes", 65},
        {"key-usage name in another letter case",
         {.ku = "digitalSignature, keycertsign"}, 571002, "ku:digitalSignature, keycertsign", 65},
        {"key-usage list of delimiters only", {.ku = ", ,"}, 571002, "ku:, ,", 65},
        {"extended-key-usage keyword in another letter case", {.eku = "ServerAuth"}, 571016,
         "Bad Policy:ServerAuth", 1},
        {"negative arc is refused, not wrapped", {.eku = "serverAuth, 1.2.-1"}, 571002, "eku:serverAuth, 1.2.-1",
         65},
        {"arc above 32 bits", {.eku = "1.2.4294967296"}, 571002, "eku:1.2.4294967296", 65},
        {"arc above 64 bits", {.eku = "1.2.99999999999999999999999"}, 571002, "eku:1.2.99999999999999999999999",
         65},
        {"separator followed by no number", {.eku = "1.2."}, 571016, "Failed to read the line.", 1},
        {"one arc is no identifier", {.eku = "5"}, ZEPASN_ERR_BAD_OID, "", 2},
        {"extended-key-usage list of delimiters only", {.eku = " "}, 571002, "eku: ", 65},
        {"policy word", {.policy = "anyPolicy"}, 571016, "Bad Policy:anyPolicy", 1},
        {"policy arc out of range", {.policy = "any, -7.1"}, 571002, "policy:any, -7.1", 65},
        {"policy list of delimiters only", {.policy = ","}, 571002, "policy:,", 65},
        {"address that does not parse, the whole list in the text",
         {.san_ipaddr = "10.0.0.1, 300.1.1.1"}, 571002, "san_ipaddr:10.0.0.1, 300.1.1.1", 65},
        {"address list of delimiters only", {.san_ipaddr = ", "}, 571002, "san_ipaddr:, ", 65},
        {"e-mail list of delimiters only", {.san_emailaddr = ","}, 571002, "san_emailaddr:,", 65},
        {"DNS list of delimiters only", {.san_dnsaddr = "  "}, 571002, "san_dnsaddr:  ", 65},
        {"DNS name beyond IA5", {.san_dnsaddr = "b\xC3\xBC" "cher.example"}, ASN_BAD_STRING, "", 2},
        {"e-mail address beyond IA5", {.san_emailaddr = "\x80@example.com"}, ASN_BAD_STRING, "", 2},
        {"truncated blob fails before any option", {.ca = "bogus", .derHex = "30 0E 30 0C 06 03 55 1D"},
         ZEPASN_ERR_TRUNCATED, "", 2},
        {"blob with bytes after the list", {.derHex = "30 00 00"}, ZEPASN_ERR_TRAILING_DATA, "", 2},
        {"blob whose second extension is malformed",
         {.derHex = "30 12 30 0C 06 03 55 1D 13 01 01 FF 04 02 30 00 30 02 05 00"}, ZEPASN_ERR_TAG_MISMATCH, "", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Built built;
        build(row.options, built);
        if (row.number != 0) {
            EXPECT_EQ(built.failure.number, row.number);
        } else {
            EXPECT_NE(built.failure.number, 0);
        }
        if (row.text) {
            EXPECT_EQ(built.failure.text, row.text);
        }
        EXPECT_EQ(built.failure.code, row.code);
    }
}

TEST(ExtensionBuilder, BlobUsedOnlyWithPointerAndLength) {
    const ZEPBuffer blob = hex(kBlobBasicConstraints);
    ZEPKM_ExtensionRequest request{};
    request.der = blob.data();  // derLen 0: not used
    ZEPASNx509Extensions extensions(0);
    KMQAX_BuildExtensionsFromRequest(extensions, &request);
    EXPECT_EQ(extensions.size(), 0u);

    request.der = nullptr;
    request.derLen = static_cast<uint32_t>(blob.size());
    KMQAX_BuildExtensionsFromRequest(extensions, &request);
    EXPECT_EQ(extensions.size(), 0u);

    KMQAX_BuildExtensionsFromRequest(extensions, nullptr);
    EXPECT_EQ(extensions.size(), 0u);
}

// ---- general names -----------------------------------------------------------------

TEST(GeneralNames, SetFromValuesReadByOpenSSL) {
    const uint32_t arcs[] = {1, 2, 3, 4, 4294967295u};
    const unsigned char address[] = {192, 0, 2, 7};
    struct Row {
        uint32_t choice;
        uint32_t type;
        std::string value;
        const char* printed;
    } rows[] = {
        {1, 0, std::string("a@example.com\0", 14), "email:a@example.com"},
        {2, 0, std::string("x.example\0ignored", 17), "DNS:x.example"},
        {2, 2, "ia5.example", "DNS:ia5.example"},
        {2, 3, std::string("\0b\0m\0p", 6), "DNS:bmp"},
        {5, 4, std::string("\0\0\0u\0\0\0r\0\0\0i", 12), "URI:uri"},
        {5, 5, "https://example.com/", "URI:https://example.com/"},
        {3, 0, "CN=Test,O=Example\\, Inc.,C=US", "DirName:C = US, O = \"Example, Inc.\", CN = Test"},
        {6, 0, std::string(reinterpret_cast<const char*>(address), 4), "IP Address:192.0.2.7"},
        {7, 0, std::string(reinterpret_cast<const char*>(arcs), sizeof arcs), "Registered ID:1.2.3.4.4294967295"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printed);
        ZEPASNGeneralName name(0);
        ASSERT_NO_THROW(setGeneralName(name, ZEPASNCBuffer(row.value.data(), row.value.size()), row.choice,
                                       row.type));
        EXPECT_EQ(zepkmtest::opensslGeneralName(name), row.printed);
    }
}

TEST(GeneralNames, RefusedChoicesAndTypes) {
    const std::string text("a@example.com\0", 14);
    struct Row {
        const char* what;
        uint32_t choice;
        uint32_t type;
        std::string value;
        int number;
        const char* text;
        int code;
    } rows[] = {
        {"otherName", 0, 0, text, 571002, "name", 65},
        {"ediPartyName", 4, 0, text, 571002, "name", 65},
        {"no such alternative", 8, 0, text, ZEPASN_ERR_BAD_CHOICE, "", 2},
        {"string type 1", 1, 1, text, 571002, "name", 65},
        {"string type above 5", 2, 6, text, 571002, "name", 65},
        {"C text without a NUL inside the value", 1, 0, "a@example.com", 571002, "name", 65},
        {"IA5 byte above 0x7F", 2, 2, "\xE9.example", ZEPASN_ERR_BAD_STRING, "", 2},
        {"UTF-8 beyond IA5", 5, 5, "http://\xC3\xA9.example/", ZEPASN_ERR_BAD_STRING, "", 2},
        {"odd-length BMP text", 2, 3, std::string("\0a\0", 3), 0, nullptr, 2},
        {"registered identifier of one arc", 7, 0, std::string("\1\0\0\0", 4), ZEPASN_ERR_BAD_OID, "", 2},
        {"directory name that does not parse", 3, 0, "no equals sign", 0, nullptr, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ZEPASNGeneralName name(0);
        const Failure f = failureOf(
            [&] { setGeneralName(name, ZEPASNCBuffer(row.value.data(), row.value.size()), row.choice, row.type); });
        if (row.number != 0) {
            EXPECT_EQ(f.number, row.number);
        } else {
            EXPECT_NE(f.number, 0);
        }
        if (row.text) {
            EXPECT_EQ(f.text, row.text);
        }
        EXPECT_EQ(f.code, row.code);
    }
}

// ---- identifier reader ------------------------------------------------------------------

std::vector<uint32_t> arcsOf(const ZEPBuffer& buffer) {
    std::vector<uint32_t> arcs(buffer.size() / 4);
    if (!arcs.empty()) std::memcpy(arcs.data(), buffer.data(), arcs.size() * 4);
    return arcs;
}

TEST(IdentifierReader, ArcsAndTheTokenAfter) {
    struct Row {
        const char* input;
        std::vector<uint32_t> arcs;
        const char* rest;
    } rows[] = {
        {"1.2.840.113549", {1, 2, 840, 113549}, ""},
        {"1,2,840 113549", {1, 2, 840, 113549}, ""},
        {"  2.5.29.32.0\n", {2, 5, 29, 32, 0}, ""},
        {"1.3.6 } next", {1, 3, 6}, "}"},
        {"1.3.6}x y", {1, 3, 6}, "}x"},
        {"2 . 5 , 4\tValue=", {2, 5, 4}, "Value="},
        {"4294967295", {4294967295u}, ""},
        {"+1.2", {1, 2}, ""},
        {"0.0", {0, 0}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        zepstrstream::istrstream in(row.input, 0);
        ZEPBuffer arcs;
        ZEPString rest = "stale";
        ASSERT_NO_THROW(readOIDArcs(arcs, in, rest));
        EXPECT_EQ(arcsOf(arcs), row.arcs);
        EXPECT_EQ(rest, row.rest);
    }
}

TEST(IdentifierReader, AppendsToWhatTheBufferHolds) {
    zepstrstream::istrstream in("7.8", 0);
    const uint32_t first = 6;
    ZEPBuffer arcs(&first, sizeof first);
    ZEPString rest;
    readOIDArcs(arcs, in, rest);
    EXPECT_EQ(arcsOf(arcs), (std::vector<uint32_t>{6, 7, 8}));
}

TEST(IdentifierReader, Refusals) {
    struct Row {
        const char* input;
        int number;
        const char* text;
    } rows[] = {
        {"", 571016, "Failed to read the line."},
        {"   \n", 571016, "Failed to read the line."},
        {"serverAuth", 571016, "Bad Policy:serverAuth"},
        {"2.5.4.3", 0, nullptr},  // control row: reads
        {"- 1", 571016, "Bad Policy:-"},
        {"1.2.", 571016, "Failed to read the line."},
        {"1..2", 571016, "Failed to read the line."},
        {"1.,2", 571016, "Failed to read the line."},
        {"-1", 571002, nullptr},
        {"1.2.4294967296", 571002, nullptr},
        {"18446744073709551617", 571002, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        zepstrstream::istrstream in(row.input, 0);
        ZEPBuffer arcs;
        ZEPString rest;
        const Failure f = failureOf([&] { readOIDArcs(arcs, in, rest); });
        EXPECT_EQ(f.number, row.number);
        if (row.text) {
            EXPECT_EQ(f.text, row.text);
        }
    }
}

TEST(IdentifierReader, ObjectIdentifiers) {
    {
        zepstrstream::istrstream in("2.5.29.37 rest", 0);
        ZEPASNObjectID oid(0);
        ZEPString rest;
        readObjectID(oid, in, rest);
        EXPECT_TRUE(oid.is_equal(ZEPASNOID::VALUE_ExtendedKeyUsage));
        EXPECT_EQ(rest, "rest");
    }
    for (const char* refused : {"1", "3.1", "1.40", "4294967295"}) {
        SCOPED_TRACE(refused);
        zepstrstream::istrstream in(refused, 0);
        ZEPASNObjectID oid(0);
        ZEPString rest;
        const Failure f = failureOf([&] { readObjectID(oid, in, rest); });
        EXPECT_EQ(f.number, ZEPASN_ERR_BAD_OID);
        EXPECT_EQ(f.code, 2);
    }
}

}  // namespace
