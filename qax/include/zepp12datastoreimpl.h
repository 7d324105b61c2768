// ZEPP12DataStoreImpl: a PKCS #12 file, or PKCS #12 bytes held in a
// ZEPString, as a ZEPDataStore (the rules of zepdatastore.h apply).
//
// ITEMS FROM BAGS. The contents (ZEPP12Contents, read through ZEPP12Storage)
// are served as:
//   key-certificate items  a certificate bag with the key bag that pairs with
//                          it: the key bag with the same localKeyId, else
//                          (when not both carry one) the first unpaired key
//                          whose public key is the certificate's;
//   request items          a request bag with its key bag, paired likewise;
//   certificate items      every other certificate bag;
//   key items              every key bag that pairs with nothing;
//   revocation lists       the CRL bags.
// Keys of a type the cryptography layer does not handle pair with nothing
// and are not served; their certificates are served alone. Secret and other
// bags, and bags whose contents do not decode, are kept and written back
// but not served. Items are served in the order of their certificate,
// request, key or CRL bag.
//
// LABELS are the friendlyName of the item's certificate, request, key or
// CRL bag, else that of its key bag, else the RFC 2253 text of the subject
// (of the issuer for a revocation list); a key alone without a friendlyName
// has no label. Writes put the label into the friendlyName of every bag of
// the item.
//
// FLAGS (trusted 1, default 2) are kept in a bag attribute of ours,
// ZEPP12_OID_ITEM_FLAGS, on the item's certificate, request or key bag; a
// bag without it reads as trusted and not default (what a PKCS #12 file
// written by other software holds is taken as trusted).
//
// WRITES. Bags written for a key with its certificate or request share a
// localKeyId, the SHA-1 of the certificate's (request's) DER. Keys are kept
// in clear in memory and encrypted when the contents are written. The
// encrypted forms an insert hands over (ZEPEncKeyCertItem,
// ZEPEncKeyCertReqItem) are decrypted with the store's password (572017
// when it does not open them). Inserts and updates refuse, with
// ZEPDBException, a read-only store (574009), a label held by another
// certificate, key-certificate, request or key item (574021), a certificate
// whose unsigned part (574023) or issuer and serial number (574024) another
// certificate or key-certificate item holds; an item without a label gives
// 571002. Nothing changes when a write is refused.
//
// AUTOMATIC COMMIT. autoCommit and formatCode are members that callers read
// and set directly (under the lock of the store that holds this one). With
// autoCommit on, every change is written before it counts; with it off,
// changes stay in memory until commitCurrentVersion. formatCode is that of
// the writes: 7, 8, 9 the strong format, 98 the older one (zepp12.h); a file
// read keeps the format it was found in.
//
// KEYS OUT. The key-certificate, request and key items served hold the
// private key; their getEncKeyInfo gives it encrypted under the store's
// password, made on first request (PBES2 with AES-256 for the strong format,
// pbeWithSHAAnd3-KeyTripleDES-CBC for the older one). The encrypted form is
// made once per entry and kept for every item served from it while the
// password, factory and format stay those it was made under; a password
// change or a new key for the entry makes it anew.
//
// CLONES share the contents and their target with the store they were made
// from: a change made through one is seen by the other, and neither
// overwrites what the other wrote. Each keeps its own autoCommit and
// formatCode. A store and its clones serialise their operations on the
// shared contents; callers keep one store object to one thread at a time
// (ZEPP12DataStore does).
//
// ALGORITHM FACTORY. The one given to a constructor or set later; without
// one, a process-wide factory with the software provider. Reading and
// writing the contents run in the library context of the factory given at
// construction (which loads the legacy provider for the older schemes).
//
// login checks the password (574016 when it is not the store's);
// changePassword checks the old one likewise and puts the contents under the
// new one, committed like any change.
#ifndef ZEPP12DATASTOREIMPL_H
#define ZEPP12DATASTOREIMPL_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zepdatastore.h"
#include "zepp12contents.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPP12DataStoreImpl : public ZEPDataStore {
public:
    // Inner parts, defined inside the PKCS #12 service: what a served item
    // needs to encrypt its key (the store's password and factory as they
    // were when it was made), one served item, and what a store shares with
    // its clones.
    struct KeyProtection;
    struct Entry;
    struct Shared;
    // The encrypted form of one entry's key, shared by the items served
    // from the entry (see KEYS OUT).
    struct EncryptedKey;

    // A served item holding a private key: Base with getEncKeyInfo made
    // from the key. Copies keep the encrypted form once made. The class
    // name is Base's.
    template <class Base>
    class KeyedItem : public Base {
    public:
        // encrypted: where the entry keeps its key's encrypted form (null for
        // an item of no entry).
        template <class... Args>
        KeyedItem(std::shared_ptr<const KeyProtection> protection, int scheme,
                  std::shared_ptr<EncryptedKey> encrypted, Args&&... args)
            : Base(std::forward<Args>(args)...),
              m_protection(std::move(protection)),
              m_scheme(scheme),
              m_shared(std::move(encrypted)) {}
        KeyedItem(const KeyedItem&) = default;
        KeyedItem& operator=(const KeyedItem&) = default;
        ~KeyedItem() override = default;

        void getEncKeyInfo(ZEPASNEncryptedPrivateKeyInfo& out) const override;

    private:
        std::shared_ptr<const KeyProtection> m_protection;
        int m_scheme;                                // zepkrypbe.h algorithm type
        std::shared_ptr<EncryptedKey> m_shared;
        mutable std::shared_ptr<const ZEPBuffer> m_encrypted;
    };
    using KeyCertItem = KeyedItem<ZEPKeyCertItem>;
    using KeyCertReqItem = KeyedItem<ZEPKeyCertReqItem>;
    using KeyItem = KeyedItem<ZEPKeyItem>;

    // Over the file. existing true reads it (574031 when missing, 574016 for
    // a wrong password, 574019 when damaged) and takes its format; false
    // creates it in formatCode (574030 when it exists, before anything is
    // written) and writes the empty contents at once. A new file cannot be
    // read-only (571002).
    ZEPP12DataStoreImpl(const ZEPString& fileName, const ZEPPasswordEncryptor& password, bool existing,
                        bool readOnly, int formatCode, std::shared_ptr<const ZEPKRYAlgorithmFactory> factory = {});
    // A new file holding what content holds (its contents as they stand,
    // its password, format and factory), made in one write, and only when
    // the file does not exist (574030, nothing written): a store put
    // together in memory becomes a file that appears whole or not at all.
    ZEPP12DataStoreImpl(const ZEPString& fileName, const ZEPP12DataStoreImpl& content);
    // Over data, which must outlive the store and its clones. existing true
    // reads the bytes it holds; false starts empty and writes the encoding
    // into data, in the older format when the password carries the legacy
    // flag and in the strong one otherwise. readOnly refuses every change.
    ZEPP12DataStoreImpl(const ZEPPasswordEncryptor& password, ZEPString& data, bool existing,
                        const ZEPSharedPtr<const ZEPKRYAlgorithmFactory>& factory, bool readOnly);
    // The same over a shared string, which the store and its clones keep
    // alive; formatCode as for a new file.
    ZEPP12DataStoreImpl(const ZEPPasswordEncryptor& password, const ZEPSharedPtr<ZEPString>& data, bool existing,
                        bool readOnly, int formatCode, std::shared_ptr<const ZEPKRYAlgorithmFactory> factory = {});
    ~ZEPP12DataStoreImpl() override;

    // Read and set directly (see AUTOMATIC COMMIT).
    bool autoCommit = true;
    int formatCode;

    // Writes the contents when changes are waiting, in formatCode.
    void commitCurrentVersion();

    // The parsed contents and the password (for readers that build their
    // own view; the references live as long as the store or a clone).
    const ZEPP12Contents& getContents() const noexcept;
    const ZEPPasswordEncryptor& getPasswordEncryptor() const noexcept;

    // Items as this store makes them, for readers of getContents: a
    // friendlyName that is absent or empty counts as none.
    static bool isLabelEmpty(const std::optional<std::string>& friendlyName) noexcept;
    // A certificate item under the friendlyName (the subject's text when
    // there is none); null when it cannot be built.
    std::unique_ptr<ZEPCertItem> createCertItem(const ZEPASNx509Certificate& certificate,
                                                const std::optional<std::string>& friendlyName) const;
    // A key-certificate item of the certificate and the key of a key bag,
    // under the label (the subject's text when there is none); null when
    // either cannot be built.
    std::unique_ptr<KeyCertItem> createKeyCertItem(const ZEPASNx509Certificate& certificate,
                                                   const std::optional<std::string>& label,
                                                   const ZEPP12Bag& keyBag) const;

    // ---- ZEPDataStore ------------------------------------------------------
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

    // The flags of the chosen item and of every other key-certificate item
    // changed in one write of the contents.
    int setDefaultItem(const ZEPStoreItem* item) override;

    void login(const ZEPPasswordEncryptor& password) override;
    void changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword) override;

    // Non-zero only for "ZEPP12DataStoreImpl", its instance name.
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

    const ZEPKRYAlgorithmFactory* getAlgorithmFactory() const override;
    void setAlgorithmFactory(std::unique_ptr<ZEPKRYAlgorithmFactory> factory) override;
    void setAlgorithmFactory(const ZEPSharedPtr<const ZEPKRYAlgorithmFactory>& factory) override;

