// Conversions between key databases and legacy keyrings.
#define KM_TRACE_UNIT "zepkmqax"
#include <ctime>
#include <memory>
#include <new>

#include "kmcreate.h"
#include "kmcrypto.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmkeydbitems.h"
#include "kmkeyring.h"
#include "kmp12store.h"
#include "kmregistry.h"
#include "kmtexts.h"
#include "zepdberror.h"
#include "zepdbmanager.h"
#include "zepkmwebdb.h"
#include "zepkryutility.h"
#include "zepsys.h"

namespace {

constexpr int64_t kSixtyDays = 5184000;

ZEPNUXPasswordEncryptor encryptorOf(const char* password) {
    ZEPNUXPasswordEncryptor encryptor;
    ZEPBuffer buffer = ZEPKRYUtility::getPasswordAsBuffer(password);
    encryptor.setPassword(buffer, false);
    return encryptor;
}

// The database opened read-only, tried twice when busy (a second apart).
std::unique_ptr<ZEPDBManager> connectReadOnly(const ZEPString& fullPath, const char* password,
                                              const std::shared_ptr<ZEPKRYCompositeAlgorithmFactory>& factory) {
    KM_TRACE_SCOPE("KMQAX_ConnectKeyDbMode()");
    const ZEPNUXPasswordEncryptor encryptor = encryptorOf(password);
    if (zep_access(fullPath.c_str(), 0) != 0) throw static_cast<int>(ZEPKM_ERR_KEYDB_NOT_EXIST);
    ZEPString extension;
    if (int rc = KMQAX_GetExtensionName(extension, fullPath)) throw rc;
    const int connectType = KMQAX_GetProviderMode() == KMQAX_PROVIDER_FIPS ? ZEPDBConnectInfo::CONNECT_FIPS
                                                                           : ZEPDBConnectInfo::CONNECT_DEFAULT;
    const ZEPDBConnectInfo::FILE connection(fullPath, encryptor, connectType, ZEPDBConnectInfo::ACCESS_READ_ONLY,
                                            factory, extension, ".rdb", ".crl");
    for (int attempt = 1;; ++attempt) {
        try {
            std::unique_ptr<ZEPDBManager> manager(ZEPDBManager::connectDB(connection));
            if (!manager) ZEP_THROW(ZEPDBException, ZEPDB_ERR_NO_STORE, "");
            return manager;
        } catch (ZEPException& e) {
            if (e.getError() != ZEPDB_ERR_BUSY) throw;
            if (attempt == 2) ZEP_THROW(ZEPDBException, ZEPDB_ERR_NO_STORE, "busy");
            zep_sleep(1000);
        }
    }
}

template <class Record, class Container, class Next>
void collect(ZEPDBManager::Iterator* iterator, Container& out, Next next) {
    if (!iterator) throw std::bad_alloc();
    std::unique_ptr<ZEPDBManager::Iterator> hold(iterator);
    while (Record* record = next(iterator)) out.push_back(record);
}

bool isPkcs12Name(const ZEPString& extension) { return extension == ".p12" || extension == ".pfx"; }

// Adds each record through the manager: 100 without one; 79, a thrown code,
// or 1 for any other failure; the first failure ends it.
template <class Container, class Add>
int addEach(ZEPKM_DB_HANDLE handle, const Container& records, Add add) {
    return KMQAX_CatchFrame(
        [&]() -> int {
            DB_List::Item entry = DBList_get(handle);
            ZEPDBManager* manager = entry.get() ? entry->getKeyDb() : nullptr;
            if (!manager) return ZEPKM_ERR_INVALID_DB_HANDLE;
            for (size_t i = 0; i < records.size(); ++i)
                if (records[i]) add(*manager, *records[i]);
            return ZEPKM_OK;
        },
        [](ZEPException& e) {
            KMQAX_HandleException(e);
            return ZEPKM_ERR_UNKNOWN;
        });
}

// Fills the new database; the code of the first failure.
int fill(ZEPKM_DB_HANDLE handle, const ZEPASNKeyRecordContainer& keys, const ZEPASNKeyPairRecordContainer& keyPairs,
         const ZEPASNCRLRecordContainer& crls) {
    if (int rc = KMQAX_InsertKeyRecords(handle, keys, 0, 1, 1)) return rc;
    // The keyring's first key record was the database's default.
    if (!keys.empty() && keys[0] && KMQAX_IsEncryptedPrivateKeyInfoPresent(*keys[0])) {
        char* label = KMQAX_GetStringFromZEPASNLabelString(keys[0]->label);
        KMQAX_SetDefaultKeyByLabel(handle, label);
        ZEPKM_Free(label);
    }
    if (!keyPairs.empty()) {
        KM_TRACE_SCOPE("KMQAX_InsertKeyPairRecords()");
        if (int rc = addEach(handle, keyPairs, [](ZEPDBManager& m, const ZEPASNKeyPairRecord& r) {
                ZEPASNKeyPairRecord copy;
                KMQAX_CopyObject(r, copy);
                m.addKeyPairRecord(copy);
            }))
            return rc;
    }
    if (!crls.empty()) {
        KM_TRACE_SCOPE("KMQAX_InsertCRLRecords()");
        if (int rc = addEach(handle, crls, [](ZEPDBManager& m, const ZEPASNCRLRecord& r) { m.addCRLRecord(r); }))
            return rc;
    }
    return ZEPKM_OK;
}

}  // namespace

int64_t KMQAX_CarryOverExpiry(int64_t expiry, int64_t now) {
    if (expiry == 0 || expiry > now) return expiry;
    return now + kSixtyDays;
}

