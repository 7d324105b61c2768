// Signed structures from outside: certificates, requests and revocation
// lists made by the openssl command line, rewritten here in forms that are
// not DER or hold contents their types cannot, must be refused by OpenSSL and
// by this layer alike; the signature of a signed part is checked over the
// bytes received, never a re-encoding.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "asn1support.h"
#include "krysupport.h"
#include "testsupport.h"
#include "zepasn.h"
#include "zepkryutility_asn.h"

using zepkmtest::hex;
using zepkmtest::unhex;

namespace {

// ---- a small TLV tree of our own, to rewrite encodings ---------------------------------

struct Node {
    std::string id;           // identifier octets
    bool constructed = false;
    bool indefinite = false;  // written with an indefinite length
    bool longForm = false;    // length written in one octet more than needed
    std::string value;        // contents of a primitive element
    std::vector<Node> kids;
    unsigned char first() const { return static_cast<unsigned char>(id[0]); }
};

Node parseAt(const std::string& in, size_t& pos) {
    Node n;
    const size_t start = pos;
    unsigned char b = static_cast<unsigned char>(in.at(pos++));
    n.constructed = (b & 0x20) != 0;
    if ((b & 0x1F) == 0x1F)
        while (static_cast<unsigned char>(in.at(pos++)) & 0x80) {
        }
    n.id = in.substr(start, pos - start);
    unsigned char l = static_cast<unsigned char>(in.at(pos++));
    size_t length = l;
    if (l == 0x80) {
        n.indefinite = true;
        while (!(in.at(pos) == 0 && in.at(pos + 1) == 0)) n.kids.push_back(parseAt(in, pos));
        pos += 2;
        return n;
    }
    if (l & 0x80) {
        length = 0;
        for (unsigned k = 0; k < (l & 0x7Fu); ++k) length = (length << 8) | static_cast<unsigned char>(in.at(pos++));
    }
    const size_t end = pos + length;
    if (n.constructed) {
        while (pos < end) n.kids.push_back(parseAt(in, pos));
    } else {
        n.value = in.substr(pos, length);
        pos = end;
    }
    return n;
}

Node parse(const std::string& der) {
    size_t pos = 0;
    Node n = parseAt(der, pos);
    EXPECT_EQ(pos, der.size());
    return n;
}

std::string lengthOf(size_t n, bool longForm) {
    std::string out;
    size_t bytes = 0;
    for (size_t v = n; v; v >>= 8) ++bytes;
    if (n < 0x80 && !longForm) return std::string(1, static_cast<char>(n));
    if (longForm) ++bytes;  // one leading zero octet, or 81 nn for a short length
    if (n < 0x80 && longForm) bytes = 1;
    out.push_back(static_cast<char>(0x80 | bytes));
    for (size_t k = bytes; k > 0; --k) out.push_back(static_cast<char>((k - 1) < sizeof(size_t) ? n >> (8 * (k - 1)) : 0));
    return out;
}

std::string emit(const Node& n) {
    std::string body;
    if (n.constructed) {
        for (const Node& k : n.kids) body += emit(k);
    } else {
        body = n.value;
    }
    if (n.indefinite) return n.id + std::string(1, '\x80') + body + std::string(2, '\0');
    return n.id + lengthOf(body.size(), n.longForm) + body;
}

Node primitive(unsigned char tag, const std::string& value) {
    Node n;
    n.id = std::string(1, static_cast<char>(tag));
    n.value = value;
    return n;
}

// The first primitive BIT STRING or OCTET STRING met depth first.
Node* firstString(Node& n) {
    if (!n.constructed && (n.first() == 0x03 || n.first() == 0x04)) return &n;
    for (Node& k : n.kids)
        if (Node* s = firstString(k)) return s;
    return nullptr;
}

// Makes a primitive string constructed, in two segments.
void splitString(Node& s) {
    const bool bits = s.first() == 0x03;
    const std::string v = s.value;
    s.constructed = true;
    s.id[0] = static_cast<char>(s.first() | 0x20);
    if (bits) {
        const size_t half = (v.size() - 1) / 2;
        s.kids = {primitive(0x03, std::string(1, '\0') + v.substr(1, half)),
                  primitive(0x03, v.substr(0, 1) + v.substr(1 + half))};
    } else {
        const size_t half = v.size() / 2;
        s.kids = {primitive(0x04, v.substr(0, half)), primitive(0x04, v.substr(half))};
    }
    s.value.clear();
}

// The value node of the first attribute of type oid (contents) in a Name.
Node* attributeValue(Node& name, const std::string& oid) {
    for (Node& rdn : name.kids)
        for (Node& ava : rdn.kids)
            if (ava.kids.size() == 2 && ava.kids[0].value == oid) return &ava.kids[1];
    return nullptr;
}

const std::string kCommonName = unhex("550403");

// ---- fixtures made by the openssl command line ---------------------------------------

struct Fixtures {
    zepkmtest::TempDir dir;
    std::string rsaCert, ecCert, request, crl, cms;
};

void sh(const std::string& dir, const std::string& command) {
    ASSERT_EQ(zepkmtest::run("cd '" + dir + "' && ( " + command + " ) >/dev/null 2>&1"), 0) << command;
}

const Fixtures& fixtures() {
    static const Fixtures* f = [] {
        auto* out = new Fixtures;
        const std::string d = out->dir.path();
        sh(d, "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/C=US/O=Example/CN=Signed Bytes CA'"
              " -days 30 -out ca.pem && openssl x509 -in ca.pem -outform DER -out ca.der");
        sh(d, "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key"
              " -subj '/O=Example/CN=EC Self' -days 30 -outform DER -out ec.der");
        sh(d, "openssl req -new -key ca.key -subj '/C=US/CN=Request' -addext 'keyUsage=digitalSignature'"
              " -outform DER -out req.der");
        sh(d, "touch index.txt && echo 01 > crlnumber && printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\n"
              "crlnumber=crlnumber\\ndefault_md=sha256\\ndefault_crl_days=30\\n' > ca.cnf && openssl ca -batch"
              " -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out crl.pem && openssl crl -in crl.pem"
              " -outform DER -out crl.der");
        sh(d, "printf 'signed bytes\\n' > msg.txt && openssl cms -sign -stream -binary -in msg.txt -signer ca.pem"
              " -inkey ca.key -outform DER -out cms.ber");
        out->rsaCert = zepkmtest::readFile(out->dir.file("ca.der"));
        out->ecCert = zepkmtest::readFile(out->dir.file("ec.der"));
        out->request = zepkmtest::readFile(out->dir.file("req.der"));
        out->crl = zepkmtest::readFile(out->dir.file("crl.der"));
        out->cms = zepkmtest::readFile(out->dir.file("cms.ber"));
        return out;
    }();
    return *f;
}

std::string pem(const std::string& der, const char* label) {
    std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]),
                                  reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    b64.resize(static_cast<size_t>(n));
    std::string out = std::string("-----BEGIN ") + label + "-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END " + label + "-----\n";
}

