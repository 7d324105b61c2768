// The DER elements this service encodes and reads itself (PQ key infos,
// encrypted private-key infos and their parameters), over the layer's one
// bounded reader and length writer (zepasnbuffer.h) under strict DER rules.
// Malformed input raises ZEPKRYException ZEPKRY_ERR_ENCODING.
#ifndef ZEPKRYDER_H
#define ZEPKRYDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zepasnbuffer.h"
#include "zepbuffer.h"

namespace zepkry::der {

enum : unsigned char {
    INTEGER = 0x02,
    BIT_STRING = 0x03,
    OCTET_STRING = 0x04,
    NULL_TAG = 0x05,
    OID = 0x06,
    SEQUENCE = 0x30,
    CONTEXT_0_CONSTRUCTED = 0xA0,
    CONTEXT_1_PRIMITIVE = 0x81,
};

struct Span {
    const unsigned char* data = nullptr;
    size_t size = 0;
    bool equals(const unsigned char* p, size_t n) const noexcept {
        return size == n && (n == 0 || std::memcmp(data, p, n) == 0);
    }
};

class Reader {
public:
    Reader(const void* data, size_t size) noexcept : m_cursor(data, size) {}
    explicit Reader(Span s) noexcept : Reader(s.data, s.size) {}
    bool atEnd() const noexcept { return m_cursor.at_end(); }
    // Whether the next element's identifier octet is tag.
    bool peek(unsigned char tag) const noexcept { return m_cursor.peek_identifier(tag); }
    // The contents of the next element, which must carry tag.
    Span read(unsigned char tag);
    // The next element whole (tag, length and contents), any tag.
    Span readElement();
    // Raises unless nothing is left.
    void end() const;

private:
    ZEPASNElement next();
    ZEPASNCBuffer m_cursor;
};

// A non-negative INTEGER that fits an unsigned 64-bit value.
uint64_t toUnsigned(Span integer);

// Writing: each call appends one complete element to out.
void put(ZEPBuffer& out, unsigned char tag, const void* contents, size_t length);
inline void put(ZEPBuffer& out, unsigned char tag, const ZEPBuffer& contents) {
    put(out, tag, contents.data(), contents.size());
}
void putUnsigned(ZEPBuffer& out, uint64_t value);
// A BIT STRING with no unused bits.
void putBits(ZEPBuffer& out, const void* bytes, size_t length);

}  // namespace zepkry::der

#endif
