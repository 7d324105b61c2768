// The password stash of a key database.
#define KM_TRACE_UNIT "zepkmqax"
#include <sys/stat.h>

#include <cstring>

#include "kmframe.h"
#include "kmstash.h"
#include "zepbuffer.h"
#include "zepdbstash.h"
#include "zeppasswordencryptor.h"

namespace {

// Passwords longer than this are also stashed by their first bytes when the
// whole one cannot be.
constexpr size_t kShortenedPassword = 128;

// One write of the stash with the password's bytes (left as they are).
bool writeStash(const char* fileName, const ZEPBuffer& password, int alternativeForm) {
    const bool alternative = alternativeForm != 0 && !ZEPUtility::quickparseOIDTable(fileName);
    ZEPBuffer copy(password);
    const ZEPPasswordEncryptor holder(copy);
    return ZEPUtility::constructOIDTable(fileName, holder, alternative) == 0;
}

}  // namespace

int KMQAX_StashKeyDbPwd(const char* fileName, const char* password, int alternativeForm) {
    KM_TRACE_SCOPE("KMQAX_StashKeyDbPwd()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!fileName || !password) return ZEPKM_ERR_NULL_PARAMETER;
        // The test of ZEPKM_IsFilePresent, without a second export frame.
        struct stat st;
        if (::stat(fileName, &st) != 0) return ZEPKM_ERR_KEYDB_NOT_EXIST;
        const size_t length = std::strlen(password);
        // A part of a password opens nothing: one the stash cannot hold
        // whole is not stashed at all.
        if (length > ZEPDB_STASH_MAX_PASSWORD) return ZEPKM_ERR_FILE_WRITE;
        ZEPBuffer buffer;
        buffer.setSensitiveData();
        buffer.assign(password, length);
        if (writeStash(fileName, buffer, alternativeForm)) return ZEPKM_OK;
        if (length > kShortenedPassword) {
            buffer.assign(password, kShortenedPassword);
            if (writeStash(fileName, buffer, alternativeForm)) return ZEPKM_OK;
        }
        return ZEPKM_ERR_FILE_WRITE;
    });
}

namespace {

// A stash exists and reads: the one a password change brings up to date.
bool hasReadableStash(const char* fileName) {
    try {
        (void)ZEPUtility::parseOIDTable(fileName);
        return true;
    } catch (ZEPException& e) {
        KMQAX_DumpException(e);
        return false;
    }
}

}  // namespace

int KMQAX_CheckRestash(const char* fileName, const char* newPassword) {
    KM_TRACE_SCOPE("KMQAX_CheckRestash()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!fileName || !newPassword || std::strlen(newPassword) <= ZEPDB_STASH_MAX_PASSWORD) return ZEPKM_OK;
        return hasReadableStash(fileName) ? ZEPKM_ERR_FILE_WRITE : ZEPKM_OK;
    });
}

int KMQAX_RestashKeyDbPwd(const char* fileName, const char* newPassword) {
    KM_TRACE_SCOPE("KMQAX_RestashKeyDbPwd()");
    return KMQAX_CatchFrame([&]() -> int {
        bool alternative = false;
        try {
            // Only a stash that exists and reads is brought up to date.
            (void)ZEPUtility::parseOIDTable(fileName);
            alternative = !ZEPUtility::quickparseOIDTable(fileName);
        } catch (ZEPException& e) {
            KMQAX_DumpException(e);
            return ZEPKM_OK;
        }
        return KMQAX_StashKeyDbPwd(fileName, newPassword, alternative ? 1 : 0);
    });
}
