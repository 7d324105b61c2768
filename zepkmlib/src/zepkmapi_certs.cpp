// Exports: revocation lists and signed public keys and challenges.
#define KM_TRACE_UNIT "zepkmapi"
#include "kmframe.h"
#include "kmrevoke.h"
#include "kmspkac.h"

extern "C" ZEPKM_API int ZEPKM_RevokeCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* crlDer, uint32_t crlDerLen,
                                          const char* caLabel, uint32_t caLabelLen, const char* certLabel,
                                          uint32_t certLabelLen, const char* serialText, uint32_t serialTextLen,
                                          int nextUpdateDays, int sigAlgCode,
                                          const ZEPKM_CertExtReqItem* entryExtensions,
                                          const ZEPKM_CertExtReqItem* crlExtensions, unsigned char reservedFlag,
                                          const char* crlFileName, uint32_t crlFileNameLen, unsigned char pemFormat,
                                          unsigned char** crlOut, uint32_t* crlOutLen) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_RevokeCert");
        KM_TRACE_INFO("keyDbHandle", keyDbHandle);
        const int rc = KMQAX_RevokeCert(keyDbHandle, crlDer, crlDerLen, caLabel, caLabelLen, certLabel, certLabelLen,
                                        serialText, serialTextLen, nextUpdateDays, sigAlgCode, entryExtensions,
                                        crlExtensions, reservedFlag, crlFileName, crlFileNameLen, pemFormat, crlOut,
                                        crlOutLen);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_DecodeSignedPublicKeyAndChallenge(const unsigned char* der, uint32_t derLen,
                                                                 unsigned char** spki, uint32_t* spkiLen,
                                                                 char** challenge, unsigned char** signature,
                                                                 uint32_t* signatureLen) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_DecodeSignedPublicKeyAndChallenge");
        const int rc = KMQAX_DecodeSignedPublicKeyAndChallenge(der, derLen, spki, spkiLen, challenge, signature,
                                                               signatureLen);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}
