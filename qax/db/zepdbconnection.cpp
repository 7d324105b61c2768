/*
 * Gives callers a handle on a database engine object, made of a shared pointer and a read-only
 * flag. Reads go through db(), which demands an open connection, and changes go through
 * writableDb(), which also demands write access; the engine then does the work. Clones share one
 * engine object, while closing affects just the connection it is called on.
 */
#include "zepdbconnection.h"

#include <cstring>

#include "zepdbdatabase.h"
#include "zepexception.h"
#include "zepsys.h"

std::unique_ptr<ZEPDBConnection> ZEPDBConnection::create(const ZEPDBFileNames& files, const ZEPBuffer& password,
                                                         const ZEPDBOptions& options) {
    return std::unique_ptr<ZEPDBConnection>(
        new ZEPDBConnection(ZEPDBDatabase::createFiles(files, password, options), false));
}

std::unique_ptr<ZEPDBConnection> ZEPDBConnection::open(const ZEPDBFileNames& files, const ZEPBuffer& password,
                                                       bool readOnly, const ZEPDBOptions& options) {
    // The engine is not told about readOnly; the flag stays in this connection, where writableDb()
    // enforces it. A new method that changes data must therefore go through writableDb(), not
    // db().
    return std::unique_ptr<ZEPDBConnection>(
        new ZEPDBConnection(ZEPDBDatabase::openFiles(files, password, options), readOnly));
}

std::unique_ptr<ZEPDBConnection> ZEPDBConnection::createInMemory(const ZEPBuffer& password,
                                                                 const ZEPDBOptions& options) {
    return std::unique_ptr<ZEPDBConnection>(new ZEPDBConnection(ZEPDBDatabase::createMemory(password, options), false));
}

std::unique_ptr<ZEPDBConnection> ZEPDBConnection::openInMemory(const void* data, size_t length,
                                                               const ZEPBuffer& password, bool readOnly,
                                                               const ZEPDBOptions& options) {
    return std::unique_ptr<ZEPDBConnection>(
        new ZEPDBConnection(ZEPDBDatabase::openMemory(data, length, password, options), readOnly));
}

std::unique_ptr<ZEPDBConnection> ZEPDBConnection::createFrom(const ZEPDBFileNames& files,
                                                             const ZEPDBConnection& content,
                                                             const ZEPDBOptions& options) {
    // content.db() throws for a closed source before the engine is asked to create anything. A
    // read-only source will do, as it is just read through db(), and the new connection is
    // writable whatever the source's flag.
    return std::unique_ptr<ZEPDBConnection>(
        new ZEPDBConnection(ZEPDBDatabase::createFilesFrom(files, content.db(), options), false));
}

ZEPDBRemoval ZEPDBConnection::removeFiles(const ZEPDBFileNames& files, const std::vector<std::string>& alongside) {
    return ZEPDBDatabase::removeFiles(files, alongside);
}

// Turns the engine's removal report into an exception for callers who want a plain yes or no. The
// message names just the first failure, with its errno value as text; a caller who needs the whole
// list uses the other overload. Without failures, the result tells whether there was anything to
// remove.
bool ZEPDBConnection::removeFiles(const ZEPDBFileNames& files) {
    const ZEPDBRemoval removal = ZEPDBDatabase::removeFiles(files, {});
    if (!removal.failed.empty())
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_DELETE,
                  std::string("cannot remove ") + removal.failed.front().first + ": " +
                      std::strerror(removal.failed.front().second));
    return removal.existed;
}

ZEPDBConnection::ZEPDBConnection(std::shared_ptr<ZEPDBDatabase> db, bool readOnly)
    : m_db(std::move(db)), m_readOnly(readOnly) {}

ZEPDBConnection::~ZEPDBConnection() = default;

std::unique_ptr<ZEPDBConnection> ZEPDBConnection::clone() const {
    // Called for its check alone: cloning a closed connection throws here instead of giving a
    // handle with no database behind it.
    db();
    // The copy points to the same engine object, so a change made through one connection is
    // visible through the other. It also inherits the read-only flag, so cloning gives no extra
    // rights.
    return std::unique_ptr<ZEPDBConnection>(new ZEPDBConnection(m_db, m_readOnly));
}

// Drops this connection's reference; the engine object lives on while a clone still holds it. A
// second close does nothing, and later calls that need the database raise ZEPDB_ERR_NOT_OPEN.
void ZEPDBConnection::close() noexcept { m_db.reset(); }

// Hands out a non-const engine from a const method, because a const connection does not make the
// shared database const. The compiler will thus not stop a const method from changing data; the
// choice between db() and writableDb() has to.
ZEPDBDatabase& ZEPDBConnection::db() const {
    if (!m_db) ZEP_THROW(ZEPDBException, ZEPDB_ERR_NOT_OPEN, "the connection is closed");
    return *m_db;
}

ZEPDBDatabase& ZEPDBConnection::writableDb() const {
    // Runs before the read-only test, so a closed read-only connection is reported as not open
    // rather than as read-only.
    ZEPDBDatabase& d = db();
    if (m_readOnly) ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, "the database is open read-only");
    return d;
}

