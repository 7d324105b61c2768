// Exports: private keys to and from their encrypted form; certificates
// given as DER; the stored items of an open key store and its extension
// blobs.
#define KM_TRACE_UNIT "zepkmapi"
#include "kmblobs.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmkeydbitems.h"
#include "zepkryutility.h"

// The frame of an export that hands its arguments to one core function.
#define KM_ITEMS_EXPORT(name, call)                    \
    return KMExportGuard([&] {                         \
        KM_TRACE_SCOPE(name);                          \
        const int rc = (call);                         \
        KM_TRACE_RESULT(rc);                           \
        return rc;                                     \
    })
// The same for a handle's export, with its "keyDbHandle" line.
#define KM_ITEMS_HANDLE_EXPORT(name, handle, call)     \
    return KMExportGuard([&] {                         \
        KM_TRACE_SCOPE(name);                          \
        KM_TRACE_INFO("keyDbHandle", handle);          \
        const int rc = (call);                         \
        KM_TRACE_RESULT(rc);                           \
        return rc;                                     \
    })

// Written out in full, not through KM_ITEMS_EXPORT, yet it keeps the same order: open the trace
// scope, run the core, trace its code, return that code. Null arguments are not tested here, so
// the core's answer to them is the one the caller gets.
extern "C" ZEPKM_API int ZEPKM_GetEPKIItemFromPrivateKeyDeprecated(const unsigned char* data, uint32_t length,
                                                                   const char* password, ZEPKM_EPKIItem** epkiItem) {
    return KMExportGuard([&] {
        // The traced name carries parentheses and a trailing space, unlike the names the other
        // exports write, so a search of the trace for an exact name has to allow for both.
        KM_TRACE_SCOPE("ZEPKM_GetEPKIItemFromPrivateKeyDeprecated() ");
        const int rc = KMQAX_GetEPKIItemFromPrivateKeyDeprecated(data, length, password, epkiItem);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

// Takes the same arguments as the Deprecated export but hands them to a different core function. A
// caller can move from one to the other without touching its argument list, but must not assume
// that both produce the same item.
extern "C" ZEPKM_API int ZEPKM_GetEPKIItemFromPrivateKey(const unsigned char* data, uint32_t length,
                                                         const char* password, ZEPKM_EPKIItem** epkiItem) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetEPKIItemFromPrivateKey");
        const int rc = KMQAX_GetEPKIItemFromPrivateKey(data, length, password, epkiItem);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

// The way back from the encrypted item to the private key info. The password is turned into a
// buffer first, because the core function takes bytes here and not a C string as the two exports
// above do. epkiItem and privKeyInfoItem reach the core untested.
extern "C" ZEPKM_API int ZEPKM_GetPrivKeyInfoItemFromEPKIItem(const ZEPKM_EPKIItem* epkiItem, const char* password,
                                                              ZEPKM_PrivKeyInfoItem** privKeyInfoItem) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetPrivKeyInfoItemFromEPKIItem");
        // Preset to the null-parameter code so that a null password simply skips the block below.
        // That refusal then leaves by the same exit as a core failure and gets its trace line too.
        int rc = ZEPKM_ERR_NULL_PARAMETER;
        // Only a null pointer is refused. An empty password passes this test and goes on to the
        // conversion.
        if (password) {
            // The frame encloses the password conversion as well as the core call, so a failure
            // thrown by either is met here. Its code lands in rc and still reaches the trace line;
            // one that travelled on to the export guard would skip that line.
            rc = KMQAX_CatchFrame([&]() -> int {
                // The password's bytes live in a sensitive buffer, wiped on every way out.
                const ZEPBuffer passwordBytes = ZEPKRYUtility::getPasswordAsBuffer(password, 0);
                // The core's code is computed before passwordBytes is destroyed, so the buffer is
                // valid for the whole call and no longer. Nothing may keep a reference to it after
                // the return.
                return KMQAX_GetPrivKeyInfoItemFromEPKIItem(epkiItem, passwordBytes, privKeyInfoItem);
            });
        }
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

// ---- certificates given as DER ---------------------------------------------------------

extern "C" ZEPKM_API int ZEPKM_ExtractCertItem(const unsigned char* derCert, uint32_t derCertLen,
                                               ZEPKM_CertItem** certItem) {
    // The macro holds the return statement, so this one line is the whole body. The core call is
    // an expression pasted into the guard's lambda: it is evaluated there, after the trace scope
    // has opened, and not before the guard is entered.
    KM_ITEMS_EXPORT("ZEPKM_ExtractCertItem", KMQAX_ExtractCertItem(derCert, derCertLen, certItem));
}

extern "C" ZEPKM_API int ZEPKM_IsSelfSignedCert(const unsigned char* derCert, uint32_t derCertLen,
                                                unsigned char* isSelfSigned) {
    // Whether the certificate is self-signed goes out through isSelfSigned; the return value is
    // only the status of the call. A caller has to look at the code before it reads the answer.
    KM_ITEMS_EXPORT("ZEPKM_IsSelfSignedCert", KMQAX_IsSelfSignedCert(derCert, derCertLen, isSelfSigned));
}

extern "C" ZEPKM_API int ZEPKM_GetUnsignedCertFromCert(const unsigned char* derCert, uint32_t derCertLen,
                                                       unsigned char** unsignedCert, uint32_t* unsignedCertLen) {
    // The pointer and length go out exactly as the core sets them. This layer neither copies nor
    // frees the bytes, so no cleanup happens here if a caller drops them.
    KM_ITEMS_EXPORT("ZEPKM_GetUnsignedCertFromCert",
                    KMQAX_GetUnsignedCertFromCert(derCert, derCertLen, unsignedCert, unsignedCertLen));
}

// ---- questions about stored items ------------------------------------------------------

extern "C" ZEPKM_API int ZEPKM_IsPrivateKeyPresent(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                   unsigned char* present) {
    // The handle is named twice, once for the trace line and once inside the core call. Both must
    // be the same handle, or the trace would report a store other than the one that was used.
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_IsPrivateKeyPresent", keyDbHandle,
                           KMQAX_IsPrivateKeyPresent(keyDbHandle, label, present));
}

// Written out because two steps differ from the handle macro: the core call has a catch frame of
// its own, and the code is traced in another form. With the inner frame, a mapped failure comes
// back as an ordinary rc and is traced before it is returned.
extern "C" ZEPKM_API int ZEPKM_IsTrusted(ZEPKM_DB_HANDLE keyDbHandle, const char* label, unsigned char* trusted) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_IsTrusted");
        KM_TRACE_INFO("keyDbHandle", keyDbHandle);
        // The core lets platform failures pass; they are mapped here.
        const int rc = KMQAX_CatchFrame([&] { return KMQAX_IsTrusted(keyDbHandle, label, trusted); });
        // The code is written as an info line under the export's name, not with KM_TRACE_RESULT,
        // in the same way as ZEPKM_CloseKeyDb does it. Moving this export to the common macro
        // would change what the trace shows.
        KM_TRACE_INFO("ZEPKM_IsTrusted", rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_GetKeySize(ZEPKM_DB_HANDLE keyDbHandle, const char* label, uint32_t* keySize) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_GetKeySize", keyDbHandle, KMQAX_GetKeySize(keyDbHandle, label, keySize));
}

// The length comes before the pointer here, the reverse of the DER exports above, which take the
// pointer first. The core function takes them in this same reversed order.
extern "C" ZEPKM_API int ZEPKM_GetKeyItemsByPublicKey(ZEPKM_DB_HANDLE keyDbHandle, uint32_t publicKeyInfoLen,
                                                      const unsigned char* publicKeyInfo,
                                                      ZEPKM_KeyItemList** keyItemList) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_GetKeyItemsByPublicKey", keyDbHandle,
                           KMQAX_GetKeyItemsByPublicKey(keyDbHandle, publicKeyInfoLen, publicKeyInfo, keyItemList));
}