enum class Kind { RSA_CERT, EC_CERT, REQUEST, CRL };

const char* kindName(Kind k) {
    switch (k) {
        case Kind::RSA_CERT: return "RSA certificate";
        case Kind::EC_CERT: return "EC certificate";
        case Kind::REQUEST: return "request";
        case Kind::CRL: return "revocation list";
    }
    return "";
}

const std::string& original(Kind k) {
    const Fixtures& f = fixtures();
    switch (k) {
        case Kind::RSA_CERT: return f.rsaCert;
        case Kind::EC_CERT: return f.ecCert;
        case Kind::REQUEST: return f.request;
        case Kind::CRL: return f.crl;
    }
    return f.rsaCert;
}

// Where the name (subject, or the list's issuer) and the INTEGER the
// rewrites touch sit in the signed part.
size_t nameIndex(Kind k) { return k == Kind::REQUEST ? 1 : k == Kind::CRL ? 2 : 5; }
size_t integerIndex(Kind k) { return k == Kind::RSA_CERT || k == Kind::EC_CERT ? 1 : 0; }

// Whether OpenSSL's command line finds the signature good.
bool opensslAccepts(Kind k, const std::string& der) {
    const Fixtures& f = fixtures();
    const std::string file = f.dir.file("check.pem");
    const bool request = k == Kind::REQUEST, list = k == Kind::CRL;
    zepkmtest::writeFile(file, pem(der, request ? "CERTIFICATE REQUEST" : list ? "X509 CRL" : "CERTIFICATE"));
    int status = -1;
    if (request) {
        const std::string out = zepkmtest::capture("openssl req -in '" + file + "' -verify -noout 2>&1", &status);
        return status == 0 && out.find("verify OK") != std::string::npos;
    }
    if (list) {
        const std::string out = zepkmtest::capture(
            "openssl crl -in '" + file + "' -CAfile '" + f.dir.file("ca.pem") + "' -noout 2>&1", &status);
        return status == 0 && out.find("verify OK") != std::string::npos;
    }
    return zepkmtest::run("openssl verify -check_ss_sig -CAfile '" + file + "' '" + file + "' >/dev/null 2>&1") == 0;
}

