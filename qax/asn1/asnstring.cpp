// Character strings: repertoires, conversions between representations,
// directory and label strings.
#include <cstring>
#include <vector>

#include "zepasninternal.h"
#include "zepasnstring.h"

using zepasn::isPrintableChar;

namespace {

// Unicode scalar values: U+D7FF and U+E000 pass, the surrogates between them and anything above
// U+10FFFF do not.
bool isScalar(uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Judges a code point, not an encoded octet. encodeAs asks this before it narrows a code point to
// octets, so for the one-octet types, which end at 0xFF or lower, the narrowing loses nothing.
bool inRepertoire(uint32_t tag, uint32_t c) {
    switch (tag) {
        case ZEPASN_TAG_PRINTABLE_STRING: return isPrintableChar(c);
        case ZEPASN_TAG_IA5_STRING: return c <= 0x7F;
        case ZEPASN_TAG_VISIBLE_STRING: return c >= 0x20 && c <= 0x7E;
        case ZEPASN_TAG_NUMERIC_STRING: return c == ' ' || (c >= '0' && c <= '9');
        case ZEPASN_TAG_TELETEX_STRING: return c <= 0xFF;
        // A character beyond U+FFFF is refused rather than split into a surrogate pair, so U+1F600
        // cannot be stored in a BMPString.
        case ZEPASN_TAG_BMP_STRING: return c <= 0xFFFF && isScalar(c);
        default: return isScalar(c);  // UTF8String, UniversalString
    }
}

// Strict UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
int decodeUTF8(const unsigned char* p, size_t n, std::vector<uint32_t>& cps) {
    cps.clear();
    // Each code point takes at least one octet, so n is an upper bound and the vector does not
    // grow again in the loop.
    cps.reserve(n);
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        uint32_t c;
        size_t len;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            len = 4;
        } else {
            return ZEPASN_ERR_BAD_STRING;
        }
        // i is below n here, so the subtraction cannot wrap. A sequence cut off at the end is
        // refused before its missing octets are read.
        if (n - i < len) return ZEPASN_ERR_BAD_STRING;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return ZEPASN_ERR_BAD_STRING;
            // Each continuation octet adds six bits: E2 82 AC starts with 0x02, becomes 0x82 and
            // ends as 0x20AC.
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        // The smallest value for each length rules out overlong forms: C0 80 decodes to 0, below
        // the 0x80 that two octets need. F4 90 80 80 gives 0x110000 and fails isScalar. On an
        // error cps keeps the characters decoded so far, so callers must look at the result first.
        if (c < minimum[len] || !isScalar(c)) return ZEPASN_ERR_BAD_STRING;
        cps.push_back(c);
        i += len;
    }
    return 0;
}

// Appends one character without clearing out. The value must already be a scalar value, which
// encodeAs ensures through inRepertoire; there is no check here. U+20AC falls in the third range
// and gives E2 82 AC.
void encodeUTF8(uint32_t c, ZEPBuffer& out) {
    unsigned char b[4];
    size_t n;
    if (c < 0x80) {
        b[0] = static_cast<unsigned char>(c);
        n = 1;
    } else if (c < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    }
    out.append(b, n);
}

// Counterpart of to_code_points: writes the code points in the form of the type given by tag. It
// stops at the first character outside the repertoire, and out then holds the characters before
// it, so a failed result must not be used as a value.
int encodeAs(uint32_t tag, const std::vector<uint32_t>& cps, ZEPBuffer& out) {
    out.clear();
    for (uint32_t c : cps) {
        if (!inRepertoire(tag, c)) return ZEPASN_ERR_BAD_STRING;
        switch (tag) {
            case ZEPASN_TAG_UTF8_STRING:
                encodeUTF8(c, out);
                break;
            case ZEPASN_TAG_BMP_STRING: {
                // High octet first, as BMPString requires: U+20AC becomes 20 AC.
                const unsigned char b[2] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
                out.append(b, 2);
                break;
            }
            case ZEPASN_TAG_UNIVERSAL_STRING: {
                const unsigned char b[4] = {static_cast<unsigned char>(c >> 24), static_cast<unsigned char>(c >> 16),
                                            static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c)};
                out.append(b, 4);
                break;
            }
            default:
                // The one-octet types store the code point itself; for TeletexString this means
                // Latin-1, so U+00E9 becomes the octet E9.
                out.push_back(static_cast<unsigned char>(c));
                break;
        }
    }
    return 0;
}

}  // namespace

