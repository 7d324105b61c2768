// Revocation lists (RFC 5280, section 5).
//
// ZEPASNTBSCertList keeps revokedCertificates undecoded, as one ANY holding
// the DER of the whole SEQUENCE OF entries; decode it into a
// ZEPASNRevokedCertificates to read or extend the entries:
//
//   ZEPASNRevokedCertificates entries(0);
//   if (crl.tbsCertList.revokedCertificates.is_present())
//       ZEPASN_CHECK(crl.tbsCertList.revokedCertificates.get_value(entries));
//   ZEPASNRevokedCertificate* e = entries.add_child();
//   e->userCertificate.set_value(serial, length); e->revocationDate.set_now();
//   crl.tbsCertList.revokedCertificates.set_value(entries);
#ifndef ZEPASNCRL_H
#define ZEPASNCRL_H

#include "zepasnx509.h"
#include "zepqaxapi.h"

// RevokedCertificate ::= SEQUENCE { userCertificate, revocationDate Time, crlEntryExtensions OPTIONAL }
class ZEPQAX_API ZEPASNRevokedCertificate : public ZEPASNSequence {
public:
    ZEPASNInteger userCertificate;
    ZEPASNCorviTime revocationDate;
    ZEPASNx509Extensions crlEntryExtensions;

    explicit ZEPASNRevokedCertificate(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNRevokedCertificate() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNRevokedCertificates : public ZEPASNSequenceOf<ZEPASNRevokedCertificate> {
public:
    explicit ZEPASNRevokedCertificates(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNRevokedCertificates() override;
    const char* getRTTI() const override;
};

// TBSCertList: version (present only for v2, value 1), signature, issuer,
// thisUpdate, nextUpdate OPTIONAL, revokedCertificates OPTIONAL (a universal
// SEQUENCE only), crlExtensions [0] EXPLICIT OPTIONAL.
class ZEPQAX_API ZEPASNTBSCertList : public ZEPASNSignedPart {
public:
    ZEPASNInteger version;
    ZEPASNAlgorithmID signature;
    ZEPASNx500Name issuer;
    ZEPASNCorviTime thisUpdate;
    ZEPASNCorviTime nextUpdate;
    ZEPASNAny revokedCertificates;
    ZEPASNExplicit<ZEPASNx509Extensions, 2, 0u> crlExtensions;

    explicit ZEPASNTBSCertList(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNTBSCertList() override;
    const char* getRTTI() const override;
};

// CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm, signature BIT STRING }
class ZEPQAX_API ZEPASNCertificateList : public ZEPASNSequence {
public:
    ZEPASNTBSCertList tbsCertList;
    ZEPASNAlgorithmID signatureAlgorithm;
    ZEPASNBitString signature;

    explicit ZEPASNCertificateList(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNCertificateList() override;
    int read(ZEPASNCBuffer& buffer) override;
    const char* getRTTI() const override;
};

#endif
