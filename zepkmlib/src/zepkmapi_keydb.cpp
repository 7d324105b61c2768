// Exports: creating, opening, closing and removing key stores, companion
// file names, passwords, the password stash and the password expiry.
#define KM_TRACE_UNIT "zepkmapi"
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kmcreate.h"
#include "kmframe.h"
#include "kmkeydb.h"
#include "kmkeyring.h"
#include "kmpkcs11.h"
#include "kmstash.h"
#include "zepbuffer.h"
#include "zepkmwebdb.h"
#include "zepmem.h"

namespace {

// A store written under a longer password may hold only this many of its
// bytes (a keyring keeps no more), so a failed call is tried once more with
// the password cut to them.
constexpr size_t kLongPassword = 128;

// Calls core with the password; when that fails and the password is longer
// than 128 bytes, once more with its first 128 bytes (in a sensitive buffer,
// wiped afterwards), whose result is final.
template <class F>
int withLongPasswordRetry(const char* password, F&& core) {
    const int rc = core(password);
    // The null test has to come before strlen. A password of exactly 128 bytes is not retried,
    // since cutting it would repeat the same call; one of 129 bytes is retried with its first 128.
    // Any failure leads to the retry, not just a refused password, so core must bear being run
    // twice.
    if (rc == ZEPKM_OK || !password || std::strlen(password) <= kLongPassword) return rc;
    ZEPBuffer shortened;
    // Marked as sensitive before it is sized and filled, so the password's bytes never sit in it
    // unmarked.
    shortened.setSensitiveData();
    // One byte more than is copied: the password takes indexes 0 to 127, and index 128 is the
    // terminator. The copy does not write that last byte, so the string's end rests on the value
    // resize gives it.
    shortened.resize(kLongPassword + 1);
    std::memcpy(shortened.data(), password, kLongPassword);
    return core(reinterpret_cast<const char*>(shortened.data()));
}

// The file open of the open exports, with the long-password retry. The
// exports call it, never one another, so each call writes one trace frame.
int openKeyDbFile(const char* fileName, const char* password, const char* mode, ZEPKM_DB_HANDLE* handle) {
    // The mode is not inspected here, and the handle is the caller's own pointer, the same one on
    // both tries. What the caller finds in it is therefore the work of the last try.
    return withLongPasswordRetry(
        password, [&](const char* pw) { return KMQAX_OpenKeyDb(fileName, pw, 1, mode, handle); });
}

// The password change of ZEPKM_ChangeKeyDbPwd2 and ZEPKM_ChangeKeyDbPwdX2.
int changeKeyDbPwd(const char* fileName, const char* oldPassword, const char* newPassword, time_t expireTime) {
    // Null and empty are told apart. A null password of either kind is a null parameter, an empty
    // new one has its own code, and an empty old one goes on to the core, which decides whether it
    // fits the store.
    if (!oldPassword || !newPassword) return ZEPKM_ERR_NULL_PARAMETER;
    if (!*newPassword) return ZEPKM_ERR_NEW_PASSWORD;
    // A stash that could not hold the new password is found out before
    // anything changes.
    if (int rc = KMQAX_CheckRestash(fileName, newPassword)) return rc;
    // The retry cuts the old password only. With an old password of 200 bytes, the first try uses
    // all 200 and the second the first 128, while the new password goes in whole both times.
    const int rc = withLongPasswordRetry(oldPassword, [&](const char* pw) {
        return KMQAX_ChangeKeyDbPwd(fileName, pw, newPassword, expireTime);
    });
    // The stash is rewritten only after the change has succeeded. Done earlier, a failed change
    // would leave a stash holding a password that does not open the store.
    if (rc != ZEPKM_OK) return rc;
    // The password and the stash are two files: a stash write that fails
    // all the same gives its code though the password changed.
    return KMQAX_RestashKeyDbPwd(fileName, newPassword);
}

// The lines of an export that makes a handle: its code when it failed, the
// new handle when it did not.
void creatorLines(int rc, const ZEPKM_DB_HANDLE* handle) {
    // The handle is read only after success, as a failed call need not have set it. A null pointer
    // also takes this branch, so the code is traced instead of the pointer being followed.
    if (rc != ZEPKM_OK || !handle) KM_TRACE_RESULT(rc);
    else KM_TRACE_INFO("keyDbHandle", *handle);
}

// Descriptor types other than a key-store file.
constexpr int32_t kTokenDescriptor = 2;
// Not every export that reads a descriptor tests for this type: ZEPKM_IsPasswordRequired does,
// while ZEPKM_OpenKeyDbX2 and ZEPKM_ChangeKeyDbPwdX2 single out the token and treat all other
// types as a file.
constexpr int32_t kKeyringDescriptor = 3;

}  // namespace

