/*
 * Serves certificate, key-certificate, request and CRL items out of the tables of a key database,
 * and writes changes to them back through a manager that the store owns. Reads fetch a record's
 * DER from the connection, and makeItem turns it into an item of the wanted kind, or null when the
 * record is of another kind. Items carry their origin (database id, record id and the bytes they
 * were read from), which later lets an update find the same record and merge only what the caller
 * changed. Writes build a RecordParts, encrypt the private key where needed, and hand the DER to
 * the manager. Password and password stamp are shared state under a mutex and are copied out as a
 * pair, so that a key is encrypted under the password its stamp belongs to.
 */
#include "zepdbdatastore.h"

#include <openssl/crypto.h>

#include <cstring>

#include "zepasnutility.h"
#include "zepdbitems.h"
#include "zepdbrecord.h"
#include "zepexception.h"
#include "zepkrypbe.h"

using namespace zepdb;

namespace {

// The kinds of items and where their records are.
enum Kind { CRLS, CERTS, KEYCERTS, REQUESTS };

// Stands for "no record choice": CRL records have none, and setDefaultItem holds it while no item
// is given.
constexpr int kNoChoice = -1;
constexpr const char* kStoreName = "ZEPDBDataStore";
constexpr const char* kIteratorName = "ZEPDBDataStore::Iterator";
// Records an iterator reads at once.
constexpr size_t kReadAhead = 64;

// CERTS and KEYCERTS share the KEYS table, so a scan or look-up for one can meet records of the
// other. The record's choice, compared with choiceOf, tells them apart.
ZEPDBTable tableOf(Kind kind) {
    return kind == CRLS ? ZEPDBTable::CRLS : kind == REQUESTS ? ZEPDBTable::REQUESTS : ZEPDBTable::KEYS;
}

int choiceOf(Kind kind) {
    switch (kind) {
    case CERTS: return ZEPASNKeyRecordChoice::CERTIFICATE;
    case KEYCERTS: return ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY;
    case REQUESTS: return ZEPASNKeyRecordChoice::KEY_PAIR;
    default: return kNoChoice;
    }
}

// Being noreturn, it can end a branch of a function that must return a value, and keyAs can
// dereference its pointer after the check.
[[noreturn]] void badArgument(const char* text) { ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, text); }

// Returns a reference to the caller's own object, not a copy, so the result is valid only as long
// as key is. A key of any other type ends in ZEP_ERR_BAD_ARGUMENT with the given text.
template <class T>
const T& keyAs(const ZEPASNObject& key, const char* what) {
    auto* typed = dynamic_cast<const T*>(&key);
    if (!typed) badArgument(what);
    return *typed;
}

ZEPString labelKey(const ZEPASNObject& key) {
    return ZEPASNUtility::getAsString(keyAs<ZEPASNUTF8String>(key, "a label is looked up by a ZEPASNUTF8String"));
}

ZEPBuffer derOf(const ZEPASNObject& o) { return ZEPASNUtility::getDEREncoding(o); }

RecordParts partsOf(ZEPDBTable table, const ZEPBuffer& der) {
    return table == ZEPDBTable::CRLS ? readCrlRecord(der) : readKeyRecord(der);
}

long flagsOf(const ZEPStoreItem& item) {
    long flags = 0;
    if (item.isTrusted()) flags |= ZEPASNKeyRecordFlags::TRUSTED;
    if (item.isDefault()) flags |= ZEPASNKeyRecordFlags::DEFAULT;
    return flags;
}

// Fills in only what the item kinds have in common; the caller adds the certificate, request or
// encrypted key. A request record is written with flags 0, since the trusted and default marks are
// not taken from request items.
RecordParts partsOf(const ZEPStoreItem& item, int choice) {
    RecordParts p;
    p.choice = choice;
    p.label = item.getLabelAsString();
    p.flags = choice == ZEPASNKeyRecordChoice::KEY_PAIR ? 0 : flagsOf(item);
    return p;
}

// The stored record with what the caller changed in its item (wanted against
// before, the record as the item was read) and nothing else.
RecordParts merge(const RecordParts& current, const RecordParts& before, const RecordParts& wanted) {
    // Starting from the current record keeps its choice and whatever another writer changed since
    // the item was read.
    RecordParts out = current;
    if (wanted.label != before.label) out.label = wanted.label;
    // Each bit is judged alone. Say the item was read with TRUSTED set and DEFAULT clear, the
    // caller clears TRUSTED, and the stored record has gained DEFAULT meanwhile. The XOR then
    // shows TRUSTED only, so the result loses TRUSTED and keeps DEFAULT. Bits other than these two
    // stay as stored.
    for (long bit : {long(ZEPASNKeyRecordFlags::TRUSTED), long(ZEPASNKeyRecordFlags::DEFAULT)})
        if ((wanted.flags ^ before.flags) & bit) out.flags = (out.flags & ~bit) | (wanted.flags & bit);
    if (wanted.certificate != before.certificate) out.certificate = wanted.certificate;
    if (wanted.encryptedKey != before.encryptedKey) out.encryptedKey = wanted.encryptedKey;
    if (wanted.request != before.request) out.request = wanted.request;
    return out;
}

// Raised inside a change when the record turns out to be of another kind.
struct NotThere {};

}  // namespace

