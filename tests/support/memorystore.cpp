#include "memorystore.h"

#include <cstring>
#include <type_traits>

#include "zepasnutility.h"
#include "zepdberror.h"
#include "zepkrypbe.h"

namespace zepkmtest {

namespace {

enum Kind { CRLS, CERTS, KEYCERTS, REQUESTS, KEYS };
const char* const kStoreName = "zepkmtest::MemoryDataStore";
const char* const kIteratorName = "zepkmtest::MemoryDataStore::MemoryIterator";

[[noreturn]] void badArgument(const char* text) { ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, text); }

const ZEPASNUTF8String& labelKey(const ZEPASNObject& key) {
    if (!ZEPASNUTF8String::isSameClass(key)) badArgument("getItem by label expects ZEPASNUTF8String");
    return static_cast<const ZEPASNUTF8String&>(key);
}

bool equal(const ZEPASNObject& a, const ZEPASNObject& b) { return a.compare(b) == 0; }

bool sameLabel(const ZEPStoreItem& item, const ZEPASNUTF8String& label) {
    return label.is_valid() && equal(item.getLabel(), label);
}

template <class List>
auto findByLabel(List& list, const ZEPASNUTF8String& label) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (sameLabel(*it, label)) return it;
    return list.end();
}

bool sameIssuerSerial(const ZEPASNx509Certificate& certificate, const ZEPASNObject& key) {
    ZEPASNIssuerAndSerialNumber id(0);
    ZEPASNUtility::getIssuerAndSerialNumber(certificate.tbsCertificate.issuer, certificate.tbsCertificate.serialNumber,
                                            id);
    return equal(id, key);
}

// Certificate and key-certificate items by unique index.
template <class Item>
bool certMatches(const Item& item, int index, const ZEPASNObject& key) {
    switch (index) {
        case 0: return sameLabel(item, labelKey(key));
        case 2: return equal(item.getCertificate().tbsCertificate, key);
        case 3: return sameIssuerSerial(item.getCertificate(), key);
        default: badArgument("unsupported index");
    }
}

template <class Item, class List, class Match>
std::unique_ptr<Item> firstMatch(const List& list, Match match) {
    for (const Item& item : list)
        if (match(item)) return std::make_unique<Item>(item);
    return nullptr;
}

template <class Container, class List, class Spki>
std::unique_ptr<Container> allMatching(const List& list, int index, const ZEPASNObject& key, Spki spki) {
    if (index != 0 && index != 2) badArgument("unsupported index");
    auto result = std::make_unique<Container>();
    for (const auto& item : list)
        if (index == 0 || equal(spki(item), key))
            result->add(std::make_unique<std::remove_cvref_t<decltype(item)>>(item));
    return result;
}

}  // namespace

class MemoryDataStore::MemoryIterator : public ZEPDataStore::Iterator {
public:
    MemoryIterator(const MemoryDataStore* store, int kind) : m_store(store), m_kind(kind) {}
    int isKindOf(const char* className) const override {
        return className && std::strcmp(className, kIteratorName) == 0;
    }
    ZEPString getInstanceName() const override { return kIteratorName; }

    const MemoryDataStore* m_store;
    int m_kind;
    size_t m_position = 0;
};

MemoryDataStore::MemoryDataStore() = default;

MemoryDataStore::MemoryDataStore(const ZEPBuffer& password) : m_password(password) {
    m_password->setSensitiveData();
}

MemoryDataStore::MemoryDataStore(const MemoryDataStore& other)
    : ZEPDataStore(other),
      m_crls(other.m_crls),
      m_certs(other.m_certs),
      m_keyCerts(other.m_keyCerts),
      m_requests(other.m_requests),
      m_keys(other.m_keys),
      m_password(other.m_password),
      m_readOnly(other.m_readOnly),
      m_onDestroy(other.m_onDestroy) {}

MemoryDataStore::~MemoryDataStore() {
    if (m_onDestroy) m_onDestroy();
}

void MemoryDataStore::addCrl(const ZEPCrlItem& crl) { m_crls.push_back(crl); }

size_t MemoryDataStore::itemCount() const noexcept {
    return m_crls.size() + m_certs.size() + m_keyCerts.size() + m_requests.size() + m_keys.size();
}

std::unique_ptr<ZEPDataStore> MemoryDataStore::clone() const {
    return std::unique_ptr<ZEPDataStore>(new MemoryDataStore(*this));
}

// ---- iteration ------------------------------------------------------------------

