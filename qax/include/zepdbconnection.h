// The key-database engine: three tables of opaque DER records (key records,
// key-pair records of pending requests, revocation-list records) kept in
// three files, or in one byte string in memory, protected by a password.
//
// The engine knows nothing of the records' ASN.1. The layer above gives it
// an indexer that tells, for each record, its label and its unique keys;
// the engine keeps the indexes and enforces uniqueness on every insert and
// update. Every change is committed at once, atomically across the three
// files (see docs/keydb-format.md).
//
// All connections opened on one file in one process share one database
// object; a clone is a second view of the same live database. Connections
// are thread-safe. Failures raise ZEPDBException with the numbers of
// zepdberror.h (cryptographic failures ZEPKRYException).
#ifndef ZEPDBCONNECTION_H
#define ZEPDBCONNECTION_H

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zepbuffer.h"
#include "zepdberror.h"
#include "zepkrypbe.h"
#include "zepqaxapi.h"
#include "zepstring.h"

// PBKDF2-HMAC-SHA256 iteration count of new databases and password changes.
// Each file records its own count, so raising this constant leaves older
// files readable; a password change brings them up to it.
inline constexpr uint32_t ZEPDB_PBKDF2_ITERATIONS = zepkryWithinCap(600000);

// Format code of the databases this engine writes.
inline constexpr int ZEPDB_FORMAT_CODE = 6;

// How long a connection waits for another process's lock before 574010.
inline constexpr unsigned ZEPDB_LOCK_WAIT_MS = 2000;

enum class ZEPDBTable : uint8_t {
    KEYS = 1,      // key records (".kdb")
    REQUESTS = 2,  // key-pair records of pending requests (".rdb")
    CRLS = 3,      // revocation-list records (".crl")
};

// Kinds of unique keys. Each is unique within its table; a clash raises the
// number given beside it.
enum class ZEPDBKeyKind : uint8_t {
    SIGNATURE = 1,               // 574022
    UNSIGNED_CERTIFICATE = 2,    // 574023
    ISSUER_AND_SERIAL = 3,       // 574024
    SUBJECT_PUBLIC_KEY_INFO = 4, // 574025
    UNSIGNED_CRL = 5,            // 574026
};

struct ZEPQAX_API ZEPDBUniqueKey {
    ZEPDBKeyKind kind = ZEPDBKeyKind::UNSIGNED_CERTIFICATE;
    ZEPBuffer value;
};

// What the indexer tells of one record. An empty label is not indexed.
// Labels are unique across the key and request tables together; the
// revocation-list table has labels of its own.
struct ZEPQAX_API ZEPDBIndexEntry {
    ZEPString label;
    std::vector<ZEPDBUniqueKey> keys;
};

// Supplied by the layer above, which can read the records. Called with the
// database's lock held, for every record at open and reload and for every
// record inserted or updated; it must not call back into the engine. An
// exception it raises refuses the insert or update, or fails the open.
class ZEPQAX_API ZEPDBIndexer {
public:
    virtual ~ZEPDBIndexer() = default;
    virtual void index(ZEPDBTable table, const ZEPBuffer& der, ZEPDBIndexEntry& out) const = 0;
};

// Re-encrypts the private-key material of one record of the key or request
// table for a password change, returning the record's new DER (which may be
// the same). An exception it raises abandons the change.
using ZEPDBReencryptor = std::function<ZEPBuffer(ZEPDBTable table, const ZEPBuffer& oldPassword,
                                                 const ZEPBuffer& newPassword, const ZEPBuffer& der)>;

struct ZEPQAX_API ZEPDBRecord {
    uint64_t id = 0;  // assigned at insertion, ascending, never reused
    ZEPBuffer der;
};

// A record handed out without a copy: der is a view of bytes that keep
// holds (and wipes when the last holder lets go).
struct ZEPQAX_API ZEPDBRecordView {
    uint64_t id = 0;
    std::shared_ptr<const void> keep;
    std::string_view der;
};

// Position of an iteration over one table, in insertion order. It keeps the
// id of the last record returned, so it stays valid while the table changes:
// records inserted later are met, deleted ones are skipped.
struct ZEPQAX_API ZEPDBCursor {
    explicit ZEPDBCursor(ZEPDBTable t) : table(t) {}
    ZEPDBTable table;
    uint64_t lastId = 0;
};

// The three files of a database.
struct ZEPQAX_API ZEPDBFileNames {
    std::string keys;
    std::string requests;
    std::string crls;
    // base + extension, base + requestExt, base + crlExt.
    static ZEPDBFileNames fromBase(const std::string& base, const std::string& extension = ".kdb",
                                   const std::string& requestExt = ".rdb",
                                   const std::string& crlExt = ".crl");
};

