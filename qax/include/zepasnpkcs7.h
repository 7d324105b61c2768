// PKCS #7 (RFC 2315) message classes.
//
// ZEPASNPKCS7 is the ContentInfo. Its content is read by contentType: the
// known types go into the typed CHOICE `content` (data, encryptedData,
// digestedData, signedData, envelopedData), any other type into `anyContent`.
// BER input (indefinite lengths, constructed OCTET STRINGs, as streamed S/MIME
// produces) is read; output is DER. The certificates, revocation lists and
// signer informations inside are read under ZEPASN_RULES_SIGNED: a signed
// part in a BER form is read but its signature does not verify.
//
//   ZEPASNPKCS7 p7(0);
//   ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(der, len), p7);
//   if (p7.contentType.is_equal(ZEPASNOID::VALUE_PKCS7SignedDataID, 7) &&
//       p7.content.value.selected() == ZEPASNPKCS7Content::SIGNED_DATA) {
//       const ZEPASNExtendedCertsAndCertificates& certs = p7.content.value.signedData.certificates.value;
//       for (uint32_t i = 0; i < certs.size(); ++i) { const ZEPASNx509Certificate* c = certs.at(i); ... }
//   }
//
// Signer informations and revocation-list elements of a shape this model
// does not know (a CMS subjectKeyIdentifier signer, another revocation-list
// format) are kept as raw encodings (is_opaque()), so the rest of the message
// still reads.
//
// ZEPASNSignedData with ZEPASNSignedDataContentInfo builds a certificates-only
// signed-data message.
#ifndef ZEPASNPKCS7_H
#define ZEPASNPKCS7_H

#include "zepasncrl.h"
#include "zepasnpkcs10.h"
#include "zepqaxapi.h"

// IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER }
class ZEPQAX_API ZEPASNIssuerAndSerialNumber : public ZEPASNSequence {
public:
    ZEPASNx500Name issuer;
    ZEPASNInteger serialNumber;

    explicit ZEPASNIssuerAndSerialNumber(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNIssuerAndSerialNumber() override;
    const char* getRTTI() const override;
};

// SignerInfo (RFC 2315, section 9.2).
class ZEPQAX_API ZEPASNPKCS7SignerInfo : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNIssuerAndSerialNumber issuerAndSerialNumber;
    ZEPASNAlgorithmID digestAlgorithm;
    ZEPASNImplicit<ZEPASNAttributes, 2, 0u> authenticatedAttributes;
    ZEPASNAlgorithmID digestEncryptionAlgorithm;
    ZEPASNOctetString encryptedDigest;
    ZEPASNImplicit<ZEPASNAttributes, 2, 1u> unauthenticatedAttributes;

