// ZEPSlotDataStore: life, login and password, iteration and look-ups.
#include "zeppkcs11store.h"

#include <cstring>

#include "zepasnutility.h"
#include "zepdberror.h"
#include "zepp11internal.h"
#include "zepp11inventory.h"

using namespace zepp11;

namespace {

const char* const kStoreName = "ZEPSlotDataStore";
const char* const kIteratorName = "ZEPSlotDataStore::SlotIterator";

[[noreturn]] void badArgument(const char* text) { ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, text); }

// Narrows a look-up key to the label type. The class test has to come before the static_cast,
// which checks nothing at run time, so a key of another class is raised as a bad argument and
// never read as a string.
const ZEPASNUTF8String& labelKey(const ZEPASNObject& key) {
    if (!ZEPASNUTF8String::isSameClass(key)) badArgument("getItem by label expects ZEPASNUTF8String");
    return static_cast<const ZEPASNUTF8String&>(key);
}

bool equal(const ZEPASNObject& a, const ZEPASNObject& b) { return a.compare(b) == 0; }

// A label key that is not valid matches nothing: the comparison is skipped and the look-up goes on
// to the next item.
bool sameLabel(const ZEPStoreItem& item, const ZEPASNObject& key) {
    const ZEPASNUTF8String& label = labelKey(key);
    return label.is_valid() && equal(item.getLabel(), label);
}

// Issuer and serial number are gathered into the same structure the key is expected to have, so
// that one comparison covers both. Two certificates with serial number 5 from different issuers
// therefore do not match each other's key.
bool sameIssuerSerial(const ZEPASNx509Certificate& certificate, const ZEPASNObject& key) {
    ZEPASNIssuerAndSerialNumber id(0);
    ZEPASNUtility::getIssuerAndSerialNumber(certificate.tbsCertificate.issuer, certificate.tbsCertificate.serialNumber,
                                            id);
    return equal(id, key);
}

// Shared by plain certificates and certificates with a key, whose index enums both arrive here as
// an int. Index 0 compares the label, 2 the signed part and 3 issuer with serial number; 1, for
// instance, ends in badArgument, which does not return, so nothing needs to follow the switch.
template <class Item>
bool certMatches(const Item& item, int index, const ZEPASNObject& key) {
    switch (index) {
        case 0: return sameLabel(item, key);
        case 2: return equal(item.getCertificate().tbsCertificate, key);
        case 3: return sameIssuerSerial(item.getCertificate(), key);
        default: badArgument("unsupported index");
    }
}

// An item with no public key recorded never matches, whatever the key encodes to. Otherwise the
// DER bytes are compared, not the decoded objects.
bool spkiMatches(const StoredItem& item, const ZEPASNObject& key) {
    return !item.spki.empty() && item.spki == ZEPASNUtility::getDEREncoding(key);
}

// The store items of one kind, in the token's order.
template <class Item, class Make, class Match>
std::unique_ptr<Item> firstOf(const Inventory& inventory, ItemKind kind, Make make, Match match) {
    for (const StoredItem& stored : inventory.items()) {
        if (stored.kind != kind) continue;
        // The item is built before it is matched because most matches look at its decoded form.
        // Testing the kind first keeps objects of other kinds from being decoded at all.
        std::unique_ptr<Item> item = make(stored);
        if (match(stored, *item)) return item;
    }
    return nullptr;
}

// Collects every match, where firstOf stops at the first. Index 0 takes all items of the kind and
// ignores the key; index 2 keeps those whose public key equals it. With no match the caller gets
// an empty container, not a null pointer.
template <class Container, class Make>
std::unique_ptr<Container> allOf(const Inventory& inventory, ItemKind kind, int index, const ZEPASNObject& key,
                                 Make make) {
    if (index != 0 && index != 2) badArgument("unsupported index");
    auto result = std::make_unique<Container>();
    for (const StoredItem& stored : inventory.items())
        if (stored.kind == kind && (index == 0 || spkiMatches(stored, key))) result->add(make(stored));
    return result;
}

}  // namespace

