// ASN.1 test utilities: the text dump of extensions and names, on inputs
// made by OpenSSL, and its facts against openssl's own printing.
#include <gtest/gtest.h>

#include <openssl/conf.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "asn1support.h"
#include "testsupport.h"
#include "zepasnbuilder.h"
#include "zepstoreitem.h"
#include "zeputility_text.h"

namespace {

using Spec = std::pair<std::string, std::string>;

// Checks the text that printExtensions and printGeneralName write for X.509 extensions, in two
// ways. The golden tests let OpenSSL encode an extension list as DER, through opensslMade from
// config text or opensslValue from a filled structure; dumpOf decodes and prints it, and the whole
// text must match. FactsMatchOpenSSL has the openssl command make a certificate instead, then
// reduces openssl's printing and the dump of each extension to Facts lists, which must agree in
// content and order. The sections here are the ones that "dirName:dir" and the distribution point
// value "dp" refer to.
const char kSections[] =
    "[dir]\nCN = Dir Name\nO = Example\n"
    "[dp]\nfullname = URI:http://crl.example/ca.crl,DNS:crl.example,dirName:dir\n"
    "reasons = keyCompromise\nCRLissuer = DNS:issuer.example\n";

// The caller owns the empty list. Both makers below pass it on to listDER, which frees it.
STACK_OF(X509_EXTENSION)* newList() { return sk_X509_EXTENSION_new_null(); }

// Consumes the list: it is freed here together with its extensions, so a caller must not use it
// afterwards. Because der starts as null, i2d_X509_EXTENSIONS allocates the buffer itself, and
// OPENSSL_free has to release it once the bytes are copied. A negative result from a failed
// encoding gives an empty string.
std::string listDER(STACK_OF(X509_EXTENSION)* list) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_EXTENSIONS(list, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
    return out;
}

// The extensions OpenSSL makes of name and "[critical,]value" pairs
// (X509V3_EXT_nconf, with the sections above), as DER Extensions.
std::string opensslMade(const std::vector<Spec>& specs) {
    // The config has to outlive the loop below, since X509V3_EXT_nconf looks up sections such as
    // "dir" and "dp" in it while it builds a value.
    CONF* conf = NCONF_new(nullptr);
    BIO* sections = BIO_new_mem_buf(kSections, -1);
    long line = 0;
    EXPECT_EQ(NCONF_load_bio(conf, sections, &line), 1);
    BIO_free(sections);
    X509V3_CTX ctx;
    // No issuer or subject certificate is set, so a value computed from one, such as
    // subjectKeyIdentifier=hash, cannot be made here. Rows must spell such bytes out.
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    X509V3_set_nconf(&ctx, conf);
    STACK_OF(X509_EXTENSION)* list = newList();
    for (const Spec& s : specs) {
        X509_EXTENSION* x = X509V3_EXT_nconf(conf, &ctx, s.first.c_str(), s.second.c_str());
        EXPECT_NE(x, nullptr) << s.first << "=" << s.second;
        // The list takes over the extension, and listDER frees it. An extension that OpenSSL
        // refuses has already failed the expectation above and is left out, so the remaining ones
        // are still encoded.
        if (x) sk_X509_EXTENSION_push(list, x);
    }
    NCONF_free(conf);
    return listDER(list);
}

// One extension OpenSSL encodes from its own structure.
std::string opensslValue(int nid, void* value) {
    STACK_OF(X509_EXTENSION)* list = newList();
    // The 0 marks the extension as not critical. OpenSSL only reads value to encode it, so each
    // caller still owns its structure and frees it after this returns.
    X509_EXTENSION* x = X509V3_EXT_i2d(nid, 0, value);
    EXPECT_NE(x, nullptr);
    if (x) sk_X509_EXTENSION_push(list, x);
    return listDER(list);
}

// Ownership moves inwards: set0 hands the string to the name without copying, so freeing the name
// frees both. The caller in turn gives the name to a larger structure.
GENERAL_NAME* dnsName(const char* text) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    ASN1_STRING_set(s, text, -1);
    GENERAL_NAME_set0_value(name, GEN_DNS, s);
    return name;
}

// Takes an explicit length, so the bytes may include zeros. OpenSSL copies them into the new
// string, which the caller owns.
ASN1_OCTET_STRING* octets(const char* bytes, int length) {
    ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(s, reinterpret_cast<const unsigned char*>(bytes), length);
    return s;
}

