// Exports: keys and certificates into other key stores and PKCS #12 bytes,
// and from PKCS #12, PKCS #7, S/MIME and PEM input, key-store files and
// other open key databases.
#define KM_TRACE_UNIT "zepkmapi"
#include "kmframe.h"
#include "kmtransfer.h"

// The frame of an export that hands its arguments to one core function.
#define KM_TRANSFER_EXPORT(name, handle, call)         \
    return KMExportGuard([&] {                         \
        KM_TRACE_SCOPE(name);                          \
        KM_TRACE_INFO("keyDbHandle", handle);          \
        return (call);                                 \
    })

// The macro opens the scope and writes the handle's line before the core call is evaluated. It
// returns the core's code without a result line of its own, unlike the macros for stored items.
extern "C" ZEPKM_API int ZEPKM_ExportKeysEx(ZEPKM_DB_HANDLE keyDbHandle, int32_t exportType, const char* fileName,
                                           const char* password, const ZEPKM_LabelList* labelList, int fipsMode) {
    KM_TRANSFER_EXPORT("ZEPKM_ExportKeysEx", keyDbHandle,
                       KMQAX_ExportKeys(keyDbHandle, exportType, fileName, password, labelList, fipsMode));
}

extern "C" ZEPKM_API int ZEPKM_ExportKeys(ZEPKM_DB_HANDLE keyDbHandle, int32_t exportType, const char* fileName,
                                         const char* password, const ZEPKM_LabelList* labelList) {
    // Same as ZEPKM_ExportKeysEx with fipsMode 0.
    KM_TRANSFER_EXPORT("ZEPKM_ExportKeys", keyDbHandle,
                       KMQAX_ExportKeys(keyDbHandle, exportType, fileName, password, labelList, 0));
}

extern "C" ZEPKM_API int ZEPKM_ExportKeysToPFXData(ZEPKM_DB_HANDLE keyDbHandle, unsigned char** data,
                                                  uint32_t* length, const char* password,
                                                  const ZEPKM_LabelList* labelList, int reserved) {
    // The out parameters data and length come before the password, and reserved is not dropped at
    // this level: the core receives whatever number the caller gave.
    KM_TRANSFER_EXPORT("ZEPKM_ExportKeysToPFXData", keyDbHandle,
                       KMQAX_ExportKeysToPFXData(keyDbHandle, data, length, password, labelList, reserved));
}

extern "C" ZEPKM_API int ZEPKM_ImportKeysFromPFXData(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* data,
                                                    uint32_t length, const char* password, int reserved) {
    KM_TRANSFER_EXPORT("ZEPKM_ImportKeysFromPFXData", keyDbHandle,
                       KMQAX_ImportKeysFromPFXData(keyDbHandle, data, length, password, reserved));
}

extern "C" ZEPKM_API int ZEPKM_ImportKeysFromPFXFileEx(ZEPKM_DB_HANDLE keyDbHandle, const char* fileName,
                                                      const char* password, int reserved) {
    KM_TRANSFER_EXPORT("ZEPKM_ImportKeysFromPFXFileEx", keyDbHandle,
                       KMQAX_ImportKeysFromPFXFile(keyDbHandle, fileName, password, reserved));
}

extern "C" ZEPKM_API int ZEPKM_ImportKeysFromPFXFile(ZEPKM_DB_HANDLE keyDbHandle, const char* fileName,
                                                    const char* password) {
    // The short form of ZEPKM_ImportKeysFromPFXFileEx, with reserved fixed at 0.
    KM_TRANSFER_EXPORT("ZEPKM_ImportKeysFromPFXFile", keyDbHandle,
                       KMQAX_ImportKeysFromPFXFile(keyDbHandle, fileName, password, 0));
}

extern "C" ZEPKM_API int ZEPKM_ImportKeysEx2(ZEPKM_DB_HANDLE keyDbHandle, const char* fileName, const char* password,
                                            const ZEPKM_LabelList* labelList, const char* newLabel) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_ImportKeysEx2");
        KM_TRACE_INFO("keyDbHandle", keyDbHandle);
        // The test comes after the handle's line, so a refused call is traced as well. The lambda
        // declares no return type, so both returns must have the same one; int(...) gives the
        // constant the type of the core's result.
        if (!password) return int(ZEPKM_ERR_NULL_PARAMETER);
        // The closing 0 is the flag that ZEPKM_ImportKeysChkLabel sets from its checkLabel
        // argument, so this export imports with that check off.
        return KMQAX_ImportKeys(keyDbHandle, fileName, password, labelList, newLabel, 0);
    });
}

extern "C" ZEPKM_API int ZEPKM_ImportKeysChkLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* fileName,
                                                 const char* password, const ZEPKM_LabelList* labelList,
                                                 const char* newLabel, uint32_t checkLabel) {
    // Any nonzero checkLabel becomes 1, so 4 and 1 mean the same to the core. A null password is
    // not refused here, as it is in ZEPKM_ImportKeysEx2, but passed on.
    KM_TRANSFER_EXPORT("ZEPKM_ImportKeysChkLabel", keyDbHandle,
                       KMQAX_ImportKeys(keyDbHandle, fileName, password, labelList, newLabel, checkLabel ? 1 : 0));
}

extern "C" ZEPKM_API int ZEPKM_ImportKeys2(ZEPKM_DB_HANDLE keyDbHandle, const char* fileName, const char* password,
                                          const ZEPKM_LabelList* labelList) {
    // Calls another export and not the core, so one import shows two nested trace scopes, each
    // with its own handle line. The null password test comes from that inner export, and the null
    // last argument means that no new label is given.
    KM_TRANSFER_EXPORT("ZEPKM_ImportKeys2", keyDbHandle,
                       ZEPKM_ImportKeysEx2(keyDbHandle, fileName, password, labelList, nullptr));
}

// The receiving store comes first and the source second. Both handles have the same type, so
// swapped arguments compile and would copy in the wrong direction; the two trace lines show which
// was which.
extern "C" ZEPKM_API int ZEPKM_ImportKeyDb(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_DB_HANDLE srcDbHandle,
                                          const ZEPKM_LabelList* labelList, const char* newLabel) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_ImportKeyDb");
        KM_TRACE_INFO("keyDbHandle", keyDbHandle);
        KM_TRACE_INFO("srcDbHandle", srcDbHandle);
        const int rc = KMQAX_ImportKeyDb(keyDbHandle, srcDbHandle, labelList, newLabel);
        // Of the transfer exports, this one alone traces its code, which is why it is written out
        // and keeps rc instead of returning the call directly.
        KM_TRACE_RESULT(rc);
        return rc;
    });
}
