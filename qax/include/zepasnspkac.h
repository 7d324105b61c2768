// Signed public key and challenge (the SPKAC of web key generation):
//
//   SignedPublicKeyAndChallenge ::= SEQUENCE {
//       publicKeyAndChallenge  PublicKeyAndChallenge,
//       signatureAlgorithm     AlgorithmIdentifier,
//       signature              BIT STRING }
//   PublicKeyAndChallenge ::= SEQUENCE {
//       spki       SubjectPublicKeyInfo,
//       challenge  IA5String }
//
// PublicKeyAndChallenge is the signed part: it keeps the bytes it was read
// from, so a check of the signature (ZEPKRYUtility::verifySignedPart) runs
// over what the signer signed.
//
//   ZEPASNSignedPublicKeyAndChallenge spkac(0);
//   ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(der, len), spkac);   // raises on bad input
//   ZEPBuffer spki = ZEPASNUtility::getDEREncoding(spkac.publicKeyAndChallenge.spki);
#ifndef ZEPASNSPKAC_H
#define ZEPASNSPKAC_H

#include "zepasnx509.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPASNPublicKeyAndChallenge : public ZEPASNSignedPart {
public:
    ZEPASNSubjectPublicKeyInfo spki;
    ZEPASNIA5String challenge;

    explicit ZEPASNPublicKeyAndChallenge(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNPublicKeyAndChallenge() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNSignedPublicKeyAndChallenge : public ZEPASNSequence {
public:
    ZEPASNPublicKeyAndChallenge publicKeyAndChallenge;
    ZEPASNAlgorithmID signatureAlgorithm;
    ZEPASNBitString signature;

    explicit ZEPASNSignedPublicKeyAndChallenge(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNSignedPublicKeyAndChallenge() override;
    // Read under ZEPASN_RULES_SIGNED where the input is BER, as the other
    // signed objects are.
    int read(ZEPASNCBuffer& buffer) override;
    const char* getRTTI() const override;
};

#endif
