// The files of a key database: companion names and removal. Every companion
// name comes from getDerivedFileName, the derivation the stash routines use.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>
#include <string>
#include <vector>

#include "kmcreate.h"
#include "kmdebuglog.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "zepsys.h"

namespace {

// Room for a name whose extension is replaced or added (four characters)
// and the 0 byte.
size_t companionCapacity(const char* name) { return std::strlen(name) + 5; }

// The companion name, or 65 when it would not fit the capacity.
int deriveCompanion(const char* name, const char* extension, std::vector<char>& out) {
    out.assign(companionCapacity(name), '\0');
    return getDerivedFileName(out.data(), out.size(), name, extension) == 0 ? ZEPKM_OK : ZEPKM_ERR_PARAMETER;
}

// 0 when the file is missing or removed; 10 (and the trace line) when it
// exists and stays.
int removeIfPresent(const char* path) {
    if (zep_access(path, 0) != 0 || zep_unlink(path) == 0) return ZEPKM_OK;
    KM_TRACE_TEXT((std::string("remove(") + path + ") error").c_str());
    return ZEPKM_ERR_DATABASE_DELETE;
}

}  // namespace

int KMQAX_GetCompanionFileName(const char* name, const char* extension, char* buffer) {
    KM_TRACE_SCOPE("KMQAX_GetCompanionFileName()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!buffer || !name || !extension) return ZEPKM_ERR_NULL_PARAMETER;
        std::vector<char> derived;
        if (int rc = deriveCompanion(name, extension, derived)) return rc;
        std::memcpy(buffer, derived.data(), std::strlen(derived.data()) + 1);
        return ZEPKM_OK;
    });
}

int KMQAX_RemoveKeyDb(const char* name) {
    KM_TRACE_SCOPE("KMQAX_RemoveKeyDb()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!name) return ZEPKM_ERR_NULL_PARAMETER;
        ZEPString fullPath;
        if (int rc = KMQAX_GetFullPathName(fullPath, ZEPString(name))) return rc;
        int result = removeIfPresent(fullPath.c_str());
        for (const char* extension : {".rdb", ".crl", ".sth"}) {
            std::vector<char> companion;
            if (int rc = deriveCompanion(fullPath.c_str(), extension, companion)) {
                result = rc;
                continue;
            }
            if (int rc = removeIfPresent(companion.data())) result = rc;
        }
        return result;
    });
}
