// X.509 extension values (RFC 5280, section 4.2) and GeneralName.
//
// An extension value is encoded on its own and placed in extnValue:
//
//   ZEPASNXBasicConstraints bc(0);
//   bc.cA.set_value(true);
//   ZEPASNx509Extension* ext = extensions.add_child();
//   ZEPASNUtility::setExtension(*ext, bc, ZEPASNOID::VALUE_BasicConstraints, 4, true);
//
// and read back by decoding extnValue's contents:
//
//   const ZEPASNx509Extension* e = ZEPASNUtility::getExtension(extensions, ZEPASNOID::VALUE_SubjectAlternativeName, 4);
//   ZEPASNGeneralNames names(0);
//   ZEPASNUtility::getExtensionValue(*e, names);
//   for (uint32_t i = 0; i < names.size(); ++i)
//       if (names.at(i)->selected() == ZEPASNGeneralName::DNS_NAME) ...
//
// GeneralName is a CHOICE: select(index) picks the alternative, the member of
// that name holds its value (an IMPLICIT or EXPLICIT wrapper: use .value).
#ifndef ZEPASNX509EXT_H
#define ZEPASNX509EXT_H

#include "zepasnx509.h"
#include "zepqaxapi.h"

// OtherName ::= SEQUENCE { type-id OBJECT IDENTIFIER, value [0] EXPLICIT ANY }.
// value holds the whole [0] element.
class ZEPQAX_API ZEPASNOtherName : public ZEPASNSequence {
public:
    ZEPASNObjectID typeId;
    ZEPASNAny value;

    explicit ZEPASNOtherName(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNOtherName() override;
    const char* getRTTI() const override;
};

// EDIPartyName ::= SEQUENCE { nameAssigner [0] DirectoryString OPTIONAL, partyName [1] DirectoryString }
class ZEPQAX_API ZEPASNEDIPartyName : public ZEPASNSequence {
public:
    ZEPASNExplicit<ZEPASNDirectoryString, 2, 0u> nameAssigner;
    ZEPASNExplicit<ZEPASNDirectoryString, 2, 1u> partyName;

    explicit ZEPASNEDIPartyName(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNEDIPartyName() override;
    const char* getRTTI() const override;
};

// GeneralName. The alternative index differs from the tag number from
// directoryName on: x400Address came last, after the numbers callers
// already stored and passed for the others. An x400Address is kept as its
// encoding (the whole [3] element, ORAddress contents unchanged), is written
// back byte for byte and displays as its hexadecimal.
class ZEPQAX_API ZEPASNGeneralName : public ZEPASNChoice {
public:
    enum {
        OTHER_NAME = 0,        // [0]
        RFC822_NAME = 1,       // [1] IA5String
        DNS_NAME = 2,          // [2] IA5String
        DIRECTORY_NAME = 3,    // [4] Name
        EDI_PARTY_NAME = 4,    // [5]
        URI = 5,               // [6] IA5String
        IP_ADDRESS = 6,        // [7] OCTET STRING
        REGISTERED_ID = 7,     // [8] OBJECT IDENTIFIER
        X400_ADDRESS = 8,      // [3] ORAddress
    };

    ZEPASNImplicit<ZEPASNOtherName, 2, 0u> otherName;
    ZEPASNImplicit<ZEPASNIA5String, 2, 1u> rfc822Name;
    ZEPASNImplicit<ZEPASNIA5String, 2, 2u> dNSName;
    ZEPASNExplicit<ZEPASNx500Name, 2, 4u> directoryName;
    ZEPASNImplicit<ZEPASNEDIPartyName, 2, 5u> ediPartyName;
    ZEPASNImplicit<ZEPASNIA5String, 2, 6u> uniformResourceIdentifier;
    ZEPASNImplicit<ZEPASNOctetString, 2, 7u> iPAddress;
    ZEPASNImplicit<ZEPASNObjectID, 2, 8u> registeredID;
    ZEPASNAny x400Address;  // accepts only a constructed [3]

    explicit ZEPASNGeneralName(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNGeneralName() override;
    const char* getRTTI() const override;
};

using ZEPASNGeneralNames = ZEPASNSequenceOf<ZEPASNGeneralName>;

// KeyUsage: named bits digitalSignature (0) to decipherOnly (8).
class ZEPQAX_API ZEPASNXKeyUsage : public ZEPASNNamedBits {
public:
    enum {
        DIGITAL_SIGNATURE = 0,
        NON_REPUDIATION = 1,
        KEY_ENCIPHERMENT = 2,
        DATA_ENCIPHERMENT = 3,
        KEY_AGREEMENT = 4,
        KEY_CERT_SIGN = 5,
        CRL_SIGN = 6,
        ENCIPHER_ONLY = 7,
        DECIPHER_ONLY = 8,
    };
    explicit ZEPASNXKeyUsage(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNXKeyUsage() override;
    const char* getRTTI() const override;
    // Bit i of the mask is named bit i; only the nine named bits (mask up to 511).
    using ZEPASNBitString::set_value;
    int set_value(uint32_t mask);
    int get_value(uint32_t& mask) const;
    using ZEPASNBitString::get_value;
};

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
class ZEPQAX_API ZEPASNXBasicConstraints : public ZEPASNSequence {
public:
    ZEPASNBoolean cA;
    ZEPASNInteger pathLenConstraint;