std::unique_ptr<ZEPDataStore::Iterator> MemoryDataStore::createCrlIterator() {
    return std::make_unique<MemoryIterator>(this, CRLS);
}
std::unique_ptr<ZEPDataStore::Iterator> MemoryDataStore::createCertIterator() {
    return std::make_unique<MemoryIterator>(this, CERTS);
}
std::unique_ptr<ZEPDataStore::Iterator> MemoryDataStore::createKeyCertIterator() {
    return std::make_unique<MemoryIterator>(this, KEYCERTS);
}
std::unique_ptr<ZEPDataStore::Iterator> MemoryDataStore::createKeyCertReqIterator() {
    return std::make_unique<MemoryIterator>(this, REQUESTS);
}
std::unique_ptr<ZEPDataStore::Iterator> MemoryDataStore::createKeyIterator() {
    return std::make_unique<MemoryIterator>(this, KEYS);
}

template <class Item, class List>
std::unique_ptr<Item> MemoryDataStore::next(Iterator& iterator, int kind, const List& list) {
    auto* it = dynamic_cast<MemoryIterator*>(&iterator);
    if (!it || it->m_store != this || it->m_kind != kind) badArgument("Invalid argument: MemoryIterator expected.");
    if (it->m_position >= list.size()) return nullptr;
    return std::make_unique<Item>(list[it->m_position++]);
}

std::unique_ptr<ZEPCrlItem> MemoryDataStore::getNextCrlItem(Iterator& iterator) {
    return next<ZEPCrlItem>(iterator, CRLS, m_crls);
}
std::unique_ptr<ZEPCertItem> MemoryDataStore::getNextCertItem(Iterator& iterator) {
    return next<ZEPCertItem>(iterator, CERTS, m_certs);
}
std::unique_ptr<ZEPKeyCertItem> MemoryDataStore::getNextKeyCertItem(Iterator& iterator) {
    return next<ZEPKeyCertItem>(iterator, KEYCERTS, m_keyCerts);
}
std::unique_ptr<ZEPKeyCertReqItem> MemoryDataStore::getNextKeyCertReqItem(Iterator& iterator) {
    return next<ZEPKeyCertReqItem>(iterator, REQUESTS, m_requests);
}
std::unique_ptr<ZEPKeyItem> MemoryDataStore::getNextKeyItem(Iterator& iterator) {
    return next<ZEPKeyItem>(iterator, KEYS, m_keys);
}

// ---- look-ups ---------------------------------------------------------------------

std::unique_ptr<ZEPCrlItem> MemoryDataStore::getItem(CrlUniqueIndex index, const ZEPASNObject& key) {
    if (index != CRL_INDEX_LABEL && index != CRL_INDEX_TBS) badArgument("unsupported index");
    return firstMatch<ZEPCrlItem>(m_crls, [&](const ZEPCrlItem& item) {
        return index == CRL_INDEX_LABEL ? sameLabel(item, labelKey(key)) : equal(item.getCrl().tbsCertList, key);
    });
}

std::unique_ptr<ZEPCertItem> MemoryDataStore::getItem(CertUniqueIndex index, const ZEPASNObject& key) {
    return firstMatch<ZEPCertItem>(m_certs, [&](const ZEPCertItem& item) { return certMatches(item, index, key); });
}

std::unique_ptr<ZEPKeyCertItem> MemoryDataStore::getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) {
    return firstMatch<ZEPKeyCertItem>(m_keyCerts,
                                      [&](const ZEPKeyCertItem& item) { return certMatches(item, index, key); });
}

std::unique_ptr<ZEPKeyCertReqItem> MemoryDataStore::getItem(KeyCertReqUniqueIndex index, const ZEPASNObject& key) {
    if (index != KEYCERTREQ_INDEX_LABEL && index != KEYCERTREQ_INDEX_SPKI) badArgument("unsupported index");
    return firstMatch<ZEPKeyCertReqItem>(m_requests, [&](const ZEPKeyCertReqItem& item) {
        return index == KEYCERTREQ_INDEX_LABEL ? sameLabel(item, labelKey(key))
                                               : equal(item.getCertificationRequestInfo().subjectPKInfo, key);
    });
}

std::unique_ptr<ZEPKeyItem> MemoryDataStore::getItem(KeyUniqueIndex index, const ZEPASNObject& key) {
    if (index != KEY_INDEX_LABEL && index != KEY_INDEX_SPKI) badArgument("unsupported index");
    return firstMatch<ZEPKeyItem>(m_keys, [&](const ZEPKeyItem& item) {
        if (index == KEY_INDEX_LABEL) return sameLabel(item, labelKey(key));
        return item.hasKey() && item.getKey().getPublicKeyInfo() == ZEPASNUtility::getDEREncoding(key);
    });
}

