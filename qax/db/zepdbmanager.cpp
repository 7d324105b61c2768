/*
 * Stands between typed ASN.1 records and a database connection that stores them as DER. Reads go
 * through db() and decode the DER they find into a new record, which the caller owns; a lookup
 * that finds nothing gives null. Writes encode the record, hand it to the connection and then call
 * changed(), which brings the string behind an in-memory database up to date. Clones have a
 * connection each but share one Shared and one algorithm factory. A default-constructed manager
 * has neither connection nor factory, and db() raises ZEPDB_ERR_NOT_OPEN for it.
 */
#include "zepdbmanager.h"

#include <map>
#include <string>

#include "zepasnutility.h"
#include "zepdbrecordindexer.h"
#include "zepexception.h"
#include "zepkrypbe.h"
#include "zepmutex.h"

// What the clones of one manager have in common: the string an in-memory
// database writes its bytes back into, and the connection's iteration count.
struct ZEPDBManager::Shared {
    // Held by changed() while it writes into data, so that a manager and its clones do not write
    // the string at the same time.
    ZEPMutex mutex;
    // Stays false for a database in files, and for the staging database of createDB; changed()
    // then returns at once and data is not touched.
    bool memory = false;
    // Set only together with memory, and checked with checkValid() before its first use.
    ZEPSharedPtr<ZEPString> data;
    uint32_t iterations = 0;  // of password changes; 0: the engine's choice
};

namespace {

// Decodes into a record held by a unique_ptr, so that a decoding exception frees it; ownership
// passes to the caller only once the record is complete.
template <class Record>
Record* decodeRecord(const ZEPBuffer& der) {
    auto record = std::make_unique<Record>();
    ZEPASNUtility::setDEREncoding(der, *record);
    return record.release();
}

// The encoding may contain an encrypted private key, so the buffer is marked sensitive whatever
// table the record is for.
ZEPBuffer encodeRecord(const ZEPASNObject& record) {
    ZEPBuffer der = ZEPASNUtility::getDEREncoding(record);
    der.setSensitiveData();
    return der;
}

// The text of a label key: a label string or any character string.
ZEPString labelText(const ZEPASNObject& key) {
    // The three types are tried in turn, and an object of none of them ends in the exception
    // below; the result may be empty, which recordByLabel treats as not found.
    if (auto* l = dynamic_cast<const ZEPASNLabelString*>(&key)) return ZEPASNUtility::getAsString(*l);
    if (auto* c = dynamic_cast<const ZEPASNCharString*>(&key)) return ZEPASNUtility::getAsString(*c);
    if (auto* d = dynamic_cast<const ZEPASNDirectoryString*>(&key)) return ZEPASNUtility::getAsString(*d);
    ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "a label is looked up by a string");
}

// The re-encryption of one record for a password change: its private key
// decrypted under the old password and encrypted under the new one.
template <class Record>
ZEPBuffer reencryptRecord(const ZEPBuffer& der, const ZEPBuffer& oldPassword, const ZEPBuffer& newPassword,
                          const ZEPKRYAlgorithmFactory& factory) {
    Record record;
    ZEPASNUtility::setDEREncoding(der, record);
    // Points into record, so what is decoded through it further down changes the record itself.
    ZEPASNEncryptedPrivateKeyInfo* epki = record.getEncryptedPrivateKeyInfo();
    // A record without a private key has nothing to re-encrypt and is returned as an identical
    // copy.
    if (!epki) return ZEPBuffer(der.data(), der.size());
    ZEPBuffer privateKeyInfo = ZEPKRYUtility::getPrivateKeyInfo(ZEPASNUtility::getDEREncoding(*epki), oldPassword,
                                                                factory);
    // The new encryption is PBES2 with AES-256-CBC whatever scheme the old one used, so a password
    // change also brings older keys to this scheme.
    ZEPBuffer fresh = ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_PBES2_AES256_CBC, privateKeyInfo,
                                                                newPassword, factory);
    // Only the encrypted key is replaced in place; the label, the certificate and the other fields
    // are encoded again as they were decoded.
    ZEPASNUtility::setDEREncoding(fresh, *epki);
    return encodeRecord(record);
}

}  // namespace

