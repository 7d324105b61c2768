// Exports: certificates issued with a stored key, self-signed certificates,
// new and re-created requests, request key items, revocation lists and
// signed public keys and challenges. Each hands its arguments to one core
// function (kmcerts.h, kmrevoke.h, kmspkac.h).
#define KM_TRACE_UNIT "zepkmapi"
#include "kmcerts.h"
#include "kmframe.h"
#include "kmrevoke.h"
#include "kmspkac.h"

// Gives C callers thin entries for certificate, request and revocation work. In most of them
// KM_CERTS_EXPORT is the whole body: inside the export guard it traces the name and handle,
// evaluates call once, then traces and returns the code. The macro expands to a return statement,
// so nothing placed after it would run, and call can name the function's parameters through the
// reference capture. Variants with fewer options either pass null and zero to a fuller core
// function or have a core function of their own. Arguments are not checked at this level.
#define KM_CERTS_EXPORT(name, handle, call)            \
    return KMExportGuard([&] {                         \
        KM_TRACE_SCOPE(name);                          \
        KM_TRACE_INFO("keyDbHandle", handle);          \
        const int rc = (call);                         \
        KM_TRACE_RESULT(rc);                           \
        return rc;                                     \
    })

// Extensions come as DER bytes with their length, and the useRequestExtensions switch is handed
// over separately from them. ZEPKM_IssueCertSig reaches the same core function, so a change there
// affects both exports.
extern "C" ZEPKM_API int ZEPKM_IssueCertSigExt(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* request, uint32_t requestLen, const char* caLabel, int version, const char* serial, int validityDays, int signatureCode, const unsigned char* extensionsDer, uint32_t extensionsDerLen, unsigned char useRequestExtensions, const char* fileName, unsigned char base64, unsigned char** certificate, uint32_t* certificateLen) {
    KM_CERTS_EXPORT("ZEPKM_IssueCertSigExt", keyDbHandle, KMQAX_IssueCertSigExt(keyDbHandle, request, requestLen, caLabel, version, serial, validityDays, signatureCode, extensionsDer, extensionsDerLen, useRequestExtensions, fileName, base64, certificate, certificateLen));
}

// Equals ZEPKM_IssueCertSigExt with extensionsDer null, its length 0 and useRequestExtensions 0.
// These three constants sit between signatureCode and fileName and must stay in step with the core
// signature.
extern "C" ZEPKM_API int ZEPKM_IssueCertSig(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* request, uint32_t requestLen, const char* caLabel, int version, const char* serial, int validityDays, int signatureCode, const char* fileName, unsigned char base64, unsigned char** certificate, uint32_t* certificateLen) {
    KM_CERTS_EXPORT("ZEPKM_IssueCertSig", keyDbHandle, KMQAX_IssueCertSigExt(keyDbHandle, request, requestLen, caLabel, version, serial, validityDays, signatureCode, nullptr, 0, 0, fileName, base64, certificate, certificateLen));
}

// Takes no signature code and fills in none: that choice is left to KMQAX_IssueCert and not to a
// constant here.
extern "C" ZEPKM_API int ZEPKM_IssueCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* request, uint32_t requestLen, const char* caLabel, int version, const char* serial, int validityDays, const char* fileName, unsigned char base64, unsigned char** certificate, uint32_t* certificateLen) {
    KM_CERTS_EXPORT("ZEPKM_IssueCert", keyDbHandle, KMQAX_IssueCert(keyDbHandle, request, requestLen, caLabel, version, serial, validityDays, fileName, base64, certificate, certificateLen));
}

// Extensions arrive as ZEPKM_CertExtReqItem structures instead of DER bytes. There is no file name
// or base64 switch, so the certificate output is the pointer and length pair.
extern "C" ZEPKM_API int ZEPKM_IssueCertWithExtensions(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* request, uint32_t requestLen, const char* caLabel, int version, const char* serial, int validityDays, int signatureCode, const ZEPKM_CertExtReqItem* extensions, unsigned char useRequestExtensions, unsigned char** certificate, uint32_t* certificateLen) {
    KM_CERTS_EXPORT("ZEPKM_IssueCertWithExtensions", keyDbHandle, KMQAX_IssueCertWithExtensions(keyDbHandle, request, requestLen, caLabel, version, serial, validityDays, signatureCode, extensions, useRequestExtensions, certificate, certificateLen));
}

