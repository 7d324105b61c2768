// Store items: what a ZEPDataStore hands out and takes in (see zepdatastore.h
// for the store and the ownership rules).
//
//   ZEPStoreItem          label (a UTF8String), trusted and default flags
//   ZEPCertItem           a certificate
//   ZEPKeyItem            a private key alone (or a public key, see below)
//   ZEPEncKeyItem         an encrypted private key (EncryptedPrivateKeyInfo)
//   ZEPKeyCertItem        a private key with its certificate
//   ZEPEncKeyCertItem     an encrypted private key with its certificate
//   ZEPKeyCertReqItem     a private key with its PKCS #10 request
//   ZEPEncKeyCertReqItem  an encrypted private key with its PKCS #10 request
//   ZEPCrlItem            a revocation list
//
// Items are values: copying one copies its content, flags and label. Each
// holds its ASN.1 content as DER and decodes it on first use; the getters
// that return a reference hand out that decoded object, which stays valid
// until the item changes or goes. Content that does not decode raises
// ZEPASNException there. An item is used by one thread at a time.
//
// Class names: isKindOf answers non-zero only for the item's own class name
// (not for its bases), and getInstanceName gives that name; callers compare
// them exactly ("ZEPCertItem", "ZEPKeyCertItem", "ZEPKeyCertReqItem", ...).
// Classes derived by a store keep the name of the class they derive from
// unless they say otherwise.
//
// Flags: setTrusted and setDefault change the item in memory only; a store
// learns of the change through its updateItem.
//
// Keys: a key item holds a ZEPKRYKey (the private key, or the public key of
// a request's public-key item) and, where it is known, the encrypted form.
// The key operations are virtual so that a store's own item classes can
// produce the key on demand (decrypting with the store's password).
// Asking for a part the item does not hold raises ZEPKRYException 572007.
#ifndef ZEPSTOREITEM_H
#define ZEPSTOREITEM_H

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "zepasncrl.h"
#include "zepasnpkcs10.h"
#include "zepasnpkcs8.h"
#include "zepasnstring.h"
#include "zepasnx509.h"
#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zepqaxapi.h"
#include "zepstring.h"

// The ASN.1 content of an item: its DER, decoded on first use into an
// object that stays valid until the content changes or goes. A copy holds
// the same DER and decodes it anew.
template <class T>
class ZEPQAX_API ZEPStoreItemContent {
public:
    explicit ZEPStoreItemContent(const ZEPBuffer& der) : m_der(der) {}
    explicit ZEPStoreItemContent(ZEPBuffer&& der) noexcept : m_der(std::move(der)) {}
    explicit ZEPStoreItemContent(const T& object);
    ZEPStoreItemContent(const ZEPStoreItemContent& other) : m_der(other.m_der) {}
    ZEPStoreItemContent& operator=(const ZEPStoreItemContent& other);
    ~ZEPStoreItemContent();

    const ZEPBuffer& der() const noexcept { return m_der; }
    // The decoded object; ZEPASNException when the DER does not decode.
    const T& object() const;
    // Decodes the DER into out.
    void copyTo(T& out) const;
    void set(const T& object);
    // Takes a DER with the object it decodes to.
    void set(ZEPBuffer der, std::unique_ptr<T> decoded) noexcept;

private:
    ZEPBuffer m_der;
    mutable std::unique_ptr<T> m_decoded;
};

extern template class ZEPStoreItemContent<ZEPASNx509Certificate>;
extern template class ZEPStoreItemContent<ZEPASNCertificationRequest>;
extern template class ZEPStoreItemContent<ZEPASNCertificateList>;

class ZEPQAX_API ZEPStoreItem {
public:
    virtual ~ZEPStoreItem();

    // The label; without a value when none was given.
    const ZEPASNUTF8String& getLabel() const noexcept { return m_label; }
    // The label's text as UTF-8 (empty when there is none).
    ZEPString getLabelAsString() const;
    // The label's DER (empty when there is none).
    ZEPBuffer getLabelDER() const;
    // Copies the label's value; a label without a value clears it.
    void setLabel(const ZEPASNUTF8String& label);
    // Sets the label from the DER of a UTF8String (empty: no label); raises
    // ZEPASNException when the bytes are not one.
    void setLabelDER(const ZEPBuffer& labelDer);

    bool isTrusted() const noexcept { return m_trusted; }
    void setTrusted(bool trusted) noexcept { m_trusted = trusted; }
    bool isDefault() const noexcept { return m_default; }
    void setDefault(bool isDefault) noexcept { m_default = isDefault; }

