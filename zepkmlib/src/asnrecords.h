// The library's algorithm-parameter and key records.
//
//   ZEPASNRSASSAPssParms  RSASSA-PSS-params (RFC 4055): hashAlgorithm [0],
//                         maskGenAlgorithm [1], saltLength [2], trailerField [3],
//                         with the defaults sha1, MGF1 over sha1, 20 and 1; a new
//                         record holds sha1 and MGF1(sha1) as current values and
//                         encodes as 30 00 while everything is at its default.
//   ZEPASNDssParms        Dss-Parms { p, q, g }
//   ZEPASNDHParms         Diffie-Hellman domain parameters { p, g }, the PKCS #3
//                         form (dhKeyAgreement keys)
//   ZEPASNX942DHParms     Diffie-Hellman domain parameters in the X9.42 form
//                         (RFC 3279 DomainParameters, dhpublicnumber keys):
//                         { p, g, q, j OPTIONAL, validationParms OPTIONAL },
//                         validationParms a ZEPASNDHValidationParms
//                         { seed BIT STRING, pgenCounter INTEGER }
//                         Each form is read and written as it stands; key
//                         generation makes a key of the form it is given.
//   ZEPASNRSAPublicKey    RSAPublicKey { modulus, publicExponent }
//   ZEPASNECParameters    CHOICE { namedCurve, implicitCurve NULL, specifiedCurve ANY }
//   ZEPASNKyberParms, ZEPASNDilithiumParms  INTEGER parameters of key generation
#ifndef ZEPKM_ASNRECORDS_H
#define ZEPKM_ASNRECORDS_H

#include "asntemplates.h"

class ZEPASNRSASSAPssParms : public ZEPASNSequence {
public:
    ZEPASNExplicit<ZEPASNAlgorithmID, 2, 0u> hashAlgorithm;
    ZEPASNExplicit<ZEPASNAlgorithmID, 2, 1u> maskGenAlgorithm;
    ZEPASNExplicit<ZEPASNInteger, 2, 2u> saltLength;
    ZEPASNExplicit<ZEPASNInteger, 2, 3u> trailerField;

    explicit ZEPASNRSASSAPssParms(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNRSASSAPssParms() override;
    const char* getRTTI() const override;
};

class ZEPASNDssParms : public ZEPASNSequence {
public:
    ZEPASNInteger p;
    ZEPASNInteger q;
    ZEPASNInteger g;

    explicit ZEPASNDssParms(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNDssParms() override;
    const char* getRTTI() const override;
};

class ZEPASNDHParms : public ZEPASNSequence {
public:
    ZEPASNInteger p;
    ZEPASNInteger g;

    explicit ZEPASNDHParms(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNDHParms() override;
    const char* getRTTI() const override;
};

class ZEPASNDHValidationParms : public ZEPASNSequence {
public:
    ZEPASNBitString seed;
    ZEPASNInteger pgenCounter;

    explicit ZEPASNDHValidationParms(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNDHValidationParms() override;
    const char* getRTTI() const override;
};

class ZEPASNX942DHParms : public ZEPASNSequence {
public:
    ZEPASNInteger p;
    ZEPASNInteger g;
    ZEPASNInteger q;
    ZEPASNInteger j;
    ZEPASNDHValidationParms validationParms;

    explicit ZEPASNX942DHParms(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNX942DHParms() override;
    const char* getRTTI() const override;
};

class ZEPASNRSAPublicKey : public ZEPASNSequence {
public:
    ZEPASNInteger modulus;
    ZEPASNInteger publicExponent;

    explicit ZEPASNRSAPublicKey(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNRSAPublicKey() override;
    const char* getRTTI() const override;
};

class ZEPASNECParameters : public ZEPASNChoice {
public:
    enum { NAMED_CURVE = 0, IMPLICIT_CURVE = 1, SPECIFIED_CURVE = 2 };
    ZEPASNObjectID namedCurve;
    ZEPASNNull implicitCurve;
    ZEPASNAny specifiedCurve;

    explicit ZEPASNECParameters(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNECParameters() override;
    const char* getRTTI() const override;
};

class ZEPASNKyberParms : public ZEPASNInteger {
public:
    explicit ZEPASNKyberParms(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNKyberParms() override;
    const char* getRTTI() const override;
};

class ZEPASNDilithiumParms : public ZEPASNInteger {
public:
    explicit ZEPASNDilithiumParms(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNDilithiumParms() override;
    const char* getRTTI() const override;
};

#endif
