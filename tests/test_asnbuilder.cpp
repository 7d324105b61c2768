// ASN.1 test utilities: values from records, and certificates and revocation
// lists assembled from them, read back by OpenSSL.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "asn1support.h"
#include "extprint.h"
#include "krysupport.h"
#include "testsupport.h"
#include "zepasnbuilder.h"
#include "zepasnrfc2253.h"
#include "zepkryutility_asn.h"

namespace {

using zepkmtest::hex;
using zepkmtest::opensslExtensions;
using zepkmtest::unhex;
using Printed = zepkmtest::PrintedExtension;

// The string's own size is used, so embedded NUL octets, as in two-octet character text, are
// carried over instead of ending the value.
ZEPBuffer bytesOf(const std::string& s) { return ZEPBuffer(s.data(), s.size()); }
// The spaces and digits of a hex literal go through unhex first, so the size of the buffer is the
// count of octets, not of characters.
ZEPBuffer hexBytes(const std::string& text) { return bytesOf(unhex(text)); }
// The extra octet is the terminating NUL of c_str(). Records with string type 0 need it inside the
// value: the Refusals test shows the same text without it being refused with 571002.
ZEPBuffer cText(const std::string& text) { return ZEPBuffer(text.c_str(), text.size() + 1); }

// The choice is a position in the list of alternatives, not the ASN.1 tag: the tests use 3 for
// directoryName, 5 for URI, 6 for IP address and 7 for registered ID, whose tags are 4, 6, 7 and
// 8. A choice taken from a tag would pick the wrong alternative. String type 0 means C text with
// its NUL, and applies to text values: choices 6 and 7 take raw octets without one.
GeneralNameRecord nameRecord(uint32_t choice, ZEPBuffer value, uint32_t stringType = 0) {
    GeneralNameRecord r;
    r.choice = choice;
    r.value = std::move(value);
    r.stringType = stringType;
    return r;
}

// Gives the complete encoding with tag and length, the form that otherNameType and the identifier
// of an ExtensionRecord take. The check is an EXPECT because an ASSERT returns without a value,
// which does not compile in a function that returns a buffer.
ZEPBuffer oidDER(const char* dotted) {
    ZEPASNObjectID oid(0);
    EXPECT_EQ(oid.set_value(dotted), 0);
    return ZEPASNUtility::getDEREncoding(oid);
}

// What a refused call threw. The number stays 0 when nothing was thrown, so a test that wants a
// refusal must compare it with a code or check that it is not 0.
struct Raised {
    int number = 0;
    std::string text;
    std::string kind;
};

// Runs the body and turns a ZEPException into values that can be compared. The catch is by
// reference, so getKind still reports a derived class such as ZEPASNException. Exceptions of other
// types pass through and fail the test that called it.
template <class F>
Raised raisedBy(F&& body) {
    try {
        body();
    } catch (const ZEPException& e) {
        return {e.getError(), e.getText(), e.getKind()};
    }
    return {};
}

// ---- values ------------------------------------------------------------------------

TEST(ValueBuilders, TypedExtensionsReadByOpenSSL) {
    // The calls append and do not replace: basicConstraints and keyUsage are each added twice, and
    // both copies are expected below in the order of the calls. Keep that order in step with the
    // expected vector, which is compared as a whole.
    ZEPASNx509Extensions list(0);
    addBasicConstraintsExtension(list, {true, true, 0, true});
    // The 7 must not reach the encoding, since the record's flags are false. OpenSSL prints a path
    // length when one is there, so the expected text is a bare CA:FALSE.
    addBasicConstraintsExtension(list, {false, false, 7, false});
    // Bit n of the mask stands for bit n of KeyUsage: 1 is bit 0, digitalSignature, and 4 is bit
    // 2, keyEncipherment. The 511 on the next line sets bits 0 to 8, which gives all nine names.
    addKeyUsageExtension(list, {true, 1 | 4});
    addKeyUsageExtension(list, {false, 511});
    GeneralNamesRecord san;
    // The four octets C0 00 02 01 are the address 192.0.2.1. The e-mail name that follows has
    // string type 2, so its length comes from the buffer and it carries no NUL.
    san.names = {nameRecord(2, cText("www.example.com")), nameRecord(6, hexBytes("C0000201")),
                 nameRecord(1, bytesOf("a@example.com"), 2)};
    addSubjectAltNameExtension(list, san);
    GeneralNamesRecord ian;
    ian.critical = true;
    ian.names = {nameRecord(5, bytesOf("https://ca.example/"), 5)};
    addIssuerAltNameExtension(list, ian);
    addSubjectAltNameExtension(list, GeneralNamesRecord{});  // no names: nothing
    EXPECT_EQ(opensslExtensions(list),
              (std::vector<Printed>{
                  {"basicConstraints", true, "CA:TRUE, pathlen:0"},
                  {"basicConstraints", false, "CA:FALSE"},
                  {"keyUsage", true, "Digital Signature, Key Encipherment"},
                  {"keyUsage", false,
                   "Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment, Key Agreement, "
                   "Certificate Sign, CRL Sign, Encipher Only, Decipher Only"},
                  {"subjectAltName", false, "DNS:www.example.com, IP Address:192.0.2.1, email:a@example.com"},
                  {"issuerAltName", true, "URI:https://ca.example/"},
              }));
}

TEST(ValueBuilders, GeneralNamesFromRecordsReadByOpenSSL) {
    // A registered ID value is the memory of a uint32_t array in host byte order, not an encoded
    // identifier. Eight arcs make a value of 32 bytes.
    const uint32_t arcs[] = {1, 3, 6, 1, 4, 1, 32473, 7};
    // One row for each of six choices, with varying string types. The directory name is given in
    // RFC 2253 order, last component first, so CN=Dir,O=Example is printed as O, then CN. Type 3
    // holds two octets for each character, high octet first: six octets give the three letters of
    // uri.
    struct Row {
        GeneralNameRecord record;
        const char* printed;
    } rows[] = {
        {nameRecord(1, cText("a@example.com")), "email:a@example.com"},
        {nameRecord(2, bytesOf("ia5.example"), 2), "DNS:ia5.example"},
        {nameRecord(3, cText("CN=Dir,O=Example")), "DirName:O = Example, CN = Dir"},
        {nameRecord(5, bytesOf(std::string("\0u\0r\0i", 6)), 3), "URI:uri"},
        {nameRecord(6, hexBytes("20010DB8000000000000000000000001")), "IP Address:2001:DB8:0:0:0:0:0:1"},
        {nameRecord(7, ZEPBuffer(arcs, sizeof arcs)), "Registered ID:1.3.6.1.4.1.32473.7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printed);
        ZEPASNGeneralName name(0);
        setGeneralNameFromRecord(name, row.record);
        EXPECT_EQ(zepkmtest::opensslGeneralName(name), row.printed);
    }
}

TEST(ValueBuilders, OtherNameIsTypeIdAndOneIA5String) {
    // The same eleven characters in four string types, which must all end as one identical
    // IA5String. For type 3 the length 22 is spelled out because the literal starts with a NUL;
    // without it std::string would come out empty.
    struct Row {
        uint32_t stringType;
        ZEPBuffer value;
    } rows[] = {
        {0, cText("other value")},
        {2, bytesOf("other value")},
        {5, bytesOf("other value")},
        {3, bytesOf(std::string("\0o\0t\0h\0e\0r\0 \0v\0a\0l\0u\0e", 22))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stringType);
        GeneralNameRecord record = nameRecord(0, row.value, row.stringType);
        // An otherName needs its type-id besides the value. It is handed over as a full DER
        // encoding; a record that leaves it empty is refused, as the Refusals test checks.
        record.otherNameType = oidDER("1.3.6.1.4.1.32473.9");
        ZEPASNGeneralName name(0);
        setGeneralNameFromRecord(name, record);
        const ZEPBuffer der = ZEPASNUtility::getDEREncoding(name);
        // d2i_GENERAL_NAME moves the pointer it is given past what it read, so it gets a copy and
        // the buffer's own pointer is left alone.
        const unsigned char* p = der.data();
        GENERAL_NAME* gn = d2i_GENERAL_NAME(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(gn, nullptr);
        ASSERT_EQ(gn->type, GEN_OTHERNAME);
        char type[64];
        // The last argument 1 asks for dotted numbers even where OpenSSL knows a name for the
        // identifier.
        OBJ_obj2txt(type, sizeof type, gn->d.otherName->type_id, 1);
        EXPECT_STREQ(type, "1.3.6.1.4.1.32473.9");
        ASSERT_EQ(gn->d.otherName->value->type, V_ASN1_IA5STRING);
        const ASN1_IA5STRING* s = gn->d.otherName->value->value.ia5string;
        // Pointer and length are both taken from the string, so a NUL kept from the C text row
        // would show up as a twelfth character and fail the comparison.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                              static_cast<size_t>(ASN1_STRING_length(s))),
                  "other value");
        GENERAL_NAME_free(gn);
    }
}

TEST(ValueBuilders, Refusals) {
    const ZEPBuffer text = cText("x.example");
    // A row's number of 0 means that some error code is expected without fixing which one; a null
    // text is not compared at all. An empty text is compared, so the row without an extension also
    // requires that the exception carries no text.
    struct Row {
        const char* what;
        std::function<void()> body;
        int number;
        const char* text;  // null: not compared
        const char* kind;
    } rows[] = {
        {"key usage above nine bits",
         [] {
             // KeyUsage has nine bits, 0 to 8, so 511 is the largest mask. 512 is bit 9 alone and
             // has no meaning in the extension.
             ZEPASNx509Extensions list(0);
             addKeyUsageExtension(list, {false, 512});
         },
         571002, "Unknown ZEPASNXKeyUsage type", "ZEPASNException"},
        {"no extension to set",
         [] { setExtensionValue(nullptr, ZEPASNNull(0), ZEPASNOID::VALUE_KeyUsage, 4, false); }, 571002, "",
         "ZEPException"},
        {"ediPartyName",
         [&] {
             ZEPASNGeneralName n(0);
             setGeneralNameFromRecord(n, nameRecord(4, text));
         },
         571002, nullptr, "ZEPException"},
        {"string type 1",
         [&] {
             // The name and its NUL are well formed here, so the refusal can come from the string
             // type alone. The next row does the same with 6, one past the highest type that is
             // taken.
             ZEPASNGeneralName n(0);
             setGeneralNameFromRecord(n, nameRecord(2, text, 1));
         },
         571002, nullptr, "ZEPException"},
        {"string type above 5",
         [&] {
             ZEPASNGeneralName n(0);
             setGeneralNameFromRecord(n, nameRecord(1, text, 6));
         },
         571002, nullptr, "ZEPException"},
        {"C text without a NUL inside the value",
         [] {
             // The nine characters come without a terminator while the type is left at 0. The end
             // of C text must be found inside the buffer, so the value is refused and not read
             // past its end.
             ZEPASNGeneralName n(0);
             setGeneralNameFromRecord(n, nameRecord(2, bytesOf("x.example")));
         },
         571002, nullptr, "ZEPException"},
        {"otherName C text without a NUL",
         [] {
             GeneralNameRecord r = nameRecord(0, bytesOf("other"));
             r.otherNameType = oidDER("1.2.3.4");
             ZEPASNGeneralName n(0);
             setGeneralNameFromRecord(n, r);
         },
         571002, nullptr, "ZEPException"},
        {"otherName without a type-id",
         [&] {
             ZEPASNGeneralName n(0);
             setGeneralNameFromRecord(n, nameRecord(0, text));
         },
         0, nullptr, "ZEPASNException"},
        {"alternative beyond the CHOICE",
         [&] {
             // The choices run from 0 to 7, so 8 is the first one outside. The error is the
             // codec's own code for a bad CHOICE and not 571002, which the refusals of record
             // contents above carry.
             ZEPASNGeneralName n(0);
             setGeneralNameFromRecord(n, nameRecord(8, text));
         },
         ZEPASN_ERR_BAD_CHOICE, nullptr, "ZEPASNException"},
        {"subject key identifier without a factory",
         [] {
             ZEPASNx509Extensions list(0);
             addSubjectKeyIdExtension(list, ZEPASNNull(0), nullptr, false);
         },
         571002, nullptr, "ZEPException"},
        {"extension record of no identifier",
         [] {
             // The members are the critical flag, the encoded identifier and the value. 0500 is a
             // well-formed NULL, so the identifier fails on its type and not on broken encoding.
             ZEPASNx509Extensions list(0);
             addExtensionRecords(list, {ExtensionRecord{false, hexBytes("0500"), hexBytes("0500")}});
         },
         0, nullptr, "ZEPASNException"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Raised r = raisedBy(row.body);
        // In the else branch a body that throws nothing also fails, since raisedBy then returns
        // the number 0.
        if (row.number) {
            EXPECT_EQ(r.number, row.number);
        } else {
            EXPECT_NE(r.number, 0);
        }
        if (row.text) {
            EXPECT_EQ(r.text, row.text);
        }
        EXPECT_EQ(r.kind, row.kind);
    }
}

TEST(ValueBuilders, RefusedKeyUsageLeavesTheListAsItWas) {
    ZEPASNx509Extensions list(0);
    addKeyUsageExtension(list, {false, 511});
    // The refusal must not leave a half-built second entry behind: a caller that catches the
    // exception still holds a list of one complete extension, which the size check confirms.
    EXPECT_THROW(addKeyUsageExtension(list, {false, 512}), ZEPASNException);
    EXPECT_EQ(list.size(), 1u);
}

TEST(ValueBuilders, RegisteredIdIgnoresBytesThatFillNoArc) {
    const uint32_t arcs[] = {1, 2};
    // Two arcs of four bytes make 8 bytes, and the two appended ones bring the value to 10.
    // Dividing by four gives two whole arcs; the remainder is dropped without an error and without
    // a third arc.
    ZEPBuffer value(arcs, sizeof arcs);
    value.append("\x05\x06", 2);  // 10 bytes: two arcs
    ZEPASNGeneralName name(0);
    setGeneralNameFromRecord(name, nameRecord(7, value));
    EXPECT_TRUE(name.registeredID.value.is_equal(arcs));
}

TEST(ValueBuilders, SubjectKeyIdIsTheDigestOfTheWholeEncoding) {
    ZEPASNOctetString key(0);
    ASSERT_EQ(key.set_value("\x01\x02\x03", 3), 0);
    // Two digests of one key: whole covers the five octets 04 03 01 02 03 with tag and length,
    // contents just the three octets inside. The extension must hold the first. Changing the
    // hashed range would change the identifiers of all keys and break matching with authority key
    // identifiers already issued.
    unsigned char whole[SHA_DIGEST_LENGTH], contents[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>("\x04\x03\x01\x02\x03"), 5, whole);
    SHA1(reinterpret_cast<const unsigned char*>("\x01\x02\x03"), 3, contents);
    ZEPASNx509Extensions list(0);
    // The two calls differ in the critical flag alone, so both entries must carry the same
    // identifier. The loop below checks each against both digests.
    addSubjectKeyIdExtension(list, key, &krytest::factory(), false);
    addSubjectKeyIdExtension(list, key, &krytest::factory(), true);
    ASSERT_EQ(list.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        ZEPASNOctetString id(0);
        ASSERT_EQ(ZEPASNUtility::getExtensionValue(*list.at(i), id), 0);
        ZEPBuffer bytes;
        ASSERT_EQ(id.get_value(bytes), 0);
        EXPECT_EQ(hex(bytes), hex(std::string(reinterpret_cast<char*>(whole), sizeof whole)));
        EXPECT_NE(hex(bytes), hex(std::string(reinterpret_cast<char*>(contents), sizeof contents)));
    }
    // Index 1 is the entry added as critical. The expected text is built in place because OpenSSL
    // prints the identifier as pairs of hex digits with colons between them.
    EXPECT_EQ(opensslExtensions(list)[1], (Printed{"subjectKeyIdentifier", true,
                                                   [&] {
                                                       std::string t;
                                                       for (unsigned char b : whole) {
                                                           // Room for two digits, the colon and the NUL of
                                                           // snprintf. Each octet is written with a colon after
                                                           // it, so one is left over at the end and is taken
                                                           // off after the loop.
                                                           char h[4];
                                                           std::snprintf(h, sizeof h, "%02X:", b);
                                                           t += h;
                                                       }
                                                       t.pop_back();
                                                       return t;
                                                   }()}));
}

// A certificate whose extensions are the records given (only the extensions
// are looked at).
void issuerWith(ZEPASNx509Certificate& issuer, const std::vector<ExtensionRecord>& records) {
    // With nothing to add, the optional extensions field is not touched at all. That keeps the
    // case of an issuer without extensions apart from the one whose extensions lack a key
    // identifier.
    if (records.empty()) return;
    addExtensionRecords(issuer.tbsCertificate.extensions.value, records);
}

TEST(ValueBuilders, AuthorityKeyIdFromTheIssuersFirstSubjectKeyId) {
    ZEPASNOctetString first(0), second(0);
    ASSERT_EQ(first.set_value("\xAA\xBB", 2), 0);
    ASSERT_EQ(second.set_value("\xCC", 1), 0);
    std::vector<ExtensionRecord> records;
    ZEPASNXBasicConstraints bc(0);
    // The 4 is the number of arcs: the certificate extension identifiers have the form 2.5.29.n.
    // This basicConstraints record comes first so that the search has to step over an extension
    // that does not match before it finds a key identifier.
    pushExtensionRecordArcs(records, ZEPASNOID::VALUE_BasicConstraints, 4, bc, true);
    pushExtensionRecordArcs(records, ZEPASNOID::VALUE_SubjectKeyIdentifier, 4, first, false);
    pushExtensionRecordArcs(records, ZEPASNOID::VALUE_SubjectKeyIdentifier, 4, second, false);
    ZEPASNx509Certificate issuer(0);
    issuerWith(issuer, records);

    ZEPASNx509Extensions list(0);
    addAuthorityKeyIdExtension(list, issuer, true);
    ASSERT_EQ(list.size(), 1u);
    ZEPBuffer value;
    ASSERT_EQ(list.at(0)->extnValue.get_value(value), 0);
    // Octet by octet: 30 04 is a SEQUENCE of four octets, 80 02 the context tag 0 with two, then
    // AA BB from the first key identifier. The second one, CC, must not appear, and neither may an
    // issuer name or serial number.
    EXPECT_EQ(hex(value), "30048002AABB");  // keyIdentifier only
    EXPECT_EQ(opensslExtensions(list), (std::vector<Printed>{{"authorityKeyIdentifier", true, "AA:BB"}}));

    // Taking 0 records gives an issuer without extensions, taking 1 leaves it with
    // basicConstraints alone. In both cases nothing is added and nothing is thrown, so a caller
    // that needs the extension has to look at the size of the list.
    for (size_t kept : {0u, 1u}) {  // no extensions; extensions without one
        ZEPASNx509Certificate none(0);
        issuerWith(none, std::vector<ExtensionRecord>(records.begin(), records.begin() + kept));
        ZEPASNx509Extensions unchanged(0);
        addAuthorityKeyIdExtension(unchanged, none, false);
        EXPECT_EQ(unchanged.size(), 0u) << kept;
    }
}

TEST(ValueBuilders, ExtensionRecordsReproduceTheExtension) {
    // Takes a list apart into records and builds a second one from them. Comparing the whole
    // encodings covers identifiers, critical flags, values and order in one step.
    ZEPASNx509Extensions original(0);
    addBasicConstraintsExtension(original, {true, true, 3, true});
    addKeyUsageExtension(original, {false, 6});
    std::vector<ExtensionRecord> records;
    for (uint32_t i = 0; i < original.size(); ++i) {
        const ZEPASNx509Extension& e = *original.at(i);
        bool critical = false;
        ASSERT_EQ(e.critical.get_value(critical), 0);
        ZEPBuffer value;
        ASSERT_EQ(e.extnValue.get_value(value), 0);
        // The octets inside extnValue are already an encoded element. Held as ANY they are written
        // out again as they stand; as an OCTET STRING they would get a second header and the copy
        // would differ.
        ZEPASNAny any(0);
        ASSERT_EQ(any.set_value(value.data(), value.size()), 0);
        pushExtensionRecord(records, e.extnID, any, critical);
    }
    ZEPASNx509Extensions copy(0);
    addExtensionRecords(copy, records);
    addExtensionRecords(copy, {});
    EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(copy)), hex(ZEPASNUtility::getDEREncoding(original)));
}

// ---- certificates and revocation lists ---------------------------------------------

struct Oid : ZEPASNObjectID {
    // Sets the value while constructing, so that an identifier can be made as a const or a
    // temporary. A constructor cannot use ASSERT, which returns from the function, hence the
    // EXPECT.
    Oid(const uint32_t* arcs, size_t count) : ZEPASNObjectID(0) { EXPECT_EQ(set_value(arcs, count), 0); }
};
// Builds pointer and arc count from one table name, so the two cannot drift apart. The pointer
// takes the ZEPASNOID:: qualifier while ZEPASNOID_ARCS is given the bare VALUE_ name. The argument
// is pasted to VALUE_, so it must be a plain name and not an expression.
#define ZEP_OID(table) Oid(ZEPASNOID::VALUE_##table, ZEPASNOID_ARCS(VALUE_##table))

// The text is in RFC 2253 order with the last component first: CN=Records CA,O=Example,C=US is
// encoded, and printed by OpenSSL, starting at C.
void nameOf(ZEPASNx500Name& name, const char* text) { ZEPASNUtility::setRFC2253CName(name, text); }

// Valid from an hour ago until 30 days ahead, in seconds, so that openssl verify, run right
// afterwards, finds the current time inside the period. An ASSERT that fails here leaves this
// helper but not the test that called it.
void validityOf(ZEPASNValidity& validity) {
    ZEPVariantTime now = ZEPVariantTime::now();
    ASSERT_EQ(validity.notBefore.set_value(ZEPVariantTime(now.get_value() - 3600)), 0);
    ASSERT_EQ(validity.notAfter.set_value(ZEPVariantTime(now.get_value() + 86400 * 30)), 0);
}

void serialOf(ZEPASNInteger& serial, long value) { ASSERT_EQ(serial.set_value(value), 0); }

// Writes the DER and has openssl turn it into PEM, which the verify commands of the tests then
// read. The conversion is itself a check that OpenSSL can parse the certificate. The returned path
// lies inside the TempDir, so the directory has to outlive its use.
std::string writeCertificate(const zepkmtest::TempDir& dir, const std::string& name,
                             const ZEPASNx509Certificate& certificate) {
    const ZEPBuffer der = ZEPASNUtility::getDEREncoding(certificate);
    zepkmtest::writeFile(dir.file(name + ".der"), der.toString());
    EXPECT_EQ(zepkmtest::run("openssl x509 -inform DER -in " + dir.file(name + ".der") + " -out " +
                             dir.file(name + ".pem") + " 2>/dev/null"),
              0);
    return dir.file(name + ".pem");
}

// A self-issued v3 CA and a leaf it signs, with unique identifiers, all
// four records and extension records.
struct Hierarchy {
    ZEPASNx509Certificate ca{0};
    ZEPASNx509Certificate leaf{0};
    // The CA has to be built before the leaf, which takes its authority key identifier and its
    // issuer from the finished certificate. Both are signed with the CA's private key; the leaf's
    // pair supplies just a public key, so callers may pass the same pair twice.
    void build(const ZEPKRYKeyPair& caKeys, const ZEPKRYKeyPair& leafKeys, const ZEPASNObjectID& algorithm) {
        const ZEPKRYAlgorithmFactory& factory = krytest::factory();
        ZEPASNx500Name caName(0), leafName(0);
        nameOf(caName, "CN=Records CA,O=Example,C=US");
        nameOf(leafName, "CN=records.example,O=Example,C=US");
        ZEPASNValidity validity(0);
        validityOf(validity);
        ZEPASNInteger serial(0);
        serialOf(serial, 1);
        // The version field counts from 0, so 2 stands for v3, which a certificate with extensions
        // needs.
        const long v3 = 2;
        ZEPASNSubjectPublicKeyInfo caKeyInfo(0);
        // The key blob is an encoded SubjectPublicKeyInfo. It is decoded so that the key
        // identifier below can be computed from the structure.
        ZEPASNUtility::setDEREncoding(caKeys.getPublicKey().getKeyBlob(), caKeyInfo);
        std::vector<ExtensionRecord> caRecords;
        ZEPASNOctetString caKeyId(0);
        ASSERT_EQ(caKeyId.set_value(ZEPKRYUtility::generateObjectId(caKeyInfo, factory)), 0);
        pushExtensionRecordArcs(caRecords, ZEPASNOID::VALUE_SubjectKeyIdentifier, 4, caKeyId, false);
        const BasicConstraintsRecord caBC{true, true, 0, false};
        // 32 is bit 5, keyCertSign, and 64 is bit 6, cRLSign. The first lets the CA issue the
        // leaf; the second is for the revocation lists that a later test verifies against this
        // same certificate.
        const KeyUsageRecord caKU{true, 32 | 64};
        // The null after the two algorithm identifiers is the issuer certificate: without one the
        // subject name is used as issuer too, which makes this certificate self-issued.
        signCertificate(ca, caKeys.getPrivateKey(), caKeys.getPublicKey(), caName, validity, serial, &factory, &v3,
                        nullptr, nullptr, &algorithm, nullptr, nullptr, nullptr, nullptr, &caBC, &caKU, &caRecords);

        ZEPASNBitString issuerId(0), subjectId(0);
        // The second argument counts bits, not bytes: 16 bits are the two octets A5 5A. The 17
        // bits of the next line take three octets, of which the last gives just its top bit, so
        // 0x80 leaves seven unused bits that are zero.
        ASSERT_EQ(issuerId.set_value(reinterpret_cast<const unsigned char*>("\xA5\x5A"), 16), 0);
        ASSERT_EQ(subjectId.set_value(reinterpret_cast<const unsigned char*>("\x0F\xF0\x80"), 17), 0);
        GeneralNamesRecord san, ian;
        san.names = {nameRecord(2, cText("records.example")), nameRecord(6, hexBytes("C0000202"))};
        ian.names = {nameRecord(1, cText("ca@example.com"))};
        const BasicConstraintsRecord leafBC{false, false, 0, false};
        const KeyUsageRecord leafKU{true, 1};
        std::vector<ExtensionRecord> leafRecords;
        addAuthorityKeyIdExtension(leaf.tbsCertificate.extensions.value, ca, false);  // scratch, then moved
        ZEPASNXAuthorityKeyID akid(0);
        // The value is read back into its own type so that it can be pushed as a record like the
        // others. The scratch entry is then deleted, and the identifier reaches the leaf through
        // leafRecords, behind the typed extensions.
        ASSERT_EQ(ZEPASNUtility::getExtensionValue(*leaf.tbsCertificate.extensions.value.at(0), akid), 0);
        leaf.tbsCertificate.extensions.value.delete_child(0);
        pushExtensionRecordArcs(leafRecords, ZEPASNOID::VALUE_AuthorityKeyIdentifier, 4, akid, false);
        ZEPASNSequenceOf<ZEPASNObjectID> eku(0);
        ASSERT_EQ(eku.add_child()->set_value(ZEPASNOID::VALUE_ExtendedKeyUsage_serverAuth), 0);
        pushExtensionRecordArcs(leafRecords, ZEPASNOID::VALUE_ExtendedKeyUsage, 4, eku, false);
        serialOf(serial, 2);
        // Here the CA is passed as issuer certificate, so the leaf's issuer name is the CA's
        // subject. The typed records come out as alternative names, basic constraints and key
        // usage, followed by leafRecords, which is the order the OpenSSL test looks for.
        signCertificate(leaf, caKeys.getPrivateKey(), leafKeys.getPublicKey(), leafName, validity, serial, &factory,
                        &v3, &issuerId, &subjectId, &algorithm, nullptr, &ca, &san, &ian, &leafBC, &leafKU,
                        &leafRecords);
    }
};

TEST(CertificatesFromRecords, OpenSSLReadsAndVerifiesThem) {
    struct Row {
        const char* what;
        const ZEPKRYKeyPair& keys;
        const uint32_t* arcs;
        size_t count;
        const char* algorithmName;
    } rows[] = {
        {"RSA-2048", krytest::rsa2048(), ZEPASNOID::VALUE_SHA256WithRSASignature,
         ZEPASNOID_ARCS(VALUE_SHA256WithRSASignature), "sha256WithRSAEncryption"},
        {"P-256", krytest::ecP256(), ZEPASNOID::VALUE_EC_ecdsa_with_SHA256, ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA256),
         "ecdsa-with-SHA256"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zepkmtest::TempDir dir;
        Hierarchy h;
        h.build(row.keys, row.keys, Oid(row.arcs, row.count));
        const std::string ca = writeCertificate(dir, "ca", h.ca);
        const std::string leaf = writeCertificate(dir, "leaf", h.leaf);

        // Starting at -1 makes the check for 0 fail if capture does not set the status.
        int status = -1;
        const std::string text = zepkmtest::capture("openssl x509 -noout -text -in " + leaf, &status);
        ASSERT_EQ(status, 0);
        EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos);
        EXPECT_NE(text.find(std::string("Signature Algorithm: ") + row.algorithmName), std::string::npos);
        EXPECT_NE(text.find("Issuer: C = US, O = Example, CN = Records CA"), std::string::npos);
        // The unique identifiers, and the extensions in the order given.
        const char* order[] = {"Issuer Unique ID:",
                               "a5:5a",
                               "Subject Unique ID:",
                               "0f:f0:80",
                               "X509v3 Subject Alternative Name:",
                               "DNS:records.example, IP Address:192.0.2.2",
                               "X509v3 Issuer Alternative Name:",
                               "email:ca@example.com",
                               "X509v3 Basic Constraints:",
                               "CA:FALSE",
                               "X509v3 Key Usage: critical",
                               "Digital Signature",
                               "X509v3 Authority Key Identifier:",
                               "X509v3 Extended Key Usage:",
                               "TLS Web Server Authentication"};
        // Each search starts where the previous item was found, so the loop checks the order as
        // well as the presence. A missing item leaves the position as it was, and the items after
        // it are still looked for.
        size_t at = 0;
        for (const char* item : order) {
            const size_t found = text.find(item, at);
            EXPECT_NE(found, std::string::npos) << item << "\n" << text;
            if (found != std::string::npos) at = found;
        }
        // By default openssl does not check the signature of a self-signed certificate it has been
        // told to trust. The option -check_ss_sig makes it do so; without it this line would say
        // nothing about how the CA was signed.
        EXPECT_EQ(zepkmtest::capture("openssl verify -check_ss_sig -trusted " + ca + " " + ca + " 2>&1", &status),
                  ca + ": OK\n");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(zepkmtest::capture("openssl verify -trusted " + ca + " " + leaf + " 2>&1", &status),
                  leaf + ": OK\n");
        EXPECT_EQ(status, 0);
    }
}