std::unique_ptr<ZEPCertItemContainer> MemoryDataStore::getItems(CertMultiIndex index, const ZEPASNObject& key) {
    return allMatching<ZEPCertItemContainer>(m_certs, index, key, [](const ZEPCertItem& item) -> const ZEPASNObject& {
        return item.getCertificate().tbsCertificate.subjectPublicKeyInfo;
    });
}

std::unique_ptr<ZEPKeyCertItemContainer> MemoryDataStore::getItems(KeyCertMultiIndex index, const ZEPASNObject& key) {
    return allMatching<ZEPKeyCertItemContainer>(m_keyCerts, index, key,
                                                [](const ZEPKeyCertItem& item) -> const ZEPASNObject& {
                                                    return item.getCertificate().tbsCertificate.subjectPublicKeyInfo;
                                                });
}

std::unique_ptr<ZEPKeyCertReqItemContainer> MemoryDataStore::getItems(KeyCertReqMultiIndex index,
                                                                      const ZEPASNObject& key) {
    return allMatching<ZEPKeyCertReqItemContainer>(m_requests, index, key,
                                                   [](const ZEPKeyCertReqItem& item) -> const ZEPASNObject& {
                                                       return item.getCertificationRequestInfo().subjectPKInfo;
                                                   });
}

// ---- writes ---------------------------------------------------------------------------

void MemoryDataStore::checkWritable() const {
    if (m_readOnly) ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, "the store is read-only");
}

void MemoryDataStore::checkLabel(const ZEPASNUTF8String& label, const ZEPStoreItem* except) const {
    auto taken = [&](const auto& list) {
        for (const auto& item : list)
            if (&item != except && sameLabel(item, label)) return true;
        return false;
    };
    if (taken(m_certs) || taken(m_keyCerts) || taken(m_requests) || taken(m_keys))
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_DUP_LABEL, "label in use");
}

void MemoryDataStore::checkCertificate(const ZEPBuffer& certificateDer, const ZEPStoreItem* except) const {
    ZEPASNx509Certificate certificate(0);
    ZEPASNUtility::setDEREncoding(certificateDer, certificate);
    auto held = [&](const auto& list) {
        for (const auto& item : list)
            if (&item != except && equal(item.getCertificate().tbsCertificate, certificate.tbsCertificate)) return true;
        return false;
    };
    if (held(m_certs) || held(m_keyCerts))
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE, "certificate already held");
}

ZEPKeyItem MemoryDataStore::keyItemFor(const ZEPEncKeyItem& encrypted) const {
    ZEPASNEncryptedPrivateKeyInfo info(0);
    encrypted.getEncKeyInfo(info);
    ZEPKRYKey key;
    const ZEPKRYAlgorithmFactory* factory = getAlgorithmFactory();
    if (m_password && factory) {
        ZEPBuffer plain = ZEPKRYUtility::getPrivateKeyInfo(encrypted.getEncKeyInfoDER(), *m_password, *factory);
        key = ZEPKRYKey::fromPrivateKeyInfo(plain, *factory);
    }
    return ZEPKeyItem(key, info, encrypted.getLabel());
}

int MemoryDataStore::insertItem(const ZEPEncKeyCertItem& item) {
    return insertItem(ZEPKeyCertItem(keyItemFor(item.getEncKeyItem()), item.getCertItem()));
}

int MemoryDataStore::insertItem(const ZEPEncKeyCertReqItem& item) {
    return insertItem(ZEPKeyCertReqItem(keyItemFor(item.getEncKeyItem()), item.getCertificationRequestDER()));
}

int MemoryDataStore::insertItem(const ZEPCertItem& item) {
    checkWritable();
    checkLabel(item.getLabel(), nullptr);
    checkCertificate(item.getCertificateDER(), nullptr);
    m_certs.push_back(item);
    return 1;
}

int MemoryDataStore::insertItem(const ZEPKeyCertItem& item) {
    checkWritable();
    checkLabel(item.getLabel(), nullptr);
    checkCertificate(item.getCertificateDER(), nullptr);
    m_keyCerts.push_back(item);
    return 1;
}

int MemoryDataStore::insertItem(const ZEPKeyCertReqItem& item) {
    checkWritable();
    checkLabel(item.getLabel(), nullptr);
    m_requests.push_back(item);
    return 1;
}

