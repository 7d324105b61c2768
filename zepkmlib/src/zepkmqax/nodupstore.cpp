// ZEPDataStore_nodupCerts: the read-only PKCS #12 view without duplicate
// certificates, with keys paired to their certificates.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>
#include <deque>
#include <set>
#include <string>

#include "kmframe.h"
#include "kmnodupstore.h"
#include "zepasnutility.h"
#include "zepkrysign.h"

namespace {

const char kStoreName[] = "ZEPDataStore_nodupCerts";
const char kCertIteratorName[] = "ZEPDataStore_nodupCerts::CertIterator";
const char kKeyCertIteratorName[] = "ZEPDataStore_nodupCerts::KeyCertIterator";

[[noreturn]] void badArgument(const char* text) { ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, text); }

bool sameName(const char* className, const char* name) { return className && std::strcmp(className, name) == 0; }

// The label key of a look-up by label.
const ZEPASNObject& labelKey(const ZEPASNObject& key) {
    if (!ZEPASNUTF8String::isSameClass(key)) badArgument("getItem by CERT_INDEX_LABEL expects ZEPASNUTF8String");
    return key;
}

bool hasLabel(const ZEPStoreItem& item, const ZEPASNObject& key) {
    return item.getLabel().is_valid() && item.getLabel().compare(key) == 0;
}

}  // namespace

class ZEPDataStore_nodupCerts::CertIterator : public ZEPDataStore::Iterator {
public:
    explicit CertIterator(const ZEPDataStore_nodupCerts* store) : m_store(store) {}
    int isKindOf(const char* className) const override { return sameName(className, kCertIteratorName); }
    ZEPString getInstanceName() const override { return kCertIteratorName; }

    uint64_t m_position = 0;
    const ZEPDataStore_nodupCerts* m_store;
};

class ZEPDataStore_nodupCerts::KeyCertIterator : public ZEPDataStore::Iterator {
public:
    explicit KeyCertIterator(const ZEPDataStore_nodupCerts* store) : m_store(store) {}
    int isKindOf(const char* className) const override { return sameName(className, kKeyCertIteratorName); }
    ZEPString getInstanceName() const override { return kKeyCertIteratorName; }

    uint64_t m_position = 0;
    const ZEPDataStore_nodupCerts* m_store;
};

// ---------------------------------------------------------------------------
// Construction and loading

ZEPDataStore_nodupCerts::ZEPDataStore_nodupCerts(const ZEPSharedPtr<ZEPDataStore>& store)
    : m_store(store), m_impl(nullptr), m_contents(nullptr) {
    auto* p12 = dynamic_cast<ZEPP12DataStore*>(&*m_store);
    if (!p12) badArgument("ZEPDataStore_nodupCerts expects a ZEPP12DataStore");
    m_impl = p12->getImpl();
    m_contents = &m_impl->getContents();
    if (!m_store->isReadOnly()) badArgument("ZEPDataStore_nodupCerts expected read only datastore");
    load();
}

ZEPDataStore_nodupCerts::ZEPDataStore_nodupCerts(const ZEPDataStore_nodupCerts& other)
    : ZEPDataStore(other),
      m_store(other.m_store),
      m_impl(other.m_impl),
      m_contents(other.m_contents),
      m_certItems(other.m_certItems),
      m_keyCertItems(other.m_keyCertItems) {}

ZEPDataStore_nodupCerts::~ZEPDataStore_nodupCerts() = default;

bool ZEPDataStore_nodupCerts::isPrivateComponentOf(const ZEPP12Bag& entry, const ZEPP12Bag& keyEntry,
                                                   const ZEPBuffer& spki) const {
    KM_TRACE_SCOPE("isPrivateComponentOf-cert-pki");
    if (entry.localKeyId && keyEntry.localKeyId) return *entry.localKeyId == *keyEntry.localKeyId;
    if (entry.friendlyName && keyEntry.friendlyName) return *entry.friendlyName == *keyEntry.friendlyName;
    KM_TRACE_SCOPE("isPrivateComponentOf-spki-pki");
    const ZEPKRYAlgorithmFactory* factory = getAlgorithmFactory();
    if (!factory) badArgument("ZEPDataStore_nodupCerts has no algorithm factory");
    ZEPKRYKeyPair pair(ZEPKRYKey::fromPublicKeyInfo(spki, *factory),
                       ZEPKRYKey::fromPrivateKeyInfo(keyEntry.value, *factory));
    return ZEPKRYUtility::checkKeyPair(pair, *factory);
}

