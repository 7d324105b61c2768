// File, code-page, time and object utilities.
#define KM_TRACE_UNIT "zepkmqax"
#include "kmfileutil.h"

#include <cstring>

#include "asntemplates.h"
#include "kmarmor.h"
#include "kmcoreutil.h"
#include "kmframe.h"
#include "zepfilewriter.h"
#include "zepmem.h"
#include "zepsys.h"
#include "zeputility_text.h"

namespace {

using Conversion = ZEPString (*)(std::string_view);

void convertInPlace(unsigned char* buffer, int32_t length, Conversion convert) {
    if (!buffer || length <= 0) return;
    const size_t n = static_cast<size_t>(length);
    auto* copy = static_cast<unsigned char*>(zep_malloc(n + 1, nullptr));
    if (!copy) return;
    std::memcpy(copy, buffer, n);
    copy[n] = 0;
    ZEPString text(reinterpret_cast<const char*>(copy));
    ZEPString converted = convert(text);
    std::memcpy(buffer, converted.c_str(), std::min(n, converted.size() + 1));
    text.wipe();
    converted.wipe();
    zep_memset(copy, 0, n + 1, nullptr);
    zep_free(copy, nullptr);
}

int isMember(const ZEPASNObject& object, const ZEPASNObjectContainer& container) {
    for (size_t i = 0; i < container.size(); ++i) {
        const ZEPASNObject* element = container[i];
        if (element && element->compare(object) == 0) return 1;
    }
    return 0;
}

}  // namespace

void KMQAX_E2A(unsigned char* buffer, int32_t length) {
    KM_TRACE_SCOPE("KMQAX_E2A()");
    convertInPlace(buffer, length, ZEPUtility::netStringToHostString);
}

void KMQAX_A2E(unsigned char* buffer, int32_t length) {
    KM_TRACE_SCOPE("KMQAX_A2E()");
    convertInPlace(buffer, length, ZEPUtility::hostStringToNetString);
}

int KMQAX_WriteBufferToFile(const char* path, const ZEPBuffer& buffer) {
    KM_TRACE_SCOPE("KMQAX_WriteBufferToFile()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!path) return ZEPKM_ERR_FILE_OPEN_TO_WRITE;
        // A sensitive buffer's file is its owner's alone.
        try {
            ZEPWriteFileAtomic(path, buffer.data(), buffer.size(), buffer.isSensitiveData() ? 0600 : 0666);
        } catch (const ZEPFileException& e) {
            return e.getError() == ZEP_ERR_FILE_CREATE ? ZEPKM_ERR_FILE_OPEN_TO_WRITE : ZEPKM_ERR_FILE_WRITE;
        }
        return ZEPKM_OK;
    });
}

int KMQAX_WriteCertToBase64ArmorFile(const char* path, const ZEPASNObject& object) {
    KM_TRACE_SCOPE("KMQAX_WriteCertToBase64ArmorFile()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!path) return ZEPKM_ERR_FILE_OPEN_TO_WRITE;
        // A name that cannot be written is told first; the file itself is
        // replaced only once the text is ready, whole or not at all.
        try {
            ZEPCheckWriteTarget(path);
        } catch (const ZEPFileException&) {
            return ZEPKM_ERR_FILE_OPEN_TO_WRITE;
        }
        const ZEPBuffer der = ZEPASNUtility::getDEREncoding(object);
        unsigned char* text = nullptr;
        uint32_t textLen = 0;
        int rc = base64EncodeBufToBuf(&text, &textLen, der.data(), KMQAX_NarrowLength<uint32_t>(der.size()));
        if (rc == 0) {
            rc = base64WriteArmoredFile(path, text, KMQAX_NarrowLength<int32_t>(textLen), 2);
            zep_free(text, nullptr);
        }
        return rc;
    });
}

int KMQAX_IsMemberCert(const ZEPASNObject& object, const ZEPASNObjectContainer& container) {
    KM_TRACE_SCOPE("KMQAX_IsMemberCert()");
    return isMember(object, container);
}

int KMQAX_IsMemberKeyRec(const ZEPASNObject& object, const ZEPASNObjectContainer& container) {
    KM_TRACE_SCOPE("KMQAX_IsMemberKeyRec()");
    return isMember(object, container);
}

void KMQAX_AppendString(char** slot, const char* text) {
    KM_TRACE_SCOPE("KMQAX_AppendString()");
    if (!slot || !text) return;
    if (!*slot || !**slot) {
        char* copy = zep_strdup(text, nullptr);
        if (!copy) return;
        zep_free(*slot, nullptr);
        *slot = copy;
        return;
    }
    const size_t have = std::strlen(*slot);
    const size_t add = std::strlen(text);
    auto* grown = static_cast<char*>(zep_realloc(*slot, have + add + 2, nullptr));
    if (!grown) return;
    grown[have] = '\n';
    std::memcpy(grown + have + 1, text, add + 1);
    *slot = grown;
}

void KMQAX_CopyObject(const ZEPASNObject& source, ZEPASNObject& destination) {
    KM_TRACE_SCOPE("KMQAX_CopyObject()");
    copyAsnObjectByDER(destination, source);
}

int KMQAX_Within(const ZEPASNValidity& inner, const ZEPASNValidity& outer) {
    KM_TRACE_SCOPE("KMQAX_Within()");
    ZEPVariantTime innerBefore, innerAfter, outerBefore, outerAfter;
    ZEPASN_CHECK(inner.notBefore.get_value(innerBefore));
    ZEPASN_CHECK(inner.notAfter.get_value(innerAfter));
    ZEPASN_CHECK(outer.notBefore.get_value(outerBefore));
    ZEPASN_CHECK(outer.notAfter.get_value(outerAfter));
    return (outerBefore.compare(innerBefore) <= 0 && outerAfter.compare(innerAfter) >= 0) ? 1 : 0;
}

int KMQAX_Within(const ZEPASNValidity& validity) {
    KM_TRACE_SCOPE("KMQAX_Within()");
    ZEPASNCorviTime now;
    ZEPASN_CHECK(now.set_now());
    return (validity.notBefore.compare(now) <= 0 && validity.notAfter.compare(now) >= 0) ? 1 : 0;
}

int KMQAX_GetExtensionName(ZEPString& out, const ZEPString& path) {
    KM_TRACE_SCOPE("KMQAX_GetExtensionName()");
    return KMQAX_CatchFrame([&]() -> int {
        out = zep_extnname(path.c_str());
        return ZEPKM_OK;
    });
}

int KMQAX_GetBaseName(ZEPString& out, const ZEPString& path) {
    KM_TRACE_SCOPE("KMQAX_GetBaseName()");
    return KMQAX_CatchFrame([&]() -> int {
        out = zep_basename(path.c_str());
        return ZEPKM_OK;
    });
}

int KMQAX_GetFullPathName(ZEPString& out, const ZEPString& path) {
    KM_TRACE_SCOPE("KMQAX_GetFullPathName()");
    return KMQAX_CatchFrame([&]() -> int {
        if (path.empty()) return ZEPKM_ERR_NULL_PARAMETER;
        std::string full = zep_fullpath(path.c_str());
        if (full.empty()) return ZEPKM_ERR_PARAMETER;
        out = std::move(full);
        return ZEPKM_OK;
    });
}
