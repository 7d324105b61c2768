// ZEPP12DataStore: the library's PKCS #12 key store, a thin shell over the
// platform's ZEPP12DataStoreImpl that serialises its operations with a
// mutex. ZEPNUXPasswordEncryptor: the password holder of key stores the
// library opens and creates, stepped up on construction.
//
// Every store operation locks the mutex for the length of the
// implementation's call and releases it on every way out; exceptions pass
// through unchanged. isReadOnly, getAlgorithmFactory and the pointer form of
// setAlgorithmFactory take no lock. isKindOf answers non-zero only for
// "ZEPP12DataStore", which is also the instance name.
//
// Algorithm factory: the shared form of setAlgorithmFactory sets the shell's
// own one, which getAlgorithmFactory then reports; without it the
// implementation's (the pointer form sets that one).
//
// Automatic commit (callers that insert a run of items into a store of this
// class, not into a wrapper of one):
//     ZEPP12DataStoreImpl* impl = store->getImpl();
//     bool wasOn;
//     { ZEPMutexLock lock(store->getMutex()); wasOn = impl->autoCommit; impl->autoCommit = false; }
//     ... the inserts ...
//     { ZEPMutexLock lock(store->getMutex()); impl->autoCommit = wasOn; if (wasOn) impl->commitCurrentVersion(); }
// The keystore-type query reads impl->formatCode (98: the older format).
#ifndef KMP12STORE_H
#define KMP12STORE_H

#include <memory>

#include "zepdatastore.h"
#include "zepdbconnectinfo.h"
#include "zepmutex.h"
#include "zepp12datastoreimpl.h"

class ZEPP12DataStore : public ZEPDataStore {
public:
    // PKCS #12 bytes in data (existing true: read them; false: a new, empty
    // store whose encoding is written into data from now on, in the older
    // format when the password carries the legacy flag). readOnly refuses
    // every change. data must outlive the store and its clones. An empty
    // factory: the platform's software factory.
    ZEPP12DataStore(const ZEPPasswordEncryptor& encryptor, ZEPString& data, bool existing,
                    ZEPSharedPtr<const ZEPKRYAlgorithmFactory> factory, bool readOnly);
    // The PKCS #12 file of a connection (its key file name): created when
    // the connection says so (574030 when the file exists), in the strong
    // format when its strong flag is set and in the older one otherwise;
    // else opened (574031 missing, 574016 wrong password, 574019 damaged),
    // read-only as its access mode says.
    explicit ZEPP12DataStore(const ZEPDBConnectInfo::FILE& connection);
    // Over an implementation made elsewhere (a file, a shared string).
    explicit ZEPP12DataStore(std::unique_ptr<ZEPP12DataStoreImpl> impl);
    ~ZEPP12DataStore() override;

    // The implementation, never null.
    ZEPP12DataStoreImpl* getImpl() const noexcept { return m_impl.get(); }
    // Gives the store another implementation; the previous one is deleted.
    // A null one raises 571002.
    void setImpl(std::unique_ptr<ZEPP12DataStoreImpl> impl);
    ZEPMutex& getMutex() noexcept { return m_mutex; }

    std::unique_ptr<ZEPDataStore> clone() const override;
    int isReadOnly() const override;

    std::unique_ptr<Iterator> createCrlIterator() override;
    std::unique_ptr<Iterator> createCertIterator() override;
    std::unique_ptr<Iterator> createKeyCertIterator() override;
    std::unique_ptr<Iterator> createKeyCertReqIterator() override;
    std::unique_ptr<Iterator> createKeyIterator() override;
    std::unique_ptr<ZEPCrlItem> getNextCrlItem(Iterator& iterator) override;
    std::unique_ptr<ZEPCertItem> getNextCertItem(Iterator& iterator) override;
    std::unique_ptr<ZEPKeyCertItem> getNextKeyCertItem(Iterator& iterator) override;
    std::unique_ptr<ZEPKeyCertReqItem> getNextKeyCertReqItem(Iterator& iterator) override;
    std::unique_ptr<ZEPKeyItem> getNextKeyItem(Iterator& iterator) override;

    std::unique_ptr<ZEPCrlItem> getItem(CrlUniqueIndex index, const ZEPASNObject& key) override;
    std::unique_ptr<ZEPCertItem> getItem(CertUniqueIndex index, const ZEPASNObject& key) override;
    std::unique_ptr<ZEPKeyCertItem> getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) override;
    std::unique_ptr<ZEPKeyCertReqItem> getItem(KeyCertReqUniqueIndex index, const ZEPASNObject& key) override;
    std::unique_ptr<ZEPKeyItem> getItem(KeyUniqueIndex index, const ZEPASNObject& key) override;

    std::unique_ptr<ZEPCertItemContainer> getItems(CertMultiIndex index, const ZEPASNObject& key) override;
    std::unique_ptr<ZEPKeyCertItemContainer> getItems(KeyCertMultiIndex index, const ZEPASNObject& key) override;
    std::unique_ptr<ZEPKeyCertReqItemContainer> getItems(KeyCertReqMultiIndex index,
                                                         const ZEPASNObject& key) override;

    int insertItem(const ZEPEncKeyCertItem& item) override;
    int insertItem(const ZEPEncKeyCertReqItem& item) override;
    int insertItem(const ZEPCertItem& item) override;
    int insertItem(const ZEPKeyCertItem& item) override;
    int insertItem(const ZEPKeyCertReqItem& item) override;
    int insertItem(const ZEPKeyItem& item) override;

    int updateItem(const ZEPCertItem& stored, const ZEPCertItem& replacement) override;
    int updateItem(const ZEPKeyCertItem& stored, const ZEPKeyCertItem& replacement) override;
    int updateItem(const ZEPKeyCertReqItem& stored, const ZEPKeyCertReqItem& replacement) override;
    int updateItem(const ZEPKeyCertReqItem& stored, const ZEPCertItem& certificate) override;
    int updateItem(const ZEPKeyItem& stored, const ZEPKeyItem& replacement) override;

    int deleteItem(const ZEPCertItem& item) override;
    int deleteItem(const ZEPKeyCertItem& item) override;
    int deleteItem(const ZEPKeyCertReqItem& item) override;

    int setDefaultItem(const ZEPStoreItem* item) override;

    void login(const ZEPPasswordEncryptor& password) override;
    void changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword) override;

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

    const ZEPKRYAlgorithmFactory* getAlgorithmFactory() const override;
    void setAlgorithmFactory(std::unique_ptr<ZEPKRYAlgorithmFactory> factory) override;
    using ZEPDataStore::setAlgorithmFactory;

private:
    template <class F>
    auto locked(F&& call) const;

    std::unique_ptr<ZEPP12DataStoreImpl> m_impl;
    mutable ZEPMutex m_mutex;
};

// The password holder of the key stores the library opens and creates: the
// platform's holder, stepped up (its password kept in locked pages left out
// of core dumps). It names itself as its base does.
class ZEPNUXPasswordEncryptor : public ZEPPasswordEncryptor {
public:
    ZEPNUXPasswordEncryptor();
    ~ZEPNUXPasswordEncryptor() override;
};

#endif