void ZEPDataStore_nodupCerts::load() {
    const std::vector<ZEPP12Bag>& bags = m_contents->bags;
    std::vector<bool> taken(bags.size(), false);
    std::set<std::string> seen;

    // Entries with a friendlyName and a localKeyId first, the latest of
    // them first; then the others in their order.
    std::deque<size_t> work;
    for (size_t i = 0; i < bags.size(); ++i) {
        const ZEPP12Bag& bag = bags[i];
        if (bag.kind != ZEPP12BagKind::CERTIFICATE && bag.kind != ZEPP12BagKind::REQUEST) continue;
        if (bag.friendlyName && bag.localKeyId) work.push_front(i);
        else work.push_back(i);
    }

    for (size_t index : work) {
        const ZEPP12Bag& entry = bags[index];
        {
            KM_TRACE_SCOPE("isCertItemExists");
            if (!seen.insert(entry.value.toString()).second) {
                KM_TRACE_TEXT("Found duplicate Cert in ZEPCertItems");
                continue;
            }
        }

        if (entry.kind == ZEPP12BagKind::REQUEST) {
            // A pending request keeps its key out of the served items.
            ZEPASNCertificationRequest request(0);
            bool paired = false;
            if (ZEPASNUtility::decode(entry.value.data(), entry.value.size(), request) == 0) {
                ZEPBuffer spki = ZEPASNUtility::getDEREncoding(request.certificationRequestInfo.subjectPKInfo);
                for (size_t k = 0; k < bags.size() && !paired; ++k) {
                    if (bags[k].kind != ZEPP12BagKind::KEY || !isPrivateComponentOf(entry, bags[k], spki)) continue;
                    taken[k] = true;
                    paired = true;
                }
            }
            if (!paired) KM_TRACE_TEXT("Couldn't find private key associated with certificate request");
            continue;
        }

        ZEPASNx509Certificate certificate(0);
        if (ZEPASNUtility::decode(entry.value.data(), entry.value.size(), certificate) != 0) {
            KM_TRACE_TEXT("Unable to build ZEPCertItem");
            continue;
        }
        ZEPBuffer spki = ZEPASNUtility::getDEREncoding(certificate.tbsCertificate.subjectPublicKeyInfo);
        bool paired = false;
        for (size_t k = 0; k < bags.size() && !paired; ++k) {
            const ZEPP12Bag& key = bags[k];
            if (key.kind != ZEPP12BagKind::KEY || taken[k] || !isPrivateComponentOf(entry, key, spki)) continue;
            taken[k] = true;
            paired = true;
            const std::optional<std::string>& label =
                ZEPP12DataStoreImpl::isLabelEmpty(entry.friendlyName) ? key.friendlyName : entry.friendlyName;
            std::unique_ptr<ZEPP12DataStoreImpl::KeyCertItem> item = m_impl->createKeyCertItem(certificate, label, key);
            if (!item) {
                KM_TRACE_TEXT("Unable to build ZEPKeyCertItem");
                continue;
            }
            item->setTrusted(true);
            m_keyCertItems.emplace_back(item.release());
        }
        if (paired) continue;
        std::unique_ptr<ZEPCertItem> item = m_impl->createCertItem(certificate, entry.friendlyName);
        if (!item) {
            KM_TRACE_TEXT("Unable to build ZEPCertItem");
            continue;
        }
        item->setTrusted(true);
        m_certItems.emplace_back(item.release());
    }
}

// ---------------------------------------------------------------------------
// Served here

ZEPDataStore& ZEPDataStore_nodupCerts::wrapped() const { return *m_store; }

std::unique_ptr<ZEPDataStore> ZEPDataStore_nodupCerts::clone() const {
    return std::unique_ptr<ZEPDataStore>(new ZEPDataStore_nodupCerts(*this));
}

std::unique_ptr<ZEPDataStore::Iterator> ZEPDataStore_nodupCerts::createCertIterator() {
    return std::make_unique<CertIterator>(this);
}

