// Helpers shared by the ASN.1 model's sources.
#ifndef ZEPASNINTERNAL_H
#define ZEPASNINTERNAL_H

#include <cstddef>
#include <cstdint>

#include "zepasnobject.h"

namespace zepasn {

// Blocks of the model's objects, child arrays and storage (asnalloc.cpp):
// sizes up to kSmallBlockLimit are kept in steps of kBlockGrain, larger ones
// in steps of kLargeBlockGrain. A block is released with the size it was
// acquired for.
inline constexpr size_t kBlockGrain = 16;
inline constexpr size_t kSmallBlockLimit = 640;
inline constexpr size_t kLargeBlockGrain = 256;

inline constexpr size_t blockCapacity(size_t size) noexcept {
    if (size <= kSmallBlockLimit) return size == 0 ? kBlockGrain : (size + kBlockGrain - 1) / kBlockGrain * kBlockGrain;
    return (size + kLargeBlockGrain - 1) / kLargeBlockGrain * kLargeBlockGrain;
}

// A block of at least size bytes; raises std::bad_alloc.
void* acquireBlock(size_t size);
void releaseBlock(void* block, size_t size) noexcept;

// Appends bytes as upper-case hexadecimal text.
inline void appendHex(ZEPBuffer& out, const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        const char pair[2] = {digits[p[i] >> 4], digits[p[i] & 15]};
        out.append(pair, 2);
    }
}

// The PrintableString repertoire: A-Z a-z 0-9 space ' ( ) + , - . / : = ?
inline bool isPrintableChar(uint32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '/':
        case ':': case '=': case '?':
            return true;
        default:
            return false;
    }
}

}  // namespace zepasn

#endif
