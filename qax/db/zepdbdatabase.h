// The database object shared by all connections to one key database in a
// process: its loaded state, the file protocol (locks, reloads, commits,
// recovery) and the in-memory form.
#ifndef ZEPDBDATABASE_H
#define ZEPDBDATABASE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "zepdbbatch.h"
#include "zepdbconnection.h"
#include "zepdbfiles.h"
#include "zepdbformat.h"
#include "zepdbstate.h"
#include "zepmutex.h"

class ZEPDBDatabase {
public:
    static std::shared_ptr<ZEPDBDatabase> openFiles(const ZEPDBFileNames& files, const ZEPBuffer& password,
                                                    const ZEPDBOptions& options);
    static std::shared_ptr<ZEPDBDatabase> createFiles(const ZEPDBFileNames& files, const ZEPBuffer& password,
                                                      const ZEPDBOptions& options);
    static std::shared_ptr<ZEPDBDatabase> openMemory(const void* data, size_t length, const ZEPBuffer& password,
                                                     const ZEPDBOptions& options);
    static std::shared_ptr<ZEPDBDatabase> createMemory(const ZEPBuffer& password, const ZEPDBOptions& options);
    // Lifecycle (zepdblifecycle.cpp): files made from an in-memory
    // database's state in one commit, and removal under the lock.
    static std::shared_ptr<ZEPDBDatabase> createFilesFrom(const ZEPDBFileNames& files, ZEPDBDatabase& content,
                                                          const ZEPDBOptions& options);
    static ZEPDBRemoval removeFiles(const ZEPDBFileNames& files, const std::vector<std::string>& alongside);

    ~ZEPDBDatabase();
    ZEPDBDatabase(const ZEPDBDatabase&) = delete;
    ZEPDBDatabase& operator=(const ZEPDBDatabase&) = delete;

    bool isInMemory() const noexcept { return m_memory; }

    size_t count(ZEPDBTable table);
    bool next(ZEPDBCursor& cursor, ZEPDBRecord& out);
    bool next(ZEPDBCursor& cursor, std::vector<ZEPDBRecordView>& out, size_t max, uint64_t* generation);
    uint64_t getGeneration();
    bool getById(ZEPDBTable table, uint64_t id, ZEPDBRecord& out);
    bool getByLabel(ZEPDBTable table, std::string_view label, ZEPDBRecord& out);
    bool getByKey(ZEPDBTable table, const ZEPDBUniqueKey& key, ZEPDBRecord& out);

    uint64_t add(ZEPDBTable table, const ZEPBuffer& der);
    // With a stamp, only while the password's stamp is still that one.
    std::vector<uint64_t> addAll(ZEPDBTable table, const std::vector<ZEPBuffer>& ders,
                                 const ZEPBuffer* stamp = nullptr);
    void update(ZEPDBTable table, uint64_t id, const ZEPBuffer& der);
    void modify(ZEPDBTable table, uint64_t id, const ZEPDBConnection::Modifier& change,
                const ZEPBuffer* stamp = nullptr);
    ZEPBuffer getPasswordStamp();
    void verifyPassword(const ZEPBuffer& password) { authenticate(password); }
    void remove(ZEPDBTable table, uint64_t id);
    uint64_t move(ZEPDBTable from, uint64_t id, ZEPDBTable to, const ZEPDBConnection::Modifier& make);
    // The batch's changes in one commit (zepdbbatch.cpp).
    void commit(const ZEPDBBatch& batch);

