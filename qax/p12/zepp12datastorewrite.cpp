// ZEPP12DataStoreImpl: inserts, updates and deletions. Every write checks
// everything first and then changes the contents in one step (written at
// once with auto-commit on), so that a refused or failed write leaves the
// store as it was.
#include <algorithm>

#include "zepasnutility.h"
#include "zepdberror.h"
#include "zepkrypbe.h"
#include "zepp12.h"
#include "zepp12datastoreimpl.h"
#include "zepp12storeinternal.h"

using namespace zepp12store;

namespace {

// A missing label and an empty one are refused alike, because findEntry and checkLabelFree tell
// entries apart by their labels.
std::string requireLabel(const ZEPStoreItem& item) {
    std::optional<std::string> label = labelText(item.getLabel());
    if (!label || label->empty()) badArgument("an item of a PKCS #12 store needs a label");
    return *label;
}

// Takes the buffer by value, so that an encoding can be marked on its way from the encoder to the
// caller.
ZEPBuffer sensitive(ZEPBuffer buffer) {
    buffer.setSensitiveData();
    return buffer;
}

// The private key of an item as PrivateKeyInfo DER, through the item's own
// (possibly overridden) key operation.
template <class Item>
ZEPBuffer privateKeyInfoOf(const Item& item) {
    // Both forms of the key are marked as sensitive: the structure when it is built, its encoding
    // before it is returned.
    ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
    item.getKeyInfo(info);
    return sensitive(ZEPASNUtility::getDEREncoding(info));
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks

void ZEPP12DataStoreImpl::checkWritable() const {
    // The write methods call this before they extract or decrypt a key, so a read-only store
    // refuses without handling key material.
    if (m_shared->storage.isReadOnly())
        ZEP_THROW(ZEPDBException, ZEPP12_ERR_READ_ONLY, "PKCS #12 store opened read-only");
}

// Finds an entry by kind and label alone; the certificate and key of the item are not compared
// with the stored ones. An item without a label matches nothing, and an entry without a label is
// never found. NO_BAG stands here for "no entry", which the callers turn into a result of 0.
size_t ZEPP12DataStoreImpl::findEntry(int kind, const ZEPStoreItem& item) const {
    std::optional<std::string> label = labelText(item.getLabel());
    if (!label) return NO_BAG;
    const std::vector<Entry>& entries = m_shared->entries;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == kind && entries[i].label == label) return i;
    return NO_BAG;
}

// A label is unique across all kinds but CRLs: with a certificate "web" stored, a key item "web"
// is refused as well, although findEntry could tell the two apart by kind. An update passes its
// own index as except, so that it may keep its label.
void ZEPP12DataStoreImpl::checkLabelFree(const std::string& label, size_t except) const {
    const std::vector<Entry>& entries = m_shared->entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i == except || entries[i].kind == KIND_CRL) continue;
        if (entries[i].label && *entries[i].label == label)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_DUP_LABEL, "label in use: " + label);
    }
}

// Looks at plain certificates and key-certificate pairs alike, so a certificate stored with its
// key cannot be added again on its own. The tbs test comes before the issuerSerial test because a
// copy of a stored certificate matches both, and the order decides which of the two errors it
// gets.
void ZEPP12DataStoreImpl::checkCertificateFree(const Entry& entry, size_t except) const {
    const std::vector<Entry>& entries = m_shared->entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i == except || (entries[i].kind != KIND_CERT && entries[i].kind != KIND_KEYCERT)) continue;
        if (entries[i].facts.tbs == entry.facts.tbs)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE, "certificate already in the store");
        if (entries[i].facts.issuerSerial == entry.facts.issuerSerial)
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_DUP_ISSUER_AND_SERIAL,
                      "a certificate of that issuer and serial number is already in the store");
    }
}

// The entries items are to become (at index except; NO_BAG for a new one),
// after the checks every write of such an item makes: a label, free for it,
// and for a certificate one that is not in the store yet.

ZEPP12DataStoreImpl::Entry ZEPP12DataStoreImpl::certEntry(const ZEPCertItem& item, size_t except) const {
    std::string label = requireLabel(item);
    // The bag positions are not known yet; insertEntry or replaceEntry fills in bag and keyBag.
    Entry entry;
    entry.kind = KIND_CERT;
    entry.facts = certificateFacts(item.getCertificateDER());
    checkLabelFree(label, except);
    checkCertificateFree(entry, except);
    entry.label = label;
    entry.flags = itemFlags(item);
    return entry;
}

