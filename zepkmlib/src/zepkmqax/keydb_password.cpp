// The password questions of key-store files: is a password needed, when
// does it expire, and changing it. Each opens the file on a handle of its
// own and closes it again.
#define KM_TRACE_UNIT "zepkmqax"
#include "kmcreate.h"
#include "kmframe.h"
#include "kmkeydb.h"
#include "kmregistry.h"
#include "zepdbdatastore.h"
#include "zepkryutility.h"
#include "zepsys.h"

namespace {

// The catch frame of the password operations: a failure without an exported
// code of its own is reported as damage to the password data (19).
template <class F>
int passwordFrame(F&& body) noexcept {
    return KMQAX_CatchFrame(std::forward<F>(body), [](ZEPException& e) {
        const int code = KMQAX_HandleException(e);
        return code == ZEPKM_ERR_UNKNOWN ? ZEPKM_ERR_DATABASE_PASSWORD_CORRUPTION : code;
    });
}

// Closes a temporary handle on every way out.
struct TemporaryHandle {
    ZEPKM_DB_HANDLE handle = 0;
    ~TemporaryHandle() {
        if (handle) KMQAX_CloseKeyDb(handle);
    }
};

ZEPPasswordEncryptor encryptorOf(const char* password) {
    ZEPBuffer buffer = ZEPKRYUtility::getPasswordAsBuffer(password, 0);
    return ZEPPasswordEncryptor(buffer);
}

}  // namespace

int KMQAX_IsPasswordRequiredKeyDb(const char* fileName, bool* required) {
    KM_TRACE_SCOPE("KMQAX_IsPasswordRequiredKeyDb()");
    if (!fileName || !required) return ZEPKM_ERR_NULL_PARAMETER;
    if (zep_access(fileName, 0) != 0) return ZEPKM_ERR_KEYDB_NOT_EXIST;
    TemporaryHandle trial;
    *required = KMQAX_OpenKeyDb(fileName, "", 1, "ro", &trial.handle) != ZEPKM_OK;
    return ZEPKM_OK;
}

int KMQAX_GetKeyDbPwdExpireTime(const char* fileName, const char* password, time_t* expireTime) {
    KM_TRACE_SCOPE("KMQAX_GetKeyDbPwdExpireTime");
    if (!expireTime) return ZEPKM_ERR_NULL_PARAMETER;
    TemporaryHandle opened;
    if (int rc = KMQAX_OpenKeyDb(fileName, password, 0, "ro", &opened.handle)) return rc;
    return passwordFrame([&]() -> int {
        DB_List::Item entry = DBList_get(opened.handle);
        ZEPDBManager* manager = entry.get() ? entry->getKeyDb() : nullptr;
        // The password is checked again against the state the expiry comes
        // from: changed since the open, it is refused rather than answered
        // with the expiry of the password that replaced it.
        // (A null password opened the database as an empty one.)
        *expireTime = manager ? manager->getPasswordExpireTime(encryptorOf(password ? password : "")) : 0;
        return ZEPKM_OK;
    });
}

int KMQAX_ChangeKeyDbPwd(const char* fileName, const char* oldPassword, const char* newPassword, time_t expireTime) {
    KM_TRACE_SCOPE("KMQAX_ChangeKeyDbPwd()");
    if (!newPassword) return ZEPKM_ERR_NULL_PARAMETER;
    if (!*newPassword) return ZEPKM_ERR_NEW_PASSWORD;
    TemporaryHandle opened;
    if (int rc = KMQAX_OpenKeyDb(fileName, oldPassword, 0, "rw", &opened.handle)) return rc;
    return passwordFrame([&]() -> int {
        DB_List::Item entry = DBList_get(opened.handle);
        const std::shared_ptr<ZEPDataStore> store = entry.get() ? entry->getDataStore() : nullptr;
        if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!oldPassword) return ZEPKM_ERR_NULL_PARAMETER;
        const ZEPPasswordEncryptor oldEncryptor = encryptorOf(oldPassword);
        const ZEPPasswordEncryptor newEncryptor = encryptorOf(newPassword);
        auto* keyDb = entry->getKind() == KMDB_KIND_KEYDB ? dynamic_cast<ZEPDBDataStore*>(store.get()) : nullptr;
        if (!keyDb) {
            store->changePassword(oldEncryptor, newEncryptor);
            return ZEPKM_OK;
        }
        // The new password and its expiry in one commit: no kill and no
        // busy database between two commits can leave the new password
        // with the old expiry, or report a failure for a change made.
        keyDb->changePassword(oldEncryptor, newEncryptor, expireTime, KMQAX_NewPasswordIterationCount());
        return ZEPKM_OK;
    });
}