std::unique_ptr<ZEPDataStore::Iterator> ZEPDataStore_nodupCerts::createKeyCertIterator() {
    return std::make_unique<KeyCertIterator>(this);
}

std::unique_ptr<ZEPCertItem> ZEPDataStore_nodupCerts::getNextCertItem(Iterator& iterator) {
    auto* it = dynamic_cast<CertIterator*>(&iterator);
    if (!it || !it->isKindOf(kCertIteratorName))
        badArgument("Invalid argument: ZEPDataStore_nodupCerts::CertIterator expected.");
    const auto& items = it->m_store->m_certItems;
    if (it->m_position >= items.size()) return nullptr;
    return std::make_unique<ZEPCertItem>(*items[it->m_position++]);
}

std::unique_ptr<ZEPKeyCertItem> ZEPDataStore_nodupCerts::getNextKeyCertItem(Iterator& iterator) {
    auto* it = dynamic_cast<KeyCertIterator*>(&iterator);
    if (!it || !it->isKindOf(kKeyCertIteratorName))
        badArgument("Invalid argument: ZEPDataStore_nodupCerts::KeyCertIterator expected.");
    const auto& items = it->m_store->m_keyCertItems;
    if (it->m_position >= items.size()) return nullptr;
    return std::make_unique<ZEPP12DataStoreImpl::KeyCertItem>(*items[it->m_position++]);
}

std::unique_ptr<ZEPCertItem> ZEPDataStore_nodupCerts::getItem(CertUniqueIndex index, const ZEPASNObject& key) {
    if (index != CERT_INDEX_LABEL) return wrapped().getItem(index, key);
    KM_TRACE_SCOPE("getItem(CertUniqueIndex, const ZEPASNObject&)");
    const ZEPASNObject& label = labelKey(key);
    for (const auto& item : m_certItems)
        if (hasLabel(*item, label)) return std::make_unique<ZEPCertItem>(*item);
    return nullptr;
}

std::unique_ptr<ZEPKeyCertItem> ZEPDataStore_nodupCerts::getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) {
    if (index != KEYCERT_INDEX_LABEL) return wrapped().getItem(index, key);
    KM_TRACE_SCOPE("getItem(KeyCertUniqueIndex, const ZEPASNObject&)");
    const ZEPASNObject& label = labelKey(key);
    for (const auto& item : m_keyCertItems)
        if (hasLabel(*item, label)) return std::make_unique<ZEPP12DataStoreImpl::KeyCertItem>(*item);
    return nullptr;
}

int ZEPDataStore_nodupCerts::isKindOf(const char* className) const {
    wrapped();
    return sameName(className, "ZEPP12DataStore");
}

ZEPString ZEPDataStore_nodupCerts::getInstanceName() const { return kStoreName; }

const ZEPKRYAlgorithmFactory* ZEPDataStore_nodupCerts::getAlgorithmFactory() const {
    if (const ZEPKRYAlgorithmFactory* own = ZEPDataStore::getAlgorithmFactory()) return own;
    return wrapped().getAlgorithmFactory();
}

// ---------------------------------------------------------------------------
// Forwarded to the wrapped store

int ZEPDataStore_nodupCerts::isReadOnly() const { return wrapped().isReadOnly(); }