// Walks a private copy of the inventory, so items written or deleted after the iterator was made
// do not show up in the walk or shift its position. The walking itself is done by
// ZEPSlotDataStore::next.
class ZEPSlotDataStore::SlotIterator : public ZEPDataStore::Iterator {
public:
    SlotIterator(const ZEPSlotDataStore* store, int kind, Inventory inventory)
        : m_store(store), m_kind(kind), m_inventory(std::move(inventory)) {}
    int isKindOf(const char* className) const override {
        return className && std::strcmp(className, kIteratorName) == 0;
    }
    ZEPString getInstanceName() const override { return kIteratorName; }

    // Used only to compare identity in next(), never dereferenced. An iterator made by one store
    // is thus refused by its clone, even though both use the same token.
    const ZEPSlotDataStore* m_store;
    int m_kind;
    Inventory m_inventory;  // the token as it was when the walk began
    // Index of the next entry to look at, counted over items of all kinds and not only those of
    // m_kind.
    size_t m_position = 0;
};

// ---- life -------------------------------------------------------------------------------

ZEPSlotDataStore::ZEPSlotDataStore(const ZEPSlotManager& slot) : m_token(slot.getToken()) {
    m_sessionHandle = m_token->openSession(ZEPP11_ERR_FUNCTION);
}

// Delegates first, so the object counts as constructed before login runs. If login throws, the
// destructor still runs and closes the session just opened.
ZEPSlotDataStore::ZEPSlotDataStore(const ZEPPasswordEncryptor& password, const ZEPSlotManager& slot)
    : ZEPSlotDataStore(slot) {
    login(password);
}

ZEPSlotDataStore::ZEPSlotDataStore(const ZEPSlotDataStore& other) : ZEPDataStore(other), m_token(other.m_token) {
    m_sessionHandle = m_token->openSession(ZEPP11_ERR_TOKEN);
    // The copy has a session of its own but does not ask for a PIN again. It takes a share in the
    // token's login, and m_loggedIn records whether it got one, so that the destructor gives back
    // only what this store holds.
    if (other.m_loggedIn) m_loggedIn = m_token->shareLogin();
}

ZEPSlotDataStore::~ZEPSlotDataStore() {
    // Logout needs a session that is still open, so it has to come before closeSession.
    if (m_loggedIn) m_token->logout(m_sessionHandle);
    m_token->closeSession(m_sessionHandle);
}

std::unique_ptr<ZEPDataStore> ZEPSlotDataStore::clone() const {
    return std::unique_ptr<ZEPDataStore>(new ZEPSlotDataStore(*this));
}

int ZEPSlotDataStore::isReadOnly() const { return m_token->readOnly() ? 1 : 0; }

unsigned long ZEPSlotDataStore::getSlotId() const noexcept { return m_token->slot(); }

int ZEPSlotDataStore::isKindOf(const char* className) const {
    return className && std::strcmp(className, kStoreName) == 0;
}

ZEPString ZEPSlotDataStore::getInstanceName() const { return kStoreName; }

// ---- login and password ------------------------------------------------------------------

void ZEPSlotDataStore::login(const ZEPPasswordEncryptor& password) {
    const CK_TOKEN_INFO info = m_token->info(ZEPP11_ERR_FUNCTION);
    // A token that needs no login leaves m_loggedIn false, so the destructor will not log out
    // either. The password is not even fetched in this case.
    if (!(info.flags & CKF_LOGIN_REQUIRED)) return;
    ZEPBuffer pin = password.getPassword();
    // A PIN that was given wins over the token's own PIN entry. An empty PIN on a token with a
    // protected path is passed on as a null pointer; an empty PIN on any other token is raised
    // just below.
    const bool viaPath = pin.empty() && (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH);
    if (pin.empty() && !viaPath)
        throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_PIN,
                                 "C_Login: no PIN given for " + m_token->describe());
    // A store that is logged in already does not log in a second time; the PIN is only checked,
    // and the login state of this store stays as it was.
    if (m_loggedIn) {
        m_token->checkPin(viaPath ? nullptr : &pin);
        return;
    }
    m_token->login(m_sessionHandle, viaPath ? nullptr : &pin);
    // Set only once login has returned. After a failed login the flag stays false, and the
    // destructor does not log out a login this store never had.
    m_loggedIn = true;
}

void ZEPSlotDataStore::changePassword(const ZEPPasswordEncryptor& oldPassword,
                                      const ZEPPasswordEncryptor& newPassword) {
    checkWritable();
    m_token->changePin(m_sessionHandle, oldPassword.getPassword(), newPassword.getPassword());
}

