// PKCS #7 message classes; ContentInfo decoding by content type.
#include "zepasnoid.h"
#include "zepasnpkcs7.h"

ZEPASNIssuerAndSerialNumber::ZEPASNIssuerAndSerialNumber(ZEPASNSecurityType security)
    : ZEPASNSequence(security), issuer(0), serialNumber(0) {
    register_child(&issuer);
    register_child(&serialNumber);
}
ZEPASNIssuerAndSerialNumber::~ZEPASNIssuerAndSerialNumber() = default;
const char* ZEPASNIssuerAndSerialNumber::getRTTI() const { return "ZEPASNIssuerAndSerialNumber"; }

ZEPASNPKCS7SignerInfo::ZEPASNPKCS7SignerInfo(ZEPASNSecurityType security)
    : ZEPASNSequence(security), version(0), issuerAndSerialNumber(0), digestAlgorithm(0), authenticatedAttributes(0),
      digestEncryptionAlgorithm(0), encryptedDigest(0), unauthenticatedAttributes(0) {
    authenticatedAttributes.set_optional();
    unauthenticatedAttributes.set_optional();
    register_child(&version);
    register_child(&issuerAndSerialNumber);
    register_child(&digestAlgorithm);
    register_child(&authenticatedAttributes);
    register_child(&digestEncryptionAlgorithm);
    register_child(&encryptedDigest);
    register_child(&unauthenticatedAttributes);
}
ZEPASNPKCS7SignerInfo::~ZEPASNPKCS7SignerInfo() = default;
int ZEPASNPKCS7SignerInfo::read(ZEPASNCBuffer& buffer) {
    ZEPASNSignedRules rules(buffer);
    return ZEPASNSequence::read(buffer);
}
const char* ZEPASNPKCS7SignerInfo::getRTTI() const { return "ZEPASNPKCS7SignerInfo"; }

ZEPASNDigestAlgorithmIDs::ZEPASNDigestAlgorithmIDs(ZEPASNSecurityType security)
    : ZEPASNSetOf<ZEPASNAlgorithmID>(security) {}
ZEPASNDigestAlgorithmIDs::~ZEPASNDigestAlgorithmIDs() = default;

ZEPASNPKCS7SignerInfos::ZEPASNPKCS7SignerInfos(ZEPASNSecurityType security)
    : ZEPASNSetOf<ZEPASNPKCS7SignerInfo>(security) {
    keep_unreadable_elements(true);
}
ZEPASNPKCS7SignerInfos::~ZEPASNPKCS7SignerInfos() = default;

ZEPASNExtendedCertsAndCertificates::ZEPASNExtendedCertsAndCertificates(ZEPASNSecurityType security)
    : ZEPASNSetOf<ZEPASNx509Certificate>(security) {}
ZEPASNExtendedCertsAndCertificates::~ZEPASNExtendedCertsAndCertificates() = default;

ZEPASNCertRevocationLists::ZEPASNCertRevocationLists(ZEPASNSecurityType security)
    : ZEPASNSetOf<ZEPASNCertificateList>(security) {
    keep_unreadable_elements(true);
}
ZEPASNCertRevocationLists::~ZEPASNCertRevocationLists() = default;

ZEPASNRecipientInfo::ZEPASNRecipientInfo(ZEPASNSecurityType security)
    : ZEPASNSequence(security), version(0), issuerAndSerialNumber(0), keyEncryptionAlgorithm(0), encryptedKey(0) {
    register_child(&version);
    register_child(&issuerAndSerialNumber);
    register_child(&keyEncryptionAlgorithm);
    register_child(&encryptedKey);
}
ZEPASNRecipientInfo::~ZEPASNRecipientInfo() = default;
const char* ZEPASNRecipientInfo::getRTTI() const { return "ZEPASNRecipientInfo"; }

ZEPASNRecipientInfos::ZEPASNRecipientInfos(ZEPASNSecurityType security) : ZEPASNSetOf<ZEPASNRecipientInfo>(security) {}
ZEPASNRecipientInfos::~ZEPASNRecipientInfos() = default;

ZEPASNEncryptedContentInfo::ZEPASNEncryptedContentInfo(ZEPASNSecurityType security)
    : ZEPASNSequence(security), contentType(0), contentEncryptionAlgorithm(0), encryptedContent(0) {
    encryptedContent.set_optional();
    register_child(&contentType);
    register_child(&contentEncryptionAlgorithm);
    register_child(&encryptedContent);
}
ZEPASNEncryptedContentInfo::~ZEPASNEncryptedContentInfo() = default;
const char* ZEPASNEncryptedContentInfo::getRTTI() const { return "ZEPASNEncryptedContentInfo"; }