    virtual int isKindOf(const char* className) const;
    virtual ZEPString getInstanceName() const;

protected:
    ZEPStoreItem() noexcept;
    explicit ZEPStoreItem(const ZEPASNUTF8String& label);
    ZEPStoreItem(const ZEPStoreItem& other);
    ZEPStoreItem& operator=(const ZEPStoreItem& other);
    // Label and flags of another item.
    void copyLabelAndFlags(const ZEPStoreItem& other);
    // A copy of a part of this item under this item's label (and flags).
    template <class Part>
    Part partWithLabel(const Part& part) const {
        Part item(part);
        item.setLabel(m_label);
        return item;
    }
    template <class Part>
    Part partWithLabelAndFlags(const Part& part) const {
        Part item(part);
        static_cast<ZEPStoreItem&>(item).copyLabelAndFlags(*this);
        return item;
    }

private:
    ZEPASNUTF8String m_label;
    bool m_trusted = false;
    bool m_default = false;
};

class ZEPQAX_API ZEPCertItem : public ZEPStoreItem {
public:
    ZEPCertItem(const ZEPASNx509Certificate& certificate, const ZEPASNUTF8String& label);
    // From the certificate's DER (decoded on first use).
    ZEPCertItem(const ZEPBuffer& certificateDer, const ZEPASNUTF8String& label);
    ZEPCertItem(ZEPBuffer&& certificateDer, const ZEPASNUTF8String& label);
    ZEPCertItem(const ZEPCertItem& other);
    ZEPCertItem& operator=(const ZEPCertItem& other);
    ~ZEPCertItem() override;

    const ZEPASNx509Certificate& getCertificate() const { return m_certificate.object(); }
    // Copies the certificate into out.
    void getCertificate(ZEPASNx509Certificate& out) const { m_certificate.copyTo(out); }
    const ZEPBuffer& getCertificateDER() const noexcept { return m_certificate.der(); }
    void setCertificate(const ZEPASNx509Certificate& certificate) { m_certificate.set(certificate); }

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

private:
    ZEPStoreItemContent<ZEPASNx509Certificate> m_certificate;
};

class ZEPQAX_API ZEPKeyItem : public ZEPStoreItem {
public:
    ZEPKeyItem() noexcept;
    ZEPKeyItem(const ZEPKRYKey& key, const ZEPASNUTF8String& label);
    // A key with its encrypted form. The key may be empty when only the
    // encrypted form is known (the holder's class then supplies the key).
    ZEPKeyItem(const ZEPKRYKey& key, const ZEPASNEncryptedPrivateKeyInfo& encrypted,
               const ZEPASNUTF8String& label);
    // The same from the encrypted form's DER, kept as it is (it is decoded
    // when asked for, and raises ZEPASNException there when it does not).
    ZEPKeyItem(const ZEPKRYKey& key, ZEPBuffer encryptedDer, const ZEPASNUTF8String& label);
    ZEPKeyItem(const ZEPKeyItem& other);
    ZEPKeyItem& operator=(const ZEPKeyItem& other);
    ~ZEPKeyItem() override;

    // The key; 572007 when the item holds none.
    virtual ZEPKRYKey getKey() const;
    // The private key as PrivateKeyInfo; 572007 when the item holds no
    // private key.
    virtual void getKeyInfo(ZEPASNPrivateKeyInfo& out) const;
    // The encrypted form as stored; 572007 when the item holds none.
    virtual void getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const;

    void setKey(const ZEPKRYKey& key);
    bool hasKey() const noexcept { return !m_key.isEmpty(); }
    bool hasEncKeyInfo() const noexcept { return !m_encrypted.empty(); }
    const ZEPBuffer& getEncKeyInfoDER() const noexcept { return m_encrypted; }

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

private:
    ZEPKRYKey m_key;
    ZEPBuffer m_encrypted;  // DER EncryptedPrivateKeyInfo, or empty
};

class ZEPQAX_API ZEPEncKeyItem : public ZEPStoreItem {
public:
    ZEPEncKeyItem(const ZEPASNEncryptedPrivateKeyInfo& encrypted, const ZEPASNUTF8String& label);
    ZEPEncKeyItem(const ZEPEncKeyItem& other);
    ZEPEncKeyItem& operator=(const ZEPEncKeyItem& other);
    ~ZEPEncKeyItem() override;

    void getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const;
    const ZEPBuffer& getEncKeyInfoDER() const noexcept { return m_encrypted; }

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

private:
    ZEPBuffer m_encrypted;
};

// A private key with its certificate. Built from a key item and a
// certificate item, it takes the certificate item's label and flags; its own
// label and flags are those of the whole item from then on.
class ZEPQAX_API ZEPKeyCertItem : public ZEPStoreItem {
public:
    ZEPKeyCertItem(const ZEPKeyItem& key, const ZEPCertItem& certificate);
    // A key known only in its encrypted form, with its certificate: both
    // from their DER (decoded when asked for), under one label and flags.
    ZEPKeyCertItem(ZEPBuffer encryptedKeyDer, ZEPBuffer certificateDer, const ZEPASNUTF8String& label, bool trusted,
                   bool isDefault);
    ZEPKeyCertItem(const ZEPKeyCertItem& other);
    ZEPKeyCertItem& operator=(const ZEPKeyCertItem& other);
    ~ZEPKeyCertItem() override;

