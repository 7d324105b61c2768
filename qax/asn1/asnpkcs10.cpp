// PKCS #10 requests, attributes, and PKCS #8 private-key informations.
#include "zepasnpkcs10.h"
#include "zepasnpkcs8.h"

ZEPASNAttribute::ZEPASNAttribute(ZEPASNSecurityType security) : ZEPASNSequence(security), type(0), value(0) {
    register_child(&type);
    register_child(&value);
}
ZEPASNAttribute::~ZEPASNAttribute() = default;
const char* ZEPASNAttribute::getRTTI() const { return "ZEPASNAttribute"; }

ZEPASNAttributes::ZEPASNAttributes(ZEPASNSecurityType security) : ZEPASNSetOf<ZEPASNAttribute>(security) {}
ZEPASNAttributes::~ZEPASNAttributes() = default;
const char* ZEPASNAttributes::getRTTI() const { return "ZEPASNAttributes"; }

int ZEPASNAttributes::write(ZEPBuffer& buffer) const {
    if (is_optional() && size() == 0) return 0;
    return ZEPASNSetOf<ZEPASNAttribute>::write(buffer);
}

ZEPASNx509ExtensionReq::ZEPASNx509ExtensionReq(ZEPASNSecurityType security)
    : ZEPASNSetOf<ZEPASNx509Extensions>(security) {}
ZEPASNx509ExtensionReq::~ZEPASNx509ExtensionReq() = default;
const char* ZEPASNx509ExtensionReq::getRTTI() const { return "ZEPASNx509ExtensionReq"; }

ZEPASNCertificationRequestInfo::ZEPASNCertificationRequestInfo(ZEPASNSecurityType)
    : ZEPASNSignedPart(0), version(0), subject(0), subjectPKInfo(0), attributes(0) {
    register_child(&version);
    register_child(&subject);
    register_child(&subjectPKInfo);
    register_child(&attributes);
}
ZEPASNCertificationRequestInfo::~ZEPASNCertificationRequestInfo() = default;
const char* ZEPASNCertificationRequestInfo::getRTTI() const { return "ZEPASNCertificationRequestInfo"; }

ZEPASNCertificationRequest::ZEPASNCertificationRequest(ZEPASNSecurityType)
    : ZEPASNSequence(0), certificationRequestInfo(0), signatureAlgorithm(0), signature(0) {
    register_child(&certificationRequestInfo);
    register_child(&signatureAlgorithm);
    register_child(&signature);
}
ZEPASNCertificationRequest::~ZEPASNCertificationRequest() = default;
int ZEPASNCertificationRequest::read(ZEPASNCBuffer& buffer) {
    ZEPASNSignedRules rules(buffer);
    return ZEPASNSequence::read(buffer);
}
const char* ZEPASNCertificationRequest::getRTTI() const { return "ZEPASNCertificationRequest"; }

ZEPASNPrivateKeyInfo::ZEPASNPrivateKeyInfo(ZEPASNSecurityType security)
    : ZEPASNSequence(0), version(0), privateKeyAlgorithm(0), privateKey(security), attributes(0), publicKey(0) {
    attributes.set_optional();
    attributes.value.set_optional();
    attributes.invalidate_value(2);
    publicKey.set_optional();
    register_child(&version);
    register_child(&privateKeyAlgorithm);
    register_child(&privateKey);
    register_child(&attributes);
    register_child(&publicKey);
}
ZEPASNPrivateKeyInfo::~ZEPASNPrivateKeyInfo() = default;
const char* ZEPASNPrivateKeyInfo::getRTTI() const { return "ZEPASNPrivateKeyInfo"; }

ZEPASNEncryptedPrivateKeyInfo::ZEPASNEncryptedPrivateKeyInfo(ZEPASNSecurityType)
    : ZEPASNSequence(0), encryptionAlgorithm(0), encryptedData(0) {
    register_child(&encryptionAlgorithm);
    register_child(&encryptedData);
}
ZEPASNEncryptedPrivateKeyInfo::~ZEPASNEncryptedPrivateKeyInfo() = default;
const char* ZEPASNEncryptedPrivateKeyInfo::getRTTI() const { return "ZEPASNEncryptedPrivateKeyInfo"; }
