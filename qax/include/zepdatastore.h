// ZEPDataStore: the abstract key store. Every open key database, PKCS #12
// file, token or in-memory store is one; the items it holds are those of
// zepstoreitem.h.
//
// OWNERSHIP. Every item, iterator and container a store hands out is a new
// object owned by the caller (a std::unique_ptr; null means "none"). A store
// keeps no reference to what it was given: insertItem and updateItem copy
// the items they are passed. An iterator belongs to the store that made it
// and must not outlive it.
//
// RESULTS AND ERRORS.
//   - getItem: the first item of the kind whose index value equals the key,
//     or null.
//   - getItems: a container of every matching item (possibly empty), or
//     null when the store keeps no items of the kind.
//   - create...Iterator: an iterator, or null when the store keeps no items
//     of the kind; getNext...Item gives the next item, null at the end.
//   - insertItem, updateItem, deleteItem: non-zero when done. 0 only when
//     there is nothing to act on: an update or deletion of an item the store
//     does not hold. A write the store refuses raises ZEPDBException with
//     its 574xxx number (zepdberror.h): 574009 for a read-only store,
//     574021 for a label in use, 574023 for a certificate already held (its
//     unsigned part), 574024 for a duplicate issuer and serial number; a
//     refused write never answers as stored.
//   - A key or iterator of the wrong class raises ZEPException 571002.
//   Other failures raise the exceptions of the layer underneath.
//
// INDEXES. Unique indexes (getItem):
//   0 the label, a ZEPASNUTF8String (every kind);
//   2 certificates and key-certificates: the to-be-signed certificate
//     (ZEPASNTBSCertificate); revocation lists: the to-be-signed list;
//     requests and keys: the SubjectPublicKeyInfo;
//   3 certificates and key-certificates: a ZEPASNIssuerAndSerialNumber.
// Values are compared by their DER. Multi indexes (getItems):
//   0 every item of the kind (the key is a ZEPASNNull and is not read);
//   2 the items whose certificate or request carries the
//     ZEPASNSubjectPublicKeyInfo given.
// Labels are unique across certificate, key-certificate, request and key
// items together; revocation lists have labels of their own.
//
// CLASS NAMES. isKindOf answers non-zero for the class name (or names) a
// store stands for; getInstanceName gives its own class name. Callers
// compare them exactly ("ZEPDBDataStore", "ZEPP12DataStore",
// "ZEPCompositeDataStore", ...).
//
// ALGORITHM FACTORY. The base class keeps one factory for the store
// (getAlgorithmFactory: not owned by the caller; null when none). A store
// may answer with a factory of its own instead.
//
// THREADS. Whether a store may be used by several threads at once is the
// concrete store's to say; items and iterators are used by one thread at a
// time.
#ifndef ZEPDATASTORE_H
#define ZEPDATASTORE_H

#include <memory>

#include "zepasnobject.h"
#include "zepkryfactory.h"
#include "zeppasswordencryptor.h"
#include "zepqaxapi.h"
#include "zepsharedptr.h"
#include "zepstoreitem.h"
#include "zepstring.h"

class ZEPQAX_API ZEPDataStore {
public:
    // A position in one kind of the store's items.
    class Iterator {
    public:
        virtual ~Iterator();
        virtual int isKindOf(const char* className) const = 0;
        virtual ZEPString getInstanceName() const = 0;

    protected:
        Iterator() noexcept = default;
        Iterator(const Iterator&) = default;
        Iterator& operator=(const Iterator&) = default;
    };

    enum CrlUniqueIndex { CRL_INDEX_LABEL = 0, CRL_INDEX_TBS = 2 };
    enum CertUniqueIndex { CERT_INDEX_LABEL = 0, CERT_INDEX_TBS = 2, CERT_INDEX_ISSUER_SERIAL = 3 };
    enum KeyCertUniqueIndex { KEYCERT_INDEX_LABEL = 0, KEYCERT_INDEX_TBS = 2, KEYCERT_INDEX_ISSUER_SERIAL = 3 };
    enum KeyCertReqUniqueIndex { KEYCERTREQ_INDEX_LABEL = 0, KEYCERTREQ_INDEX_SPKI = 2 };
    enum KeyUniqueIndex { KEY_INDEX_LABEL = 0, KEY_INDEX_SPKI = 2 };
    enum CertMultiIndex { CERT_MULTI_INDEX_ALL = 0, CERT_MULTI_INDEX_SPKI = 2 };
    enum KeyCertMultiIndex { KEYCERT_MULTI_INDEX_ALL = 0, KEYCERT_MULTI_INDEX_SPKI = 2 };
    enum KeyCertReqMultiIndex { KEYCERTREQ_MULTI_INDEX_ALL = 0, KEYCERTREQ_MULTI_INDEX_SPKI = 2 };

    virtual ~ZEPDataStore();
    ZEPDataStore& operator=(const ZEPDataStore&) = delete;

    // ---- virtual operations, in slot order --------------------------------

    // A new, independent copy of the store.
    virtual std::unique_ptr<ZEPDataStore> clone() const = 0;
    // Non-zero when the store refuses writes.
    virtual int isReadOnly() const = 0;