// ---- creating ---------------------------------------------------------------

extern "C" ZEPKM_API int ZEPKM_CreateNewKeyDb(const char* keyDbFileName, const char* password, time_t expireTime,
                                              ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CreateNewKeyDb");
        // The three constants stand where ZEPKM_CreateNewKeyDbEx passes dbType, insertDefaultCAs
        // and fipsMode. This export thus equals that one called with 1, 1 and 0: default CAs are
        // asked for and FIPS mode is not.
        const int rc = KMQAX_CreateNewKeyDb(keyDbFileName, password, expireTime, 1, 1, 0, keyDbHandle);
        creatorLines(rc, keyDbHandle);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_CreateNewKeyDbFIPS(const char* keyDbFileName, const char* password,
                                                  time_t expireTime, ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CreateNewKeyDbFIPS");
        // Differs from ZEPKM_CreateNewKeyDb in the last constant alone, the fipsMode flag, which
        // is 1 here.
        const int rc = KMQAX_CreateNewKeyDb(keyDbFileName, password, expireTime, 1, 1, 1, keyDbHandle);
        creatorLines(rc, keyDbHandle);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_CreateNewKeyDbEx(const char* keyDbFileName, const char* password, time_t expireTime,
                                                int dbType, int insertDefaultCAs, int fipsMode,
                                                ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CreateNewKeyDbEx");
        const int rc =
            KMQAX_CreateNewKeyDb(keyDbFileName, password, expireTime, dbType, insertDefaultCAs, fipsMode, keyDbHandle);
        creatorLines(rc, keyDbHandle);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_CreateNewKeyDbDataType(const char* password, int insertDefaultCAs, int dbType,
                                                      ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CreateNewKeyDbDataType");
        // With no file name, the argument types select another overload of the core function. That
        // one takes dbType last, after the handle, whereas this export takes it before the handle.
        const int rc = KMQAX_CreateNewKeyDb(password, insertDefaultCAs, keyDbHandle, dbType);
        creatorLines(rc, keyDbHandle);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_CreateNewKeyDbData(const char* password, int insertDefaultCAs,
                                                  ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CreateNewKeyDbData");
        // The type is fixed at 0, so this equals ZEPKM_CreateNewKeyDbDataType with dbType 0. The
        // file-based ZEPKM_CreateNewKeyDb fixes it at 1, so the two short forms do not ask for the
        // same type.
        const int rc = KMQAX_CreateNewKeyDb(password, insertDefaultCAs, keyDbHandle, 0);
        creatorLines(rc, keyDbHandle);
        return rc;
    });
}

// ---- opening and closing ------------------------------------------------------

extern "C" ZEPKM_API int ZEPKM_OpenKeyDbMode2(const char* keyDbFileName, const char* password, const char* mode,
                                              ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_OpenKeyDbMode2");
        const int rc = openKeyDbFile(keyDbFileName, password, mode, keyDbHandle);
        creatorLines(rc, keyDbHandle);
        return rc;
    });
}

// Equals ZEPKM_OpenKeyDbMode2 with the mode "rw". It calls the shared helper and not that export,
// which would add a second trace frame.
extern "C" ZEPKM_API int ZEPKM_OpenKeyDb2(const char* keyDbFileName, const char* password,
                                          ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_OpenKeyDb2");
        const int rc = openKeyDbFile(keyDbFileName, password, "rw", keyDbHandle);
        creatorLines(rc, keyDbHandle);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_OpenReqKeyDb2(const char* reqDbFileName, const char* password,
                                             ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&]() -> int {
        KM_TRACE_SCOPE("ZEPKM_OpenReqKeyDb2");
        if (!password) return ZEPKM_ERR_NULL_PARAMETER;
        if (!reqDbFileName) return ZEPKM_ERR_NULL_PARAMETER;
        // Five extra bytes are the four characters of ".kdb" and a terminator. For "keys" that
        // makes 9 bytes, just enough for "keys.kdb" and its zero; if an ending is replaced and not
        // appended, the result is shorter still.
        std::string keyDbName(std::strlen(reqDbFileName) + 5, '\0');
        if (int rc = KMQAX_GetCompanionFileName(reqDbFileName, ".kdb", keyDbName.data())) return rc;
        // The core wrote into the string's storage, so its size is still the full allocation, with
        // zeros at the end. c_str() is right here because the callee stops at the first zero;
        // size() would count the padding.
        return openKeyDbFile(keyDbName.c_str(), password, "rw", keyDbHandle);
    });
}