// ---- ZEPASNCharString -----------------------------------------------------------

int ZEPASNCharString::check_encoding(uint32_t tag, const unsigned char* p, size_t n) noexcept {
    // Walks the octets in place instead of calling decodeUTF8, which fills a vector and could
    // throw out of this noexcept function. The UTF-8 rules here and there must stay the same, or
    // contents accepted here would later fail to convert.
    switch (tag) {
        case ZEPASN_TAG_UTF8_STRING:
            for (size_t i = 0; i < n;) {
                const unsigned char b = p[i];
                if (b < 0x80) {
                    ++i;
                    continue;
                }
                size_t len;
                uint32_t c;
                if ((b & 0xE0) == 0xC0) {
                    len = 2;
                    c = b & 0x1F;
                } else if ((b & 0xF0) == 0xE0) {
                    len = 3;
                    c = b & 0x0F;
                } else if ((b & 0xF8) == 0xF0) {
                    len = 4;
                    c = b & 0x07;
                } else {
                    return ZEPASN_ERR_BAD_STRING;
                }
                if (n - i < len) return ZEPASN_ERR_BAD_STRING;
                for (size_t k = 1; k < len; ++k) {
                    if ((p[i + k] & 0xC0) != 0x80) return ZEPASN_ERR_BAD_STRING;
                    c = (c << 6) | (p[i + k] & 0x3F);
                }
                // No overlong forms, no surrogates, nothing above U+10FFFF.
                static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
                // ED A0 80 has the right bit patterns but decodes to 0xD800, a surrogate, and is
                // refused by isScalar.
                if (c < minimum[len] || !isScalar(c)) return ZEPASN_ERR_BAD_STRING;
                i += len;
            }
            return 0;
        case ZEPASN_TAG_BMP_STRING:
            // Only the length is tested for the two wide types. Surrogates and values out of range
            // come to light when to_code_points reads the contents.
            return n % 2 ? ZEPASN_ERR_BAD_STRING : 0;
        case ZEPASN_TAG_UNIVERSAL_STRING:
            return n % 4 ? ZEPASN_ERR_BAD_STRING : 0;
        case ZEPASN_TAG_PRINTABLE_STRING:
            for (size_t i = 0; i < n; ++i)
                if (!isPrintableChar(p[i])) return ZEPASN_ERR_BAD_STRING;
            return 0;
        case ZEPASN_TAG_IA5_STRING:
            for (size_t i = 0; i < n; ++i)
                if (p[i] > 0x7F) return ZEPASN_ERR_BAD_STRING;
            return 0;
        default:
            // Other types, VisibleString and TeletexString among them, pass with any octets; the
            // repertoire is applied by encodeAs when a value is set or converted.
            return 0;
    }
}

int ZEPASNCharString::check_contents(const unsigned char* data, size_t length) const {
    return check_encoding(m_tag, data, length);
}

ZEPASNCharString::ZEPASNCharString(uint32_t tag, ZEPASNSecurityType security) noexcept : ZEPASNOctetString(security) {
    // This tag also serves as the string type: check_contents validates by it and set_code_points
    // encodes by it.
    m_tag = tag;
}

const char* ZEPASNCharString::getRTTI() const { return "ZEPASNCharString"; }

