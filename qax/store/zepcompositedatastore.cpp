// ZEPCompositeDataStore: two stores served as one (rules in the header).
#include "zepcompositedatastore.h"

#include <cstring>

#include "zepdberror.h"
#include "zepexception.h"

namespace {

// Tags each iterator with the item type it was made for, so that nextItem() can refuse one passed
// to the wrong getNext method.
enum Kind { CRLS, CERTS, KEYCERTS, REQUESTS, KEYS };

const char* const kIteratorName = "ZEPCompositeDataStore::CompositeIterator";

// Shared exit for a clash between the two stores. Being noreturn, it lets checkLabelFree() call it
// without a result to handle.
[[noreturn]] void labelTaken() {
    ZEP_THROW(ZEPDBException, ZEPDB_ERR_DUP_LABEL, "label already used by the other store");
}

// Whether a store holds an item of the label-sharing kinds under the label.
bool holdsLabel(ZEPDataStore& store, const ZEPASNUTF8String& label) {
    // The index constant selects the getItem overload, so this asks for certificates,
    // key-certificates, requests and keys in turn and stops at the first hit. Revocation lists are
    // not asked: one of them may carry the same label as a certificate.
    return store.getItem(ZEPDataStore::CERT_INDEX_LABEL, label) ||
           store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, label) ||
           store.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, label) ||
           store.getItem(ZEPDataStore::KEY_INDEX_LABEL, label);
}

// Lets an update that keeps its label skip the search of the other store.
bool sameLabel(const ZEPStoreItem& a, const ZEPStoreItem& b) { return a.getLabel().compare(b.getLabel()) == 0; }

// Appends the items of from to into (from's positions are emptied).
template <class Container>
void moveItems(Container& into, Container& from) {
    // Ownership of each item moves over, so nothing is copied. The order of from is kept, which
    // puts the second store's items after the first's in a combined result.
    for (size_t i = 0; i < from.size(); ++i) into.add(from.release(i));
}

using Keeper = std::unique_ptr<ZEPDataStore>;

// A share of the store a keeper holds; the keeper goes with the last share.
std::shared_ptr<ZEPDataStore> shareOf(std::shared_ptr<Keeper>&& keeper) noexcept {
    // The plain pointer is read before the keeper is moved from. The aliasing constructor then
    // returns a pointer that shows the store but counts references on the keeper, so no allocation
    // is needed and the function can be noexcept.
    ZEPDataStore* store = keeper->get();
    return std::shared_ptr<ZEPDataStore>(std::move(keeper), store);
}

}  // namespace

// Cursor over both stores: one child iterator for each store and the index of the store being
// read. It holds no store itself, so nextItem() pairs each child iterator with the store at the
// same index.
class ZEPCompositeDataStore::CompositeIterator : public ZEPDataStore::Iterator {
public:
    explicit CompositeIterator(int kind) : m_kind(kind) {}
    int isKindOf(const char* className) const override {
        // A null name gives 0 instead of reaching strcmp.
        return className && std::strcmp(className, kIteratorName) == 0;
    }
    ZEPString getInstanceName() const override { return kIteratorName; }

    int m_kind;
    // Indexed like the composite's own m_children. An entry stays null if that store was absent or
    // returned no iterator, and nextItem() passes over it.
    std::unique_ptr<Iterator> m_children[2];
    // Moves from 0 to 2 and not back; 2 means both stores are used up.
    size_t m_current = 0;
};

// Takes over two stores held by unique pointers. The arguments are rvalue references and are
// emptied late, so if the check or an allocation throws, the caller still owns both stores.
ZEPCompositeDataStore::ZEPCompositeDataStore(std::unique_ptr<ZEPDataStore>&& first,
                                             std::unique_ptr<ZEPDataStore>&& second) {
    if (!first || !second)
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "ZEPCompositeDataStore needs two stores");
    // Both shares are allocated before either holder is emptied: a failure
    // leaves both holders whole.
    auto keepFirst = std::make_shared<Keeper>();
    auto keepSecond = std::make_shared<Keeper>();
    *keepFirst = std::move(first);
    *keepSecond = std::move(second);
    // From the two moves above to the end of this call nothing allocates, so the stores cannot be
    // lost halfway.
    adopt(shareOf(std::move(keepFirst)), shareOf(std::move(keepSecond)));
}