// Makes the three shapes of the value that the dump must handle: key identifier alone, issuer with
// serial, or all of them. Parts that are not asked for stay null and are absent from the DER. The
// serial 0x1234 is encoded as the two bytes that the golden text shows as "HEX 12 34". Freeing
// akid also frees the parts attached to it.
std::string authorityKeyId(bool keyId, bool issuerAndSerial) {
    AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
    if (keyId) akid->keyid = octets("\x01\x02\x03", 3);
    if (issuerAndSerial) {
        akid->issuer = sk_GENERAL_NAME_new_null();
        sk_GENERAL_NAME_push(akid->issuer, dnsName("ca.example"));
        akid->serial = ASN1_INTEGER_new();
        ASN1_INTEGER_set(akid->serial, 0x1234);
    }
    std::string der = opensslValue(NID_authority_key_identifier, akid);
    AUTHORITY_KEYID_free(akid);
    return der;
}

// A new BIT STRING has no bits set, so its DER is 03 01 00: one content byte, the count of unused
// bits. The dump must then print the label with an empty list after it.
std::string emptyKeyUsage() {
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    std::string der = opensslValue(NID_key_usage, bits);
    ASN1_BIT_STRING_free(bits);
    return der;
}

std::string subtreeWithBounds() {
    NAME_CONSTRAINTS* nc = NAME_CONSTRAINTS_new();
    nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
    GENERAL_SUBTREE* subtree = GENERAL_SUBTREE_new();
    // GENERAL_SUBTREE_new already allocates a base, which would leak if the pointer were simply
    // overwritten.
    GENERAL_NAME_free(subtree->base);
    subtree->base = dnsName("bounded.example");
    subtree->minimum = ASN1_INTEGER_new();
    ASN1_INTEGER_set(subtree->minimum, 1);
    subtree->maximum = ASN1_INTEGER_new();
    ASN1_INTEGER_set(subtree->maximum, 5);
    // From here the subtree belongs to nc, so the single NAME_CONSTRAINTS_free below releases the
    // base and both bounds too.
    sk_GENERAL_SUBTREE_push(nc->permittedSubtrees, subtree);
    std::string der = opensslValue(NID_name_constraints, nc);
    NAME_CONSTRAINTS_free(nc);
    return der;
}

std::string ediPartyName() {
    EDIPARTYNAME* edi = EDIPARTYNAME_new();
    // The new structure comes with a party name string already allocated; it is freed before a
    // UTF8String takes its place. The optional name assigner is left null, which is why the golden
    // text shows its part as "none selected".
    ASN1_STRING_free(edi->partyName);
    edi->partyName = ASN1_UTF8STRING_new();
    ASN1_STRING_set(edi->partyName, "party", -1);
    GENERAL_NAME* name = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(name, GEN_EDIPARTY, edi);
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    sk_GENERAL_NAME_push(names, name);
    std::string der = opensslValue(NID_subject_alt_name, names);
    // names owns name, which owns edi, so this one call releases the whole chain.
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
    return der;
}

// What one dump produced. text is filled even when threw is true, so a test can pin down how much
// was written before the exception.
struct Dump {
    std::string text;
    bool threw = false;
};

// Decodes the DER into a list and prints it. A decoding failure is reported through EXPECT_EQ and
// the dump still runs. A ZEPException is part of the result, while an exception of another type
// passes through to the test.
Dump dumpOf(const std::string& der) {
    ZEPASNx509Extensions list(0);
    EXPECT_EQ(zepkmtest::decodeInto(list, der), 0);
    std::ostringstream out;
    Dump d;
    try {
        printExtensions(out, list);
    } catch (const ZEPException&) {
        d.threw = true;
    }
    // Read after the handler, so it also collects the partial text of a dump that stopped midway.
    d.text = out.str();
    return d;
}

// The tag as hex digits, two for each byte. The golden row uses the text both as the
// subjectKeyIdentifier value given to OpenSSL and, cut after 32 digits, to build the two expected
// lines of the dump, the first of them holding 16 bytes.
std::string requestTagHex() {
    return ZEPUtility::binaryToHexString(ZEPKeyCertReqItem::getCertificateRequestTag());
}

// Puts a space before each pair of digits, the first included: "0102AB" gives " 01 02 AB". An
// expected text therefore needs no space of its own between "HEX" and the bytes.
std::string spacedHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) out += " " + hex.substr(i, 2);
    return out;
}