// One indexer serves all connections of the process. The shared_ptr is allocated and deliberately
// not freed, so it remains usable while other static objects are destroyed at exit; the language
// makes its first initialisation thread-safe.
std::shared_ptr<const ZEPDBIndexer> ZEPDBManager::getIndexer() {
    static const auto* indexer =
        new std::shared_ptr<const ZEPDBIndexer>(std::make_shared<ZEPDBRecordIndexer>());
    return *indexer;
}

namespace {

// A connection that names no factory gets the default one, so the callers can dereference the
// result for the options.
std::shared_ptr<const ZEPKRYAlgorithmFactory> factoryOf(const ZEPDBConnectInfo& connection) {
    std::shared_ptr<const ZEPKRYAlgorithmFactory> factory = connection.getAlgorithmFactory();
    return factory ? factory : ZEPDBConnectInfo::getDefaultAlgorithmFactory();
}

ZEPDBOptions optionsOf(const ZEPDBConnectInfo& connection, const ZEPKRYAlgorithmFactory& factory,
                       std::shared_ptr<const ZEPDBIndexer> indexer) {
    ZEPDBOptions options;
    options.indexer = std::move(indexer);
    options.libctx = factory.getLibCtx();
    options.libctxHolder = factory.shareLibCtx();
    options.iterations = connection.getIterationCount();
    options.fipsCreated = connection.getConnectType() == ZEPDBConnectInfo::CONNECT_FIPS_CREATE;
    return options;
}

}  // namespace

// Arguments are checked and the password is fetched before fill runs, so a read-only connection is
// refused without any work. The caller owns the manager returned, and null means that fill
// declined.
ZEPDBManager* ZEPDBManager::createDB(const ZEPDBConnectInfo::FILE& connection, const Filler& fill) {
    const std::shared_ptr<const ZEPKRYAlgorithmFactory> factory = factoryOf(connection);
    const ZEPDBOptions options = optionsOf(connection, *factory, getIndexer());
    if (connection.isReadOnly()) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "a database is created read-write");
    const ZEPBuffer password = connection.getPasswordEncryptor().getPassword();

    // The content is put together in a database in memory, under the new
    // database's password and options, and goes to the files in one commit.
    auto stagingShared = std::make_shared<Shared>();
    // memory is left false here, so the changes fill makes through staging do not try to write an
    // image into a string that does not exist.
    stagingShared->iterations = connection.getIterationCount();
    ZEPDBManager staging(ZEPDBConnection::createInMemory(password, options), stagingShared, factory);
    // Without a fill the new database is simply empty. When fill returns false, or raises, the
    // staging database is dropped before createFrom is reached, so no database file has been
    // written.
    if (fill && !fill(staging)) return nullptr;

    auto shared = std::make_shared<Shared>();
    shared->iterations = connection.getIterationCount();
    std::unique_ptr<ZEPDBConnection> engine =
        ZEPDBConnection::createFrom(connection.getFileNames(), staging.getConnection(), options);
    return new ZEPDBManager(std::move(engine), std::move(shared), factory);
}

