// ZEPCompositeDataStore: one store made of two, child 0 and child 1, which it
// owns, alone or together with others (a call in flight on a child that was
// a store of its own keeps it). It serves a key store (child 0) together
// with a copy of another (child 1) under one handle.
//
// Rules:
//   - Look-ups by unique index ask child 0, then child 1, and hand back the
//     first hit.
//   - Multi-index look-ups hand back child 0's matches followed by child 1's
//     in one container; null only when neither child gives a container.
//   - Iterators visit child 0's items, then child 1's; null only when
//     neither child gives one.
//   - Inserts go to child 0.
//   - An update or deletion goes to the child that holds the item: the first
//     child with an item of that kind under the stored item's label. When
//     neither holds it the answer is 0.
//   - setDefaultItem clears the defaults child by child, the child that
//     holds the chosen item last, which then makes it the default; a child
//     opened read-only is left as it is, unless it holds the chosen item,
//     which raises 574009 before anything is written.
//   - A label held in either child counts as taken: an insert, or an update
//     that gives an item a new label, whose label the other child holds
//     raises ZEPDBException 574021 (the child written to checks its own).
//   - The composite is read-only when child 0 is.
//   - login and changePassword act on child 0, the store of the handle
//     itself; child 1 keeps its own password.
//   - The algorithm factory is the composite's own when it was given one,
//     else child 0's.
//   - clone gives a composite of clones of both children.
//   - isKindOf answers non-zero only for "ZEPCompositeDataStore", which is
//     also its instance name.
//   Operations skip a child that has been removed.
#ifndef ZEPCOMPOSITEDATASTORE_H
#define ZEPCOMPOSITEDATASTORE_H

#include <cstddef>
#include <memory>

#include "zepdatastore.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPCompositeDataStore : public ZEPDataStore {
public:
    // Takes both stores over, only once the composite stands: should its
    // construction fail, the caller's holders keep their stores. A null
    // child raises ZEPException 571002 (the holders are left as they are).
    ZEPCompositeDataStore(std::unique_ptr<ZEPDataStore>&& first, std::unique_ptr<ZEPDataStore>&& second);
    // The same for stores that others may hold as well.
    ZEPCompositeDataStore(std::shared_ptr<ZEPDataStore> first, std::shared_ptr<ZEPDataStore> second);
    ~ZEPCompositeDataStore() override;

    // Child 0 or 1, null for another index or a removed child.
    ZEPDataStore* get_child(size_t index) const noexcept;
    // A share of child 0 or 1 (the composite keeps its own); null for another
    // index or a removed child.
    std::shared_ptr<ZEPDataStore> share_child(size_t index) const noexcept;
    // Takes a child out without deleting it and hands the composite's share
    // to the caller; null when the store given is not a child. Not while
    // other threads use the composite.
    std::shared_ptr<ZEPDataStore> remove_dont_delete(ZEPDataStore* child) noexcept;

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

private:
    class CompositeIterator;

    ZEPCompositeDataStore(const ZEPCompositeDataStore& base, std::unique_ptr<ZEPDataStore>&& first,
                          std::unique_ptr<ZEPDataStore>&& second);
    void adopt(std::shared_ptr<ZEPDataStore> first, std::shared_ptr<ZEPDataStore> second);
    template <class Item, class Next>
    std::unique_ptr<Item> nextItem(Iterator& iterator, int kind, Next next);
    template <class Index, class Item>
    ZEPDataStore* holderOf(Index labelIndex, const Item& stored) const;
    void checkLabelFree(const ZEPASNUTF8String& label, const ZEPDataStore* except) const;

    std::shared_ptr<ZEPDataStore> m_children[2];
};

#endif
