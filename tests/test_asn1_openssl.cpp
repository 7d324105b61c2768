// Checks from outside: objects made by the openssl command line and by
// libcrypto decode, re-encode byte for byte and read back as OpenSSL reads
// them; objects the model builds are read back by OpenSSL.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "asn1support.h"
#include "testsupport.h"

using zepkmtest::decodeInto;
using zepkmtest::encodeOf;
using zepkmtest::hex;
using zepkmtest::OpenSSLFixtures;
using zepkmtest::unhex;

namespace {

// Makes a stateless deleter type out of an OpenSSL free function named at compile time. unique_ptr
// skips the deleter for a null pointer, so a failed d2i call can be wrapped first and tested
// afterwards.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using P7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;

const OpenSSLFixtures& fx() { return OpenSSLFixtures::get(); }

std::string str(const ZEPBuffer& b) { return b.toString(); }

// Runs one of OpenSSL's i2d functions and returns the encoding as a string. The template
// parameters have to be spelled out by the caller, and inside an EXPECT macro the call needs extra
// parentheses, because the preprocessor would split at the comma between them.
template <class T, int (*I2D)(const T*, unsigned char**)>
std::string i2d(const T* object) {
    // A null output pointer asks OpenSSL to allocate the buffer. With a non-null pointer the
    // function would write there and move the pointer past the end, so the null start is what
    // makes the copy and the OPENSSL_free below valid.
    unsigned char* out = nullptr;
    const int n = I2D(object, &out);
    // Zero or a negative count means failure, which comes back as an empty string. Callers that
    // need the encoding for a later step assert that it is not empty.
    if (n <= 0) return "";
    std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return s;
}

X509Ptr d2iCert(const std::string& der) {
    // d2i moves the pointer it is given past what it has read, so it gets a local copy. The result
    // is null when the bytes don't parse, and callers assert on it.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::string dotted(const ASN1_OBJECT* o) {
    char buf[128];
    // The final 1 asks for the numeric form even where OpenSSL knows a name for the object, so the
    // text can be compared with the dotted text from the model's display().
    OBJ_obj2txt(buf, sizeof buf, o, 1);
    return buf;
}

std::string dotted(const ZEPASNObjectID& id) {
    ZEPBuffer b;
    id.display(b);
    return str(b);
}

// Reads UTCTime and GeneralizedTime alike, and timegm takes the fields as UTC whatever the local
// time zone is. ASN1_TIME_to_tm treats a null time as the current time, so an optional time must
// be tested for null before it comes here.
int64_t seconds(const ASN1_TIME* t) {
    struct tm tm {};
    ASN1_TIME_to_tm(t, &tm);
    return static_cast<int64_t>(timegm(&tm));
}

int64_t seconds(const ZEPASNTime& t) {
    int64_t s = 0;
    // A failed read is recorded as a test failure but doesn't stop the caller, which goes on with
    // whatever s holds, 0 if it was left alone.
    EXPECT_EQ(t.get_value(s), 0);
    return s;
}

// Returns the content bytes without tag and length. The marker text keeps a string that can't be
// read apart from one that is present but empty.
std::string octets(const ZEPASNOctetString& o) {
    const unsigned char* p;
    size_t n;
    if (o.get_value(p, n) != 0) return "<none>";
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string bits(const ZEPASNBitString& b) {
    const unsigned char* p;
    size_t n;
    if (b.get_value(p, n) != 0) return "<none>";
    // n counts bits, not bytes, and is rounded up to whole bytes: 2048 bits give 256 bytes, 9 bits
    // give 2. The result can then be compared with the byte count in OpenSSL's ASN1_BIT_STRING.
    return std::string(reinterpret_cast<const char*>(p), (n + 7) / 8);
}

// Loads the private key of the test CA, which signs the lists from makeCRL and the objects built
// further down. The key doesn't take over the BIO, so that is freed separately.
KeyPtr caKey() {
    BIO* bio = BIO_new_file(fx().path("ca.key").c_str(), "r");
    KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

X509Ptr caCert() { return d2iCert(fx().der("ca.der")); }

// Signs data with SHA-256 in one shot and returns the raw signature bytes. Callers pass the DER of
// the part to be signed, so that part must be complete before they encode it.
std::string sign(EVP_PKEY* key, const std::string& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    // With a null buffer the call reports the largest size the signature may take and signs
    // nothing yet.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    // The second call sets len to the bytes really written. For some key types, such as EC, that
    // can be less than the size announced, and the surplus zero bytes would spoil the signature.
    sig.resize(len);
    return sig;
}

// Encodes the object and compares it with the DER it came from. The size is checked first, so a
// difference in length is reported as two numbers. Comparing inside EXPECT_TRUE keeps the binary
// content out of the failure message. A failed ASSERT leaves this helper alone, and the calling
// test carries on.
void expectSameBytes(const ZEPASNObject& object, const std::string& der) {
    const std::string out = encodeOf(object);
    ASSERT_EQ(out.size(), der.size());
    EXPECT_TRUE(out == der) << "re-encoding differs";
}

// ---- certificates ----------------------------------------------------------------------

void checkCertificate(const std::string& der) {
    // The same DER is decoded by the model and by OpenSSL, and the two results are compared field
    // by field. Fields with structure are compared through their encodings, so tags and string
    // types count as well as values.
    ZEPASNx509Certificate cert(0);
    ASSERT_EQ(decodeInto(cert, der), 0);
    expectSameBytes(cert, der);
    X509Ptr x = d2iCert(der);
    ASSERT_TRUE(x);
    const ZEPASNTBSCertificate& tbs = cert.tbsCertificate;
    // Versions count from zero, so 2 means version 3. A version 1 certificate leaves the field
    // out, and the getter must still succeed and give 0. Starting at -1 reveals a getter that
    // reports success without writing a value.
    long version = -1;
    ASSERT_EQ(tbs.version.get_value(version), 0);
    EXPECT_EQ(version, X509_get_version(x.get()));
    // Comparing encodings avoids turning the serial number into a machine integer, which a long
    // serial wouldn't fit.
    EXPECT_EQ(encodeOf(tbs.serialNumber), (i2d<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(x.get()))));
    EXPECT_EQ(encodeOf(tbs.issuer), (i2d<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(x.get()))));
    EXPECT_EQ(encodeOf(tbs.subject), (i2d<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(x.get()))));
    EXPECT_EQ(seconds(tbs.validity.notBefore), seconds(X509_get0_notBefore(x.get())));
    EXPECT_EQ(seconds(tbs.validity.notAfter), seconds(X509_get0_notAfter(x.get())));
    EXPECT_EQ(encodeOf(tbs.subjectPublicKeyInfo),
              (i2d<X509_PUBKEY, i2d_X509_PUBKEY>(X509_get_X509_PUBKEY(x.get()))));
    const X509_ALGOR* sigAlg = nullptr;
    const ASN1_BIT_STRING* sig = nullptr;
    // A get0 call lends its pointers: sig and sigAlg belong to x, are valid as long as it is, and
    // must not be freed here.
    X509_get0_signature(&sig, &sigAlg, x.get());
    EXPECT_EQ(encodeOf(cert.signatureAlgorithm), (i2d<X509_ALGOR, i2d_X509_ALGOR>(sigAlg)));
    EXPECT_EQ(bits(cert.signature), std::string(reinterpret_cast<const char*>(sig->data), sig->length));
    const int extCount = X509_get_ext_count(x.get());
    EXPECT_EQ(tbs.extensions.is_present(), extCount > 0);
    // This has to be an ASSERT, because the loop below uses OpenSSL's count to index the model's
    // list.
    ASSERT_EQ(static_cast<int>(tbs.extensions.value.size()), extCount);
    for (int i = 0; i < extCount; ++i) {
        X509_EXTENSION* e = X509_get_ext(x.get(), i);
        const ZEPASNx509Extension* ours = tbs.extensions.value.at(static_cast<uint32_t>(i));
        EXPECT_EQ(dotted(ours->extnID), dotted(X509_EXTENSION_get_object(e)));
        // critical is DEFAULT FALSE and DER leaves a default value out, so for most extensions the
        // field isn't in the bytes at all. Reading it must succeed all the same and give false.
        bool critical = false;
        EXPECT_EQ(ours->critical.get_value(critical), 0);
        EXPECT_EQ(critical, X509_EXTENSION_get_critical(e) != 0);
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(e);
        // Both sides give the content of the extnValue OCTET STRING, which is itself the DER of
        // the extension. It is compared as bytes here and not decoded.
        EXPECT_EQ(octets(ours->extnValue), std::string(reinterpret_cast<const char*>(data->data), data->length));
    }
}