extern "C" ZEPKM_API int ZEPKM_OpenKeyDbData2(const unsigned char* keyDbData, uint64_t keyDbDataLength,
                                              const char* password, const char* mode,
                                              ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&]() -> int {
        KM_TRACE_SCOPE("ZEPKM_OpenKeyDbData2");
        // A null password is refused before the core sees it. In ZEPKM_OpenKeyDbMode2 and
        // ZEPKM_OpenKeyDb2 it goes through to the core instead.
        if (!password) return ZEPKM_ERR_NULL_PARAMETER;
        // The data pointer and length select the overload that reads a store from memory. The
        // password is tried once and whole; the second try with 128 bytes belongs to the file
        // opens.
        const int rc =
            KMQAX_OpenKeyDb(keyDbData, static_cast<unsigned long>(keyDbDataLength), password, mode, keyDbHandle);
        creatorLines(rc, keyDbHandle);
        return rc;
    });
}

// The descriptor's type decides which of its fields count. A token is found by module name and
// token label, and its file name and open mode are not read; a file is found by keyDbFileName.
extern "C" ZEPKM_API int ZEPKM_OpenKeyDbX2(const ZEPKM_KeyDbDescriptor* descriptor, ZEPKM_DB_HANDLE* keyDbHandle) {
    return KMExportGuard([&]() -> int {
        KM_TRACE_SCOPE("ZEPKM_OpenKeyDbX2");
        if (!descriptor) return ZEPKM_ERR_NULL_PARAMETER;
        // A token's PIN is tried once: a wrong one costs a single attempt.
        if (descriptor->type == kTokenDescriptor)
            return KMPKCS11_OpenCryptoToken(descriptor->cryptoModuleName, descriptor->cryptoTokenLabel,
                                            descriptor->password, keyDbHandle);
        // Whatever is not a token, the keyring type included, is opened as a file and gets the
        // long-password retry. When ignoreOpenMode is set, the core receives a null mode, whatever
        // openMode holds.
        return openKeyDbFile(descriptor->keyDbFileName, descriptor->password,
                             descriptor->ignoreOpenMode ? nullptr : descriptor->openMode, keyDbHandle);
    });
}

// The handle is passed by value, so the caller's variable keeps its old number after the close.
// The caller has to stop using it, because nothing here can reset it.
extern "C" ZEPKM_API int ZEPKM_CloseKeyDb(ZEPKM_DB_HANDLE keyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CloseKeyDb");
        KM_TRACE_INFO("keyDbHandle", keyDbHandle);
        const int rc = KMQAX_CloseKeyDb(keyDbHandle);
        KM_TRACE_INFO("ZEPKM_CloseKeyDb", rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_GetKeystoreType(ZEPKM_DB_HANDLE keyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetKeystoreType");
        // There is no out parameter: the keystore type and an error code share this one return
        // value, and the caller has to tell them apart by their numbers.
        return KMQAX_GetKeystoreType(keyDbHandle);
    });
}

// ---- files ------------------------------------------------------------------

extern "C" ZEPKM_API int ZEPKM_RemoveKeyDb(const char* keyDbFileName) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_RemoveKeyDb");
        return KMQAX_RemoveKeyDb(keyDbFileName);
    });
}

extern "C" ZEPKM_API unsigned char ZEPKM_IsFilePresent(const char* fileName) {
    // The return type is spelled out because the conditional below yields an int, while this
    // export answers with an unsigned char and not with a status code.
    return KMExportGuard([&]() -> unsigned char {
        KM_TRACE_SCOPE("ZEPKM_IsFilePresent");
        struct stat st;
        // The null test stands first so that stat is not given a null name. A directory also
        // counts as present, and a stat that fails for another reason, such as a path that may not
        // be searched, gives 0 just like a missing file.
        return fileName && ::stat(fileName, &st) == 0 ? 1 : 0;
    });
}

