// ZEPDBManager: the key database at the level of its records.
//
// A manager is a connection to one key database (ZEPDBConnection) that reads
// and writes the records of its three tables as the key-database record
// classes of zepasnkeyrecord.h:
//   key table              ZEPASNKeyRecord      certificate, or certificate
//                                               with its encrypted private key
//   request table          ZEPASNKeyPairRecord  request with its encrypted
//                                               private key
//   revocation-list table  ZEPASNCRLRecord
//
// Uniqueness, enforced on every add and update (a clash raises the number
// and changes nothing):
//   label                    unique across the key and request tables
//                            together; revocation lists have labels of
//                            their own                             574021
//   unsigned certificate     in the key table                      574023
//   issuer and serial number in the key table                      574024
//   unsigned revocation list in the revocation-list table          574026
// The public key is not unique: a renewed certificate is stored beside the
// old one for the same key. An empty label is not indexed (and so never
// clashes). A key-table record must hold a certificate (the record's choice
// 1 or 2), a request-table record a request with its key (choice 0); any
// other record is refused with 571002.
//
// Every record handed out is a new object that the caller deletes. Each
// change is committed before the call returns; a read first takes in what
// another process committed. All managers of one database in one process
// share one live database: a clone is a second view of it, not a snapshot.
// A manager may be used from several threads at once.
//
// Private keys inside records are the encrypted PKCS #8 the callers hand
// over, encrypted under the database password; changePassword re-encrypts
// them.
//
// Failures raise ZEPDBException with the numbers of zepdberror.h, ASN.1
// decoding failures ZEPASNException, cryptographic ones ZEPKRYException.
#ifndef ZEPDBMANAGER_H
#define ZEPDBMANAGER_H

#include <ctime>
#include <functional>
#include <memory>