    virtual std::unique_ptr<Iterator> createCrlIterator() = 0;
    virtual std::unique_ptr<Iterator> createCertIterator() = 0;
    virtual std::unique_ptr<Iterator> createKeyCertIterator() = 0;
    virtual std::unique_ptr<Iterator> createKeyCertReqIterator() = 0;
    virtual std::unique_ptr<Iterator> createKeyIterator() = 0;
    virtual std::unique_ptr<ZEPCrlItem> getNextCrlItem(Iterator& iterator) = 0;
    virtual std::unique_ptr<ZEPCertItem> getNextCertItem(Iterator& iterator) = 0;
    virtual std::unique_ptr<ZEPKeyCertItem> getNextKeyCertItem(Iterator& iterator) = 0;
    virtual std::unique_ptr<ZEPKeyCertReqItem> getNextKeyCertReqItem(Iterator& iterator) = 0;
    virtual std::unique_ptr<ZEPKeyItem> getNextKeyItem(Iterator& iterator) = 0;

    virtual std::unique_ptr<ZEPCrlItem> getItem(CrlUniqueIndex index, const ZEPASNObject& key) = 0;
    virtual std::unique_ptr<ZEPCertItem> getItem(CertUniqueIndex index, const ZEPASNObject& key) = 0;
    virtual std::unique_ptr<ZEPKeyCertItem> getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) = 0;
    virtual std::unique_ptr<ZEPKeyCertReqItem> getItem(KeyCertReqUniqueIndex index, const ZEPASNObject& key) = 0;
    virtual std::unique_ptr<ZEPKeyItem> getItem(KeyUniqueIndex index, const ZEPASNObject& key) = 0;

    virtual std::unique_ptr<ZEPCertItemContainer> getItems(CertMultiIndex index, const ZEPASNObject& key) = 0;
    virtual std::unique_ptr<ZEPKeyCertItemContainer> getItems(KeyCertMultiIndex index, const ZEPASNObject& key) = 0;
    virtual std::unique_ptr<ZEPKeyCertReqItemContainer> getItems(KeyCertReqMultiIndex index,
                                                                 const ZEPASNObject& key) = 0;

    // An encrypted key with its certificate is stored as a key-certificate
    // item, an encrypted key with its request as a request item.
    virtual int insertItem(const ZEPEncKeyCertItem& item) = 0;
    virtual int insertItem(const ZEPEncKeyCertReqItem& item) = 0;
    virtual int insertItem(const ZEPCertItem& item) = 0;
    virtual int insertItem(const ZEPKeyCertItem& item) = 0;
    virtual int insertItem(const ZEPKeyCertReqItem& item) = 0;
    virtual int insertItem(const ZEPKeyItem& item) = 0;

    // Replaces the stored item (found by its label) with the replacement,
    // which may carry another label; the same item may be given twice to
    // write back changed flags.
    virtual int updateItem(const ZEPCertItem& stored, const ZEPCertItem& replacement) = 0;
    virtual int updateItem(const ZEPKeyCertItem& stored, const ZEPKeyCertItem& replacement) = 0;
    virtual int updateItem(const ZEPKeyCertReqItem& stored, const ZEPKeyCertReqItem& replacement) = 0;
    // Turns the stored request with its key into a key-certificate item that
    // carries the certificate, label and flags of the certificate item.
    virtual int updateItem(const ZEPKeyCertReqItem& stored, const ZEPCertItem& certificate) = 0;
    virtual int updateItem(const ZEPKeyItem& stored, const ZEPKeyItem& replacement) = 0;

    // Removes the stored item with the item's label.
    virtual int deleteItem(const ZEPCertItem& item) = 0;
    virtual int deleteItem(const ZEPKeyCertItem& item) = 0;
    virtual int deleteItem(const ZEPKeyCertReqItem& item) = 0;

    // Makes item the default key: the stored certificate or key-certificate
    // item with item's kind and label gets the default flag, and every other
    // key-certificate item loses it (certificate items keep theirs). A null
    // item only clears them all. Non-zero when done; 0 when the store holds
    // no such item (nothing written). Another kind of item raises 571002.
    // This class writes item by item, each default off and then the chosen
    // one on (a failure part way can leave no default); stores that can make
    // the change in one write do (a key database in one commit, a PKCS #12
    // store in one write of its contents).
    virtual int setDefaultItem(const ZEPStoreItem* item);

    // Logs in with the password (stores that need it; for the others it
    // checks the password or does nothing). A wrong password raises.
    virtual void login(const ZEPPasswordEncryptor& password) = 0;
    // Re-protects the store under the new password; a wrong old password or
    // a failed change raises.
    virtual void changePassword(const ZEPPasswordEncryptor& oldPassword,
                                const ZEPPasswordEncryptor& newPassword) = 0;

    virtual int isKindOf(const char* className) const = 0;
    virtual ZEPString getInstanceName() const = 0;

    // The store's factory (the base's own one), or null.
    virtual const ZEPKRYAlgorithmFactory* getAlgorithmFactory() const;
    // The store takes the factory over (null: none).
    virtual void setAlgorithmFactory(std::unique_ptr<ZEPKRYAlgorithmFactory> factory);
    // The store shares the factory (an empty pointer: none).
    virtual void setAlgorithmFactory(const ZEPSharedPtr<const ZEPKRYAlgorithmFactory>& factory);

protected:
    ZEPDataStore();
    // For clone: the copy gets a clone of the base's own factory, if any.
    ZEPDataStore(const ZEPDataStore& other);

private:
    ZEPSharedPtr<const ZEPKRYAlgorithmFactory> m_factory;
};

#endif