// The kind of database follows from the dynamic type of the connection: FILE or MEMORY, with
// anything else refused. The password is fetched once and used for creating as well as for
// opening.
ZEPDBManager* ZEPDBManager::connectDB(const ZEPDBConnectInfo& connection) {
    const std::shared_ptr<const ZEPKRYAlgorithmFactory> factory = factoryOf(connection);
    const ZEPDBOptions options = optionsOf(connection, *factory, getIndexer());

    const ZEPBuffer password = connection.getPasswordEncryptor().getPassword();
    const bool readOnly = connection.isReadOnly();
    if (connection.isCreate() && readOnly)
        ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "a database is created read-write");

    auto shared = std::make_shared<Shared>();
    shared->iterations = connection.getIterationCount();
    std::unique_ptr<ZEPDBConnection> engine;
    if (auto* file = dynamic_cast<const ZEPDBConnectInfo::FILE*>(&connection)) {
        const ZEPDBFileNames files = file->getFileNames();
        engine = connection.isCreate() ? ZEPDBConnection::create(files, password, options)
                                       : ZEPDBConnection::open(files, password, readOnly, options);
    } else if (auto* memory = dynamic_cast<const ZEPDBConnectInfo::MEMORY*>(&connection)) {
        shared->memory = true;
        shared->data = memory->getData();
        shared->data.checkValid();
        const ZEPString& bytes = *shared->data;
        // An empty string means a new database even when the connection does not ask for creation.
        // A string with content is opened, and asking for creation then raises ZEPDB_ERR_EXISTS
        // instead of overwriting what it holds.
        if (bytes.empty()) {
            engine = ZEPDBConnection::createInMemory(password, options);
        } else {
            if (connection.isCreate())
                ZEP_THROW(ZEPDBException, ZEPDB_ERR_EXISTS, "the string already holds a database");
            engine = ZEPDBConnection::openInMemory(bytes.data(), bytes.size(), password, readOnly, options);
        }
    } else {
        ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "unknown kind of connection");
    }
    // Held by a unique_ptr until the end, because changed() below may raise and the manager must
    // then be freed.
    std::unique_ptr<ZEPDBManager> manager(new ZEPDBManager(std::move(engine), std::move(shared), factory));
    // A new in-memory database writes its first image at once. Without this the string would stay
    // empty until the first change, and a second connection to it would start another new database
    // instead of opening this one.
    if (manager->m_shared->memory && manager->m_shared->data->empty()) manager->changed();
    return manager.release();
}

ZEPDBManager::ZEPDBManager(std::unique_ptr<ZEPDBConnection> connection, std::shared_ptr<Shared> shared,
                           std::shared_ptr<const ZEPKRYAlgorithmFactory> factory)
    : m_connection(std::move(connection)), m_shared(std::move(shared)), m_factory(std::move(factory)) {}

// Shared exists even without a connection, so code that reads m_shared->iterations before it
// reaches db() does not meet a null pointer.
ZEPDBManager::ZEPDBManager() : m_shared(std::make_shared<Shared>()) {}

ZEPDBManager::~ZEPDBManager() = default;

// Every access to the connection goes through here, so an unconnected manager raises an exception
// instead of dereferencing null. It is const yet returns a mutable connection, which lets const
// lookups use it.
ZEPDBConnection& ZEPDBManager::db() const {
    if (!m_connection) ZEP_THROW(ZEPDBException, ZEPDB_ERR_NOT_OPEN, "the manager is connected to no database");
    return *m_connection;
}

const ZEPKRYAlgorithmFactory& ZEPDBManager::getAlgorithmFactory() const {
    if (!m_factory) ZEP_THROW(ZEPDBException, ZEPDB_ERR_NOT_OPEN, "the manager is connected to no database");
    return *m_factory;
}

// The clone gets its own connection but the same Shared, so both write back into the same string
// under the same mutex. Cloning an unconnected manager gives another unconnected one.
ZEPDBManager* ZEPDBManager::clone() const {
    if (!m_connection) return new ZEPDBManager();
    return new ZEPDBManager(m_connection->clone(), m_shared, m_factory);
}

// Must follow each successful change; when the change raises, this is not reached and the string
// keeps its previous image. The image is fetched inside the lock: fetched before it, an older
// image could be written over a newer one from a clone.
void ZEPDBManager::changed() {
    if (!m_shared->memory) return;
    ZEPMutexLock lock(m_shared->mutex);
    db().getMemoryImage(*m_shared->data);
}

// Records of any table.

template <class Record>
Record* ZEPDBManager::nextRecord(Iterator* iterator, ZEPDBTable table) {
    // The table must match, since the bytes are decoded as Record without a further check of their
    // kind. A null iterator is refused here too.
    if (!iterator || iterator->getTable() != table)
        ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "no iterator over this table");
    ZEPDBRecord found;
    // The position is kept in the iterator, so separate iterators over one table advance
    // independently; null marks the end.
    if (!db().next(iterator->m_cursor, found)) return nullptr;
    return decodeRecord<Record>(found.der);
}