const ZEPKRYAlgorithmFactory& factory() { return krytest::factory(); }

ZEPKRYKey caKey() {
    ZEPASNx509Certificate ca(0);
    ZEPASNUtility::setDEREncoding(fixtures().rsaCert.data(), fixtures().rsaCert.size(), ca);
    return ZEPKRYUtility::convertPublicKey(ca.tbsCertificate.subjectPublicKeyInfo, factory());
}

// Decodes the bytes as the kind under the rules: the decode's number, and in
// signedOut whether this layer finds the signature good.
int decodeAndVerify(Kind k, const std::string& der, ZEPASNRules rules, bool& signedOut) {
    signedOut = false;
    if (k == Kind::REQUEST) {
        ZEPASNCertificationRequest req(0);
        const int rc = zepkmtest::decodeInto(req, der, rules);
        if (rc == 0) signedOut = ZEPKRYUtility::isCertReqSigned(req, factory());
        return rc;
    }
    if (k == Kind::CRL) {
        ZEPASNCertificateList crl(0);
        const int rc = zepkmtest::decodeInto(crl, der, rules);
        if (rc == 0) signedOut = ZEPKRYUtility::verifySigned(crl, caKey(), factory());
        return rc;
    }
    ZEPASNx509Certificate cert(0);
    const int rc = zepkmtest::decodeInto(cert, der, rules);
    if (rc == 0) signedOut = ZEPKRYUtility::isSelfSigned(cert, factory());
    return rc;
}

// ---- the table -------------------------------------------------------------------------

struct Form {
    const char* name;
    std::function<void(Node& part, Kind kind)> rewrite;  // on the signed part; empty: as made
    int underDER;  // the decode's number under DER rules
    int underBER;  // and inside BER input
};

const Form kForms[] = {
    {"as made", {}, 0, 0},
    {"indefinite length on the signed part", [](Node& part, Kind) { part.indefinite = true; },
     ZEPASN_ERR_BAD_ENCODING, 0},
    {"indefinite length on the name", [](Node& part, Kind k) { part.kids.at(nameIndex(k)).indefinite = true; },
     ZEPASN_ERR_BAD_ENCODING, 0},
    {"constructed string", [](Node& part, Kind) { splitString(*firstString(part)); }, ZEPASN_ERR_BAD_ENCODING, 0},
    {"INTEGER with a redundant leading 00",
     [](Node& part, Kind k) {
         Node& n = part.kids.at(integerIndex(k));
         n.value = std::string(1, '\0') + n.value;
     },
     ZEPASN_ERR_BAD_VALUE, ZEPASN_ERR_BAD_VALUE},
    {"long-form length where the short form fits",
     [](Node& part, Kind k) { part.kids.at(nameIndex(k)).longForm = true; }, ZEPASN_ERR_BAD_LENGTH,
     ZEPASN_ERR_BAD_LENGTH},
};

