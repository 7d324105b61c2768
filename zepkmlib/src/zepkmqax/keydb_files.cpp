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
#include "zepdbconnection.h"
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
        int result = ZEPKM_OK;
        // A companion whose name cannot be derived is skipped, its status
        // the result.
        std::string derived[3];
        const char* extensions[3] = {".rdb", ".crl", ".sth"};
        for (int i = 0; i < 3; ++i) {
            std::vector<char> companion;
            if (int rc = deriveCompanion(fullPath.c_str(), extensions[i], companion)) {
                result = rc;
                continue;
            }
            derived[i] = companion.data();
        }
        // Under the database's lock (574010 after the bounded wait, nothing
        // removed); the stash goes with it.
        const ZEPDBFileNames files{fullPath, derived[0], derived[1]};
        const ZEPDBRemoval removal = ZEPDBConnection::removeFiles(files, {derived[2]});
        for (const auto& [path, err] : removal.failed) {
            KM_TRACE_TEXT((std::string("remove(") + path + ") error").c_str());
            result = ZEPKM_ERR_DATABASE_DELETE;
        }
        return result;
    });
}
