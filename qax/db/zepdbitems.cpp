#include "zepdbitems.h"

#include "zepasnerrors.h"
#include "zepasnutility.h"
#include "zepexception.h"
#include "zepkrypbe.h"

namespace zepdb {

namespace {

ZEPKeyItem encryptedKeyItem(const ZEPKRYKey& key, const ZEPBuffer& encrypted, const ZEPASNUTF8String& label) {
    ZEPASNEncryptedPrivateKeyInfo info(0);
    ZEPASNUtility::setDEREncoding(encrypted, info);
    return ZEPKeyItem(key, info, label);
}

ZEPKeyItem encryptedKeyItem(const ZEPBuffer& encrypted, const ZEPString& label) {
    ZEPASNUTF8String l(0);
    setLabelText(l, label);
    return encryptedKeyItem(ZEPKRYKey(), encrypted, l);
}

ZEPCertItem certItemOf(const RecordParts& parts) {
    ZEPASNUTF8String label(0);
    setLabelText(label, parts.label);
    ZEPCertItem item(parts.certificate, label);
    item.setTrusted((parts.flags & ZEPASNKeyRecordFlags::TRUSTED) != 0);
    item.setDefault((parts.flags & ZEPASNKeyRecordFlags::DEFAULT) != 0);
    return item;
}

}  // namespace

void setLabelText(ZEPASNUTF8String& label, const ZEPString& text) {
    ZEPASN_CHECK(label.set_value_UTF8(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

ZEPKRYKey KeySource::decrypt(const ZEPBuffer& encryptedPrivateKeyInfo) const {
    const ZEPBuffer pw = password->getPassword();
    const ZEPBuffer plain = ZEPKRYUtility::getPrivateKeyInfo(encryptedPrivateKeyInfo, pw, *factory);
    return ZEPKRYKey::fromPrivateKeyInfo(plain, *factory);
}

const ItemOrigin* originOf(const ZEPStoreItem& item) {
    if (auto* c = dynamic_cast<const DBCertItem*>(&item)) return &c->origin();
    if (auto* k = dynamic_cast<const DBKeyCertItem*>(&item)) return &k->origin();
    if (auto* r = dynamic_cast<const DBKeyCertReqItem*>(&item)) return &r->origin();
    return nullptr;
}

DBCertItem::DBCertItem(const RecordParts& parts, ItemOrigin origin)
    : ZEPCertItem(certItemOf(parts)), m_origin(std::move(origin)) {}

DBKeyCertItem::DBKeyCertItem(const RecordParts& parts, ItemOrigin origin, KeySource source)
    : ZEPKeyCertItem(encryptedKeyItem(parts.encryptedKey, parts.label), certItemOf(parts)),
      m_origin(std::move(origin)),
      m_source(std::move(source)) {}

ZEPKRYKey DBKeyCertItem::getKey() const {
    if (m_key.isEmpty()) m_key = m_source.decrypt(keyPart().getEncKeyInfoDER());
    return m_key;
}

void DBKeyCertItem::getKeyInfo(ZEPASNPrivateKeyInfo& out) const {
    ZEPASNUtility::setDEREncoding(getKey().getPrivateKeyInfo(), out);
}

ZEPKeyItem DBKeyCertItem::getKeyItem() const {
    return encryptedKeyItem(getKey(), keyPart().getEncKeyInfoDER(), getLabel());
}

DBKeyCertReqItem::DBKeyCertReqItem(const RecordParts& parts, ItemOrigin origin, KeySource source)
    : ZEPKeyCertReqItem(encryptedKeyItem(parts.encryptedKey, parts.label), parts.request),
      m_origin(std::move(origin)),
      m_source(std::move(source)) {}

ZEPKRYKey DBKeyCertReqItem::getKey() const {
    if (m_key.isEmpty()) m_key = m_source.decrypt(keyPart().getEncKeyInfoDER());
    return m_key;
}

ZEPKeyItem DBKeyCertReqItem::getPrivateKeyItem() const {
    return encryptedKeyItem(getKey(), keyPart().getEncKeyInfoDER(), getLabel());
}

DBCrlItem::DBCrlItem(const RecordParts& parts) : ZEPCrlItem(parts.crl, ZEPASNUTF8String(0)) {
    ZEPASNUTF8String label(0);
    setLabelText(label, parts.label);
    setLabel(label);
}

}  // namespace zepdb