// Each row pairs an encoded list with the exact text of its dump, including blank lines and odd
// spacing, so a change of one space in the printer fails here. The rows are all built before the
// loop starts; an extension that OpenSSL cannot make is therefore reported by opensslMade with its
// name and value, not under the trace of a row.
TEST(ExtensionDump, GoldenTexts) {
    struct Row {
        const char* what;
        std::string der;
        std::string text;
        // Set in the rows whose value is a DER NULL (05 00) where another type is expected. Their
        // text ends where the dump stopped, so the keyUsage that follows the broken
        // basicConstraints must not appear.
        bool threw = false;
    } rows[] = {
        {"critical basic constraints with a path length",
         opensslMade({{"basicConstraints", "critical,CA:TRUE,pathlen:0"}}),
         "    basicConstraints\n        ca = true\n        pathLen = 0\n        critical\n"},
        {"basic constraints of an end entity", opensslMade({{"basicConstraints", "CA:FALSE"}}),
         "    basicConstraints\n        ca = false\n"},
        {"key usage", opensslMade({{"keyUsage", "digitalSignature,keyEncipherment"}}),
         "    key usage: digitalSignature, keyEncipherment\n"},
        {"key usage, every bit", opensslMade({{"keyUsage",
                                               "digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,"
                                               "keyAgreement,keyCertSign,cRLSign,encipherOnly,decipherOnly"}}),
         "    key usage: digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement, "
         "keyCertSign, cRLSign, encipherOnly, decipherOnly\n"},
        {"key usage without bits", emptyKeyUsage(), "    key usage: \n"},
        {"extended key usage names, then identifiers without a name",
         opensslMade({{"extendedKeyUsage",
                       "serverAuth,1.2.3.4,clientAuth,codeSigning,emailProtection,timeStamping,OCSPSigning,nsSGC,"
                       "anyExtendedKeyUsage,ipsecEndSystem,ipsecTunnel,ipsecUser,1.3.6.1.5.5.8.2.2,msCodeInd"}}),
         "    eku\n        serverAuth\n        1.2.3.4\n        clientAuth\n        codeSigning\n"
         "        emailProtection\n        timeStamping\n        ocspSigning\n        SSLStepUpApproval\n"
         "        any\n        IPsec end system\n        IPsec tunnel\n        IPsec user\n"
         "        iKEIntermediate\n        1.3.6.1.4.1.311.2.1.21\n"},
        {"policies", opensslMade({{"certificatePolicies", "2.5.29.32.0,1.2.3.4"}}),
         "    certificatePolicies\n        any\n        1.2.3.4\n"},
        {"one DNS name on the label's line", opensslMade({{"subjectAltName", "DNS:www.example.com"}}),
         "    subjectAlternativeNamedNSName: www.example.com\n\n"},
        {"every kind of name; the path length after an IPv6 address stays decimal",
         opensslMade({{"subjectAltName",
                       "IP:192.0.2.1,IP:2001:db8::1,email:a@example.com,URI:http://x/,RID:1.2.3.4,dirName:dir,"
                       "otherName:1.2.3.4;IA5STRING:other"},
                      {"basicConstraints", "CA:TRUE,pathlen:10"}}),
         "    subjectAlternativeNameiPAddress: 192.0.2.1\n\niPAddress: 2001:db8:0:0:0:0:0:1\n\n"
         "rfc822Name: a@example.com\n\nuniformResourceID: http://x/\n\nregisteredID: 1.2.3.4 (1.2.3.4) \n\n"
         "directoryname: O=Example,CN=Dir Name\n\n"
         "otherName: 1.2.3.4 (1.2.3.4) \xA0\x07\x16\x05other\n\n"
         "    basicConstraints\n        ca = true\n        pathLen = 10\n"},
        {"an identifier with a registered name", opensslMade({{"subjectAltName", "RID:2.5.4.3"}}),
         "    subjectAlternativeNameregisteredID: commonName (2.5.4.3) \n\n"},
        {"EDI party name", ediPartyName(),
         "    subjectAlternativeNameediPartyName: ZEPASNExplicit [optional]\n"
         "  ZEPASNDirectoryString (none selected) [optional]\n"
         " ZEPASNExplicit [constructed read encoded]\n  ZEPASNDirectoryString\n"
         "    ZEPASNUTF8String party [valid read encoded]\n\n\n"},
        {"issuer alternative name", opensslMade({{"issuerAltName", "critical,DNS:ca.example"}}),
         "    issuerAlternativeNamedNSName: ca.example\n\n        critical\n"},
        {"distribution point by URI", opensslMade({{"crlDistributionPoints", "URI:http://crl.example/ca.crl"}}),
         "    CRLDistributionPoints\n      fullname:\n"
         "      uniformResourceID:ZEPASNIA5String http://crl.example/ca.crl [valid]\n\n"},
        {"distribution point with reasons, issuer and names of three kinds", opensslMade({{"crlDistributionPoints", "dp"}}),
         "    CRLDistributionPoints\n"
         "        reasons:ZEPASNImplicit IMPLICIT [optional read encoded]\n  ZEPASNNamedBits 0640 [valid optional]\n\n"
         "        cRLIssuer:ZEPASNImplicit IMPLICIT [optional constructed read encoded]\n"
         "  ZEPASNSequenceOf [valid optional constructed read]\n    ZEPASNGeneralName\n"
         "      ZEPASNImplicit IMPLICIT [read encoded]\n        ZEPASNIA5String issuer.example [valid]\n\n"
         "      fullname:\n"
         "      uniformResourceID:ZEPASNIA5String http://crl.example/ca.crl [valid]\n\n"
         "      ?:dNSName: crl.example\n"
         "      directoryname:O=Example,CN=Dir Name\n"},
        {"name constraints; an address with its mask",
         opensslMade({{"nameConstraints", "permitted;DNS:.example.com,excluded;IP:192.168.0.0/255.255.0.0"}}),
         "    NameConstraints\n      permittedSubtrees:base:dNSName: .example.com\n"
         "      excludedSubtrees:base:iPAddress: ? 8\n"},
        {"subtree bounds", subtreeWithBounds(),
         "    NameConstraints\n      permittedSubtrees:base:dNSName: bounded.example\n minimum: 01\n maximum: 05\n"
         "      excludedSubtrees:"},
        {"authority information access",
         opensslMade({{"authorityInfoAccess", "OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/ca.der"}}),
         "    AuthorityInfoAccess\n    ocsp (1.3.6.1.5.5.7.48.1)\n      accessLocation:uniformResourceID: http://ocsp.example/\n"
         "    caIssuers (1.3.6.1.5.5.7.48.2)\n      accessLocation:uniformResourceID: http://ca.example/ca.der\n"},
        {"authority key identifier of all three parts", authorityKeyId(true, true),
         "    AuthorityKeyIdentifier\n      keyIdentifier: HEX 01 02 03\n"
         "      authorityIdentifier:dNSName: ca.example\n\n      authorityCertSerialNumber: HEX 12 34\n\n"},
        {"authority key identifier without key identifier", authorityKeyId(false, true),
         "    AuthorityKeyIdentifier\n      keyIdentifier:\n"
         "      authorityIdentifier:dNSName: ca.example\n\n      authorityCertSerialNumber: HEX 12 34\n\n"},
        {"authority key identifier of the key identifier only", authorityKeyId(true, false),
         "    AuthorityKeyIdentifier\n      keyIdentifier: HEX 01 02 03\n"
         "      authorityIdentifier:      authorityCertSerialNumber:\n"},
        {"subject key identifier", opensslMade({{"subjectKeyIdentifier", "0102AB"}}),
         "    SubjectKeyIdentifier\n      keyIdentifier: HEX 01 02 AB\n"},
        {"subject key identifier that is no OCTET STRING", opensslMade({{"subjectKeyIdentifier", "DER:0102"}}),
         "    SubjectKeyIdentifier\n      keyIdentifier: HEX 01 02\n"},
        {"request tag, the next extension on a line of its own",
         opensslMade({{"subjectKeyIdentifier", requestTagHex()}, {"keyUsage", "critical,cRLSign"}}),
         "    SubjectKeyIdentifier\n      keyIdentifier: HEX" + spacedHex(requestTagHex().substr(0, 32)) + "\n    " +
             spacedHex(requestTagHex().substr(32)) +
             "\n      Velmora Certificate Request\n    key usage: cRLSign\n        critical\n"},
        {"unknown critical extension", opensslMade({{"1.2.3.4", "critical,DER:3003020105"}}),
         "    1.2.3.4 (1.2.3.4)\n         ? 30 03 02 01 05\n        critical\n"},
        {"value that does not decode stops the dump after its first line",
         opensslMade({{"basicConstraints", "DER:0500"}, {"keyUsage", "cRLSign"}}), "    basicConstraints\n", true},
        {"key usage that does not decode", opensslMade({{"keyUsage", "DER:0500"}}), "    key usage: ", true},
    };
    // Some expected numbers follow from the DER. The reasons value "0640" is keyCompromise, bit 1
    // of a BIT STRING: the byte 0x40 preceded by its 6 unused bits. The excluded address prints as
    // "? 8" because the 4 bytes of the address and the 4 of its mask make a length that is not an
    // IP address.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Dump d = dumpOf(row.der);
        EXPECT_EQ(d.text, row.text);
        EXPECT_EQ(d.threw, row.threw);
    }
}