// Gives a single item for the label, while ZEPKM_GetKeyItemListByLabel gives a list for the same
// kind of argument. They rest on separate core functions, so a change in one does not carry over
// to the other.
extern "C" ZEPKM_API int ZEPKM_GetKeyItemByLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                 ZEPKM_KeyItem** keyItem) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_GetKeyItemByLabel", keyDbHandle, KMQAX_GetKeyItemByLabel(keyDbHandle, label, keyItem));
}

extern "C" ZEPKM_API int ZEPKM_GetKeyItemListByLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                     ZEPKM_KeyItemList** keyItemList) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_GetKeyItemListByLabel", keyDbHandle,
                           KMQAX_GetKeyItemListByLabel(keyDbHandle, label, keyItemList));
}

// Takes no label: the store itself knows which item is the default. ZEPKM_SetDefaultKeyByLabel is
// the export that changes that choice.
extern "C" ZEPKM_API int ZEPKM_GetDefaultKeyItem(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_KeyItem** keyItem) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_GetDefaultKeyItem", keyDbHandle, KMQAX_GetDefaultKeyItem(keyDbHandle, keyItem));
}

extern "C" ZEPKM_API int ZEPKM_GetKeyDbLabelList(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_LabelList** labelList) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_GetKeyDbLabelList", keyDbHandle, KMQAX_GetKeyDbLabelList(keyDbHandle, labelList));
}

