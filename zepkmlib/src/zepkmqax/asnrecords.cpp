// Algorithm-parameter and key records.
#include "asnrecords.h"

// Defines ASN.1 records for algorithm parameters and public keys on top of the library's sequence,
// choice and integer types. Each sequence constructor registers its members with the base class,
// and the order of the register_child calls is the order of the fields in the encoding, so it must
// not be changed. Optional and default settings are made in the constructors as well, before a
// record is encoded or decoded. The records add no encoding logic of their own.
ZEPASNRSASSAPssParms::ZEPASNRSASSAPssParms(ZEPASNSecurityType security)
    : ZEPASNSequence(security), hashAlgorithm(0), maskGenAlgorithm(0), saltLength(0), trailerField(0) {
    register_child(&hashAlgorithm);
    ZEPASNAlgorithmID sha1(0);
    // The second argument counts the arcs of the identifier: 1.3.14.3.2.26 has six, and the MGF1
    // identifier below has seven.
    ZEPASN_CHECK(sha1.algorithm.set_value(ZEPASNOID::VALUE_SHA1DigestAlgorithm, 6));
    ZEPASN_CHECK(hashAlgorithm.value.set_default_value(sha1));
    // The default is also copied in as the current value, so a record that nobody has filled reads
    // as SHA-1.
    copyAsnObjectByDER(hashAlgorithm.value, sha1);

    register_child(&maskGenAlgorithm);
    ZEPASNAlgorithmID mgf1(0);
    ZEPASN_CHECK(mgf1.algorithm.set_value(ZEPASNOID::VALUE_MGF1, 7));
    // MGF1 takes its hash as a parameter. It has to be in place before mgf1 is copied below, as
    // the copy carries only what the object encodes at that moment.
    copyAsnObjectByDER(mgf1.parameters, sha1);
    ZEPASN_CHECK(maskGenAlgorithm.value.set_default_value(mgf1));
    copyAsnObjectByDER(maskGenAlgorithm.value, mgf1);

    register_child(&saltLength);
    // Twenty bytes is the length of a SHA-1 digest, in step with the default hash above.
    ZEPASN_CHECK(saltLength.value.set_default_value(20L));
    register_child(&trailerField);
    ZEPASN_CHECK(trailerField.value.set_default_value(1L));
}
ZEPASNRSASSAPssParms::~ZEPASNRSASSAPssParms() = default;
const char* ZEPASNRSASSAPssParms::getRTTI() const { return "ZEPASNRSASSAPssParms"; }

ZEPASNDssParms::ZEPASNDssParms(ZEPASNSecurityType security) : ZEPASNSequence(security), p(0), q(0), g(0) {
    register_child(&p);
    register_child(&q);
    register_child(&g);
}
ZEPASNDssParms::~ZEPASNDssParms() = default;
const char* ZEPASNDssParms::getRTTI() const { return "ZEPASNDssParms"; }

ZEPASNDHParms::ZEPASNDHParms(ZEPASNSecurityType security) : ZEPASNSequence(security), p(0), g(0) {
    register_child(&p);
    register_child(&g);
}
ZEPASNDHParms::~ZEPASNDHParms() = default;
const char* ZEPASNDHParms::getRTTI() const { return "ZEPASNDHParms"; }

ZEPASNDHValidationParms::ZEPASNDHValidationParms(ZEPASNSecurityType security)
    : ZEPASNSequence(security), seed(0), pgenCounter(0) {
    register_child(&seed);
    register_child(&pgenCounter);
}
ZEPASNDHValidationParms::~ZEPASNDHValidationParms() = default;
const char* ZEPASNDHValidationParms::getRTTI() const { return "ZEPASNDHValidationParms"; }

ZEPASNX942DHParms::ZEPASNX942DHParms(ZEPASNSecurityType security)
    : ZEPASNSequence(security), p(0), g(0), q(0), j(0), validationParms(0) {
    // Both may be missing from an encoding, so code that reads them has to check that they are
    // present.
    j.set_optional();
    validationParms.set_optional();
    register_child(&p);
    // Here g comes before q, while ZEPASNDssParms has q before g. Parameters of one kind read as
    // the other would end up with the two exchanged.
    register_child(&g);
    register_child(&q);
    register_child(&j);
    register_child(&validationParms);
}
ZEPASNX942DHParms::~ZEPASNX942DHParms() = default;
const char* ZEPASNX942DHParms::getRTTI() const { return "ZEPASNX942DHParms"; }

ZEPASNRSAPublicKey::ZEPASNRSAPublicKey(ZEPASNSecurityType security)
    : ZEPASNSequence(security), modulus(0), publicExponent(0) {
    register_child(&modulus);
    register_child(&publicExponent);
}
ZEPASNRSAPublicKey::~ZEPASNRSAPublicKey() = default;
const char* ZEPASNRSAPublicKey::getRTTI() const { return "ZEPASNRSAPublicKey"; }

// A choice, not a sequence: the three children are alternatives, of which an encoding holds
// exactly one.
ZEPASNECParameters::ZEPASNECParameters(ZEPASNSecurityType security)
    : ZEPASNChoice(security), namedCurve(0), implicitCurve(0), specifiedCurve(0) {
    register_child(&namedCurve);
    register_child(&implicitCurve);
    register_child(&specifiedCurve);
}
ZEPASNECParameters::~ZEPASNECParameters() = default;
const char* ZEPASNECParameters::getRTTI() const { return "ZEPASNECParameters"; }

// The parameter is a bare integer, so there are no children to register; the class adds only a
// type name of its own.
ZEPASNKyberParms::ZEPASNKyberParms(ZEPASNSecurityType security) noexcept : ZEPASNInteger(security) {}
ZEPASNKyberParms::~ZEPASNKyberParms() = default;
const char* ZEPASNKyberParms::getRTTI() const { return "ZEPASNKyberParms"; }

ZEPASNDilithiumParms::ZEPASNDilithiumParms(ZEPASNSecurityType security) noexcept : ZEPASNInteger(security) {}
ZEPASNDilithiumParms::~ZEPASNDilithiumParms() = default;
const char* ZEPASNDilithiumParms::getRTTI() const { return "ZEPASNDilithiumParms"; }