template <class Record>
Record* ZEPDBManager::recordByLabel(ZEPDBTable table, const ZEPString& label) {
    ZEPDBRecord found;
    // An empty label stands for no label and matches nothing, so it is answered without asking the
    // database.
    if (label.empty() || !db().getByLabel(table, label, found)) return nullptr;
    return decodeRecord<Record>(found.der);
}

uint64_t ZEPDBManager::addRecord(ZEPDBTable table, const ZEPASNObject& record) {
    return addRecordDER(table, encodeRecord(record));
}

// Finds the stored record that a given one stands for, and returns 0 when there is none. The label
// decides alone when it is not empty: a record labelled "a" that is not stored gives 0, even if
// its certificate is. Only an unlabelled record in the key table is looked up by its certificate.
uint64_t ZEPDBManager::locateRecord(ZEPDBTable table, const ZEPASNKeyRecordBase& record) const {
    ZEPDBRecord found;
    const ZEPString label = ZEPASNUtility::getAsString(record.label);
    if (!label.empty()) return db().getByLabel(table, label, found) ? found.id : 0;
    const ZEPASNx509Certificate* certificate = record.getCertificate();
    if (table == ZEPDBTable::KEYS && certificate &&
        db().getByKey(table, zepdb::unsignedCertificateKey(*certificate), found))
        return found.id;
    return 0;
}

void ZEPDBManager::updateRecord(ZEPDBTable table, uint64_t recordId, const ZEPASNKeyRecordBase& record) {
    // Id 0 means that the record is to be found by its own label or certificate. A change of label
    // therefore needs the id: if "a" is to become "b", a search with the new record looks for "b"
    // and misses the stored "a".
    const uint64_t id = recordId ? recordId : locateRecord(table, record);
    if (!id) ZEP_THROW(ZEPDBException, ZEPDB_ERR_RECORD_NOT_FOUND, "no stored record to update");
    const ZEPBuffer der = encodeRecord(record);
    // The modifier ignores the stored bytes it is handed, so the record is replaced as a whole. It
    // returns a fresh copy on each call and leaves der intact.
    modifyRecord(table, id, [&der](const ZEPBuffer&) { return ZEPBuffer(der.data(), der.size()); });
}

bool ZEPDBManager::deleteByLabel(ZEPDBTable table, const ZEPString& label) {
    ZEPDBRecord found;
    if (label.empty() || !db().getByLabel(table, label, found)) return false;
    removeRecord(table, found.id);
    return true;
}

uint64_t ZEPDBManager::addRecordDER(ZEPDBTable table, const ZEPBuffer& der, const ZEPBuffer* passwordStamp) {
    const uint64_t id = passwordStamp ? db().addUnderPassword(table, der, *passwordStamp) : db().add(table, der);
    changed();
    return id;
}

void ZEPDBManager::modifyRecord(ZEPDBTable table, uint64_t recordId, const ZEPDBConnection::Modifier& change,
                                const ZEPBuffer* passwordStamp) {
    if (passwordStamp) db().modifyUnderPassword(table, recordId, change, *passwordStamp);
    else db().modify(table, recordId, change);
    changed();
}

void ZEPDBManager::removeRecord(ZEPDBTable table, uint64_t recordId) {
    db().remove(table, recordId);
    changed();
}

uint64_t ZEPDBManager::moveRecord(ZEPDBTable from, uint64_t recordId, ZEPDBTable to,
                                  const ZEPDBConnection::Modifier& make) {
    const uint64_t id = db().move(from, recordId, to, make);
    changed();
    return id;
}

// The image of an in-memory database is written once for the whole batch, not once per operation.
void ZEPDBManager::commitBatch(const ZEPDBBatch& batch) {
    db().commit(batch);
    changed();
}

// Key records.

ZEPDBManager::Iterator* ZEPDBManager::getKeyRecordIterator() { return new Iterator(ZEPDBTable::KEYS); }

ZEPASNKeyRecord* ZEPDBManager::getNextKeyRecord(Iterator* iterator) {
    return nextRecord<ZEPASNKeyRecord>(iterator, ZEPDBTable::KEYS);
}