int KMQAX_Kdb2Kyr(const char* keyDbFileName, const char* keyDbPassword, const char* keyringFileName,
                  const char* keyringPassword) {
    KM_TRACE_SCOPE("KMQAX_Kdb2Kyr()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!keyringFileName || !keyDbPassword) return ZEPKM_ERR_NULL_PARAMETER;
        if (!keyringPassword) keyringPassword = "";
        if (!keyDbFileName) return ZEPKM_ERR_NULL_PARAMETER;
        ZEPString fullPath;
        if (int rc = KMQAX_GetFullPathName(fullPath, ZEPString(keyDbFileName))) throw rc;
        const std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory = KMQAX_GetAlgorithmFactory();
        if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;

        ZEPASNKeyRecordContainer keys;
        ZEPASNKeyPairRecordContainer keyPairs;
        ZEPASNCRLRecordContainer crls;
        int64_t expiry = 0;
        {
            std::unique_ptr<ZEPDBManager> manager = connectReadOnly(fullPath, keyDbPassword, factory);
            expiry = manager->getPasswordExpireTime();
            std::unique_ptr<ZEPASNKeyRecord> defaultRecord = KMQAX_KeyDbGetDefaultKeyRec(manager.get());
            ZEPASNKeyRecordContainer all;
            collect<ZEPASNKeyRecord>(manager->getKeyRecordIterator(), all,
                                     [&](ZEPDBManager::Iterator* it) { return manager->getNextKeyRecord(it); });
            // The default goes last: the keyring holds it first.
            for (size_t i = 0; i < all.size(); ++i) {
                if (!all[i] || (defaultRecord && all[i]->compare(*defaultRecord) == 0)) continue;
                auto copy = std::make_unique<ZEPASNKeyRecord>(ZEPASN_SECURITY_SENSITIVE);
                KMQAX_CopyObject(*all[i], *copy);
                keys.push_back(copy.release());
            }
            if (defaultRecord) keys.push_back(defaultRecord.release());
            collect<ZEPASNKeyPairRecord>(manager->getKeyPairRecordIterator(), keyPairs,
                                         [&](ZEPDBManager::Iterator* it) { return manager->getNextKeyPairRecord(it); });
            collect<ZEPASNCRLRecord>(manager->getCRLRecordIterator(), crls,
                                     [&](ZEPDBManager::Iterator* it) { return manager->getNextCRLRecord(it); });
        }
        expiry = KMQAX_CarryOverExpiry(expiry, static_cast<int64_t>(std::time(nullptr)));
        // Each key goes from the database's password straight to the
        // keyring's scheme and password.
        return KMQAX_WriteKeyRecordsToWebDb(keyringFileName, keyringPassword, expiry, keys, keyPairs, crls,
                                            keyDbPassword);
    });
}

int KMQAX_Kyr2Kdb(const char* keyringFileName, const char* keyringPassword, const char* keyDbFileName,
                  const char* keyDbPassword) {
    KM_TRACE_SCOPE("KMQAX_Kyr2Kdb()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!keyringFileName || !keyringPassword || !keyDbFileName || !keyDbPassword)
            return ZEPKM_ERR_NULL_PARAMETER;
        ZEPString fullPath, extension;
        if (int rc = KMQAX_GetFullPathName(fullPath, ZEPString(keyDbFileName))) return rc;
        if (int rc = KMQAX_GetExtensionName(extension, fullPath)) return rc;
        // The records go in through a key-database manager, which a PKCS #12
        // store has not.
        if (isPkcs12Name(extension)) return ZEPKM_ERR_PARAMETER;

        ZEPASNKeyRecordContainer keys;
        ZEPASNKeyPairRecordContainer keyPairs;
        ZEPASNCRLRecordContainer crls;
        int64_t expiry = 0;
        if (int rc = KMQAX_WebDbToKeyRecords(keyringFileName, keyringPassword, &expiry, keys, keyPairs, crls))
            return rc;
        expiry = KMQAX_CarryOverExpiry(expiry, static_cast<int64_t>(std::time(nullptr)));

        // Every key into the database's scheme, also under an equal password.
        ZEPASNKeyRecordContainer newKeys;
        if (int rc = KMQAX_UpdateKeysWithPasswd(newKeys, keyDbPassword, keys, keyringPassword)) return rc;
        ZEPASNKeyPairRecordContainer newKeyPairs;
        if (int rc = KMQAX_UpdateKeypairsWithPasswd(newKeyPairs, keyDbPassword, keyPairs, keyringPassword)) return rc;

        ZEPKM_DB_HANDLE handle = 0;
        if (int rc = KMQAX_CreateNewKeyDb(keyDbFileName, keyDbPassword, static_cast<time_t>(expiry), 1, 0, 0, &handle))
            return rc;
        const int rc = fill(handle, newKeys, newKeyPairs, crls);
        ZEPKM_CloseKeyDb(handle);
        if (rc != ZEPKM_OK) {
            // The files are this call's own: the creation refuses a name
            // that is taken. A stash of the same stem is not touched.
            const ZEPDBConnectInfo::FILE files(fullPath, ZEPNUXPasswordEncryptor(), ZEPDBConnectInfo::CONNECT_DEFAULT,
                                               ZEPDBConnectInfo::ACCESS_READ_WRITE, nullptr, extension, ".rdb", ".crl");
            try {
                ZEPDBConnection::removeFiles(files.getFileNames());
            } catch (ZEPException& e) {
                KMQAX_DumpException(e);
            }
        }
        return rc;
    });
}
