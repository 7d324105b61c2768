// PKCS #8 private-key information and encrypted private-key information
// (RFC 5208). The private key octets and every buffer they pass through are
// wiped when released.
#ifndef ZEPASNPKCS8_H
#define ZEPASNPKCS8_H

#include "zepasnpkcs10.h"
#include "zepqaxapi.h"

// PrivateKeyInfo ::= SEQUENCE { version, privateKeyAlgorithm, privateKey OCTET STRING,
//                               attributes [0] IMPLICIT Attributes OPTIONAL,
//                               publicKey [1] IMPLICIT BIT STRING OPTIONAL }
// Version 0 is PKCS #8; version 1 the OneAsymmetricKey of RFC 5958, which may
// carry publicKey (the subjectPublicKey of the key's SubjectPublicKeyInfo).
// Both are read, kept and written back; a key whose publicKey is not its
// private key's own is refused where it becomes a key (ZEPKRYKey).
class ZEPQAX_API ZEPASNPrivateKeyInfo : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNAlgorithmID privateKeyAlgorithm;
    ZEPASNOctetString privateKey;
    ZEPASNImplicit<ZEPASNAttributes, 2, 0u> attributes;
    ZEPASNImplicit<ZEPASNBitString, 2, 1u> publicKey;

    // privateKey takes the security type; the other members are built with 0.
    explicit ZEPASNPrivateKeyInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNPrivateKeyInfo() override;
    const char* getRTTI() const override;
};

// EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm, encryptedData OCTET STRING }
class ZEPQAX_API ZEPASNEncryptedPrivateKeyInfo : public ZEPASNSequence {
public:
    ZEPASNAlgorithmID encryptionAlgorithm;
    ZEPASNOctetString encryptedData;

    explicit ZEPASNEncryptedPrivateKeyInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNEncryptedPrivateKeyInfo() override;
    const char* getRTTI() const override;
};

#endif