ZEPASNEncryptedData::ZEPASNEncryptedData(ZEPASNSecurityType security)
    : ZEPASNSequence(security), version(0), encryptedContentInfo(0) {
    register_child(&version);
    register_child(&encryptedContentInfo);
}
ZEPASNEncryptedData::~ZEPASNEncryptedData() = default;
const char* ZEPASNEncryptedData::getRTTI() const { return "ZEPASNEncryptedData"; }

ZEPASNEnvelopedData::ZEPASNEnvelopedData(ZEPASNSecurityType security)
    : ZEPASNSequence(security), version(0), recipientInfos(0), encryptedContentInfo(0) {
    register_child(&version);
    register_child(&recipientInfos);
    register_child(&encryptedContentInfo);
}
ZEPASNEnvelopedData::~ZEPASNEnvelopedData() = default;
const char* ZEPASNEnvelopedData::getRTTI() const { return "ZEPASNEnvelopedData"; }

ZEPASNDigestContentInfo::ZEPASNDigestContentInfo(ZEPASNSecurityType security)
    : ZEPASNSequence(security), contentType(0), content(0) {
    content.set_optional();
    register_child(&contentType);
    register_child(&content);
}
ZEPASNDigestContentInfo::~ZEPASNDigestContentInfo() = default;
const char* ZEPASNDigestContentInfo::getRTTI() const { return "ZEPASNDigestContentInfo"; }

ZEPASNDigestedData::ZEPASNDigestedData(ZEPASNSecurityType security)
    : ZEPASNSequence(security), version(0), digestAlgorithm(0), contentInfo(0), digest(0) {
    register_child(&version);
    register_child(&digestAlgorithm);
    register_child(&contentInfo);
    register_child(&digest);
}
ZEPASNDigestedData::~ZEPASNDigestedData() = default;
const char* ZEPASNDigestedData::getRTTI() const { return "ZEPASNDigestedData"; }

ZEPASNSignedContent::ZEPASNSignedContent(ZEPASNSecurityType security)
    : ZEPASNChoice(security), data(0), digestedData(0), encryptedData(0), envelopedData(0) {
    register_child(&data);
    register_child(&digestedData);
    register_child(&encryptedData);
    register_child(&envelopedData);
}
ZEPASNSignedContent::~ZEPASNSignedContent() = default;
const char* ZEPASNSignedContent::getRTTI() const { return "ZEPASNSignedContent"; }

namespace {

int signedContentAlternative(const ZEPASNObjectID& type) {
    if (type.is_equal(ZEPASNOID::VALUE_PKCS7DataID)) return ZEPASNSignedContent::DATA;
    if (type.is_equal(ZEPASNOID::VALUE_PKCS7DigestedDataID)) return ZEPASNSignedContent::DIGESTED_DATA;
    if (type.is_equal(ZEPASNOID::VALUE_PKCS7EncryptedDataID)) return ZEPASNSignedContent::ENCRYPTED_DATA;
    if (type.is_equal(ZEPASNOID::VALUE_PKCS7EnvelopedDataID)) return ZEPASNSignedContent::ENVELOPED_DATA;
    return -1;
}

bool more(const ZEPASNCBuffer& buffer, size_t length) {
    return length == ZEPASN_INDEFINITE_LENGTH ? !buffer.check_EOC() : buffer.get_remaining() > 0;
}

// Reads content [0] into the alternative of its CHOICE that the content
// type names (every typed content carries the same tag).
template <class Content>
int readAlternative(ZEPASNCBuffer& buffer, Content& content, int alternative) {
    content.value.force_alternative(alternative);
    const int rc = content.read(buffer);
    content.value.force_alternative(-1);
    return rc;
}

}  // namespace

ZEPASNSignedContentInfo::ZEPASNSignedContentInfo(ZEPASNSecurityType security)
    : ZEPASNSequence(security), contentType(0), content(0) {
    content.set_optional();
    register_child(&contentType);
    register_child(&content);
}
ZEPASNSignedContentInfo::~ZEPASNSignedContentInfo() = default;
const char* ZEPASNSignedContentInfo::getRTTI() const { return "ZEPASNSignedContentInfo"; }

int ZEPASNSignedContentInfo::decode_value(ZEPASNCBuffer& buffer, size_t length) {
    int rc = contentType.read(buffer);
    if (rc) return rc;
    content.set_absent_decoded();
    if (!more(buffer, length)) return 0;
    const int alt = signedContentAlternative(contentType);
    if (alt < 0) return content.read_opaque(buffer);
    return readAlternative(buffer, content, alt);
}