int MemoryDataStore::insertItem(const ZEPKeyItem& item) {
    checkWritable();
    checkLabel(item.getLabel(), nullptr);
    m_keys.push_back(item);
    return 1;
}

int MemoryDataStore::updateItem(const ZEPCertItem& stored, const ZEPCertItem& replacement) {
    checkWritable();
    auto it = findByLabel(m_certs, stored.getLabel());
    if (it == m_certs.end()) return 0;
    checkLabel(replacement.getLabel(), &*it);
    checkCertificate(replacement.getCertificateDER(), &*it);
    *it = replacement;
    return 1;
}

int MemoryDataStore::updateItem(const ZEPKeyCertItem& stored, const ZEPKeyCertItem& replacement) {
    checkWritable();
    auto it = findByLabel(m_keyCerts, stored.getLabel());
    if (it == m_keyCerts.end()) return 0;
    checkLabel(replacement.getLabel(), &*it);
    checkCertificate(replacement.getCertificateDER(), &*it);
    *it = replacement;
    return 1;
}

int MemoryDataStore::updateItem(const ZEPKeyCertReqItem& stored, const ZEPKeyCertReqItem& replacement) {
    checkWritable();
    auto it = findByLabel(m_requests, stored.getLabel());
    if (it == m_requests.end()) return 0;
    checkLabel(replacement.getLabel(), &*it);
    *it = replacement;
    return 1;
}

int MemoryDataStore::updateItem(const ZEPKeyCertReqItem& stored, const ZEPCertItem& certificate) {
    checkWritable();
    auto it = findByLabel(m_requests, stored.getLabel());
    if (it == m_requests.end()) return 0;
    ZEPKeyCertItem made(it->getPrivateKeyItem(), certificate);
    checkLabel(made.getLabel(), &*it);
    checkCertificate(made.getCertificateDER(), nullptr);
    m_keyCerts.push_back(made);
    m_requests.erase(it);
    return 1;
}

int MemoryDataStore::updateItem(const ZEPKeyItem& stored, const ZEPKeyItem& replacement) {
    checkWritable();
    auto it = findByLabel(m_keys, stored.getLabel());
    if (it == m_keys.end()) return 0;
    checkLabel(replacement.getLabel(), &*it);
    *it = replacement;
    return 1;
}

template <class List, class Item>
static int eraseByLabel(List& list, const Item& item) {
    auto it = findByLabel(list, item.getLabel());
    if (it == list.end()) return 0;
    list.erase(it);
    return 1;
}

int MemoryDataStore::deleteItem(const ZEPCertItem& item) {
    checkWritable();
    return eraseByLabel(m_certs, item);
}

int MemoryDataStore::deleteItem(const ZEPKeyCertItem& item) {
    checkWritable();
    return eraseByLabel(m_keyCerts, item);
}

int MemoryDataStore::deleteItem(const ZEPKeyCertReqItem& item) {
    checkWritable();
    return eraseByLabel(m_requests, item);
}

int MemoryDataStore::setDefaultItem(const ZEPStoreItem* item) {
    checkWritable();
    ZEPStoreItem* chosen = nullptr;
    if (item) {
        if (dynamic_cast<const ZEPKeyCertItem*>(item)) {
            auto it = findByLabel(m_keyCerts, item->getLabel());
            if (it != m_keyCerts.end()) chosen = &*it;
        } else if (dynamic_cast<const ZEPCertItem*>(item)) {
            auto it = findByLabel(m_certs, item->getLabel());
            if (it != m_certs.end()) chosen = &*it;
        } else {
            badArgument("a default item is a certificate or key-certificate item");
        }
        if (!chosen) return 0;
    }
    for (ZEPKeyCertItem& keyCert : m_keyCerts) keyCert.setDefault(false);
    if (chosen) chosen->setDefault(true);
    return 1;
}

// ---- the rest -----------------------------------------------------------------------

void MemoryDataStore::checkPassword(const ZEPPasswordEncryptor& password) const {
    if (m_password && password.getPassword() != *m_password)
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "wrong password");
}

void MemoryDataStore::login(const ZEPPasswordEncryptor& password) { checkPassword(password); }

void MemoryDataStore::changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword) {
    checkPassword(oldPassword);
    m_password = newPassword.getPassword();
    m_password->setSensitiveData();
}

int MemoryDataStore::isKindOf(const char* className) const {
    return className && std::strcmp(className, kStoreName) == 0;
}

ZEPString MemoryDataStore::getInstanceName() const { return kStoreName; }

}  // namespace zepkmtest
