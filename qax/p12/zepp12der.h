// DER and text helpers of the PKCS #12 codec (internal to qax/p12).
// Elements are read by the layer's one bounded reader (zepasnbuffer.h) under
// BER rules: what is walked here is OpenSSL's re-encoding of the input, which
// keeps the raw bytes of ANY values (attribute values, secret bags) as they
// came from the software that made the file, indefinite lengths included.
#ifndef ZEPP12DER_H
#define ZEPP12DER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zepbuffer.h"

namespace zepp12 {

enum : unsigned {
    TAG_INTEGER = 0x02,
    TAG_OCTET_STRING = 0x04,
    TAG_OID = 0x06,
    TAG_BMPSTRING = 0x1E,
    TAG_SEQUENCE = 0x30,
    TAG_SET = 0x31,
    TAG_CONTEXT0 = 0xA0,  // [0] constructed
};

struct DerItem {
    unsigned tag = 0;                        // the first identifier octet
    const unsigned char* start = nullptr;    // first octet of the identifier
    const unsigned char* content = nullptr;  // first octet of the contents
    size_t length = 0;                       // of the contents (end-of-contents mark left out)
    size_t whole = 0;                        // of the whole element (end-of-contents mark included)
    size_t total() const { return whole; }
};

// Reads one element at p (not beyond end) and moves p past it. False when
// the bytes there are not one complete element.
bool derRead(const unsigned char*& p, const unsigned char* end, DerItem& out);
// Reads the element that must fill [data, data + length) exactly.
bool derReadOne(const unsigned char* data, size_t length, DerItem& out);
// Reads the elements inside a constructed one, in order.
class DerChildren {
public:
    explicit DerChildren(const DerItem& parent) : m_p(parent.content), m_end(parent.content + parent.length) {}
    bool next(DerItem& out) { return m_p < m_end && derRead(m_p, m_end, out); }
    bool atEnd() const { return m_p == m_end; }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
};

// Appends one element (tag, length, contents) to out.
void derAppend(ZEPBuffer& out, unsigned tag, const void* content, size_t length);
inline void derAppend(ZEPBuffer& out, unsigned tag, const ZEPBuffer& content) {
    derAppend(out, tag, content.data(), content.size());
}
// The DER of an object identifier given in dotted form; empty when invalid.
ZEPBuffer derOid(const char* dotted);
// The dotted form of the contents of an OBJECT IDENTIFIER element; empty when invalid.
std::string oidText(const DerItem& oid);

// UTF-8 to big-endian UTF-16 (BMPString contents; code points beyond the
// basic plane become surrogate pairs). False on malformed UTF-8.
bool utf8ToBmp(std::string_view utf8, ZEPBuffer& out);
// BMPString contents to UTF-8. False on an odd length or a lone surrogate.
bool bmpToUtf8(const unsigned char* data, size_t length, std::string& out);
// True when text is well-formed UTF-8.
bool isUtf8(std::string_view text);

}  // namespace zepp12

#endif