    explicit ZEPASNPKCS7SignerInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNPKCS7SignerInfo() override;
    // Read under ZEPASN_RULES_SIGNED where the message is BER.
    int read(ZEPASNCBuffer& buffer) override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNDigestAlgorithmIDs : public ZEPASNSetOf<ZEPASNAlgorithmID> {
public:
    explicit ZEPASNDigestAlgorithmIDs(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNDigestAlgorithmIDs() override;
};

// Elements of another shape are kept raw.
class ZEPQAX_API ZEPASNPKCS7SignerInfos : public ZEPASNSetOf<ZEPASNPKCS7SignerInfo> {
public:
    explicit ZEPASNPKCS7SignerInfos(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNPKCS7SignerInfos() override;
};

class ZEPQAX_API ZEPASNExtendedCertsAndCertificates : public ZEPASNSetOf<ZEPASNx509Certificate> {
public:
    explicit ZEPASNExtendedCertsAndCertificates(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNExtendedCertsAndCertificates() override;
};

// Elements of another shape are kept raw.
class ZEPQAX_API ZEPASNCertRevocationLists : public ZEPASNSetOf<ZEPASNCertificateList> {
public:
    explicit ZEPASNCertRevocationLists(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNCertRevocationLists() override;
};

// RecipientInfo ::= SEQUENCE { version, issuerAndSerialNumber, keyEncryptionAlgorithm, encryptedKey }
class ZEPQAX_API ZEPASNRecipientInfo : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNIssuerAndSerialNumber issuerAndSerialNumber;
    ZEPASNAlgorithmID keyEncryptionAlgorithm;
    ZEPASNOctetString encryptedKey;

    explicit ZEPASNRecipientInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNRecipientInfo() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNRecipientInfos : public ZEPASNSetOf<ZEPASNRecipientInfo> {
public:
    explicit ZEPASNRecipientInfos(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNRecipientInfos() override;
};

// EncryptedContentInfo ::= SEQUENCE { contentType, contentEncryptionAlgorithm, encryptedContent [0] IMPLICIT OPTIONAL }
class ZEPQAX_API ZEPASNEncryptedContentInfo : public ZEPASNSequence {
public:
    ZEPASNObjectID contentType;
    ZEPASNAlgorithmID contentEncryptionAlgorithm;
    ZEPASNImplicit<ZEPASNOctetString, 2, 0u> encryptedContent;

    explicit ZEPASNEncryptedContentInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNEncryptedContentInfo() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNEncryptedData : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNEncryptedContentInfo encryptedContentInfo;

    explicit ZEPASNEncryptedData(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNEncryptedData() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNEnvelopedData : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNRecipientInfos recipientInfos;
    ZEPASNEncryptedContentInfo encryptedContentInfo;

    explicit ZEPASNEnvelopedData(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNEnvelopedData() override;
    const char* getRTTI() const override;
};

// The ContentInfo inside digested data: content [0] EXPLICIT OCTET STRING OPTIONAL.
class ZEPQAX_API ZEPASNDigestContentInfo : public ZEPASNSequence {
public:
    ZEPASNObjectID contentType;
    ZEPASNExplicit<ZEPASNOctetString, 2, 0u> content;

    explicit ZEPASNDigestContentInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNDigestContentInfo() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNDigestedData : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNAlgorithmID digestAlgorithm;
    ZEPASNDigestContentInfo contentInfo;
    ZEPASNOctetString digest;

    explicit ZEPASNDigestedData(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNDigestedData() override;
    const char* getRTTI() const override;
};

// Content of the ContentInfo inside signed data (no nested signed data).
class ZEPQAX_API ZEPASNSignedContent : public ZEPASNChoice {
public:
    enum { DATA = 0, DIGESTED_DATA, ENCRYPTED_DATA, ENVELOPED_DATA };
    ZEPASNOctetString data;
    ZEPASNDigestedData digestedData;
    ZEPASNEncryptedData encryptedData;
    ZEPASNEnvelopedData envelopedData;

    explicit ZEPASNSignedContent(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNSignedContent() override;
    const char* getRTTI() const override;
};

// ContentInfo inside signed data; its content is read by contentType, and
// content of another type is kept raw.
class ZEPQAX_API ZEPASNSignedContentInfo : public ZEPASNSequence {
public:
    ZEPASNObjectID contentType;
    ZEPASNExplicit<ZEPASNSignedContent, 2, 0u> content;

    explicit ZEPASNSignedContentInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNSignedContentInfo() override;
    int decode_value(ZEPASNCBuffer& buffer, size_t length) override;
    const char* getRTTI() const override;
};

// SignedData (RFC 2315, section 9.1).
class ZEPQAX_API ZEPASNPKCS7SignedData : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNDigestAlgorithmIDs digestAlgorithms;
    ZEPASNSignedContentInfo contentInfo;
    ZEPASNImplicit<ZEPASNExtendedCertsAndCertificates, 2, 0u> certificates;
    ZEPASNImplicit<ZEPASNCertRevocationLists, 2, 1u> crls;
    ZEPASNPKCS7SignerInfos signerInfos;

    explicit ZEPASNPKCS7SignedData(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNPKCS7SignedData() override;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNPKCS7Content : public ZEPASNChoice {
public:
    enum { DATA = 0, ENCRYPTED_DATA, DIGESTED_DATA, SIGNED_DATA, ENVELOPED_DATA };
    ZEPASNOctetString data;
    ZEPASNEncryptedData encryptedData;
    ZEPASNDigestedData digestedData;
    ZEPASNPKCS7SignedData signedData;
    ZEPASNEnvelopedData envelopedData;

    explicit ZEPASNPKCS7Content(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNPKCS7Content() override;
    const char* getRTTI() const override;
    // The alternative for a content type, -1 when none.
    static int alternative_for(const ZEPASNObjectID& contentType);
};

class ZEPQAX_API ZEPASNPKCS7Any : public ZEPASNAny {
public:
    explicit ZEPASNPKCS7Any(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNPKCS7Any() override;
};

// ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT ANY DEFINED BY contentType OPTIONAL }
class ZEPQAX_API ZEPASNPKCS7 : public ZEPASNSequence {
public:
    ZEPASNObjectID contentType;
    ZEPASNExplicit<ZEPASNPKCS7Content, 2, 0u> content;
    ZEPASNExplicit<ZEPASNPKCS7Any, 2, 0u> anyContent;

    explicit ZEPASNPKCS7(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNPKCS7() override;
    // A message is read under BER rules whatever the cursor's: messages made
    // by other software stream with indefinite lengths.
    int read(ZEPASNCBuffer& buffer) override;
    int decode_value(ZEPASNCBuffer& buffer, size_t length) override;
    const char* getRTTI() const override;
};

// ContentInfo with its content held as an ANY (for building messages).
class ZEPQAX_API ZEPASNSignedDataContentInfo : public ZEPASNSequence {
public:
    ZEPASNObjectID contentType;
    ZEPASNExplicit<ZEPASNAny, 2, 0u> content;

    explicit ZEPASNSignedDataContentInfo(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNSignedDataContentInfo() override;
    const char* getRTTI() const override;
};

// SignedData for building certificates-only messages.
class ZEPQAX_API ZEPASNSignedData : public ZEPASNSequence {
public:
    ZEPASNInteger version;
    ZEPASNDigestAlgorithmIDs digestAlgorithms;
    ZEPASNSignedDataContentInfo contentInfo;
    ZEPASNImplicit<ZEPASNExtendedCertsAndCertificates, 2, 0u> certificates;
    ZEPASNImplicit<ZEPASNCertRevocationLists, 2, 1u> crls;
    ZEPASNPKCS7SignerInfos signerInfos;

    explicit ZEPASNSignedData(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNSignedData() override;
    const char* getRTTI() const override;
};

#endif