// Holds the position of one pass over one kind of item. The store's next() does the work; this
// class keeps the state between calls, and records of another kind in the same table are passed
// over there.
class ZEPDBDataStore::DBIterator : public ZEPDataStore::Iterator {
public:
    DBIterator(const ZEPDBDataStore* store, Kind kind) : m_store(store), m_kind(kind), m_cursor(tableOf(kind)) {}
    int isKindOf(const char* className) const override {
        return className && std::strcmp(className, kIteratorName) == 0;
    }
    ZEPString getInstanceName() const override { return kIteratorName; }

    // Compared with the store that is asked for the next item, so an iterator cannot be used on
    // another store, not even on a clone.
    const ZEPDBDataStore* m_store;
    Kind m_kind;
    ZEPDBCursor m_cursor;
    // Records read ahead in one look at the table, handed out while the
    // database is at the generation they were read in; lastId is the last
    // one handed out.
    std::vector<ZEPDBRecordView> m_ahead;
    // Index of the next record to hand out. Equal to m_ahead.size() it means the batch is used up,
    // which also holds at the start, when both are 0, and so triggers the first read.
    size_t m_next = 0;
    uint64_t m_generation = 0;
    // Starts at 0 and is copied into the cursor before each read, so it decides where reading goes
    // on.
    uint64_t m_lastId = 0;
};

// Result of locate. The id stays 0 when nothing was looked for, and fromDatabase likewise treats a
// record id of 0 as no record.
struct ZEPDBDataStore::Located {
    uint64_t id = 0;
};

// What an update is to write: the parts of the replacement, and the record
// as the stored item was read when it came from this database.
struct ZEPDBDataStore::Wish {
    RecordParts parts;
    bool haveBefore = false;
    RecordParts before;
    bool keyEncrypted = false;  // by this store, under the password of creds
    // A copy taken once for the whole write, so a password change in another thread cannot
    // separate the password used for the key from the stamp sent with it.
    Credentials creds;

    // The password stamp to write under: the key's password when this store encrypted it.
    const ZEPBuffer* stamp() const { return keyEncrypted ? &creds.stamp : nullptr; }
};