// The buffer comes without a length, so providing enough room is up to the caller.
// ZEPKM_OpenReqKeyDb2 shows a size that fits a four-character ending: the length of the name plus
// five bytes.
extern "C" ZEPKM_API int ZEPKM_GetKeyDbPwdStashFileName(const char* keyDbFileName, char* buffer) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetKeyDbPwdStashFileName");
        return KMQAX_GetCompanionFileName(keyDbFileName, ".sth", buffer);
    });
}

extern "C" ZEPKM_API int ZEPKM_GetCrlDbFileName(const char* keyDbFileName, char* buffer) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetCrlDbFileName");
        return KMQAX_GetCompanionFileName(keyDbFileName, ".crl", buffer);
    });
}

// The opposite direction to ZEPKM_OpenReqKeyDb2, which derives the ".kdb" name from the request
// file's name. The two endings have to stay a pair.
extern "C" ZEPKM_API int ZEPKM_GetReqDbFileName(const char* keyDbFileName, char* buffer) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetReqDbFileName");
        return KMQAX_GetCompanionFileName(keyDbFileName, ".rdb", buffer);
    });
}

// ---- passwords ----------------------------------------------------------------

extern "C" ZEPKM_API int ZEPKM_IsPasswordRequired(const ZEPKM_KeyDbDescriptor* descriptor, unsigned char* answer) {
    return KMExportGuard([&]() -> int {
        KM_TRACE_SCOPE("ZEPKM_IsPasswordRequired");
        if (!descriptor || !answer) return ZEPKM_ERR_NULL_PARAMETER;
        if (descriptor->type == kTokenDescriptor)
            return KMPKCS11_IsPasswordRequiredCryptoToken(descriptor->cryptoModuleName, descriptor->cryptoTokenLabel,
                                                          answer);
        if (descriptor->type == kKeyringDescriptor)
            return KMQAX_IsPasswordRequiredWebDb(descriptor->keyDbFileName, answer);
        // Starts as true, the cautious answer. The file query works with a bool, so its result is
        // turned into the caller's 1 or 0 here, while the token and keyring queries receive the
        // answer pointer itself.
        bool required = true;
        const int rc = KMQAX_IsPasswordRequiredKeyDb(descriptor->keyDbFileName, &required);
        // The answer is written only on success; after a failure of the file query, the caller's
        // byte keeps the value it had.
        if (rc == ZEPKM_OK) *answer = required ? 1 : 0;
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_GetCryptoTokenLabelList(const char* cryptoModuleName, ZEPKM_LabelList** labelList) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetCryptoTokenLabelList");
        return KMPKCS11_GetCryptoTokenLabelList(cryptoModuleName, labelList);
    });
}

extern "C" ZEPKM_API int ZEPKM_StashKeyDbPwdEx(const char* keyDbFileName, const char* password,
                                               int alternativeForm) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_StashKeyDbPwdEx");
        return KMQAX_StashKeyDbPwd(keyDbFileName, password, alternativeForm);
    });
}

extern "C" ZEPKM_API int ZEPKM_StashKeyDbPwd(const char* keyDbFileName, const char* password) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_StashKeyDbPwd");
        // Same as ZEPKM_StashKeyDbPwdEx with alternativeForm 0.
        return KMQAX_StashKeyDbPwd(keyDbFileName, password, 0);
    });
}

extern "C" ZEPKM_API int ZEPKM_ChangeKeyDbPwd2(const char* keyDbFileName, const char* oldPassword,
                                               const char* newPassword, time_t expireTime) {
    return KMExportGuard([&]() -> int {
        KM_TRACE_SCOPE("ZEPKM_ChangeKeyDbPwd2");
        return changeKeyDbPwd(keyDbFileName, oldPassword, newPassword, expireTime);
    });
}

extern "C" ZEPKM_API int ZEPKM_ChangeKeyDbPwdX2(const ZEPKM_KeyDbDescriptor* descriptor) {
    return KMExportGuard([&]() -> int {
        KM_TRACE_SCOPE("ZEPKM_ChangeKeyDbPwdX2");
        if (!descriptor) return ZEPKM_ERR_NULL_PARAMETER;
        // A token takes a path without an expiry time and without a stash: expireTime is not
        // passed on, and the helper that checks and rewrites the stash is not reached.
        if (descriptor->type == kTokenDescriptor)
            return KMPKCS11_ChangeCryptoTokenPassword(descriptor->cryptoModuleName, descriptor->cryptoTokenLabel,
                                                      descriptor->oldPassword, descriptor->newPassword);
        return changeKeyDbPwd(descriptor->keyDbFileName, descriptor->oldPassword, descriptor->newPassword,
                              descriptor->expireTime);
    });
}