// For stores that the caller may go on using: both sides then work on the same objects, and
// changes made through one are seen through the other.
ZEPCompositeDataStore::ZEPCompositeDataStore(std::shared_ptr<ZEPDataStore> first,
                                             std::shared_ptr<ZEPDataStore> second) {
    if (!first || !second)
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "ZEPCompositeDataStore needs two stores");
    adopt(std::move(first), std::move(second));
}

// Used by clone(), which has already made sure that both stores exist, so they are not checked
// again. The base part is copied from the original, which carries over an algorithm factory set on
// the composite itself.
ZEPCompositeDataStore::ZEPCompositeDataStore(const ZEPCompositeDataStore& base, std::unique_ptr<ZEPDataStore>&& first,
                                             std::unique_ptr<ZEPDataStore>&& second)
    : ZEPDataStore(base) {
    adopt(std::move(first), std::move(second));
}

// The order matters for the whole class. The store at index 0 takes the inserts, the login and the
// password change, and is asked first in look-ups; the one at index 1 is read, and written just
// for items it already holds.
void ZEPCompositeDataStore::adopt(std::shared_ptr<ZEPDataStore> first, std::shared_ptr<ZEPDataStore> second) {
    m_children[0] = std::move(first);
    m_children[1] = std::move(second);
}

ZEPCompositeDataStore::~ZEPCompositeDataStore() = default;

// The pointer stays owned by the composite. An index of 2 or more gives null, and so does a
// position whose store has been removed.
ZEPDataStore* ZEPCompositeDataStore::get_child(size_t index) const noexcept {
    return index < 2 ? m_children[index].get() : nullptr;
}

// Unlike get_child(), the result keeps the store alive after the composite has gone or has removed
// it.
std::shared_ptr<ZEPDataStore> ZEPCompositeDataStore::share_child(size_t index) const noexcept {
    return index < 2 ? m_children[index] : nullptr;
}

std::shared_ptr<ZEPDataStore> ZEPCompositeDataStore::remove_dont_delete(ZEPDataStore* child) noexcept {
    // Hands over the composite's share and leaves null in its place; the other store keeps its
    // index. After removing the first store, inserts and password changes throw, while look-ups go
    // on with the second. A null pointer or a store not held here gives null.
    for (auto& c : m_children)
        if (child && c.get() == child) return std::move(c);
    return nullptr;
}

std::unique_ptr<ZEPDataStore> ZEPCompositeDataStore::clone() const {
    // Both stores are required here, unlike in the look-ups, because a copy lacking one could not
    // be told from a complete one.
    if (!m_children[0] || !m_children[1])
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "ZEPCompositeDataStore lacks a child");
    // Each store is cloned through its own virtual clone(), so the copy does not share the child
    // objects. If the second clone throws, the first is freed by its holder.
    std::unique_ptr<ZEPDataStore> first = m_children[0]->clone();
    std::unique_ptr<ZEPDataStore> second = m_children[1]->clone();
    return std::unique_ptr<ZEPDataStore>(new ZEPCompositeDataStore(*this, std::move(first), std::move(second)));
}

// Inserts go to the first store, so its answer stands for the composite, even if the second store
// can be written. Without a first store nothing can be inserted, hence 1.
int ZEPCompositeDataStore::isReadOnly() const { return m_children[0] ? m_children[0]->isReadOnly() : 1; }

// ---- iteration --------------------------------------------------------------

