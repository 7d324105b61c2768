// Fuzz target: PEM and RFC 1421 armor read by the dearmoring; what it reads
// must never exceed the input's own Base64 content.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "zepbuffer.h"
#include "zepstring.h"
#include "zeputility_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ZEPBuffer out;
    int type = ZEPUtility::ARMOR_ANY;
    std::vector<ZEPString> headers;
    if (ZEPUtility::Base64DearmorPemToBuf(out, type, in, &headers) == 0 && out.size() > size) __builtin_trap();
    return 0;
}
