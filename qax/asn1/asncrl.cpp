// Revocation lists.
#include "zepasncrl.h"

ZEPASNRevokedCertificate::ZEPASNRevokedCertificate(ZEPASNSecurityType security)
    : ZEPASNSequence(security), userCertificate(0), revocationDate(0), crlEntryExtensions(0) {
    crlEntryExtensions.set_optional();
    register_child(&userCertificate);
    register_child(&revocationDate);
    register_child(&crlEntryExtensions);
}
ZEPASNRevokedCertificate::~ZEPASNRevokedCertificate() = default;
const char* ZEPASNRevokedCertificate::getRTTI() const { return "ZEPASNRevokedCertificate"; }

ZEPASNRevokedCertificates::ZEPASNRevokedCertificates(ZEPASNSecurityType security)
    : ZEPASNSequenceOf<ZEPASNRevokedCertificate>(security) {}
ZEPASNRevokedCertificates::~ZEPASNRevokedCertificates() = default;
const char* ZEPASNRevokedCertificates::getRTTI() const { return "ZEPASNRevokedCertificates"; }

ZEPASNTBSCertList::ZEPASNTBSCertList(ZEPASNSecurityType security)
    : ZEPASNSignedPart(security), version(0), signature(0), issuer(0), thisUpdate(0), nextUpdate(0),
      revokedCertificates(0), crlExtensions(0) {
    version.set_optional();
    nextUpdate.set_optional();
    // Only a universal SEQUENCE stands for the entries, so a list without
    // entries still reads its [0] extensions.
    revokedCertificates.restrict_identifier(ZEPASN_CLASS_UNIVERSAL, ZEPASN_TAG_SEQUENCE, true);
    revokedCertificates.set_optional();
    crlExtensions.set_optional();
    register_child(&version);
    register_child(&signature);
    register_child(&issuer);
    register_child(&thisUpdate);
    register_child(&nextUpdate);
    register_child(&revokedCertificates);
    register_child(&crlExtensions);
}
ZEPASNTBSCertList::~ZEPASNTBSCertList() = default;
const char* ZEPASNTBSCertList::getRTTI() const { return "ZEPASNTBSCertList"; }

ZEPASNCertificateList::ZEPASNCertificateList(ZEPASNSecurityType security)
    : ZEPASNSequence(security), tbsCertList(0), signatureAlgorithm(0), signature(0) {
    register_child(&tbsCertList);
    register_child(&signatureAlgorithm);
    register_child(&signature);
}
ZEPASNCertificateList::~ZEPASNCertificateList() = default;
int ZEPASNCertificateList::read(ZEPASNCBuffer& buffer) {
    ZEPASNSignedRules rules(buffer);
    return ZEPASNSequence::read(buffer);
}
const char* ZEPASNCertificateList::getRTTI() const { return "ZEPASNCertificateList"; }
