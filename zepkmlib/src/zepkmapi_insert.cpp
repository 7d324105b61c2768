// Exports: keys, requests and CA certificates into an open key store,
// certificates received and renewed, and the certificate chain of PKCS #7
// data.
#define KM_TRACE_UNIT "zepkmapi"
#include "kmcertinsert.h"
#include "kmframe.h"

namespace {

// The frame of an export: its trace scope (with the "keyDbHandle" line for
// a handle's export) around the body, the result line, the last barrier.
template <class F>
int exportFrame(const char* name, const ZEPKM_DB_HANDLE* handle, F&& body) {
    // Runs body once inside the guard and passes its return code on. The handle is a pointer so
    // that an export without a key database can pass null and skip the handle line. An exception
    // from body leaves before the result line is traced and goes on to KMExportGuard.
    return KMExportGuard([&] {
        KM_TRACE_SCOPE(name);
        if (handle) KM_TRACE_INFO("keyDbHandle", *handle);
        const int rc = body();
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

}  // namespace

// Lengths come before their pointers here, the reverse of ZEPKM_ReceiveCert and ZEPKM_StoreCACert,
// so argument lists cannot be copied from one to the other.
extern "C" ZEPKM_API int ZEPKM_InsertKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label, uint32_t derCertLen,
                                         const unsigned char* derCert, uint32_t derEpkiLen,
                                         const unsigned char* derEpki, unsigned char isTrusted,
                                         unsigned char isDefault) {
    return exportFrame("ZEPKM_InsertKey", &keyDbHandle, [&] {
        return KMQAX_InsertKey(keyDbHandle, label, derCertLen, derCert, derEpkiLen, derEpki, isTrusted, isDefault);
    });
}

extern "C" ZEPKM_API int ZEPKM_InsertKeyItem(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_KeyItem* keyItem) {
    return exportFrame("ZEPKM_InsertKeyItem", &keyDbHandle, [&]() -> int {
        if (!keyItem) return ZEPKM_ERR_NULL_PARAMETER;
        // The first item of the list is the one stored; later items are not looked at.
        const ZEPKM_CertItem* certificate = keyItem->certList ? keyItem->certList->item : nullptr;
        // The flag and the certificate are both required, so a filled list without the flag is
        // refused too.
        if (!keyItem->hasCertificate || !certificate) return ZEPKM_ERR_KEYREC_CERTIFICATE_NULL;
        // A record that says it holds a key must carry it; nothing is
        // stored from one that does not.
        if (keyItem->hasPrivateKey && !keyItem->epki) return ZEPKM_ERR_NULL_PARAMETER;
        // When hasPrivateKey is 0, an epki pointer that is set is ignored, and the certificate
        // goes in with key length 0 and a null key.
        const ZEPKM_EPKIItem* key = keyItem->hasPrivateKey ? keyItem->epki : nullptr;
        // The call goes through the export, so a ZEPKM_InsertKey scope is nested in this one. The
        // masks keep the low byte of the flags: 1 stays 1, and 256 becomes 0.
        return ZEPKM_InsertKey(keyDbHandle, keyItem->label, certificate->derCertLen, certificate->derCert,
                               key ? key->derEpkiLen : 0, key ? key->derEpki : nullptr,
                               static_cast<unsigned char>(keyItem->isTrusted & 0xff),
                               static_cast<unsigned char>(keyItem->isDefault & 0xff));
    });
}

extern "C" ZEPKM_API int ZEPKM_InsertReqKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label, uint32_t derCertReqLen,
                                            const unsigned char* derCertReq, uint32_t derEpkiLen,
                                            const unsigned char* derEpki) {
    return exportFrame("ZEPKM_InsertReqKey", &keyDbHandle, [&] {
        return KMQAX_InsertReqKey(keyDbHandle, label, derCertReqLen, derCertReq, derEpkiLen, derEpki);
    });
}

extern "C" ZEPKM_API int ZEPKM_InsertReqKeyItem(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_ReqKeyItem* reqKeyItem) {
    return exportFrame("ZEPKM_InsertReqKeyItem", &keyDbHandle, [&]() -> int {
        // Both the key and the request must be present, as their fields are read in the call
        // below; the label is not tested and goes on as it is.
        if (!reqKeyItem || !reqKeyItem->epki || !reqKeyItem->certReq) return ZEPKM_ERR_NULL_PARAMETER;
        return ZEPKM_InsertReqKey(keyDbHandle, reqKeyItem->label, reqKeyItem->certReq->derCertReqLen,
                                  reqKeyItem->certReq->derCertReq, reqKeyItem->epki->derEpkiLen,
                                  reqKeyItem->epki->derEpki);
    });
}

// No label is passed: the core function gets the certificate bytes and the default flag.
extern "C" ZEPKM_API int ZEPKM_ReceiveCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* derCert,
                                           uint32_t derCertLen, unsigned char isDefault) {
    return exportFrame("ZEPKM_ReceiveCert", &keyDbHandle,
                       [&] { return KMQAX_ReceiveCert(keyDbHandle, derCert, derCertLen, isDefault); });
}

extern "C" ZEPKM_API int ZEPKM_RenewCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* derCert,
                                         uint32_t derCertLen) {
    return exportFrame("ZEPKM_RenewCert", &keyDbHandle,
                       [&] { return KMQAX_RenewCert(keyDbHandle, derCert, derCertLen); });
}

// The answer goes to isRenewal and the status to the return value, so a caller has to look at
// both.
extern "C" ZEPKM_API int ZEPKM_CheckCertAsRenewal(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* derCert,
                                                  uint32_t derCertLen, unsigned char* isRenewal) {
    return exportFrame("ZEPKM_CheckCertAsRenewal", &keyDbHandle,
                       [&] { return KMQAX_CheckCertAsRenewal(keyDbHandle, derCert, derCertLen, isRenewal); });
}

extern "C" ZEPKM_API int ZEPKM_StoreCACert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* derCert,
                                           uint32_t derCertLen, const char* label) {
    return exportFrame("ZEPKM_StoreCACert", &keyDbHandle,
                       [&] { return KMQAX_StoreCACert(keyDbHandle, derCert, derCertLen, label); });
}

// The value of trustSet is not checked here; it reaches the core function as given.
extern "C" ZEPKM_API int ZEPKM_StoreCATrust(ZEPKM_DB_HANDLE keyDbHandle, int32_t trustSet) {
    return exportFrame("ZEPKM_StoreCATrust", &keyDbHandle, [&] { return KMQAX_StoreCATrust(keyDbHandle, trustSet); });
}

extern "C" ZEPKM_API int ZEPKM_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t dataLen,
                                                            ZEPKM_CertItemList** certList) {
    // Null stands for the absent handle: the data is read without an open key database, and the
    // trace has no handle line.
    return exportFrame("ZEPKM_ExtractCertListFromPKCS7Data", nullptr,
                       [&] { return KMQAX_ExtractCertListFromPKCS7Data(data, dataLen, certList); });
}
