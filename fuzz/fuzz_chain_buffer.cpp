// Fuzz target: bytes handed to the chain-validation export as a chain
// buffer, against a key store in memory that trusts one root. Whatever the
// bytes, the call answers with a code and never reads past the length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zepkm.h"

namespace {

ZEPKM_DB_HANDLE storeHandle() {
    static ZEPKM_DB_HANDLE handle = [] {
        ZEPKM_DB_HANDLE h = 0;
        if (ZEPKM_Init() != 0 || ZEPKM_CreateNewKeyDbData("fuzz-password", 1, &h) != 0) std::abort();
        return h;
    }();
    return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ZEPKM_DB_HANDLE handle = storeHandle();
    // A copy of exactly the input, so that a read beyond it is reported.
    std::vector<unsigned char> exact(data, data + size);
    unsigned char valid = 7;
    const int rc = ZEPKM_ValidateCertChain(handle, exact.data(), exact.size(), &valid);
    if (valid > 1 || (valid == 1) != (rc == 0)) __builtin_trap();
    return 0;
}