TEST(CertificatesFromRecords, DifferentInnerAndOuterIdentifiersAreRefused) {
    zepkmtest::TempDir dir;
    const ZEPKRYKeyPair& keys = krytest::rsa2048();
    ZEPASNx500Name name(0);
    nameOf(name, "CN=Mismatch");
    ZEPASNValidity validity(0);
    validityOf(validity);
    ZEPASNInteger serial(0);
    serialOf(serial, 9);
    const long v3 = 2;
    // One identifier goes into the to-be-signed part, the other beside the signature. X.509
    // requires them to be equal. signCertificate writes both as given and does not compare them,
    // so the refusal this test expects comes from OpenSSL.
    const Oid inner = ZEP_OID(SHA256WithRSASignature);
    const Oid outer = ZEP_OID(SHA384WithRSASignature);
    ZEPASNx509Certificate certificate(0);
    signCertificate(certificate, keys.getPrivateKey(), keys.getPublicKey(), name, validity, serial,
                    &krytest::factory(), &v3, nullptr, nullptr, &inner, &outer, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
    EXPECT_TRUE(certificate.tbsCertificate.signature.algorithm.is_equal(ZEPASNOID::VALUE_SHA256WithRSASignature));
    EXPECT_TRUE(certificate.signatureAlgorithm.algorithm.is_equal(ZEPASNOID::VALUE_SHA384WithRSASignature));
    const std::string pem = writeCertificate(dir, "mismatch", certificate);
    // Starts at 0, the opposite of the tests that expect success: were the status left unset, the
    // check for a non-zero value would fail instead of passing by accident.
    int status = 0;
    zepkmtest::capture("openssl verify -check_ss_sig -trusted " + pem + " " + pem + " 2>&1", &status);
    EXPECT_NE(status, 0);
}

TEST(CertificatesFromRecords, FieldsAsGiven) {
    const ZEPKRYKeyPair& keys = krytest::ecP256();
    ZEPASNx500Name name(0);
    nameOf(name, "CN=Plain v1");
    ZEPASNValidity validity(0);
    validityOf(validity);
    ZEPASNInteger serial(0);
    serialOf(serial, 77);
    // The version field holds 0 for v1. It is the default value, so DER leaves it out, yet a
    // reader must still get 0 back from the absent field.
    const long v1 = 0;
    const Oid algorithm = ZEP_OID(EC_ecdsa_with_SHA256);
    ZEPASNx509Certificate certificate(0);
    // Only the to-be-signed identifier: it serves for both.
    signCertificate(certificate, keys.getPrivateKey(), keys.getPublicKey(), name, validity, serial,
                    &krytest::factory(), &v1, nullptr, nullptr, &algorithm, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr);
    ZEPASNx509Certificate read(0);
    // The checks run on a decoded copy, so they see what was written and not what signCertificate
    // left in memory.
    ASSERT_EQ(zepkmtest::decodeInto(read, ZEPASNUtility::getDEREncoding(certificate).toString()), 0);
    const ZEPASNTBSCertificate& tbs = read.tbsCertificate;
    long version = -1;
    ASSERT_EQ(tbs.version.get_value(version), 0);
    EXPECT_EQ(version, 0);
    // v1 is the default and not written: the serial number comes first.
    const ZEPBuffer tbsDer = ZEPASNUtility::getDEREncoding(tbs);
    ZEPASNHeader header;
    ASSERT_EQ(ZEPASNCodec::parseHeader(tbsDer.data(), tbsDer.size(), header), 0);
    // The octet right after the SEQUENCE header is the tag of the first field. 0x02 is the INTEGER
    // of the serial number; a version that had been written would put 0xA0 there.
    EXPECT_EQ(tbsDer[header.headerLength], 0x02);
    EXPECT_FALSE(tbs.extensions.is_present());
    EXPECT_FALSE(tbs.issuerUniqueID.is_present());
    EXPECT_EQ(tbs.issuer.compare(name), 0);  // self-issued without an issuer certificate
    EXPECT_TRUE(tbs.signature.algorithm.is_equal(ZEPASNOID::VALUE_EC_ecdsa_with_SHA256));
    EXPECT_TRUE(read.signatureAlgorithm.algorithm.is_equal(ZEPASNOID::VALUE_EC_ecdsa_with_SHA256));
    // Encoding the decoded key again must give the blob octet for octet, since identifiers and
    // signatures are computed over such encodings.
    EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(tbs.subjectPublicKeyInfo)), hex(keys.getPublicKey().getKeyBlob()));
    EXPECT_TRUE(ZEPKRYUtility::isSelfSigned(read, krytest::factory()));
}