// IPv6 groups are written in hex, and the format flags of a stream persist. If the printer left
// hex switched on, the caller's 255 would come out as "ff". The golden row with pathlen:10 after
// an IPv6 address guards the same rule within a single dump, where a leak would print "a".
TEST(ExtensionDump, StreamFormatStaysAsTheCallerSetIt) {
    ZEPASNx509Extensions list(0);
    ASSERT_EQ(zepkmtest::decodeInto(list, opensslMade({{"subjectAltName", "IP:2001:db8::1"}})), 0);
    std::ostringstream out;
    printExtensions(out, list);
    out << 255;
    EXPECT_EQ(out.str().substr(out.str().size() - 3), "255");
}

// An address that is neither 4 nor 16 bytes long must print its length in place of its bytes and
// return -1. The lengths cover an empty value and one byte more than each of the two valid sizes.
TEST(GeneralNameDump, AddressesOfOtherLengths) {
    for (size_t length : {0u, 5u, 17u}) {
        ZEPASNGeneralName name(0);
        ASSERT_EQ(name.select(ZEPASNGeneralName::IP_ADDRESS), 0);
        ASSERT_EQ(name.iPAddress.value.set_value(std::string(length, '\1').data(), length), 0);
        std::ostringstream out;
        EXPECT_EQ(printGeneralName(out, name), -1);
        EXPECT_EQ(out.str(), "iPAddress: ? " + std::to_string(length) + "\n");
    }
}

