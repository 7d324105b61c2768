// MemoryDataStore: a ZEPDataStore held in memory, for tests of code that
// works on stores before (or beside) the real ones.
//
// It keeps the rules of the store interface (zepdatastore.h): items handed
// out are copies; labels are unique across certificate, key-certificate,
// request and key items (574021); a certificate's unsigned part is unique
// across certificate and key-certificate items (574023); a read-only store
// refuses writes (574009); updates and deletions find the stored item by
// its label and answer 0 when there is none; keys of the wrong class and
// unknown indexes raise 571002.
//
// Encrypted keys: with a password and an algorithm factory, an encrypted
// key inserted is decrypted so that its item serves the key as well as the
// encrypted form; otherwise the item holds the encrypted form only.
// login and changePassword check the password when the store has one
// (574016 when it is wrong).
//
// setDefaultItem changes the flags in one step: all of them or, when refused,
// none.
// Revocation lists have no insert in the interface: addCrl puts one in.
// One thread at a time.
//
// setOnDestroy registers a call made when this store, or a clone made of it
// afterwards, is destroyed.
#ifndef ZEPKM_MEMORYSTORE_H
#define ZEPKM_MEMORYSTORE_H

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zepdatastore.h"

namespace zepkmtest {

class MemoryDataStore : public ZEPDataStore {
public:
    MemoryDataStore();
    explicit MemoryDataStore(const ZEPBuffer& password);
    ~MemoryDataStore() override;

    void setReadOnly(bool readOnly) noexcept { m_readOnly = readOnly; }
    void addCrl(const ZEPCrlItem& crl);
    void setOnDestroy(std::function<void()> onDestroy) { m_onDestroy = std::move(onDestroy); }
    // Items of all kinds held.
    size_t itemCount() const noexcept;

    std::unique_ptr<ZEPDataStore> clone() const override;
    int isReadOnly() const override { return m_readOnly ? 1 : 0; }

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

private:
    class MemoryIterator;
    MemoryDataStore(const MemoryDataStore& other);

    ZEPKeyItem keyItemFor(const ZEPEncKeyItem& encrypted) const;
    void checkWritable() const;
    // Raises 574021 / 574023 when the label or the certificate is held by
    // an item other than the one excepted.
    void checkLabel(const ZEPASNUTF8String& label, const ZEPStoreItem* except) const;
    void checkCertificate(const ZEPBuffer& certificateDer, const ZEPStoreItem* except) const;
    void checkPassword(const ZEPPasswordEncryptor& password) const;
    template <class Item, class List>
    std::unique_ptr<Item> next(Iterator& iterator, int kind, const List& list);

    std::vector<ZEPCrlItem> m_crls;
    std::vector<ZEPCertItem> m_certs;
    std::vector<ZEPKeyCertItem> m_keyCerts;
    std::vector<ZEPKeyCertReqItem> m_requests;
    std::vector<ZEPKeyItem> m_keys;
    std::optional<ZEPBuffer> m_password;
    bool m_readOnly = false;
    std::function<void()> m_onDestroy;
};

}  // namespace zepkmtest

#endif