// Comes back in the same list type as ZEPKM_GetKeyDbLabelList, so the type does not tell a caller
// which of the two calls filled a list. The caller has to keep them apart.
extern "C" ZEPKM_API int ZEPKM_GetReqKeyDbLabelList(ZEPKM_DB_HANDLE keyDbHandle, ZEPKM_LabelList** labelList) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_GetReqKeyDbLabelList", keyDbHandle,
                           KMQAX_GetReqKeyDbLabelList(keyDbHandle, labelList));
}

// ---- changes of stored items -----------------------------------------------------------

extern "C" ZEPKM_API int ZEPKM_SetDefaultKeyByLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_SetDefaultKeyByLabel", keyDbHandle, KMQAX_SetDefaultKeyByLabel(keyDbHandle, label));
}

// The present label comes first and the new one second. Both are plain C strings, so swapped
// arguments compile without complaint and ask for the opposite renaming.
extern "C" ZEPKM_API int ZEPKM_SetKeyLabel(ZEPKM_DB_HANDLE keyDbHandle, const char* label, const char* newLabel) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_SetKeyLabel", keyDbHandle, KMQAX_SetKeyLabel(keyDbHandle, label, newLabel));
}

// The status is passed on as the number the caller gave, with no range test at this level. The
// values that count as valid are the core's business.
extern "C" ZEPKM_API int ZEPKM_SetTrustStatus(ZEPKM_DB_HANDLE keyDbHandle, const char* label, int32_t status) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_SetTrustStatus", keyDbHandle, KMQAX_SetTrustStatus(keyDbHandle, label, status));
}

extern "C" ZEPKM_API int ZEPKM_ExportCert(ZEPKM_DB_HANDLE keyDbHandle, const char* label, const char* certFileName,
                                          int32_t format) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_ExportCert", keyDbHandle,
                           KMQAX_ExportCert(keyDbHandle, label, certFileName, format));
}

// The handle's line is written before the core runs, so even a failed deletion leaves a record of
// which store it was aimed at. The label is not traced by this layer.
extern "C" ZEPKM_API int ZEPKM_DeleteKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_DeleteKey", keyDbHandle, KMQAX_DeleteKey(keyDbHandle, label));
}

// Goes to a core function of its own and not to the one behind ZEPKM_DeleteKey, so the two
// deletions are not interchangeable even when the label is the same.
extern "C" ZEPKM_API int ZEPKM_DeleteRequestKeyPair(ZEPKM_DB_HANDLE keyDbHandle, const char* label) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_DeleteRequestKeyPair", keyDbHandle, KMQAX_DeleteRequestKeyPair(keyDbHandle, label));
}

// ---- extension blobs ---------------------------------------------------------------------