TEST(OutsideChecks, CertificatesFromTheCommandLine) {
    for (const char* name : {"v3.der", "v1.der", "ca.der", "ec.der"}) {
        SCOPED_TRACE(name);
        checkCertificate(fx().der(name));
    }
    // checkCertificate shows that the two readers agree. These lines pin the actual values for
    // version 1: no extensions, and version number 0 although the field is absent.
    ZEPASNx509Certificate v1(0);
    ASSERT_EQ(decodeInto(v1, fx().der("v1.der")), 0);
    EXPECT_FALSE(v1.tbsCertificate.extensions.is_present());
    long version = -1;
    v1.tbsCertificate.version.get_value(version);
    EXPECT_EQ(version, 0);
}

// Alternative names with an x400Address, made by libcrypto, read and written
// back byte for byte; ours read by libcrypto as the same ORAddress.
TEST(OutsideChecks, X400AddressInAlternativeNames) {
    // The element is given whole, beginning with A3, the context tag [3] that x400Address has in
    // GeneralName. Its length byte 0D covers the 13 bytes that follow. Both libraries take and
    // return the value with this header included, as the final comparison shows.
    const std::string element = unhex("A30D 300B 6104 13025553 6203 130120");
    GENERAL_NAMES* names = GENERAL_NAMES_new();
    GENERAL_NAME* x400 = GENERAL_NAME_new();
    ASN1_STRING* address = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    ASN1_STRING_set(address, element.data(), static_cast<int>(element.size()));
    // set0 hands the string over to the name, and the push hands the name over to the list. The
    // single GENERAL_NAMES_free further down therefore releases everything, and freeing a part
    // separately would free it twice.
    GENERAL_NAME_set0_value(x400, GEN_X400, address);
    sk_GENERAL_NAME_push(names, x400);
    GENERAL_NAME* dns = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    // A length of -1 makes OpenSSL measure the text with strlen.
    ASN1_STRING_set(text, "mail.example.com", -1);
    GENERAL_NAME_set0_value(dns, GEN_DNS, text);
    sk_GENERAL_NAME_push(names, dns);
    const std::string der = i2d<GENERAL_NAMES, i2d_GENERAL_NAMES>(names);
    GENERAL_NAMES_free(names);
    ASSERT_FALSE(der.empty());

    ZEPASNGeneralNames ours(0);
    ASSERT_EQ(decodeInto(ours, der), 0);
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(ours.at(0)->selected(), ZEPASNGeneralName::X400_ADDRESS);
    EXPECT_EQ(ours.at(1)->selected(), ZEPASNGeneralName::DNS_NAME);
    EXPECT_EQ(encodeOf(ours), der);
    // Normalizing must leave the names as they are: the encoding afterwards has to match the input
    // byte for byte, the x400Address included.
    ours.normalize();
    EXPECT_EQ(encodeOf(ours), der);

    ZEPASNGeneralNames built(0);
    // The other direction: the model builds a list with one name and libcrypto reads it. The value
    // is set first, and select then names the alternative that gets encoded.
    ZEPASNGeneralName* name = built.add_child();
    ASSERT_EQ(name->x400Address.set_value(element.data(), element.size()), 0);
    ASSERT_EQ(name->select(ZEPASNGeneralName::X400_ADDRESS), 0);
    const std::string written = encodeOf(built);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(written.data());
    GENERAL_NAMES* back = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(written.size()));
    // d2i returns null if it can't parse the bytes, so this is asserted before the list is opened.
    ASSERT_TRUE(back);
    ASSERT_EQ(sk_GENERAL_NAME_num(back), 1);
    const GENERAL_NAME* read = sk_GENERAL_NAME_value(back, 0);
    EXPECT_EQ(read->type, GEN_X400);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(read->d.x400Address)),
                          static_cast<size_t>(ASN1_STRING_length(read->d.x400Address))),
              element);
    GENERAL_NAMES_free(back);
}

