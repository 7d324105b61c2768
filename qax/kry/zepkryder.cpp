#include "zepkryder.h"

#include "zepkryinternal.h"

namespace zepkry::der {

Span Reader::next(unsigned char* tag, Span* whole) {
    const unsigned char* start = m_p;
    if (m_n < 2) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER element truncated");
    *tag = m_p[0];
    if ((*tag & 0x1F) == 0x1F) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER multi-byte tag not supported");
    size_t len = m_p[1];
    size_t header = 2;
    if (len & 0x80) {
        size_t count = len & 0x7F;
        if (count == 0 || count > sizeof(size_t) || count > 4)
            ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER length not definite or too long");
        if (m_n < 2 + count) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER length truncated");
        len = 0;
        for (size_t i = 0; i < count; ++i) len = (len << 8) | m_p[2 + i];
        if (len < 0x80 || (count > 1 && m_p[2] == 0))
            ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER length not minimal");
        header += count;
    }
    if (len > m_n - header) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER contents truncated");
    Span contents{m_p + header, len};
    m_p += header + len;
    m_n -= header + len;
    if (whole) *whole = Span{start, header + len};
    return contents;
}

Span Reader::read(unsigned char tag) {
    unsigned char got = 0;
    if (!peek(tag)) {
        if (m_n == 0) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER element missing");
        ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER element of an unexpected type");
    }
    return next(&got, nullptr);
}

Span Reader::readElement() {
    unsigned char tag = 0;
    Span whole;
    next(&tag, &whole);
    return whole;
}

void Reader::end() const {
    if (m_n != 0) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "unexpected data after a DER element");
}

uint64_t toUnsigned(Span integer) {
    if (integer.size == 0) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "empty INTEGER");
    if (integer.data[0] & 0x80) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "negative INTEGER");
    size_t i = 0;
    if (integer.size > 1 && integer.data[0] == 0) {
        if (!(integer.data[1] & 0x80)) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "INTEGER not minimal");
        i = 1;
    }
    if (integer.size - i > 8) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "INTEGER too large");
    uint64_t v = 0;
    for (; i < integer.size; ++i) v = (v << 8) | integer.data[i];
    return v;
}

void put(ZEPBuffer& out, unsigned char tag, const void* contents, size_t length) {
    unsigned char header[6];
    size_t h = 0;
    header[h++] = tag;
    if (length < 0x80) {
        header[h++] = static_cast<unsigned char>(length);
    } else {
        unsigned char len[4];
        size_t n = 0;
        for (size_t v = length; v; v >>= 8) len[n++] = static_cast<unsigned char>(v & 0xFF);
        if (n > 4) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "DER element too long");
        header[h++] = static_cast<unsigned char>(0x80 | n);
        while (n) header[h++] = len[--n];
    }
    out.append(header, h);
    out.append(contents, length);
}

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
