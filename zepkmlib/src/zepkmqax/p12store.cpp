// ZEPP12DataStore, the mutex shell over the platform's PKCS #12 store, and
// ZEPNUXPasswordEncryptor.
#include <cstring>

#include "kmkeydb.h"
#include "kmnodupstore.h"
#include "kmp12store.h"
#include "zepp12.h"
#include "zepdbconnectinfo.h"

namespace {

const char kStoreName[] = "ZEPP12DataStore";

}  // namespace

ZEPP12DataStore::ZEPP12DataStore(const ZEPPasswordEncryptor& encryptor, ZEPString& data, bool existing,
                                 ZEPSharedPtr<const ZEPKRYAlgorithmFactory> factory, bool readOnly)
    : m_impl(std::make_unique<ZEPP12DataStoreImpl>(encryptor, data, existing, factory, readOnly)) {}

ZEPP12DataStore::ZEPP12DataStore(const ZEPDBConnectInfo::FILE& connection)
    : m_impl(std::make_unique<ZEPP12DataStoreImpl>(
          connection.getKeyFileName(), connection.getPasswordEncryptor(), !connection.isCreate(),
          connection.isReadOnly(), connection.isStrongFormat() ? ZEPP12_FORMAT_STRONG : ZEPP12_FORMAT_OLDER,
          connection.getAlgorithmFactory())) {}

ZEPP12DataStore::ZEPP12DataStore(std::unique_ptr<ZEPP12DataStoreImpl> impl) : m_impl(std::move(impl)) {
    if (!m_impl) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "ZEPP12DataStore needs an implementation");
}

// The mutex goes first, then the implementation (members in reverse order).
ZEPP12DataStore::~ZEPP12DataStore() = default;

void ZEPP12DataStore::setImpl(std::unique_ptr<ZEPP12DataStoreImpl> impl) {
    if (!impl) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "ZEPP12DataStore needs an implementation");
    ZEPMutexLock lock(m_mutex);
    m_impl = std::move(impl);
}

template <class F>
auto ZEPP12DataStore::locked(F&& call) const {
    ZEPMutexLock lock(m_mutex);
    return call(*m_impl);
}

std::unique_ptr<ZEPDataStore> ZEPP12DataStore::clone() const {
    std::unique_ptr<ZEPDataStore> copy = locked([](ZEPP12DataStoreImpl& impl) { return impl.clone(); });
    std::unique_ptr<ZEPP12DataStoreImpl> impl(static_cast<ZEPP12DataStoreImpl*>(copy.release()));
    return std::make_unique<ZEPP12DataStore>(std::move(impl));
}

int ZEPP12DataStore::isReadOnly() const { return m_impl->isReadOnly(); }

std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStore::createCrlIterator() {
    return locked([](ZEPP12DataStoreImpl& impl) { return impl.createCrlIterator(); });
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStore::createCertIterator() {
    return locked([](ZEPP12DataStoreImpl& impl) { return impl.createCertIterator(); });
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStore::createKeyCertIterator() {
    return locked([](ZEPP12DataStoreImpl& impl) { return impl.createKeyCertIterator(); });
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStore::createKeyCertReqIterator() {
    return locked([](ZEPP12DataStoreImpl& impl) { return impl.createKeyCertReqIterator(); });
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPP12DataStore::createKeyIterator() {
    return locked([](ZEPP12DataStoreImpl& impl) { return impl.createKeyIterator(); });
}

std::unique_ptr<ZEPCrlItem> ZEPP12DataStore::getNextCrlItem(Iterator& iterator) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getNextCrlItem(iterator); });
}
std::unique_ptr<ZEPCertItem> ZEPP12DataStore::getNextCertItem(Iterator& iterator) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getNextCertItem(iterator); });
}
std::unique_ptr<ZEPKeyCertItem> ZEPP12DataStore::getNextKeyCertItem(Iterator& iterator) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getNextKeyCertItem(iterator); });
}
std::unique_ptr<ZEPKeyCertReqItem> ZEPP12DataStore::getNextKeyCertReqItem(Iterator& iterator) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getNextKeyCertReqItem(iterator); });
}
std::unique_ptr<ZEPKeyItem> ZEPP12DataStore::getNextKeyItem(Iterator& iterator) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getNextKeyItem(iterator); });
}

