// X.509 certificate classes (RFC 5280): algorithm identifiers, public-key
// information, names, validity, extensions, the to-be-signed certificate and
// the certificate. Members are public and named as in RFC 5280, in encoding
// order.
//
//   ZEPASNx509Certificate cert(0);
//   ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(der, len), cert);   // raises on bad input
//   long v; cert.tbsCertificate.version.get_value(v);               // 0 for v1
//   if (cert.tbsCertificate.extensions.is_present()) {
//       const ZEPASNx509Extensions& exts = cert.tbsCertificate.extensions.value;
//       for (uint32_t i = 0; i < exts.size(); ++i) { const ZEPASNx509Extension* e = exts.at(i); ... }
//   }
//   ZEPBuffer out = ZEPASNUtility::getDEREncoding(cert);             // the bytes read, while unchanged
//
// Names: ZEPASNx500Name is a SEQUENCE OF ZEPASNRDN, each a SET OF ZEPASNAVA
// (type OBJECT IDENTIFIER, value ANY holding a string element):
//
//   ZEPASNRDN* rdn = name.add_child();
//   ZEPASNAVA* ava = rdn->add_child();
//   ava->type.set_value(ZEPASNOID::VALUE_CommonName, 4);
//   ZEPASNPrintableString cn; cn.set_value_C("Example"); ava->value.set_value(cn);
//
// or ava->set_value_b6404(text, utf8) to let the type be chosen. Names compare
// with ZEPASNx500Name::compare (0 when they match).
#ifndef ZEPASNX509_H
#define ZEPASNX509_H

#include <string>

#include "zepasncomposite.h"
#include "zepasnprimitive.h"
#include "zepasnstring.h"
#include "zepasntemplates.h"
#include "zepasntime.h"
#include "zepqaxapi.h"
#include "zepstring.h"

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
class ZEPQAX_API ZEPASNAlgorithmID : public ZEPASNSequence {
public:
    ZEPASNObjectID algorithm;
    ZEPASNAny parameters;

    explicit ZEPASNAlgorithmID(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNAlgorithmID() override;
    const char* getRTTI() const override;

    // Sets the algorithm and, when given, the parameters' encoding; without
    // parameters they are left absent.
    int set_value(const uint32_t* arcs, size_t count, const ZEPASNObject* params = nullptr);
    // Sets the algorithm with NULL parameters.
    int set_value_null_params(const uint32_t* arcs, size_t count);
};

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
class ZEPQAX_API ZEPASNSubjectPublicKeyInfo : public ZEPASNSequence {
public:
    ZEPASNAlgorithmID algorithm;
    ZEPASNBitString subjectPublicKey;

    explicit ZEPASNSubjectPublicKeyInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNSubjectPublicKeyInfo() override;
    const char* getRTTI() const override;
};

// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }
class ZEPQAX_API ZEPASNAVA : public ZEPASNSequence {
public:
    ZEPASNObjectID type;
    ZEPASNAny value;

    explicit ZEPASNAVA(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNAVA() override;
    // A value that is a universal string is checked as its type is when
    // decoded (ZEPASNCharString::check_encoding): ZEPASN_ERR_BAD_STRING.
    int decode_value(ZEPASNCBuffer& buffer, size_t length) override;
    const char* getRTTI() const override;

    // The value's text as IA5 (7-bit; fails for other characters), as UTF-8,
    // or as 7-bit C text with substitutes. The value must be a string.
    int get_value_IA5(ZEPBuffer& out) const;
    int get_value_UTF8(ZEPBuffer& out) const;
    int get_value_C(ZEPBuffer& out, char substitute = '?') const;
    // The value as a directory string.
    int get_value(ZEPASNDirectoryString& out) const;
    // Sets the value from text, choosing its string type: PrintableString
    // when every character fits (always for countryName); for emailAddress and
    // domainComponent, and for other 7-bit text, IA5String; otherwise
    // UTF8String. With utf8 set the text is UTF-8, else 7-bit IA5 text.
    int set_value_b6404(const ZEPBuffer& text, bool utf8);
    // Sets the value from a string of a given universal string type.
    int set_value(uint32_t stringTag, const unsigned char* utf8, size_t length);
};

// RelativeDistinguishedName ::= SET OF AttributeTypeAndValue
class ZEPQAX_API ZEPASNRDN : public ZEPASNSetOf<ZEPASNAVA> {
public:
    explicit ZEPASNRDN(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNRDN() override;
    const char* getRTTI() const override;
};

// Name ::= RDNSequence ::= SEQUENCE OF RelativeDistinguishedName
class ZEPQAX_API ZEPASNx500Name : public ZEPASNSequenceOf<ZEPASNRDN> {
public:
    explicit ZEPASNx500Name(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNx500Name() override;
    const char* getRTTI() const override;

    // 0 when the names match: equal encodings, or equal after the RFC 5280
    // comparison rules for strings (case of ASCII letters and runs of white
    // space do not count; PrintableString, UTF8String, BMPString, ... compare
    // by their characters). Otherwise a consistent order.
    using ZEPASNObject::compare;
    int compare(const ZEPASNx500Name& other) const;
    // A text that two names share exactly when compare gives 0 (for
    // indexing names).
    std::string getCanonicalKey() const;

    // RFC 2253 text of the name (defined with the name printer).
    ZEPString getRFC2253String(bool flag, ZEPASNStrRepType rep) const;

    // Appends a one-attribute RDN.
    int add_attribute(const uint32_t* arcs, size_t count, uint32_t stringTag, const char* utf8);
};

// Validity ::= SEQUENCE { notBefore Time, notAfter Time }
class ZEPQAX_API ZEPASNValidity : public ZEPASNSequence {
public:
    ZEPASNCorviTime notBefore;
    ZEPASNCorviTime notAfter;

