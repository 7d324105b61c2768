// Exports: secondary key databases.
#define KM_TRACE_UNIT "zepkmapi"
#include "kmframe.h"
#include "kmregistry.h"

extern "C" ZEPKM_API int ZEPKM_SetSecondaryKeyDb(ZEPKM_DB_HANDLE primaryKeyDbHandle,
                                                 ZEPKM_DB_HANDLE secondaryKeyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_SetSecondaryKeyDb");
        KM_TRACE_INFO("primaryKeyDbHandle", primaryKeyDbHandle);
        KM_TRACE_INFO("secondaryKeyDbHandle", secondaryKeyDbHandle);
        // Neither handle is checked here; both go to the registry as given, and its result code is
        // returned unchanged. The order matters: the primary comes first, and both parameters have
        // the same type.
        return DBList_SetSecondaryKeyDb(primaryKeyDbHandle, secondaryKeyDbHandle);
    });
}

extern "C" ZEPKM_API int ZEPKM_UnsetSecondaryKeyDb(ZEPKM_DB_HANDLE primaryKeyDbHandle) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_UnsetSecondaryKeyDb");
        KM_TRACE_INFO("primaryKeyDbHandle", primaryKeyDbHandle);
        // Only the primary handle is needed, so the caller need not remember which secondary was
        // set.
        return DBList_UnsetSecondaryKeyDb(primaryKeyDbHandle);
    });
}
