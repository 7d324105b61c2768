// Exports: code-page conversion, Base64, certificate lists with their
// PKCS #7 messages, and attribute arrays.
#define KM_TRACE_UNIT "zepkmapi2"
#include "kmarmor.h"
#include "kmattributes.h"
#include "kmcertlist.h"
#include "kmcoreutil.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmregistry.h"
#include "zepmem.h"

// The one buffer is both input and output, so the caller's bytes are overwritten and a copy has to
// be taken first if the original is still needed. With no return value, a failure inside the guard
// cannot be told to the caller.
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
    // A return inside the lambda ends only the lambda. The export itself returns what the guard
    // hands back, so every path of the body has to yield a result code.
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Base64EncodeBufToBuf");
        // The helper takes its outputs first and its inputs last, the reverse of the exported
        // signature; keep this in mind when changing either argument list.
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
        // The helper wants a signed 32-bit length. Values from 2147483648 up fit uint32_t but not
        // int32_t, which is why the length goes through the narrowing helper and not through a
        // plain cast.
        int rc = base64WriteArmoredFile(fileName, text, KMQAX_NarrowLength<int32_t>(length), type);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_Base64DecodeFileToBuf(const char* fileName, unsigned char** out, uint32_t* outLen) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_Base64DecodeFileToBuf");
        // Two readers are tried in turn on the same file and the same outputs. The second runs
        // only when the first returns nonzero, and its code then replaces the first one, so the
        // caller and the trace see the error of the last attempt only.
        int rc = base64DearmorPemFile(out, outLen, fileName);
        if (rc != 0) rc = base64DecodePemFile(out, outLen, fileName);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

// ---- certificate lists, PKCS #7 data and attribute arrays ---------------------------

extern "C" ZEPKM_API int ZEPKM_AppendCertItem(ZEPKM_CertItemList** list, ZEPKM_CertItem* item) {
    // The list is passed by the address of its head pointer, so that an append is able to change
    // the caller's head.
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_AppendCertItem");
        return KMQAX_AppendCertItem(list, item);
    });
}

extern "C" ZEPKM_API int ZEPKM_BuildPKCS7Data(const ZEPKM_CertItemList* list, unsigned char** out,
                                              uint32_t* outLength) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_BuildPKCS7Data");
        const int rc = KMQAX_BuildPKCS7Data(list, out, outLength);
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_FreeItemAttributes(ZEPKM_ItemAttribute* attributes, uint32_t count) {
    // Values may be private keys (1002, 1003): each is wiped over its length
    // before it goes back.
    if (!attributes) return ZEPKM_OK;
    // The count has to be the one delivered together with the array: a smaller one leaves values
    // unwiped and unreleased, a larger one reads past the end.
    for (uint32_t i = 0; i < count; ++i) {
        // The wipe trusts the length stored in the element, so callers must leave it as they
        // received it; a lowered length would leave the tail of the value in freed memory.
        if (attributes[i].value) zep_memset(attributes[i].value, 0, attributes[i].length, nullptr);
        zep_free(attributes[i].value, nullptr);
        attributes[i].value = nullptr;
    }
    // The elements lie in one block, which goes back last because the loop still reads it. With a
    // count of 0 the loop does nothing and the block is still released.
    zep_free(attributes, nullptr);
    return ZEPKM_OK;
}

extern "C" ZEPKM_API int ZEPKM_ExtractAttributesFromEncoding(const unsigned char* der, uint32_t derLength,
                                                             ZEPKM_ItemAttribute** attributes, uint32_t* count) {
    return KMExportGuard([&] {
        // An empty encoding is refused with the same code as a null pointer, so that code alone
        // does not tell which argument was at fault.
        if (!der || derLength == 0 || !attributes || !count) return ZEPKM_ERR_NULL_PARAMETER;
        return KMQAX_ExtractAttributesFromEncoding(der, derLength, attributes, count);
    });
}

namespace {

// The two label forms: the arguments first (no handle test before them),
// then the registry entry, held until the body returns.
template <class Body>
int extractByLabel(ZEPKM_DB_HANDLE handle, const char* label, ZEPKM_ItemAttribute** attributes, uint32_t* count,
                   Body body) {
    if (!label || !attributes || !count) return ZEPKM_ERR_NULL_PARAMETER;
    DB_List::Item entry = DBList_get(handle);
    // An unknown handle and an entry without an open data store give the same code. The first test
    // has to come first, since the second goes through the entry.
    if (!entry.get() || !entry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
    return body(*entry, label, attributes, count);
}

}  // namespace

extern "C" ZEPKM_API int ZEPKM_ExtractKeyItemAttributes(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                        ZEPKM_ItemAttribute** attributes, uint32_t* count) {
    // Both label exports share one path and differ only in the function passed as the body, which
    // must accept the entry, the label and the two outputs in that order.
    return KMExportGuard(
        [&] { return extractByLabel(keyDbHandle, label, attributes, count, KMQAX_ExtractKeyItemAttributes); });
}

extern "C" ZEPKM_API int ZEPKM_ExtractCertItemAttributes(ZEPKM_DB_HANDLE keyDbHandle, const char* label,
                                                         ZEPKM_ItemAttribute** attributes, uint32_t* count) {
    return KMExportGuard(
        [&] { return extractByLabel(keyDbHandle, label, attributes, count, KMQAX_ExtractCertItemAttributes); });
}