ZEPASNPKCS7SignedData::ZEPASNPKCS7SignedData(ZEPASNSecurityType security)
    : ZEPASNSequence(security), version(0), digestAlgorithms(0), contentInfo(0), certificates(0), crls(0),
      signerInfos(0) {
    certificates.set_optional();
    crls.set_optional();
    register_child(&version);
    register_child(&digestAlgorithms);
    register_child(&contentInfo);
    register_child(&certificates);
    register_child(&crls);
    register_child(&signerInfos);
}
ZEPASNPKCS7SignedData::~ZEPASNPKCS7SignedData() = default;
const char* ZEPASNPKCS7SignedData::getRTTI() const { return "ZEPASNPKCS7SignedData"; }

ZEPASNPKCS7Content::ZEPASNPKCS7Content(ZEPASNSecurityType security)
    : ZEPASNChoice(security), data(0), encryptedData(0), digestedData(0), signedData(0), envelopedData(0) {
    register_child(&data);
    register_child(&encryptedData);
    register_child(&digestedData);
    register_child(&signedData);
    register_child(&envelopedData);
}
ZEPASNPKCS7Content::~ZEPASNPKCS7Content() = default;
const char* ZEPASNPKCS7Content::getRTTI() const { return "ZEPASNPKCS7Content"; }

int ZEPASNPKCS7Content::alternative_for(const ZEPASNObjectID& type) {
    if (type.is_equal(ZEPASNOID::VALUE_PKCS7DataID)) return DATA;
    if (type.is_equal(ZEPASNOID::VALUE_PKCS7EncryptedDataID)) return ENCRYPTED_DATA;
    if (type.is_equal(ZEPASNOID::VALUE_PKCS7DigestedDataID)) return DIGESTED_DATA;
    if (type.is_equal(ZEPASNOID::VALUE_PKCS7SignedDataID)) return SIGNED_DATA;
    if (type.is_equal(ZEPASNOID::VALUE_PKCS7EnvelopedDataID)) return ENVELOPED_DATA;
    return -1;
}

ZEPASNPKCS7Any::ZEPASNPKCS7Any(ZEPASNSecurityType security) noexcept : ZEPASNAny(security) {}
ZEPASNPKCS7Any::~ZEPASNPKCS7Any() = default;

ZEPASNPKCS7::ZEPASNPKCS7(ZEPASNSecurityType security)
    : ZEPASNSequence(security), contentType(0), content(0), anyContent(0) {
    content.set_optional();
    anyContent.set_optional();
    register_child(&contentType);
    register_child(&content);
    register_child(&anyContent);
}
ZEPASNPKCS7::~ZEPASNPKCS7() = default;
int ZEPASNPKCS7::read(ZEPASNCBuffer& buffer) {
    const ZEPASNRules saved = buffer.get_rules();
    buffer.set_rules(ZEPASN_RULES_BER);
    const int rc = ZEPASNSequence::read(buffer);
    buffer.set_rules(saved);
    return rc;
}
const char* ZEPASNPKCS7::getRTTI() const { return "ZEPASNPKCS7"; }

int ZEPASNPKCS7::decode_value(ZEPASNCBuffer& buffer, size_t length) {
    int rc = contentType.read(buffer);
    if (rc) return rc;
    content.set_absent_decoded();
    anyContent.set_absent_decoded();
    if (!more(buffer, length)) return 0;
    const int alt = ZEPASNPKCS7Content::alternative_for(contentType);
    if (alt < 0) return anyContent.read(buffer);
    return readAlternative(buffer, content, alt);
}

ZEPASNSignedDataContentInfo::ZEPASNSignedDataContentInfo(ZEPASNSecurityType security)
    : ZEPASNSequence(security), contentType(0), content(0) {
    content.set_optional();
    register_child(&contentType);
    register_child(&content);
}
ZEPASNSignedDataContentInfo::~ZEPASNSignedDataContentInfo() = default;
const char* ZEPASNSignedDataContentInfo::getRTTI() const { return "ZEPASNSignedDataContentInfo"; }

ZEPASNSignedData::ZEPASNSignedData(ZEPASNSecurityType security)
    : ZEPASNSequence(security), version(0), digestAlgorithms(0), contentInfo(0), certificates(0), crls(0),
      signerInfos(0) {
    certificates.set_optional();
    crls.set_optional();
    register_child(&version);
    register_child(&digestAlgorithms);
    register_child(&contentInfo);
    register_child(&certificates);
    register_child(&crls);
    register_child(&signerInfos);
}
ZEPASNSignedData::~ZEPASNSignedData() = default;
const char* ZEPASNSignedData::getRTTI() const { return "ZEPASNSignedData"; }
