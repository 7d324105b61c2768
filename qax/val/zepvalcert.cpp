// Certificates and revocation lists prepared for validation, and the one
// signature check over the bytes received.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "zepasnutility.h"
#include "zepkryutility_asn.h"
#include "zepvalinternal.h"

namespace {

// IssuingDistributionPoint (RFC 5280, 5.2.5).
class IssuingDistributionPoint : public ZEPASNSequence {
public:
    // The numbers are the ASN.1 context tags [0] to [5]. The first is explicit because a
    // distribution point name is a CHOICE, which cannot take an implicit tag.
    ZEPASNExplicit<ZEPASNDistributionPointName, 2, 0u> distributionPoint;
    ZEPASNImplicit<ZEPASNBoolean, 2, 1u> onlyContainsUserCerts;
    ZEPASNImplicit<ZEPASNBoolean, 2, 2u> onlyContainsCACerts;
    ZEPASNImplicit<ZEPASNNamedBits, 2, 3u> onlySomeReasons;
    ZEPASNImplicit<ZEPASNBoolean, 2, 4u> indirectCRL;
    ZEPASNImplicit<ZEPASNBoolean, 2, 5u> onlyContainsAttributeCerts;

    IssuingDistributionPoint()
        : ZEPASNSequence(0), distributionPoint(0), onlyContainsUserCerts(0), onlyContainsCACerts(0),
          onlySomeReasons(0), indirectCRL(0), onlyContainsAttributeCerts(0) {
        // The array keeps the order of the SEQUENCE, which is the order the members have in an
        // encoding. As every member is optional, an empty SEQUENCE is also acceptable, and readers
        // must test presence before using a value.
        ZEPASNObject* members[] = {&distributionPoint, &onlyContainsUserCerts, &onlyContainsCACerts,
                                   &onlySomeReasons,   &indirectCRL,           &onlyContainsAttributeCerts};
        for (ZEPASNObject* m : members) {
            m->set_optional();
            register_child(m);
        }
    }
};

// One element of the policy mappings extension. Both identifiers are mandatory, so neither is set
// optional, and the issuer's policy comes first.
class MappingOfPolicies : public ZEPASNSequence {
public:
    ZEPASNObjectID issuerDomainPolicy;
    ZEPASNObjectID subjectDomainPolicy;
    explicit MappingOfPolicies(ZEPASNSecurityType s = ZEPASN_SECURITY_NORMAL) : ZEPASNSequence(s), issuerDomainPolicy(0), subjectDomainPolicy(0) {
        register_child(&issuerDomainPolicy);
        register_child(&subjectDomainPolicy);
    }
};

// Both counts are optional, and an absent count differs from a count of zero, so
// readPolicyExtension tests is_present() before it reads either.
class ConstraintsOfPolicies : public ZEPASNSequence {
public:
    ZEPASNImplicit<ZEPASNInteger, 2, 0u> requireExplicitPolicy;
    ZEPASNImplicit<ZEPASNInteger, 2, 1u> inhibitPolicyMapping;
    ConstraintsOfPolicies() : ZEPASNSequence(0), requireExplicitPolicy(0), inhibitPolicyMapping(0) {
        requireExplicitPolicy.set_optional();
        inhibitPolicyMapping.set_optional();
        register_child(&requireExplicitPolicy);
        register_child(&inhibitPolicyMapping);
    }
};

// An identifier that cannot be displayed gives an empty string, so the policy lists still hold one
// entry for each decoded element.
std::string dotted(const ZEPASNObjectID& id) {
    ZEPBuffer text;
    if (id.display(text) != 0) return {};
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Reads the four policy extensions; false when one does not decode.
bool readPolicyExtension(const ZEPASNx509Extension& e, ZEPVALCertInfo& info) {
    const ZEPASNObjectID& id = e.extnID;
    if (id.is_equal(ZEPASNOID::VALUE_CertificatePolicies, ZEPASNOID_ARCS(VALUE_CertificatePolicies))) {
        ZEPASNSequenceOf<ZEPASNPolicyInformation> policies(0);
        // The flag below is set after the decode, so a policies extension that does not decode
        // leaves hasCertificatePolicies untouched; the false result makes prepareCertificate set
        // badExtension instead.
        if (ZEPASNUtility::getExtensionValue(e, policies) != 0) return false;
        info.hasCertificatePolicies = true;
        for (uint32_t i = 0; i < policies.size(); ++i) info.policies.push_back(dotted(policies.at(i)->policyIdentifier));
    } else if (id.is_equal(ZEPASNOID::VALUE_PolicyMappings, ZEPASNOID_ARCS(VALUE_PolicyMappings))) {
        ZEPASNSequenceOf<MappingOfPolicies> mappings(0);
        if (ZEPASNUtility::getExtensionValue(e, mappings) != 0) return false;
        for (uint32_t i = 0; i < mappings.size(); ++i)
            info.policyMappings.emplace_back(dotted(mappings.at(i)->issuerDomainPolicy),
                                             dotted(mappings.at(i)->subjectDomainPolicy));
    } else if (id.is_equal(ZEPASNOID::VALUE_PolicyConstraints, ZEPASNOID_ARCS(VALUE_PolicyConstraints))) {
        ConstraintsOfPolicies pc;
        if (ZEPASNUtility::getExtensionValue(e, pc) != 0) return false;
        // Zero is a real count and passes v >= 0. A certificate with requireExplicitPolicy 0
        // therefore stores 0, while one without the field leaves info at its initial value.
        long v = -1;
        if (pc.requireExplicitPolicy.is_present() && pc.requireExplicitPolicy.value.get_value(v) == 0 && v >= 0)
            info.requireExplicitPolicy = v;
        v = -1;
        if (pc.inhibitPolicyMapping.is_present() && pc.inhibitPolicyMapping.value.get_value(v) == 0 && v >= 0)
            info.inhibitPolicyMapping = v;
    } else {
        // This branch takes whatever is not one of the three identifiers above as
        // InhibitAnyPolicy. That holds because prepareCertificate passes in just the four policy
        // extensions; a fifth one added there needs its own branch here. A negative or unreadable
        // count is an error.
        ZEPASNInteger skip(0);
        long v = -1;
        if (ZEPASNUtility::getExtensionValue(e, skip) != 0 || skip.get_value(v) != 0 || v < 0) return false;
        info.inhibitAnyPolicy = v;
    }
    return true;
}

// Absent, unreadable and FALSE all give false. The tag number N is deduced from the argument, so
// one helper serves the differently tagged flags of IssuingDistributionPoint.
template <unsigned N>
bool flagSet(const ZEPASNImplicit<ZEPASNBoolean, 2, N>& b) {
    bool v = false;
    return b.is_present() && b.value.get_value(v) == 0 && v;
}

// Returns the content octets without tag and length. A serial number encoded as 02 02 01 F4
// becomes the two bytes 01 F4. The string is a byte container and may hold zero bytes, so its
// length must be kept with it.
std::string contentsOf(const ZEPASNPrimitive& p) {
    const unsigned char* d = nullptr;
    size_t n = 0;
    if (p.get_contents(d, n) != 0 || !d) return {};
    return std::string(reinterpret_cast<const char*>(d), n);
}

// Unlike contentsOf, this keeps tag and length, so values of different ASN.1 types cannot give the
// same string. An encoding failure gives an empty string.
std::string derOf(const ZEPASNObject& o) {
    ZEPBuffer b;
    if (o.get_encoding(b) != 0) return {};
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Each pair holds the arcs of an identifier and their number, as is_equal expects them.
bool isOneOf(const ZEPASNObjectID& id, std::initializer_list<std::pair<const uint32_t*, size_t>> list) {
    for (const auto& e : list)
        if (id.is_equal(e.first, e.second)) return true;
    return false;
}

#define ZEPVAL_OID(name) std::pair<const uint32_t*, size_t>(ZEPASNOID::VALUE_##name, ZEPASNOID_ARCS(VALUE_##name))

// Extensions of certificates that validation processes or that carry no
// constraint.
bool knownCertificateExtension(const ZEPASNObjectID& id) {
    // An identifier listed here no longer sets unknownCritical when its extension is critical. Add
    // one only together with the code that honours it, because the list itself enforces nothing:
    // NameConstraints, for example, merely sets a flag in prepareCertificate.
    return isOneOf(id, {ZEPVAL_OID(KeyUsage), ZEPVAL_OID(BasicConstraints), ZEPVAL_OID(CertificatePolicies),
                        ZEPVAL_OID(PolicyMappings), ZEPVAL_OID(SubjectAlternativeName),
                        ZEPVAL_OID(IssuerAlternativeName), ZEPVAL_OID(NameConstraints),
                        ZEPVAL_OID(PolicyConstraints), ZEPVAL_OID(ExtendedKeyUsage), ZEPVAL_OID(InhibitAnyPolicy),
                        ZEPVAL_OID(CRLDistributionPoints), ZEPVAL_OID(SubjectKeyIdentifier),
                        ZEPVAL_OID(AuthorityKeyIdentifier), ZEPVAL_OID(FreshestCRL)});
}

bool knownCrlExtension(const ZEPASNObjectID& id) {
    // A critical delta indicator or issuing distribution point does not count as unknown, because
    // ZEPVALCrl::prepare records them in isDelta, the scope flags and unsupportedScope.
    return isOneOf(id, {ZEPVAL_OID(AuthorityKeyIdentifier), ZEPVAL_OID(CRLNumber),
                        ZEPVAL_OID(IssuingDistributionPoint), ZEPVAL_OID(DeltaCRLIndicator),
                        ZEPVAL_OID(IssuerAlternativeName), ZEPVAL_OID(FreshestCRL)});
}

bool knownCrlEntryExtension(const ZEPASNObjectID& id) {
    // CertificateIssuer is absent because ZEPVALCrl::prepare tests for it first and turns it into
    // unsupportedScope.
    return isOneOf(id, {ZEPVAL_OID(CRLReason), ZEPVAL_OID(InvalidityDate), ZEPVAL_OID(HoldInstructionCode)});
}

// The critical field defaults to FALSE in X.509, so an extension without it is not critical.
bool isCritical(const ZEPASNx509Extension& e) {
    bool c = false;
    return e.critical.is_present() && e.critical.get_value(c) == 0 && c;
}

// The canonical key of a general name (see ZEPVALNameKeys).
std::string generalNameKey(const ZEPASNGeneralName& name) {
    // The prefix separates the two kinds of key. Directory names compare by canonical form, so two
    // encodings of the same name can match; other names compare by their exact encoding.
    // ZEPVALResolveNames builds its key with the same "D", and the two must stay alike.
    if (name.selected() == ZEPASNGeneralName::DIRECTORY_NAME)
        return "D" + name.directoryName.value.getCanonicalKey();
    return "G" + derOf(name);
}

}  // namespace

// ---- strict DER and the signed part -----------------------------------------------

bool ZEPVALIsStrictDER(const unsigned char* p, size_t n) noexcept { return ZEPASNCodec::isDERForm(p, n); }

// Finds the signed bytes inside the encoding as it was received. Nothing is copied: out points
// into der, outer and signature, which must outlive it and stay unchanged. With der starting 30 82
// 03 10 30 82 01 F8, the outer header takes 4 bytes, so the signed part starts at offset 4 and is
// 4 + 504 = 508 bytes long.
void ZEPVALLocateSignedPart(const ZEPBuffer& der, const ZEPASNAlgorithmID& inner, const ZEPASNAlgorithmID& outer,
                            const ZEPASNBitString& signature, ZEPVALSignedPart& out) {
    // The reset matters for the early returns below: they leave received false, and
    // ZEPVALCheckSignature refuses such a part.
    out = ZEPVALSignedPart{};
    out.algorithm = &outer;
    out.signature = &signature;
    // X.509 names the algorithm twice, inside the signed part and outside it. The comparison is
    // recorded here and enforced in ZEPVALCheckSignature.
    out.algorithmsAgree = inner.compare(outer) == 0;
    if (der.empty()) return;
    ZEPASNHeader outerHeader;
    // An indefinite length gives no byte count from which the body could be bounded, so it counts
    // as no signed part.
    if (ZEPASNCodec::parseHeader(der.data(), der.size(), outerHeader) != 0 || outerHeader.indefinite) return;
    const unsigned char* body = der.data() + outerHeader.headerLength;
    ZEPASNHeader tbsHeader;
    // The search is limited to the length of the outer body, not to the whole buffer, so that
    // trailing bytes are not read as part of the structure.
    if (ZEPASNCodec::parseHeader(body, outerHeader.length, tbsHeader) != 0 || tbsHeader.indefinite) return;
    out.received = true;
    out.tbs = body;
    // The header is counted too, since the signature covers the complete encoding of the inner
    // structure and not just its contents.
    out.tbsLength = tbsHeader.headerLength + tbsHeader.length;
    out.strictDER = ZEPVALIsStrictDER(out.tbs, out.tbsLength);
}

// Returns 0 for a signature that verifies and ZEPVAL_ERR_SIGNATURE otherwise. Exceptions of the
// crypto and ASN.1 layers become the same code, so a caller sees one kind of failure; other
// exceptions, such as a lack of memory, pass through.
int ZEPVALCheckSignature(const ZEPVALSignedPart& signedPart, const ZEPKRYKey& key,
                         const ZEPKRYAlgorithmFactory& factory) {
    // These conditions come first because the pointers in signedPart are meaningful only when
    // received is set. A certificate or list rebuilt from an object without its bytes ends here.
    if (!signedPart.received || !signedPart.strictDER || !signedPart.algorithmsAgree || key.isEmpty())
        return ZEPVAL_ERR_SIGNATURE;
    try {
        const ZEPKRYSignatureAlgorithm scheme = ZEPKRYUtility::getSignatureAlgorithm(*signedPart.algorithm);
        // Both digests are tested because RSASSA-PSS names a second one for its mask generation. A
        // scheme with SHA-256 as digest and MD5 in MGF1 is refused like one that hashes with MD5.
        for (ZEPKRYDigest d : {scheme.digest, scheme.mgf1Digest})
            if (d == ZEPKRYDigest::MD2 || d == ZEPKRYDigest::MD5) return ZEPVAL_ERR_SIGNATURE;
        // The algorithm passed is the outer, unsigned one. It may be used because algorithmsAgree
        // has already shown it equal to the one inside the signed bytes.
        return ZEPKRYUtility::verifySignedBytes(key, signedPart.tbs, signedPart.tbsLength, *signedPart.algorithm,
                                                *signedPart.signature, factory)
                   ? 0
                   : ZEPVAL_ERR_SIGNATURE;
    } catch (const ZEPKRYException&) {
        return ZEPVAL_ERR_SIGNATURE;
    } catch (const ZEPASNException&) {
        return ZEPVAL_ERR_SIGNATURE;
    }
}

// ---- distribution points ------------------------------------------------------------

void ZEPVALParseDistPointName(const ZEPASNDistributionPointName& name, ZEPVALDistPoint& point) {
    // Assumes a name and takes it back in the last branch, when neither alternative is selected.
    point.hasName = true;
    if (name.selected() == ZEPASNDistributionPointName::FULL_NAME) {
        const auto& names = name.fullName.value;
        for (uint32_t i = 0; i < names.size(); ++i) point.names.push_back(generalNameKey(*names.at(i)));
    } else if (name.selected() == ZEPASNDistributionPointName::NAME_RELATIVE_TO_CRL_ISSUER) {
        // A relative name is just the last component of a full name, and the issuer it belongs to
        // is not known here. Its encoding is stored, and ZEPVALResolveNames completes it later.
        point.relative = true;
        ZEPBuffer der;
        if (name.nameRelativeToCRLIssuer.value.get_encoding(der) == 0) point.relativeRDN = der;
    } else {
        point.hasName = false;
    }
}

// Returns the keys under which a point can be compared with another. Full names are already keys;
// a relative one is appended to the issuer name. For issuer C=DE, O=X and the relative part CN=L1,
// the single key is "D" followed by the canonical form of C=DE, O=X, CN=L1. On failure the result
// is empty, so there is no key to match.
ZEPVALNameKeys ZEPVALResolveNames(const ZEPVALDistPoint& point, const ZEPASNx500Name& issuer) {
    if (!point.relative) return point.names;
    ZEPASNx500Name full(0);
    ZEPBuffer der;
    // The issuer is const and belongs to the caller, so it is copied through its encoding before a
    // component is added.
    if (issuer.get_encoding(der) != 0 || ZEPASNUtility::decode(der.data(), der.size(), full) != 0) return {};
    ZEPASNRDN* rdn = full.add_child();
    if (!rdn || ZEPASNUtility::decode(point.relativeRDN.data(), point.relativeRDN.size(), *rdn) != 0) return {};
    return {"D" + full.getCanonicalKey()};
}

// ---- certificates ------------------------------------------------------------------------

ZEPVALCertInfo::~ZEPVALCertInfo() {
    // The X509 object belongs to this structure, so pointers handed out by
    // ZEPVALCertificateAccess::x509 end with it. It is null when none was asked for or none could
    // be built.
    if (x509) X509_free(x509);
}

ZEPVALCertificate::ZEPVALCertificate() = default;
ZEPVALCertificate::~ZEPVALCertificate() = default;

namespace {

// Extracts into info what validation needs. Problems do not stop it but become flags such as
// badExtension, unknownCritical or a false timesOk, for the validation to judge. The signed part
// keeps pointers into c and der, so these must be the record's own members; an empty temporary der
// is also fine, because then no pointer into it is taken.
void prepareCertificate(ZEPVALCertificate& record, const ZEPASNx509Certificate& c, ZEPVALCertInfo& info,
                        const ZEPBuffer& der) {
    const ZEPASNTBSCertificate& tbs = c.tbsCertificate;
    info.subjectKey = tbs.subject.getCanonicalKey();
    info.issuerKey = tbs.issuer.getCanonicalKey();
    // This compares names alone: a self-issued certificate need not be signed with its own key.
    info.selfIssued = info.subjectKey == info.issuerKey;
    tbs.version.get_value(info.version);
    // Both times must be readable. When notBefore is not, notAfter is not read at all, so neither
    // value may be used unless timesOk is set.
    info.timesOk = tbs.validity.notBefore.get_value(info.notBefore) == 0 &&
                   tbs.validity.notAfter.get_value(info.notAfter) == 0;
    // The content octets have the same form as the entries of ZEPVALCrl's revoked set, which makes
    // a direct lookup possible.
    info.serial = contentsOf(tbs.serialNumber);
    info.spki = derOf(tbs.subjectPublicKeyInfo);
    const ZEPASNAlgorithmID& keyAlg = tbs.subjectPublicKeyInfo.algorithm;
    // A DSA key may leave out its parameters and inherit them from the issuer's key. The flag, the
    // absence and the raw parameter bytes are therefore kept separately.
    info.dsaKey = keyAlg.algorithm.is_equal(ZEPASNOID::VALUE_DSA, ZEPASNOID_ARCS(VALUE_DSA));
    info.keyWithoutParameters = !keyAlg.parameters.is_present();
    if (!info.keyWithoutParameters) {
        const unsigned char* p = nullptr;
        size_t n = 0;
        if (keyAlg.parameters.get_value(p, n) == 0) info.keyParameters.assign(p, n);
    }
    ZEPVALLocateSignedPart(der, tbs.signature, c.signatureAlgorithm, c.signature, info.signedPart);

    if (!tbs.extensions.is_present()) return;
    const ZEPASNx509Extensions& exts = tbs.extensions.value;
    for (uint32_t i = 0; i < exts.size(); ++i) {
        const ZEPASNx509Extension& e = *exts.at(i);
        const ZEPASNObjectID& id = e.extnID;
        // The loop goes on after an unknown critical extension, so the remaining fields are filled
        // as well.
        if (isCritical(e) && !knownCertificateExtension(id)) info.unknownCritical = true;
        if (id.is_equal(ZEPASNOID::VALUE_BasicConstraints, ZEPASNOID_ARCS(VALUE_BasicConstraints))) {
            ZEPASNXBasicConstraints bc(0);
            // A malformed value leaves hasBasicConstraints false and sets badExtension, which
            // keeps it distinct from a certificate that has no such extension.
            if (ZEPASNUtility::getExtensionValue(e, bc) != 0) {
                info.badExtension = true;
                continue;
            }
            info.hasBasicConstraints = true;
            bool ca = false;
            info.cA = bc.cA.get_value(ca) == 0 && ca;
            // A path length of 0 is valid and means that no further intermediate CA may follow, so
            // the test is v >= 0 in effect and absence shows as the untouched initial pathLen.
            long len = -1;
            if (bc.pathLenConstraint.is_present() && bc.pathLenConstraint.get_value(len) == 0 && len >= 0)
                info.pathLen = len;
        } else if (id.is_equal(ZEPASNOID::VALUE_KeyUsage, ZEPASNOID_ARCS(VALUE_KeyUsage))) {
            ZEPASNXKeyUsage ku(0);
            uint32_t mask = 0;
            // Decoding the bit string and turning it into a mask can fail separately. hasKeyUsage
            // is set after both, so keyUsage is meaningful whenever the flag is set.
            if (ZEPASNUtility::getExtensionValue(e, ku) != 0 || ku.get_value(mask) != 0) {
                info.badExtension = true;
                continue;
            }
            info.hasKeyUsage = true;
            info.keyUsage = mask;
        } else if (id.is_equal(ZEPASNOID::VALUE_SubjectKeyIdentifier, ZEPASNOID_ARCS(VALUE_SubjectKeyIdentifier))) {
            ZEPASNOctetString skid(0);
            // Key identifiers help to pick an issuer among several and are no constraint, so one
            // that does not decode is treated as absent and does not set badExtension.
            if (ZEPASNUtility::getExtensionValue(e, skid) == 0) {
                info.hasSkid = true;
                info.skid = contentsOf(skid);
            }
        } else if (id.is_equal(ZEPASNOID::VALUE_AuthorityKeyIdentifier,
                               ZEPASNOID_ARCS(VALUE_AuthorityKeyIdentifier))) {
            ZEPASNXAuthorityKeyID akid(0);
            // Just the key identifier form is used. An authority key identifier that holds only
            // issuer and serial number leaves hasAkidKeyId false.
            if (ZEPASNUtility::getExtensionValue(e, akid) == 0 && akid.keyIdentifier.is_present()) {
                info.hasAkidKeyId = true;
                info.akidKeyId = contentsOf(akid.keyIdentifier.value);
            }
        } else if (isOneOf(id, {ZEPVAL_OID(CertificatePolicies), ZEPVAL_OID(PolicyMappings),
                                ZEPVAL_OID(PolicyConstraints), ZEPVAL_OID(InhibitAnyPolicy)})) {
            // Set before the value is read, so it reports the presence of a policy extension even
            // when badExtension follows.
            info.hasPolicyExtensions = true;
            if (!readPolicyExtension(e, info)) info.badExtension = true;
        } else if (id.is_equal(ZEPASNOID::VALUE_NameConstraints, ZEPASNOID_ARCS(VALUE_NameConstraints))) {
            // Only the presence is recorded; the constraints themselves are not decoded here.
            info.hasNameConstraints = true;
        } else if (id.is_equal(ZEPASNOID::VALUE_CRLDistributionPoints,
                               ZEPASNOID_ARCS(VALUE_CRLDistributionPoints))) {
            ZEPASNSequenceOf<ZEPASNDistributionPoint> dps(0);
            if (ZEPASNUtility::getExtensionValue(e, dps) != 0) {
                info.badExtension = true;
                continue;
            }
            info.hasCrlDistributionPoints = true;
            // A point is stored even when it has no name, with hasReasons and hasCrlIssuer telling
            // what else it carries. The list thus matches the extension element by element.
            for (uint32_t k = 0; k < dps.size(); ++k) {
                const ZEPASNDistributionPoint& dp = *dps.at(k);
                ZEPVALDistPoint point;
                if (dp.distributionPoint.is_present()) ZEPVALParseDistPointName(dp.distributionPoint.value, point);
                point.hasReasons = dp.reasons.is_present();
                point.hasCrlIssuer = dp.cRLIssuer.is_present();
                info.distributionPoints.push_back(std::move(point));
            }
        }
    }
    (void)record;
}

}  // namespace

// Builds a record around the received bytes. The order counts: the buffer is filled, the
// certificate decoded and the buffer possibly emptied before prepareCertificate runs, because the
// signed part then points into both. Changing either of them afterwards would leave those pointers
// dangling.
ZEPVALCertificateRef ZEPVALCertificate::fromDER(const void* der, size_t length) {
    std::shared_ptr<ZEPVALCertificate> record(new ZEPVALCertificate());
    record->m_der.assign(der, length);
    record->m_cert = std::make_unique<ZEPASNx509Certificate>(0);
    ZEPASNUtility::setDEREncoding(der, length, *record->m_cert);
    // Bytes in a BER-only form were not kept by the decoder: they are no
    // signed part to check.
    if (!record->m_cert->is_encoding_valid()) record->m_der = ZEPBuffer();
    record->m_info = std::make_unique<ZEPVALCertInfo>();
    prepareCertificate(*record, *record->m_cert, *record->m_info, record->m_der);
    return record;
}

// Prefers the bytes the object still holds, because a signature can be checked over those and not
// over a new encoding. Without them m_der stays empty, so ZEPVALCheckSignature refuses the record
// and ZEPVALCertificateAccess::x509 returns null for it.
ZEPVALCertificateRef ZEPVALCertificate::fromObject(const ZEPASNx509Certificate& certificate) {
    if (certificate.is_encoding_valid()) {
        const ZEPASNCBuffer kept = certificate.get_encoding();
        return fromDER(kept.get_data(), kept.get_remaining());
    }
    // No bytes received: a copy through its encoding, without a signed part.
    std::shared_ptr<ZEPVALCertificate> record(new ZEPVALCertificate());
    ZEPBuffer der = ZEPASNUtility::getDEREncoding(certificate);
    record->m_cert = std::make_unique<ZEPASNx509Certificate>(0);
    ZEPASNUtility::setDEREncoding(der, *record->m_cert);
    record->m_info = std::make_unique<ZEPVALCertInfo>();
    prepareCertificate(*record, *record->m_cert, *record->m_info, ZEPBuffer());
    return record;
}

// Builds the OpenSSL form on first use and returns the same pointer from then on. The record keeps
// ownership, so callers must not free it, and null means that there are no bytes or that OpenSSL
// does not parse them. The lock makes concurrent first calls build one object.
X509* ZEPVALCertificateAccess::x509(const ZEPVALCertificate& c) {
    const ZEPVALCertInfo& info = *c.m_info;
    std::lock_guard<std::mutex> lock(info.x509Mutex);
    if (!info.x509Tried) {
        // Set before the attempt, so bytes that OpenSSL rejects are not parsed again on each call.
        info.x509Tried = true;
        if (!c.m_der.empty()) {
            // d2i_X509 advances the pointer it is given, so it gets a local one.
            const unsigned char* p = c.m_der.data();
            info.x509 = d2i_X509(nullptr, &p, static_cast<long>(c.m_der.size()));
            // Fills OpenSSL's extension cache (subject alternative names) on
            // this private copy.
            if (info.x509) X509_check_purpose(info.x509, -1, 0);
        }
    }
    return info.x509;
}

// ---- revocation lists ------------------------------------------------------------------

ZEPVALCrl::ZEPVALCrl() = default;
ZEPVALCrl::~ZEPVALCrl() = default;

// Follows the same order as ZEPVALCertificate::fromDER: m_der must have its final content before
// prepare() stores pointers into it.
ZEPVALCrlRef ZEPVALCrl::fromDER(const void* der, size_t length) {
    std::shared_ptr<ZEPVALCrl> record(new ZEPVALCrl());
    record->m_der.assign(der, length);
    record->m_crl = std::make_unique<ZEPASNCertificateList>(0);
    ZEPASNUtility::setDEREncoding(der, length, *record->m_crl);
    if (!record->m_crl->is_encoding_valid()) record->m_der = ZEPBuffer();
    record->prepare();
    return record;
}

// As for certificates, kept bytes are preferred. In the other case m_der is never filled, so
// prepare() finds no signed part and the signature check refuses the list.
ZEPVALCrlRef ZEPVALCrl::fromObject(const ZEPASNCertificateList& crl) {
    if (crl.is_encoding_valid()) {
        const ZEPASNCBuffer kept = crl.get_encoding();
        return fromDER(kept.get_data(), kept.get_remaining());
    }
    std::shared_ptr<ZEPVALCrl> record(new ZEPVALCrl());
    ZEPBuffer der = ZEPASNUtility::getDEREncoding(crl);
    record->m_crl = std::make_unique<ZEPASNCertificateList>(0);
    ZEPASNUtility::setDEREncoding(der, *record->m_crl);
    record->prepare();
    return record;
}

// Fills the public fields from the decoded list and must run once, after m_crl and m_der are set.
// What cannot be processed becomes a flag: unsupportedScope means that the list's coverage cannot
// be judged, the unknownCritical flags that an extension is not understood.
void ZEPVALCrl::prepare() {
    const ZEPASNTBSCertList& tbs = m_crl->tbsCertList;
    issuerKey = tbs.issuer.getCanonicalKey();
    timesOk = tbs.thisUpdate.get_value(thisUpdate) == 0;
    // nextUpdate is optional. Absent, it leaves timesOk alone; present but unreadable, it clears
    // timesOk, so damage is not mistaken for absence.
    if (tbs.nextUpdate.is_present()) {
        int64_t next = 0;
        if (tbs.nextUpdate.get_value(next) == 0) nextUpdate = next;
        else timesOk = false;
    }
    ZEPVALLocateSignedPart(m_der, tbs.signature, m_crl->signatureAlgorithm, m_crl->signature, signedPart);

    if (tbs.crlExtensions.is_present()) {
        const ZEPASNx509Extensions& exts = tbs.crlExtensions.value;
        for (uint32_t i = 0; i < exts.size(); ++i) {
            const ZEPASNx509Extension& e = *exts.at(i);
            if (isCritical(e) && !knownCrlExtension(e.extnID)) unknownCritical = true;
            if (e.extnID.is_equal(ZEPASNOID::VALUE_DeltaCRLIndicator, ZEPASNOID_ARCS(VALUE_DeltaCRLIndicator))) {
                isDelta = true;
            } else if (e.extnID.is_equal(ZEPASNOID::VALUE_IssuingDistributionPoint,
                                         ZEPASNOID_ARCS(VALUE_IssuingDistributionPoint))) {
                IssuingDistributionPoint point;
                // Without a readable issuing distribution point it is unknown which certificates
                // the list covers, so it is marked unsupported and hasIdp stays false.
                if (ZEPASNUtility::getExtensionValue(e, point) != 0) {
                    unsupportedScope = true;
                    continue;
                }
                hasIdp = true;
                if (point.distributionPoint.is_present()) ZEPVALParseDistPointName(point.distributionPoint.value, idp);
                onlyUserCerts = flagSet(point.onlyContainsUserCerts);
                onlyCACerts = flagSet(point.onlyContainsCACerts);
                // A list limited to some reasons, issued for other issuers or meant for attribute
                // certificates says too little about an ordinary certificate. For the reasons the
                // presence is enough, whatever bits are set.
                if (point.onlySomeReasons.is_present() || flagSet(point.indirectCRL) ||
                    flagSet(point.onlyContainsAttributeCerts))
                    unsupportedScope = true;
            }
        }
    }
    if (tbs.revokedCertificates.is_present()) {
        // The entries are decoded into a local list, of which just the serial numbers and two
        // flags survive.
        ZEPASNRevokedCertificates entries(0);
        if (tbs.revokedCertificates.get_value(entries) != 0) {
            // Entries that cannot be read: the list cannot say who is not revoked.
            unsupportedScope = true;
            return;
        }
        for (uint32_t i = 0; i < entries.size(); ++i) {
            const ZEPASNRevokedCertificate& entry = *entries.at(i);
            // The serial is stored before the entry's extensions are examined, so an entry with an
            // unknown extension still counts as revoked. Serial 500, encoded 02 02 01 F4, is
            // stored as the bytes 01 F4.
            revoked.insert(contentsOf(entry.userCertificate));
            const ZEPASNx509Extensions& ee = entry.crlEntryExtensions;
            for (uint32_t k = 0; k < ee.size(); ++k) {
                const ZEPASNx509Extension& e = *ee.at(k);
                // A certificate issuer entry means that serials belong to someone other than the
                // list's issuer. The revoked set holds bare serials and cannot express that, so
                // the whole list becomes unsupported.
                if (e.extnID.is_equal(ZEPASNOID::VALUE_CertificateIssuer, ZEPASNOID_ARCS(VALUE_CertificateIssuer)))
                    unsupportedScope = true;
                else if (isCritical(e) && !knownCrlEntryExtension(e.extnID))
                    entryUnknownCritical = true;
            }
        }
    }
}

// ---- memory source contents ------------------------------------------------------------

void ZEPVALSourceData::addCertificate(ZEPVALCertificateRef certificate) {
    // The reference points into the certificate object, not into the shared pointer, so it remains
    // valid when that pointer is moved below.
    const std::string& key = ZEPVALCertificateAccess::info(*certificate).subjectKey;
    // The same certificate twice is kept once.
    auto range = bySubject.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        // Identity means equal received bytes. Records without bytes never match, so two of them
        // made from the same object are both kept.
        const ZEPBuffer& held = certificates[it->second]->getDER();
        const ZEPBuffer& mine = certificate->getDER();
        if (!held.empty() && held.size() == mine.size() && std::memcmp(held.data(), mine.data(), mine.size()) == 0)
            return;
    }
    // The index is taken before the push. With three certificates held, the new one is filed under
    // 3 and then lands in position 3; swapping the two lines would make the index point past it.
    bySubject.emplace(key, certificates.size());
    certificates.push_back(std::move(certificate));
}

// Lists are not compared with those already held. The issuer key and index are stored before the
// move, which empties crl.
void ZEPVALSourceData::addCrl(ZEPVALCrlRef crl) {
    byIssuer.emplace(crl->issuerKey, crls.size());
    crls.push_back(std::move(crl));
}