// ---- against openssl's own printing -------------------------------------------------

const char kRequestConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Dump Check
O = Example
[alt]
DNS.1 = www.example.com
IP.1 = 192.0.2.1
IP.2 = 2001:db8::1
email.1 = a@example.com
URI.1 = https://example.com/
RID.1 = 1.2.3.4
dirName.1 = dir_sect
otherName.1 = 1.2.3.4;IA5STRING:other value
[dir_sect]
CN = Dump Check
O = Example
[v3]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,digitalSignature,keyCertSign,cRLSign
extendedKeyUsage = serverAuth,1.2.3.4
subjectAltName = @alt
issuerAltName = DNS:issuer.example,email:ca@example.com
certificatePolicies = 2.5.29.32.0,1.2.3.4.5
crlDistributionPoints = URI:http://crl.example.com/ca.crl
nameConstraints = permitted;DNS:.example.com,excluded;DNS:bad.example.com
authorityInfoAccess = OCSP;URI:http://ocsp.example.com/,caIssuers;URI:http://ca.example.com/ca.der
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
1.2.3.4.99 = critical,DER:3003020105
)";

// A newline at the end of the text adds no empty last line, but blank lines in between are kept,
// so callers that read the dump have to skip them. Empty text gives an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string trimmed(const std::string& s) { return ZEPUtility::trim(s); }

// Splits at a comma followed by a space, so a comma alone stays inside its item. "CA:TRUE,
// pathlen:0" gives "CA:TRUE" and "pathlen:0"; text without a separator gives one item, and empty
// text gives one empty item, not none.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(", ", start);
        out.push_back(trimmed(text.substr(start, comma == std::string::npos ? comma : comma - start)));
        if (comma == std::string::npos) return out;
        start = comma + 2;
    }
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Facts: the critical flag first, then the values, in one common spelling.
using Facts = std::vector<std::string>;

// Maps openssl's wording to the spelling that ourFacts yields. Usages and policies take the dump's
// names, but the two access methods take dotted identifiers, because ourFacts reads those from the
// parentheses of the dump. A usage newly added to kRequestConfig needs an entry here if the two
// spellings differ.
const std::map<std::string, std::string> kOpenSSLNames = {
    {"Digital Signature", "digitalSignature"}, {"Non Repudiation", "nonRepudiation"},
    {"Key Encipherment", "keyEncipherment"},   {"Data Encipherment", "dataEncipherment"},
    {"Key Agreement", "keyAgreement"},         {"Certificate Sign", "keyCertSign"},
    {"CRL Sign", "cRLSign"},                   {"Encipher Only", "encipherOnly"},
    {"Decipher Only", "decipherOnly"},         {"TLS Web Server Authentication", "serverAuth"},
    {"TLS Web Client Authentication", "clientAuth"}, {"Code Signing", "codeSigning"},
    {"E-mail Protection", "emailProtection"}, {"Time Stamping", "timeStamping"},
    {"OCSP Signing", "ocspSigning"},          {"X509v3 Any Policy", "any"},
    {"OCSP", "1.3.6.1.5.5.7.48.1"},            {"CA Issuers", "1.3.6.1.5.5.7.48.2"},
};