bool ZEPDBConnection::isInMemory() const { return db().isInMemory(); }
size_t ZEPDBConnection::count(ZEPDBTable table) const { return db().count(table); }
bool ZEPDBConnection::next(ZEPDBCursor& cursor, ZEPDBRecord& out) const { return db().next(cursor, out); }
bool ZEPDBConnection::next(ZEPDBCursor& cursor, std::vector<ZEPDBRecordView>& out, size_t max,
                           uint64_t* generation) const {
    return db().next(cursor, out, max, generation);
}
uint64_t ZEPDBConnection::getGeneration() const { return db().getGeneration(); }
bool ZEPDBConnection::getById(ZEPDBTable table, uint64_t id, ZEPDBRecord& out) const {
    return db().getById(table, id, out);
}
bool ZEPDBConnection::getByLabel(ZEPDBTable table, std::string_view label, ZEPDBRecord& out) const {
    return db().getByLabel(table, label, out);
}
bool ZEPDBConnection::getByKey(ZEPDBTable table, const ZEPDBUniqueKey& key, ZEPDBRecord& out) const {
    return db().getByKey(table, key, out);
}

uint64_t ZEPDBConnection::add(ZEPDBTable table, const ZEPBuffer& der) { return writableDb().add(table, der); }
std::vector<uint64_t> ZEPDBConnection::addAll(ZEPDBTable table, const std::vector<ZEPBuffer>& ders) {
    return writableDb().addAll(table, ders);
}
void ZEPDBConnection::update(ZEPDBTable table, uint64_t id, const ZEPBuffer& der) {
    writableDb().update(table, id, der);
}
void ZEPDBConnection::modify(ZEPDBTable table, uint64_t id, const Modifier& change) {
    writableDb().modify(table, id, change);
}
ZEPBuffer ZEPDBConnection::getPasswordStamp() const { return db().getPasswordStamp(); }
void ZEPDBConnection::verifyPassword(const ZEPBuffer& password) const { db().verifyPassword(password); }
uint64_t ZEPDBConnection::addUnderPassword(ZEPDBTable table, const ZEPBuffer& der, const ZEPBuffer& stamp) {
    // Uses the batch call with a single record, as that is the call that takes a stamp; the only
    // id returned is the new record's. The stamp is passed by address, and null would mean that no
    // password check is wanted.
    return writableDb().addAll(table, std::vector<ZEPBuffer>{der}, &stamp).front();
}
void ZEPDBConnection::modifyUnderPassword(ZEPDBTable table, uint64_t id, const Modifier& change,
                                          const ZEPBuffer& stamp) {
    writableDb().modify(table, id, change, &stamp);
}
void ZEPDBConnection::remove(ZEPDBTable table, uint64_t id) { writableDb().remove(table, id); }
uint64_t ZEPDBConnection::move(ZEPDBTable from, uint64_t id, ZEPDBTable to, const Modifier& make) {
    return writableDb().move(from, id, to, make);
}
void ZEPDBConnection::commit(const ZEPDBBatch& batch) { writableDb().commit(batch); }

time_t ZEPDBConnection::getPasswordExpireTime() const { return db().getPasswordExpireTime(); }
time_t ZEPDBConnection::getPasswordExpireTime(const ZEPBuffer& password) const {
    return db().getPasswordExpireTime(password);
}
void ZEPDBConnection::setPasswordExpireTime(time_t expireTime) { writableDb().setPasswordExpireTime(expireTime); }
bool ZEPDBConnection::isPasswordExpired() const {
    time_t t = db().getPasswordExpireTime();
    // Zero or a negative time means that the password does not expire. The limit itself counts as
    // expired: with t = 1000 the answer is false at 999 and true at 1000. This method only
    // reports; no other method of this class consults it before acting.
    return t > 0 && zep_time(nullptr) >= t;
}

int ZEPDBConnection::getFormat() const { return db().getFormat(); }
ZEPBuffer ZEPDBConnection::getDatabaseId() const { return db().getDatabaseId(); }
bool ZEPDBConnection::isFIPSCreated() const { return db().isFIPSCreated(); }
uint32_t ZEPDBConnection::getIterationCount() const { return db().getIterationCount(); }

void ZEPDBConnection::changePassword(const ZEPBuffer& oldPassword, const ZEPBuffer& newPassword,
                                     const ZEPDBReencryptor& reencrypt, uint32_t iterations) {
    writableDb().changePassword(oldPassword, newPassword, reencrypt, iterations);
}

void ZEPDBConnection::changePassword(const ZEPBuffer& oldPassword, const ZEPBuffer& newPassword,
                                     const ZEPDBReencryptor& reencrypt, uint32_t iterations, time_t expireTime) {
    // Passing the address tells the engine that an expiry time was given, so even 0 is distinct
    // from the overload above, which gives none.
    writableDb().changePassword(oldPassword, newPassword, reencrypt, iterations, &expireTime);
}

void ZEPDBConnection::getMemoryImage(ZEPString& out) const { db().getMemoryImage(out); }