std::unique_ptr<ZEPDataStore::Iterator> ZEPDataStore_nodupCerts::createCrlIterator() {
    return wrapped().createCrlIterator();
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPDataStore_nodupCerts::createKeyCertReqIterator() {
    return wrapped().createKeyCertReqIterator();
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPDataStore_nodupCerts::createKeyIterator() {
    return wrapped().createKeyIterator();
}
std::unique_ptr<ZEPCrlItem> ZEPDataStore_nodupCerts::getNextCrlItem(Iterator& iterator) {
    return wrapped().getNextCrlItem(iterator);
}
std::unique_ptr<ZEPKeyCertReqItem> ZEPDataStore_nodupCerts::getNextKeyCertReqItem(Iterator& iterator) {
    return wrapped().getNextKeyCertReqItem(iterator);
}
std::unique_ptr<ZEPKeyItem> ZEPDataStore_nodupCerts::getNextKeyItem(Iterator& iterator) {
    return wrapped().getNextKeyItem(iterator);
}

std::unique_ptr<ZEPCrlItem> ZEPDataStore_nodupCerts::getItem(CrlUniqueIndex index, const ZEPASNObject& key) {
    return wrapped().getItem(index, key);
}
std::unique_ptr<ZEPKeyCertReqItem> ZEPDataStore_nodupCerts::getItem(KeyCertReqUniqueIndex index,
                                                                    const ZEPASNObject& key) {
    return wrapped().getItem(index, key);
}
std::unique_ptr<ZEPKeyItem> ZEPDataStore_nodupCerts::getItem(KeyUniqueIndex index, const ZEPASNObject& key) {
    return wrapped().getItem(index, key);
}

std::unique_ptr<ZEPCertItemContainer> ZEPDataStore_nodupCerts::getItems(CertMultiIndex index,
                                                                        const ZEPASNObject& key) {
    return wrapped().getItems(index, key);
}
std::unique_ptr<ZEPKeyCertItemContainer> ZEPDataStore_nodupCerts::getItems(KeyCertMultiIndex index,
                                                                           const ZEPASNObject& key) {
    return wrapped().getItems(index, key);
}
std::unique_ptr<ZEPKeyCertReqItemContainer> ZEPDataStore_nodupCerts::getItems(KeyCertReqMultiIndex index,
                                                                              const ZEPASNObject& key) {
    return wrapped().getItems(index, key);
}

int ZEPDataStore_nodupCerts::insertItem(const ZEPEncKeyCertItem& item) { return wrapped().insertItem(item); }
int ZEPDataStore_nodupCerts::insertItem(const ZEPEncKeyCertReqItem& item) { return wrapped().insertItem(item); }
int ZEPDataStore_nodupCerts::insertItem(const ZEPCertItem& item) { return wrapped().insertItem(item); }
int ZEPDataStore_nodupCerts::insertItem(const ZEPKeyCertItem& item) { return wrapped().insertItem(item); }
int ZEPDataStore_nodupCerts::insertItem(const ZEPKeyCertReqItem& item) { return wrapped().insertItem(item); }
int ZEPDataStore_nodupCerts::insertItem(const ZEPKeyItem& item) { return wrapped().insertItem(item); }

int ZEPDataStore_nodupCerts::updateItem(const ZEPCertItem& stored, const ZEPCertItem& replacement) {
    return wrapped().updateItem(stored, replacement);
}
int ZEPDataStore_nodupCerts::updateItem(const ZEPKeyCertItem& stored, const ZEPKeyCertItem& replacement) {
    return wrapped().updateItem(stored, replacement);
}
int ZEPDataStore_nodupCerts::updateItem(const ZEPKeyCertReqItem& stored, const ZEPKeyCertReqItem& replacement) {
    return wrapped().updateItem(stored, replacement);
}
int ZEPDataStore_nodupCerts::updateItem(const ZEPKeyCertReqItem& stored, const ZEPCertItem& certificate) {
    return wrapped().updateItem(stored, certificate);
}
int ZEPDataStore_nodupCerts::updateItem(const ZEPKeyItem& stored, const ZEPKeyItem& replacement) {
    return wrapped().updateItem(stored, replacement);
}

int ZEPDataStore_nodupCerts::deleteItem(const ZEPCertItem& item) { return wrapped().deleteItem(item); }
int ZEPDataStore_nodupCerts::deleteItem(const ZEPKeyCertItem& item) { return wrapped().deleteItem(item); }
int ZEPDataStore_nodupCerts::deleteItem(const ZEPKeyCertReqItem& item) { return wrapped().deleteItem(item); }
int ZEPDataStore_nodupCerts::setDefaultItem(const ZEPStoreItem* item) { return wrapped().setDefaultItem(item); }

void ZEPDataStore_nodupCerts::login(const ZEPPasswordEncryptor& password) { wrapped().login(password); }

void ZEPDataStore_nodupCerts::changePassword(const ZEPPasswordEncryptor& oldPassword,
                                             const ZEPPasswordEncryptor& newPassword) {
    wrapped().changePassword(oldPassword, newPassword);
}

void ZEPDataStore_nodupCerts::setAlgorithmFactory(std::unique_ptr<ZEPKRYAlgorithmFactory> factory) {
    wrapped().setAlgorithmFactory(std::move(factory));
}
