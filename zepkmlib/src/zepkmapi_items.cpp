// Exports: private keys to and from their encrypted form.
#define KM_TRACE_UNIT "zepkmapi"
#include "kmframe.h"
#include "kmitems.h"
#include "zepkryutility.h"

extern "C" ZEPKM_API int ZEPKM_GetEPKIItemFromPrivateKeyDeprecated(const unsigned char* data, uint32_t length,
                                                                   const char* password, ZEPKM_EPKIItem** epkiItem) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetEPKIItemFromPrivateKeyDeprecated() ");
        const int rc = KMQAX_GetEPKIItemFromPrivateKeyDeprecated(data, length, password, epkiItem);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_GetEPKIItemFromPrivateKey(const unsigned char* data, uint32_t length,
                                                         const char* password, ZEPKM_EPKIItem** epkiItem) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetEPKIItemFromPrivateKey");
        const int rc = KMQAX_GetEPKIItemFromPrivateKey(data, length, password, epkiItem);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_GetPrivKeyInfoItemFromEPKIItem(const ZEPKM_EPKIItem* epkiItem, const char* password,
                                                              ZEPKM_PrivKeyInfoItem** privKeyInfoItem) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetPrivKeyInfoItemFromEPKIItem");
        int rc = ZEPKM_ERR_NULL_PARAMETER;
        if (password) {
            rc = KMQAX_CatchFrame([&]() -> int {
                // The password's bytes live in a sensitive buffer, wiped on every way out.
                const ZEPBuffer passwordBytes = ZEPKRYUtility::getPasswordAsBuffer(password, 0);
                return KMQAX_GetPrivKeyInfoItemFromEPKIItem(epkiItem, passwordBytes, privKeyInfoItem);
            });
        }
        KM_TRACE_RESULT(rc);
        return rc;
    });
}