struct ZEPQAX_API ZEPDBOptions {
    // Required. The first connection to a database sets the indexer that all
    // connections sharing it use.
    std::shared_ptr<const ZEPDBIndexer> indexer;
    // Library context for the cryptography (null: OpenSSL's default). It must
    // outlive the database, unless libctxHolder holds it: the database then
    // keeps the holder for its own life.
    OSSL_LIB_CTX* libctx = nullptr;
    std::shared_ptr<OSSL_LIB_CTX> libctxHolder;
    // Creation only: PBKDF2 iteration count (0: ZEPDB_PBKDF2_ITERATIONS).
    uint32_t iterations = 0;
    // Creation only: recorded as the FIPS-created flag.
    bool fipsCreated = false;
};

// What a removal of a database's files left: each file it could not
// remove, with the errno of the failure.
struct ZEPQAX_API ZEPDBRemoval {
    bool existed = false;  // the key table was there
    std::vector<std::pair<std::string, int>> failed;
};

class ZEPDBBatch;
class ZEPDBDatabase;

class ZEPQAX_API ZEPDBConnection {
public:
    // Creates the three files, none of which may exist (574030, nothing
    // written). The new database is empty, without password expiry.
    static std::unique_ptr<ZEPDBConnection> create(const ZEPDBFileNames& files, const ZEPBuffer& password,
                                                   const ZEPDBOptions& options);
    // Creates the three files holding what an in-memory database holds: its
    // password, records and expiry, written in one commit, so that the new
    // database appears whole or not at all (574030 as create; 571002 when
    // content is not in memory). options as for create; its iteration count
    // and FIPS flag are the content's.
    static std::unique_ptr<ZEPDBConnection> createFrom(const ZEPDBFileNames& files, const ZEPDBConnection& content,
                                                       const ZEPDBOptions& options);
    // Opens an existing database; a read-only connection refuses every change
    // with 574009.
    static std::unique_ptr<ZEPDBConnection> open(const ZEPDBFileNames& files, const ZEPBuffer& password,
                                                 bool readOnly, const ZEPDBOptions& options);
    // In-memory databases: the three tables in one byte string (its framing
    // is in docs/keydb-format.md), read with the same checks as files.
    static std::unique_ptr<ZEPDBConnection> createInMemory(const ZEPBuffer& password,
                                                           const ZEPDBOptions& options);
    static std::unique_ptr<ZEPDBConnection> openInMemory(const void* data, size_t length,
                                                         const ZEPBuffer& password, bool readOnly,
                                                         const ZEPDBOptions& options);
    // Removes a database's files under its exclusive lock (574010 when
    // another process holds it past ZEPDB_LOCK_WAIT_MS, nothing removed).
    // First the files alongside (and their file writer's stale temporaries),
    // then the companions move to their temporary names, from which the
    // database still opens whole; removing the key table is the point where
    // the database is gone; the temporary files go last. A file that is
    // missing is no failure; one that cannot be removed is named in the
    // result and the others are still removed. A key table that is no
    // database (or a damaged one) is removed with the rest, key table last.
    static ZEPDBRemoval removeFiles(const ZEPDBFileNames& files, const std::vector<std::string>& alongside);
    // The same without files alongside. True when the key table existed;
    // 574005 when a file could not be removed.
    static bool removeFiles(const ZEPDBFileNames& files);

    ~ZEPDBConnection();
    ZEPDBConnection(const ZEPDBConnection&) = delete;
    ZEPDBConnection& operator=(const ZEPDBConnection&) = delete;

    // A second connection to the same live database, with the same mode.
    std::unique_ptr<ZEPDBConnection> clone() const;
    // Ends this connection; any later call raises 574002. Every other call
    // may run on one connection from several threads at once; close and
    // destruction may not.
    void close() noexcept;

    bool isReadOnly() const noexcept { return m_readOnly; }
    bool isInMemory() const;