TEST(CertificatesFromRecords, Refusals) {
    const ZEPKRYKeyPair& keys = krytest::ecP256();
    ZEPASNx500Name name(0);
    nameOf(name, "CN=Refused");
    ZEPASNValidity validity(0);
    validityOf(validity);
    ZEPASNInteger serial(0);
    serialOf(serial, 1);
    const long v3 = 2;

    // No version: refused before anything is read from it.
    ZEPASNTBSCertificate tbs(0);
    // The null after the serial number is the version. It is passed by pointer and has no default,
    // so v1 too must be asked for with a 0.
    EXPECT_EQ(raisedBy([&] {
                  buildTBSCertificate(tbs, keys.getPublicKey(), name, validity, serial, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
              }).number,
              571002);

    // No identifier: refused, with the to-be-signed part filled.
    ZEPASNx509Certificate certificate(0);
    EXPECT_EQ(raisedBy([&] {
                  signCertificate(certificate, keys.getPrivateKey(), keys.getPublicKey(), name, validity, serial,
                                  &krytest::factory(), &v3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
              }).number,
              571002);
    // The refusal does not roll back what was filled in before it: the subject is set while the
    // signature is absent. A caller that catches the exception holds an unfinished certificate.
    EXPECT_EQ(certificate.tbsCertificate.subject.compare(name), 0);
    EXPECT_FALSE(certificate.signature.is_present());

    ZEPASNCertificateList list(0);
    ZEPASNCorviTime now(0);
    ASSERT_EQ(now.set_now(), 0);
    // Neither a version nor an algorithm identifier is given. As with the certificate, the issuer
    // has been filled in by the time of the refusal.
    EXPECT_EQ(raisedBy([&] {
                  signRevocationList(list, keys.getPrivateKey(), name, now, &krytest::factory(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
              }).number,
              571002);
    EXPECT_EQ(list.tbsCertList.issuer.compare(name), 0);

    // A null entry of a revoked list is refused, not read.
    RevokedEntryRecord entry;
    serialOf(entry.serialNumber, 5);
    ASSERT_EQ(entry.revocationDate.set_now(), 0);
    RevokedEntryList revoked;
    // The list holds pointers and not copies, so the entries must outlive it. The null stands
    // behind a good entry, which means it has to be caught while the list is being walked and not
    // just at its start.
    revoked.entries = {&entry, nullptr};
    ZEPASNRevokedCertificates entries(0);
    EXPECT_EQ(raisedBy([&] { addRevokedEntries(entries, revoked); }).number, 571002);
}

TEST(CertificatesFromRecords, EncryptedSymmetricKeyIsEncryptedForTheSubject) {
    zepkmtest::TempDir dir;
    const ZEPKRYKeyPair& keys = krytest::rsa2048();
    ZEPASNx500Name name(0);
    nameOf(name, "CN=Secret Holder");
    ZEPASNValidity validity(0);
    validityOf(validity);
    ZEPASNInteger serial(0);
    serialOf(serial, 3);
    const long v3 = 2;
    const Oid algorithm = ZEP_OID(SHA256WithRSASignature);
    // 32 octets, the plain text that decryption must give back. An RSA key pair is used here
    // because the value is encrypted directly with the subject's public key.
    const std::string secret = "0123456789abcdef0123456789abcdef";
    // Both records ask for critical. The first has the identifier that gets special treatment and
    // comes out encrypted and not critical; the second shows that the others keep their flag and
    // their value.
    std::vector<ExtensionRecord> records = {
        {true, ZEPASNUtility::getDEREncoding(ZEP_OID(ZEP_EncryptedSymmetricKey)), bytesOf(secret)},
        {true, oidDER("1.3.6.1.4.1.32473.55"), hexBytes("0500")},
    };
    ZEPASNx509Certificate certificate(0);
    signCertificate(certificate, keys.getPrivateKey(), keys.getPublicKey(), name, validity, serial,
                    &krytest::factory(), &v3, nullptr, nullptr, &algorithm, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, &records);
    EXPECT_TRUE(records[0].critical);  // the caller's records stay as they were
    const ZEPASNx509Extensions& list = certificate.tbsCertificate.extensions.value;
    ASSERT_EQ(list.size(), 2u);
    bool critical = true;
    ASSERT_EQ(list.at(0)->critical.get_value(critical), 0);
    EXPECT_FALSE(critical);
    ZEPBuffer encrypted;
    ASSERT_EQ(list.at(0)->extnValue.get_value(encrypted), 0);
    // One block of a 2048-bit RSA key: 2048 / 8 = 256 octets. The ciphertext fills extnValue
    // directly, with no ASN.1 header of its own.
    EXPECT_EQ(encrypted.size(), 256u);
    ASSERT_EQ(list.at(1)->critical.get_value(critical), 0);
    EXPECT_TRUE(critical);
    // 30 12 announces 18 octets: 11 for the identifier, 3 for the critical flag 01 01 FF and 4 for
    // the OCTET STRING around 05 00. Within the identifier 32473 is written as 81 FD 59, since 1 *
    // 16384 + 125 * 128 + 89 = 32473.
    EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(*list.at(1))), "301206092B0601040181FD59370101FF04020500");

    zepkmtest::writeFile(dir.file("value.bin"), encrypted.toString());
    zepkmtest::writeFile(dir.file("key.der"), keys.getPrivateKey().getPrivateKeyInfo().toString());
    int status = -1;
    // No padding option is given, so pkeyutl applies its default for RSA, PKCS #1 v1.5. Encrypting
    // with another padding would make this comparison fail.
    EXPECT_EQ(zepkmtest::capture("openssl pkeyutl -decrypt -keyform DER -inkey " + dir.file("key.der") + " -in " +
                                     dir.file("value.bin"),
                                 &status),
              secret);
    EXPECT_EQ(status, 0);
}

TEST(RevocationListsFromRecords, OpenSSLVerifiesAndListsThem) {
    for (const ZEPKRYKeyPair* keys : {&krytest::rsa2048(), &krytest::ecP256()}) {
        // Compares addresses, so it relies on krytest::rsa2048() returning the same object on each
        // call.
        const bool rsa = keys == &krytest::rsa2048();
        SCOPED_TRACE(rsa ? "RSA-2048" : "P-256");
        zepkmtest::TempDir dir;
        Hierarchy h;
        const Oid algorithm = rsa ? ZEP_OID(SHA256WithRSASignature) : ZEP_OID(EC_ecdsa_with_SHA256);
        // One pair serves as both CA and leaf key. Of the result this test uses the CA: its
        // subject as issuer of the lists and its certificate, with the cRLSign bit, to verify
        // them.
        h.build(*keys, *keys, algorithm);
        const std::string ca = writeCertificate(dir, "ca", h.ca);
        // A reference into h.ca, which lives until the end of this round of the loop.
        const ZEPASNx500Name& issuer = h.ca.tbsCertificate.subject;
        ZEPASNCorviTime thisUpdate(0), nextUpdate(0);
        ASSERT_EQ(thisUpdate.set_now(), 0);
        ASSERT_EQ(nextUpdate.set_now(), 0);
        // 24 * 7 = 168 hours, one week after the start, so that the list is current when openssl
        // reads it.
        ASSERT_EQ(nextUpdate.add_hours(24 * 7), 0);

        RevokedEntryRecord first, second;
        serialOf(first.serialNumber, 0x1234);
        ASSERT_EQ(first.revocationDate.set_now(), 0);
        serialOf(second.serialNumber, 0x77);
        ASSERT_EQ(second.revocationDate.set_now(), 0);
        ZEPASNEnumerated reason(0);
        ASSERT_EQ(reason.set_value(1L), 0);  // keyCompromise
        // The second entry gets a reason and the first has no extensions, so one list covers both
        // shapes of an entry.
        pushExtensionRecordArcs(second.extensions, ZEPASNOID::VALUE_CRLReason, 4, reason, false);
        RevokedEntryList revoked;
        revoked.entries = {&first, &second};
        ZEPASNInteger number(0);
        ASSERT_EQ(number.set_value(42L), 0);
        std::vector<ExtensionRecord> crlExtensions;
        pushExtensionRecordArcs(crlExtensions, ZEPASNOID::VALUE_CRLNumber, 4, number, false);
        // The version field counts from 0, so 1 stands for v2, the version that allows extensions
        // in a revocation list and its entries.
        const int64_t v2 = 1;

        struct Case {
            const char* name;
            const RevokedEntryList* revoked;
            const std::vector<ExtensionRecord>* extensions;
        } cases[] = {{"full", &revoked, &crlExtensions}, {"bare", nullptr, nullptr}};
        // The bare case passes a list without entries instead of a null pointer. It must come out
        // like no list at all: the field is left out, not written as an empty SEQUENCE, which
        // is_present() confirms further down.
        RevokedEntryList noEntries;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ZEPASNCertificateList list(0);
            signRevocationList(list, keys->getPrivateKey(), issuer, thisUpdate, &krytest::factory(), &v2,
                               &nextUpdate, &algorithm, nullptr, c.revoked ? c.revoked : &noEntries, c.extensions);
            const std::string file = dir.file(std::string(c.name) + ".crl");
            zepkmtest::writeFile(file, ZEPASNUtility::getDEREncoding(list).toString());
            int status = -1;
            // The -CAfile option makes openssl crl check the signature. It reports the result on
            // the error stream, which 2>&1 brings into the captured text.
            EXPECT_EQ(zepkmtest::capture("openssl crl -inform DER -in " + file + " -CAfile " + ca + " -noout 2>&1",
                                         &status),
                      "verify OK\n");
            EXPECT_EQ(status, 0);
            const std::string text = zepkmtest::capture("openssl crl -inform DER -in " + file + " -noout -text");
            EXPECT_NE(text.find("Version 2 (0x1)"), std::string::npos) << text;
            if (c.revoked) {
                // OpenSSL prints serial numbers in hex, so 0x1234 appears as 1234. The positions
                // are compared to show that entries keep the order given and are not sorted by
                // number: 1234 stays ahead of the smaller 77.
                const size_t a = text.find("Serial Number: 1234");
                const size_t b = text.find("Serial Number: 77");
                EXPECT_NE(a, std::string::npos) << text;
                EXPECT_NE(b, std::string::npos) << text;
                EXPECT_LT(a, b);
                EXPECT_NE(text.find("Key Compromise"), std::string::npos) << text;
                EXPECT_NE(text.find("X509v3 CRL Number:"), std::string::npos) << text;
            } else {
                EXPECT_NE(text.find("No Revoked Certificates."), std::string::npos) << text;
                // The heading itself must be missing, which together with is_present() below shows
                // that a null extensions pointer leaves the field out.
                EXPECT_EQ(text.find("CRL extensions"), std::string::npos) << text;
                EXPECT_FALSE(list.tbsCertList.revokedCertificates.is_present());
                EXPECT_FALSE(list.tbsCertList.crlExtensions.is_present());
            }
            // Just the to-be-signed identifier was passed, with null for the outer one, so the
            // first has to be used in both places.
            EXPECT_TRUE(list.tbsCertList.signature.algorithm.is_equal(algorithm));
            EXPECT_TRUE(list.signatureAlgorithm.algorithm.is_equal(algorithm));
        }
    }
}

}  // namespace