// Goes from a decoded certificate to typed extension values in two steps: getExtension finds the
// entry by its object identifier, and getExtensionValue decodes the DER inside extnValue into the
// type that extension uses.
TEST(OutsideChecks, ExtensionValuesOfAServerCertificate) {
    ZEPASNx509Certificate cert(0);
    ASSERT_EQ(decodeInto(cert, fx().der("v3.der")), 0);
    const ZEPASNx509Extensions& exts = cert.tbsCertificate.extensions.value;
    const ZEPASNx509Extension* san = ZEPASNUtility::getExtension(exts, ZEPASNOID::VALUE_SubjectAlternativeName, 4);
    ASSERT_TRUE(san);
    ZEPASNGeneralNames names(0);
    ASSERT_EQ(ZEPASNUtility::getExtensionValue(*san, names), 0);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names.at(0)->selected(), ZEPASNGeneralName::DNS_NAME);
    EXPECT_EQ(ZEPASNUtility::getAsString(names.at(1)->dNSName.value), "example.com");
    EXPECT_EQ(names.at(2)->selected(), ZEPASNGeneralName::IP_ADDRESS);
    // An IP address in a GeneralName is raw bytes, not text: C0 00 02 01 is 192.0.2.1.
    EXPECT_EQ(hex(octets(names.at(2)->iPAddress.value)), "C0000201");
    EXPECT_EQ(names.at(3)->selected(), ZEPASNGeneralName::RFC822_NAME);

    ZEPASNXKeyUsage ku(0);
    ASSERT_EQ(ZEPASNUtility::getExtensionValue(*ZEPASNUtility::getExtension(exts, ZEPASNOID::VALUE_KeyUsage, 4), ku), 0);
    uint32_t mask = 0;
    ku.get_value(mask);
    // Each named bit of KeyUsage has its own bit in the mask. Testing for equality, instead of
    // testing single bits, also shows that no other usage is set.
    EXPECT_EQ(mask, (1u << ZEPASNXKeyUsage::DIGITAL_SIGNATURE) | (1u << ZEPASNXKeyUsage::KEY_ENCIPHERMENT));

    ZEPASNSequenceOf<ZEPASNObjectID> eku(0);
    ASSERT_EQ(ZEPASNUtility::getExtensionValue(*ZEPASNUtility::getExtension(exts, ZEPASNOID::VALUE_ExtendedKeyUsage, 4), eku), 0);
    ASSERT_EQ(eku.size(), 2u);
    EXPECT_TRUE(eku.at(0)->is_equal(ZEPASNOID::VALUE_ExtendedKeyUsage_serverAuth));

    ZEPASNXBasicConstraints bc(0);
    ASSERT_EQ(ZEPASNUtility::getExtensionValue(*ZEPASNUtility::getExtension(exts, ZEPASNOID::VALUE_BasicConstraints, 4), bc), 0);
    // Starts as true so that the check below can pass just when the getter really writes false. In
    // a certificate that isn't a CA, DER leaves the default cA out.
    bool ca = true;
    EXPECT_EQ(bc.cA.get_value(ca), 0);
    EXPECT_FALSE(ca);

    ZEPASNXAuthorityKeyID akid(0);
    ASSERT_EQ(ZEPASNUtility::getExtensionValue(*ZEPASNUtility::getExtension(exts, ZEPASNOID::VALUE_AuthorityKeyIdentifier, 4), akid), 0);
    EXPECT_TRUE(akid.keyIdentifier.is_present());
    EXPECT_FALSE(akid.authorityCertIssuer.is_present());
    // The leaf's authority key identifier has to be the subject key identifier of the CA that
    // issued it. The latter is an OCTET STRING inside the extnValue OCTET STRING, so it is decoded
    // once more before the contents are compared.
    ZEPASNOctetString skid(0);
    ZEPASNx509Certificate caCertificate(0);
    ASSERT_EQ(decodeInto(caCertificate, fx().der("ca.der")), 0);
    ASSERT_EQ(ZEPASNUtility::getExtensionValue(
                  *ZEPASNUtility::getExtension(caCertificate.tbsCertificate.extensions.value,
                                               ZEPASNOID::VALUE_SubjectKeyIdentifier, 4),
                  skid),
              0);
    EXPECT_EQ(octets(akid.keyIdentifier.value), octets(skid));

    ZEPASNSequenceOf<ZEPASNPolicyInformation> policies(0);
    ASSERT_EQ(ZEPASNUtility::getExtensionValue(*ZEPASNUtility::getExtension(exts, ZEPASNOID::VALUE_CertificatePolicies, 4), policies), 0);
    EXPECT_EQ(dotted(policies.at(0)->policyIdentifier), "2.23.140.1.2.1");
    ZEPASNSequenceOf<ZEPASNDistributionPoint> dps(0);
    ASSERT_EQ(ZEPASNUtility::getExtensionValue(*ZEPASNUtility::getExtension(exts, ZEPASNOID::VALUE_CRLDistributionPoints, 4), dps), 0);
    // The distribution point name is a choice, so the selected alternative is asserted before
    // fullName is read.
    const ZEPASNDistributionPointName& dpn = dps.at(0)->distributionPoint.value;
    ASSERT_EQ(dpn.selected(), ZEPASNDistributionPointName::FULL_NAME);
    EXPECT_EQ(ZEPASNUtility::getAsString(dpn.fullName.value.at(0)->uniformResourceIdentifier.value),
              "http://crl.example.com/ca.crl");
    ZEPASNSequenceOf<ZEPASNAccessDescription> aia(0);
    ASSERT_EQ(ZEPASNUtility::getExtensionValue(*ZEPASNUtility::getExtension(exts, ZEPASNOID::VALUE_AuthorityInfoAccess, 9), aia), 0);
    EXPECT_TRUE(aia.at(0)->accessMethod.is_equal(ZEPASNOID::VALUE_AccessMethod_OCSP));
}

TEST(OutsideChecks, ACertificateIsNotARequest) {
    // Certificates and requests share their outer shape: a SEQUENCE of a SEQUENCE, an algorithm
    // and a BIT STRING. The mismatch must therefore be found inside. v3.der begins with a [0]
    // version where a request has an INTEGER. v1.der begins with its serial number, which passes
    // as that INTEGER, so the decoder has to get further before the types differ.
    for (const char* name : {"v3.der", "v1.der"}) {
        ZEPASNCertificationRequest req(0);
        const std::string der = fx().der(name);
        EXPECT_EQ(decodeInto(req, der), ZEPASN_ERR_TAG_MISMATCH) << name;
        try {
            // The same input through the throwing interface. ADD_FAILURE is reached if no
            // exception comes; otherwise control goes to the handler, which checks the error
            // number.
            ZEPASNUtility::setDEREncoding(der.data(), der.size(), req);
            ADD_FAILURE() << "decoded " << name;
        } catch (const ZEPASNException& e) {
            EXPECT_EQ(e.getError(), 82313230);
        }
    }
}