std::unique_ptr<ZEPCrlItem> ZEPP12DataStore::getItem(CrlUniqueIndex index, const ZEPASNObject& key) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getItem(index, key); });
}
std::unique_ptr<ZEPCertItem> ZEPP12DataStore::getItem(CertUniqueIndex index, const ZEPASNObject& key) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getItem(index, key); });
}
std::unique_ptr<ZEPKeyCertItem> ZEPP12DataStore::getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getItem(index, key); });
}
std::unique_ptr<ZEPKeyCertReqItem> ZEPP12DataStore::getItem(KeyCertReqUniqueIndex index, const ZEPASNObject& key) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getItem(index, key); });
}
std::unique_ptr<ZEPKeyItem> ZEPP12DataStore::getItem(KeyUniqueIndex index, const ZEPASNObject& key) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getItem(index, key); });
}

std::unique_ptr<ZEPCertItemContainer> ZEPP12DataStore::getItems(CertMultiIndex index, const ZEPASNObject& key) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getItems(index, key); });
}
std::unique_ptr<ZEPKeyCertItemContainer> ZEPP12DataStore::getItems(KeyCertMultiIndex index,
                                                                   const ZEPASNObject& key) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getItems(index, key); });
}
std::unique_ptr<ZEPKeyCertReqItemContainer> ZEPP12DataStore::getItems(KeyCertReqMultiIndex index,
                                                                      const ZEPASNObject& key) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.getItems(index, key); });
}

int ZEPP12DataStore::insertItem(const ZEPEncKeyCertItem& item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.insertItem(item); });
}
int ZEPP12DataStore::insertItem(const ZEPEncKeyCertReqItem& item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.insertItem(item); });
}
int ZEPP12DataStore::insertItem(const ZEPCertItem& item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.insertItem(item); });
}
int ZEPP12DataStore::insertItem(const ZEPKeyCertItem& item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.insertItem(item); });
}
int ZEPP12DataStore::insertItem(const ZEPKeyCertReqItem& item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.insertItem(item); });
}
int ZEPP12DataStore::insertItem(const ZEPKeyItem& item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.insertItem(item); });
}

int ZEPP12DataStore::updateItem(const ZEPCertItem& stored, const ZEPCertItem& replacement) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.updateItem(stored, replacement); });
}
int ZEPP12DataStore::updateItem(const ZEPKeyCertItem& stored, const ZEPKeyCertItem& replacement) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.updateItem(stored, replacement); });
}
int ZEPP12DataStore::updateItem(const ZEPKeyCertReqItem& stored, const ZEPKeyCertReqItem& replacement) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.updateItem(stored, replacement); });
}
int ZEPP12DataStore::updateItem(const ZEPKeyCertReqItem& stored, const ZEPCertItem& certificate) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.updateItem(stored, certificate); });
}
int ZEPP12DataStore::updateItem(const ZEPKeyItem& stored, const ZEPKeyItem& replacement) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.updateItem(stored, replacement); });
}

int ZEPP12DataStore::deleteItem(const ZEPCertItem& item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.deleteItem(item); });
}
int ZEPP12DataStore::deleteItem(const ZEPKeyCertItem& item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.deleteItem(item); });
}
int ZEPP12DataStore::deleteItem(const ZEPKeyCertReqItem& item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.deleteItem(item); });
}

int ZEPP12DataStore::setDefaultItem(const ZEPStoreItem* item) {
    return locked([&](ZEPP12DataStoreImpl& impl) { return impl.setDefaultItem(item); });
}

void ZEPP12DataStore::login(const ZEPPasswordEncryptor& password) {
    locked([&](ZEPP12DataStoreImpl& impl) { impl.login(password); });
}

void ZEPP12DataStore::changePassword(const ZEPPasswordEncryptor& oldPassword,
                                     const ZEPPasswordEncryptor& newPassword) {
    locked([&](ZEPP12DataStoreImpl& impl) { impl.changePassword(oldPassword, newPassword); });
}

int ZEPP12DataStore::isKindOf(const char* className) const {
    return className && std::strcmp(className, kStoreName) == 0;
}

ZEPString ZEPP12DataStore::getInstanceName() const { return kStoreName; }

const ZEPKRYAlgorithmFactory* ZEPP12DataStore::getAlgorithmFactory() const {
    if (const ZEPKRYAlgorithmFactory* own = ZEPDataStore::getAlgorithmFactory()) return own;
    return m_impl->getAlgorithmFactory();
}

void ZEPP12DataStore::setAlgorithmFactory(std::unique_ptr<ZEPKRYAlgorithmFactory> factory) {
    m_impl->setAlgorithmFactory(std::move(factory));
}

// ---------------------------------------------------------------------------

ZEPNUXPasswordEncryptor::ZEPNUXPasswordEncryptor() { stepUp(); }

ZEPNUXPasswordEncryptor::~ZEPNUXPasswordEncryptor() = default;