TEST(SignedBytes, OpenSSLObjectsInEachNonDERForm) {
    for (Kind kind : {Kind::RSA_CERT, Kind::EC_CERT, Kind::REQUEST, Kind::CRL}) {
        for (const Form& form : kForms) {
            SCOPED_TRACE(std::string(kindName(kind)) + ", " + form.name);
            Node object = parse(original(kind));
            if (form.rewrite) form.rewrite(object.kids.at(0), kind);
            const std::string der = emit(object);
            const bool asMade = !form.rewrite;
            if (asMade) {
                EXPECT_EQ(der, original(kind));
            } else {
                EXPECT_NE(der, original(kind));
            }

            EXPECT_EQ(opensslAccepts(kind, der), asMade);
            bool good = false;
            EXPECT_EQ(decodeAndVerify(kind, der, ZEPASN_RULES_DER, good), form.underDER);
            EXPECT_EQ(good, asMade);
            // Read as BER, the forms that stay readable hand their bytes as
            // received to the check, which refuses them.
            EXPECT_EQ(decodeAndVerify(kind, der, ZEPASN_RULES_BER, good), form.underBER);
            EXPECT_EQ(good, asMade);
        }
    }
}

// A signature made over BER bytes of the part is not accepted either: the
// bytes signed must be DER.
TEST(SignedBytes, ASignatureOverBERBytesDoesNotVerify) {
    const Fixtures& f = fixtures();
    Node cert = parse(f.rsaCert);
    cert.kids[0].indefinite = true;
    const std::string tbs = emit(cert.kids[0]);
    zepkmtest::writeFile(f.dir.file("tbs.ber"), tbs);
    int status = -1;
    const std::string sig = zepkmtest::capture(
        "openssl dgst -sha256 -sign '" + f.dir.file("ca.key") + "' '" + f.dir.file("tbs.ber") + "'", &status);
    ASSERT_EQ(status, 0);
    cert.kids[2].value = std::string(1, '\0') + sig;
    const std::string der = emit(cert);

    ZEPASNx509Certificate read(0);
    ASSERT_EQ(zepkmtest::decodeInto(read, der, ZEPASN_RULES_BER), 0);
    // The key does sign those bytes ...
    const unsigned char* bytes;
    size_t length;
    ZEPBuffer scratch;
    ASSERT_EQ(read.tbsCertificate.signed_bytes(bytes, length, scratch), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), tbs);
    EXPECT_TRUE(ZEPKRYUtility::verifySignature(caKey(), read.signatureAlgorithm, bytes, length, read.signature,
                                               factory()));
    // ... but a signed object whose signed part is not DER does not verify.
    EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(read, factory()));
    EXPECT_FALSE(ZEPKRYUtility::verifySigned(read, caKey(), factory()));
}