// The index selects how key is read: as label text, or as an object whose DER is the lookup key. A
// label lookup returns from inside the switch; the other two leave their result in found and
// present.
ZEPASNKeyRecord* ZEPDBManager::getKeyRecord(int index, const ZEPASNObject& key) {
    ZEPDBRecord found;
    bool present = false;
    switch (index) {
    case INDEX_LABEL:
        return recordByLabel<ZEPASNKeyRecord>(ZEPDBTable::KEYS, labelText(key));
    case INDEX_UNSIGNED_CERTIFICATE:
        // The type of key is not checked here as it is for a label; its DER has to equal what the
        // indexer stored for this kind.
        present = db().getByKey(
            ZEPDBTable::KEYS, {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPASNUtility::getDEREncoding(key)}, found);
        break;
    case INDEX_ISSUER_AND_SERIAL:
        present = db().getByKey(
            ZEPDBTable::KEYS, {ZEPDBKeyKind::ISSUER_AND_SERIAL, ZEPASNUtility::getDEREncoding(key)}, found);
        break;
    default:
        ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "no such unique index: " + std::to_string(index));
    }
    return present ? decodeRecord<ZEPASNKeyRecord>(found.der) : nullptr;
}

void ZEPDBManager::addKeyRecord(const ZEPASNKeyRecord& record) { addRecord(ZEPDBTable::KEYS, record); }

void ZEPDBManager::updateKeyRecord(uint64_t recordId, const ZEPASNKeyRecord& record) {
    updateRecord(ZEPDBTable::KEYS, recordId, record);
}

// The record serves only to locate the stored one, by label or else by certificate; its other
// contents are not compared. Unlike the deletions by label, which return false, a miss raises an
// exception.
void ZEPDBManager::deleteKeyRecord(const ZEPASNKeyRecord& record) {
    const uint64_t id = locateRecord(ZEPDBTable::KEYS, record);
    if (!id) ZEP_THROW(ZEPDBException, ZEPDB_ERR_RECORD_NOT_FOUND, "no stored record to delete");
    removeRecord(ZEPDBTable::KEYS, id);
}

// Key-pair records.

ZEPDBManager::Iterator* ZEPDBManager::getKeyPairRecordIterator() { return new Iterator(ZEPDBTable::REQUESTS); }

ZEPASNKeyPairRecord* ZEPDBManager::getNextKeyPairRecord(Iterator* iterator) {
    return nextRecord<ZEPASNKeyPairRecord>(iterator, ZEPDBTable::REQUESTS);
}

ZEPASNKeyPairRecord* ZEPDBManager::getKeyPairRecord(const ZEPString& label) {
    return recordByLabel<ZEPASNKeyPairRecord>(ZEPDBTable::REQUESTS, label);
}

void ZEPDBManager::addKeyPairRecord(const ZEPASNKeyPairRecord& record) { addRecord(ZEPDBTable::REQUESTS, record); }

void ZEPDBManager::updateKeyPairRecord(uint64_t recordId, const ZEPASNKeyPairRecord& record) {
    updateRecord(ZEPDBTable::REQUESTS, recordId, record);
}

bool ZEPDBManager::deleteKeyPairRecord(const ZEPString& label) { return deleteByLabel(ZEPDBTable::REQUESTS, label); }

// Revocation-list records.

ZEPDBManager::Iterator* ZEPDBManager::getCRLRecordIterator() { return new Iterator(ZEPDBTable::CRLS); }

ZEPASNCRLRecord* ZEPDBManager::getNextCRLRecord(Iterator* iterator) {
    return nextRecord<ZEPASNCRLRecord>(iterator, ZEPDBTable::CRLS);
}

ZEPASNCRLRecord* ZEPDBManager::getCRLRecord(const ZEPString& label) {
    return recordByLabel<ZEPASNCRLRecord>(ZEPDBTable::CRLS, label);
}

void ZEPDBManager::addCRLRecord(const ZEPASNCRLRecord& record) { addRecord(ZEPDBTable::CRLS, record); }

bool ZEPDBManager::deleteCRLRecord(const ZEPString& label) { return deleteByLabel(ZEPDBTable::CRLS, label); }

// Database-wide values.

time_t ZEPDBManager::getPasswordExpireTime() const { return db().getPasswordExpireTime(); }

