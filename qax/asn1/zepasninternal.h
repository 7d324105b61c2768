// Helpers shared by the ASN.1 model's sources.
#ifndef ZEPASNINTERNAL_H
#define ZEPASNINTERNAL_H

#include <cstddef>
#include <cstdint>

#include "zepasnobject.h"

namespace zepasn {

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
