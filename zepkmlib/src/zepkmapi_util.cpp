// Exports: code-page conversion and Base64.
#define KM_TRACE_UNIT "zepkmapi2"
#include "kmarmor.h"
#include "kmcoreutil.h"
#include "kmfileutil.h"
#include "kmframe.h"

extern "C" ZEPKM_API void ZEPKM_E2A(unsigned char* buffer, int length) {
    KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_E2A");
        KMQAX_E2A(buffer, length);
    });
}

extern "C" ZEPKM_API void ZEPKM_A2E(unsigned char* buffer, int length) {
    KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_A2E");
        KMQAX_A2E(buffer, length);
    });
}

extern "C" ZEPKM_API int ZEPKM_Base64EncodeBufToBuf(const unsigned char* data, uint32_t length, unsigned char** out,
                                                    uint32_t* outLen) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Base64EncodeBufToBuf");
        int rc = base64EncodeBufToBuf(out, outLen, data, length);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_Base64DecodeBufToBuf(const unsigned char* text, uint32_t length, unsigned char** out,
                                                    uint32_t* outLen) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Base64DecodeBufToBuf");
        int rc = base64DecodeBufToBuf(out, outLen, text, length);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_Base64WriteEncodedBuf(const unsigned char* text, uint32_t length,
                                                     const char* fileName, int type) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Base64WriteEncodedBuf");
        int rc = base64WriteArmoredFile(fileName, text, KMQAX_NarrowLength<int32_t>(length), type);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_Base64DecodeFileToBuf(const char* fileName, unsigned char** out, uint32_t* outLen) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Base64DecodeFileToBuf");
        int rc = base64DearmorPemFile(out, outLen, fileName);
        if (rc != 0) rc = base64DecodePemFile(out, outLen, fileName);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}