// A name that is not in the table passes through unchanged. That is what lets dotted identifiers
// and items such as "CA:TRUE" go through the same call.
std::string opensslName(const std::string& name) {
    const auto it = kOpenSSLNames.find(name);
    return it == kOpenSSLNames.end() ? name : it->second;
}

// Hex digits without their separators.
std::string hexBytes(const std::string& text, char separator = ':') {
    std::string out;
    for (char c : text)
        if (c != separator) out += c;
    return out;
}

// One general name of openssl's list ("DNS:x", "IP Address:...") as a fact.
std::string opensslGeneralName(const std::string& item) {
    const struct {
        const char* prefix;
        const char* kind;
    } kinds[] = {{"DNS:", "dns"},  {"IP Address:", "ip"},   {"email:", "email"},      {"URI:", "uri"},
                 {"Registered ID:", "rid"}, {"DirName:", "dir"}, {"othername: ", "other"}};
    for (const auto& k : kinds) {
        // The prefix must stand at the very start of the item, since openssl prints the kind
        // first.
        if (item.rfind(k.prefix, 0) != 0) continue;
        std::string value = item.substr(std::strlen(k.prefix));
        // openssl writes IPv6 groups in upper case and the dump in lower case, so both are
        // compared as lower case.
        if (std::string(k.kind) == "ip") value = lower(value);
        // The two sides spell a directory name differently, so only its presence becomes a fact.
        // Its text is compared separately at the end of FactsMatchOpenSSL.
        if (std::string(k.kind) == "dir") value = "";
        if (std::string(k.kind) == "other") value = value.substr(0, value.find("::"));
        return std::string(k.kind) + " " + value;
    }
    // An unknown kind keeps its raw text, so it shows up in the failure message instead of being
    // dropped.
    return "? " + item;
}

// One line of our general-name dump as a fact.
std::string ourGeneralName(const std::string& line) {
    const struct {
        const char* prefix;
        const char* kind;
    } kinds[] = {{"dNSName: ", "dns"}, {"iPAddress: ", "ip"},     {"rfc822Name: ", "email"}, {"uniformResourceID: ", "uri"},
                 {"registeredID: ", "rid"}, {"directoryname: ", "dir"}, {"otherName: ", "other"}};
    for (const auto& k : kinds) {
        const size_t at = line.find(k.prefix);
        if (at == std::string::npos) continue;
        std::string value = line.substr(at + std::strlen(k.prefix));
        const std::string kind = k.kind;
        if (kind == "rid" || kind == "other") {
            const size_t open = value.find(" ("), close = value.find(')');
            value = value.substr(open + 2, close - open - 2);
        }
        if (kind == "dir") value = "";
        return kind + " " + value;
    }
    return "? " + line;
}

// Reads the output of "openssl x509 -ext" for one extension. Its first line is the heading, which
// supplies only the critical flag; the lines after it hold the values. "X509v3 Basic Constraints:
// critical" followed by "CA:TRUE, pathlen:0" gives the facts "critical", "CA:TRUE" and
// "pathlen:0". Empty output gives no facts at all, which the size check in the test catches.
Facts opensslFacts(const std::string& name, const std::string& output) {
    const std::vector<std::string> lines = linesOf(output);
    Facts facts;
    if (lines.empty()) return facts;
    facts.push_back(lines[0].find("critical") != std::string::npos ? "critical" : "not critical");
    std::string section;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        if (name == "basicConstraints" || name == "keyUsage" || name == "extendedKeyUsage") {
            for (const std::string& item : splitList(line)) facts.push_back(opensslName(item));
        } else if (name == "subjectAltName" || name == "issuerAltName") {
            for (const std::string& item : splitList(line)) facts.push_back(opensslGeneralName(item));
        } else if (name == "certificatePolicies") {
            facts.push_back(opensslName(line.substr(std::strlen("Policy: "))));
        } else if (name == "crlDistributionPoints" || name == "nameConstraints") {
            // A line that ends in a colon is a heading, "Full Name:" or "Permitted:", and goes in
            // lower case before every name under it: "permitted dns .example.com". ourFacts has to
            // set section to the same words.
            if (line.back() == ':') section = lower(line.substr(0, line.size() - 1));
            else facts.push_back(section + " " + opensslGeneralName(line));
        } else if (name == "authorityInfoAccess") {
            const size_t dash = line.find(" - ");
            facts.push_back(opensslName(line.substr(0, dash)) + " " + opensslGeneralName(line.substr(dash + 3)));
        } else if (name == "subjectKeyIdentifier" || name == "authorityKeyIdentifier") {
            // The identifier may or may not be introduced by "keyid:". The prefix goes first, then
            // the colons between the bytes, leaving bare digits.
            facts.push_back(hexBytes(line.rfind("keyid:", 0) == 0 ? line.substr(6) : line));
        }
    }
    return facts;
}

