// Store items: labels and flags, content held as DER and decoded on use.
#include "zepstoreitem.h"

#include <cstring>

#include "zepasnutility.h"
#include "zepexception.h"

namespace {

bool sameName(const char* className, const char* name) {
    return className && std::strcmp(className, name) == 0;
}

// Copies the value of one UTF8String into another (none clears it).
void copyString(ZEPASNUTF8String& to, const ZEPASNUTF8String& from) {
    if (&to == &from) return;
    const unsigned char* data = nullptr;
    size_t length = 0;
    if (!from.is_valid() || from.get_contents(data, length) != 0) {
        to.empty();
        return;
    }
    ZEPASN_CHECK(to.set_contents(data, length));
}

[[noreturn]] void missingKeyPart(const char* what) {
    ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_KEY, what);
}

}  // namespace

// ---------------------------------------------------------------------------
// ZEPStoreItemContent

template <class T>
ZEPStoreItemContent<T>::ZEPStoreItemContent(const T& object) : m_der(ZEPASNUtility::getDEREncoding(object)) {}

template <class T>
ZEPStoreItemContent<T>& ZEPStoreItemContent<T>::operator=(const ZEPStoreItemContent& other) {
    if (this != &other) {
        m_der = other.m_der;
        m_decoded.reset();
    }
    return *this;
}

template <class T>
ZEPStoreItemContent<T>::~ZEPStoreItemContent() = default;

template <class T>
const T& ZEPStoreItemContent<T>::object() const {
    if (!m_decoded) {
        auto object = std::make_unique<T>(0);
        ZEPASNUtility::setDEREncoding(m_der, *object);
        m_decoded = std::move(object);
    }
    return *m_decoded;
}

template <class T>
void ZEPStoreItemContent<T>::copyTo(T& out) const {
    ZEPASNUtility::setDEREncoding(m_der, out);
}

template <class T>
void ZEPStoreItemContent<T>::set(const T& object) {
    // Encoded first: the object may be the decoded one.
    ZEPBuffer der = ZEPASNUtility::getDEREncoding(object);
    m_der = std::move(der);
    m_decoded.reset();
}

template <class T>
void ZEPStoreItemContent<T>::set(ZEPBuffer der, std::unique_ptr<T> decoded) noexcept {
    m_der = std::move(der);
    m_decoded = std::move(decoded);
}

template class ZEPStoreItemContent<ZEPASNx509Certificate>;
template class ZEPStoreItemContent<ZEPASNCertificationRequest>;
template class ZEPStoreItemContent<ZEPASNCertificateList>;

// ---------------------------------------------------------------------------
// ZEPStoreItem

ZEPStoreItem::ZEPStoreItem() noexcept : m_label(0) {}

ZEPStoreItem::ZEPStoreItem(const ZEPASNUTF8String& label) : m_label(0) { copyString(m_label, label); }

ZEPStoreItem::ZEPStoreItem(const ZEPStoreItem& other)
    : m_label(0), m_trusted(other.m_trusted), m_default(other.m_default) {
    copyString(m_label, other.m_label);
}

ZEPStoreItem& ZEPStoreItem::operator=(const ZEPStoreItem& other) {
    if (this != &other) copyLabelAndFlags(other);
    return *this;
}

ZEPStoreItem::~ZEPStoreItem() = default;

void ZEPStoreItem::copyLabelAndFlags(const ZEPStoreItem& other) {
    copyString(m_label, other.m_label);
    m_trusted = other.m_trusted;
    m_default = other.m_default;
}

ZEPString ZEPStoreItem::getLabelAsString() const {
    if (!m_label.is_valid()) return ZEPString();
    // A UTF8String's text is its contents; contents that are not well-formed
    // UTF-8 are handed out as the bytes they are all the same.
    const unsigned char* data = nullptr;
    size_t length = 0;
    if (m_label.get_contents(data, length) != 0) return ZEPString();
    return ZEPString(reinterpret_cast<const char*>(data), length);
}

ZEPBuffer ZEPStoreItem::getLabelDER() const {
    if (!m_label.is_valid()) return ZEPBuffer();
    return ZEPASNUtility::getDEREncoding(m_label);
}