    // The certificate part, with this item's label and flags.
    ZEPCertItem getCertItem() const;
    const ZEPASNx509Certificate& getCertificate() const { return m_cert.getCertificate(); }
    void getCertificate(ZEPASNx509Certificate& out) const { m_cert.getCertificate(out); }
    const ZEPBuffer& getCertificateDER() const noexcept { return m_cert.getCertificateDER(); }
    void setCertificate(const ZEPASNx509Certificate& certificate) { m_cert.setCertificate(certificate); }

    // The key part, with this item's label.
    virtual ZEPKeyItem getKeyItem() const;
    virtual ZEPKRYKey getKey() const;
    virtual void getKeyInfo(ZEPASNPrivateKeyInfo& out) const;
    virtual void getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const;

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

protected:
    const ZEPKeyItem& keyPart() const noexcept { return m_key; }

private:
    ZEPKeyItem m_key;
    ZEPCertItem m_cert;
};

// An encrypted private key with its certificate: what a caller hands to a
// store that encrypts nothing itself. Label and flags come from the
// certificate item.
class ZEPQAX_API ZEPEncKeyCertItem : public ZEPStoreItem {
public:
    ZEPEncKeyCertItem(const ZEPEncKeyItem& key, const ZEPCertItem& certificate);
    ZEPEncKeyCertItem(const ZEPEncKeyCertItem& other);
    ZEPEncKeyCertItem& operator=(const ZEPEncKeyCertItem& other);
    ~ZEPEncKeyCertItem() override;

    // The parts, with this item's label (and, for the certificate, flags).
    ZEPEncKeyItem getEncKeyItem() const;
    ZEPCertItem getCertItem() const;
    const ZEPASNx509Certificate& getCertificate() const { return m_cert.getCertificate(); }
    const ZEPBuffer& getCertificateDER() const noexcept { return m_cert.getCertificateDER(); }
    void getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const { m_key.getEncKeyInfo(out); }
    const ZEPBuffer& getEncKeyInfoDER() const noexcept { return m_key.getEncKeyInfoDER(); }

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

private:
    ZEPEncKeyItem m_key;
    ZEPCertItem m_cert;
};

// A pending certification request with its private key.
class ZEPQAX_API ZEPKeyCertReqItem : public ZEPStoreItem {
public:
    ZEPKeyCertReqItem(const ZEPKRYKey& privateKey, const ZEPASNCertificationRequest& request,
                      const ZEPASNUTF8String& label);
    // The label given as the DER of a UTF8String.
    ZEPKeyCertReqItem(const ZEPKRYKey& privateKey, const ZEPASNCertificationRequest& request,
                      const ZEPBuffer& labelDer);
    // The private-key item (with its encrypted form, if any) and the request;
    // the label is the key item's.
    ZEPKeyCertReqItem(const ZEPKeyItem& privateKey, const ZEPASNCertificationRequest& request);
    // From the request's DER (decoded on first use).
    ZEPKeyCertReqItem(const ZEPKeyItem& privateKey, const ZEPBuffer& requestDer);
    ZEPKeyCertReqItem(const ZEPKeyCertReqItem& other);
    ZEPKeyCertReqItem& operator=(const ZEPKeyCertReqItem& other);
    ~ZEPKeyCertReqItem() override;

    const ZEPASNCertificationRequest& getCertificationRequest() const { return m_request.object(); }
    void getCertificationRequest(ZEPASNCertificationRequest& out) const { m_request.copyTo(out); }
    const ZEPASNCertificationRequestInfo& getCertificationRequestInfo() const {
        return getCertificationRequest().certificationRequestInfo;
    }
    const ZEPBuffer& getCertificationRequestDER() const noexcept { return m_request.der(); }

    // The private key as a key item, with this item's label.
    virtual ZEPKeyItem getPrivateKeyItem() const;
    // The public key of the private key as a key item, with this item's
    // label; 572007 when the private key carries no public part.
    virtual ZEPKeyItem getPublicKeyItem() const;
    virtual ZEPKRYKey getKey() const;
    virtual void getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const;

