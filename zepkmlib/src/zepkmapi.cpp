// Exports: library lifecycle, memory, trace switches and the password prompt.
#define KM_TRACE_UNIT "zepkmapi"
#include <malloc.h>

#include <atomic>

#include "kmcrypto.h"
#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmglobals.h"
#include "kmhooks.h"
#include "kmmutex.h"
#include "kmregistry.h"
#include "zepmem.h"
#include "zepmutex.h"
#include "zepstring.h"

extern "C" {
// The @(#) at the start of each line is the marker that the Unix what command looks for in a
// binary; the newline ends the entry.
const char zepkm2_SCCSInfo[] =
    "@(#)CompanyName:      zepkm developers\n"
    "@(#)LegalTrademarks:  none\n"
    "@(#)FileDescription:  Key-management library of the zep PKI toolkit\n"
    "@(#)FileVersion:      2.0.0.0\n"
    "@(#)InternalName:     zep8km2\n"
    "@(#)LegalCopyright:   Copyright (c) the zepkm developers\n"
    "@(#)OriginalFilename: libzep8km2_64.so\n"
    "@(#)ProductName:      zep PKI toolkit\n"
    "@(#)ProductVersion:   2.0\n";

const char zepkm2_Copyright[] = "Copyright (c) the zepkm developers. All rights reserved.";
}

namespace {
// Set under KMInitLock but read without it by zepkm_isInitialized, hence atomic.
std::atomic<bool> g_initialized{false};
}  // namespace

// Built on first use, which C++ makes thread-safe, so it is ready even for callers that run during
// static initialisation.
ZEPMutex& KMInitLock() {
    static ZEPMutex lock;
    return lock;
}

ZEPString& zepkm_versionText() {
    static ZEPString text("0.0.0.0");
    return text;
}

bool zepkm_isInitialized() noexcept { return g_initialized.load(); }

// The steps run in order and the first nonzero code skips the rest: if DBList_checkInit returns 5,
// the algorithm factory is not set up and 5 is returned. The flag then stays false, so the next
// call tries the steps again from the start.
extern "C" ZEPKM_API int ZEPKM_Init(void) {
    try {
        KMProcessObjectsLoad();
        ZEPMutexLock hold(KMInitLock());
        // Tested under the lock, so a thread that waited for another's initialisation returns here
        // instead of repeating it.
        if (g_initialized.load()) return ZEPKM_OK;
        KMQAX_StartTrace("ZEPKM", nullptr, 3, 0);
        KM_TRACE_SCOPE("ZEPKM_Init(void)");
        int rc = ZEPKM_InitMutexTable();
        if (rc == 0) rc = DBList_checkInit();
        if (rc == 0) rc = KMQAX_InitAlgorithmFactory();
        if (rc == 0) g_initialized.store(true);
        return rc;
    } catch (ZEPException& e) {
        return e.getError() == ZEP_ERR_MUTEX ? ZEPKM_ERR_CREATE_MUTEX : ZEPKM_ERR_UNKNOWN;
    } catch (...) {
        return ZEPKM_ERR_UNKNOWN;
    }
}

extern "C" ZEPKM_API void ZEPKM_CleanAll(void) {
    KMExportGuard([] {
        KM_TRACE_SCOPE("ZEPKM_CleanAll(void)");
        zepkm_token_cleanAll();
        // The database list is finalised before the mutex table is freed, the reverse of the order
        // in which ZEPKM_Init sets them up.
        DBList_Final();
        ZEPKM_FreeMutexTable();
    });
}

extern "C" ZEPKM_API void* ZEPKM_Malloc(size_t size) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Malloc");
        return zep_malloc(size, nullptr);
    });
}

extern "C" ZEPKM_API void* ZEPKM_Calloc(size_t count, size_t size) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Calloc");
        return zep_calloc(count, size, nullptr);
    });
}

extern "C" ZEPKM_API void* ZEPKM_Realloc(void* pointer, size_t size) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Realloc");
        return zep_realloc(pointer, size, nullptr);
    });
}

extern "C" ZEPKM_API char* ZEPKM_Strdup(const char* text) {
    return KMExportGuard([&]() -> char* {
        KM_TRACE_SCOPE("ZEPKM_Strdup");
        // A null text gives null and does not reach zep_strdup.
        return text ? zep_strdup(text, nullptr) : nullptr;
    });
}

// The pointer must be the start of a C heap block, because malloc_usable_size reads the size from
// the heap's own records. That size can exceed the request, for example 24 bytes for a request of
// 20, and the surplus is zeroed too.
extern "C" ZEPKM_API void ZEPKM_Free(void* pointer) {
    KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Free");
        // Blocks handed out may hold passwords and keys: the whole block, as
        // large as the C heap made it, is zeroed before it goes back.
        if (pointer) zep_memset(pointer, 0, ::malloc_usable_size(pointer), nullptr);
        zep_free(pointer, nullptr);
    });
}

extern "C" ZEPKM_API int ZEPKM_StartTrace(const char* tag, const char* file, int levels, int flags) {
    return KMExportGuard([&] { return KMQAX_StartTrace(tag, file, levels, flags); });
}

extern "C" ZEPKM_API int ZEPKM_StopTrace(void) {
    return KMExportGuard([] { return KMQAX_StopTrace(); });
}

extern "C" ZEPKM_API char* ZEPKM_GetPassword(const char* prompt) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetPassword");
        return promptPassword(prompt);
    });
}