private:
    class StoreIterator;

    ZEPP12DataStoreImpl(const ZEPP12DataStoreImpl& other);

    const ZEPKRYAlgorithmFactory& factory() const;
    std::shared_ptr<const KeyProtection> protection() const;
    int keyScheme() const noexcept;

    template <class Item>
    std::unique_ptr<Item> next(Iterator& iterator, int kind);
    std::unique_ptr<ZEPStoreItem> makeItem(const Entry& entry) const;
    template <class Item, class Match>
    std::unique_ptr<Item> firstItem(int kind, Match match);
    template <class Container, class Item>
    std::unique_ptr<Container> allItems(int kind, int index, const ZEPASNObject& key);

    void checkWritable() const;
    size_t findEntry(int kind, const ZEPStoreItem& item) const;
    void checkLabelFree(const std::string& label, size_t except) const;
    void checkCertificateFree(const Entry& entry, size_t except) const;
    Entry certEntry(const ZEPCertItem& item, size_t except) const;
    Entry pairEntry(int kind, const ZEPBuffer& der, const ZEPBuffer& privateKeyInfo, const ZEPStoreItem& item,
                    size_t except) const;
    Entry keyEntry(const ZEPKeyItem& item, size_t except, ZEPBuffer& privateKeyInfo) const;
    ZEPBuffer decryptedKeyInfo(const ZEPBuffer& encryptedKeyInfo) const;
    void apply(const std::function<void(ZEPP12Contents&)>& change);
    int insertEntry(Entry entry, std::vector<ZEPP12Bag> bags);
    int replaceEntry(size_t index, Entry entry, ZEPP12Bag primary, std::optional<ZEPP12Bag> key);
    int insertSingle(Entry entry, ZEPP12BagKind kind, const ZEPBuffer& value);
    int replaceSingle(size_t index, Entry entry, const ZEPBuffer& value);
    void pairBags(ZEPP12Bag& primary, ZEPP12Bag& key, const std::string& label, unsigned flags) const;
    int insertPair(int kind, const ZEPBuffer& der, const ZEPBuffer& privateKeyInfo, const ZEPStoreItem& item);
    int updatePair(int kind, size_t index, const ZEPBuffer& der, const ZEPBuffer& privateKeyInfo,
                   const ZEPStoreItem& replacement);
    int remove(int kind, const ZEPStoreItem& item);

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<const ZEPKRYAlgorithmFactory> m_factory;  // null: the process-wide one
    mutable std::shared_ptr<const KeyProtection> m_protection;  // made for the items, kept while valid
    mutable unsigned m_protectionGeneration = 0;
};

extern template class ZEPP12DataStoreImpl::KeyedItem<ZEPKeyCertItem>;
extern template class ZEPP12DataStoreImpl::KeyedItem<ZEPKeyCertReqItem>;
extern template class ZEPP12DataStoreImpl::KeyedItem<ZEPKeyItem>;

#endif