TEST(OutsideChecks, NamesOfOpenSSLCertificatesCompare) {
    ZEPASNx509Certificate ca(0), leaf(0);
    ASSERT_EQ(decodeInto(ca, fx().der("ca.der")), 0);
    ASSERT_EQ(decodeInto(leaf, fx().der("v3.der")), 0);
    // compare gives 0 for equal names. The first two checks cover a leaf with its issuer and a
    // self-issued CA; the third makes sure that compare can also tell names apart.
    EXPECT_EQ(leaf.tbsCertificate.issuer.compare(ca.tbsCertificate.subject), 0);
    EXPECT_EQ(ca.tbsCertificate.issuer.compare(ca.tbsCertificate.subject), 0);
    EXPECT_NE(leaf.tbsCertificate.subject.compare(leaf.tbsCertificate.issuer), 0);
    EXPECT_EQ(leaf.tbsCertificate.subject.size(), 8u);
}

// ---- requests ------------------------------------------------------------------------------

TEST(OutsideChecks, RequestsWithAndWithoutAttributes) {
    for (const char* name : {"req.der", "reqattr.der"}) {
        SCOPED_TRACE(name);
        const std::string der = fx().der(name);
        ZEPASNCertificationRequest req(0);
        ASSERT_EQ(decodeInto(req, der), 0);
        expectSameBytes(req, der);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        ReqPtr x(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(x);
        const ZEPASNCertificationRequestInfo& info = req.certificationRequestInfo;
        EXPECT_EQ(encodeOf(info.subject), (i2d<X509_NAME, i2d_X509_NAME>(X509_REQ_get_subject_name(x.get()))));
        EXPECT_EQ(encodeOf(info.subjectPKInfo), (i2d<X509_PUBKEY, i2d_X509_PUBKEY>(X509_REQ_get_X509_PUBKEY(x.get()))));
        EXPECT_EQ(static_cast<int>(info.attributes.value.size()), X509_REQ_get_attr_count(x.get()));
        // The returned stack belongs to this test. A request without extensions has to yield an
        // empty stack rather than null, since sk_num gives -1 for null and that would not equal
        // the model's count of 0.
        STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(x.get());
        ZEPASNx509Extensions ours(0);
        EXPECT_EQ(static_cast<int>(ZEPASNUtility::extensionsFromAttributes(info.attributes.value, ours)),
                  sk_X509_EXTENSION_num(exts));
        for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i)
            EXPECT_EQ(dotted(ours.at(static_cast<uint32_t>(i))->extnID),
                      dotted(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(exts, i))));
        // Frees the extensions along with the stack; sk_X509_EXTENSION_free would release just the
        // stack itself.
        sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    }
    ZEPASNCertificationRequest plain(0);
    ASSERT_EQ(decodeInto(plain, fx().der("req.der")), 0);
    // The attributes field of a request isn't optional. With nothing in it, it is still written as
    // an empty [0] element, A0 with length 00.
    EXPECT_EQ(hex(encodeOf(plain.certificationRequestInfo.attributes)), "A000");
}

// ---- revocation lists (made with libcrypto) ----------------------------------------------

std::string makeCRL(int entries, bool extensions, bool nextUpdate, long version) {
    // Builds a list signed by the test CA and returns its DER. The parameters switch the optional
    // parts on and off, so checkCRL can be run against each of them both present and absent.
    KeyPtr key = caKey();
    X509Ptr ca = caCert();
    X509_CRL* crl = X509_CRL_new();
    if (version > 0) X509_CRL_set_version(crl, version);  // version 1 lists leave the field out
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca.get()));
    ASN1_TIME* t = ASN1_TIME_set(nullptr, 1700000000);
    // The set1 calls copy the time, and so does X509_REVOKED_set_revocationDate. One ASN1_TIME can
    // therefore be refilled for every date and freed once at the end.
    X509_CRL_set1_lastUpdate(crl, t);
    if (nextUpdate) {
        ASN1_TIME_set(t, 1700000000 + 7 * 86400);
        X509_CRL_set1_nextUpdate(crl, t);
    }
    for (int i = 0; i < entries; ++i) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* serial = ASN1_INTEGER_new();
        ASN1_INTEGER_set(serial, 100000 + i);
        X509_REVOKED_set_serialNumber(r, serial);
        // The serial number was copied into the entry, so this one is still ours to free.
        ASN1_INTEGER_free(serial);
        ASN1_TIME_set(t, 1690000000 + i);
        X509_REVOKED_set_revocationDate(r, t);
        // Each third entry, starting with the first, gets a reason code, so lists mix entries with
        // and without extensions. With 25 entries these are 0, 3, up to 24, nine in all. Code 1 is
        // keyCompromise.
        if (i % 3 == 0) {
            ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(reason, 1);
            X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reason, 0, 0);
            ASN1_ENUMERATED_free(reason);
        }
        // add0 passes the entry to the list, which frees it later; r must not be freed here.
        X509_CRL_add0_revoked(crl, r);
    }
    if (extensions) {
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, 42);
        X509_CRL_add1_ext_i2d(crl, NID_crl_number, number, 0, 0);
        ASN1_INTEGER_free(number);
    }
    ASN1_TIME_free(t);
    // Sorting changes the order of the entries, which is part of the signed content, so it has to
    // come before signing. Signing in turn has to come before encoding.
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, key.get(), EVP_sha256());
    std::string der = i2d<X509_CRL, i2d_X509_CRL>(crl);
    X509_CRL_free(crl);
    return der;
}

