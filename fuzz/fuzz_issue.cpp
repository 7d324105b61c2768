// Fuzz target: issuing with a stored CA key from outside input. The input is
// one flag byte (bit 0: take the request's extensions; bit 1: the
// subject-and-key form), the seven option texts (ca, san_emailaddr,
// san_ipaddr, san_dnsaddr, ku, eku, policy), each ended by a NUL, then the
// DER blob: a request or certificate, or a SubjectPublicKeyInfo for the
// second form. Every call returns a code; 0 comes with a certificate that
// reads back, any other code with no output (anything else traps).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "extrequest_fuzz.h"
#include "kmcerts.h"
#include "zepasnutility.h"
#include "zepkm.h"

namespace {

ZEPKM_DB_HANDLE caStore() {
    static const ZEPKM_DB_HANDLE handle = [] {
        ZEPKM_DB_HANDLE h = 0;
        if (ZEPKM_Init() != 0 || ZEPKM_CreateNewKeyDbData("fuzz", 0, &h) != 0) __builtin_trap();
        ZEPKM_DNItem name{};
        name.dnString = const_cast<char*>("CN=Fuzz CA");
        const ZEPKM_ExtensionRequest options{.ca = "true", .ku = "keyCertSign"};
        if (ZEPKM_CreateSelfSignedCertWithExtensions(h, "ca", 2, 0, &name, 30, 22, &options, nullptr, nullptr) != 0)
            __builtin_trap();
        return h;
    }();
    return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ZEPKM_DB_HANDLE handle = caStore();
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    size_t pos = 1;
    ExtRequestTexts input;
    input.read(data, size, pos);
    ZEPKM_ExtensionRequest& request = input.request;
    const uint8_t* blob = pos < size ? data + pos : data;
    const uint32_t blobLen = pos < size ? static_cast<uint32_t>(size - pos) : 0;

    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    int rc;
    if (flags & 2) {
        ZEPKM_DNItem name{};
        name.dnString = const_cast<char*>(input.texts[0].c_str());
        rc = ZEPKM_IssueCertWithSubjectInfoSig(handle, &name, blob, blobLen, "ca", 2, nullptr, 0, 10, 22, nullptr, 0,
                                               &out, &outLen);
    } else {
        rc = ZEPKM_IssueCertWithExtensions(handle, blob, blobLen, "ca", 2, "", 10, 22, &request, flags & 1, &out,
                                           &outLen);
    }
    if (rc != 0) {
        if (out || outLen) __builtin_trap();
        return 0;
    }
    if (!out || outLen == 0) __builtin_trap();
    ZEPASNx509Certificate issued;
    try {
        ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(out, outLen), issued);
    } catch (...) {
        __builtin_trap();
    }
    ZEPKM_Free(out);
    return 0;
}