#define ZEP_COMPOSITE_ITERATION(Create, Next, ItemType, KindValue)                               \
    std::unique_ptr<ZEPDataStore::Iterator> ZEPCompositeDataStore::Create() {                    \
        auto iterator = std::make_unique<CompositeIterator>(KindValue);                           \
        bool any = false;                                                                         \
        for (size_t i = 0; i < 2; ++i) {                                                          \
            if (!m_children[i]) continue;                                                         \
            iterator->m_children[i] = m_children[i]->Create();                                    \
            any = any || iterator->m_children[i];                                                 \
        }                                                                                         \
        if (!any) return nullptr;                                                                 \
        return iterator;                                                                          \
    }                                                                                             \
    std::unique_ptr<ItemType> ZEPCompositeDataStore::Next(Iterator& iterator) {                  \
        return nextItem<ItemType>(iterator, KindValue,                                            \
                                  [](ZEPDataStore& child, Iterator& it) { return child.Next(it); }); \
    }

// Each line makes a create and a getNext method for one item type. Create asks each store present
// for an iterator and returns null if none gives one. The getNext method passes its type's tag and
// a lambda to nextItem(), which holds the shared loop.
ZEP_COMPOSITE_ITERATION(createCrlIterator, getNextCrlItem, ZEPCrlItem, CRLS)
ZEP_COMPOSITE_ITERATION(createCertIterator, getNextCertItem, ZEPCertItem, CERTS)
ZEP_COMPOSITE_ITERATION(createKeyCertIterator, getNextKeyCertItem, ZEPKeyCertItem, KEYCERTS)
ZEP_COMPOSITE_ITERATION(createKeyCertReqIterator, getNextKeyCertReqItem, ZEPKeyCertReqItem, REQUESTS)
ZEP_COMPOSITE_ITERATION(createKeyIterator, getNextKeyItem, ZEPKeyItem, KEYS)

#undef ZEP_COMPOSITE_ITERATION

template <class Item, class Next>
std::unique_ptr<Item> ZEPCompositeDataStore::nextItem(Iterator& iterator, int kind, Next next) {
    // The reference may be an iterator of some other store, so type and tag are checked before any
    // field is used. A certificate iterator passed to getNextKeyItem() ends in the exception here.
    auto* it = dynamic_cast<CompositeIterator*>(&iterator);
    if (!it || !it->isKindOf(kIteratorName) || it->m_kind != kind)
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT,
                  "Invalid argument: ZEPCompositeDataStore::CompositeIterator expected.");
    // Stays on one store until it gives null, then moves on. With two items in the first store and
    // one in the second, four calls give the first's two, the second's one, then null. Further
    // calls give null again, because m_current remains 2.
    for (; it->m_current < 2; ++it->m_current) {
        const size_t i = it->m_current;
        // The store is checked as well as the iterator, since it may have been removed after the
        // iterator was made.
        if (!m_children[i] || !it->m_children[i]) continue;
        if (std::unique_ptr<Item> item = next(*m_children[i], *it->m_children[i])) return item;
    }
    return nullptr;
}

// ---- look-ups -----------------------------------------------------------------

#define ZEP_COMPOSITE_GET(IndexType, ItemType)                                                   \
    std::unique_ptr<ItemType> ZEPCompositeDataStore::getItem(IndexType index, const ZEPASNObject& key) { \
        for (auto& child : m_children) {                                                          \
            if (!child) continue;                                                                 \
            if (std::unique_ptr<ItemType> item = child->getItem(index, key)) return item;         \
        }                                                                                         \
        return nullptr;                                                                           \
    }

// The single-item look-ups ask the stores in order and return the first hit, so an item in the
// first store hides one with the same key in the second. An exception from the first store ends
// the look-up before the second is asked.
ZEP_COMPOSITE_GET(CrlUniqueIndex, ZEPCrlItem)
ZEP_COMPOSITE_GET(CertUniqueIndex, ZEPCertItem)
ZEP_COMPOSITE_GET(KeyCertUniqueIndex, ZEPKeyCertItem)
ZEP_COMPOSITE_GET(KeyCertReqUniqueIndex, ZEPKeyCertReqItem)
ZEP_COMPOSITE_GET(KeyUniqueIndex, ZEPKeyItem)

#undef ZEP_COMPOSITE_GET