    explicit ZEPASNValidity(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNValidity() override;
    const char* getRTTI() const override;
};

// version [0] EXPLICIT Version DEFAULT v1
class ZEPQAX_API ZEPASNVersion : public ZEPASNExplicit<ZEPASNInteger, 2, 0u> {
public:
    explicit ZEPASNVersion(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNVersion() override;
    const char* getRTTI() const override;
    // 0, 1, 2 for versions 1, 2, 3; 0 when the element is absent.
    int get_value(long& version) const;
    int set_value(long version);
};

// Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
class ZEPQAX_API ZEPASNx509Extension : public ZEPASNSequence {
public:
    ZEPASNObjectID extnID;
    ZEPASNBoolean critical;
    ZEPASNOctetString extnValue;

    explicit ZEPASNx509Extension(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNx509Extension() override;
    const char* getRTTI() const override;
};

// Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension
class ZEPQAX_API ZEPASNx509Extensions : public ZEPASNSequenceOf<ZEPASNx509Extension> {
public:
    explicit ZEPASNx509Extensions(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNx509Extensions() override;
    const char* getRTTI() const override;
};

// The part of a signed object that its signature covers: ZEPASNTBSCertificate,
// ZEPASNCertificationRequestInfo and ZEPASNTBSCertList derive from it.
//
// A read records the exact bytes received for the part. While the part is
// unchanged since, it is written back as those bytes, even when they are not
// DER (a re-encoding would carry the signature over bytes it was never made
// over), and signed_bytes hands them to the one signature check of signed
// objects, ZEPKRYUtility::verifySignedPart (zepkryutility_asn.h), which
// refuses bytes that are not DER. A part built, changed or normalized since
// its read is signed and checked over its DER. Met inside BER input, the part
// is read under ZEPASN_RULES_SIGNED.
class ZEPQAX_API ZEPASNSignedPart : public ZEPASNSequence {
public:
    ~ZEPASNSignedPart() override;
    int read(ZEPASNCBuffer& buffer) override;
    int normalize() override;
    int emptyi() override;
    int write_element(ZEPBuffer& buffer) const override;
    int set_absent_decoded() override;

    // Whether the part holds the bytes it was read from, unchanged since.
    bool is_received() const noexcept { return has_flag(F_RECEIVED); }
    // The bytes a signature over the part covers: those received while
    // is_received(), else the part's DER, made into scratch. 0 or an error
    // number (a part that cannot be encoded).
    int signed_bytes(const unsigned char*& data, size_t& length, ZEPBuffer& scratch) const;

protected:
    explicit ZEPASNSignedPart(ZEPASNSecurityType security) noexcept;

private:
    void drop_received() noexcept;
    ZEPASNStorage* m_rcvStorage = nullptr;  // holds the received bytes
    const unsigned char* m_rcv = nullptr;
    size_t m_rcvLen = 0;
};

// A signed object (certificate, request, revocation list) reads under
// ZEPASN_RULES_SIGNED where the input is BER (ZEPASNSignedRules).

// TBSCertificate (RFC 5280 order).
class ZEPQAX_API ZEPASNTBSCertificate : public ZEPASNSignedPart {
public:
    ZEPASNVersion version;
    ZEPASNInteger serialNumber;
    ZEPASNAlgorithmID signature;
    ZEPASNx500Name issuer;
    ZEPASNValidity validity;
    ZEPASNx500Name subject;
    ZEPASNSubjectPublicKeyInfo subjectPublicKeyInfo;
    ZEPASNImplicit<ZEPASNBitString, 2, 1u> issuerUniqueID;
    ZEPASNImplicit<ZEPASNBitString, 2, 2u> subjectUniqueID;
    ZEPASNExplicit<ZEPASNx509Extensions, 2, 3u> extensions;

    explicit ZEPASNTBSCertificate(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNTBSCertificate() override;
    const char* getRTTI() const override;
};

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }
class ZEPQAX_API ZEPASNx509Certificate : public ZEPASNSequence {
public:
    ZEPASNTBSCertificate tbsCertificate;
    ZEPASNAlgorithmID signatureAlgorithm;
    ZEPASNBitString signature;

    explicit ZEPASNx509Certificate(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNx509Certificate() override;
    int read(ZEPASNCBuffer& buffer) override;
    const char* getRTTI() const override;
};

#endif