// Code points are the common form between the representations: setters and getters decode into
// them and encode from them, so no pair of string types needs a conversion of its own.
int ZEPASNCharString::to_code_points(uint32_t tag, const unsigned char* p, size_t n, std::vector<uint32_t>& cps) {
    cps.clear();
    switch (tag) {
        case ZEPASN_TAG_UTF8_STRING:
            return decodeUTF8(p, n, cps);
        case ZEPASN_TAG_BMP_STRING:
            if (n % 2) return ZEPASN_ERR_BAD_STRING;
            for (size_t i = 0; i < n; i += 2) {
                const uint32_t c = (uint32_t{p[i]} << 8) | p[i + 1];
                // Two surrogate units are not joined into one character; the first of them already
                // makes the string fail.
                if (!isScalar(c)) return ZEPASN_ERR_BAD_STRING;
                cps.push_back(c);
            }
            return 0;
        case ZEPASN_TAG_UNIVERSAL_STRING:
            if (n % 4) return ZEPASN_ERR_BAD_STRING;
            for (size_t i = 0; i < n; i += 4) {
                const uint32_t c = (uint32_t{p[i]} << 24) | (uint32_t{p[i + 1]} << 16) | (uint32_t{p[i + 2]} << 8) |
                                   p[i + 3];
                if (!isScalar(c)) return ZEPASN_ERR_BAD_STRING;
                cps.push_back(c);
            }
            return 0;
        default:
            // One octet is one code point, with no repertoire check at this stage. An octet E9
            // becomes U+00E9, and it is encodeAs that decides whether the target type can hold it.
            cps.assign(p, p + n);
            return 0;
    }
}

// Malformed UTF-8 and a character outside the repertoire both give false, so the caller cannot
// tell them apart. Empty text fits every type.
bool ZEPASNCharString::fits(uint32_t stringTag, const unsigned char* utf8, size_t length) {
    std::vector<uint32_t> cps;
    if (decodeUTF8(utf8, length, cps) != 0) return false;
    for (uint32_t c : cps)
        if (!inRepertoire(stringTag, c)) return false;
    return true;
}

// The setters end here. The value is encoded into a local buffer and assigned only on success, so
// a character the type cannot hold leaves the former value in place.
int ZEPASNCharString::set_code_points(const std::vector<uint32_t>& cps) {
    ZEPASNBuffer enc;
    int rc = encodeAs(m_tag, cps, enc);
    if (rc) return rc;
    assign_value(std::move(enc));
    return 0;
}

int ZEPASNCharString::display(ZEPBuffer& out) const {
    ZEPASNBuffer text;
    int rc = get_value_UTF8(text);
    // Contents that cannot be read as text are shown the way an octet string is. The conversion
    // goes into a local buffer, so nothing partial has reached out by then; display appends and
    // keeps what out already holds.
    if (rc) return ZEPASNOctetString::display(out);
    out.append(text);
    return 0;
}

int ZEPASNCharString::set_value_C(const char* text) {
    if (!text) return ZEPASN_ERR_BAD_ARGUMENT;
    std::vector<uint32_t> cps;
    // The first zero octet ends the text, so a value set this way never contains one. Empty text
    // gives an empty value.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p > 0x7F) return ZEPASN_ERR_BAD_STRING;
        cps.push_back(*p);
    }
    return set_code_points(cps);
}

int ZEPASNCharString::set_value_IA5(const unsigned char* bytes, size_t length, bool checked) {
    if (!bytes && length) return ZEPASN_ERR_BAD_ARGUMENT;
    // Octets are widened to code points one by one. With checked false, 80 to FF count as Latin-1:
    // E9 is stored as C3 A9 in a UTF8String, while an IA5String still refuses it in
    // set_code_points.
    std::vector<uint32_t> cps(bytes, bytes + length);
    if (checked)
        for (uint32_t c : cps)
            if (c > 0x7F) return ZEPASN_ERR_BAD_STRING;
    return set_code_points(cps);
}