    // Reading. Each call first takes in what another process committed.
    size_t count(ZEPDBTable table) const;
    // The next record after the cursor's position; false at the end.
    bool next(ZEPDBCursor& cursor, ZEPDBRecord& out) const;
    // Up to max records after the cursor's position, read in one look at the
    // table, into out (emptied first); the cursor moves past them. false at
    // the end. generation, when given, receives the generation they were
    // read in.
    bool next(ZEPDBCursor& cursor, std::vector<ZEPDBRecordView>& out, size_t max,
              uint64_t* generation = nullptr) const;
    // The generation of the state this process holds, without taking in what
    // another process committed: it changes with every commit, so records
    // read at an equal generation are still the table's.
    uint64_t getGeneration() const;
    bool getById(ZEPDBTable table, uint64_t id, ZEPDBRecord& out) const;
    bool getByLabel(ZEPDBTable table, std::string_view label, ZEPDBRecord& out) const;
    bool getByKey(ZEPDBTable table, const ZEPDBUniqueKey& key, ZEPDBRecord& out) const;

    // Changes, each committed before it returns.
    uint64_t add(ZEPDBTable table, const ZEPBuffer& der);
    // Several records in one commit, all or none; their ids in order.
    std::vector<uint64_t> addAll(ZEPDBTable table, const std::vector<ZEPBuffer>& ders);
    void update(ZEPDBTable table, uint64_t id, const ZEPBuffer& der);  // 574007 when absent
    // Replaces a record by what change makes of its current DER, read under
    // the commit lock after taking in what other processes committed, so
    // that no change committed meanwhile is lost (574007 when absent). The
    // callback runs with the database's lock held and must not call back
    // into the engine; an exception it raises abandons the change.
    using Modifier = std::function<ZEPBuffer(const ZEPBuffer& current)>;
    void modify(ZEPDBTable table, uint64_t id, const Modifier& change);
    void remove(ZEPDBTable table, uint64_t id);                        // 574007 when absent
    // Checks a password against the database's (574016 when wrong).
    void verifyPassword(const ZEPBuffer& password) const;
    // The password's stamp, which every password change renews.
    ZEPBuffer getPasswordStamp() const;
    // add and modify for records whose keys the caller encrypted under the
    // password it holds: they commit only while the password's stamp is
    // still stamp (else 574016, nothing written), so that no key goes in
    // under a password the database no longer has.
    uint64_t addUnderPassword(ZEPDBTable table, const ZEPBuffer& der, const ZEPBuffer& stamp);
    void modifyUnderPassword(ZEPDBTable table, uint64_t id, const Modifier& change, const ZEPBuffer& stamp);
    // Removes the record id from one table and adds what make makes of its
    // current DER to another, in one commit (a request becoming a key record
    // under the same label): both or neither. make runs as a Modifier does.
    // The new record's id; 574007 when the record is absent.
    uint64_t move(ZEPDBTable from, uint64_t id, ZEPDBTable to, const Modifier& make);
    // The changes of a batch (zepdbbatch.h) in one commit: all or none.
    void commit(const ZEPDBBatch& batch);

    // Password expiry, seconds since 1970; 0 means none.
    time_t getPasswordExpireTime() const;
    // The expiry of the state that password opens: the password is checked
    // against the same state the expiry is read from (574016 when that state
    // does not take it, as after another process changed the password).
    time_t getPasswordExpireTime(const ZEPBuffer& password) const;
    void setPasswordExpireTime(time_t expireTime);
    // True when an expiry is set and the current time has reached it.
    bool isPasswordExpired() const;

    int getFormat() const;
    // The database's identifier (16 bytes, made at creation, the same in its
    // three tables and in every copy of them).
    ZEPBuffer getDatabaseId() const;
    bool isFIPSCreated() const;
    uint32_t getIterationCount() const;

    // Checks the old password (574016), re-encrypts every record of the key
    // and request tables through the callback and rewrites the three tables
    // under the new password and a fresh salt in one commit. On any failure
    // the database is left as it was. iterations 0 keeps the database's
    // count, raised to ZEPDB_PBKDF2_ITERATIONS when lower.
    void changePassword(const ZEPBuffer& oldPassword, const ZEPBuffer& newPassword,
                        const ZEPDBReencryptor& reencrypt, uint32_t iterations = 0);
    // The same, with the password expiry set to expireTime in the same commit.
    void changePassword(const ZEPBuffer& oldPassword, const ZEPBuffer& newPassword,
                        const ZEPDBReencryptor& reencrypt, uint32_t iterations, time_t expireTime);

    // The current bytes of an in-memory database (571002 for a file).
    void getMemoryImage(ZEPString& out) const;

private:
    ZEPDBConnection(std::shared_ptr<ZEPDBDatabase> db, bool readOnly);
    ZEPDBDatabase& db() const;
    ZEPDBDatabase& writableDb() const;

    std::shared_ptr<ZEPDBDatabase> m_db;
    bool m_readOnly;
};

#endif