void ZEPStoreItem::setLabel(const ZEPASNUTF8String& label) { copyString(m_label, label); }

void ZEPStoreItem::setLabelDER(const ZEPBuffer& labelDer) {
    if (labelDer.empty()) {
        m_label.empty();
        return;
    }
    ZEPASNUTF8String label(0);
    ZEPASNUtility::setDEREncoding(labelDer, label);
    copyString(m_label, label);
}

int ZEPStoreItem::isKindOf(const char* className) const { return sameName(className, "ZEPStoreItem"); }

ZEPString ZEPStoreItem::getInstanceName() const { return "ZEPStoreItem"; }

// ---------------------------------------------------------------------------
// ZEPCertItem

ZEPCertItem::ZEPCertItem(const ZEPASNx509Certificate& certificate, const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_certificate(certificate) {}

ZEPCertItem::ZEPCertItem(const ZEPBuffer& certificateDer, const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_certificate(certificateDer) {}

ZEPCertItem::ZEPCertItem(ZEPBuffer&& certificateDer, const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_certificate(std::move(certificateDer)) {}

ZEPCertItem::ZEPCertItem(const ZEPCertItem& other) = default;

ZEPCertItem& ZEPCertItem::operator=(const ZEPCertItem& other) = default;
ZEPCertItem::~ZEPCertItem() = default;

int ZEPCertItem::isKindOf(const char* className) const { return sameName(className, "ZEPCertItem"); }

ZEPString ZEPCertItem::getInstanceName() const { return "ZEPCertItem"; }

// ---------------------------------------------------------------------------
// ZEPKeyItem

ZEPKeyItem::ZEPKeyItem() noexcept { m_encrypted.setSensitiveData(); }

ZEPKeyItem::ZEPKeyItem(const ZEPKRYKey& key, const ZEPASNUTF8String& label) : ZEPStoreItem(label), m_key(key) {
    m_encrypted.setSensitiveData();
}

ZEPKeyItem::ZEPKeyItem(const ZEPKRYKey& key, const ZEPASNEncryptedPrivateKeyInfo& encrypted,
                       const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_key(key) {
    m_encrypted.setSensitiveData();
    m_encrypted = ZEPASNUtility::getDEREncoding(encrypted);
    m_encrypted.setSensitiveData();
}

ZEPKeyItem::ZEPKeyItem(const ZEPKRYKey& key, ZEPBuffer encryptedDer, const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_key(key), m_encrypted(std::move(encryptedDer)) {
    m_encrypted.setSensitiveData();
}

ZEPKeyItem::ZEPKeyItem(const ZEPKeyItem& other) = default;

ZEPKeyItem& ZEPKeyItem::operator=(const ZEPKeyItem& other) = default;
ZEPKeyItem::~ZEPKeyItem() = default;

ZEPKeyDecryptor::~ZEPKeyDecryptor() = default;

ZEPKRYKey ZEPKeyItem::getKey() const {
    if (!m_key.isEmpty()) return m_key;
    if (m_decryptor && !m_encrypted.empty()) return m_decryptor->decrypt(m_encrypted);
    missingKeyPart("the key item holds no key");
}

void ZEPKeyItem::getKeyInfo(ZEPASNPrivateKeyInfo& out) const {
    const bool produced = m_key.isEmpty() && m_decryptor && !m_encrypted.empty();
    const ZEPKRYKey key = produced ? m_decryptor->decrypt(m_encrypted) : m_key;
    if (key.isEmpty() || !key.isPrivate()) missingKeyPart("the key item holds no private key");
    ZEPBuffer info = key.getPrivateKeyInfo();
    ZEPASNUtility::setDEREncoding(info, out);
}

void ZEPKeyItem::getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const {
    if (m_encrypted.empty()) missingKeyPart("the key item holds no encrypted private key");
    ZEPASNUtility::setDEREncoding(m_encrypted, out);
}

void ZEPKeyItem::setKey(const ZEPKRYKey& key) { m_key = key; }

int ZEPKeyItem::isKindOf(const char* className) const { return sameName(className, "ZEPKeyItem"); }

ZEPString ZEPKeyItem::getInstanceName() const { return "ZEPKeyItem"; }

// ---------------------------------------------------------------------------
// ZEPEncKeyItem

ZEPEncKeyItem::ZEPEncKeyItem(const ZEPASNEncryptedPrivateKeyInfo& encrypted, const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_encrypted(ZEPASNUtility::getDEREncoding(encrypted)) {
    m_encrypted.setSensitiveData();
}

ZEPEncKeyItem::ZEPEncKeyItem(const ZEPEncKeyItem& other) = default;
ZEPEncKeyItem& ZEPEncKeyItem::operator=(const ZEPEncKeyItem& other) = default;
ZEPEncKeyItem::~ZEPEncKeyItem() = default;

void ZEPEncKeyItem::getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const {
    ZEPASNUtility::setDEREncoding(m_encrypted, out);
}

int ZEPEncKeyItem::isKindOf(const char* className) const { return sameName(className, "ZEPEncKeyItem"); }

ZEPString ZEPEncKeyItem::getInstanceName() const { return "ZEPEncKeyItem"; }

// ---------------------------------------------------------------------------
// ZEPKeyCertItem

ZEPKeyCertItem::ZEPKeyCertItem(const ZEPKeyItem& key, const ZEPCertItem& certificate)
    : ZEPStoreItem(certificate), m_key(key), m_cert(certificate) {}

ZEPKeyCertItem::ZEPKeyCertItem(ZEPBuffer encryptedKeyDer, ZEPBuffer certificateDer, const ZEPASNUTF8String& label,
                               bool trusted, bool isDefault)
    : ZEPStoreItem(label),
      m_key(ZEPKRYKey(), std::move(encryptedKeyDer), label),
      m_cert(std::move(certificateDer), label) {
    setTrusted(trusted);
    setDefault(isDefault);
    m_cert.setTrusted(trusted);
    m_cert.setDefault(isDefault);
}

ZEPKeyCertItem::ZEPKeyCertItem(const ZEPKeyCertItem& other) = default;
ZEPKeyCertItem& ZEPKeyCertItem::operator=(const ZEPKeyCertItem& other) = default;
ZEPKeyCertItem::~ZEPKeyCertItem() = default;

ZEPCertItem ZEPKeyCertItem::getCertItem() const { return partWithLabelAndFlags(m_cert); }

ZEPKeyItem ZEPKeyCertItem::getKeyItem() const { return partWithLabel(m_key); }

ZEPKRYKey ZEPKeyCertItem::getKey() const { return m_key.getKey(); }

void ZEPKeyCertItem::getKeyInfo(ZEPASNPrivateKeyInfo& out) const { m_key.getKeyInfo(out); }

void ZEPKeyCertItem::getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const { m_key.getEncKeyInfo(out); }

int ZEPKeyCertItem::isKindOf(const char* className) const { return sameName(className, "ZEPKeyCertItem"); }

ZEPString ZEPKeyCertItem::getInstanceName() const { return "ZEPKeyCertItem"; }

// ---------------------------------------------------------------------------
// ZEPEncKeyCertItem

ZEPEncKeyCertItem::ZEPEncKeyCertItem(const ZEPEncKeyItem& key, const ZEPCertItem& certificate)
    : ZEPStoreItem(certificate), m_key(key), m_cert(certificate) {}

ZEPEncKeyCertItem::ZEPEncKeyCertItem(const ZEPEncKeyCertItem& other) = default;
ZEPEncKeyCertItem& ZEPEncKeyCertItem::operator=(const ZEPEncKeyCertItem& other) = default;
ZEPEncKeyCertItem::~ZEPEncKeyCertItem() = default;

ZEPEncKeyItem ZEPEncKeyCertItem::getEncKeyItem() const { return partWithLabel(m_key); }

ZEPCertItem ZEPEncKeyCertItem::getCertItem() const { return partWithLabelAndFlags(m_cert); }

int ZEPEncKeyCertItem::isKindOf(const char* className) const { return sameName(className, "ZEPEncKeyCertItem"); }

ZEPString ZEPEncKeyCertItem::getInstanceName() const { return "ZEPEncKeyCertItem"; }

// ---------------------------------------------------------------------------
// ZEPKeyCertReqItem (signing and the request tag: zepreqsign.cpp)

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKRYKey& privateKey, const ZEPASNCertificationRequest& request,
                                     const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_key(privateKey, label), m_request(request) {}

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKRYKey& privateKey, const ZEPASNCertificationRequest& request,
                                     const ZEPBuffer& labelDer)
    : m_request(request) {
    setLabelDER(labelDer);
    m_key = ZEPKeyItem(privateKey, getLabel());
}

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKeyItem& privateKey, const ZEPASNCertificationRequest& request)
    : ZEPStoreItem(privateKey), m_key(privateKey), m_request(request) {}

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKeyItem& privateKey, const ZEPBuffer& requestDer)
    : ZEPStoreItem(privateKey), m_key(privateKey), m_request(requestDer) {}

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKeyCertReqItem& other) = default;
ZEPKeyCertReqItem& ZEPKeyCertReqItem::operator=(const ZEPKeyCertReqItem& other) = default;
ZEPKeyCertReqItem::~ZEPKeyCertReqItem() = default;

ZEPKeyItem ZEPKeyCertReqItem::getPrivateKeyItem() const { return partWithLabel(m_key); }

ZEPKeyItem ZEPKeyCertReqItem::getPublicKeyItem() const {
    ZEPKRYKey key = getKey();
    if (!key.hasPublic()) missingKeyPart("the request's private key carries no public key");
    return ZEPKeyItem(key.getPublicKey(), getLabel());
}

ZEPKRYKey ZEPKeyCertReqItem::getKey() const { return m_key.getKey(); }

void ZEPKeyCertReqItem::getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const { m_key.getEncKeyInfo(out); }

int ZEPKeyCertReqItem::isKindOf(const char* className) const { return sameName(className, "ZEPKeyCertReqItem"); }

ZEPString ZEPKeyCertReqItem::getInstanceName() const { return "ZEPKeyCertReqItem"; }

// ---------------------------------------------------------------------------
// ZEPEncKeyCertReqItem

ZEPEncKeyCertReqItem::ZEPEncKeyCertReqItem(const ZEPEncKeyItem& key, const ZEPASNCertificationRequest& request)
    : ZEPStoreItem(key), m_key(key), m_request(request) {}

ZEPEncKeyCertReqItem::ZEPEncKeyCertReqItem(const ZEPEncKeyCertReqItem& other) = default;
ZEPEncKeyCertReqItem& ZEPEncKeyCertReqItem::operator=(const ZEPEncKeyCertReqItem& other) = default;
ZEPEncKeyCertReqItem::~ZEPEncKeyCertReqItem() = default;

ZEPEncKeyItem ZEPEncKeyCertReqItem::getEncKeyItem() const { return partWithLabel(m_key); }

int ZEPEncKeyCertReqItem::isKindOf(const char* className) const {
    return sameName(className, "ZEPEncKeyCertReqItem");
}

ZEPString ZEPEncKeyCertReqItem::getInstanceName() const { return "ZEPEncKeyCertReqItem"; }

// ---------------------------------------------------------------------------
// ZEPCrlItem

ZEPCrlItem::ZEPCrlItem(const ZEPASNCertificateList& crl, const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_crl(crl) {}

ZEPCrlItem::ZEPCrlItem(const ZEPBuffer& crlDer, const ZEPASNUTF8String& label) : ZEPStoreItem(label), m_crl(crlDer) {}

ZEPCrlItem::ZEPCrlItem(const ZEPCrlItem& other) = default;
ZEPCrlItem& ZEPCrlItem::operator=(const ZEPCrlItem& other) = default;
ZEPCrlItem::~ZEPCrlItem() = default;

int ZEPCrlItem::isKindOf(const char* className) const { return sameName(className, "ZEPCrlItem"); }

ZEPString ZEPCrlItem::getInstanceName() const { return "ZEPCrlItem"; }