void ZEPDBManager::setPasswordExpireTime(time_t expireTime) {
    db().setPasswordExpireTime(expireTime);
    changed();
}

int ZEPDBManager::isPasswordExpired() const { return db().isPasswordExpired() ? 1 : 0; }

int ZEPDBManager::getFormat() const { return db().getFormat(); }
bool ZEPDBManager::isReadOnly() const { return db().isReadOnly(); }
bool ZEPDBManager::isFIPSCreated() const { return db().isFIPSCreated(); }
bool ZEPDBManager::isInMemory() const { return db().isInMemory(); }

void ZEPDBManager::changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword) {
    changePasswordWith(oldPassword, newPassword, nullptr, m_shared->iterations);
}

void ZEPDBManager::changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword,
                                  time_t expireTime, uint32_t iterations) {
    // An iteration count of 0 falls back to the connection's: 0 with a connection set to 50000
    // gives 50000, and 0 with 0 leaves the choice to the engine. The expiry goes by pointer, so an
    // expireTime of 0 still counts as given, whereas the shorter overload passes null.
    changePasswordWith(oldPassword, newPassword, &expireTime, iterations ? iterations : m_shared->iterations);
}

time_t ZEPDBManager::getPasswordExpireTime(const ZEPPasswordEncryptor& password) const {
    const ZEPBuffer bytes = password.getPassword();
    return db().getPasswordExpireTime(bytes);
}

void ZEPDBManager::changePasswordWith(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword,
                                      const time_t* expireTime, uint32_t iterations) {
    const ZEPBuffer oldBytes = oldPassword.getPassword();
    const ZEPBuffer newBytes = newPassword.getPassword();
    const std::shared_ptr<const ZEPKRYAlgorithmFactory> factory = m_factory;
    auto reencryptOne = [factory](ZEPDBTable table, const ZEPBuffer& oldPw, const ZEPBuffer& newPw,
                                  const ZEPBuffer& der) {
        // Any table but KEYS is decoded as a key-pair record, so this must not be given a
        // revocation-list record.
        return table == ZEPDBTable::KEYS ? reencryptRecord<ZEPASNKeyRecord>(der, oldPw, newPw, *factory)
                                         : reencryptRecord<ZEPASNKeyPairRecord>(der, oldPw, newPw, *factory);
    };
    // The keys are re-encrypted before the commit, outside the database's
    // lock, which other processes wait for only a short while; the commit
    // takes those results for the records that did not change meanwhile.
    ZEPDBConnection& connection = db();
    // Checked first, so that a wrong old password fails before time is spent on re-encrypting
    // keys.
    connection.verifyPassword(oldBytes);
    // Keyed by the table and the record's old DER rather than its id, so a record changed after
    // the walk below no longer finds its outdated result.
    std::map<std::pair<ZEPDBTable, std::string>, ZEPBuffer> done;
    for (ZEPDBTable table : {ZEPDBTable::KEYS, ZEPDBTable::REQUESTS}) {
        ZEPDBCursor cursor(table);
        ZEPDBRecord record;
        while (connection.next(cursor, record))
            done.emplace(std::make_pair(table, record.der.toString()), reencryptOne(table, oldBytes, newBytes, record.der));
    }
    // Captures done and both passwords by reference, so it must not be used after this method
    // returns.
    ZEPDBReencryptor reencrypt = [&](ZEPDBTable table, const ZEPBuffer& oldPw, const ZEPBuffer& newPw,
                                     const ZEPBuffer& der) {
        auto it = done.find(std::make_pair(table, der.toString()));
        // A prepared result is valid only for the very passwords it was made with, hence the
        // comparison of both. If one of 100 records is updated after the walk, the others are
        // taken from the map and that one is re-encrypted during the commit.
        if (it != done.end() && oldPw == oldBytes && newPw == newBytes)
            return ZEPBuffer(it->second.data(), it->second.size());
        return reencryptOne(table, oldPw, newPw, der);
    };
    if (expireTime) connection.changePassword(oldBytes, newBytes, reencrypt, iterations, *expireTime);
    else connection.changePassword(oldBytes, newBytes, reencrypt, iterations);
    changed();
}