// No certificate request is passed: the subject and the public key are given directly. The serial
// number is a byte array with a length here, whereas the request-based calls take it as a string,
// so the two forms are not interchangeable.
extern "C" ZEPKM_API int ZEPKM_IssueCertWithSubjectInfoSig(ZEPKM_DB_HANDLE keyDbHandle, const ZEPKM_DNItem* subject, const unsigned char* publicKeyInfo, uint32_t publicKeyInfoLen, const char* caLabel, int version, const unsigned char* serial, uint32_t serialLen, int validityDays, int signatureCode, const char* fileName, unsigned char base64, unsigned char** certificate, uint32_t* certificateLen) {
    KM_CERTS_EXPORT("ZEPKM_IssueCertWithSubjectInfoSig", keyDbHandle, KMQAX_IssueCertWithSubjectInfoSig(keyDbHandle, subject, publicKeyInfo, publicKeyInfoLen, caLabel, version, serial, serialLen, validityDays, signatureCode, fileName, base64, certificate, certificateLen));
}

// Same inputs as ZEPKM_IssueCertWithSubjectInfoSig minus the signature code, which is left to a
// separate core function.
extern "C" ZEPKM_API int ZEPKM_IssueCertWithSubjectInfo(ZEPKM_DB_HANDLE keyDbHandle, const ZEPKM_DNItem* subject, const unsigned char* publicKeyInfo, uint32_t publicKeyInfoLen, const char* caLabel, int version, const unsigned char* serial, uint32_t serialLen, int validityDays, const char* fileName, unsigned char base64, unsigned char** certificate, uint32_t* certificateLen) {
    KM_CERTS_EXPORT("ZEPKM_IssueCertWithSubjectInfo", keyDbHandle, KMQAX_IssueCertWithSubjectInfo(keyDbHandle, subject, publicKeyInfo, publicKeyInfoLen, caLabel, version, serial, serialLen, validityDays, fileName, base64, certificate, certificateLen));
}

// The two trailing nulls fill the output arguments of the core function, so this export does not
// hand the certificate bytes to its caller; ZEPKM_CreateSelfSignedCertWithExtensions has
// parameters for them.
extern "C" ZEPKM_API int ZEPKM_CreateSelfSignedCertSigExt(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int makeDefault, int version, int keySize, const ZEPKM_DNItem* subjectName, int validityDays, int signatureCode, const unsigned char* extensionsDer, uint32_t extensionsDerLen, const char* fileName, unsigned char base64) {
    KM_CERTS_EXPORT("ZEPKM_CreateSelfSignedCertSigExt", keyDbHandle, KMQAX_CreateSelfSignedCertSigExt(keyDbHandle, label, makeDefault, version, keySize, subjectName, validityDays, signatureCode, extensionsDer, extensionsDerLen, fileName, base64, nullptr, nullptr));
}

// Offers neither a signature code nor extensions; a caller that has to control either needs
// ZEPKM_CreateSelfSignedCertSigExt.
extern "C" ZEPKM_API int ZEPKM_CreateSelfSignedCert(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int makeDefault, int version, int keySize, const ZEPKM_DNItem* subjectName, int validityDays, const char* fileName, unsigned char base64) {
    KM_CERTS_EXPORT("ZEPKM_CreateSelfSignedCert", keyDbHandle, KMQAX_CreateSelfSignedCert(keyDbHandle, label, makeDefault, version, keySize, subjectName, validityDays, fileName, base64));
}

// There is no makeDefault parameter, so a caller cannot ask here for the new entry to become the
// default, and no file name either.
extern "C" ZEPKM_API int ZEPKM_CreateSelfSignedCertWithExtensions(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int version, int keySize, const ZEPKM_DNItem* subjectName, int validityDays, int signatureCode, const ZEPKM_CertExtReqItem* extensions, unsigned char** certificate, uint32_t* certificateLen) {
    KM_CERTS_EXPORT("ZEPKM_CreateSelfSignedCertWithExtensions", keyDbHandle, KMQAX_CreateSelfSignedCertWithExtensions(keyDbHandle, label, version, keySize, subjectName, validityDays, signatureCode, extensions, certificate, certificateLen));
}

// The attributes are a byte block with its own length. The file name and the output pair are both
// handed on unchanged, so what a null in either means is decided by the core function.
extern "C" ZEPKM_API int ZEPKM_CreateNewCertReqSigExt(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int keySize, const ZEPKM_DNItem* subject, int signatureCode, const unsigned char* attributes, uint32_t attributesLen, const char* fileName, unsigned char** request, uint32_t* requestLen) {
    KM_CERTS_EXPORT("ZEPKM_CreateNewCertReqSigExt", keyDbHandle, KMQAX_CreateNewCertReqSigExt(keyDbHandle, label, keySize, subject, signatureCode, attributes, attributesLen, fileName, request, requestLen));
}

extern "C" ZEPKM_API int ZEPKM_CreateNewCertReq(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int keySize, const ZEPKM_DNItem* subject, const char* fileName, unsigned char** request, uint32_t* requestLen) {
    KM_CERTS_EXPORT("ZEPKM_CreateNewCertReq", keyDbHandle, KMQAX_CreateNewCertReq(keyDbHandle, label, keySize, subject, fileName, request, requestLen));
}