// Does for a revocation list what checkCertificate does for a certificate, with extra care for the
// optional fields. It serves both the lists from makeCRL and the one the model builds.
void checkCRL(const std::string& der) {
    ZEPASNCertificateList list(0);
    ASSERT_EQ(decodeInto(list, der), 0);
    expectSameBytes(list, der);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CrlPtr x(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(x);
    const ZEPASNTBSCertList& tbs = list.tbsCertList;
    // Here absence is tested explicitly. Without a version field the variable stays 0, which is
    // also what OpenSSL reports for such a list.
    long version = 0;
    if (tbs.version.is_present()) {
        EXPECT_EQ(tbs.version.get_value(version), 0);
    }
    EXPECT_EQ(version, X509_CRL_get_version(x.get()));
    EXPECT_EQ(encodeOf(tbs.issuer), (i2d<X509_NAME, i2d_X509_NAME>(X509_CRL_get_issuer(x.get()))));
    EXPECT_EQ(seconds(tbs.thisUpdate), seconds(X509_CRL_get0_lastUpdate(x.get())));
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(x.get());
    // Once both sides agree on presence, the null test on next covers both. A null time passed to
    // seconds() would be read as the current time.
    ASSERT_EQ(tbs.nextUpdate.is_present(), next != nullptr);
    if (next) {
        EXPECT_EQ(seconds(tbs.nextUpdate), seconds(next));
    }
    EXPECT_EQ(tbs.crlExtensions.is_present(), X509_CRL_get_ext_count(x.get()) > 0);
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(x.get());
    // OpenSSL gives a null stack for a list that has no revokedCertificates field, so null is
    // counted as zero entries.
    const int count = revoked ? sk_X509_REVOKED_num(revoked) : 0;
    ASSERT_EQ(tbs.revokedCertificates.is_present(), count > 0);
    if (count == 0) return;
    // The entries stay as the DER they came in, and that DER decodes whole.
    const unsigned char* any;
    size_t anyLen;
    ASSERT_EQ(tbs.revokedCertificates.get_value(any, anyLen), 0);
    // The raw bytes must occur unchanged in the input: the field hands out the encoding it was
    // read from.
    EXPECT_NE(der.find(std::string(reinterpret_cast<const char*>(any), anyLen)), std::string::npos);
    ZEPASNRevokedCertificates entries(0);
    // The overload taking a typed list decodes those raw bytes into separate entries, which are
    // then compared with OpenSSL's one by one.
    ASSERT_EQ(tbs.revokedCertificates.get_value(entries), 0);
    ASSERT_EQ(static_cast<int>(entries.size()), count);
    for (int i = 0; i < count; ++i) {
        const X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        const ZEPASNRevokedCertificate* e = entries.at(static_cast<uint32_t>(i));
        EXPECT_EQ(encodeOf(e->userCertificate),
                  (i2d<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_REVOKED_get0_serialNumber(r))));
        EXPECT_EQ(seconds(e->revocationDate), seconds(X509_REVOKED_get0_revocationDate(r)));
        EXPECT_EQ(static_cast<int>(e->crlEntryExtensions.size()), X509_REVOKED_get_ext_count(r));
    }
    // Encoding the decoded entries must give back the raw bytes, so decoding loses nothing.
    EXPECT_EQ(encodeOf(entries), std::string(reinterpret_cast<const char*>(any), anyLen));
}

TEST(OutsideChecks, RevocationLists) {
    // Between them the rows leave out each optional part at least once: version, nextUpdate,
    // revokedCertificates and crlExtensions. A version of 1 means a version 2 list, and 0 means
    // the field isn't written.
    struct {
        const char* what;
        int entries;
        bool extensions, nextUpdate;
        long version;
    } rows[] = {{"entries and extensions", 25, true, true, 1},
                {"no entries, with extensions", 0, true, true, 1},
                {"version 1 without nextUpdate", 3, false, false, 0},
                {"version 1 without entries", 0, false, true, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        checkCRL(makeCRL(r.entries, r.extensions, r.nextUpdate, r.version));
    }
}

// ---- PKCS #8 ---------------------------------------------------------------------------------

TEST(OutsideChecks, PrivateKeyInformations) {
    const std::string plain = fx().der("p8.der");
    ZEPASNPrivateKeyInfo pki(0);
    ASSERT_EQ(decodeInto(pki, plain), 0);
    expectSameBytes(pki, plain);
    EXPECT_FALSE(pki.attributes.is_present());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(plain.data());
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(plain.size()));
    ASSERT_TRUE(p8);
    const ASN1_OBJECT* alg = nullptr;
    const unsigned char* key = nullptr;
    int keyLen = 0;
    // alg and key point into p8, which is why p8 is freed after the comparisons and not right
    // after this call.
    PKCS8_pkey_get0(&alg, &key, &keyLen, nullptr, p8);
    EXPECT_EQ(dotted(pki.privateKeyAlgorithm.algorithm), dotted(alg));
    EXPECT_EQ(octets(pki.privateKey), std::string(reinterpret_cast<const char*>(key), keyLen));
    PKCS8_PRIV_KEY_INFO_free(p8);

    const std::string enc = fx().der("p8enc.der");
    ZEPASNEncryptedPrivateKeyInfo epki(0);
    ASSERT_EQ(decodeInto(epki, enc), 0);
    expectSameBytes(epki, enc);
    EXPECT_TRUE(epki.encryptionAlgorithm.algorithm.is_equal(ZEPASNOID::VALUE_PBES2));
    // d2i has moved p to the end of the first key, so it must be set to the new input before it is
    // used again.
    p = reinterpret_cast<const unsigned char*>(enc.data());
    // X509_SIG is an algorithm followed by an OCTET STRING, the same layout as an encrypted
    // private key, so OpenSSL's type can read it. Nothing is decrypted here; the encrypted bytes
    // are compared as they are.
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(enc.size()));
    ASSERT_TRUE(sig);
    const X509_ALGOR* encAlg = nullptr;
    const ASN1_OCTET_STRING* data = nullptr;
    X509_SIG_get0(sig, &encAlg, &data);
    EXPECT_EQ(encodeOf(epki.encryptionAlgorithm), (i2d<X509_ALGOR, i2d_X509_ALGOR>(encAlg)));
    EXPECT_EQ(octets(epki.encryptedData), std::string(reinterpret_cast<const char*>(data->data), data->length));
    X509_SIG_free(sig);
}

// ---- PKCS #7 ---------------------------------------------------------------------------------

