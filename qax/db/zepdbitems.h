// The store items a key database hands out: the plain item classes, with
// the record they came from, and (for items with a private key) the means to
// decrypt the key on demand. They keep the names of the classes they derive
// from.
#ifndef ZEPDBITEMS_H
#define ZEPDBITEMS_H

#include <memory>

#include "zepdbrecord.h"
#include "zeppasswordencryptor.h"
#include "zepstoreitem.h"

namespace zepdb {

// The record an item was read from: which database, which record, and the
// record's DER as it was then (a view of bytes that keep holds).
struct ItemOrigin {
    std::shared_ptr<const ZEPBuffer> databaseId;
    uint64_t recordId = 0;
    std::shared_ptr<const void> keep;
    std::string_view recordDer;
};

// What decrypts the private key of an item: the database password as the
// store had it when the item was read, and the database's factory.
// The key parts of the items share it, so that copies of an item made as
// the plain classes still produce the key.
struct KeySource final : ZEPKeyDecryptor {
    KeySource(std::shared_ptr<const ZEPPasswordEncryptor> pw, std::shared_ptr<const ZEPKRYAlgorithmFactory> f)
        : password(std::move(pw)), factory(std::move(f)) {}
    std::shared_ptr<const ZEPPasswordEncryptor> password;
    std::shared_ptr<const ZEPKRYAlgorithmFactory> factory;
    ZEPKRYKey decrypt(const ZEPBuffer& encryptedPrivateKeyInfo) const override;
};

// The origin of an item, when it is one of these classes.
const ItemOrigin* originOf(const ZEPStoreItem& item);

class DBCertItem : public ZEPCertItem {
public:
    DBCertItem(const PartViews& parts, ItemOrigin origin);
    const ItemOrigin& origin() const noexcept { return m_origin; }

private:
    ItemOrigin m_origin;
};

class DBKeyCertItem : public ZEPKeyCertItem {
public:
    DBKeyCertItem(const PartViews& parts, ItemOrigin origin, KeySource source);
    const ItemOrigin& origin() const noexcept { return m_origin; }

    ZEPKeyItem getKeyItem() const override;
    ZEPKRYKey getKey() const override;
    void getKeyInfo(ZEPASNPrivateKeyInfo& out) const override;

private:
    DBKeyCertItem(const PartViews& parts, const ZEPASNUTF8String& label, ItemOrigin origin, KeySource source);

    ItemOrigin m_origin;
    KeySource m_source;
    mutable ZEPKRYKey m_key;  // once decrypted
};

class DBKeyCertReqItem : public ZEPKeyCertReqItem {
public:
    DBKeyCertReqItem(const PartViews& parts, ItemOrigin origin, KeySource source);
    const ItemOrigin& origin() const noexcept { return m_origin; }

    ZEPKeyItem getPrivateKeyItem() const override;
    ZEPKRYKey getKey() const override;

private:
    ItemOrigin m_origin;
    KeySource m_source;
    mutable ZEPKRYKey m_key;
};

class DBCrlItem : public ZEPCrlItem {
public:
    explicit DBCrlItem(const PartViews& parts);
};

// Sets a label to UTF-8 text (raises ZEPASNException when it is not).
void setLabelText(ZEPASNUTF8String& label, std::string_view text);

}  // namespace zepdb

#endif