namespace {

// A new item of the kind for a record.
std::unique_ptr<ZEPStoreItem> itemOf(Kind kind, const PartViews& parts, ItemOrigin origin, const KeySource& source) {
    switch (kind) {
    case CRLS: return std::make_unique<DBCrlItem>(parts);
    case CERTS: return std::make_unique<DBCertItem>(parts, std::move(origin));
    case KEYCERTS: return std::make_unique<DBKeyCertItem>(parts, std::move(origin), source);
    case REQUESTS: return std::make_unique<DBKeyCertReqItem>(parts, std::move(origin), source);
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

// The cast is unchecked. It holds because makeItem derives the kind from the same Item through
// kindOf, and itemOf builds the class that goes with that kind. A null pointer passes through as
// null.
template <class Item>
std::unique_ptr<Item> downcast(std::unique_ptr<ZEPStoreItem> item) {
    return std::unique_ptr<Item>(static_cast<Item*>(item.release()));
}

// Whatever type is not named here counts as REQUESTS, so a further item type needs a branch of its
// own or it would be cast to the wrong class.
template <class Item>
constexpr Kind kindOf() {
    if constexpr (std::is_same_v<Item, ZEPCrlItem>) return CRLS;
    else if constexpr (std::is_same_v<Item, ZEPCertItem>) return CERTS;
    else if constexpr (std::is_same_v<Item, ZEPKeyCertItem>) return KEYCERTS;
    else return REQUESTS;
}

}  // namespace

// ---- construction ---------------------------------------------------------

ZEPDBDataStore::ZEPDBDataStore(const ZEPDBManager* manager, const ZEPPasswordEncryptor& password, bool strongFormat)
    : ZEPDBDataStore(std::unique_ptr<ZEPDBManager>(manager ? manager->clone() : nullptr), password, strongFormat) {}

// The initialisers allow for a null manager so that the check in the body can report it as a bad
// argument instead of the connection being reached through null. The database id is read from the
// member m_manager, which therefore has to be declared, and so initialised, ahead of m_databaseId.
ZEPDBDataStore::ZEPDBDataStore(std::unique_ptr<ZEPDBManager> manager, const ZEPPasswordEncryptor& password,
                               bool strongFormat)
    : m_manager(std::move(manager)),
      m_databaseId(std::make_shared<const ZEPBuffer>(m_manager ? m_manager->getConnection().getDatabaseId()
                                                               : ZEPBuffer())),
      m_strongFormat(strongFormat) {
    if (!m_manager) badArgument("a key-database store needs a manager");
    // No lock is needed here, as no other thread can know the object yet.
    m_credentials.password = std::make_shared<const ZEPPasswordEncryptor>(password);
    m_credentials.stamp = m_manager->getConnection().getPasswordStamp();
}

// The copy gets a manager of its own but shares the database id, so items read through either
// store are recognised by the other as coming from the same database. The credentials go through
// the locking accessor because the other store may be changing its password at this moment.
ZEPDBDataStore::ZEPDBDataStore(const ZEPDBDataStore& other)
    : ZEPDataStore(other),
      m_manager(other.m_manager->clone()),
      m_databaseId(other.m_databaseId),
      m_strongFormat(other.m_strongFormat),
      m_credentials(other.credentials()) {}

ZEPDBDataStore::~ZEPDBDataStore() = default;

std::unique_ptr<ZEPDataStore> ZEPDBDataStore::clone() const {
    return std::unique_ptr<ZEPDataStore>(new ZEPDBDataStore(*this));
}

int ZEPDBDataStore::isReadOnly() const { return m_manager->isReadOnly() ? 1 : 0; }

int ZEPDBDataStore::isKindOf(const char* className) const {
    return className && std::strcmp(className, kStoreName) == 0;
}

ZEPString ZEPDBDataStore::getInstanceName() const { return kStoreName; }

// A factory set on the store itself goes before the manager's.
const ZEPKRYAlgorithmFactory* ZEPDBDataStore::getAlgorithmFactory() const {
    const ZEPKRYAlgorithmFactory* own = ZEPDataStore::getAlgorithmFactory();
    return own ? own : &m_manager->getAlgorithmFactory();
}

// Copies password and stamp under one lock, so the caller gets two values that belong together.
ZEPDBDataStore::Credentials ZEPDBDataStore::credentials() const {
    ZEPMutexLock lock(m_mutex);
    return m_credentials;
}

// The shared pointer keeps this password alive for its holder even after takeNewPassword has put
// another in its place.
std::shared_ptr<const ZEPPasswordEncryptor> ZEPDBDataStore::password() const {
    ZEPMutexLock lock(m_mutex);
    return m_credentials.password;
}

// For a record whose bytes the caller owns. They move into a shared buffer marked as sensitive,
// which the item's origin then keeps alive.
template <class Item>
std::unique_ptr<Item> ZEPDBDataStore::makeItem(uint64_t recordId, ZEPBuffer der) const {
    auto own = std::make_shared<ZEPBuffer>(std::move(der));
    own->setSensitiveData();
    // Taken after the bytes have reached their final buffer and before own is moved from in the
    // call below, where the order in which arguments are evaluated is not fixed.
    const std::string_view view = own->view();
    return makeItem<Item>(recordId, std::move(own), view);
}

// Returns null when a key record's choice is not that of Item. Scans take this as "skip the
// record" and look-ups as "not found". The keep handle owns the memory that der points into.
template <class Item>
std::unique_ptr<Item> ZEPDBDataStore::makeItem(uint64_t recordId, std::shared_ptr<const void> keep,
                                               std::string_view der) const {
    constexpr Kind kind = kindOf<Item>();
    // The parts are views of der (or of the decoded copy where the walk does
    // not read the record); the item shares der with its origin.
    RecordParts decoded;
    PartViews parts;
    if (!(kind == CRLS ? viewCrlRecord(der, parts) : viewKeyRecord(der, parts))) {
        decoded = partsOf(tableOf(kind), ZEPBuffer(der));
        // These views point into decoded, which is declared outside the block so that it outlives
        // the item's construction below.
        parts = viewsOf(decoded);
    }
    // CRL records have a table to themselves and carry no choice to compare.
    if (kind != CRLS && parts.choice != choiceOf(kind)) return nullptr;
    // Moving keep hands over ownership without moving the bytes, so der and the parts viewed from
    // it stay valid.
    ItemOrigin origin{m_databaseId, recordId, std::move(keep), der};
    // The item gets the password that is current when it is made.
    return downcast<Item>(itemOf(kind, parts, std::move(origin), KeySource{password(), m_manager->shareAlgorithmFactory()}));
}

// ---- iteration ------------------------------------------------------------

std::unique_ptr<ZEPDataStore::Iterator> ZEPDBDataStore::createCrlIterator() {
    return std::make_unique<DBIterator>(this, CRLS);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPDBDataStore::createCertIterator() {
    return std::make_unique<DBIterator>(this, CERTS);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPDBDataStore::createKeyCertIterator() {
    return std::make_unique<DBIterator>(this, KEYCERTS);
}
std::unique_ptr<ZEPDataStore::Iterator> ZEPDBDataStore::createKeyCertReqIterator() {
    return std::make_unique<DBIterator>(this, REQUESTS);
}
// There are no items of a bare key here: a private key is stored together with its certificate or
// request. Callers have to expect null.
std::unique_ptr<ZEPDataStore::Iterator> ZEPDBDataStore::createKeyIterator() { return nullptr; }

// Returns the next item of the kind or null at the end of the table. One call may pass over many
// records, since the KEYS table mixes two kinds.
template <class Item>
std::unique_ptr<Item> ZEPDBDataStore::next(Iterator& iterator, int kind) {
    auto* it = dynamic_cast<DBIterator*>(&iterator);
    if (!it || it->m_store != this || it->m_kind != kind) badArgument("not an iterator of this store over this kind");
    ZEPDBConnection& db = m_manager->getConnection();
    for (;;) {
        // A batch is used only while the database generation is the one it was read at. With 64
        // records read and 10 handed out, a commit by anyone makes the other 54 be dropped and
        // read again from after the tenth, so a removed or altered record is not handed out from
        // the old batch.
        if (it->m_next == it->m_ahead.size() || db.getGeneration() != it->m_generation) {
            // Read ahead again from the last record handed out: a change
            // committed meanwhile is met as the cursor meets it.
            it->m_cursor.lastId = it->m_lastId;
            it->m_next = 0;
            if (!db.next(it->m_cursor, it->m_ahead, kReadAhead, &it->m_generation)) return nullptr;
        }
        // The index moves on before the item is made, and keep is moved out of the entry, so an
        // entry is used once.
        ZEPDBRecordView& record = it->m_ahead[it->m_next++];
        // Set before the kind is checked: records that makeItem turns down count as passed too,
        // otherwise a new read would meet them again. It also means that a record whose decoding
        // throws is behind the iterator at the next call.
        it->m_lastId = record.id;
        if (auto item = makeItem<Item>(record.id, std::move(record.keep), record.der)) return item;
    }
}

std::unique_ptr<ZEPCrlItem> ZEPDBDataStore::getNextCrlItem(Iterator& iterator) {
    return next<ZEPCrlItem>(iterator, CRLS);
}
std::unique_ptr<ZEPCertItem> ZEPDBDataStore::getNextCertItem(Iterator& iterator) {
    return next<ZEPCertItem>(iterator, CERTS);
}
std::unique_ptr<ZEPKeyCertItem> ZEPDBDataStore::getNextKeyCertItem(Iterator& iterator) {
    return next<ZEPKeyCertItem>(iterator, KEYCERTS);
}
std::unique_ptr<ZEPKeyCertReqItem> ZEPDBDataStore::getNextKeyCertReqItem(Iterator& iterator) {
    return next<ZEPKeyCertReqItem>(iterator, REQUESTS);
}
std::unique_ptr<ZEPKeyItem> ZEPDBDataStore::getNextKeyItem(Iterator&) {
    badArgument("a key database has no key items to iterate over");
}

// ---- look-ups ---------------------------------------------------------------

template <class Item>
std::unique_ptr<Item> ZEPDBDataStore::keyTableItem(int index, const ZEPASNObject& key) {
    ZEPDBConnection& db = m_manager->getConnection();
    ZEPDBRecord record;
    bool found = false;
    // The index comes as a plain int because the unique indexes of certificates and of
    // key-certificates share this code. An index or key type that does not fit throws, while a key
    // that matches no record gives null.
    switch (index) {
    case 0:
        // The label is searched for in the whole KEYS table. If it belongs to a record of the
        // other kind, makeItem returns null at the end, and the caller sees "not found".
        found = db.getByLabel(ZEPDBTable::KEYS, labelKey(key), record);
        break;
    case 2:
        found = db.getByKey(ZEPDBTable::KEYS,
                            {ZEPDBKeyKind::UNSIGNED_CERTIFICATE,
                             derOf(keyAs<ZEPASNTBSCertificate>(key, "index 2 takes a ZEPASNTBSCertificate"))},
                            record);
        break;
    case 3:
        found = db.getByKey(
            ZEPDBTable::KEYS,
            {ZEPDBKeyKind::ISSUER_AND_SERIAL,
             derOf(keyAs<ZEPASNIssuerAndSerialNumber>(key, "index 3 takes a ZEPASNIssuerAndSerialNumber"))},
            record);
        break;
    default:
        badArgument("unsupported index");
    }
    return found ? makeItem<Item>(record.id, std::move(record.der)) : nullptr;
}

// CRLs are found by label or by the DER of their unsigned part. Any other index is a bad argument.
std::unique_ptr<ZEPCrlItem> ZEPDBDataStore::getItem(CrlUniqueIndex index, const ZEPASNObject& key) {
    ZEPDBConnection& db = m_manager->getConnection();
    ZEPDBRecord record;
    bool found = false;
    if (index == CRL_INDEX_LABEL)
        found = db.getByLabel(ZEPDBTable::CRLS, labelKey(key), record);
    else if (index == CRL_INDEX_TBS)
        found = db.getByKey(ZEPDBTable::CRLS,
                            {ZEPDBKeyKind::UNSIGNED_CRL, derOf(keyAs<ZEPASNTBSCertList>(key, "index 2 takes a ZEPASNTBSCertList"))},
                            record);
    else
        badArgument("unsupported index");
    return found ? makeItem<ZEPCrlItem>(record.id, std::move(record.der)) : nullptr;
}

std::unique_ptr<ZEPCertItem> ZEPDBDataStore::getItem(CertUniqueIndex index, const ZEPASNObject& key) {
    return keyTableItem<ZEPCertItem>(index, key);
}

std::unique_ptr<ZEPKeyCertItem> ZEPDBDataStore::getItem(KeyCertUniqueIndex index, const ZEPASNObject& key) {
    return keyTableItem<ZEPKeyCertItem>(index, key);
}

std::unique_ptr<ZEPKeyCertReqItem> ZEPDBDataStore::getItem(KeyCertReqUniqueIndex index, const ZEPASNObject& key) {
    ZEPDBConnection& db = m_manager->getConnection();
    ZEPDBRecord record;
    if (index == KEYCERTREQ_INDEX_LABEL)
        return db.getByLabel(ZEPDBTable::REQUESTS, labelKey(key), record)
                   ? makeItem<ZEPKeyCertReqItem>(record.id, std::move(record.der))
                   : nullptr;
    if (index != KEYCERTREQ_INDEX_SPKI) badArgument("unsupported index");
    const ZEPBuffer spki = derOf(keyAs<ZEPASNSubjectPublicKeyInfo>(key, "index 2 takes a ZEPASNSubjectPublicKeyInfo"));
    // The public key is looked for by a scan that decodes each request record until one matches,
    // so the cost grows with the table. The comparison is on DER bytes, and the first match in
    // cursor order is returned.
    ZEPDBCursor cursor(ZEPDBTable::REQUESTS);
    while (db.next(cursor, record))
        if (requestPublicKey(readKeyRecord(record.der).request) == spki)
            return makeItem<ZEPKeyCertReqItem>(record.id, std::move(record.der));
    return nullptr;
}

std::unique_ptr<ZEPKeyItem> ZEPDBDataStore::getItem(KeyUniqueIndex index, const ZEPASNObject& key) {
    // The result is null whatever the key, but the arguments are still checked, so a wrong index
    // or key type is reported as in the other look-ups.
    if (index == KEY_INDEX_LABEL) labelKey(key);
    else if (index == KEY_INDEX_SPKI) keyAs<ZEPASNSubjectPublicKeyInfo>(key, "index 2 takes a ZEPASNSubjectPublicKeyInfo");
    else badArgument("unsupported index");
    return nullptr;
}

template <class Container>
std::unique_ptr<Container> ZEPDBDataStore::keyTableItems(int index, const ZEPASNObject& key) {
    using Item = std::remove_pointer_t<decltype(std::declval<Container>().at(0))>;
    // The item type is taken from what the container's at() points to, so the container alone
    // decides the kind, the table and the record choice.
    constexpr Kind kind = kindOf<Item>();
    // Index 0 collects every item of the kind without looking at the key; index 2 keeps those
    // whose public key equals the given one. No match gives an empty container, not null.
    if (index != 0 && index != 2) badArgument("unsupported index");
    ZEPBuffer spki;
    if (index == 2) spki = derOf(keyAs<ZEPASNSubjectPublicKeyInfo>(key, "index 2 takes a ZEPASNSubjectPublicKeyInfo"));
    auto out = std::make_unique<Container>();
    ZEPDBCursor cursor(tableOf(kind));
    ZEPDBRecord record;
    while (m_manager->getConnection().next(cursor, record)) {
        if (index == 2) {
            RecordParts parts = readKeyRecord(record.der);
            // Checked before the key is extracted, because the choice decides whether the
            // certificate or the request holds it.
            if (parts.choice != choiceOf(kind)) continue;
            const ZEPBuffer held = kind == REQUESTS ? requestPublicKey(parts.request) : certificatePublicKey(parts.certificate);
            if (held != spki) continue;
        }
        // In the index 0 case this is where records of the other kind drop out, as makeItem
        // returns null for them.
        if (auto item = makeItem<Item>(record.id, std::move(record.der))) out->add(std::move(item));
    }
    return out;
}

std::unique_ptr<ZEPCertItemContainer> ZEPDBDataStore::getItems(CertMultiIndex index, const ZEPASNObject& key) {
    return keyTableItems<ZEPCertItemContainer>(index, key);
}

std::unique_ptr<ZEPKeyCertItemContainer> ZEPDBDataStore::getItems(KeyCertMultiIndex index, const ZEPASNObject& key) {
    return keyTableItems<ZEPKeyCertItemContainer>(index, key);
}

std::unique_ptr<ZEPKeyCertReqItemContainer> ZEPDBDataStore::getItems(KeyCertReqMultiIndex index,
                                                                     const ZEPASNObject& key) {
    return keyTableItems<ZEPKeyCertReqItemContainer>(index, key);
}

// ---- writes -------------------------------------------------------------------

namespace {

// Compares the database ids by value, so an item read through another store on the same database
// counts as well. An item without an origin, or with record id 0, is treated as foreign and is
// later matched by its label.
bool fromDatabase(const ZEPStoreItem& item, const ZEPBuffer& databaseId) {
    const ItemOrigin* origin = originOf(item);
    return origin && origin->recordId && origin->databaseId && *origin->databaseId == databaseId;
}

// The DER holds the plain private key, hence the sensitive mark. A ZEPKRYException from the item
// is left to storedKey, which may fall back to the encrypted form.
ZEPBuffer keyInfoOf(const ZEPKeyCertItem& item) {
    ZEPASNPrivateKeyInfo info(0);
    item.getKeyInfo(info);
    ZEPBuffer der = derOf(info);
    der.setSensitiveData();
    return der;
}

ZEPBuffer keyInfoOf(const ZEPKeyCertReqItem& item) { return item.getKey().getPrivateKeyInfo(); }

// The record of an item of each kind: choice, label, flags, content, and the
// encrypted key where the item holds it in that form.
template <class Item>
RecordParts withCertificate(const Item& item, int choice) {
    RecordParts parts = partsOf(item, choice);
    parts.certificate = item.getCertificateDER();
    return parts;
}

template <class Item>
RecordParts withRequest(const Item& item) {
    RecordParts parts = partsOf(item, ZEPASNKeyRecordChoice::KEY_PAIR);
    parts.request = item.getCertificationRequestDER();
    return parts;
}

template <class Item>
RecordParts withEncryptedKey(RecordParts parts, const Item& item) {
    parts.encryptedKey = item.getEncKeyInfoDER();
    return parts;
}

RecordParts recordOf(const ZEPCertItem& item) { return withCertificate(item, ZEPASNKeyRecordChoice::CERTIFICATE); }
// Leaves the encrypted key empty; keyedWish fills it in before the record is written.
RecordParts recordOf(const ZEPKeyCertItem& item) {
    return withCertificate(item, ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY);
}
// An item of this type already holds its key encrypted, so the record is complete and no password
// of this store is involved.
RecordParts recordOf(const ZEPEncKeyCertItem& item) {
    return withEncryptedKey(withCertificate(item, ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY), item);
}
RecordParts recordOf(const ZEPKeyCertReqItem& item) { return withRequest(item); }
RecordParts recordOf(const ZEPEncKeyCertReqItem& item) { return withEncryptedKey(withRequest(item), item); }

}  // namespace

// The encrypted key to store for an item with a private key: an item of this
// database keeps its own; any other is encrypted here under the password from
// its plain key (encrypted set), or taken as it is when it has only the
// encrypted form.
template <class Item>
ZEPBuffer ZEPDBDataStore::storedKey(const Item& item, const Credentials& creds, bool& encrypted) const {
    // Cleared first so that both early returns report a key that was not encrypted here.
    encrypted = false;
    ZEPASNEncryptedPrivateKeyInfo given(0);
    if (fromDatabase(item, *m_databaseId)) {
        item.getEncKeyInfo(given);
        return derOf(given);
    }
    ZEPBuffer plain;
    try {
        plain = keyInfoOf(item);
    } catch (const ZEPKRYException& e) {
        // Only this error means that the plain key cannot be had and the encrypted form is to be
        // taken. Other failures go on to the caller, so they are not mistaken for it.
        if (e.getError() != ZEPKRY_ERR_KEY) throw;
        item.getEncKeyInfo(given);
        return derOf(given);
    }
    encrypted = true;
    // Uses the password in creds and not the store's current one: the caller writes with the stamp
    // from the same creds, and the two must describe one password.
    return ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_PBES2_AES256_CBC, plain, creds.password->getPassword(),
                                                     m_manager->getAlgorithmFactory());
}

// The write of an item with a private key, its key as storedKey gives it;
// refused on a read-only database before any key is encrypted.
template <class Item>
ZEPDBDataStore::Wish ZEPDBDataStore::keyedWish(const Item& item) const {
    if (isReadOnly()) ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, "the database is open read-only");
    Wish wish;
    wish.parts = recordOf(item);
    // Has to come before storedKey, which encrypts under these credentials and reports whether it
    // did. Only then does stamp() return something other than null.
    wish.creds = credentials();
    wish.parts.encryptedKey = storedKey(item, wish.creds, wish.keyEncrypted);
    return wish;
}

// Returns 1 when the record was added; failures arrive as exceptions. There is no private key, so
// no stamp goes with the write.
int ZEPDBDataStore::insertItem(const ZEPCertItem& item) {
    m_manager->addRecordDER(ZEPDBTable::KEYS, writeKeyRecord(recordOf(item)));
    return 1;
}

int ZEPDBDataStore::insertItem(const ZEPKeyCertItem& item) {
    const Wish wish = keyedWish(item);
    // The stamp is null when the key was kept or taken over in encrypted form, since it then does
    // not depend on this store's password.
    m_manager->addRecordDER(ZEPDBTable::KEYS, writeKeyRecord(wish.parts), wish.stamp());
    return 1;
}

int ZEPDBDataStore::insertItem(const ZEPEncKeyCertItem& item) {
    // The key goes in as the item holds it, under whatever password it was encrypted with, and
    // therefore without a stamp.
    m_manager->addRecordDER(ZEPDBTable::KEYS, writeKeyRecord(recordOf(item)));
    return 1;
}

int ZEPDBDataStore::insertItem(const ZEPKeyCertReqItem& item) {
    const Wish wish = keyedWish(item);
    m_manager->addRecordDER(ZEPDBTable::REQUESTS, writeKeyRecord(wish.parts), wish.stamp());
    return 1;
}

int ZEPDBDataStore::insertItem(const ZEPEncKeyCertReqItem& item) {
    m_manager->addRecordDER(ZEPDBTable::REQUESTS, writeKeyRecord(recordOf(item)));
    return 1;
}

int ZEPDBDataStore::insertItem(const ZEPKeyItem&) {
    // Tested first, so a read-only database gives the same write error here as for the other items
    // with keys.
    if (isReadOnly()) ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, "the database is open read-only");
    ZEP_THROW(ZEPDBException, ZEP_ERR_UNSUPPORTED, "a key database keeps no key without its certificate or request");
}

// Finds the record that an item stands for, by its origin if it came from this database and
// otherwise by label. False means there is no such record, which the callers turn into a result of
// 0.
bool ZEPDBDataStore::locate(const ZEPStoreItem& item, ZEPDBTable table, int choice, Located& out) const {
    if (fromDatabase(item, *m_databaseId)) {
        // The record may have been removed since the item was read. That is not checked here; it
        // shows as ZEPDB_ERR_RECORD_NOT_FOUND when the record is written or removed.
        out.id = originOf(item)->recordId;
        return true;
    }
    const ZEPString label = item.getLabelAsString();
    ZEPDBRecord record;
    // An empty label identifies nothing, so it is not searched for.
    if (label.empty() || !m_manager->getConnection().getByLabel(table, label, record)) return false;
    // A label hit of another kind does not count: a certificate item does not match a
    // key-certificate record that happens to have its label.
    if (readKeyRecord(record.der).choice != choice) return false;
    out.id = record.id;
    return true;
}

// Returns 1 when the record was written and 0 when it is gone or of another kind; other errors are
// thrown.
int ZEPDBDataStore::update(const ZEPStoreItem& stored, ZEPDBTable table, int choice, const Wish& wish) {
    Located at;
    if (!locate(stored, table, choice, at)) return 0;
    try {
        m_manager->modifyRecord(
            table, at.id,
            [&](const ZEPBuffer& currentDer) {
                RecordParts current = readKeyRecord(currentDer);
                // Tested again on the bytes as they are at the change, as the record may have
                // become something else after locate. The exception leaves the callback before it
                // returns a record, and the handler below makes it a 0.
                if (current.choice != choice) throw NotThere();
                // Without a record as read there is nothing to tell the caller's changes by, so
                // the replacement is written whole.
                return writeKeyRecord(wish.haveBefore ? merge(current, wish.before, wish.parts) : wish.parts);
            },
            wish.stamp());
    } catch (const NotThere&) {
        return 0;
    } catch (const ZEPDBException& e) {
        if (e.getError() == ZEPDB_ERR_RECORD_NOT_FOUND) return 0;
        throw;
    }
    return 1;
}

namespace {

// The record as the stored item was read, when it came from this database.
void before(const ZEPStoreItem& stored, const ZEPBuffer& databaseId, bool& have, RecordParts& out) {
    have = fromDatabase(stored, databaseId);
    // Decodes the bytes kept in the item's origin rather than reading the record anew. A fresh
    // read would contain other writers' changes, and merge would take the difference for the
    // caller's wish and undo them.
    if (have) out = readKeyRecord(ZEPBuffer(originOf(stored)->recordDer));
}

}  // namespace

int ZEPDBDataStore::updateItem(const ZEPCertItem& stored, const ZEPCertItem& replacement) {
    Wish wish;
    wish.parts = recordOf(replacement);
    before(stored, *m_databaseId, wish.haveBefore, wish.before);
    return update(stored, ZEPDBTable::KEYS, ZEPASNKeyRecordChoice::CERTIFICATE, wish);
}

int ZEPDBDataStore::updateItem(const ZEPKeyCertItem& stored, const ZEPKeyCertItem& replacement) {
    // The replacement and the stored item are judged separately: the key depends on where the
    // replacement came from, the merge on where the stored item came from.
    Wish wish = keyedWish(replacement);
    before(stored, *m_databaseId, wish.haveBefore, wish.before);
    return update(stored, ZEPDBTable::KEYS, ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY, wish);
}

int ZEPDBDataStore::updateItem(const ZEPKeyCertReqItem& stored, const ZEPKeyCertReqItem& replacement) {
    Wish wish = keyedWish(replacement);
    before(stored, *m_databaseId, wish.haveBefore, wish.before);
    return update(stored, ZEPDBTable::REQUESTS, ZEPASNKeyRecordChoice::KEY_PAIR, wish);
}

// Turns a request into a key-certificate: the record moves from REQUESTS to KEYS with the
// certificate, label and flags of the given item and the private key of the request. Returns 0
// when the request is no longer there.
int ZEPDBDataStore::updateItem(const ZEPKeyCertReqItem& stored, const ZEPCertItem& certificate) {
    Located at;
    if (!locate(stored, ZEPDBTable::REQUESTS, ZEPASNKeyRecordChoice::KEY_PAIR, at)) return 0;
    const RecordParts wanted = withCertificate(certificate, ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY);
    try {
        m_manager->moveRecord(ZEPDBTable::REQUESTS, at.id, ZEPDBTable::KEYS, [&](const ZEPBuffer& requestDer) {
            RecordParts request = readKeyRecord(requestDer);
            if (request.choice != ZEPASNKeyRecordChoice::KEY_PAIR) throw NotThere();
            RecordParts made = wanted;
            // The key is taken from the request as it stands at the move, already encrypted. It is
            // not encrypted again, so no stamp is passed.
            made.encryptedKey = request.encryptedKey;
            return writeKeyRecord(made);
        });
    } catch (const NotThere&) {
        return 0;
    } catch (const ZEPDBException& e) {
        if (e.getError() == ZEPDB_ERR_RECORD_NOT_FOUND) return 0;
        throw;
    }
    return 1;
}

int ZEPDBDataStore::updateItem(const ZEPKeyItem&, const ZEPKeyItem&) { return 0; }

// Shared by the deleteItem overloads. A record that vanished between locate and the removal gives
// 0, like one that was never found; other errors are passed on.
int ZEPDBDataStore::remove(const ZEPStoreItem& item, ZEPDBTable table, int choice) {
    Located at;
    if (!locate(item, table, choice, at)) return 0;
    try {
        m_manager->removeRecord(table, at.id);
    } catch (const ZEPDBException& e) {
        if (e.getError() == ZEPDB_ERR_RECORD_NOT_FOUND) return 0;
        throw;
    }
    return 1;
}

int ZEPDBDataStore::deleteItem(const ZEPCertItem& item) {
    return remove(item, ZEPDBTable::KEYS, ZEPASNKeyRecordChoice::CERTIFICATE);
}

int ZEPDBDataStore::deleteItem(const ZEPKeyCertItem& item) {
    return remove(item, ZEPDBTable::KEYS, ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY);
}

int ZEPDBDataStore::deleteItem(const ZEPKeyCertReqItem& item) {
    return remove(item, ZEPDBTable::REQUESTS, ZEPASNKeyRecordChoice::KEY_PAIR);
}

// Makes the given item the default and takes the mark from other key-certificate records. With a
// null item the mark is only taken away. An item that cannot be found returns 0 before anything is
// changed.
int ZEPDBDataStore::setDefaultItem(const ZEPStoreItem* item) {
    if (isReadOnly()) ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, "the database is open read-only");
    int choice = kNoChoice;
    Located at;
    if (item) {
        if (dynamic_cast<const ZEPCertItem*>(item)) choice = ZEPASNKeyRecordChoice::CERTIFICATE;
        else if (dynamic_cast<const ZEPKeyCertItem*>(item)) choice = ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY;
        else badArgument("a default item is a certificate or key-certificate item");
        if (!locate(*item, ZEPDBTable::KEYS, choice, at)) return 0;
    }
    constexpr long kDefault = ZEPASNKeyRecordFlags::DEFAULT;
    // Setting and clearing go into one batch, so they are committed by a single call.
    ZEPDBBatch batch;
    if (item) {
        // The choice is captured by value and checked inside, because the callback works on the
        // record as it is at the commit, not as locate saw it.
        batch.modify(ZEPDBTable::KEYS, at.id, [choice](const ZEPBuffer& current) {
            RecordParts parts = readKeyRecord(current);
            if (parts.choice != choice) throw NotThere();
            parts.flags |= kDefault;
            return writeKeyRecord(parts);
        });
    }
    // Every other record is looked at under the commit lock: the visit only
    // peeks at the flags, and a one-byte flags value changes in place.
    batch.modifyEach(
        ZEPDBTable::KEYS,
        [chosen = at.id](uint64_t id, std::string_view current, ZEPBuffer& out) {
            // The chosen record is left to the modification above. With no item given, chosen is
            // 0, the id that stands for no record.
            if (id == chosen) return false;
            RecordFlags peeked;
            const bool walked = peekRecordFlags(current, peeked);
            // Returning false leaves a record as it is. Most records can be settled here from the
            // peeked choice and flags, without a full decode.
            if (walked && (peeked.choice != ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY || !(peeked.flags & kDefault)))
                return false;
            // A valueAt of 0 means there is no single byte to patch, and the record then takes the
            // longer way below.
            if (walked && peeked.valueAt) {
                out.assign(current.data(), current.size());
                // Only the flags byte differs from the stored record, so the length and the
                // encoding around it stay the same.
                out.data()[peeked.valueAt] = static_cast<unsigned char>(peeked.flags & ~kDefault);
                return true;
            }
            // Decodes and rewrites the record in full. The test is repeated because peeked says
            // nothing reliable when the walk did not succeed.
            RecordParts parts = readKeyRecord(ZEPBuffer(current));
            if (parts.choice != ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY || !(parts.flags & kDefault)) return false;
            parts.flags &= ~kDefault;
            out = writeKeyRecord(parts);
            return true;
        },
        true);
    try {
        // The callbacks given to the batch run within this call, so their NotThere surfaces here
        // and not where the batch was filled.
        m_manager->commitBatch(batch);
    } catch (const NotThere&) {
        return 0;
    } catch (const ZEPDBException& e) {
        if (e.getError() == ZEPDB_ERR_RECORD_NOT_FOUND) return 0;
        throw;
    }
    return 1;
}