// The write methods call this before they take the write lock or read the token, so a
// write-protected token is refused before any work is done.
void ZEPSlotDataStore::checkWritable() const {
    if (m_token->readOnly()) ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, m_token->describe() + " is write-protected");
}

// ---- reading ----------------------------------------------------------------------------

Inventory ZEPSlotDataStore::readInventory() const {
    // The token is read anew on each call, with nothing kept in the store, so every look-up sees
    // its present state at the cost of a full read. Without a factory set on the store, a software
    // one is made for this read alone.
    if (const ZEPKRYAlgorithmFactory* factory = getAlgorithmFactory()) return Inventory::read(m_token, *factory);
    ZEPKRYAlgorithmFactory software;
    software.attachImpl(ZEPKRYAttachInfo::SOFTWARE());
    return Inventory::read(m_token, software);
}

std::unique_ptr<ZEPDataStore::Iterator> ZEPSlotDataStore::iterator(int kind) {
    return std::make_unique<SlotIterator>(this, kind, readInventory());
}

std::unique_ptr<ZEPDataStore::Iterator> ZEPSlotDataStore::createCrlIterator() { return iterator(KIND_CRL); }
std::unique_ptr<ZEPDataStore::Iterator> ZEPSlotDataStore::createCertIterator() { return iterator(KIND_CERT); }
std::unique_ptr<ZEPDataStore::Iterator> ZEPSlotDataStore::createKeyCertIterator() { return iterator(KIND_KEYCERT); }
std::unique_ptr<ZEPDataStore::Iterator> ZEPSlotDataStore::createKeyCertReqIterator() {
    return iterator(KIND_REQUEST);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPSlotDataStore::createKeyIterator() { return iterator(KIND_KEY); }

namespace {

// Declared without a general definition: the item type picks one of the specialisations below by
// return type alone, and an item type without one fails at link time. They have to stand before
// next(), which uses them.
template <class Item>
std::unique_ptr<Item> makeOf(const StoredItem& stored);
template <>
std::unique_ptr<ZEPCrlItem> makeOf(const StoredItem& s) { return crlItemOf(s); }
template <>
std::unique_ptr<ZEPCertItem> makeOf(const StoredItem& s) { return certItemOf(s); }
template <>
std::unique_ptr<ZEPKeyCertItem> makeOf(const StoredItem& s) { return keyCertItemOf(s); }
template <>
std::unique_ptr<ZEPKeyCertReqItem> makeOf(const StoredItem& s) { return requestItemOf(s); }
template <>
std::unique_ptr<ZEPKeyItem> makeOf(const StoredItem& s) { return keyItemOf(s); }

}  // namespace

template <class Item>
std::unique_ptr<Item> ZEPSlotDataStore::next(Iterator& iterator, int kind) {
    auto* it = dynamic_cast<SlotIterator*>(&iterator);
    // Three things must hold: the iterator is of this class, was made by this very store, and was
    // made for this kind. A certificate iterator handed to getNextKeyItem is raised as an error
    // instead of giving an empty walk.
    if (!it || it->m_store != this || it->m_kind != kind) badArgument("Invalid argument: SlotIterator expected.");
    const auto& items = it->m_inventory.items();
    while (it->m_position < items.size()) {
        // The position moves on before the item is built, so an item that fails to build is not
        // tried again by the next call. With entries KEY, CERT, CRL, CERT, a certificate walk
        // returns the second entry (position 2), then the fourth (position 4), then null.
        const StoredItem& stored = items[it->m_position++];
        if (stored.kind == kind) return makeOf<Item>(stored);
    }
    return nullptr;
}

std::unique_ptr<ZEPCrlItem> ZEPSlotDataStore::getNextCrlItem(Iterator& iterator) {
    return next<ZEPCrlItem>(iterator, KIND_CRL);
}
std::unique_ptr<ZEPCertItem> ZEPSlotDataStore::getNextCertItem(Iterator& iterator) {
    return next<ZEPCertItem>(iterator, KIND_CERT);
}
std::unique_ptr<ZEPKeyCertItem> ZEPSlotDataStore::getNextKeyCertItem(Iterator& iterator) {
    return next<ZEPKeyCertItem>(iterator, KIND_KEYCERT);
}
std::unique_ptr<ZEPKeyCertReqItem> ZEPSlotDataStore::getNextKeyCertReqItem(Iterator& iterator) {
    return next<ZEPKeyCertReqItem>(iterator, KIND_REQUEST);
}
std::unique_ptr<ZEPKeyItem> ZEPSlotDataStore::getNextKeyItem(Iterator& iterator) {
    return next<ZEPKeyItem>(iterator, KIND_KEY);
}

// ---- look-ups -----------------------------------------------------------------------------

std::unique_ptr<ZEPCrlItem> ZEPSlotDataStore::getItem(CrlUniqueIndex index, const ZEPASNObject& key) {
    // Checked before the token is read; the lambda below relies on it, since it treats whatever is
    // not the label index as the signed part.
    if (index != CRL_INDEX_LABEL && index != CRL_INDEX_TBS) badArgument("unsupported index");
    return firstOf<ZEPCrlItem>(readInventory(), KIND_CRL, crlItemOf, [&](const StoredItem&, const ZEPCrlItem& item) {
        return index == CRL_INDEX_LABEL ? sameLabel(item, key) : equal(item.getCrl().tbsCertList, key);
    });
}

std::unique_ptr<ZEPCertItem> ZEPSlotDataStore::getItem(CertUniqueIndex index, const ZEPASNObject& key) {
    return firstOf<ZEPCertItem>(readInventory(), KIND_CERT, certItemOf,
                                [&](const StoredItem&, const ZEPCertItem& item) { return certMatches(item, index, key); });
}

std::unique_ptr<ZEPKeyCertItem> ZEPSlotDataStore::getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) {
    return firstOf<ZEPKeyCertItem>(
        readInventory(), KIND_KEYCERT, keyCertItemOf,
        [&](const StoredItem&, const ZEPKeyCertItem& item) { return certMatches(item, index, key); });
}

