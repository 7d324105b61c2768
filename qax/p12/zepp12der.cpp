/*
 * Reads and appends single DER elements, turns object identifiers into dotted text and back, and
 * converts between UTF-8 and BMPString contents. Reading works in place: a DerItem points into the
 * caller's bytes, which must outlive it, and derRead moves the caller's pointer so that calls can
 * follow one another. The text functions share one strict decoder and keep no state between calls.
 * Malformed input shows in the result, as false or as an empty value.
 */
#include "zepp12der.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <climits>
#include <memory>

#include "zepasnbuffer.h"

namespace zepp12 {

// On failure p and out stay as they were. For the bytes 30 03 02 01 05 the tag is 0x30, length is
// 3, whole is 5, and p moves on by 5.
bool derRead(const unsigned char*& p, const unsigned char* end, DerItem& out) {
    if (!p || p >= end) return false;
    ZEPASNCBuffer cursor(p, static_cast<size_t>(end - p), ZEPASN_RULES_BER);
    ZEPASNElement e;
    if (cursor.next(e) != 0) return false;
    out.tag = e.identifier();
    out.start = e.start;
    out.content = e.contents;
    out.length = e.contentsLength;
    out.whole = e.total;
    p = cursor.get_data();
    return true;
}

// Trailing bytes are refused: in 05 00 00 the element ends after two bytes, so p stops short of
// the end.
bool derReadOne(const unsigned char* data, size_t length, DerItem& out) {
    if (!data) return false;
    const unsigned char* p = data;
    return derRead(p, data + length, out) && p == data + length;
}

// The cast keeps only the low eight bits, so tag must be a single identifier octet.
void derAppend(ZEPBuffer& out, unsigned tag, const void* content, size_t length) {
    ZEPASNCodec::appendElement(out, static_cast<unsigned char>(tag), content, length);
}

ZEPBuffer derOid(const char* dotted) {
    ZEPBuffer out;
    // The argument 1 limits OpenSSL to the dotted form, so names are not looked up.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(dotted, 1),
                                                                  ASN1_OBJECT_free);
    if (!obj) return out;
    int length = i2d_ASN1_OBJECT(obj.get(), nullptr);
    if (length <= 0) return out;
    out.resize(static_cast<size_t>(length));
    // The first i2d call only measured. This one writes and advances its pointer, hence the
    // separate q. The result includes tag and length: OID_DATA gives 11 bytes, 06 09 and nine of
    // contents.
    unsigned char* q = out.data();
    i2d_ASN1_OBJECT(obj.get(), &q);
    return out;
}

std::string oidText(const DerItem& oid) {
    // OpenSSL takes the length as a long: one that does not fit is refused,
    // never cut.
    if (oid.tag != TAG_OID || oid.total() > static_cast<size_t>(LONG_MAX)) return {};
    const unsigned char* p = oid.start;
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(
        d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.total())), ASN1_OBJECT_free);
    if (!obj) return {};
    char text[256];
    int n = OBJ_obj2txt(text, sizeof text, obj.get(), 1);
    // OBJ_obj2txt returns the full length even when the text did not fit, so a value of 256 or
    // more means a cut text.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return {};
    return std::string(text, static_cast<size_t>(n));
}

namespace {

// Decodes one code point at i; false when malformed (overlong, surrogate, > U+10FFFF).
bool nextCodePoint(std::string_view s, size_t& i, uint32_t& cp) {
    // Needs i < s.size(), and moves i only on success. For E2 82 AC the lead byte gives extra 2
    // and cp 2; the next bytes make it 0x82 and then 0x20AC.
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // The lead byte counts among the bytes left, so there must be more of them than extra.
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
    return true;
}

// Does not check cp; bmpToUtf8 has already joined or refused surrogates.
void putUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void putUnit(ZEPBuffer& out, uint32_t unit) {
    out.push_back(static_cast<unsigned char>(unit >> 8));
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
}

}  // namespace

bool isUtf8(std::string_view text) {
    uint32_t cp;
    for (size_t i = 0; i < text.size();)
        if (!nextCodePoint(text, i, cp)) return false;
    return true;
}

// On false, out still holds what was converted before the fault.
bool utf8ToBmp(std::string_view utf8, ZEPBuffer& out) {
    out.clear();
    uint32_t cp;
    for (size_t i = 0; i < utf8.size();) {
        if (!nextCodePoint(utf8, i, cp)) return false;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
            cp -= 0x10000;
            putUnit(out, 0xD800 | (cp >> 10));
            putUnit(out, 0xDC00 | (cp & 0x3FF));
        } else {
            putUnit(out, cp);
        }
    }
    return true;
}

bool bmpToUtf8(const unsigned char* data, size_t length, std::string& out) {
    out.clear();
    if (length % 2) return false;
    for (size_t i = 0; i < length; i += 2) {
        uint32_t unit = (static_cast<uint32_t>(data[i]) << 8) | data[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs two more bytes after its own.
            if (i + 3 >= length) return false;
            uint32_t low = (static_cast<uint32_t>(data[i + 2]) << 8) | data[i + 3];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low surrogate, on top of the loop's own step.
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        putUtf8(out, unit);
    }
    return true;
}

}  // namespace zepp12