int ZEPASNCharString::set_value_BMP(const unsigned char* bytes, size_t length) {
    if (!bytes && length) return ZEPASN_ERR_BAD_ARGUMENT;
    std::vector<uint32_t> cps;
    // The tag names the form of the input, not of this string: 20 AC is read as U+20AC, then
    // stored as E2 82 AC in a UTF8String or refused by a PrintableString.
    int rc = to_code_points(ZEPASN_TAG_BMP_STRING, bytes, length, cps);
    if (rc) return rc;
    return set_code_points(cps);
}

int ZEPASNCharString::set_value_Universal(const unsigned char* bytes, size_t length) {
    if (!bytes && length) return ZEPASN_ERR_BAD_ARGUMENT;
    std::vector<uint32_t> cps;
    int rc = to_code_points(ZEPASN_TAG_UNIVERSAL_STRING, bytes, length, cps);
    if (rc) return rc;
    return set_code_points(cps);
}

int ZEPASNCharString::set_value_UTF8(const unsigned char* bytes, size_t length) {
    if (!bytes && length) return ZEPASN_ERR_BAD_ARGUMENT;
    std::vector<uint32_t> cps;
    int rc = decodeUTF8(bytes, length, cps);
    if (rc) return rc;
    return set_code_points(cps);
}

