// ZEPDBDataStore: a key database (zepdbmanager.h) as a ZEPDataStore.
//
// Items and records:
//   certificate item       a key record holding a certificate only
//   key-certificate item   a key record holding a certificate with its
//                          encrypted private key
//   request item           a key-pair record (request with its encrypted key)
//   revocation-list item   a revocation-list record
//   key item               none: a key database keeps no key without its
//                          certificate or request (iterators and look-ups
//                          find nothing; an insert raises 571004)
// Label and flags (1 trusted, 2 default) are the record's.
//
// Private keys are stored as PBES2-encrypted PKCS #8 under the database
// password. An item with a plain key is encrypted on insert (and the write
// is refused with 574016 when the database's password was changed through
// another store since this one learnt it, rather than store a key under a
// password the database no longer has); an encrypted
// key item (ZEPEncKeyCertItem, ZEPEncKeyCertReqItem) is stored as it is
// handed over, and must be encrypted under the database password. The
// key-certificate and request items this store hands out carry the encrypted
// key and decrypt it under the store's password when the key is asked for
// (getKey, getKeyInfo, getKeyItem, getPrivateKeyItem).
//
// Updates and deletions find the stored record of an item this store (or
// another store of the same database) handed out by the record it came from,
// and any other item by its label; an update or deletion of a record that is
// not there answers 0. An update of an item that came from this database
// changes only what the caller changed in it (label, trusted flag, default
// flag, certificate, key), on the record as it is stored when the change is
// committed, so that what other stores and processes committed meanwhile is
// kept. Every write is committed before it returns; a refused write raises
// its 574xxx number (574009 read-only, 574021 label in use, 574023
// certificate held, 574024 issuer and serial number held) and changes
// nothing.
//
// Iterators read the records ahead, a few dozen at a time, each batch as
// the database stands when it is read; a change made in this process while
// an iteration runs is met as the table's cursor meets it, one committed by
// another process from the next batch on. An item keeps the record bytes it
// was read from (it outlives its store).
//
// Unique indexes (getItem): 0 label; 2 the to-be-signed certificate (or
// revocation list; for requests the public key); 3 the issuer and serial
// number. Multi indexes (getItems): 0 every item of the kind, 2 the items
// whose certificate or request carries the public key.
//
// The store may be used from several threads at once; its iterators and
// items by one thread at a time. isKindOf answers for "ZEPDBDataStore" only.
#ifndef ZEPDBDATASTORE_H
#define ZEPDBDATASTORE_H

#include <memory>

#include "zepdatastore.h"
#include "zepdbmanager.h"
#include "zepmutex.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPDBDataStore : public ZEPDataStore {
public:
    // Over a clone of the manager (the caller keeps its own), with the
    // database password. strongFormat is kept for the callers that pass it:
    // a key database is always in the strong format.
    ZEPDBDataStore(const ZEPDBManager* manager, const ZEPPasswordEncryptor& password, bool strongFormat);
    // Takes the manager over.
    ZEPDBDataStore(std::unique_ptr<ZEPDBManager> manager, const ZEPPasswordEncryptor& password, bool strongFormat);
    ~ZEPDBDataStore() override;

    // The store's key-database manager; the store keeps it.
    ZEPDBManager* getDBManager() const noexcept { return m_manager.get(); }
    bool isStrongFormat() const noexcept { return m_strongFormat; }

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
    // In one commit: the request record goes, a key record with the
    // certificate, the request's encrypted key and the certificate item's
    // label and flags comes.
    int updateItem(const ZEPKeyCertReqItem& stored, const ZEPCertItem& certificate) override;
    int updateItem(const ZEPKeyItem& stored, const ZEPKeyItem& replacement) override;

    int deleteItem(const ZEPCertItem& item) override;
    int deleteItem(const ZEPKeyCertItem& item) override;
    int deleteItem(const ZEPKeyCertReqItem& item) override;

    // In one commit: the chosen record's default flag set and that of every
    // other record with a key cleared, each on the record as stored then.
    int setDefaultItem(const ZEPStoreItem* item) override;

    // Checks the password against the one the store was opened with (574016).
    void login(const ZEPPasswordEncryptor& password) override;
    // ZEPDBManager::changePassword; the store then works under the new one.
    void changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword) override;
    // The same with the password expiry set in the same commit (iterations as
    // for ZEPDBManager::changePassword with an expiry).
    void changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword,
                        time_t expireTime, uint32_t iterations = 0);

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;  // "ZEPDBDataStore"

    // The factory set on the store, else the database's own.
    const ZEPKRYAlgorithmFactory* getAlgorithmFactory() const override;

private:
    class DBIterator;
    struct Located;
    struct Wish;
    ZEPDBDataStore(const ZEPDBDataStore& other);

    struct Credentials {
        std::shared_ptr<const ZEPPasswordEncryptor> password;
        ZEPBuffer stamp;  // the database's password stamp when the password was known right
    };
    Credentials credentials() const;
    // After a password change: the store works under the new password.
    void takeNewPassword(const ZEPPasswordEncryptor& newPassword);
    std::shared_ptr<const ZEPPasswordEncryptor> password() const;
    template <class Item>
    ZEPBuffer storedKey(const Item& item, const Credentials& creds, bool& encrypted) const;
    template <class Item>
    Wish keyedWish(const Item& item) const;
    // An item of a record's DER, which keep holds (the other form takes the
    // bytes as its own).
    template <class Item>
    std::unique_ptr<Item> makeItem(uint64_t recordId, std::shared_ptr<const void> keep, std::string_view der) const;
    template <class Item>
    std::unique_ptr<Item> makeItem(uint64_t recordId, ZEPBuffer der) const;
    template <class Item>
    std::unique_ptr<Item> next(Iterator& iterator, int kind);
    template <class Item>
    std::unique_ptr<Item> keyTableItem(int index, const ZEPASNObject& key);
    template <class Container>
    std::unique_ptr<Container> keyTableItems(int index, const ZEPASNObject& key);
    bool locate(const ZEPStoreItem& item, ZEPDBTable table, int choice, Located& out) const;
    int update(const ZEPStoreItem& stored, ZEPDBTable table, int choice, const Wish& wanted);
    int remove(const ZEPStoreItem& item, ZEPDBTable table, int choice);

    std::unique_ptr<ZEPDBManager> m_manager;
    const std::shared_ptr<const ZEPBuffer> m_databaseId;
    const bool m_strongFormat;
    mutable ZEPMutex m_mutex;  // guards m_credentials
    Credentials m_credentials;
};

#endif