    // Signs the request again with the item's private key, keeping subject,
    // public key and attributes. The stored signature algorithm is kept when
    // ZEPKRYUtility::getSignatureAlgorithm maps it to a scheme with SHA-224
    // or a stronger digest that fits the key (of the key's type; for an RSA
    // key restricted to RSASSA-PSS only RSASSA-PSS; pure ML-DSA, whose
    // identifier names its parameter set, only with a key of that set);
    // otherwise the key's type chooses, as ZEPKRYUtility::selectDefaultSigAlg
    // does: RSA with SHA-256 (RSASSA-PSS with SHA-256 for an RSA-PSS key),
    // DSA with SHA-256, ECDSA with SHA-256, -384 or -512 by the curve's
    // size, ML-DSA over SHA-256. Diffie-Hellman and ML-KEM keys cannot sign: the request
    // is left as it is. Raises the cryptography layer's exceptions.
    void signCertificationRequest(const ZEPKRYAlgorithmFactory& factory);

    // The bytes that mark a certificate standing for a pending request: its
    // subjectKeyIdentifier holds exactly these (stores that keep requests
    // as pseudo-certificates write them so).
    static const ZEPBuffer& getCertificateRequestTag();
    // True when the certificate carries that subjectKeyIdentifier.
    static bool isCertRequestCertificate(const ZEPASNx509Certificate& certificate);

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

protected:
    const ZEPKeyItem& keyPart() const noexcept { return m_key; }

private:
    ZEPKeyItem m_key;
    ZEPStoreItemContent<ZEPASNCertificationRequest> m_request;
};

// An encrypted private key with its request. The label is the key item's.
class ZEPQAX_API ZEPEncKeyCertReqItem : public ZEPStoreItem {
public:
    ZEPEncKeyCertReqItem(const ZEPEncKeyItem& key, const ZEPASNCertificationRequest& request);
    ZEPEncKeyCertReqItem(const ZEPEncKeyCertReqItem& other);
    ZEPEncKeyCertReqItem& operator=(const ZEPEncKeyCertReqItem& other);
    ~ZEPEncKeyCertReqItem() override;

    ZEPEncKeyItem getEncKeyItem() const;
    const ZEPASNCertificationRequest& getCertificationRequest() const { return m_request.object(); }
    const ZEPASNCertificationRequestInfo& getCertificationRequestInfo() const {
        return getCertificationRequest().certificationRequestInfo;
    }
    const ZEPBuffer& getCertificationRequestDER() const noexcept { return m_request.der(); }
    void getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const { m_key.getEncKeyInfo(out); }
    const ZEPBuffer& getEncKeyInfoDER() const noexcept { return m_key.getEncKeyInfoDER(); }

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

private:
    ZEPEncKeyItem m_key;
    ZEPStoreItemContent<ZEPASNCertificationRequest> m_request;
};

class ZEPQAX_API ZEPCrlItem : public ZEPStoreItem {
public:
    ZEPCrlItem(const ZEPASNCertificateList& crl, const ZEPASNUTF8String& label);
    ZEPCrlItem(const ZEPBuffer& crlDer, const ZEPASNUTF8String& label);
    ZEPCrlItem(const ZEPCrlItem& other);
    ZEPCrlItem& operator=(const ZEPCrlItem& other);
    ~ZEPCrlItem() override;

    const ZEPASNCertificateList& getCrl() const { return m_crl.object(); }
    void getCrl(ZEPASNCertificateList& out) const { m_crl.copyTo(out); }
    const ZEPBuffer& getCrlDER() const noexcept { return m_crl.der(); }

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

private:
    ZEPStoreItemContent<ZEPASNCertificateList> m_crl;
};

// An ordered container that owns its items. A position may be empty (null)
// after release(); readers skip such positions.
template <class T>
class ZEPQAX_API ZEPItemContainer {
public:
    ZEPItemContainer() = default;
    virtual ~ZEPItemContainer() = default;
    ZEPItemContainer(const ZEPItemContainer&) = delete;
    ZEPItemContainer& operator=(const ZEPItemContainer&) = delete;

    size_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    // The item at a position, null when the position is empty or beyond the end.
    T* at(size_t index) const noexcept { return index < m_items.size() ? m_items[index].get() : nullptr; }
    T* operator[](size_t index) const noexcept { return at(index); }
    // Appends an item (null leaves an empty position).
    void add(std::unique_ptr<T> item) { m_items.push_back(std::move(item)); }
    // Hands the item at a position to the caller; the position stays, empty.
    std::unique_ptr<T> release(size_t index) noexcept {
        return index < m_items.size() ? std::move(m_items[index]) : std::unique_ptr<T>();
    }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

class ZEPQAX_API ZEPCertItemContainer : public ZEPItemContainer<ZEPCertItem> {};
class ZEPQAX_API ZEPKeyCertItemContainer : public ZEPItemContainer<ZEPKeyCertItem> {};
class ZEPQAX_API ZEPKeyCertReqItemContainer : public ZEPItemContainer<ZEPKeyCertReqItem> {};

#endif