TEST(OutsideChecks, CertificateChainFromCrl2pkcs7) {
    const std::string der = fx().der("chain.p7b");
    ZEPASNPKCS7 p7(0);
    ASSERT_EQ(decodeInto(p7, der), 0);
    expectSameBytes(p7, der);
    ASSERT_TRUE(p7.contentType.is_equal(ZEPASNOID::VALUE_PKCS7SignedDataID, 7));
    // Asserted before signedData is read, because the content is a choice and that member is
    // meaningful for this alternative.
    ASSERT_EQ(p7.content.value.selected(), ZEPASNPKCS7Content::SIGNED_DATA);
    const ZEPASNPKCS7SignedData& sd = p7.content.value.signedData;
    long version = 0;
    EXPECT_EQ(sd.version.get_value(version), 0);
    const ZEPASNExtendedCertsAndCertificates& certs = sd.certificates.value;
    ASSERT_EQ(certs.size(), 3u);
    const char* order[] = {"v3.der", "ca.der", "ec.der"};
    // The certificates are expected in this order, and each must encode to exactly the bytes of
    // its own file. The loop over OpenSSL's stack further down checks the same order against the
    // other reader.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(encodeOf(*certs.at(i)) == fx().der(order[i])) << order[i];
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    P7Ptr x(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(x);
    // d is a union, so sign may be used because the message was shown to be signed data above.
    STACK_OF(X509)* stack = x->d.sign->cert;
    ASSERT_EQ(sk_X509_num(stack), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE((i2d<X509, i2d_X509>(sk_X509_value(stack, i))) == encodeOf(*certs.at(static_cast<uint32_t>(i))));
    // A certificate copied out of the set decodes on its own.
    ZEPASNx509Certificate copy(0);
    // setDEREncoding reports a failure by throwing, so the absence of an exception is the check.
    EXPECT_NO_THROW(ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(*certs.at(1)), copy));
}

TEST(OutsideChecks, StreamedSignedMessageIsReadAndWrittenAsDER) {
    const std::string ber = fx().der("cms.ber");
    ZEPASNPKCS7 p7(0);
    ASSERT_EQ(decodeInto(p7, ber), 0);
    ASSERT_EQ(p7.content.value.selected(), ZEPASNPKCS7Content::SIGNED_DATA);
    const ZEPASNPKCS7SignedData& sd = p7.content.value.signedData;
    ASSERT_EQ(sd.certificates.value.size(), 1u);
    EXPECT_TRUE(encodeOf(*sd.certificates.value.at(0)) == fx().der("ca.der"));
    ASSERT_EQ(sd.signerInfos.size(), 1u);
    EXPECT_FALSE(sd.signerInfos.at(0)->is_opaque());
    ASSERT_EQ(sd.contentInfo.content.value.selected(), ZEPASNSignedContent::DATA);
    // A streamed message may carry its content in several pieces with indefinite lengths. The
    // reader has to join them into one value, without the headers in between.
    EXPECT_EQ(octets(sd.contentInfo.content.value.data), "hello streamed world\n");

    const std::string der = encodeOf(p7);
    ASSERT_FALSE(der.empty());
    EXPECT_NE(der, ber);  // the streamed form was BER
    // OpenSSL's own DER form of the message is ours, byte for byte.
    zepkmtest::TempDir tmp;
    zepkmtest::writeFile(tmp.file("ours.der"), der);
    // -cmsout prints the message again without verifying or signing anything, which gives
    // OpenSSL's encoding of the same input.
    const std::string theirs = zepkmtest::capture("openssl cms -cmsout -inform DER -in '" + fx().path("cms.ber") +
                                                  "' -outform DER");
    EXPECT_TRUE(der == theirs) << "ours " << der.size() << " bytes, openssl " << theirs.size();
    // And the message still verifies.
    EXPECT_EQ(zepkmtest::run("openssl cms -verify -inform DER -binary -purpose any -in '" + tmp.file("ours.der") + "' -CAfile '" +
                             fx().path("ca.pem") + "' -out /dev/null 2>/dev/null"),
              0);
    ZEPASNPKCS7 again(0);
    ASSERT_EQ(decodeInto(again, der), 0);
    expectSameBytes(again, der);
}

TEST(OutsideChecks, UnusualSignerAndRevocationElementsAreKeptRaw) {
    // A CMS signer identified by subjectKeyIdentifier ([0], not issuerAndSerialNumber).
    zepkmtest::TempDir tmp;
    // The command changes to the fixture directory because its input names are relative. The
    // result goes to a temporary directory, so the shared fixtures stay unchanged. -keyid makes
    // OpenSSL identify the signer by key identifier.
    ASSERT_EQ(zepkmtest::run("cd '" + fx().dir() + "' && openssl cms -sign -keyid -nodetach -in msg.txt -signer ca.pem"
                             " -inkey ca.key -outform DER -out '" + tmp.file("keyid.der") + "' 2>/dev/null"),
              0);
    const std::string der = zepkmtest::readFile(tmp.file("keyid.der"));
    ZEPASNPKCS7 p7(0);
    ASSERT_EQ(decodeInto(p7, der), 0);
    expectSameBytes(p7, der);
    const ZEPASNPKCS7SignedData& sd = p7.content.value.signedData;
    ASSERT_EQ(sd.signerInfos.size(), 1u);
    // The signer is kept as raw bytes instead of being decoded into fields, which is how
    // expectSameBytes above can hold for a form the model doesn't take apart.
    EXPECT_TRUE(sd.signerInfos.at(0)->is_opaque());
    EXPECT_EQ(sd.certificates.value.size(), 1u);

    // A revocation-list element in another format ([1] other) next to a real one.
    const std::string crl = makeCRL(2, true, true, 1);
    // A [1] element with length 0A: an object identifier of 5 bytes and a SEQUENCE of 5 bytes make
    // the 10.
    std::string other = unhex("A1 0A 06032A0304 3003 020101");
    const std::string crls = crl + other;
    ZEPASNCertRevocationLists set(0);
    std::string setDer = unhex("31");
    ZEPBuffer len;
    // The SET is put together by hand: tag 31, the length, then both elements. The length goes
    // through appendLength because a signed list is longer than 127 bytes and needs the long form.
    ZEPASNCodec::appendLength(len, crls.size());
    setDer += len.toString() + crls;
    ASSERT_EQ(decodeInto(set, setDer), 0);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_FALSE(set.at(0)->is_opaque());
    EXPECT_TRUE(set.at(1)->is_opaque());
    expectSameBytes(set, setDer);
    // The certificate set is not lenient.
    ZEPASNExtendedCertsAndCertificates certs(0);
    // The lengths are consistent, 5 being the 2 header bytes and 3 content bytes of the A1
    // element. The refusal is therefore due to the element's type: where a certificate belongs, an
    // unknown element is an error and isn't kept raw.
    EXPECT_NE(decodeInto(certs, unhex("3105 A1 03 020101")), 0);
}

// ---- objects built here, read by OpenSSL ------------------------------------------------------

void fillName(ZEPASNx500Name& name, const char* cn) {
    // The attributes go into the name in the order of these calls, and that order is part of the
    // encoding. Country is a PrintableString, as X.520 defines it; the other two may be UTF-8.
    ASSERT_EQ(name.add_attribute(ZEPASNOID::VALUE_CountryName, 4, ZEPASN_TAG_PRINTABLE_STRING, "US"), 0);
    ASSERT_EQ(name.add_attribute(ZEPASNOID::VALUE_OrganizationName, 4, ZEPASN_TAG_UTF8_STRING, "Example Trust"), 0);
    ASSERT_EQ(name.add_attribute(ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_UTF8_STRING, cn), 0);
}

void setSpki(ZEPASNSubjectPublicKeyInfo& spki, EVP_PKEY* key) {
    unsigned char* out = nullptr;
    // i2d_PUBKEY writes a complete SubjectPublicKeyInfo, algorithm included, so the model can
    // decode it straight into its own structure. OpenSSL allocates the buffer, and it is freed
    // once the decoding is done.
    const int n = i2d_PUBKEY(key, &out);
    ASSERT_GT(n, 0);
    ZEPASNUtility::setDEREncoding(out, static_cast<size_t>(n), spki);
    OPENSSL_free(out);
}

template <class E>
ZEPASNx509Extension* addExtension(ZEPASNx509Extensions& exts, const E& value, const uint32_t* arcs, size_t count,
                                   bool critical) {
    // The entry is created inside the list, which keeps it, and is then filled in place.
    // setExtension encodes the typed value into it together with the identifier and the critical
    // flag. If that fails, the test is marked as failed but the entry stays in the list and is
    // returned.
    ZEPASNx509Extension* e = exts.add_child();
    EXPECT_EQ(ZEPASNUtility::setExtension(*e, value, arcs, count, critical), 0);
    return e;
}

TEST(BuiltObjects, CertificateReadBackAndVerifiedByOpenSSL) {
    KeyPtr key = caKey();
    ZEPASNx509Certificate cert(0);
    ZEPASNTBSCertificate& tbs = cert.tbsCertificate;
    // 2 stands for version 3, the version that allows extensions.
    ASSERT_EQ(tbs.version.set_value(2), 0);
    const unsigned char serial[] = {0x01, 0x23, 0x45, 0x67, 0x89};
    ASSERT_EQ(tbs.serialNumber.set_value_unsigned(serial, sizeof serial), 0);
    // The algorithm is named twice, here inside the signed part and again beside the signature.
    // Both must be the same, since OpenSSL refuses to verify a certificate in which they differ.
    ASSERT_EQ(tbs.signature.set_value_null_params(ZEPASNOID::VALUE_SHA256WithRSASignature, 7), 0);
    X509Ptr ca = caCert();
    const std::string caSubject = i2d<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(ca.get()));
    // The issuer is taken from the CA as DER, not typed in again, so the two names match down to
    // their string types.
    ZEPASNUtility::setDEREncoding(caSubject.data(), caSubject.size(), tbs.issuer);
    ASSERT_EQ(tbs.validity.notBefore.set_value(ZEPVariantTime(2024, 1, 1)), 0);
    // Certificates use UTCTime up to 2049 and GeneralizedTime from 2050 on. With 2024 and 2051 one
    // certificate covers both forms, and the type of notAfter is checked at the end.
    ASSERT_EQ(tbs.validity.notAfter.set_value(ZEPVariantTime(2051, 6, 30, 12, 0, 0)), 0);
    fillName(tbs.subject, "built.example.com");
    setSpki(tbs.subjectPublicKeyInfo, key.get());

    ZEPASNx509Extensions& exts = tbs.extensions.value;
    ZEPASNXBasicConstraints bc(0);
    bc.cA.set_value(true);
    bc.pathLenConstraint.set_value(0L);
    addExtension(exts, bc, ZEPASNOID::VALUE_BasicConstraints, 4, true);
    ZEPASNXKeyUsage ku(0);
    // keyCertSign is needed for the X509_check_ca test below: once a key usage is present, OpenSSL
    // accepts a CA just when this bit is set.
    ku.set_value((1u << ZEPASNXKeyUsage::KEY_CERT_SIGN) | (1u << ZEPASNXKeyUsage::CRL_SIGN));
    addExtension(exts, ku, ZEPASNOID::VALUE_KeyUsage, 4, true);
    ZEPASNGeneralNames san(0);
    // For each kind of name the value is filled in first and select is called after it. The three
    // names cover text, raw bytes and a nested structure.
    ZEPASNGeneralName* dns = san.add_child();
    dns->dNSName.value.set_value_C("built.example.com");
    dns->select(ZEPASNGeneralName::DNS_NAME);
    ZEPASNGeneralName* ip = san.add_child();
    const unsigned char addr[] = {192, 0, 2, 7};
    ip->iPAddress.value.set_value(addr, 4);
    ip->select(ZEPASNGeneralName::IP_ADDRESS);
    ZEPASNGeneralName* dir = san.add_child();
    fillName(dir->directoryName.value, "dir");
    dir->select(ZEPASNGeneralName::DIRECTORY_NAME);
    addExtension(exts, san, ZEPASNOID::VALUE_SubjectAlternativeName, 4, false);
    ZEPASNXAuthorityKeyID akid(0);
    const unsigned char keyId[20] = {1, 2, 3};
    akid.keyIdentifier.value.set_value(keyId, 20);
    // Marks the issuer as absent, and the next check confirms that it isn't written. The SEQUENCE
    // length 16 is 22 bytes, exactly the [0] header of 2 bytes plus the 20 of the key identifier,
    // whose own length is 14 in hex.
    akid.authorityCertIssuer.set_optional();
    EXPECT_EQ(hex(encodeOf(akid)).substr(0, 8), "30168014");
    addExtension(exts, akid, ZEPASNOID::VALUE_AuthorityKeyIdentifier, 4, false);
    ZEPASNSequenceOf<ZEPASNObjectID> eku(0);
    eku.add_child()->set_value(ZEPASNOID::VALUE_ExtendedKeyUsage_serverAuth);
    addExtension(exts, eku, ZEPASNOID::VALUE_ExtendedKeyUsage, 4, false);

    ASSERT_EQ(cert.signatureAlgorithm.set_value_null_params(ZEPASNOID::VALUE_SHA256WithRSASignature, 7), 0);
    // The signature covers the encoding of tbs, so every field and extension has to be in place by
    // now. Any later change to tbs would make X509_verify fail.
    const std::string signature = sign(key.get(), encodeOf(tbs));
    // The length is given in bits: a signature of 256 bytes is passed as 2048.
    ASSERT_EQ(cert.signature.set_value(reinterpret_cast<const unsigned char*>(signature.data()), signature.size() * 8), 0);
    const std::string der = encodeOf(cert);
    ASSERT_FALSE(der.empty());

    X509Ptr x = d2iCert(der);
    ASSERT_TRUE(x);
    EXPECT_EQ(X509_verify(x.get(), key.get()), 1);
    EXPECT_TRUE((i2d<X509, i2d_X509>(x.get())) == der);
    EXPECT_EQ(X509_get_version(x.get()), 2);
    EXPECT_EQ(X509_check_ca(x.get()), 1);
    // This decodes the extension into a new list that belongs to the caller, so it is freed here
    // and not with the certificate.
    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
    ASSERT_TRUE(names);
    EXPECT_EQ(sk_GENERAL_NAME_num(names), 3);
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 2)->type, GEN_DIRNAME);
    GENERAL_NAMES_free(names);
    EXPECT_EQ(X509_get0_notAfter(x.get())->type, V_ASN1_GENERALIZEDTIME);  // 2051
    // The bytes go back through the model's decoder too, so what it writes is also what it reads.
    checkCertificate(der);
}