// ---- passwords ------------------------------------------------------------------

void ZEPDBDataStore::login(const ZEPPasswordEncryptor& given) {
    // Checks against the password the store holds in memory; the database is not asked.
    const ZEPBuffer a = given.getPassword(), b = password()->getPassword();
    // The sizes must agree first, since CRYPTO_memcmp reads the same number of bytes from both
    // buffers. It takes the same time wherever the first difference lies.
    if (a.size() != b.size() || CRYPTO_memcmp(a.data(), b.data(), a.size()) != 0)
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_PASSWORD, "wrong password for the key database");
}

void ZEPDBDataStore::changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword) {
    // The manager goes first: if it throws, for instance over a wrong old password, the store
    // keeps the credentials it had.
    m_manager->changePassword(oldPassword, newPassword);
    takeNewPassword(newPassword);
}

void ZEPDBDataStore::changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword,
                                    time_t expireTime, uint32_t iterations) {
    m_manager->changePassword(oldPassword, newPassword, expireTime, iterations);
    takeNewPassword(newPassword);
}

void ZEPDBDataStore::takeNewPassword(const ZEPPasswordEncryptor& newPassword) {
    // Built after the database has changed, so the stamp read here is meant to belong to the new
    // password, and before the lock, so that copying the password and asking the connection do not
    // hold up other threads.
    Credentials fresh{std::make_shared<const ZEPPasswordEncryptor>(newPassword),
                      m_manager->getConnection().getPasswordStamp()};
    ZEPMutexLock lock(m_mutex);
    // Replaces both values in one step under the lock, so credentials() sees either the old pair
    // or the new one. Items and writes that already took the old password keep it.
    m_credentials = std::move(fresh);
}
