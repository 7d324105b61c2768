// X.509 extension value classes and GeneralName.
#include "zepasnx509ext.h"

// The children are members of the object and are registered by address, so those pointers stay
// good exactly as long as the parent does and the defaulted destructor has no child to free. The
// caller's security type goes to the ZEPASNSequence base, while both members are built with 0.
ZEPASNOtherName::ZEPASNOtherName(ZEPASNSecurityType security) : ZEPASNSequence(security), typeId(0), value(0) {
    // The type of value depends on typeId, so what is pinned here is the outer tag: context class,
    // number 0.
    value.restrict_identifier(ZEPASN_CLASS_CONTEXT, 0, true);
    register_child(&typeId);
    register_child(&value);
}
ZEPASNOtherName::~ZEPASNOtherName() = default;
// A string literal, valid for the whole run and not to be freed. It repeats the class name by
// hand, so a renamed class needs this text changed too.
const char* ZEPASNOtherName::getRTTI() const { return "ZEPASNOtherName"; }

ZEPASNEDIPartyName::ZEPASNEDIPartyName(ZEPASNSecurityType security)
    : ZEPASNSequence(security), nameAssigner(0), partyName(0) {
    // A SEQUENCE is ordered and nameAssigner comes first, so a reader must be able to find
    // partyName where nameAssigner would have stood.
    nameAssigner.set_optional();
    register_child(&nameAssigner);
    register_child(&partyName);
}
ZEPASNEDIPartyName::~ZEPASNEDIPartyName() = default;
const char* ZEPASNEDIPartyName::getRTTI() const { return "ZEPASNEDIPartyName"; }

// A CHOICE holds one alternative at a time and tells them apart by tag, so registration order is
// not tag order: x400Address is registered ninth yet carries tag 3.
ZEPASNGeneralName::ZEPASNGeneralName(ZEPASNSecurityType security)
    : ZEPASNChoice(security), otherName(0), rfc822Name(0), dNSName(0), directoryName(0), ediPartyName(0),
      uniformResourceIdentifier(0), iPAddress(0), registeredID(0), x400Address(0) {
    // Tag 3 is the number of x400Address in the X.509 GeneralName, and this is the one alternative
    // whose identifier is set in the constructor body.
    x400Address.restrict_identifier(ZEPASN_CLASS_CONTEXT, 3, true);
    register_child(&otherName);
    register_child(&rfc822Name);
    register_child(&dNSName);
    register_child(&directoryName);
    register_child(&ediPartyName);
    register_child(&uniformResourceIdentifier);
    register_child(&iPAddress);
    register_child(&registeredID);
    register_child(&x400Address);
}
ZEPASNGeneralName::~ZEPASNGeneralName() = default;
const char* ZEPASNGeneralName::getRTTI() const { return "ZEPASNGeneralName"; }

ZEPASNXKeyUsage::ZEPASNXKeyUsage(ZEPASNSecurityType security) noexcept : ZEPASNNamedBits(security) {}
ZEPASNXKeyUsage::~ZEPASNXKeyUsage() = default;
const char* ZEPASNXKeyUsage::getRTTI() const { return "ZEPASNXKeyUsage"; }

int ZEPASNXKeyUsage::set_value(uint32_t mask) {
    // 511 is 0x1FF, the nine lowest bits, one for each KeyUsage flag of X.509. A mask of 512 is
    // refused before set_bits runs, so the stored bits stay as they were.
    if (mask > 511) return ZEPASN_ERR_BAD_ARGUMENT;
    return set_bits(mask);
}

// Passes on a nonzero code from get_bits and leaves mask unwritten then, so the caller must test
// the result before using mask.
int ZEPASNXKeyUsage::get_value(uint32_t& mask) const {
    uint64_t bits = 0;
    int rc = get_bits(bits);
    if (rc) return rc;
    // Bits above the ninth are dropped here rather than refused as in set_value: 517 (0x205) comes
    // back as 5.
    mask = static_cast<uint32_t>(bits & 511);
    return 0;
}

ZEPASNXBasicConstraints::ZEPASNXBasicConstraints(ZEPASNSecurityType security)
    : ZEPASNSequence(security), cA(0), pathLenConstraint(0) {
    // An absent cA reads as false, and DER leaves out a field that equals its default, so a non-CA
    // certificate can carry an empty sequence.
    cA.set_default_value(false);
    // Absent differs from zero: in X.509 no pathLenConstraint means no limit, while 0 allows no
    // further intermediate CA below this one.
    pathLenConstraint.set_optional();
    register_child(&cA);
    register_child(&pathLenConstraint);
}
ZEPASNXBasicConstraints::~ZEPASNXBasicConstraints() = default;
const char* ZEPASNXBasicConstraints::getRTTI() const { return "ZEPASNXBasicConstraints"; }

