// Fuzz target: any bytes through the attribute reader of outside DER; every
// element handed out is read whole, and the array is released.
#include <cstddef>
#include <cstdint>

#include "kmattributes.h"
#include "zepkm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZEPKM_ItemAttribute* attributes = nullptr;
    uint32_t count = 0;
    const int rc = KMQAX_ExtractAttributesFromEncoding(data, static_cast<uint32_t>(size), &attributes, &count);
    if (rc != 0 || (attributes == nullptr) != (count == 0)) __builtin_trap();
    volatile unsigned char sink = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ZEPKM_ItemAttribute& a = attributes[i];
        if (a.length > size + 16 || (a.length > 0 && !a.value)) __builtin_trap();
        for (uint64_t j = 0; j < a.length; ++j) sink = sink ^ static_cast<const unsigned char*>(a.value)[j];
    }
    (void)sink;
    ZEPKM_FreeItemAttributes(attributes, count);
    return 0;
}
