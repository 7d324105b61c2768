// Opening key stores: files (key databases and PKCS #12) and key stores
// handed over as bytes.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>
#include <memory>

#include "kmcrypto.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmkeydb.h"
#include "kmp12store.h"
#include "kmregistry.h"
#include "zepdbdatastore.h"
#include "zepkryutility.h"
#include "zepsys.h"
#include "zeputility_keydb.h"

namespace {

// The full path of a file name, its base name and its extension: 66 for a
// null or empty name, 65 when one cannot be formed.
int nameParts(const char* fileName, ZEPString& fullPath, ZEPString& baseName, ZEPString& extension) {
    if (!fileName) return ZEPKM_ERR_NULL_PARAMETER;
    if (int rc = KMQAX_GetFullPathName(fullPath, ZEPString(fileName))) return rc;
    if (int rc = KMQAX_GetBaseName(baseName, fullPath)) return rc;
    return KMQAX_GetExtensionName(extension, fullPath);
}

// Null or "rw" read-write, "ro" read-only (exact); anything else 65.
int accessMode(const char* mode, bool& readOnly) {
    readOnly = false;
    if (!mode || std::strcmp(mode, "rw") == 0) return ZEPKM_OK;
    if (std::strcmp(mode, "ro") == 0) {
        readOnly = true;
        return ZEPKM_OK;
    }
    return ZEPKM_ERR_PARAMETER;
}

// The password holder of a file open: stepped up, holding the password when
// one is given (the converted buffer is cleared by the holder).
ZEPNUXPasswordEncryptor fileEncryptor(const char* password) {
    ZEPNUXPasswordEncryptor encryptor;
    if (password) {
        ZEPBuffer buffer = ZEPKRYUtility::getPasswordAsBuffer(password, 0);
        encryptor.setPassword(buffer, false);
    }
    return encryptor;
}

// Registers an opened store: a key database under kind 1 with a copy of its
// manager and its password-expiry time (70 first when that has passed and
// expiry counts); a PKCS #12 store opened read-only under kind 5 over the
// duplicate-suppressing store; any other under kind 5.
int registerStore(std::unique_ptr<ZEPDataStore>& store, bool failIfExpired, bool readOnly,
                  const ZEPSharedPtr<ZEPString>& bytes, ZEPKM_DB_HANDLE* handle) {
    const ZEPString name = store->getInstanceName();
    if (name == "ZEPDBDataStore") {
        auto* db = dynamic_cast<ZEPDBDataStore*>(store.get());
        if (ZEPDBManager* manager = db ? db->getDBManager() : nullptr) {
            const time_t t = manager->getPasswordExpireTime();
            if (failIfExpired && t > 0 && manager->isPasswordExpired()) return ZEPKM_ERR_PASSWORD_EXPIRATION_TIME;
            std::unique_ptr<ZEPDBManager> copy(manager->clone());
            return DBList_add(KMDB_KIND_KEYDB, t, copy, store, handle, bytes);
        }
    } else if (name == "ZEPP12DataStore" && readOnly) {
        // Served without duplicate certificates, keys paired with them.
        const KMPKCS12StoreAccess access = KMQAX_GetPKCS12StoreAccess();
        if (access.wrapReadOnly) store = access.wrapReadOnly(std::move(store));
        if (!store) return KMQAX_MapErrorNumber(ZEPDB_ERR_NO_STORE);
    }
    return DBList_add(KMDB_KIND_OTHER, store, handle, bytes);
}

}  // namespace

int KMQAX_OpenKeyDb(const char* fileName, const char* password, int failIfExpired, const char* mode,
                    ZEPKM_DB_HANDLE* handle) {
    KM_TRACE_SCOPE("KMQAX_OpenKeyDb");
    return KMQAX_CatchFrame([&]() -> int {
        ZEPString fullPath, baseName, extension;
        if (int rc = nameParts(fileName, fullPath, baseName, extension)) return rc;
        KM_TRACE_TEXT(fileName);
        bool readOnly = false;
        if (int rc = accessMode(mode, readOnly)) return rc;
        if (!handle) return ZEPKM_ERR_NULL_PARAMETER;

        KMQAX_WirePKCS12Stores();
        ZEPNUXPasswordEncryptor encryptor = fileEncryptor(password);
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory = KMQAX_GetAlgorithmFactory();
        if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;
        if (zep_access(fullPath.c_str(), 0) != 0) throw int(ZEPKM_ERR_KEYDB_NOT_EXIST);

        std::unique_ptr<ZEPDataStore> store;
        int kept = ZEPKM_OK;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            try {
                if (KMQAX_GetProviderMode() == KMQAX_PROVIDER_FIPS) {
                    // The full path names the key table: the base name alone
                    // would be taken in the working folder.
                    ZEPDBConnectInfo::FILE connection(fullPath, encryptor, ZEPDBConnectInfo::CONNECT_FIPS,
                                                      readOnly ? ZEPDBConnectInfo::ACCESS_READ_ONLY
                                                               : ZEPDBConnectInfo::ACCESS_READ_WRITE,
                                                      factory, extension, ".rdb", ".crl", false);
                    store = ZEPUtility::openDataStore(connection);
                }
                if (!store) store = ZEPUtility::openDataStore(encryptor, fullPath, readOnly, false);
                kept = ZEPKM_OK;
                break;
            } catch (ZEPException& e) {
                kept = KMQAX_GetErrorCode(e);
                if (e.getError() != ZEPDB_ERR_BUSY || attempt == 2) break;
                zep_sleep(1000);
                kept = ZEPKM_OK;
            }
        }
        if (kept) return kept;
        if (!store) return KMQAX_MapErrorNumber(ZEPDB_ERR_NO_STORE);
        return registerStore(store, failIfExpired != 0, readOnly, ZEPSharedPtr<ZEPString>(), handle);
    });
}

int KMQAX_OpenKeyDb(const unsigned char* data, unsigned long length, const char* password, const char* mode,
                    ZEPKM_DB_HANDLE* handle) {
    KM_TRACE_SCOPE("KMQAX_OpenKeyDb(keyDbData)");
    return KMQAX_CatchFrame([&]() -> int {
        bool readOnly = false;
        if (int rc = accessMode(mode, readOnly)) return rc;
        if (!handle || !password) return ZEPKM_ERR_NULL_PARAMETER;
        // No bytes is no key store (an empty string would open a new one).
        if (!data || length == 0) return ZEPKM_ERR_NULL_PARAMETER;
        ZEPBuffer buffer = ZEPKRYUtility::getPasswordAsBuffer(password, 0);
        if (!KMQAX_GetAlgorithmFactory()) return ZEPKM_ERR_NOT_INITIALIZED;

        KMQAX_WirePKCS12Stores();
        ZEPSharedPtr<ZEPString> bytes(new ZEPString(reinterpret_cast<const char*>(data), size_t(length)));
        ZEPPasswordEncryptor encryptor(buffer);
        std::unique_ptr<ZEPDataStore> store = ZEPUtility::openDataStoreString(encryptor, bytes, readOnly, false);
        if (!store) return KMQAX_MapErrorNumber(ZEPDB_ERR_NO_STORE);
        return registerStore(store, true, readOnly, bytes, handle);
    });
}