// In a BER container the signed part keeps its received bytes through the
// round trip; a copy through the encoding cannot turn it into DER that
// verifies.
TEST(SignedBytes, ACertificateInABERMessageKeepsItsReceivedBytes) {
    const Fixtures& f = fixtures();
    Node bad = parse(f.rsaCert);
    bad.kids[0].indefinite = true;
    const std::string badDer = emit(bad);

    // The streamed message carries the CA certificate: put the rewritten one
    // in its place.
    Node message = parse(f.cms);
    Node& signedData = message.kids.at(1).kids.at(0);
    Node& certificates = signedData.kids.at(3);
    ASSERT_EQ(certificates.first(), 0xA0);
    ASSERT_EQ(emit(certificates.kids.at(0)), f.rsaCert);
    certificates.kids[0] = parse(badDer);
    const std::string ber = emit(message);

    ZEPASNPKCS7 p7(0);
    ASSERT_EQ(zepkmtest::decodeInto(p7, ber), 0);  // a message reads as BER
    const ZEPASNx509Certificate& cert = *p7.content.value.signedData.certificates.value.at(0);
    EXPECT_TRUE(cert.tbsCertificate.is_received());
    EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(cert, factory()));
    EXPECT_EQ(zepkmtest::encodeOf(cert), badDer);

    // Copies: refused under DER, and still not signed under BER.
    const ZEPBuffer bytes = ZEPASNUtility::getDEREncoding(cert);
    ZEPASNx509Certificate strict(0);
    EXPECT_EQ(ZEPASNUtility::decode(bytes.data(), bytes.size(), strict), ZEPASN_ERR_BAD_ENCODING);
    ZEPASNx509Certificate lenient(0);
    ASSERT_EQ(ZEPASNUtility::decode(bytes.data(), bytes.size(), lenient, ZEPASN_RULES_BER), 0);
    EXPECT_FALSE(ZEPKRYUtility::isSelfSigned(lenient, factory()));

    // The unmodified certificate in the same message verifies.
    ZEPASNPKCS7 good(0);
    ASSERT_EQ(zepkmtest::decodeInto(good, f.cms), 0);
    EXPECT_TRUE(ZEPKRYUtility::isSelfSigned(*good.content.value.signedData.certificates.value.at(0), factory()));
}

TEST(SignedBytes, ASignedPartChangedAfterItsReadIsCheckedOverItsDER) {
    const Fixtures& f = fixtures();
    ZEPASNx509Certificate cert(0);
    ASSERT_EQ(zepkmtest::decodeInto(cert, f.rsaCert), 0);
    EXPECT_TRUE(cert.tbsCertificate.is_received());
    EXPECT_TRUE(ZEPKRYUtility::isSelfSigned(cert, factory()));
    // A change two levels down drops the received bytes: the check is then
    // over the DER of the changed part, which the signature does not cover.
    ZEPASNAVA* cn = cert.tbsCertificate.subject.at(2)->at(0);
    ASSERT_EQ(cn->set_value(ZEPASN_TAG_UTF8_STRING, reinterpret_cast<const unsigned char*>("Other"), 5), 0);
    EXPECT_FALSE(cert.tbsCertificate.is_received());
    EXPECT_FALSE(ZEPKRYUtility::verifySigned(cert, caKey(), factory()));
    // Normalizing an unchanged part drops them as well.
    ZEPASNx509Certificate again(0);
    ASSERT_EQ(zepkmtest::decodeInto(again, f.rsaCert), 0);
    again.normalize();
    EXPECT_FALSE(again.tbsCertificate.is_received());
    EXPECT_TRUE(ZEPKRYUtility::isSelfSigned(again, factory()));  // its DER is the bytes signed
}

// ---- contents refused at decode ---------------------------------------------------------

struct StringCase {
    const char* name;
    unsigned char tag;
    const char* contents;  // hex
    int result;
};