Facts ourFacts(const std::string& name, const std::string& dump) {
    Facts facts;
    const std::vector<std::string> lines = linesOf(dump);
    // Matches the flag with its indentation and as a whole line, so the word inside a value does
    // not count.
    facts.push_back(dump.find("\n        critical\n") != std::string::npos ? "critical" : "not critical");
    std::string section;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        if (line.empty() || line == "critical") continue;
        if (name == "basicConstraints") {
            if (line.rfind("ca = ", 0) == 0) facts.push_back(line == "ca = true" ? "CA:TRUE" : "CA:FALSE");
            if (line.rfind("pathLen = ", 0) == 0) facts.push_back("pathlen:" + line.substr(10));
        } else if (name == "keyUsage") {
            for (const std::string& item : splitList(line.substr(std::strlen("key usage: ")))) facts.push_back(item);
        } else if (name == "extendedKeyUsage" || name == "certificatePolicies") {
            if (i > 0) facts.push_back(line);
        } else if (name == "subjectAltName" || name == "issuerAltName") {
            // Relies on each name filling exactly one line. The raw bytes of an otherName are part
            // of the dump, so a value in kRequestConfig whose DER contains a 0x0A byte, for
            // example a text of 10 characters, would be split into two lines and give an extra
            // fact.
            facts.push_back(ourGeneralName(line));
        } else if (name == "crlDistributionPoints") {
            if (line == "fullname:") {
                section = "full name";
            } else if (line.rfind("uniformResourceID:", 0) == 0) {
                std::string url = line.substr(line.find(' ') + 1);
                facts.push_back(section + " uri " + url.substr(0, url.find(' ')));
            } else if (i > 0) {
                facts.push_back(section + " " + ourGeneralName(line));
            }
        } else if (name == "nameConstraints") {
            // The label and the name share a line, "permittedSubtrees:base:dNSName: .example.com",
            // so section has to be set before the fact is added from that same line.
            if (line.rfind("permittedSubtrees:", 0) == 0) section = "permitted";
            if (line.rfind("excludedSubtrees:", 0) == 0) section = "excluded";
            if (line.find("base:") != std::string::npos) facts.push_back(section + " " + ourGeneralName(line));
        } else if (name == "authorityInfoAccess") {
            if (line.rfind("accessLocation:", 0) == 0) {
                // The method line comes first and adds its identifier as a fact; the location line
                // after it completes that fact. Even without a method line facts is not empty, as
                // the critical flag is already in it.
                facts.back() += " " + ourGeneralName(line);
            } else if (i > 0) {
                const size_t open = line.find('('), close = line.find(')');
                facts.push_back(line.substr(open + 1, close - open - 1));
            }
        } else if (name == "subjectKeyIdentifier" || name == "authorityKeyIdentifier") {
            // The bytes of the hex dump, over its continuation lines.
            if (line.rfind("keyIdentifier: HEX ", 0) == 0) {
                section = "bytes";
                facts.push_back("");
                std::string rest = line.substr(19);
                // A long identifier wraps: with 20 bytes, 16 stand on the first line and 4 on the
                // next. Lines are joined as long as they consist of hex digits once their spaces
                // are removed, so the next label ends the run. The joined lines need no space
                // between them, since the spaces are dropped at the end.
                for (size_t j = i + 1; j < lines.size() && ZEPUtility::isHexString(hexBytes(trimmed(lines[j]), ' '));
                     ++j)
                    rest += trimmed(lines[j]);
                facts.back() = hexBytes(rest, ' ');
            }
        }
    }
    return facts;
}

