// Fuzz target: the PKCS #7 content of S/MIME, PEM or DER input. What comes
// out is one whole DER element.
#include <cstddef>
#include <cstdint>

#include "zepasnbuffer.h"
#include "zepbuffer.h"
#include "zeputility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZEPBuffer input(data, size);
    ZEPBuffer out;
    const size_t n = ZEPUtility::parseSMIME(input, out);
    if (n != out.size()) __builtin_trap();
    if (n && out.data()[0] != 0x30) __builtin_trap();
    return 0;
}