const StringCase kStrings[] = {
    {"UTF-8 two octets", 0x0C, "C3A9", 0},
    {"UTF-8 four octets", 0x0C, "F09F9880", 0},
    {"UTF-8 overlong slash", 0x0C, "C0AF", ZEPASN_ERR_BAD_STRING},
    {"UTF-8 overlong in three octets", 0x0C, "E080AF", ZEPASN_ERR_BAD_STRING},
    {"UTF-8 surrogate", 0x0C, "EDA080", ZEPASN_ERR_BAD_STRING},
    {"UTF-8 above U+10FFFF", 0x0C, "F4908080", ZEPASN_ERR_BAD_STRING},
    {"UTF-8 cut short", 0x0C, "41E282", ZEPASN_ERR_BAD_STRING},
    {"UTF-8 lone continuation", 0x0C, "4180", ZEPASN_ERR_BAD_STRING},
    {"BMPString even", 0x1E, "00410042", 0},
    {"BMPString odd", 0x1E, "004100", ZEPASN_ERR_BAD_STRING},
    {"UniversalString of 4", 0x1C, "00000041", 0},
    {"UniversalString of 6", 0x1C, "000000410000", ZEPASN_ERR_BAD_STRING},
    {"PrintableString", 0x13, "4120622D3F", 0},
    {"PrintableString with @", 0x13, "6140", ZEPASN_ERR_BAD_STRING},
    {"PrintableString with *", 0x13, "2A", ZEPASN_ERR_BAD_STRING},
    {"IA5String", 0x16, "61406200", 0},
    {"IA5String with an 8-bit octet", 0x16, "6180", ZEPASN_ERR_BAD_STRING},
};

TEST(SignedContents, StringsOutsideTheirTypeAreRefused) {
    for (const StringCase& c : kStrings) {
        SCOPED_TRACE(c.name);
        const std::string contents = unhex(c.contents);
        const std::string element = emit(primitive(c.tag, contents));
        // As a name's attribute value in each signed structure, under both rules.
        for (Kind kind : {Kind::RSA_CERT, Kind::REQUEST, Kind::CRL}) {
            SCOPED_TRACE(kindName(kind));
            Node object = parse(original(kind));
            Node* value = attributeValue(object.kids[0].kids.at(nameIndex(kind)), kCommonName);
            ASSERT_NE(value, nullptr);
            *value = primitive(c.tag, contents);
            bool good = false;
            EXPECT_EQ(decodeAndVerify(kind, emit(object), ZEPASN_RULES_DER, good), c.result);
            EXPECT_EQ(decodeAndVerify(kind, emit(object), ZEPASN_RULES_BER, good), c.result);
        }
        // As a typed string (the alternatives of a directory string, the
        // IA5Strings of general names).
        ZEPASNDirectoryString typed(0);
        EXPECT_EQ(zepkmtest::decodeInto(typed, element), c.result);
    }
}

// A PKCS #7 message stays readable as BER, but a signer information inside
// it takes neither padded INTEGERs nor long-form lengths.
TEST(SignedContents, SignerInformationsInABERMessage) {
    const Fixtures& f = fixtures();
    const auto decode = [](const Node& message) {
        ZEPASNPKCS7 p7(0);
        return zepkmtest::decodeInto(p7, emit(message));
    };
    const Node message = parse(f.cms);
    ASSERT_TRUE(message.indefinite);  // streamed
    ASSERT_EQ(decode(message), 0);

    Node paddedOutside = message;
    Node& version = paddedOutside.kids.at(1).kids.at(0).kids.at(0);
    ASSERT_EQ(version.first(), 0x02);
    version.value = std::string(1, '\0') + version.value;
    EXPECT_EQ(decode(paddedOutside), 0);

    Node paddedSigner = message;
    Node& signer = paddedSigner.kids.at(1).kids.at(0).kids.back().kids.at(0);
    ASSERT_EQ(signer.kids.at(0).first(), 0x02);
    signer.kids[0].value = std::string(1, '\0') + signer.kids[0].value;
    EXPECT_EQ(decode(paddedSigner), ZEPASN_ERR_BAD_VALUE);

    Node longSigner = message;
    longSigner.kids.at(1).kids.at(0).kids.back().kids.at(0).kids.at(2).longForm = true;  // digestAlgorithm
    EXPECT_EQ(decode(longSigner), ZEPASN_ERR_BAD_LENGTH);

    Node longOutside = message;
    longOutside.kids.at(1).kids.at(0).kids.at(1).longForm = true;  // digestAlgorithms
    EXPECT_EQ(decode(longOutside), 0);
}

}  // namespace
