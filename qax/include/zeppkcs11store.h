// ZEPSlotDataStore: the key store of a PKCS #11 token (docs/token-objects.md
// tells which objects stand for which items).
//
// ITEMS. Every item is made of token objects (CKA_TOKEN true) that share
// one CKA_LABEL, the item's label, and one CKA_ID, the SHA-1 of the public
// key's bits (ZEPKRYUtility::generateObjectId):
//   certificate item      a CKO_CERTIFICATE (CKC_X_509) no key pairs with;
//   key-certificate item  a private key (CKO_PRIVATE_KEY, with its
//                         CKO_PUBLIC_KEY) and the certificate paired with
//                         it: by CKA_ID, else by the public key;
//   request item          a private key and a CKO_DATA object holding the
//                         request, of application "zepkm:request";
//   key item              a private key alone;
//   revocation list       a CKO_DATA object of application "zepkm:crl"
//                         (read only: the store interface writes none);
//   trusted and default flags of an item: a CKO_DATA object of application
//                         "zepkm:flags" under the item's label (one byte:
//                         1 trusted, 2 default). CKA_TRUSTED is the
//                         security officer's and is neither read nor set.
// Objects written by other tools read the same way. Keys come back as
// token keys (zepkrytoken.h): they sign and decrypt on the token and have
// no PKCS #8 form (577905), so key items carry no encrypted key.
//
// WRITES. Keys of the token that are not stored yet (made by the store's
// factory) are taken over as they are; other private keys are written to
// the token, private, sensitive and never extractable; ML-DSA and ML-KEM
// keys cannot be (572006); encrypted keys cannot be (571004: the store has
// no password of theirs). A write that needs several objects leaves none
// when one fails, also when its session went away (the undo takes a fresh
// one); removals that lose their session finish on a fresh one. Refusals (ZEPPKCS11Exception): 577009 a label in use,
// 577011 a key already stored, 577012 a certificate already held (its
// unsigned part), 577013 one with the same issuer and serial number; a
// write-protected token is read-only (574009 for a write).
//
// SESSIONS AND LOGIN. The store keeps one session for its life, on which
// it logs in; the login lasts while any store of this process holds the
// token. Calls take a session of the token's pool each (zepp11 internals).
// A second store of a token this process is logged in to must give the
// same PIN (577014 otherwise, with no C_Login); the last store to go logs
// out. A clone shares the login.
//
// ERRORS. A failed object call raises 577905, a failed token call 577909
// (577910 when the token or the session went away); the login and the
// password change raise 577014 for a refused PIN and 577903 otherwise.
//
// THREADS. Reads and token-key operations may run in several threads at
// once; writes to one token are serialised.
#ifndef ZEPPKCS11STORE_H
#define ZEPPKCS11STORE_H

#include <memory>

#include "zepqaxapi.h"
#include "zepdatastore.h"
#include "zeppkcs11.h"

namespace zepp11 {
class Inventory;
}

class ZEPQAX_API ZEPSlotDataStore : public ZEPDataStore {
public:
    // Over the slot's token, not logged in.
    explicit ZEPSlotDataStore(const ZEPSlotManager& slot);
    // Over the slot's token, logged in with the password when the token
    // needs a login (an empty password then raises 577014 without a call,
    // unless the token has a protected authentication path, which is asked
    // instead). A PIN is the password's bytes.
    ZEPSlotDataStore(const ZEPPasswordEncryptor& password, const ZEPSlotManager& slot);
    ~ZEPSlotDataStore() override;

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

    // Logs in with the password (see the constructor); a store logs in
    // once, a second login only checks the password against the record.
    void login(const ZEPPasswordEncryptor& password) override;
    // Changes the token's user PIN (C_SetPIN) from the old to the new
    // password; the login record follows.
    void changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword) override;

    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;

    // The slot of the token.
    unsigned long getSlotId() const noexcept;

private:
    class SlotIterator;
    ZEPSlotDataStore(const ZEPSlotDataStore& other);
    zepp11::Inventory readInventory() const;
    std::unique_ptr<Iterator> iterator(int kind);
    template <class Item>
    std::unique_ptr<Item> next(Iterator& iterator, int kind);
    void checkWritable() const;

    std::shared_ptr<zepp11::Token> m_token;
    unsigned long m_sessionHandle = 0;  // the store's own session
    bool m_loggedIn = false;
};

#endif