namespace {

// The blob kind's identifier, made after the "keyDbHandle" line, for one core call.
template <size_t N, class Core>
int withBlobKind(const uint32_t (&arcs)[N], Core core) {
    // The identifier lives in this stack frame and is lent to core by const reference. It is valid
    // during that one call, so core must not store its address.
    ZEPASNObjectID oid(0);
    // The constructor's argument does not name a blob kind, so the arcs have to be set before core
    // runs. The parameter is a reference to an array, which lets the compiler deduce N and carry
    // the number of arcs along; a plain pointer would not match the template.
    ZEPASN_CHECK(oid.set_value(arcs));
    return core(oid);
}

}  // namespace

// Reads the blob that ZEPKM_InsertSecretKey writes. The pair agrees only through the identifier
// constant, so a change of it in one export must be made in the other as well.
extern "C" ZEPKM_API int ZEPKM_ExtractSecretKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label, unsigned char** data,
                                                uint32_t* length) {
    // The commas of the lambda and its arguments do not split the macro's arguments, because the
    // whole withBlobKind call stands in its own parentheses. A comma outside them would be taken
    // as the start of a fourth macro argument.
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_ExtractSecretKey", keyDbHandle,
                           withBlobKind(ZEPASNOID::VALUE_ZEP_EncryptedSymmetricKey, [&](const ZEPASNObjectID& oid) {
                               return KMQAX_ExtractExtensionBlob(keyDbHandle, label, oid, data, length);
                           }));
}

extern "C" ZEPKM_API int ZEPKM_ExtractDSAParameters(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                    unsigned char** data, uint32_t* length) {
    // Only the identifier sets this export apart from the other two extractions: the same core
    // function looks under the label for the kind it is given.
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_ExtractDSAParameters", keyDbHandle,
                           withBlobKind(ZEPASNOID::VALUE_ZEP_DSAParms, [&](const ZEPASNObjectID& oid) {
                               return KMQAX_ExtractExtensionBlob(keyDbHandle, label, oid, data, length);
                           }));
}

extern "C" ZEPKM_API int ZEPKM_ExtractDHParameters(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                   unsigned char** data, uint32_t* length) {
    // Must name the same constant as ZEPKM_InsertDHParameters, since the identifier is what
    // distinguishes these bytes from DSA parameters under the same label.
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_ExtractDHParameters", keyDbHandle,
                           withBlobKind(ZEPASNOID::VALUE_ZEP_DiffieHellmanParms, [&](const ZEPASNObjectID& oid) {
                               return KMQAX_ExtractExtensionBlob(keyDbHandle, label, oid, data, length);
                           }));
}

extern "C" ZEPKM_API int ZEPKM_InsertSecretKey(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                               const unsigned char* key, uint32_t length) {
    // The constant speaks of an encrypted key, but this layer encrypts nothing. The bytes go to
    // the core as the caller gave them, with their length.
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_InsertSecretKey", keyDbHandle,
                           withBlobKind(ZEPASNOID::VALUE_ZEP_EncryptedSymmetricKey, [&](const ZEPASNObjectID& oid) {
                               return KMQAX_InsertExtensionBlob(keyDbHandle, label, oid, key, length);
                           }));
}

extern "C" ZEPKM_API int ZEPKM_InsertDSAParameters(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                   const unsigned char* parameters, uint32_t length) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_InsertDSAParameters", keyDbHandle,
                           withBlobKind(ZEPASNOID::VALUE_ZEP_DSAParms, [&](const ZEPASNObjectID& oid) {
                               // The lambda captures label, parameters and length by reference.
                               // That holds because withBlobKind calls it at once, before this
                               // export returns.
                               return KMQAX_InsertExtensionBlob(keyDbHandle, label, oid, parameters, length);
                           }));
}

extern "C" ZEPKM_API int ZEPKM_InsertDHParameters(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                  const unsigned char* parameters, uint32_t length) {
    KM_ITEMS_HANDLE_EXPORT("ZEPKM_InsertDHParameters", keyDbHandle,
                           withBlobKind(ZEPASNOID::VALUE_ZEP_DiffieHellmanParms, [&](const ZEPASNObjectID& oid) {
                               return KMQAX_InsertExtensionBlob(keyDbHandle, label, oid, parameters, length);
                           }));
}