    time_t getPasswordExpireTime();
    time_t getPasswordExpireTime(const ZEPBuffer& password);  // zepdblifecycle.cpp
    void setPasswordExpireTime(time_t expireTime);
    int getFormat();
    ZEPBuffer getDatabaseId();
    bool isFIPSCreated();
    uint32_t getIterationCount();
    // With expireTime, the expiry is set in the same commit.
    void changePassword(const ZEPBuffer& oldPassword, const ZEPBuffer& newPassword,
                        const ZEPDBReencryptor& reencrypt, uint32_t iterations, const time_t* expireTime = nullptr);
    void getMemoryImage(ZEPString& out);

private:
    // The three files (index: table kind - 1) and their temporary names.
    struct Paths {
        std::string file[3];
        std::string temp[3];
        std::string folder[3];
    };
    // A change, checked against the current state and not applied yet.
    struct Plan {
        bool changed[3] = {false, false, false};
        zepdb::RecordSource source[3];
        uint64_t nextId = 0;
        int64_t expiry = 0;
        std::function<void(zepdb::State&)> apply;   // after the commit
        std::unique_ptr<zepdb::State> replacement;  // or this replaces the state
    };
    struct Images {
        ZEPString bytes[3];
        uint8_t digest[2][zepdb::kDigestSize] = {};
        uint64_t generation[2] = {};
    };

    ZEPDBDatabase(bool memory, const ZEPDBOptions& options);

    // Not strict (removal): companions may be missing (empty) or coincide.
    static Paths resolve(const ZEPDBFileNames& files, bool strict = true);
    std::string tableName(uint8_t kind) const;

    // Loading and verification.
    // Verifies the three tables (by kind - 1), which the new state keeps.
    // keyHeader: the key table's header when already decoded.
    // companionsMatched: the companions' digests were already compared with
    // the key table's, and companionSeals holds their seals (two digests).
    std::unique_ptr<zepdb::State> assemble(ZEPString tables[3], const zepdb::Header* keyHeader,
                                           const uint8_t* companionSeals, const ZEPBuffer* password,
                                           bool companionsMatched, const zepdb::State* current);
    std::unique_ptr<zepdb::State> loadFiles(zepdb::Fd& locked, bool exclusive, const ZEPBuffer* password,
                                            bool* tempsLeft);
    void reload(const ZEPBuffer* password);
    void reloadHolding(zepdb::Fd& locked);
    void refreshLocked();
    template <class Find>
    bool lookUp(ZEPDBTable table, ZEPDBRecord& out, Find&& find);
    bool changedOnDisk(const struct stat* current) const;
    void removeStaleTemps() noexcept;
    void authenticate(const ZEPBuffer& password);
    bool isOnDisk();

    // Changes.
    template <class MakePlan>
    void write(MakePlan makePlan);
    // write, for the changes defined in other files.
    void writePlan(const std::function<Plan(zepdb::State&)>& makePlan);
    Plan basePlan() const;
    zepdb::RecordSource currentRecords(uint8_t kind) const;
    Images encode(Plan& plan, uint64_t generation);
    void commitFiles(Plan& plan, zepdb::Fd held);
    void commitMemory(Plan& plan);
    void applyPlan(Plan& plan, const Images& images, uint64_t generation);
    // Writes the files of a new database holding initial (its first commit).
    void createFilesLocked(std::unique_ptr<zepdb::State> initial);
    static std::shared_ptr<ZEPDBDatabase> registerCreated(const Paths& paths, std::unique_ptr<zepdb::State> initial,
                                                          const ZEPDBOptions& options);
    // Removal: the companions set aside under their temporary names.
    static bool setCompanionsAside(const Paths& paths, int keyFd, ZEPDBRemoval& result);


    mutable ZEPMutex m_mutex;
    const bool m_memory;
    const pid_t m_pid;
    Paths m_paths;
    std::shared_ptr<const ZEPDBIndexer> m_indexer;
    std::shared_ptr<OSSL_LIB_CTX> m_libctxHolder;  // keeps m_libctx alive when set
    OSSL_LIB_CTX* m_libctx;
    std::unique_ptr<zepdb::State> m_state;
    struct stat m_keyStat {};  // the key table as loaded or last written
    zepdb::Fd m_keyPin;        // keeps that file, so its inode number is not reused
    bool m_stale = false;      // reload before the next use
    ZEPString m_image;         // in-memory form
};

#endif