extern "C" ZEPKM_API int ZEPKM_GetKeyDbPwdExpireTime(const char* keyDbFileName, const char* password,
                                                     time_t* expireTime) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetKeyDbPwdExpireTime");
        // Reading the expiry time needs the store's password, so the same retry applies as when
        // opening: a store that accepts only the first 128 bytes still answers. A null password
        // gets a single try.
        return withLongPasswordRetry(password, [&](const char* pw) {
            return KMQAX_GetKeyDbPwdExpireTime(keyDbFileName, pw, expireTime);
        });
    });
}

// ---- legacy keyrings ------------------------------------------------------------

namespace {

// A keyring password this short is used as it stands; a longer one may have
// been cut by the system that wrote the keyring.
constexpr size_t kShortKeyringPassword = 8;

}  // namespace

extern "C" ZEPKM_API int ZEPKM_Kdb2Kyr(const char* keyDbFileName, const char* keyDbPassword,
                                       const char* keyringFileName, const char* keyringPassword) {
    return KMExportGuard([&]() -> int {
        KM_TRACE_SCOPE("ZEPKM_Kdb2Kyr");
        if (!keyringPassword || !keyDbPassword) return ZEPKM_ERR_NULL_PARAMETER;
        // The keyring password is cut to 128 bytes from the outset: 200 bytes become 128, and 12
        // stay 12. The key-store password is treated differently, being tried whole first and cut
        // only after a failure.
        const size_t length = std::min(std::strlen(keyringPassword), kLongPassword);
        ZEPBuffer copy;
        copy.setSensitiveData();
        copy.resize(length + 1);
        std::memcpy(copy.data(), keyringPassword, length);
        // Taken after the resize, which may move the bytes. The pointer holds as long as copy
        // lives, which covers both tries below.
        const char* keyring = reinterpret_cast<const char*>(copy.data());
        // Only the key-store password varies between the tries. The keyring is written under the
        // same cut password in both.
        return withLongPasswordRetry(keyDbPassword, [&](const char* pw) {
            return KMQAX_Kdb2Kyr(keyDbFileName, pw, keyringFileName, keyring);
        });
    });
}

extern "C" ZEPKM_API int ZEPKM_Kyr2Kdb(const char* keyringFileName, const char* keyringPassword,
                                       const char* keyDbFileName, const char* keyDbPassword) {
    return KMExportGuard([&]() -> int {
        KM_TRACE_SCOPE("ZEPKM_Kyr2Kdb");
        if (!keyringFileName || !keyringPassword || !keyDbFileName || !keyDbPassword)
            return ZEPKM_ERR_NULL_PARAMETER;
        char buffer[kLongPassword + 1];
        // Clearing the buffer first supplies the terminator: the copy of a short password below
        // brings none, and the zero after its last byte comes from here.
        zep_memset(buffer, 0, sizeof buffer, nullptr);
        // Wiped on every way out, exceptions included.
        struct Wipe {
            char* p;
            size_t n;
            // Declared after the buffer, wipe is destroyed before it, so the bytes are still in
            // place when they are cleared. The pointer refers to the buffer itself, not to a copy.
            ~Wipe() { zep_memset(p, 0, n, nullptr); }
        } wipe{buffer, sizeof buffer};
        const size_t length = std::strlen(keyringPassword);
        // Eight bytes or fewer are copied as given. From nine bytes on, the password that fits the
        // keyring is searched for and written into the buffer, and a search that fails ends the
        // export with its code before any conversion starts.
        if (length <= kShortKeyringPassword) {
            std::memcpy(buffer, keyringPassword, length);
        } else if (int rc = KMQAX_FindWebDbPassword(keyringFileName, keyringPassword, buffer, sizeof buffer)) {
            return rc;
        }
        // Both branches leave the keyring password in the buffer, which is cleared only once this
        // call has returned. The key-store password goes in uncut and is used once.
        return KMQAX_Kyr2Kdb(keyringFileName, buffer, keyDbFileName, keyDbPassword);
    });
}
