// ZEPPemDataStore: the items of PEM text as a read-only ZEPDataStore (the
// rules of zepdatastore.h apply), for imports.
//
// Blocks read (through OpenSSL's decoders): CERTIFICATE, X509 CRL, PRIVATE
// KEY, ENCRYPTED PRIVATE KEY (decrypted by the platform's PKCS #8 reader,
// which bounds the iteration count) and the traditional RSA, DSA and EC
// PRIVATE KEY blocks, also encrypted with a DEK-Info header. Other blocks
// are passed over.
//
// Items: a certificate whose public key a private key of the text has is a
// key-certificate item with that key (each key pairs once, with the first
// such certificate); other certificates are certificate items, other keys
// key items, lists revocation-list items. A certificate whose DER came
// before is served once. Labels: the friendlyName of an OpenSSL "Bag
// Attributes" preamble of the block (a certificate's, else its key's), else
// the RFC 2253 text of the subject (the issuer for a list); a key alone
// without a friendlyName has none. A label served already gets " (2)",
// " (3)", ... (revocation lists among themselves). Every item is untrusted
// and not default: PEM text carries nothing that authenticates it.
//
// Construction raises ZEPDBException 574016 when an encrypted key does not
// decrypt with the password, and ZEPException 571002 when a known block
// does not decode or the text holds no usable block (nothing is kept).
//
// Writes raise 574009; login and changePassword do nothing and raise
// 574009 respectively. isKindOf answers for "ZEPPemDataStore" only. The
// store may be read by one thread at a time.
#ifndef ZEPPEMDATASTORE_H
#define ZEPPEMDATASTORE_H

#include <memory>
#include <vector>

#include "zepdatastore.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPPemDataStore : public ZEPDataStore {
public:
    // name is used in messages only; the flag is reserved (true). An empty
    // factory: the process-wide software one.
    ZEPPemDataStore(const ZEPPasswordEncryptor& password, const unsigned char* data, uint32_t length,
                    const char* name, bool reserved, const ZEPSharedPtr<const ZEPKRYAlgorithmFactory>& factory);
    ~ZEPPemDataStore() override;

    std::unique_ptr<ZEPDataStore> clone() const override;
    int isReadOnly() const override { return 1; }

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
    // The factory given (or set), else the process-wide one.
    const ZEPKRYAlgorithmFactory* getAlgorithmFactory() const override;
    using ZEPDataStore::setAlgorithmFactory;

    struct Items;

private:
    ZEPPemDataStore(const ZEPPemDataStore& other);

    std::shared_ptr<const Items> m_items;  // immutable, shared by clones
};

#endif