// Takes extension items in place of the attribute bytes, and has no file name.
extern "C" ZEPKM_API int ZEPKM_CreateNewCertReqWithExtensions(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int keySize, const ZEPKM_DNItem* subject, int signatureCode, const ZEPKM_CertExtReqItem* extensions, unsigned char** request, uint32_t* requestLen) {
    KM_CERTS_EXPORT("ZEPKM_CreateNewCertReqWithExtensions", keyDbHandle, KMQAX_CreateNewCertReqWithExtensions(keyDbHandle, label, keySize, subject, signatureCode, extensions, request, requestLen));
}

// Unlike the calls for a new request, this one takes no key size or subject; the label is what
// names the entry. The core function has no Ext in its name and also serves
// ZEPKM_ReCreateCertReqSig.
extern "C" ZEPKM_API int ZEPKM_ReCreateCertReqSigExt(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int signatureCode, const unsigned char* attributes, uint32_t attributesLen, const char* fileName, unsigned char** request, uint32_t* requestLen) {
    KM_CERTS_EXPORT("ZEPKM_ReCreateCertReqSigExt", keyDbHandle, KMQAX_ReCreateCertReqSig(keyDbHandle, label, signatureCode, attributes, attributesLen, fileName, request, requestLen));
}

// Passes null attributes of length 0 to the core function shared with ZEPKM_ReCreateCertReqSigExt,
// so the two differ just in whether attributes can be given.
extern "C" ZEPKM_API int ZEPKM_ReCreateCertReqSig(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int signatureCode, const char* fileName, unsigned char** request, uint32_t* requestLen) {
    KM_CERTS_EXPORT("ZEPKM_ReCreateCertReqSig", keyDbHandle, KMQAX_ReCreateCertReqSig(keyDbHandle, label, signatureCode, nullptr, 0, fileName, request, requestLen));
}

// Signature code and attributes are both absent, and a separate core function is called instead of
// KMQAX_ReCreateCertReqSig with constants.
extern "C" ZEPKM_API int ZEPKM_ReCreateCertReq(ZEPKM_DB_HANDLE keyDbHandle, const char* label, const char* fileName, unsigned char** request, uint32_t* requestLen) {
    KM_CERTS_EXPORT("ZEPKM_ReCreateCertReq", keyDbHandle, KMQAX_ReCreateCertReq(keyDbHandle, label, fileName, request, requestLen));
}

extern "C" ZEPKM_API int ZEPKM_ReCreateCertReqWithExtensions(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int signatureCode, const ZEPKM_CertExtReqItem* extensions, unsigned char** request, uint32_t* requestLen) {
    KM_CERTS_EXPORT("ZEPKM_ReCreateCertReqWithExtensions", keyDbHandle, KMQAX_ReCreateCertReqWithExtensions(keyDbHandle, label, signatureCode, extensions, request, requestLen));
}

// The item comes back through a pointer to a pointer while the return value carries the status, so
// callers should test the code before they use the item.
extern "C" ZEPKM_API int ZEPKM_GetReqKeyItemByLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label, ZEPKM_ReqKeyItem** reqKeyItem) {
    KM_CERTS_EXPORT("ZEPKM_GetReqKeyItemByLabel", keyDbHandle, KMQAX_GetReqKeyItemByLabel(keyDbHandle, label, reqKeyItem));
}

extern "C" ZEPKM_API int ZEPKM_RevokeCert(ZEPKM_DB_HANDLE keyDbHandle, const unsigned char* crlDer, uint32_t crlDerLen,
                                          const char* caLabel, uint32_t caLabelLen, const char* certLabel,
                                          uint32_t certLabelLen, const char* serialText, uint32_t serialTextLen,
                                          int nextUpdateDays, int sigAlgCode,
                                          const ZEPKM_CertExtReqItem* entryExtensions,
                                          const ZEPKM_CertExtReqItem* crlExtensions, unsigned char reservedFlag,
                                          const char* crlFileName, uint32_t crlFileNameLen, unsigned char pemFormat,
                                          unsigned char** crlOut, uint32_t* crlOutLen) {
    // Written out instead of using KM_CERTS_EXPORT, with the same steps in the same order; a
    // change to the macro's tracing has to be repeated here.
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_RevokeCert");
        KM_TRACE_INFO("keyDbHandle", keyDbHandle);
        // The labels, the serial text and the file name travel with explicit lengths. Several
        // neighbouring parameters share a type, so a swapped pair would still compile: the order
        // has to be checked against the core declaration by position.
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
    // The macro does not fit here because it traces a handle and this call has none; the input is
    // the der bytes alone.
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_DecodeSignedPublicKeyAndChallenge");
        // The spki and signature outputs have a length beside them; challenge has none.
        const int rc = KMQAX_DecodeSignedPublicKeyAndChallenge(der, derLen, spki, spkiLen, challenge, signature,
                                                               signatureLen);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}