ZEPASNXAuthorityKeyID::ZEPASNXAuthorityKeyID(ZEPASNSecurityType security)
    : ZEPASNSequence(security), keyIdentifier(0), authorityCertIssuer(0), authorityCertSerialNumber(0) {
    // X.509 wants authorityCertIssuer and authorityCertSerialNumber both present or both absent.
    // The marks below are set field by field and do not express that pairing.
    keyIdentifier.set_optional();
    authorityCertIssuer.set_optional();
    authorityCertSerialNumber.set_optional();
    register_child(&keyIdentifier);
    register_child(&authorityCertIssuer);
    register_child(&authorityCertSerialNumber);
}
ZEPASNXAuthorityKeyID::~ZEPASNXAuthorityKeyID() = default;
const char* ZEPASNXAuthorityKeyID::getRTTI() const { return "ZEPASNXAuthorityKeyID"; }

ZEPASNGeneralSubtree::ZEPASNGeneralSubtree(ZEPASNSecurityType security)
    : ZEPASNSequence(security), base(0), minimum(0), maximum(0) {
    // The default is set on the inner value member of minimum, not on minimum itself as is done
    // for cA in the basic constraints.
    minimum.value.set_default_value(0L);
    // No maximum means no upper bound, which a default number could not express, hence optional
    // instead of a default.
    maximum.set_optional();
    register_child(&base);
    register_child(&minimum);
    register_child(&maximum);
}
ZEPASNGeneralSubtree::~ZEPASNGeneralSubtree() = default;
const char* ZEPASNGeneralSubtree::getRTTI() const { return "ZEPASNGeneralSubtree"; }

ZEPASNXNameConstraints::ZEPASNXNameConstraints(ZEPASNSecurityType security)
    : ZEPASNSequence(security), permittedSubtrees(0), excludedSubtrees(0) {
    permittedSubtrees.set_optional();
    excludedSubtrees.set_optional();
    register_child(&permittedSubtrees);
    register_child(&excludedSubtrees);
}
ZEPASNXNameConstraints::~ZEPASNXNameConstraints() = default;
const char* ZEPASNXNameConstraints::getRTTI() const { return "ZEPASNXNameConstraints"; }

// Neither field is optional. The identifier comes first because it decides how the qualifier after
// it is to be read.
ZEPASNPolicyQualifierInfo::ZEPASNPolicyQualifierInfo(ZEPASNSecurityType security)
    : ZEPASNSequence(security), policyQualifierId(0), qualifier(0) {
    register_child(&policyQualifierId);
    register_child(&qualifier);
}
ZEPASNPolicyQualifierInfo::~ZEPASNPolicyQualifierInfo() = default;
const char* ZEPASNPolicyQualifierInfo::getRTTI() const { return "ZEPASNPolicyQualifierInfo"; }

ZEPASNPolicyInformation::ZEPASNPolicyInformation(ZEPASNSecurityType security)
    : ZEPASNSequence(security), policyIdentifier(0), policyQualifiers(0) {
    policyQualifiers.set_optional();
    register_child(&policyIdentifier);
    register_child(&policyQualifiers);
}
ZEPASNPolicyInformation::~ZEPASNPolicyInformation() = default;
const char* ZEPASNPolicyInformation::getRTTI() const { return "ZEPASNPolicyInformation"; }

// Two alternatives, of which one is present: a complete name, or a fragment that is relative to
// the name of the CRL issuer.
ZEPASNDistributionPointName::ZEPASNDistributionPointName(ZEPASNSecurityType security)
    : ZEPASNChoice(security), fullName(0), nameRelativeToCRLIssuer(0) {
    register_child(&fullName);
    register_child(&nameRelativeToCRLIssuer);
}
ZEPASNDistributionPointName::~ZEPASNDistributionPointName() = default;
const char* ZEPASNDistributionPointName::getRTTI() const { return "ZEPASNDistributionPointName"; }

ZEPASNDistributionPoint::ZEPASNDistributionPoint(ZEPASNSecurityType security)
    : ZEPASNSequence(security), distributionPoint(0), reasons(0), cRLIssuer(0) {
    // Every field may be missing, so code that reads a distribution point has to check for
    // presence before using any of the three.
    distributionPoint.set_optional();
    reasons.set_optional();
    cRLIssuer.set_optional();
    register_child(&distributionPoint);
    register_child(&reasons);
    register_child(&cRLIssuer);
}
ZEPASNDistributionPoint::~ZEPASNDistributionPoint() = default;
const char* ZEPASNDistributionPoint::getRTTI() const { return "ZEPASNDistributionPoint"; }

// Both fields are required, and accessMethod states what kind of service is found at
// accessLocation.
ZEPASNAccessDescription::ZEPASNAccessDescription(ZEPASNSecurityType security)
    : ZEPASNSequence(security), accessMethod(0), accessLocation(0) {
    register_child(&accessMethod);
    register_child(&accessLocation);
}
ZEPASNAccessDescription::~ZEPASNAccessDescription() = default;
const char* ZEPASNAccessDescription::getRTTI() const { return "ZEPASNAccessDescription"; }
