/*
 * Reads and writes single DER elements on top of the ASN layer's cursor and codec. A Reader moves
 * forward through its input one element at a time, and cursor errors become exceptions on the way.
 * The writers append to the caller's buffer, so nested structures are built from the inside out.
 */
#include "zepkryder.h"

#include "zepkryinternal.h"

namespace zepkry::der {

ZEPASNElement Reader::next() {
    ZEPASNElement e;
    switch (m_cursor.next(e)) {
        case 0:
            return e;
        case ZEPASN_ERR_TRUNCATED:
            ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER element truncated");
        default:
            ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "malformed DER element");
    }
}

// Peeking first keeps the cursor in place on a mismatch and lets a missing element be told from
// one of another type.
Span Reader::read(unsigned char tag) {
    if (!peek(tag)) {
        if (m_cursor.at_end()) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER element missing");
        ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER element of an unexpected type");
    }
    const ZEPASNElement e = next();
    return Span{e.contents, e.contentsLength};
}

Span Reader::readElement() {
    const ZEPASNElement e = next();
    return Span{e.start, e.total};
}

void Reader::end() const {
    if (!m_cursor.at_end()) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "unexpected data after a DER element");
}

// Takes contents octets only. 00 80 gives 128, while 00 7F is refused because its zero is not
// needed.
uint64_t toUnsigned(Span integer) {
    if (integer.size == 0) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "empty INTEGER");
    if (integer.data[0] & 0x80) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "negative INTEGER");
    size_t i = 0;
    if (integer.size > 1 && integer.data[0] == 0) {
        if (!(integer.data[1] & 0x80)) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "INTEGER not minimal");
        i = 1;
    }
    // The sign octet is not counted, so nine octets pass when the first is zero.
    if (integer.size - i > 8) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "INTEGER too large");
    uint64_t v = 0;
    for (; i < integer.size; ++i) v = (v << 8) | integer.data[i];
    return v;
}

void put(ZEPBuffer& out, unsigned char tag, const void* contents, size_t length) {
    ZEPASNCodec::appendElement(out, tag, contents, length);
}

// Fills the array from its end. For 128 the loop stores 80, the top bit calls for a leading zero,
// and 02 02 00 80 is written; zero still gets one octet.
void putUnsigned(ZEPBuffer& out, uint64_t value) {
    unsigned char bytes[9];
    size_t n = 0;
    do {
        bytes[8 - n++] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    } while (value);
    if (bytes[9 - n] & 0x80) bytes[8 - n++] = 0;
    put(out, INTEGER, bytes + 9 - n, n);
}

void putBits(ZEPBuffer& out, const void* bytes, size_t length) {
    ZEPBuffer contents;
    contents.push_back(0);
    contents.append(bytes, length);
    put(out, BIT_STRING, contents);
}

}  // namespace zepkry::der
