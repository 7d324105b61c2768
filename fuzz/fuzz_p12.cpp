// Fuzz target: PKCS #12 files read with the password "fuzz", a file without
// MAC accepted so that the bags behind it are reached too. Fuzz builds cap
// every iteration count read at 2,048 (ZEPKRY_MAX_ITERATIONS), so a single
// input stays fast. What reads is written again (one iteration) and must
// read back with the same bags.
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>

#include "zepexception.h"
#include "zepp12codec.h"

namespace {

// The bags as a multiset of kind and value: writing groups keys apart from
// the other bags, so the order may change.
std::multimap<int, std::string> bagsOf(const ZEPP12Contents& contents) {
    std::multimap<int, std::string> out;
    for (const ZEPP12Bag& bag : contents.bags)
        out.emplace(static_cast<int>(bag.kind), std::string(reinterpret_cast<const char*>(bag.value.data()),
                                                            bag.value.size()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static_assert(ZEPKRY_MAX_ITERATIONS <= 2048, "a fuzz build caps the iteration counts it reads");
    const ZEPBuffer password("fuzz", 4);
    ZEPP12Options options;
    options.allowMissingMac = true;
    ZEPP12Contents contents;
    try {
        contents = ZEPP12Codec::decode(data, size, &password, options);
    } catch (const ZEPException&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    ZEPBuffer written;
    try {
        ZEPP12Options quick;
        quick.iterations = 1;
        written = ZEPP12Codec::encode(contents, &password, ZEPP12_FORMAT_STRONG, quick);
    } catch (const ZEPException&) {
        return 0;
    }
    try {
        const ZEPP12Contents again = ZEPP12Codec::decode(written.data(), written.size(), &password);
        if (bagsOf(again) != bagsOf(contents)) __builtin_trap();
    } catch (const ZEPException&) {
        __builtin_trap();
    }
    return 0;
}