#include "zepasnkeyrecord.h"
#include "zepdbbatch.h"
#include "zepdbconnectinfo.h"
#include "zepdbconnection.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPDBManager {
public:
    // Unique indexes of getKeyRecord, with the key object each takes.
    enum : int {
        INDEX_LABEL = 1,                 // a ZEPASNLabelString or any character string
        INDEX_UNSIGNED_CERTIFICATE = 3,  // a ZEPASNTBSCertificate
        INDEX_ISSUER_AND_SERIAL = 4,     // a ZEPASNIssuerAndSerialNumber
    };

    // Position of an iteration over one table, in insertion order. It stays
    // valid while the table changes: records added later are met, deleted
    // ones are skipped. Deleted by the caller.
    class Iterator {
    public:
        explicit Iterator(ZEPDBTable table) : m_cursor(table) {}
        ZEPDBTable getTable() const noexcept { return m_cursor.table; }

    private:
        friend class ZEPDBManager;
        ZEPDBCursor m_cursor;
    };

    // Opens the database the connection names, or creates it when its create
    // flag is set. Returns a new manager that the caller deletes.
    static ZEPDBManager* connectDB(const ZEPDBConnectInfo& connection);
    // Creates the database the connection names (as connectDB with its
    // create flag) holding what fill puts into the manager it is handed: a
    // database in memory under the same password and options. The files are
    // then written with all of it in one commit, so the new database appears
    // whole or not at all. fill returns false to abandon the creation:
    // nothing is written and null is returned. Otherwise a new manager of
    // the files, which the caller deletes.
    using Filler = std::function<bool(ZEPDBManager& content)>;
    static ZEPDBManager* createDB(const ZEPDBConnectInfo::FILE& connection, const Filler& fill);

    // A manager connected to no database (for classes that stand in for
    // one): every operation raises 574002.
    ZEPDBManager();
    virtual ~ZEPDBManager();
    ZEPDBManager(const ZEPDBManager&) = delete;
    ZEPDBManager& operator=(const ZEPDBManager&) = delete;

    // A second manager over the same live database, with the same mode.
    virtual ZEPDBManager* clone() const;

    // Key records.
    virtual Iterator* getKeyRecordIterator();
    // The next record of the iteration, or null after the last.
    virtual ZEPASNKeyRecord* getNextKeyRecord(Iterator* iterator);
    // The stored record with that key in a unique index (see above), or null.
    // Another index raises 571002.
    virtual ZEPASNKeyRecord* getKeyRecord(int index, const ZEPASNObject& key);
    virtual void addKeyRecord(const ZEPASNKeyRecord& record);
    // Writes record over a stored one. recordId 0: the stored record carrying
    // the record's label, or, for a record without a label, the one with its
    // unsigned certificate. None: 574007.
    virtual void updateKeyRecord(uint64_t recordId, const ZEPASNKeyRecord& record);
    // Deletes the stored record that updateKeyRecord(0, record) would
    // replace; 574007 when there is none.
    virtual void deleteKeyRecord(const ZEPASNKeyRecord& record);

    // Key-pair records of pending requests.
    virtual Iterator* getKeyPairRecordIterator();
    virtual ZEPASNKeyPairRecord* getNextKeyPairRecord(Iterator* iterator);
    // The record under the label, or null.
    virtual ZEPASNKeyPairRecord* getKeyPairRecord(const ZEPString& label);
    virtual void addKeyPairRecord(const ZEPASNKeyPairRecord& record);
    // As updateKeyRecord, by label only.
    virtual void updateKeyPairRecord(uint64_t recordId, const ZEPASNKeyPairRecord& record);
    // Deletes the record under the label; false when there is none.
    virtual bool deleteKeyPairRecord(const ZEPString& label);

    // Revocation-list records.
    virtual Iterator* getCRLRecordIterator();
    virtual ZEPASNCRLRecord* getNextCRLRecord(Iterator* iterator);
    virtual ZEPASNCRLRecord* getCRLRecord(const ZEPString& label);
    virtual void addCRLRecord(const ZEPASNCRLRecord& record);
    virtual bool deleteCRLRecord(const ZEPString& label);

    // Password expiry, seconds since 1970, recorded as given; a value of 0 or
    // below means none.
    virtual time_t getPasswordExpireTime() const;
    virtual void setPasswordExpireTime(time_t expireTime);
    // Non-zero when an expiry above 0 is set and the current time has
    // reached it.
    virtual int isPasswordExpired() const;

    // The database's format code: 6.
    virtual int getFormat() const;
    virtual bool isReadOnly() const;
    virtual bool isFIPSCreated() const;
    virtual bool isInMemory() const;

    // Checks the old password (574016), decrypts every private key of the
    // key and request tables under it and encrypts it again under the new
    // password (PBES2 with AES-256-CBC), and rewrites the three tables under
    // the new password in one commit. Any failure (a key that does not
    // decrypt under the old password among them: 572017) leaves the database
    // as it was.
    virtual void changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword);
    // The same, with the password expiry set to expireTime (recorded as
    // given) in the same commit: the new password never stands with the old
    // expiry. iterations: the new password's PBKDF2 count (0: as above).
    void changePassword(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword,
                        time_t expireTime, uint32_t iterations = 0);
    // The expiry of the state the password opens, read from the same state
    // the password is checked against (574016 when it does not take it).
    time_t getPasswordExpireTime(const ZEPPasswordEncryptor& password) const;

    // The factory the database's cryptography runs under.
    const ZEPKRYAlgorithmFactory& getAlgorithmFactory() const;
    const std::shared_ptr<const ZEPKRYAlgorithmFactory>& shareAlgorithmFactory() const noexcept { return m_factory; }

    // Record-level access, for the data store of this database: the
    // connection beneath (reads), and changes by record id and raw DER, each
    // of which writes an in-memory database's bytes back like the others.
    ZEPDBConnection& getConnection() const { return db(); }
    // With a password stamp, as ZEPDBConnection::addUnderPassword and
    // modifyUnderPassword.
    uint64_t addRecordDER(ZEPDBTable table, const ZEPBuffer& der, const ZEPBuffer* passwordStamp = nullptr);
    void modifyRecord(ZEPDBTable table, uint64_t recordId, const ZEPDBConnection::Modifier& change,
                      const ZEPBuffer* passwordStamp = nullptr);
    void removeRecord(ZEPDBTable table, uint64_t recordId);
    uint64_t moveRecord(ZEPDBTable from, uint64_t recordId, ZEPDBTable to, const ZEPDBConnection::Modifier& make);
    // The changes of a batch in one commit (ZEPDBConnection::commit).
    void commitBatch(const ZEPDBBatch& batch);
    // The id of the stored record that a recordId of 0 stands for (see
    // updateKeyRecord) in a key or request table: the record with that label,
    // or for an empty label in the key table the record with the
    // certificate's unsigned certificate. 0 when none.
    uint64_t locateRecord(ZEPDBTable table, const ZEPASNKeyRecordBase& record) const;

    // The indexer of key databases (labels and unique keys from the records'
    // DER), shared by every database this class opens.
    static std::shared_ptr<const ZEPDBIndexer> getIndexer();

private:
    struct Shared;
    ZEPDBManager(std::unique_ptr<ZEPDBConnection> connection, std::shared_ptr<Shared> shared,
                 std::shared_ptr<const ZEPKRYAlgorithmFactory> factory);

    template <class Record>
    Record* nextRecord(Iterator* iterator, ZEPDBTable table);
    template <class Record>
    Record* recordByLabel(ZEPDBTable table, const ZEPString& label);
    uint64_t addRecord(ZEPDBTable table, const ZEPASNObject& record);
    void updateRecord(ZEPDBTable table, uint64_t recordId, const ZEPASNKeyRecordBase& record);
    bool deleteByLabel(ZEPDBTable table, const ZEPString& label);
    void changePasswordWith(const ZEPPasswordEncryptor& oldPassword, const ZEPPasswordEncryptor& newPassword,
                            const time_t* expireTime, uint32_t iterations);
    // After a change: an in-memory database's bytes go back to its string.
    void changed();
    // The connection; 574002 for a manager connected to none.
    ZEPDBConnection& db() const;

    std::unique_ptr<ZEPDBConnection> m_connection;
    std::shared_ptr<Shared> m_shared;  // common to the clones
    std::shared_ptr<const ZEPKRYAlgorithmFactory> m_factory;
};

#endif