#define ZEP_COMPOSITE_GET_ITEMS(IndexType, ContainerType)                                         \
    std::unique_ptr<ContainerType> ZEPCompositeDataStore::getItems(IndexType index, const ZEPASNObject& key) { \
        std::unique_ptr<ContainerType> result;                                                    \
        for (auto& child : m_children) {                                                          \
            if (!child) continue;                                                                 \
            std::unique_ptr<ContainerType> part = child->getItems(index, key);                    \
            if (!part) continue;                                                                  \
            if (!result) result = std::move(part);                                                \
            else moveItems(*result, *part);                                                       \
        }                                                                                         \
        return result;                                                                            \
    }

ZEP_COMPOSITE_GET_ITEMS(CertMultiIndex, ZEPCertItemContainer)
ZEP_COMPOSITE_GET_ITEMS(KeyCertMultiIndex, ZEPKeyCertItemContainer)
ZEP_COMPOSITE_GET_ITEMS(KeyCertReqMultiIndex, ZEPKeyCertReqItemContainer)

#undef ZEP_COMPOSITE_GET_ITEMS

// ---- writes -------------------------------------------------------------------

void ZEPCompositeDataStore::checkLabelFree(const ZEPASNUTF8String& label, const ZEPDataStore* except) const {
    if (!label.is_valid()) return;  // an item without a label takes none
    // The store about to be written is passed as except and skipped, so a clash inside that store
    // is not looked for here. In the other one, any of the four kinds counts: a new certificate
    // cannot take the label of a key held there.
    for (const auto& child : m_children)
        if (child && child.get() != except && holdsLabel(*child, label)) labelTaken();
}

// Finds the store by the item's label within one kind, not by the identity of the object, so a
// copy obtained earlier from getItem() works. If both stores match, the first wins. Null means
// neither has it, which update and delete report as 0.
template <class Index, class Item>
ZEPDataStore* ZEPCompositeDataStore::holderOf(Index labelIndex, const Item& stored) const {
    for (const auto& child : m_children)
        if (child && child->getItem(labelIndex, stored.getLabel())) return child.get();
    return nullptr;
}

// New items go to the first store. The label is checked against the second one beforehand, so a
// clash throws before anything is written. For a missing first store the exception is raised,
// rather than falling back to the second.
#define ZEP_COMPOSITE_INSERT(ItemType)                                                          \
    int ZEPCompositeDataStore::insertItem(const ItemType& item) {                                \
        if (!m_children[0])                                                                      \
            ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "ZEPCompositeDataStore lacks a child"); \
        checkLabelFree(item.getLabel(), m_children[0].get());                                    \
        return m_children[0]->insertItem(item);                                                  \
    }

// For the two encrypted item types the label is read from the encrypted item as it stands; no
// password is involved.
ZEP_COMPOSITE_INSERT(ZEPEncKeyCertItem)
ZEP_COMPOSITE_INSERT(ZEPEncKeyCertReqItem)
ZEP_COMPOSITE_INSERT(ZEPCertItem)
ZEP_COMPOSITE_INSERT(ZEPKeyCertItem)
ZEP_COMPOSITE_INSERT(ZEPKeyCertReqItem)
ZEP_COMPOSITE_INSERT(ZEPKeyItem)

#undef ZEP_COMPOSITE_INSERT

#define ZEP_COMPOSITE_UPDATE(StoredType, ReplacementType, LabelIndex)                            \
    int ZEPCompositeDataStore::updateItem(const StoredType& stored, const ReplacementType& replacement) { \
        ZEPDataStore* holder = holderOf(LabelIndex, stored);                                     \
        if (!holder) return 0;                                                                   \
        if (!sameLabel(stored, replacement)) checkLabelFree(replacement.getLabel(), holder);     \
        return holder->updateItem(stored, replacement);                                          \
    }