int ZEPASNCharString::set_value_UTF8(const char* text) {
    if (!text) return ZEPASN_ERR_BAD_ARGUMENT;
    return set_value_UTF8(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

int ZEPASNCharString::set_value_UTF8_checked(const unsigned char* bytes, size_t length) {
    if (!bytes && length) return ZEPASN_ERR_BAD_ARGUMENT;
    std::vector<uint32_t> cps;
    int rc = decodeUTF8(bytes, length, cps);
    if (rc) return rc;
    for (uint32_t c : cps)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return ZEPASN_ERR_BAD_STRING;
    return set_code_points(cps);
}

int ZEPASNCharString::set_value_rep(const unsigned char* bytes, size_t length, ZEPASNStrRepType rep) {
    switch (rep) {
        case ZEPASN_STRREP_C: {
            std::vector<uint32_t> cps;
            for (size_t i = 0; i < length; ++i) {
                // The length is given here, so a zero octet is an error and not the end of the
                // text as in set_value_C.
                if (bytes[i] == 0 || bytes[i] > 0x7F) return ZEPASN_ERR_BAD_STRING;
                cps.push_back(bytes[i]);
            }
            return set_code_points(cps);
        }
        case ZEPASN_STRREP_IA5: return set_value_IA5(bytes, length, true);
        case ZEPASN_STRREP_BMP: return set_value_BMP(bytes, length);
        case ZEPASN_STRREP_UNIVERSAL: return set_value_Universal(bytes, length);
        case ZEPASN_STRREP_UTF8: return set_value_UTF8(bytes, length);
    }
    return ZEPASN_ERR_BAD_ARGUMENT;
}

int ZEPASNCharString::get_value_rep(ZEPBuffer& out, ZEPASNStrRepType rep) const {
    switch (rep) {
        // This case replaces characters that do not fit by the default substitute, whereas the IA5
        // case fails on them.
        case ZEPASN_STRREP_C: return get_value_C(out);
        case ZEPASN_STRREP_IA5: return get_value_IA5(out);
        case ZEPASN_STRREP_BMP: return get_value_BMP(out);
        case ZEPASN_STRREP_UNIVERSAL: return get_value_Universal(out);
        case ZEPASN_STRREP_UTF8: return get_value_UTF8(out);
    }
    return ZEPASN_ERR_BAD_ARGUMENT;
}

namespace {

// The code points of a string's contents, read by its type.
int codePointsOf(const ZEPASNCharString& string, std::vector<uint32_t>& cps) {
    const unsigned char* p;
    size_t n;
    int rc = string.get_contents(p, n);
    if (rc) return rc;
    return ZEPASNCharString::to_code_points(string.get_string_type(), p, n, cps);
}

// The string's text in the representation of another string type.
int textAs(const ZEPASNCharString& string, uint32_t tag, ZEPBuffer& out) {
    // out is untouched when the contents cannot be decoded, because encodeAs clears it only after
    // that step. When a character does not fit the target type, out is left with the part before
    // it.
    std::vector<uint32_t> cps;
    int rc = codePointsOf(string, cps);
    if (rc) return rc;
    return encodeAs(tag, cps, out);
}

}  // namespace

int ZEPASNCharString::get_value_C(ZEPBuffer& out, char substitute) const {
    std::vector<uint32_t> cps;
    int rc = codePointsOf(*this, cps);
    if (rc) return rc;
    out.clear();
    // Substitution is per character, not per octet: C3 A9 in a UTF8String gives one substitute.
    // Zero is replaced too, as it would end a C string early. No terminator is appended.
    for (uint32_t c : cps) out.push_back(c <= 0x7F && c != 0 ? static_cast<unsigned char>(c) : static_cast<unsigned char>(substitute));
    return 0;
}

int ZEPASNCharString::get_value_IA5(ZEPBuffer& out) const { return textAs(*this, ZEPASN_TAG_IA5_STRING, out); }

int ZEPASNCharString::get_value_UTF8(ZEPBuffer& out) const { return textAs(*this, ZEPASN_TAG_UTF8_STRING, out); }

int ZEPASNCharString::get_value_BMP(ZEPBuffer& out) const { return textAs(*this, ZEPASN_TAG_BMP_STRING, out); }

int ZEPASNCharString::get_value_Universal(ZEPBuffer& out) const {
    return textAs(*this, ZEPASN_TAG_UNIVERSAL_STRING, out);
}

// Name is used both as the class and, through #Name, as the text getRTTI returns, so the two
// cannot drift apart. The tag fixes the repertoire and encoding of the type.
#define ZEPASN_DEFINE_STRING(Name, Tag)                                                          \
    Name::Name(ZEPASNSecurityType security) noexcept : ZEPASNCharString(Tag, security) {}         \
    Name::~Name() = default;                                                                     \
    const char* Name::getRTTI() const { return #Name; }

ZEPASN_DEFINE_STRING(ZEPASNUTF8String, ZEPASN_TAG_UTF8_STRING)
ZEPASN_DEFINE_STRING(ZEPASNPrintableString, ZEPASN_TAG_PRINTABLE_STRING)
ZEPASN_DEFINE_STRING(ZEPASNIA5String, ZEPASN_TAG_IA5_STRING)
ZEPASN_DEFINE_STRING(ZEPASNTeletexString, ZEPASN_TAG_TELETEX_STRING)
ZEPASN_DEFINE_STRING(ZEPASNBMPString, ZEPASN_TAG_BMP_STRING)
ZEPASN_DEFINE_STRING(ZEPASNUniversalString, ZEPASN_TAG_UNIVERSAL_STRING)
ZEPASN_DEFINE_STRING(ZEPASNVisibleString, ZEPASN_TAG_VISIBLE_STRING)

#undef ZEPASN_DEFINE_STRING

// ---- ZEPASNDirectoryString ------------------------------------------------------

ZEPASNDirectoryString::ZEPASNDirectoryString(ZEPASNSecurityType security)
    : ZEPASNChoice(security), teletexString(0), printableString(0), universalString(0), utf8String(0),
      bmpString(0), ia5String(0), visibleString(0) {
    // The position of a child is the index select takes. convert2IA5 selects by the constant IA5,
    // so that constant must match the place of ia5String in this order.
    register_child(&teletexString);
    register_child(&printableString);
    register_child(&universalString);
    register_child(&utf8String);
    register_child(&bmpString);
    register_child(&ia5String);
    register_child(&visibleString);
}

// The children are members and are destroyed before the base class destructor runs. Taking them
// off the list here keeps the base from seeing pointers to destroyed objects. The loop relies on
// unregister_child lowering m_count.
ZEPASNDirectoryString::~ZEPASNDirectoryString() {
    while (m_count) unregister_child(m_count - 1);
}

const char* ZEPASNDirectoryString::getRTTI() const { return "ZEPASNDirectoryString"; }

uint32_t ZEPASNDirectoryString::get_string_type() const {
    const ZEPASNCharString* s = get_string();
    // Zero stands for no alternative selected.
    return s ? s->get_string_type() : 0;
}

int ZEPASNDirectoryString::get_value_C(ZEPBuffer& out, char substitute) const {
    const ZEPASNCharString* s = get_string();
    return s ? s->get_value_C(out, substitute) : ZEPASN_ERR_BAD_CHOICE;
}

int ZEPASNDirectoryString::get_value_IA5(ZEPBuffer& out) const {
    const ZEPASNCharString* s = get_string();
    return s ? s->get_value_IA5(out) : ZEPASN_ERR_BAD_CHOICE;
}

int ZEPASNDirectoryString::get_value_UTF8(ZEPBuffer& out) const {
    const ZEPASNCharString* s = get_string();
    return s ? s->get_value_UTF8(out) : ZEPASN_ERR_BAD_CHOICE;
}

int ZEPASNDirectoryString::set_value_UTF8(const unsigned char* bytes, size_t length) {
    // PrintableString is preferred, UTF8String takes the rest: "Example" becomes the former, "a@b"
    // the latter because of the @. Malformed UTF-8 also fails the test and is then reported by the
    // UTF8String setter.
    const bool printable = ZEPASNCharString::fits(ZEPASN_TAG_PRINTABLE_STRING, bytes, length);
    return set_value(printable ? ZEPASN_TAG_PRINTABLE_STRING : ZEPASN_TAG_UTF8_STRING, bytes, length);
}

int ZEPASNDirectoryString::set_value(uint32_t stringTag, const unsigned char* utf8, size_t length) {
    for (uint32_t i = 0; i < m_count; ++i) {
        // The cast holds because the constructor registers nothing but character strings; a child
        // of another kind would break it.
        auto* s = static_cast<ZEPASNCharString*>(m_children[i]);
        if (s->get_string_type() != stringTag) continue;
        int rc = s->set_value_UTF8(utf8, length);
        if (rc) return rc;
        // Selected only once the value is in place, so text the type cannot hold leaves the
        // current selection as it was.
        return select(static_cast<int>(i));
    }
    return ZEPASN_ERR_BAD_ARGUMENT;
}

int ZEPASNDirectoryString::convert2IA5() {
    const ZEPASNCharString* s = get_string();
    if (!s) return ZEPASN_ERR_BAD_CHOICE;
    // Compares addresses: the selected alternative already is the IA5String member, so there is
    // nothing to convert.
    if (s == &ia5String) return 0;
    ZEPASNBuffer text;
    // Text with a character above U+007F fails here, before ia5String or the selection has been
    // changed.
    int rc = s->get_value_IA5(text);
    if (rc) return rc;
    rc = ia5String.set_value_IA5(text.data(), text.size(), true);
    if (rc) return rc;
    return select(IA5);
}

// ---- ZEPASNLabelString ----------------------------------------------------------

ZEPASNLabelString::ZEPASNLabelString(ZEPASNSecurityType security)
    : ZEPASNChoice(security), utf8String(0), visibleString(0) {
    register_child(&utf8String);
    register_child(&visibleString);
}

// Detaches the members before they are destroyed, for the same reason as in ZEPASNDirectoryString.
ZEPASNLabelString::~ZEPASNLabelString() {
    while (m_count) unregister_child(m_count - 1);
}

const char* ZEPASNLabelString::getRTTI() const { return "ZEPASNLabelString"; }

int ZEPASNLabelString::get_value_UTF8(ZEPBuffer& out) const {
    // Both alternatives are character strings, which the cast depends on; with none selected the
    // pointer stays null and the call reports a bad choice.
    const auto* s = static_cast<const ZEPASNCharString*>(get_selected());
    return s ? s->get_value_UTF8(out) : ZEPASN_ERR_BAD_CHOICE;
}