std::unique_ptr<ZEPKeyCertReqItem> ZEPSlotDataStore::getItem(KeyCertReqUniqueIndex index, const ZEPASNObject& key) {
    if (index != KEYCERTREQ_INDEX_LABEL && index != KEYCERTREQ_INDEX_SPKI) badArgument("unsupported index");
    return firstOf<ZEPKeyCertReqItem>(readInventory(), KIND_REQUEST, requestItemOf,
                                      [&](const StoredItem& stored, const ZEPKeyCertReqItem& item) {
                                          // A request can be found by the public key inside the
                                          // request itself or by the one recorded for the stored
                                          // item; either match is enough.
                                          return index == KEYCERTREQ_INDEX_LABEL
                                                     ? sameLabel(item, key)
                                                     : equal(item.getCertificationRequestInfo().subjectPKInfo, key) ||
                                                           spkiMatches(stored, key);
                                      });
}

std::unique_ptr<ZEPKeyItem> ZEPSlotDataStore::getItem(KeyUniqueIndex index, const ZEPASNObject& key) {
    if (index != KEY_INDEX_LABEL && index != KEY_INDEX_SPKI) badArgument("unsupported index");
    return firstOf<ZEPKeyItem>(readInventory(), KIND_KEY, keyItemOf,
                               [&](const StoredItem& stored, const ZEPKeyItem& item) {
                                   // A bare key has no certificate or request to compare with, so
                                   // the public key recorded in the inventory is the only source
                                   // for this index.
                                   return index == KEY_INDEX_LABEL ? sameLabel(item, key) : spkiMatches(stored, key);
                               });
}

std::unique_ptr<ZEPCertItemContainer> ZEPSlotDataStore::getItems(CertMultiIndex index, const ZEPASNObject& key) {
    return allOf<ZEPCertItemContainer>(readInventory(), KIND_CERT, index, key, certItemOf);
}

std::unique_ptr<ZEPKeyCertItemContainer> ZEPSlotDataStore::getItems(KeyCertMultiIndex index, const ZEPASNObject& key) {
    return allOf<ZEPKeyCertItemContainer>(readInventory(), KIND_KEYCERT, index, key, keyCertItemOf);
}

std::unique_ptr<ZEPKeyCertReqItemContainer> ZEPSlotDataStore::getItems(KeyCertReqMultiIndex index,
                                                                       const ZEPASNObject& key) {
    return allOf<ZEPKeyCertReqItemContainer>(readInventory(), KIND_REQUEST, index, key, requestItemOf);
}