// Here kind decides how der is read. Only certificates are held to be unique: two equal requests
// may be stored as long as their labels differ.
ZEPP12DataStoreImpl::Entry ZEPP12DataStoreImpl::pairEntry(int kind, const ZEPBuffer& der,
                                                          const ZEPBuffer& privateKeyInfo, const ZEPStoreItem& item,
                                                          size_t except) const {
    std::string label = requireLabel(item);
    Entry entry;
    entry.kind = kind;
    entry.facts = kind == KIND_KEYCERT ? certificateFacts(der) : requestFacts(der);
    // Building the key object here means that a key that cannot be read fails the write before the
    // contents are touched.
    entry.key = ZEPKRYKey::fromPrivateKeyInfo(privateKeyInfo, factory());
    checkLabelFree(label, except);
    if (kind == KIND_KEYCERT) checkCertificateFree(entry, except);
    entry.label = label;
    entry.flags = itemFlags(item);
    return entry;
}

// Hands the encoding back through privateKeyInfo, so that the bytes put into the bag are the very
// ones the entry's key was built from. Asking the item again would run its key operation, possibly
// an overridden one, a second time.
ZEPP12DataStoreImpl::Entry ZEPP12DataStoreImpl::keyEntry(const ZEPKeyItem& item, size_t except,
                                                         ZEPBuffer& privateKeyInfo) const {
    std::string label = requireLabel(item);
    privateKeyInfo = privateKeyInfoOf(item);
    Entry entry;
    entry.kind = KIND_KEY;
    entry.key = ZEPKRYKey::fromPrivateKeyInfo(privateKeyInfo, factory());
    // Without a public part in the key, keySpki keeps its initial value.
    if (entry.key.hasPublic()) entry.keySpki = entry.key.getPublicKeyInfo();
    checkLabelFree(label, except);
    entry.label = label;
    entry.flags = itemFlags(item);
    return entry;
}

// The PrivateKeyInfo of an encrypted key handed to the store, decrypted with
// the store's password.
ZEPBuffer ZEPP12DataStoreImpl::decryptedKeyInfo(const ZEPBuffer& encryptedKeyInfo) const {
    ZEPBuffer password = m_shared->storage.getPasswordEncryptor().getPassword();
    return ZEPKRYUtility::getPrivateKeyInfo(encryptedKeyInfo, password, factory());
}

// ---------------------------------------------------------------------------
// Changing the contents

void ZEPP12DataStoreImpl::apply(const std::function<void(ZEPP12Contents&)>& change) {
    // The writes here reach the storage through this method, which first hands over the current
    // settings of this object. The function passed as change is meant to run once: the callers'
    // lambdas move bags out of their captures or erase by position, and a second run would add
    // emptied bags or erase the wrong ones. Callers touch m_shared->entries only after this
    // returns, so that an exception leaves entries and bags in step.
    ZEPP12Storage& storage = m_shared->storage;
    storage.setAutoCommit(autoCommit);
    storage.setFormatCode(formatCode);
    storage.modify(change);
}

// Appends the bags, then the entry that points to them. The primary bag must come first and the
// key bag second: with 5 bags stored, a pair gets bag 5 and keyBag 6, while a single bag gets 5
// and NO_BAG. The caller must hold the mutex, or first could be out of date by the time the bags
// are added.
int ZEPP12DataStoreImpl::insertEntry(Entry entry, std::vector<ZEPP12Bag> bags) {
    std::vector<Entry>& entries = m_shared->entries;
    const size_t first = m_shared->storage.getContents().bags.size();
    entry.bag = first;
    entry.keyBag = bags.size() > 1 ? first + 1 : NO_BAG;
    // Memory for the entry is obtained before the storage changes, so that the push_back after
    // apply needs no allocation that could fail with the bags already added.
    entries.reserve(entries.size() + 1);
    apply([&](ZEPP12Contents& contents) {
        contents.bags.reserve(contents.bags.size() + bags.size());
        for (ZEPP12Bag& bag : bags) contents.bags.push_back(std::move(bag));
    });
    entries.push_back(std::move(entry));
    return 1;
}

