// What a token holds, read as store items: its objects read once and
// paired into certificate, key-certificate, request, key and revocation-list
// items (the pairing rules are those of zeppkcs11store.h).
#ifndef ZEPP11INVENTORY_H
#define ZEPP11INVENTORY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "zepkrykey.h"
#include "zepp11internal.h"
#include "zepstoreitem.h"

namespace zepp11 {

// The applications of our CKO_DATA objects.
inline constexpr const char* kRequestApplication = "zepkm:request";
inline constexpr const char* kCrlApplication = "zepkm:crl";
inline constexpr const char* kFlagsApplication = "zepkm:flags";

enum ItemKind { KIND_CRL, KIND_CERT, KIND_KEYCERT, KIND_REQUEST, KIND_KEY };

// Flag bits of a flags object.
inline constexpr uint8_t kFlagTrusted = 1;
inline constexpr uint8_t kFlagDefault = 2;

struct StoredItem {
    ItemKind kind = KIND_CERT;
    ZEPBuffer label;  // CKA_LABEL
    uint8_t flags = 0;
    CK_OBJECT_HANDLE certificate = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE data = CK_INVALID_HANDLE;         // request or revocation list
    CK_OBJECT_HANDLE flagsObject = CK_INVALID_HANDLE;
    ZEPBuffer id;    // the key's CKA_ID (the certificate's for certificate items)
    ZEPBuffer der;   // certificate, request or revocation list
    ZEPKRYKey key;   // the token key (key-certificate, request and key items)
    ZEPBuffer spki;  // the public key's SubjectPublicKeyInfo (empty when unknown)

    // Every object of the item.
    std::vector<CK_OBJECT_HANDLE> objects() const;
};

class Inventory {
public:
    // Reads every token object of ours (raises 577905, 577910).
    static Inventory read(const std::shared_ptr<Token>& token, const ZEPKRYAlgorithmFactory& factory);

    const std::vector<StoredItem>& items() const noexcept { return m_items; }
    // The item of a label-sharing kind (certificate, key-certificate,
    // request, key) under the label; null when none.
    const StoredItem* withLabel(const ZEPBuffer& label) const;
    const StoredItem* withLabel(const ZEPBuffer& label, ItemKind kind) const;
    // The flags object under the label, CK_INVALID_HANDLE when none.
    CK_OBJECT_HANDLE flagsObject(const ZEPBuffer& label) const;

private:
    std::vector<StoredItem> m_items;
    std::vector<std::pair<ZEPBuffer, CK_OBJECT_HANDLE>> m_flags;
};

// An item's label as a UTF8String (its bytes as they are when they are not
// UTF-8), and the bytes of a store item's label.
void labelOf(const ZEPBuffer& bytes, ZEPASNUTF8String& label);
ZEPBuffer labelBytes(const ZEPStoreItem& item);

// Store items of inventory entries.
std::unique_ptr<ZEPCrlItem> crlItemOf(const StoredItem& item);
std::unique_ptr<ZEPCertItem> certItemOf(const StoredItem& item);
std::unique_ptr<ZEPKeyCertItem> keyCertItemOf(const StoredItem& item);
std::unique_ptr<ZEPKeyCertReqItem> requestItemOf(const StoredItem& item);
std::unique_ptr<ZEPKeyItem> keyItemOf(const StoredItem& item);

// The SubjectPublicKeyInfo of a certificate's DER (empty when it does not decode).
ZEPBuffer certificatePublicKey(const ZEPBuffer& certificateDer);

}  // namespace zepp11

#endif
