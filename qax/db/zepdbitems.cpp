/*
 * Builds store items from the parts of a stored record and leaves private keys encrypted until one
 * is asked for. Each item constructor converts the label through setLabelText, so a record with a
 * malformed label gives no item. Items with a key hold a KeySource: getKey runs it on the
 * encrypted key the first time and keeps the result in m_key, and the other key getters here go
 * through getKey. Certificate, key and request items also carry an origin, which originOf reads
 * back.
 */
#include "zepdbitems.h"

#include "zepasnerrors.h"
#include "zepasnutility.h"
#include "zepexception.h"
#include "zepkrypbe.h"

namespace zepdb {

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, at most U+10FFFF), as the
// string classes read it.
bool wellFormedUTF8(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t c;
        if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 AF decodes to 0x2F, below the 0x80 a two-byte form must reach, and is refused as
        // overlong; ED A0 80 gives 0xD800, a surrogate.
        if (c < minimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// The key part of a record's item: its encrypted form as stored, decoded
// only when the item is asked for it, by the source it shares.
ZEPKeyItem storedKeyItem(std::string_view encrypted, const ZEPASNUTF8String& label, const KeySource& source) {
    ZEPKeyItem item(ZEPKRYKey(), ZEPBuffer(encrypted), label);
    item.setDecryptor(std::make_shared<KeySource>(source));
    return item;
}

ZEPCertItem certItemOf(const PartViews& parts, const ZEPASNUTF8String& label) {
    ZEPCertItem item(ZEPBuffer(parts.certificate), label);
    item.setTrusted((parts.flags & ZEPASNKeyRecordFlags::TRUSTED) != 0);
    item.setDefault((parts.flags & ZEPASNKeyRecordFlags::DEFAULT) != 0);
    return item;
}

// A record's label, made once for the item and its parts.
struct Label {
    ZEPASNUTF8String value{0};
    explicit Label(const PartViews& parts) { setLabelText(value, parts.label); }
};

}  // namespace

// Checks before it sets, so text that is not UTF-8 leaves the label as it was; empty text passes
// the check.
void setLabelText(ZEPASNUTF8String& label, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (!wellFormedUTF8(p, text.size())) ZEP_THROW(ZEPASNException, ZEPASN_ERR_BAD_STRING, "label is not UTF-8");
    ZEPASN_CHECK(label.set_contents(p, text.size()));
}

// Asks for the password at each call rather than keeping it; password and factory are both
// dereferenced and must be set.
ZEPKRYKey KeySource::decrypt(const ZEPBuffer& encryptedPrivateKeyInfo) const {
    const ZEPBuffer pw = password->getPassword();
    const ZEPBuffer plain = ZEPKRYUtility::getPrivateKeyInfo(encryptedPrivateKeyInfo, pw, *factory);
    return ZEPKRYKey::fromPrivateKeyInfo(plain, *factory);
}

// Null for an item of none of these three classes, such as a DBCrlItem, so callers must test the
// result.
const ItemOrigin* originOf(const ZEPStoreItem& item) {
    if (auto* c = dynamic_cast<const DBCertItem*>(&item)) return &c->origin();
    if (auto* k = dynamic_cast<const DBKeyCertItem*>(&item)) return &k->origin();
    if (auto* r = dynamic_cast<const DBKeyCertReqItem*>(&item)) return &r->origin();
    return nullptr;
}

DBCertItem::DBCertItem(const PartViews& parts, ItemOrigin origin)
    : ZEPCertItem(certItemOf(parts, Label(parts).value)), m_origin(std::move(origin)) {}

// Delegates so that the key part and the certificate part share one converted label; the temporary
// lives until the delegated constructor has returned.
DBKeyCertItem::DBKeyCertItem(const PartViews& parts, ItemOrigin origin, KeySource source)
    : DBKeyCertItem(parts, Label(parts).value, std::move(origin), std::move(source)) {}

// Bases are built before members, so storedKeyItem copies source before it is moved into m_source.
DBKeyCertItem::DBKeyCertItem(const PartViews& parts, const ZEPASNUTF8String& label, ItemOrigin origin,
                             KeySource source)
    : ZEPKeyCertItem(storedKeyItem(parts.encryptedKey, label, source), certItemOf(parts, label)),
      m_origin(std::move(origin)),
      m_source(std::move(source)) {}

ZEPKRYKey DBKeyCertItem::getKey() const {
    // If decryption throws, m_key stays empty and the next call tries again.
    if (m_key.isEmpty()) m_key = m_source.decrypt(keyPart().getEncKeyInfoDER());
    return m_key;
}

void DBKeyCertItem::getKeyInfo(ZEPASNPrivateKeyInfo& out) const {
    ZEPASNUtility::setDEREncoding(getKey().getPrivateKeyInfo(), out);
}

ZEPKeyItem DBKeyCertItem::getKeyItem() const {
    // This item gets the key already decrypted, so unlike the stored key part it is given no
    // decryptor.
    return ZEPKeyItem(getKey(), keyPart().getEncKeyInfoDER(), getLabel());
}

DBKeyCertReqItem::DBKeyCertReqItem(const PartViews& parts, ItemOrigin origin, KeySource source)
    : ZEPKeyCertReqItem(storedKeyItem(parts.encryptedKey, Label(parts).value, source), ZEPBuffer(parts.request)),
      m_origin(std::move(origin)),
      m_source(std::move(source)) {}

ZEPKRYKey DBKeyCertReqItem::getKey() const {
    if (m_key.isEmpty()) m_key = m_source.decrypt(keyPart().getEncKeyInfoDER());
    return m_key;
}

ZEPKeyItem DBKeyCertReqItem::getPrivateKeyItem() const {
    return ZEPKeyItem(getKey(), keyPart().getEncKeyInfoDER(), getLabel());
}

DBCrlItem::DBCrlItem(const PartViews& parts) : ZEPCrlItem(ZEPBuffer(parts.crl), ZEPASNUTF8String(0)) {
    // setLabelText fills an existing label object, so the base starts with a placeholder and gets
    // the real label once it is converted.
    ZEPASNUTF8String label(0);
    setLabelText(label, parts.label);
    setLabel(label);
}

}  // namespace zepdb