// The new bags take the positions of the old ones, so the positions held by other entries stay
// valid. Any bag and keyBag in the entry passed in are overwritten.
int ZEPP12DataStoreImpl::replaceEntry(size_t index, Entry entry, ZEPP12Bag primary, std::optional<ZEPP12Bag> key) {
    Entry& stored = m_shared->entries[index];
    entry.bag = stored.bag;
    entry.keyBag = stored.keyBag;
    apply([&](ZEPP12Contents& contents) {
        contents.bags[entry.bag] = std::move(primary);
        // An update of a single bag passes no key, and an entry without a key bag has no position
        // to put one in.
        if (key && entry.keyBag != NO_BAG) contents.bags[entry.keyBag] = std::move(*key);
    });
    stored = std::move(entry);
    return 1;
}

// An entry of one bag: the value under the entry's label and flags, added,
// or put in place of the stored entry's bag (which keeps its other attributes).
int ZEPP12DataStoreImpl::insertSingle(Entry entry, ZEPP12BagKind kind, const ZEPBuffer& value) {
    ZEPP12Bag bag(kind, value);
    // Label and flags are copied into the bag here because entry is moved away below.
    bag.friendlyName = entry.label;
    setBagFlags(bag, entry.flags);
    std::vector<ZEPP12Bag> bags;
    bags.push_back(std::move(bag));
    return insertEntry(std::move(entry), std::move(bags));
}

int ZEPP12DataStoreImpl::replaceSingle(size_t index, Entry entry, const ZEPBuffer& value) {
    // This is a copy; the stored bag itself changes only inside apply.
    ZEPP12Bag bag = m_shared->storage.getContents().bags[m_shared->entries[index].bag];
    bag.value = value;
    bag.friendlyName = entry.label;
    setBagFlags(bag, entry.flags);
    return replaceEntry(index, std::move(entry), std::move(bag), std::nullopt);
}

// A key bag and its certificate (or request) bag, with the label, the shared
// localKeyId and the flags; the key bag keeps what it had besides.
void ZEPP12DataStoreImpl::pairBags(ZEPP12Bag& primary, ZEPP12Bag& key, const std::string& label,
                                   unsigned flags) const {
    // The id is computed from primary.value, so callers must set that first. Both bags carry the
    // same id, by which PKCS #12 software matches a key with its certificate. The flags go to the
    // primary bag only, which is also the one setDefaultItem changes.
    ZEPBuffer id = localKeyIdOf(primary.value, factory());
    primary.friendlyName = label;
    primary.localKeyId = id;
    setBagFlags(primary, flags);
    key.friendlyName = label;
    key.localKeyId = id;
}

// ---------------------------------------------------------------------------
// Inserts

int ZEPP12DataStoreImpl::insertItem(const ZEPCertItem& item) {
    // The lock covers the checks and the change together; otherwise another thread could take the
    // same label, or move the bag positions, between the two.
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    Entry entry = certEntry(item, NO_BAG);
    return insertSingle(std::move(entry), ZEPP12BagKind::CERTIFICATE, item.getCertificateDER());
}

// Takes no lock itself, so the caller must hold the mutex. Plain and decrypted keys arrive here in
// the same form, as PrivateKeyInfo DER.
int ZEPP12DataStoreImpl::insertPair(int kind, const ZEPBuffer& der, const ZEPBuffer& privateKeyInfo,
                                    const ZEPStoreItem& item) {
    checkWritable();
    Entry entry = pairEntry(kind, der, privateKeyInfo, item, NO_BAG);
    ZEPP12Bag primary(kind == KIND_KEYCERT ? ZEPP12BagKind::CERTIFICATE : ZEPP12BagKind::REQUEST, der);
    ZEPP12Bag key(ZEPP12BagKind::KEY, privateKeyInfo);
    pairBags(primary, key, *entry.label, entry.flags);
    std::vector<ZEPP12Bag> bags;
    // insertEntry takes the first bag as the primary one and the second as the key.
    bags.push_back(std::move(primary));
    bags.push_back(std::move(key));
    return insertEntry(std::move(entry), std::move(bags));
}

int ZEPP12DataStoreImpl::insertItem(const ZEPKeyCertItem& item) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    return insertPair(KIND_KEYCERT, item.getCertificateDER(), privateKeyInfoOf(item), item);
}

int ZEPP12DataStoreImpl::insertItem(const ZEPKeyCertReqItem& item) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    ZEPBuffer privateKeyInfo = item.getKey().getPrivateKeyInfo();
    return insertPair(KIND_REQUEST, item.getCertificationRequestDER(), privateKeyInfo, item);
}