// Has openssl make a self-signed certificate from kRequestConfig, decodes it with our classes and
// compares the dump of each extension with what openssl prints for it. It needs the openssl
// command on the path, and every extension named in the loop below must also be present in the
// [v3] section.
TEST(ExtensionDump, FactsMatchOpenSSL) {
    zepkmtest::TempDir dir;
    zepkmtest::writeFile(dir.file("req.cnf"), kRequestConfig);
    const std::string pem = dir.file("cert.pem");
    ASSERT_EQ(zepkmtest::run("openssl req -x509 -config " + dir.file("req.cnf") +
                             " -extensions v3 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                             dir.file("key.pem") + " -days 30 -out " + pem + " 2>/dev/null"),
              0);
    ASSERT_EQ(zepkmtest::run("openssl x509 -in " + pem + " -outform DER -out " + dir.file("cert.der")), 0);
    ZEPASNx509Certificate certificate(0);
    ASSERT_EQ(zepkmtest::decodeInto(certificate, zepkmtest::readFile(dir.file("cert.der"))), 0);
    // A reference into certificate, which must stay alive while the extensions are read.
    const ZEPASNx509Extensions& extensions = certificate.tbsCertificate.extensions.value;

    // Each extension dumped on its own, found by OpenSSL's name for it.
    std::map<std::string, std::string> dumps;
    for (uint32_t i = 0; i < extensions.size(); ++i) {
        ZEPASNx509Extensions one(0);
        // Copies the extension by its DER into a list that holds nothing else, which gives
        // ourFacts the single-extension dump it expects.
        ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(*extensions.at(i)), *one.add_child());
        std::ostringstream out;
        printExtensions(out, one);
        ZEPASNBuffer dotted;
        extensions.at(i)->extnID.display(dotted);
        const int nid = OBJ_txt2nid(dotted.toString().c_str());
        // Keys the dump by OpenSSL's short name, such as "basicConstraints", the same name that
        // -ext and the fact functions use. An identifier that OpenSSL does not know stays dotted,
        // so the unknown extension is found under "1.2.3.4.99".
        dumps[nid == NID_undef ? dotted.toString() : OBJ_nid2sn(nid)] = out.str();
    }
    for (const char* name : {"basicConstraints", "keyUsage", "extendedKeyUsage", "subjectAltName", "issuerAltName",
                             "certificatePolicies", "crlDistributionPoints", "nameConstraints", "authorityInfoAccess",
                             "subjectKeyIdentifier", "authorityKeyIdentifier"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(dumps.count(name), 1u);
        int status = -1;
        const std::string theirs = zepkmtest::capture("openssl x509 -noout -in " + pem + " -ext " + name, &status);
        ASSERT_EQ(status, 0);
        const Facts expected = opensslFacts(name, theirs);
        // A list with only the critical flag would mean that no value was read from openssl's
        // output, and the comparison below would then prove very little.
        EXPECT_GT(expected.size(), 1u) << theirs;
        EXPECT_EQ(ourFacts(name, dumps[name]), expected) << dumps[name] << "----\n" << theirs;
    }

    // The directory name reads as openssl's RFC 2253 text of the same name.
    const std::string subject = zepkmtest::capture("openssl x509 -noout -in " + pem + " -subject -nameopt RFC2253");
    // The certificate's subject stands in for the directory name, so [dn] and [dir_sect] in
    // kRequestConfig must keep the same entries in the same order. RFC 2253 text runs from the
    // last entry to the first: "O=Example,CN=Dump Check".
    EXPECT_NE(dumps["subjectAltName"].find("directoryname: " + trimmed(subject.substr(std::strlen("subject="))) + "\n"),
              std::string::npos)
        << subject << dumps["subjectAltName"];

    // The unknown extension: its value as asn1parse shows it.
    const std::string parsed = zepkmtest::capture("openssl asn1parse -inform DER -in " + dir.file("cert.der"));
    const size_t oid = parsed.find(":1.2.3.4.99");
    ASSERT_NE(oid, std::string::npos);
    // The search starts at the identifier, because the values of other extensions are shown as hex
    // dumps too. The 11 skipped below is the length of "[HEX DUMP]:", and the digits run to the
    // end of the line.
    const size_t hexAt = parsed.find("[HEX DUMP]:", oid);
    ASSERT_NE(hexAt, std::string::npos);
    const std::string value = parsed.substr(hexAt + 11, parsed.find('\n', hexAt) - hexAt - 11);
    EXPECT_EQ(dumps["1.2.3.4.99"], "    1.2.3.4.99 (1.2.3.4.99)\n        " + std::string(" ?") + spacedHex(value) +
                                       "\n        critical\n");
}

}  // namespace
