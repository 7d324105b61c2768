// PKCS #10 certification requests (RFC 2986) and the attribute classes that
// requests and PKCS #8 private-key informations carry.
//
// An attribute keeps its SET OF values whole: value is an ANY holding the DER
// of the SET (tag and length included). A request information without
// attributes still encodes its [0] element, empty (A0 00).
//
//   ZEPASNCertificationRequest req(0);
//   ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(der, len), req);
//   const ZEPASNAttributes& attrs = req.certificationRequestInfo.attributes.value;
//   ZEPASNx509Extensions requested(0);
//   ZEPASNUtility::extensionsFromAttributes(attrs, requested);
#ifndef ZEPASNPKCS10_H
#define ZEPASNPKCS10_H

#include "zepasnx509.h"
#include "zepqaxapi.h"

// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY } (values held whole)
class ZEPQAX_API ZEPASNAttribute : public ZEPASNSequence {
public:
    ZEPASNObjectID type;
    ZEPASNAny value;

    explicit ZEPASNAttribute(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNAttribute() override;
    const char* getRTTI() const override;
};

// SET OF Attribute. An optional set without elements writes nothing.
class ZEPQAX_API ZEPASNAttributes : public ZEPASNSetOf<ZEPASNAttribute> {
public:
    explicit ZEPASNAttributes(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNAttributes() override;
    int write(ZEPBuffer& buffer) const override;
    const char* getRTTI() const override;
};

// The value set of the extensionRequest attribute: SET OF Extensions.
class ZEPQAX_API ZEPASNx509ExtensionReq : public ZEPASNSetOf<ZEPASNx509Extensions> {
public:
    explicit ZEPASNx509ExtensionReq(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNx509ExtensionReq() override;
    const char* getRTTI() const override;
};

// CertificationRequestInfo ::= SEQUENCE { version, subject, subjectPKInfo, attributes [0] IMPLICIT }
class ZEPQAX_API ZEPASNCertificationRequestInfo : public ZEPASNSignedPart {
public:
    ZEPASNInteger version;
    ZEPASNx500Name subject;
    ZEPASNSubjectPublicKeyInfo subjectPKInfo;
    ZEPASNImplicit<ZEPASNAttributes, 2, 0u> attributes;

    explicit ZEPASNCertificationRequestInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNCertificationRequestInfo() override;
    const char* getRTTI() const override;
};

// CertificationRequest ::= SEQUENCE { certificationRequestInfo, signatureAlgorithm, signature BIT STRING }
class ZEPQAX_API ZEPASNCertificationRequest : public ZEPASNSequence {
public:
    ZEPASNCertificationRequestInfo certificationRequestInfo;
    ZEPASNAlgorithmID signatureAlgorithm;
    ZEPASNBitString signature;

    explicit ZEPASNCertificationRequest(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNCertificationRequest() override;
    int read(ZEPASNCBuffer& buffer) override;
    const char* getRTTI() const override;
};

#endif
