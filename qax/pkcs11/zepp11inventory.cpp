// Reading a token's objects and pairing them into store items.
#include "zepp11inventory.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

namespace zepp11 {

namespace {

// Lists a token's objects once and turns them into store items. Inventory::read first sorts the
// objects into local lists of certificates, keys and data, then pairs them: private keys claim a
// public key and a certificate, request data turns bare keys into requests, and the certificates
// left over become items of their own. The paired and used marks keep one certificate or public
// key from being claimed twice. Flags are matched by label, so certificate and key items must be
// in the inventory before them. The lookups search the result, and the functions at the end build
// store item classes from its entries.
struct CertObject {
    CK_OBJECT_HANDLE handle;
    ZEPBuffer label, id, der, spki;
    bool paired = false;
};

// A private or public key as read; used is set only on public keys, once a private key has claimed
// them.
struct KeyObject {
    CK_OBJECT_HANDLE handle;
    CK_KEY_TYPE type;
    ZEPBuffer label, id;
    bool used = false;
};

struct DataObject {
    CK_OBJECT_HANDLE handle;
    std::string application;
    ZEPBuffer label, value;
};

// Encodes the key so that it can be compared byte for byte with CertObject::spki. i2d_PUBKEY
// allocates the buffer because der starts out null, so it is copied and freed here; a failed
// encoding gives an empty buffer.
ZEPBuffer spkiOf(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(const_cast<EVP_PKEY*>(key), &der);
    if (n <= 0) return ZEPBuffer();
    ZEPBuffer out(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

// Makes a missing attribute look like an empty one, so the pairing has a single test for "no
// identifier".
ZEPBuffer orEmpty(std::optional<ZEPBuffer> value) { return value ? std::move(*value) : ZEPBuffer(); }

}  // namespace

// Skips the handles that are not set: a key-certificate without public key and flags objects
// yields two handles, the certificate's and the private key's.
std::vector<CK_OBJECT_HANDLE> StoredItem::objects() const {
    std::vector<CK_OBJECT_HANDLE> all;
    for (CK_OBJECT_HANDLE h : {certificate, privateKey, publicKey, data, flagsObject})
        if (h != CK_INVALID_HANDLE) all.push_back(h);
    return all;
}

// The encoded key lives in its own allocated buffer, so the certificate can be freed before the
// length is checked.
ZEPBuffer certificatePublicKey(const ZEPBuffer& certificateDer) {
    const unsigned char* p = certificateDer.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size()));
    if (!cert) return ZEPBuffer();
    unsigned char* der = nullptr;
    int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    X509_free(cert);
    if (n <= 0) return ZEPBuffer();
    ZEPBuffer out(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

Inventory Inventory::read(const std::shared_ptr<Token>& token, const ZEPKRYAlgorithmFactory& factory) {
    Token& t = *token;
    // One lease serves the whole read, both listing the objects and rebuilding public keys.
    Token::Lease lease = t.lease(ZEPP11_ERR_OBJECT);
    Template all;
    // Leaves out session objects, such as the temporary secret TokenKey::derive makes.
    all.addBool(CKA_TOKEN, true);
    std::vector<CertObject> certs;
    std::vector<KeyObject> privates, publics;
    std::vector<DataObject> data;
    for (CK_OBJECT_HANDLE h : findObjects(t, lease, all)) {
        if (t.isProvisional(h)) continue;  // a key whose item is still being made
        auto cls = readULong(t, lease, h, CKA_CLASS);
        // An object whose class cannot be read is passed over and does not end the read.
        if (!cls) continue;
        switch (*cls) {
            case CKO_CERTIFICATE: {
                auto type = readULong(t, lease, h, CKA_CERTIFICATE_TYPE);
                if (!type || *type != CKC_X_509) break;
                CertObject c{h, orEmpty(readAttribute(t, lease, h, CKA_LABEL)), orEmpty(readAttribute(t, lease, h, CKA_ID)),
                             orEmpty(readAttribute(t, lease, h, CKA_VALUE)), {}};
                if (c.der.empty()) break;
                // Stays empty when the certificate does not decode. Such a certificate is never
                // paired, because no public key can come from it, and ends up as a plain
                // certificate item.
                c.spki = certificatePublicKey(c.der);
                certs.push_back(std::move(c));
                break;
            }
            case CKO_PRIVATE_KEY:
            case CKO_PUBLIC_KEY: {
                auto type = readULong(t, lease, h, CKA_KEY_TYPE);
                if (!type) break;
                KeyObject k{h, *type, orEmpty(readAttribute(t, lease, h, CKA_LABEL)),
                            orEmpty(readAttribute(t, lease, h, CKA_ID))};
                (*cls == CKO_PRIVATE_KEY ? privates : publics).push_back(std::move(k));
                break;
            }
            case CKO_DATA: {
                ZEPBuffer app = orEmpty(readAttribute(t, lease, h, CKA_APPLICATION));
                // Trailing NUL bytes are cut so that a padded application value still equals one
                // of the constants; data objects of other applications are ignored.
                std::string application(app.view());
                while (!application.empty() && application.back() == '\0') application.pop_back();
                if (application != kRequestApplication && application != kCrlApplication &&
                    application != kFlagsApplication)
                    break;
                data.push_back({h, application, orEmpty(readAttribute(t, lease, h, CKA_LABEL)),
                                orEmpty(readAttribute(t, lease, h, CKA_VALUE))});
                break;
            }
            default: break;
        }
    }

    Inventory inventory;
    OSSL_LIB_CTX* context = factory.getLibCtx();
    // Private keys, with their public keys and certificates.
    std::vector<StoredItem> keyItems;
    for (const KeyObject& priv : privates) {
        StoredItem item;
        item.privateKey = priv.handle;
        item.label = priv.label;
        item.id = priv.id;
        EVP_PKEY* pub = nullptr;
        for (KeyObject& p : publics) {
            // An empty identifier never matches, otherwise all keys without CKA_ID would pair with
            // each other. The key type must agree too.
            if (p.used || p.type != priv.type || priv.id.empty() || p.id != priv.id) continue;
            pub = publicKeyOf(t, lease, p.handle, p.type, context);
            if (pub) {
                p.used = true;
                item.publicKey = p.handle;
                break;
            }
        }
        // An RSA private key object can carry the modulus and public exponent itself, so it can
        // stand in for a missing public key object.
        if (!pub && priv.type == CKK_RSA) pub = publicKeyOf(t, lease, priv.handle, priv.type, context);
        if (!pub) {
            if (auto info = readAttribute(t, lease, priv.handle, CKA_PUBLIC_KEY_INFO); info && !info->empty()) {
                const unsigned char* p = info->data();
                pub = d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(info->size()), context, nullptr);
            }
        }
        // The certificate: the same identifier (and, when the key's public
        // part is known, the same key), else the same public key.
        ZEPBuffer spki = pub ? spkiOf(pub) : ZEPBuffer();
        // The first pass goes by identifier. With a known public key the certificate must also
        // hold that key, so a reused identifier does not pair a key with a foreign certificate;
        // the second pass then ignores identifiers.
        CertObject* cert = nullptr;
        for (CertObject& c : certs)
            if (!c.paired && !priv.id.empty() && c.id == priv.id && (spki.empty() || c.spki == spki)) {
                cert = &c;
                break;
            }
        if (!cert && !spki.empty())
            for (CertObject& c : certs)
                if (!c.paired && c.spki == spki) {
                    cert = &c;
                    break;
                }
        // Reached only when the identifier alone decided: for example an EC private key with
        // identifier 01 and no public key object takes its public key from the certificate with
        // identifier 01.
        if (!pub && cert) {
            const unsigned char* p = cert->spki.data();
            pub = d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(cert->spki.size()), context, nullptr);
            spki = cert->spki;
        }
        // The certificate is not marked as paired yet, so it still gets its own item below.
        if (!pub) continue;  // a key whose public part is nowhere cannot be used
        // Frees pub at the end of the iteration, also when a later call throws.
        std::shared_ptr<EVP_PKEY> heldPublic(pub, EVP_PKEY_free);
        auto tokenKey = std::make_shared<TokenKey>(token, priv.handle, item.publicKey, priv.type,
                                                   signatureLengthOf(pub), false);
        item.key = ZEPKRYKey::fromToken(tokenKey, pub, factory);
        item.spki = spki;
        if (cert) {
            cert->paired = true;
            item.kind = KIND_KEYCERT;
            item.certificate = cert->handle;
            item.der = cert->der;
            if (!cert->label.empty()) item.label = cert->label;
        } else {
            item.kind = KIND_KEY;
        }
        keyItems.push_back(std::move(item));
    }
    // Requests name their key by label.
    for (const DataObject& d : data) {
        // Only a key without a certificate can become a request. The kind changes on the match, so
        // a second request under the same label goes to the next such key.
        if (d.application != kRequestApplication) continue;
        for (StoredItem& k : keyItems)
            if (k.kind == KIND_KEY && k.label == d.label) {
                k.kind = KIND_REQUEST;
                k.data = d.handle;
                k.der = d.value;
                break;
            }
    }
    // Certificates come first in the list, then key items, then revocation lists; withLabel
    // returns the first match, so this order decides between equal labels.
    for (CertObject& c : certs) {
        if (c.paired) continue;
        StoredItem item;
        item.kind = KIND_CERT;
        item.certificate = c.handle;
        item.label = c.label;
        item.id = c.id;
        item.der = c.der;
        item.spki = c.spki;
        inventory.m_items.push_back(std::move(item));
    }
    for (StoredItem& k : keyItems) inventory.m_items.push_back(std::move(k));
    for (const DataObject& d : data) {
        if (d.application == kCrlApplication) {
            StoredItem item;
            item.kind = KIND_CRL;
            item.data = d.handle;
            item.label = d.label;
            item.der = d.value;
            inventory.m_items.push_back(std::move(item));
        } else if (d.application == kFlagsApplication) {
            // Recorded even when no item has the label, so that flagsObject still finds it.
            inventory.m_flags.emplace_back(d.label, d.handle);
            for (StoredItem& item : inventory.m_items)
                if (item.kind != KIND_CRL && item.label == d.label && item.flagsObject == CK_INVALID_HANDLE) {
                    // Every item under the label gets the flags, but only from the first flags
                    // object found. Only the first byte counts: 3 means trusted and default, and
                    // an empty value means neither.
                    item.flagsObject = d.handle;
                    item.flags = d.value.empty() ? 0 : d.value[0];
                }
        }
    }
    return inventory;
}

// The pointer refers into m_items and is valid only as long as the inventory is.
const StoredItem* Inventory::withLabel(const ZEPBuffer& label) const {
    for (const StoredItem& item : m_items)
        if (item.kind != KIND_CRL && item.label == label) return &item;
    return nullptr;
}

const StoredItem* Inventory::withLabel(const ZEPBuffer& label, ItemKind kind) const {
    for (const StoredItem& item : m_items)
        if (item.kind == kind && item.label == label) return &item;
    return nullptr;
}

// With several flags objects under one label the first one read is returned, the same one whose
// flags the items took.
CK_OBJECT_HANDLE Inventory::flagsObject(const ZEPBuffer& label) const {
    for (const auto& [l, h] : m_flags)
        if (l == label) return h;
    return CK_INVALID_HANDLE;
}

// ---- store items ------------------------------------------------------------------

void labelOf(const ZEPBuffer& bytes, ZEPASNUTF8String& label) {
    if (label.set_value_UTF8(bytes.data(), bytes.size()) != 0) label.set_contents(bytes.data(), bytes.size());
}

ZEPBuffer labelBytes(const ZEPStoreItem& item) {
    const ZEPString text = item.getLabelAsString();
    return ZEPBuffer(text.data(), text.size());
}

namespace {

// Keeps the concrete item type, so callers can return the result directly; flags of 2, for
// example, give default but not trusted.
template <class Item>
std::unique_ptr<Item> withFlags(std::unique_ptr<Item> item, uint8_t flags) {
    item->setTrusted((flags & kFlagTrusted) != 0);
    item->setDefault((flags & kFlagDefault) != 0);
    return item;
}

}  // namespace

// No flags are applied, since read never gives any to a revocation list.
std::unique_ptr<ZEPCrlItem> crlItemOf(const StoredItem& item) {
    ZEPASNUTF8String label(0);
    labelOf(item.label, label);
    return std::make_unique<ZEPCrlItem>(item.der, label);
}

std::unique_ptr<ZEPCertItem> certItemOf(const StoredItem& item) {
    ZEPASNUTF8String label(0);
    labelOf(item.label, label);
    return withFlags(std::make_unique<ZEPCertItem>(item.der, label), item.flags);
}

std::unique_ptr<ZEPKeyCertItem> keyCertItemOf(const StoredItem& item) {
    ZEPASNUTF8String label(0);
    labelOf(item.label, label);
    ZEPCertItem cert(item.der, label);
    // In a key-certificate item the flags belong to the certificate, so they are set on it before
    // it is handed to the constructor.
    cert.setTrusted((item.flags & kFlagTrusted) != 0);
    cert.setDefault((item.flags & kFlagDefault) != 0);
    return std::make_unique<ZEPKeyCertItem>(ZEPKeyItem(item.key, label), cert);
}

std::unique_ptr<ZEPKeyCertReqItem> requestItemOf(const StoredItem& item) {
    ZEPASNUTF8String label(0);
    labelOf(item.label, label);
    return withFlags(std::make_unique<ZEPKeyCertReqItem>(ZEPKeyItem(item.key, label), item.der), item.flags);
}

std::unique_ptr<ZEPKeyItem> keyItemOf(const StoredItem& item) {
    ZEPASNUTF8String label(0);
    labelOf(item.label, label);
    return withFlags(std::make_unique<ZEPKeyItem>(item.key, label), item.flags);
}

}  // namespace zepp11