int ZEPP12DataStoreImpl::insertItem(const ZEPEncKeyCertItem& item) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    // The encrypted form is not what gets stored: the key is decrypted first and goes into a KEY
    // bag like a plain one. This happens before any change, so a failed decryption adds nothing.
    return insertPair(KIND_KEYCERT, item.getCertificateDER(), decryptedKeyInfo(item.getEncKeyInfoDER()), item);
}

int ZEPP12DataStoreImpl::insertItem(const ZEPEncKeyCertReqItem& item) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    return insertPair(KIND_REQUEST, item.getCertificationRequestDER(), decryptedKeyInfo(item.getEncKeyInfoDER()),
                      item);
}

int ZEPP12DataStoreImpl::insertItem(const ZEPKeyItem& item) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    ZEPBuffer privateKeyInfo;
    Entry entry = keyEntry(item, NO_BAG, privateKeyInfo);
    return insertSingle(std::move(entry), ZEPP12BagKind::KEY, privateKeyInfo);
}

// ---------------------------------------------------------------------------
// Updates

int ZEPP12DataStoreImpl::updateItem(const ZEPCertItem& stored, const ZEPCertItem& replacement) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    size_t index = findEntry(KIND_CERT, stored);
    // An item that is not in the store is no error; 0 says that nothing was updated.
    if (index == NO_BAG) return 0;
    // The replacement is checked against every entry but the one it replaces. Renaming "a" to "b"
    // with the same certificate therefore passes, while taking the label of another entry that is
    // not a CRL throws.
    Entry entry = certEntry(replacement, index);
    return replaceSingle(index, std::move(entry), replacement.getCertificateDER());
}

// The entry at index must have both bags, and the caller must hold the mutex. The new bags start
// as copies of the stored ones, so what is not overwritten here is kept. The kind may differ from
// the stored one, which is how a request becomes a certificate.
int ZEPP12DataStoreImpl::updatePair(int kind, size_t index, const ZEPBuffer& der, const ZEPBuffer& privateKeyInfo,
                                    const ZEPStoreItem& replacement) {
    Entry entry = pairEntry(kind, der, privateKeyInfo, replacement, index);
    const Entry& stored = m_shared->entries[index];
    const std::vector<ZEPP12Bag>& bags = m_shared->storage.getContents().bags;
    ZEPP12Bag primary = bags[stored.bag];
    primary.kind = kind == KIND_KEYCERT ? ZEPP12BagKind::CERTIFICATE : ZEPP12BagKind::REQUEST;
    // Has to be set before pairBags, which derives the id of both bags from it.
    primary.value = der;
    // What was attached to the request does not describe the certificate that takes its bag;
    // pairBags sets label and id anew afterwards.
    if (stored.kind != kind) primary.attributes.clear();  // a request bag becomes a certificate bag
    ZEPP12Bag key = bags[stored.keyBag];
    key.value = privateKeyInfo;
    pairBags(primary, key, *entry.label, entry.flags);
    return replaceEntry(index, std::move(entry), std::move(primary), std::move(key));
}

int ZEPP12DataStoreImpl::updateItem(const ZEPKeyCertItem& stored, const ZEPKeyCertItem& replacement) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    size_t index = findEntry(KIND_KEYCERT, stored);
    if (index == NO_BAG) return 0;
    return updatePair(KIND_KEYCERT, index, replacement.getCertificateDER(), privateKeyInfoOf(replacement),
                      replacement);
}

int ZEPP12DataStoreImpl::updateItem(const ZEPKeyCertReqItem& stored, const ZEPKeyCertReqItem& replacement) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    size_t index = findEntry(KIND_REQUEST, stored);
    if (index == NO_BAG) return 0;
    ZEPBuffer privateKeyInfo = replacement.getKey().getPrivateKeyInfo();
    return updatePair(KIND_REQUEST, index, replacement.getCertificationRequestDER(), privateKeyInfo, replacement);
}

// Turns a stored request into a key-certificate entry. The private key comes from the store, so
// the caller supplies only the certificate, whose item also gives the new label and flags. Bag
// positions stay the same.
int ZEPP12DataStoreImpl::updateItem(const ZEPKeyCertReqItem& stored, const ZEPCertItem& certificate) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    size_t index = findEntry(KIND_REQUEST, stored);
    if (index == NO_BAG) return 0;
    const Entry& request = m_shared->entries[index];
    ZEPBuffer privateKeyInfo = request.key.getPrivateKeyInfo();
    return updatePair(KIND_KEYCERT, index, certificate.getCertificateDER(), privateKeyInfo, certificate);
}

