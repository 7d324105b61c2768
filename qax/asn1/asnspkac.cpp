// Signed public key and challenge.
#include "zepasnspkac.h"

ZEPASNPublicKeyAndChallenge::ZEPASNPublicKeyAndChallenge(ZEPASNSecurityType security)
    : ZEPASNSignedPart(security), spki(0), challenge(0) {
    // Members are registered by address, and their order here is the order of the sequence's
    // elements, the key before the challenge.
    register_child(&spki);
    register_child(&challenge);
}
ZEPASNPublicKeyAndChallenge::~ZEPASNPublicKeyAndChallenge() = default;
const char* ZEPASNPublicKeyAndChallenge::getRTTI() const { return "ZEPASNPublicKeyAndChallenge"; }

ZEPASNSignedPublicKeyAndChallenge::ZEPASNSignedPublicKeyAndChallenge(ZEPASNSecurityType security)
    : ZEPASNSequence(security), publicKeyAndChallenge(0), signatureAlgorithm(0), signature(0) {
    register_child(&publicKeyAndChallenge);
    register_child(&signatureAlgorithm);
    register_child(&signature);
}
ZEPASNSignedPublicKeyAndChallenge::~ZEPASNSignedPublicKeyAndChallenge() = default;
int ZEPASNSignedPublicKeyAndChallenge::read(ZEPASNCBuffer& buffer) {
    // The named object lives until the base class read has returned, so it spans the reading of
    // all three children; an unnamed temporary would be destroyed before that read began.
    ZEPASNSignedRules rules(buffer);
    return ZEPASNSequence::read(buffer);
}
const char* ZEPASNSignedPublicKeyAndChallenge::getRTTI() const { return "ZEPASNSignedPublicKeyAndChallenge"; }