ZEP_COMPOSITE_UPDATE(ZEPCertItem, ZEPCertItem, CERT_INDEX_LABEL)
ZEP_COMPOSITE_UPDATE(ZEPKeyCertItem, ZEPKeyCertItem, KEYCERT_INDEX_LABEL)
ZEP_COMPOSITE_UPDATE(ZEPKeyCertReqItem, ZEPKeyCertReqItem, KEYCERTREQ_INDEX_LABEL)
ZEP_COMPOSITE_UPDATE(ZEPKeyCertReqItem, ZEPCertItem, KEYCERTREQ_INDEX_LABEL)
ZEP_COMPOSITE_UPDATE(ZEPKeyItem, ZEPKeyItem, KEY_INDEX_LABEL)

#undef ZEP_COMPOSITE_UPDATE

#define ZEP_COMPOSITE_DELETE(ItemType, LabelIndex)                                               \
    int ZEPCompositeDataStore::deleteItem(const ItemType& item) {                                \
        ZEPDataStore* holder = holderOf(LabelIndex, item);                                       \
        return holder ? holder->deleteItem(item) : 0;                                            \
    }

ZEP_COMPOSITE_DELETE(ZEPCertItem, CERT_INDEX_LABEL)
ZEP_COMPOSITE_DELETE(ZEPKeyCertItem, KEYCERT_INDEX_LABEL)
ZEP_COMPOSITE_DELETE(ZEPKeyCertReqItem, KEYCERTREQ_INDEX_LABEL)

#undef ZEP_COMPOSITE_DELETE

int ZEPCompositeDataStore::setDefaultItem(const ZEPStoreItem* item) {
    // Remains null if no item is given, which below means "clear the default everywhere".
    ZEPDataStore* holder = nullptr;
    if (item) {
        // The item's dynamic type selects the label index to search. Any other type, such as a key
        // or a request, is refused with an exception.
        if (dynamic_cast<const ZEPCertItem*>(item)) holder = holderOf(CERT_INDEX_LABEL, *item);
        else if (dynamic_cast<const ZEPKeyCertItem*>(item)) holder = holderOf(KEYCERT_INDEX_LABEL, *item);
        else ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "a default item is a certificate or key-certificate item");
        if (!holder) return 0;
        // Checked before the loop below, so a refusal leaves the current default in the other
        // store as it was.
        if (holder->isReadOnly()) ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, "the store holding the item is read-only");
    }
    // One default is wanted across both stores, so the other store drops its own first. A
    // read-only store is left out, since it would refuse the write, and keeps whatever mark it
    // has.
    for (auto& child : m_children)
        if (child && child.get() != holder && !child->isReadOnly()) child->setDefaultItem(nullptr);
    // The holder clears its own older default while setting the new one. With a null item both
    // writable stores were cleared in the loop, and 1 reports success.
    return holder ? holder->setDefaultItem(item) : 1;
}

// ---- the rest -----------------------------------------------------------------

void ZEPCompositeDataStore::login(const ZEPPasswordEncryptor& password) {
    // The password goes to the first store alone; a second store that needs a login has to get it
    // directly, for example through get_child(). Without a first store the call does nothing.
    if (m_children[0]) m_children[0]->login(password);
}

void ZEPCompositeDataStore::changePassword(const ZEPPasswordEncryptor& oldPassword,
                                           const ZEPPasswordEncryptor& newPassword) {
    // Throws where login() stays silent: returning normally would let the caller believe that the
    // password had been changed.
    if (!m_children[0])
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "ZEPCompositeDataStore lacks a child");
    m_children[0]->changePassword(oldPassword, newPassword);
}

int ZEPCompositeDataStore::isKindOf(const char* className) const {
    // Matches this class's own name and no other, so the name of the base class gives 0.
    return className && std::strcmp(className, "ZEPCompositeDataStore") == 0;
}

ZEPString ZEPCompositeDataStore::getInstanceName() const { return "ZEPCompositeDataStore"; }

const ZEPKRYAlgorithmFactory* ZEPCompositeDataStore::getAlgorithmFactory() const {
    // A factory set on the composite takes precedence over the first store's. The result is null
    // if neither has one, and the second store's factory is not considered.
    if (const ZEPKRYAlgorithmFactory* own = ZEPDataStore::getAlgorithmFactory()) return own;
    return m_children[0] ? m_children[0]->getAlgorithmFactory() : nullptr;
}
