// Key-database records and the typed object containers.
//
// Records as the key-database tables hold them (the table format, and with it
// the final encoding of these records, belongs to the key-database store):
//
//   KeyRecord / KeyPairRecord ::= SEQUENCE {
//       version      INTEGER (0),
//       record       CHOICE { keyPair [0] KeyPair,              -- request with its key
//                             certificate [1] Certificate,       -- certificate only
//                             certificateWithKey [2] CertWithKey },
//       label        LabelString,
//       flags        INTEGER (1 trusted, 2 default, or-ed),
//       extension    [3] ANY OPTIONAL }                          -- reserved; left absent
//   CRLRecord ::= SEQUENCE { version INTEGER (0), label LabelString, crl CertificateList,
//                            extension [3] ANY OPTIONAL }
//
// Every alternative of the record CHOICE is [n] EXPLICIT, so the certificate
// and request keep their own exact encodings.
#ifndef ZEPASNKEYRECORD_H
#define ZEPASNKEYRECORD_H

#include "zepasncrl.h"
#include "zepasnpkcs10.h"
#include "zepasnpkcs8.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPASNKeyRecordFlags : public ZEPASNInteger {
public:
    enum : long { TRUSTED = 1, DEFAULT = 2 };
    explicit ZEPASNKeyRecordFlags(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNKeyRecordFlags() override;
    const char* getRTTI() const override;
};

// KeyPair ::= SEQUENCE { certificationRequest, encryptedPrivateKeyInfo }
class ZEPQAX_API ZEPASNKeyPair : public ZEPASNSequence {
public:
    ZEPASNCertificationRequest certificationRequest;
    ZEPASNEncryptedPrivateKeyInfo encryptedPrivateKeyInfo;

    explicit ZEPASNKeyPair(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNKeyPair() override;
    const char* getRTTI() const override;
};

// CertWithKey ::= SEQUENCE { certificate, encryptedPrivateKeyInfo }
class ZEPQAX_API ZEPASNCertWithKey : public ZEPASNSequence {
public:
    ZEPASNx509Certificate certificate;
    ZEPASNEncryptedPrivateKeyInfo encryptedPrivateKeyInfo;

    explicit ZEPASNCertWithKey(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNCertWithKey() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNKeyRecordChoice : public ZEPASNChoice {
public:
    enum { KEY_PAIR = 0, CERTIFICATE = 1, CERTIFICATE_WITH_KEY = 2 };
    ZEPASNExplicit<ZEPASNKeyPair, 2, 0u> keyPair;
    ZEPASNExplicit<ZEPASNx509Certificate, 2, 1u> certificate;
    ZEPASNExplicit<ZEPASNCertWithKey, 2, 2u> certificateWithKey;

    explicit ZEPASNKeyRecordChoice(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNKeyRecordChoice() override;
    const char* getRTTI() const override;
};

// Shared layout of key and key-pair records.
class ZEPQAX_API ZEPASNKeyRecordBase : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNKeyRecordChoice record;
    ZEPASNLabelString label;
    ZEPASNKeyRecordFlags flags;
    ZEPASNExplicit<ZEPASNAny, 2, 3u> extension;

    explicit ZEPASNKeyRecordBase(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNKeyRecordBase() override;

    // The certificate (alternatives 1 and 2), else null.
    ZEPASNx509Certificate* getCertificate();
    const ZEPASNx509Certificate* getCertificate() const;
    // The encrypted private key (alternatives 0 and 2), else null.
    ZEPASNEncryptedPrivateKeyInfo* getEncryptedPrivateKeyInfo();
    const ZEPASNEncryptedPrivateKeyInfo* getEncryptedPrivateKeyInfo() const;
    // The request with its key (alternative 0), else null.
    ZEPASNKeyPair* getKeyPair();
    const ZEPASNKeyPair* getKeyPair() const;
};

class ZEPQAX_API ZEPASNKeyRecord : public ZEPASNKeyRecordBase {
public:
    explicit ZEPASNKeyRecord(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNKeyRecord() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNKeyPairRecord : public ZEPASNKeyRecordBase {
public:
    explicit ZEPASNKeyPairRecord(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNKeyPairRecord() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNCRLRecord : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNLabelString label;
    ZEPASNCertificateList crl;
    ZEPASNExplicit<ZEPASNAny, 2, 3u> extension;

    explicit ZEPASNCRLRecord(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNCRLRecord() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNCertificateContainer : public ZEPASNTemplateContainer<ZEPASNx509Certificate> {
public:
    using ZEPASNTemplateContainer<ZEPASNx509Certificate>::ZEPASNTemplateContainer;
};
class ZEPQAX_API ZEPASNCRLContainer : public ZEPASNTemplateContainer<ZEPASNCertificateList> {
public:
    using ZEPASNTemplateContainer<ZEPASNCertificateList>::ZEPASNTemplateContainer;
};
class ZEPQAX_API ZEPASNKeyRecordContainer : public ZEPASNTemplateContainer<ZEPASNKeyRecord> {
public:
    using ZEPASNTemplateContainer<ZEPASNKeyRecord>::ZEPASNTemplateContainer;
};
class ZEPQAX_API ZEPASNKeyPairRecordContainer : public ZEPASNTemplateContainer<ZEPASNKeyPairRecord> {
public:
    using ZEPASNTemplateContainer<ZEPASNKeyPairRecord>::ZEPASNTemplateContainer;
};
class ZEPQAX_API ZEPASNCRLRecordContainer : public ZEPASNTemplateContainer<ZEPASNCRLRecord> {
public:
    using ZEPASNTemplateContainer<ZEPASNCRLRecord>::ZEPASNTemplateContainer;
};

#endif
