// Creating key stores: key-database and PKCS #12 files, and key stores held
// in memory.
#define KM_TRACE_UNIT "zepkmqax"
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kmcreate.h"
#include "kmcrypto.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmp12store.h"
#include "kmregistry.h"
#include "kmtrustca.h"
#include "zepdbdatastore.h"
#include "zepdberror.h"
#include "zepdbmanager.h"
#include "zepkryutility.h"
#include "zepp12.h"
#include "zepsys.h"
#include "zeputility_keydb.h"

namespace {

std::atomic<uint32_t> g_iterations{0};

bool strongFormat(int dbType) { return dbType == 7 || dbType == 8 || dbType == 9; }

bool isKeyDbType(int dbType) {
    return dbType == 0 || dbType == -1 || dbType == 1 || dbType == 7 || dbType == 8;
}

// The password holder of a new store, stepped up; the legacy flag is the
// inverse of the strong-format flag. The converted buffer is cleared.
ZEPNUXPasswordEncryptor creationEncryptor(const char* password, bool strong) {
    ZEPNUXPasswordEncryptor encryptor;
    ZEPBuffer buffer = ZEPKRYUtility::getPasswordAsBuffer(password, 0);
    encryptor.setPassword(buffer, !strong);
    return encryptor;
}

// True when something (a file, a folder, a link) carries the name.
bool nameTaken(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The files a creation makes. Until it is kept, its destructor removes the
// ones that exist: none of them existed when the creation started.
class NewFiles {
public:
    ~NewFiles() {
        for (const std::string& path : m_paths)
            if (nameTaken(path) && zep_unlink(path.c_str()) != 0) KM_TRACE_INFO("cannot remove", path);
    }
    void add(const std::string& path) { m_paths.push_back(path); }
    // The creation succeeded, or did not make these files after all.
    void keep() noexcept { m_paths.clear(); }

private:
    std::vector<std::string> m_paths;
};

// Runs a creating call; the platform's 574030 (the name appeared meanwhile)
// means the files are not ours.
template <class F>
auto creating(NewFiles& files, F&& call) {
    try {
        return call();
    } catch (ZEPException& e) {
        if (e.getError() == ZEPDB_ERR_EXISTS) files.keep();
        throw;
    }
}

// Closes a half-made handle: the registry forgets it and *handle is 0.
void dropHandle(ZEPKM_DB_HANDLE* handle) {
    if (*handle) ZEPKM_CloseKeyDb(*handle);
    *handle = 0;
}

int insertFirstCASet(ZEPKM_DB_HANDLE handle) {
    DB_List::Item entry = DBList_get(handle);
    const std::shared_ptr<ZEPDataStore> store = entry.get() ? entry->getDataStore() : nullptr;
    if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
    return KMQAX_InsertDefaultTrustCACert(store.get(), 1);
}

}  // namespace

#ifdef ZEP_TEST_HOOKS
void KMQAX_SetCreateIterationCountForTest(uint32_t iterations) { g_iterations.store(iterations); }
#endif

uint32_t KMQAX_NewPasswordIterationCount() { return g_iterations.load(); }

int KMQAX_CreateNewKeyDb(const char* fileName, const char* password, time_t expireTime, int dbType,
                         int insertDefaultCAs, int fipsMode, ZEPKM_DB_HANDLE* handle) {
    KM_TRACE_SCOPE("KMQAX_CreateNewKeyDb()");
    if (!handle || !password) return ZEPKM_ERR_NULL_PARAMETER;
    *handle = 0;
    // Declared before the frame, destroyed after the handle is dropped: the
    // files go once nothing holds them open.
    NewFiles files;
    const int rc = KMQAX_CatchFrame([&]() -> int {
        if (!fileName) return ZEPKM_ERR_NULL_PARAMETER;
        ZEPString fullPath, baseName, extension;
        if (int rc = KMQAX_GetFullPathName(fullPath, ZEPString(fileName))) return rc;
        KM_TRACE_TEXT(fileName);
        if (int rc = KMQAX_GetBaseName(baseName, fullPath)) return rc;
        if (int rc = KMQAX_GetExtensionName(extension, fullPath)) return rc;

        const bool strong = strongFormat(dbType);
        const ZEPNUXPasswordEncryptor encryptor = creationEncryptor(password, strong);
        const std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory = KMQAX_GetAlgorithmFactory();
        if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;

        const bool pkcs12 = extension == ".p12" || extension == ".pfx" || dbType == 5 || dbType == 9;
        if (pkcs12 && encryptor.getLength() == 0) return ZEPKM_ERR_NULL_PARAMETER;
        if (!pkcs12 && !isKeyDbType(dbType)) {
            KM_TRACE_TEXT(("unknown type = " + std::to_string(dbType)).c_str());
            return ZEPKM_ERR_EXPORT_TYPE;
        }

        // The full path names the files: the base name alone would put them
        // in the working folder.
        ZEPDBConnectInfo::FILE connection(fullPath, encryptor,
                                          fipsMode ? ZEPDBConnectInfo::CONNECT_FIPS_CREATE
                                                   : ZEPDBConnectInfo::CONNECT_DEFAULT,
                                          ZEPDBConnectInfo::ACCESS_READ_WRITE, factory, extension, ".rdb", ".crl",
                                          strong);
        connection.setCreate(true);
        connection.setIterationCount(KMQAX_NewPasswordIterationCount());

        std::vector<std::string> names;
        if (pkcs12) {
            names.push_back(connection.getKeyFileName());
        } else {
            const ZEPDBFileNames db = connection.getFileNames();
            names = {db.keys, db.requests, db.crls};
        }
        for (const std::string& name : names) {
            if (nameTaken(name)) {
                KM_TRACE_INFO("exists", name);
                return ZEPKM_ERR_DATABASE_ALREADY_EXISTS;
            }
        }
        for (const std::string& name : names) files.add(name);

        if (pkcs12) {
            // Put together in memory, the default CAs included, and written
            // in one go: the file appears with all of them or not at all.
            ZEPP12DataStore staging(std::make_unique<ZEPP12DataStoreImpl>(
                connection.getPasswordEncryptor(), ZEPSharedPtr<ZEPString>(new ZEPString()), false, false,
                connection.isStrongFormat() ? ZEPP12_FORMAT_STRONG : ZEPP12_FORMAT_OLDER,
                connection.getAlgorithmFactory()));
            // The file is the one write: the staging copy is not encoded
            // again for the CAs.
            staging.getImpl()->autoCommit = false;
            if (insertDefaultCAs) {
                if (int rc = KMQAX_InsertDefaultTrustCACert(&staging, 1)) {
                    files.keep();  // nothing written; a file of the name now is another's
                    return rc;
                }
            }
            std::unique_ptr<ZEPDataStore> store = creating(files, [&] {
                return std::make_unique<ZEPP12DataStore>(
                    std::make_unique<ZEPP12DataStoreImpl>(connection.getKeyFileName(), *staging.getImpl()));
            });
            if (int rc = DBList_add(KMDB_KIND_OTHER, store, handle, ZEPSharedPtr<ZEPString>())) return rc;
        } else {
            // The expiry and the default CAs go into the first commit: the
            // database appears with all of them or not at all.
            int filled = ZEPKM_OK;
            std::unique_ptr<ZEPDBManager> manager(creating(files, [&] {
                return ZEPDBManager::createDB(connection, [&](ZEPDBManager& content) {
                    if (expireTime > 0) content.setPasswordExpireTime(expireTime);
                    if (insertDefaultCAs) {
                        ZEPDBDataStore staging(&content, encryptor, strong);
                        filled = KMQAX_InsertDefaultTrustCACert(&staging, 1);
                    }
                    return filled == ZEPKM_OK;
                });
            }));
            if (filled != ZEPKM_OK) return filled;
            if (!manager) return ZEPDB_ERR_NO_STORE;
            std::unique_ptr<ZEPDataStore> store = std::make_unique<ZEPDBDataStore>(manager.get(), encryptor, strong);
            if (int rc = DBList_add(KMDB_KIND_KEYDB, expireTime, manager, store, handle, ZEPSharedPtr<ZEPString>()))
                return rc;
        }
        files.keep();
        return ZEPKM_OK;
    });
    if (rc != ZEPKM_OK) dropHandle(handle);
    return rc;
}

int KMQAX_CreateNewKeyDb(const char* password, int insertDefaultCAs, ZEPKM_DB_HANDLE* handle, int dbType) {
    KM_TRACE_SCOPE("KMQAX_CreateNewKeyDb(data)");
    if (!handle || !password) return ZEPKM_ERR_NULL_PARAMETER;
    *handle = 0;
    const int rc = KMQAX_CatchFrame([&]() -> int {
        const bool strong = strongFormat(dbType);
        const ZEPNUXPasswordEncryptor encryptor = creationEncryptor(password, strong);
        const std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory = KMQAX_GetAlgorithmFactory();
        if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;

        // An empty string opens as a new, empty store; the entry keeps the
        // string, which the store writes its bytes into.
        ZEPSharedPtr<ZEPString> bytes(new ZEPString());
        ZEPDBConnectInfo::MEMORY connection(encryptor, bytes, ZEPDBConnectInfo::ACCESS_READ_WRITE, factory, strong);
        connection.setIterationCount(KMQAX_NewPasswordIterationCount());
        std::unique_ptr<ZEPDataStore> store = ZEPUtility::openDataStore(connection);
        if (!store) return KMQAX_MapErrorNumber(ZEPDB_ERR_NO_STORE);
        if (encryptor.getLength() == 0) return ZEPKM_ERR_NULL_PARAMETER;
        if (int rc = DBList_add(KMDB_KIND_OTHER, store, handle, bytes)) return rc;
        if (insertDefaultCAs) return insertFirstCASet(*handle);
        return ZEPKM_OK;
    });
    if (rc != ZEPKM_OK) dropHandle(handle);
    return rc;
}