TEST(BuiltObjects, RequestsReadBackAndVerifiedByOpenSSL) {
    KeyPtr key = caKey();
    // Both cases matter because the attributes field is written even when it is empty, and it is
    // part of what gets signed.
    for (bool withExtensions : {false, true}) {
        SCOPED_TRACE(withExtensions ? "with an extension request" : "without attributes");
        ZEPASNCertificationRequest req(0);
        ZEPASNCertificationRequestInfo& info = req.certificationRequestInfo;
        ASSERT_EQ(info.version.set_value(0L), 0);
        fillName(info.subject, "request");
        setSpki(info.subjectPKInfo, key.get());
        if (withExtensions) {
            // The value has two levels: an attribute holds a set of values, and a single value is
            // a whole list of extensions. That is why one list is added first and the extension
            // then goes into that list.
            ZEPASNx509ExtensionReq values(0);
            ZEPASNx509Extensions* exts = values.add_child();
            ZEPASNXBasicConstraints bc(0);
            addExtension(*exts, bc, ZEPASNOID::VALUE_BasicConstraints, 4, false);
            ZEPASNAttribute* a = info.attributes.value.add_child();
            a->type.set_value(ZEPASNOID::VALUE_PKCS9extensionReq, 7);
            ASSERT_EQ(a->value.set_value(values), 0);
        }
        ASSERT_EQ(req.signatureAlgorithm.set_value_null_params(ZEPASNOID::VALUE_SHA256WithRSASignature, 7), 0);
        // The signature is made over the request info alone, after the attributes are in, as for
        // the certificate.
        const std::string signature = sign(key.get(), encodeOf(info));
        req.signature.set_value(reinterpret_cast<const unsigned char*>(signature.data()), signature.size() * 8);
        const std::string der = encodeOf(req);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        ReqPtr x(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(x);
        EXPECT_EQ(X509_REQ_verify(x.get(), key.get()), 1);
        EXPECT_TRUE((i2d<X509_REQ, i2d_X509_REQ>(x.get())) == der);
        STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(x.get());
        EXPECT_EQ(sk_X509_EXTENSION_num(exts), withExtensions ? 1 : 0);
        sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    }
}

TEST(BuiltObjects, RevocationListReadBackAndVerifiedByOpenSSL) {
    KeyPtr key = caKey();
    X509Ptr ca = caCert();
    ZEPASNCertificateList crl(0);
    ZEPASNTBSCertList& tbs = crl.tbsCertList;
    // 1 stands for version 2, which entry extensions and a CRL number both need.
    tbs.version.set_value(1L);
    tbs.signature.set_value_null_params(ZEPASNOID::VALUE_SHA256WithRSASignature, 7);
    const std::string caSubject = i2d<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(ca.get()));
    ZEPASNUtility::setDEREncoding(caSubject.data(), caSubject.size(), tbs.issuer);
    tbs.thisUpdate.set_value(ZEPVariantTime(2025, 1, 1));
    tbs.nextUpdate.set_value(ZEPVariantTime(2025, 2, 1));
    ZEPASNRevokedCertificates entries(0);
    for (long serial : {7L, 9L}) {
        ZEPASNRevokedCertificate* e = entries.add_child();
        e->userCertificate.set_value(serial);
        e->revocationDate.set_value(ZEPVariantTime(2024, 12, 24, 8, 0, 0));
        // Just one of the two entries gets a reason, so the list has to encode an entry without
        // extensions next to one with them.
        if (serial == 9) {
            ZEPASNEnumerated reason(0);
            reason.set_value(1L);
            addExtension(e->crlEntryExtensions, reason, ZEPASNOID::VALUE_CRLReason, 4, false);
        }
    }
    // The entries are built in a list of their own and handed over in one step once it is
    // complete. checkCRL reads the field back both as raw bytes and as entries.
    ASSERT_EQ(tbs.revokedCertificates.set_value(entries), 0);
    ZEPASNInteger number(0);
    number.set_value(5L);
    addExtension(tbs.crlExtensions.value, number, ZEPASNOID::VALUE_CRLNumber, 4, false);
    crl.signatureAlgorithm.set_value_null_params(ZEPASNOID::VALUE_SHA256WithRSASignature, 7);
    const std::string signature = sign(key.get(), encodeOf(tbs));
    crl.signature.set_value(reinterpret_cast<const unsigned char*>(signature.data()), signature.size() * 8);
    const std::string der = encodeOf(crl);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CrlPtr x(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(x);
    EXPECT_EQ(X509_CRL_verify(x.get(), key.get()), 1);
    EXPECT_TRUE((i2d<X509_CRL, i2d_X509_CRL>(x.get())) == der);
    EXPECT_EQ(sk_X509_REVOKED_num(X509_CRL_get_REVOKED(x.get())), 2);
    checkCRL(der);
}

TEST(BuiltObjects, CertificatesOnlySignedData) {
    // A container that just carries certificates: SignedData without content or signers, wrapped
    // in a ContentInfo whose type tells the reader to expect SignedData.
    ZEPASNSignedData sd(0);
    sd.version.set_value(1L);
    sd.contentInfo.contentType.set_value(ZEPASNOID::VALUE_PKCS7SignedDataID, 7);
    for (const char* name : {"v3.der", "ca.der"}) {
        ZEPASNx509Certificate* c = sd.certificates.value.add_child();
        const std::string der = fx().der(name);
        ZEPASNUtility::setDEREncoding(der.data(), der.size(), *c);
    }
    ZEPASNSignedDataContentInfo ci(0);
    ci.contentType.set_value(ZEPASNOID::VALUE_PKCS7SignedDataID, 7);
    ASSERT_EQ(ci.content.value.set_value(sd), 0);
    const std::string der = encodeOf(ci);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    P7Ptr x(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(x);
    // Asserted before x->d.sign is used, as that member of the union is valid for signed data
    // alone.
    ASSERT_TRUE(PKCS7_type_is_signed(x.get()));
    EXPECT_EQ(sk_X509_num(x->d.sign->cert), 2);
    // sk_num gives -1 for a null stack and 0 for an empty one. The revocation lists are optional,
    // so either answer means there are none. The signer set isn't optional, and the next check
    // therefore wants exactly 0, an empty set that is present.
    EXPECT_LE(sk_X509_CRL_num(x->d.sign->crl), 0);
    EXPECT_EQ(sk_PKCS7_SIGNER_INFO_num(x->d.sign->signer_info), 0);
    // The message was built from one set of types and is read back through ZEPASNPKCS7, so the two
    // descriptions of the format must agree on the bytes.
    ZEPASNPKCS7 back(0);
    ASSERT_EQ(decodeInto(back, der), 0);
    EXPECT_EQ(back.content.value.signedData.certificates.value.size(), 2u);
}

}  // namespace
