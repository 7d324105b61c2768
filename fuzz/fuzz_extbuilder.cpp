// Fuzz target: an extension request built into extensions. The input is
// the seven option texts (ca, san_emailaddr, san_ipaddr, san_dnsaddr, ku,
// eku, policy), each ended by a NUL, then the DER blob; a missing text is
// absent. Every input builds or raises a ZEPException (anything else
// traps); what is built encodes to DER that reads back and encodes the
// same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "extrequest_fuzz.h"
#include "kmextbuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t pos = 0;
    ExtRequestTexts input;
    input.read(data, size, pos);
    ZEPKM_ExtensionRequest& request = input.request;
    if (pos < size) {
        request.der = data + pos;
        request.derLen = static_cast<uint32_t>(size - pos);
    }

    ZEPASNx509Extensions extensions(0);
    try {
        KMQAX_BuildExtensionsFromRequest(extensions, &request);
    } catch (const ZEPException&) {
        return 0;
    } catch (...) {
        __builtin_trap();
    }
    if (extensions.size() == 0) return 0;
    ZEPBuffer der;
    if (extensions.get_encoding(der) != 0) __builtin_trap();
    ZEPASNx509Extensions again(0);
    if (ZEPASNUtility::decode(der.data(), der.size(), again) != 0) __builtin_trap();
    again.normalize();
    ZEPBuffer derAgain;
    extensions.normalize();
    ZEPBuffer derNormal;
    if (extensions.get_encoding(derNormal) != 0 || again.get_encoding(derAgain) != 0) __builtin_trap();
    if (!(derAgain == derNormal)) __builtin_trap();
    return 0;
}
