// ZEPDataStore_nodupCerts: a read-only view over a read-only PKCS #12 store
// (ZEPP12DataStore) that serves every certificate once, a certificate whose
// key the file holds as a key-certificate item, and all of them trusted.
//
// The items are made once, by the constructor, from the PKCS #12 contents:
//   - certificate and request bags are handled in this order: those with a
//     friendlyName and a localKeyId first, in the reverse of their order in
//     the contents, then the others in their order;
//   - a certificate whose DER was handled already is dropped;
//   - a certificate takes the first key bag not taken yet that pairs with it
//     (below) and becomes a key-certificate item under its friendlyName, or
//     the key bag's when it has none (the subject's RFC 2253 text when
//     neither has one); without a key it is a certificate item under its
//     friendlyName (or the subject's text);
//   - a request takes the first key bag that pairs with it, taken or not,
//     and yields no item of this store;
//   - a certificate or key whose item cannot be built is skipped.
// Pairing: when both carry a localKeyId, they pair when the two are equal;
// else when both carry a friendlyName, when the names are equal; else when
// the key belongs to the certificate's public key (a key-pair check with the
// wrapped store's factory, whose failures end the construction).
//
// Certificate and key-certificate iteration, and look-ups of those kinds by
// label (index 0, a ZEPASNUTF8String, else 571002), are answered from these
// items; everything else (requests, keys, revocation lists, the other
// indexes, multi-index look-ups, writes, passwords) goes to the wrapped
// store unchanged, so writes are refused as it refuses them. isKindOf is
// non-zero only for "ZEPP12DataStore"; the instance name is
// "ZEPDataStore_nodupCerts". The algorithm factory is the store's own when
// it was given one with the shared form of setAlgorithmFactory, else the
// wrapped store's. An empty wrapped pointer raises 571016 on use.
//
// The items are immutable after construction and the store takes no lock;
// the wrapped store guards its own operations. A clone shares the wrapped
// store and the items.
#ifndef KMNODUPSTORE_H
#define KMNODUPSTORE_H

#include <cstddef>
#include <memory>
#include <vector>

#include "kmp12store.h"
#include "zepdatastore.h"
#include "zepsharedptr.h"

class ZEPDataStore_nodupCerts : public ZEPDataStore {
public:
    class CertIterator;
    class KeyCertIterator;

    // The wrapped store must be a ZEPP12DataStore (571002 otherwise) and
    // read-only (571002 "ZEPDataStore_nodupCerts expected read only
    // datastore"); an empty pointer raises 571016. Failures of the pairing's
    // key checks pass on.
    explicit ZEPDataStore_nodupCerts(const ZEPSharedPtr<ZEPDataStore>& store);
    ~ZEPDataStore_nodupCerts() override;

    // The store this one wraps (for the keystore-type query).
    const ZEPSharedPtr<ZEPDataStore>& getWrappedStore() const noexcept { return m_store; }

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
    ZEPDataStore_nodupCerts(const ZEPDataStore_nodupCerts& other);

    ZEPDataStore& wrapped() const;
    void load();
    bool isPrivateComponentOf(const ZEPP12Bag& entry, const ZEPP12Bag& keyEntry, const ZEPBuffer& spki) const;

    ZEPSharedPtr<ZEPDataStore> m_store;
    const ZEPP12DataStoreImpl* m_impl;
    const ZEPP12Contents* m_contents;
    std::vector<ZEPSharedPtr<ZEPCertItem>> m_certItems;
    std::vector<ZEPSharedPtr<ZEPP12DataStoreImpl::KeyCertItem>> m_keyCertItems;
};

#endif