    explicit ZEPASNXBasicConstraints(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNXBasicConstraints() override;
    const char* getRTTI() const override;
};

// AuthorityKeyIdentifier ::= SEQUENCE { keyIdentifier [0], authorityCertIssuer [1], authorityCertSerialNumber [2] }
class ZEPQAX_API ZEPASNXAuthorityKeyID : public ZEPASNSequence {
public:
    ZEPASNImplicit<ZEPASNOctetString, 2, 0u> keyIdentifier;
    ZEPASNImplicit<ZEPASNSequenceOf<ZEPASNGeneralName>, 2, 1u> authorityCertIssuer;
    ZEPASNImplicit<ZEPASNInteger, 2, 2u> authorityCertSerialNumber;

    explicit ZEPASNXAuthorityKeyID(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNXAuthorityKeyID() override;
    const char* getRTTI() const override;
};

// GeneralSubtree ::= SEQUENCE { base GeneralName, minimum [0] DEFAULT 0, maximum [1] OPTIONAL }
class ZEPQAX_API ZEPASNGeneralSubtree : public ZEPASNSequence {
public:
    ZEPASNGeneralName base;
    ZEPASNImplicit<ZEPASNInteger, 2, 0u> minimum;
    ZEPASNImplicit<ZEPASNInteger, 2, 1u> maximum;

    explicit ZEPASNGeneralSubtree(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNGeneralSubtree() override;
    const char* getRTTI() const override;
};

// NameConstraints ::= SEQUENCE { permittedSubtrees [0] OPTIONAL, excludedSubtrees [1] OPTIONAL }
class ZEPQAX_API ZEPASNXNameConstraints : public ZEPASNSequence {
public:
    ZEPASNImplicit<ZEPASNSequenceOf<ZEPASNGeneralSubtree>, 2, 0u> permittedSubtrees;
    ZEPASNImplicit<ZEPASNSequenceOf<ZEPASNGeneralSubtree>, 2, 1u> excludedSubtrees;

    explicit ZEPASNXNameConstraints(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNXNameConstraints() override;
    const char* getRTTI() const override;
};

// PolicyQualifierInfo ::= SEQUENCE { policyQualifierId OBJECT IDENTIFIER, qualifier ANY }
class ZEPQAX_API ZEPASNPolicyQualifierInfo : public ZEPASNSequence {
public:
    ZEPASNObjectID policyQualifierId;
    ZEPASNAny qualifier;

    explicit ZEPASNPolicyQualifierInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNPolicyQualifierInfo() override;
    const char* getRTTI() const override;
};

// PolicyInformation ::= SEQUENCE { policyIdentifier, policyQualifiers SEQUENCE OF PolicyQualifierInfo OPTIONAL }
class ZEPQAX_API ZEPASNPolicyInformation : public ZEPASNSequence {
public:
    ZEPASNObjectID policyIdentifier;
    ZEPASNSequenceOf<ZEPASNPolicyQualifierInfo> policyQualifiers;

    explicit ZEPASNPolicyInformation(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNPolicyInformation() override;
    const char* getRTTI() const override;
};

// DistributionPointName ::= CHOICE { fullName [0] GeneralNames, nameRelativeToCRLIssuer [1] RDN }
class ZEPQAX_API ZEPASNDistributionPointName : public ZEPASNChoice {
public:
    enum { FULL_NAME = 0, NAME_RELATIVE_TO_CRL_ISSUER = 1 };
    ZEPASNImplicit<ZEPASNSequenceOf<ZEPASNGeneralName>, 2, 0u> fullName;
    ZEPASNImplicit<ZEPASNRDN, 2, 1u> nameRelativeToCRLIssuer;

    explicit ZEPASNDistributionPointName(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNDistributionPointName() override;
    const char* getRTTI() const override;
};

// DistributionPoint ::= SEQUENCE { distributionPoint [0], reasons [1], cRLIssuer [2] }, all optional
class ZEPQAX_API ZEPASNDistributionPoint : public ZEPASNSequence {
public:
    ZEPASNExplicit<ZEPASNDistributionPointName, 2, 0u> distributionPoint;
    ZEPASNImplicit<ZEPASNNamedBits, 2, 1u> reasons;
    ZEPASNImplicit<ZEPASNSequenceOf<ZEPASNGeneralName>, 2, 2u> cRLIssuer;

    explicit ZEPASNDistributionPoint(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNDistributionPoint() override;
    const char* getRTTI() const override;
};

// AccessDescription ::= SEQUENCE { accessMethod OBJECT IDENTIFIER, accessLocation GeneralName }
class ZEPQAX_API ZEPASNAccessDescription : public ZEPASNSequence {
public:
    ZEPASNObjectID accessMethod;
    ZEPASNGeneralName accessLocation;

    explicit ZEPASNAccessDescription(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNAccessDescription() override;
    const char* getRTTI() const override;
};

#endif