int ZEPP12DataStoreImpl::updateItem(const ZEPKeyItem& stored, const ZEPKeyItem& replacement) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    size_t index = findEntry(KIND_KEY, stored);
    if (index == NO_BAG) return 0;
    ZEPBuffer privateKeyInfo;
    Entry entry = keyEntry(replacement, index, privateKeyInfo);
    return replaceSingle(index, std::move(entry), privateKeyInfo);
}

// ---------------------------------------------------------------------------
// Deletions

int ZEPP12DataStoreImpl::remove(int kind, const ZEPStoreItem& item) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    size_t index = findEntry(kind, item);
    if (index == NO_BAG) return 0;
    std::vector<Entry>& entries = m_shared->entries;
    std::vector<size_t> gone{entries[index].bag};
    if (entries[index].keyBag != NO_BAG) gone.push_back(entries[index].keyBag);
    // Sorts the highest position first, since an erase moves down every bag behind it: with bags 3
    // and 4 to go, erasing 3 first would leave the old bag 5 at position 4.
    std::sort(gone.rbegin(), gone.rend());
    apply([&](ZEPP12Contents& contents) {
        for (size_t bag : gone) contents.bags.erase(contents.bags.begin() + static_cast<std::ptrdiff_t>(bag));
    });
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    // Lowers a position by one for each erased bag that lay in front of it. As gone holds old
    // positions, the old value is what they are compared with: with 3 and 4 gone, 2 stays 2 and 6
    // becomes 4. NO_BAG is no position and must stay as it is.
    auto shift = [&](size_t& bag) {
        if (bag == NO_BAG) return;
        size_t before = bag;
        for (size_t g : gone)
            if (g < before) --bag;
    };
    // Entries of every kind are adjusted, because they all index the same vector of bags.
    for (Entry& entry : entries) {
        shift(entry.bag);
        shift(entry.keyBag);
    }
    return 1;
}

// In the three deletions the item's type and label pick the entry; a certificate that differs from
// the stored one does not prevent the deletion. The result is 1 when an entry was removed and 0
// when none was found.
int ZEPP12DataStoreImpl::deleteItem(const ZEPCertItem& item) { return remove(KIND_CERT, item); }
int ZEPP12DataStoreImpl::deleteItem(const ZEPKeyCertItem& item) { return remove(KIND_KEYCERT, item); }
int ZEPP12DataStoreImpl::deleteItem(const ZEPKeyCertReqItem& item) { return remove(KIND_REQUEST, item); }

// ---------------------------------------------------------------------------
// The default key

int ZEPP12DataStoreImpl::setDefaultItem(const ZEPStoreItem* item) {
    std::lock_guard<std::recursive_mutex> lock(m_shared->mutex);
    checkWritable();
    // With a null item this stays NO_BAG, so the loop below sets no default and only clears the
    // flag of key-certificate entries.
    size_t chosen = NO_BAG;
    if (item) {
        int kind = KIND_CERT;
        // Asked first, so that a key-certificate item that also passes as a ZEPCertItem is still
        // looked up among the pairs.
        if (dynamic_cast<const ZEPKeyCertItem*>(item)) kind = KIND_KEYCERT;
        else if (!dynamic_cast<const ZEPCertItem*>(item))
            badArgument("a default item is a certificate or key-certificate item");
        chosen = findEntry(kind, *item);
        // An unknown item leaves the present default in place.
        if (chosen == NO_BAG) return 0;
    }
    std::vector<Entry>& entries = m_shared->entries;
    // Only entries whose flags really differ are collected. If pair A is the default, choosing
    // pair B lists both, while choosing A again lists nothing.
    std::vector<std::pair<size_t, unsigned>> changed;  // entry, its new flags
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned flags = entries[i].flags;
        if (i == chosen) flags |= FLAG_DEFAULT;
        else if (entries[i].kind == KIND_KEYCERT) flags &= ~FLAG_DEFAULT;
        if (flags != entries[i].flags) changed.emplace_back(i, flags);
    }
    // Nothing to change counts as success, and the storage is not touched.
    if (changed.empty()) return 1;
    apply([&](ZEPP12Contents& contents) {
        for (const auto& [index, flags] : changed) setBagFlags(contents.bags[entries[index].bag], flags);
    });
    // The flags in the entries follow those in the bags only once apply has returned.
    for (const auto& [index, flags] : changed) entries[index].flags = flags;
    return 1;
}
