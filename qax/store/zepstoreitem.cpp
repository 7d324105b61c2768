// Store items: labels and flags, content held as DER and decoded on use.
#include "zepstoreitem.h"

#include <cstring>

#include "zepasnutility.h"
#include "zepexception.h"

namespace {

bool sameName(const char* className, const char* name) {
    return className && std::strcmp(className, name) == 0;
}

// Decodes der into a new T the first time the cache is asked for.
template <class T>
const T& decoded(const ZEPBuffer& der, std::unique_ptr<T>& cache) {
    if (!cache) {
        auto object = std::make_unique<T>(0);
        ZEPASNUtility::setDEREncoding(der, *object);
        cache = std::move(object);
    }
    return *cache;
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
    ZEPBuffer text;
    if (m_label.get_value_UTF8(text) == 0) return ZEPString(text.toString());
    // Not well-formed UTF-8: the bytes as they are.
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
    : ZEPStoreItem(label), m_der(ZEPASNUtility::getDEREncoding(certificate)) {}

ZEPCertItem::ZEPCertItem(const ZEPBuffer& certificateDer, const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_der(certificateDer) {}

ZEPCertItem::ZEPCertItem(const ZEPCertItem& other) : ZEPStoreItem(other), m_der(other.m_der) {}

ZEPCertItem& ZEPCertItem::operator=(const ZEPCertItem& other) {
    if (this != &other) {
        ZEPStoreItem::operator=(other);
        m_der = other.m_der;
        m_decoded.reset();
    }
    return *this;
}

ZEPCertItem::~ZEPCertItem() = default;

const ZEPASNx509Certificate& ZEPCertItem::getCertificate() const { return decoded(m_der, m_decoded); }

void ZEPCertItem::getCertificate(ZEPASNx509Certificate& out) const { ZEPASNUtility::setDEREncoding(m_der, out); }

void ZEPCertItem::setCertificate(const ZEPASNx509Certificate& certificate) {
    ZEPBuffer der = ZEPASNUtility::getDEREncoding(certificate);
    m_der = std::move(der);
    m_decoded.reset();
}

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

ZEPKeyItem::ZEPKeyItem(const ZEPKeyItem& other)
    : ZEPStoreItem(other), m_key(other.m_key), m_encrypted(other.m_encrypted) {}

ZEPKeyItem& ZEPKeyItem::operator=(const ZEPKeyItem& other) {
    if (this != &other) {
        ZEPStoreItem::operator=(other);
        m_key = other.m_key;
        m_encrypted = other.m_encrypted;
    }
    return *this;
}

ZEPKeyItem::~ZEPKeyItem() = default;

ZEPKRYKey ZEPKeyItem::getKey() const {
    if (m_key.isEmpty()) missingKeyPart("the key item holds no key");
    return m_key;
}

void ZEPKeyItem::getKeyInfo(ZEPASNPrivateKeyInfo& out) const {
    if (m_key.isEmpty() || !m_key.isPrivate()) missingKeyPart("the key item holds no private key");
    ZEPBuffer info = m_key.getPrivateKeyInfo();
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

ZEPEncKeyItem::ZEPEncKeyItem(const ZEPEncKeyItem& other) : ZEPStoreItem(other), m_encrypted(other.m_encrypted) {}

ZEPEncKeyItem& ZEPEncKeyItem::operator=(const ZEPEncKeyItem& other) {
    if (this != &other) {
        ZEPStoreItem::operator=(other);
        m_encrypted = other.m_encrypted;
    }
    return *this;
}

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

ZEPKeyCertItem::ZEPKeyCertItem(const ZEPKeyCertItem& other)
    : ZEPStoreItem(other), m_key(other.m_key), m_cert(other.m_cert) {}

ZEPKeyCertItem& ZEPKeyCertItem::operator=(const ZEPKeyCertItem& other) {
    if (this != &other) {
        ZEPStoreItem::operator=(other);
        m_key = other.m_key;
        m_cert = other.m_cert;
    }
    return *this;
}

ZEPKeyCertItem::~ZEPKeyCertItem() = default;

ZEPCertItem ZEPKeyCertItem::getCertItem() const {
    ZEPCertItem item(m_cert);
    item.setLabel(getLabel());
    item.setTrusted(isTrusted());
    item.setDefault(isDefault());
    return item;
}

ZEPKeyItem ZEPKeyCertItem::getKeyItem() const {
    ZEPKeyItem item(m_key);
    item.setLabel(getLabel());
    return item;
}

ZEPKRYKey ZEPKeyCertItem::getKey() const { return m_key.getKey(); }

void ZEPKeyCertItem::getKeyInfo(ZEPASNPrivateKeyInfo& out) const { m_key.getKeyInfo(out); }

void ZEPKeyCertItem::getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const { m_key.getEncKeyInfo(out); }

int ZEPKeyCertItem::isKindOf(const char* className) const { return sameName(className, "ZEPKeyCertItem"); }

ZEPString ZEPKeyCertItem::getInstanceName() const { return "ZEPKeyCertItem"; }

// ---------------------------------------------------------------------------
// ZEPEncKeyCertItem

ZEPEncKeyCertItem::ZEPEncKeyCertItem(const ZEPEncKeyItem& key, const ZEPCertItem& certificate)
    : ZEPStoreItem(certificate), m_key(key), m_cert(certificate) {}

ZEPEncKeyCertItem::ZEPEncKeyCertItem(const ZEPEncKeyCertItem& other)
    : ZEPStoreItem(other), m_key(other.m_key), m_cert(other.m_cert) {}

ZEPEncKeyCertItem& ZEPEncKeyCertItem::operator=(const ZEPEncKeyCertItem& other) {
    if (this != &other) {
        ZEPStoreItem::operator=(other);
        m_key = other.m_key;
        m_cert = other.m_cert;
    }
    return *this;
}

ZEPEncKeyCertItem::~ZEPEncKeyCertItem() = default;

ZEPEncKeyItem ZEPEncKeyCertItem::getEncKeyItem() const {
    ZEPEncKeyItem item(m_key);
    item.setLabel(getLabel());
    return item;
}

ZEPCertItem ZEPEncKeyCertItem::getCertItem() const {
    ZEPCertItem item(m_cert);
    item.setLabel(getLabel());
    item.setTrusted(isTrusted());
    item.setDefault(isDefault());
    return item;
}

int ZEPEncKeyCertItem::isKindOf(const char* className) const { return sameName(className, "ZEPEncKeyCertItem"); }

ZEPString ZEPEncKeyCertItem::getInstanceName() const { return "ZEPEncKeyCertItem"; }

// ---------------------------------------------------------------------------
// ZEPKeyCertReqItem (signing and the request tag: zepreqsign.cpp)

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKRYKey& privateKey, const ZEPASNCertificationRequest& request,
                                     const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_key(privateKey, label), m_der(ZEPASNUtility::getDEREncoding(request)) {}

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKRYKey& privateKey, const ZEPASNCertificationRequest& request,
                                     const ZEPBuffer& labelDer)
    : m_der(ZEPASNUtility::getDEREncoding(request)) {
    setLabelDER(labelDer);
    m_key = ZEPKeyItem(privateKey, getLabel());
}

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKeyItem& privateKey, const ZEPASNCertificationRequest& request)
    : ZEPStoreItem(privateKey), m_key(privateKey), m_der(ZEPASNUtility::getDEREncoding(request)) {}

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKeyItem& privateKey, const ZEPBuffer& requestDer)
    : ZEPStoreItem(privateKey), m_key(privateKey), m_der(requestDer) {}

ZEPKeyCertReqItem::ZEPKeyCertReqItem(const ZEPKeyCertReqItem& other)
    : ZEPStoreItem(other), m_key(other.m_key), m_der(other.m_der) {}

ZEPKeyCertReqItem& ZEPKeyCertReqItem::operator=(const ZEPKeyCertReqItem& other) {
    if (this != &other) {
        ZEPStoreItem::operator=(other);
        m_key = other.m_key;
        m_der = other.m_der;
        m_decoded.reset();
    }
    return *this;
}

ZEPKeyCertReqItem::~ZEPKeyCertReqItem() = default;

const ZEPASNCertificationRequest& ZEPKeyCertReqItem::getCertificationRequest() const {
    return decoded(m_der, m_decoded);
}

void ZEPKeyCertReqItem::getCertificationRequest(ZEPASNCertificationRequest& out) const {
    ZEPASNUtility::setDEREncoding(m_der, out);
}

ZEPKeyItem ZEPKeyCertReqItem::getPrivateKeyItem() const {
    ZEPKeyItem item(m_key);
    item.setLabel(getLabel());
    return item;
}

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
    : ZEPStoreItem(key), m_key(key), m_der(ZEPASNUtility::getDEREncoding(request)) {}

ZEPEncKeyCertReqItem::ZEPEncKeyCertReqItem(const ZEPEncKeyCertReqItem& other)
    : ZEPStoreItem(other), m_key(other.m_key), m_der(other.m_der) {}

ZEPEncKeyCertReqItem& ZEPEncKeyCertReqItem::operator=(const ZEPEncKeyCertReqItem& other) {
    if (this != &other) {
        ZEPStoreItem::operator=(other);
        m_key = other.m_key;
        m_der = other.m_der;
        m_decoded.reset();
    }
    return *this;
}

ZEPEncKeyCertReqItem::~ZEPEncKeyCertReqItem() = default;

ZEPEncKeyItem ZEPEncKeyCertReqItem::getEncKeyItem() const {
    ZEPEncKeyItem item(m_key);
    item.setLabel(getLabel());
    return item;
}

const ZEPASNCertificationRequest& ZEPEncKeyCertReqItem::getCertificationRequest() const {
    return decoded(m_der, m_decoded);
}

int ZEPEncKeyCertReqItem::isKindOf(const char* className) const {
    return sameName(className, "ZEPEncKeyCertReqItem");
}

ZEPString ZEPEncKeyCertReqItem::getInstanceName() const { return "ZEPEncKeyCertReqItem"; }

// ---------------------------------------------------------------------------
// ZEPCrlItem

ZEPCrlItem::ZEPCrlItem(const ZEPASNCertificateList& crl, const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_der(ZEPASNUtility::getDEREncoding(crl)) {}

ZEPCrlItem::ZEPCrlItem(const ZEPBuffer& crlDer, const ZEPASNUTF8String& label)
    : ZEPStoreItem(label), m_der(crlDer) {}

ZEPCrlItem::ZEPCrlItem(const ZEPCrlItem& other) : ZEPStoreItem(other), m_der(other.m_der) {}

ZEPCrlItem& ZEPCrlItem::operator=(const ZEPCrlItem& other) {
    if (this != &other) {
        ZEPStoreItem::operator=(other);
        m_der = other.m_der;
        m_decoded.reset();
    }
    return *this;
}

ZEPCrlItem::~ZEPCrlItem() = default;

const ZEPASNCertificateList& ZEPCrlItem::getCrl() const { return decoded(m_der, m_decoded); }

void ZEPCrlItem::getCrl(ZEPASNCertificateList& out) const { ZEPASNUtility::setDEREncoding(m_der, out); }

int ZEPCrlItem::isKindOf(const char* className) const { return sameName(className, "ZEPCrlItem"); }

ZEPString ZEPCrlItem::getInstanceName() const { return "ZEPCrlItem"; }
