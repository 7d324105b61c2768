// Identifier and length octets under DER or BER rules, element extents, the
// bounded cursor's element reads, the length writer and BER-to-DER conversion.
#include <cstring>
#include <new>

#include "zepasnbuffer.h"
#include "zepasninternal.h"
#include "zepmem.h"

// Makes one block with the data right behind the object, at s + 1, and copies the input there. The
// count starts at 1, which is the caller's reference. Throws std::bad_alloc when there is no
// memory.
ZEPASNStorage* ZEPASNStorage::create(const void* data, size_t length) {
    // Without this the sum below could wrap to a small number, and the copy would run past the
    // block.
    if (length > SIZE_MAX - sizeof(ZEPASNStorage)) throw std::bad_alloc();
    void* block = zepasn::acquireBlock(sizeof(ZEPASNStorage) + length);
    ZEPASNStorage* s = new (block) ZEPASNStorage();
    s->m_refs = 1;
    s->m_size = length;
    s->m_immortal = false;
    if (length) std::memcpy(s + 1, data, length);
    return s;
}

ZEPASNStorage* ZEPASNStorage::create_immortal(const void* data, size_t length) {
    ZEPASNStorage* s = create(data, length);
    s->m_immortal = true;
    return s;
}

#ifdef ZEP_TEST_HOOKS
void (*zepasn_test_wipe_hook)(const void* block, size_t length) = nullptr;
#endif

// Ends the object and its block together; nothing may touch it afterwards. The data is wiped while
// the block is still owned, because a released block may be kept and handed out again.
void ZEPASNStorage::destroy() noexcept {
    if (m_size) zep_memset(this + 1, 0, m_size, nullptr);
#ifdef ZEP_TEST_HOOKS
    // Called after the wipe and before the release, the one point where a test can still read the
    // wiped octets.
    if (zepasn_test_wipe_hook) zepasn_test_wipe_hook(this + 1, m_size);
#endif
    // The size must be the same sum that create asked for, as releaseBlock works out from it which
    // list the block goes to.
    zepasn::releaseBlock(this, sizeof(ZEPASNStorage) + m_size);
}

namespace ZEPASNCodec {

// Reads identifier and length octets into h. For 30 82 01 0A it gives a constructed tag 16, length
// 266 and header length 4. On success a definite length is known to fit in the input; on failure h
// may be partly filled.
int parseHeaderAny(const unsigned char* p, size_t n, ZEPASNHeader& h, ZEPASNRules rules) noexcept {
    // The shortest header is one identifier and one length octet.
    if (!p || n < 2) return ZEPASN_ERR_TRUNCATED;
    size_t i = 0;
    const unsigned char first = p[i++];
    h.cls = first >> 6;
    h.constructed = (first & 0x20) != 0;
    uint32_t tag = first & 0x1F;
    // Low bits of 31 announce a tag in groups of seven bits, high group first, with the top bit
    // set on all but the last. 9F 81 00 gives (1 << 7) | 0 = 128.
    if (tag == 0x1F) {
        tag = 0;
        unsigned count = 0;
        for (;;) {
            if (i >= n) return ZEPASN_ERR_TRUNCATED;
            const unsigned char b = p[i++];
            if (count == 0 && b == 0x80) return ZEPASN_ERR_BAD_TAG;  // leading zero group
            // The test on tag comes before the shift: if one of its top seven bits were set,
            // shifting by 7 would drop it from the 32-bit value.
            if (++count > 5 || (tag >> 25) != 0) return ZEPASN_ERR_BAD_TAG;
            tag = (tag << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        // Tags below 31 have the one-octet form only.
        if (tag < 0x1F) return ZEPASN_ERR_BAD_TAG;
    }
    h.tag = tag;
    if (i >= n) return ZEPASN_ERR_TRUNCATED;
    const unsigned char l = p[i++];
    h.indefinite = false;
    h.shortest = true;
    if (l < 0x80) {
        h.length = l;
    } else if (l == 0x80) {
        // A primitive element has no inner elements to walk, so its end could not be found without
        // a length.
        if (!h.constructed) return ZEPASN_ERR_BAD_LENGTH;
        if (!takesBERForms(rules)) return ZEPASN_ERR_BAD_ENCODING;
        // The length is not known yet. The 0 is a placeholder, and whoever uses it must check
        // indefinite first; extentAt finds the real end.
        h.indefinite = true;
        h.length = 0;
    } else {
        const unsigned count = l & 0x7F;
        // More octets than a size_t holds would overflow the sum below. FF is reserved by the
        // standard.
        if (count > sizeof(size_t) || l == 0xFF) return ZEPASN_ERR_BAD_LENGTH;
        // Checked before the first length octet is looked at. The count is at least 1 here, since
        // 80 was handled above.
        if (n - i < count) return ZEPASN_ERR_TRUNCATED;
        // The shortest form: no leading zero octet, and the short form when
        // the length is below 128.
        h.shortest = p[i] != 0 && (count > 1 || p[i] >= 0x80);
        size_t len = 0;
        for (unsigned k = 0; k < count; ++k) len = (len << 8) | p[i++];
        h.length = len;
        // Where longer forms are let through, for example 81 05 for 5, shortest stays false so
        // that callers can mark the input as not DER.
        if (!h.shortest && !takesLooseForms(rules)) return ZEPASN_ERR_BAD_LENGTH;
    }
    h.headerLength = i;
    // Compared with what is left instead of adding i to the length, as that sum could wrap for a
    // huge length.
    if (!h.indefinite && h.length > n - i) return ZEPASN_ERR_TRUNCATED;
    // Universal tag 0 is reserved for the end-of-contents terminator.
    if (h.cls == ZEPASN_CLASS_UNIVERSAL && h.tag == 0) return ZEPASN_ERR_BAD_TAG;
    return 0;
}

// The string and time types, which BER may split into segments under a constructed identifier and
// DER may not. IdentifierKinds repeats this set in its own constructor, so a change has to be made
// in both.
bool isStringTag(uint32_t tag) noexcept {
    switch (tag) {
        case 3: case 4: case 12: case 18: case 19: case 20: case 21: case 22: case 23: case 24:
        case 25: case 26: case 27: case 28: case 29: case 30:
            return true;
        default:
            return false;
    }
}

namespace {

// A constructed element being walked: where its window ends, and whether it
// ends at an end-of-contents mark rather than at that end.
struct OpenElement {
    // For an indefinite element this is the enclosing window's end: a bound for reading, not the
    // place where the element ends.
    const unsigned char* limit;
    bool indefinite;
};

// The checks a constructed element's identifier and length get before its
// contents are walked (depth: the element's own).
inline int checkConstructed(const ZEPASNHeader& h, unsigned depth, bool& ber, ZEPASNRules rules) noexcept {
    // The contents lie one level deeper than the element, and it is that level which must stay
    // within the limit. This also keeps the walk's stack of open elements within its array.
    if (depth + 1 > ZEPASN_MAX_DEPTH) return ZEPASN_ERR_TOO_DEEP;
    if (h.cls == ZEPASN_CLASS_UNIVERSAL && isStringTag(h.tag)) {
        if (!takesBERForms(rules)) return ZEPASN_ERR_BAD_ENCODING;
        // Legal in BER but never in DER, so the caller learns that the input is not DER.
        ber = true;
    }
    return 0;
}

// What a one-octet identifier is, for the walk under DER.
enum IdentifierKind : unsigned char {
    ID_OTHER = 0,        // a tag of 31 and more, or universal tag 0: read in full
    ID_PRIMITIVE,
    ID_CONSTRUCTED,
    ID_CONSTRUCTED_STRING,  // a constructed universal string: not DER
};

// Sorts the 256 identifier octets once, at compile time, so the walk needs one lookup. 30 is
// constructed and 24, a constructed OCTET STRING, is a constructed string. A3 has a string's tag
// number but is context-specific, so it is plain constructed.
struct IdentifierKinds {
    unsigned char kind[256];
    constexpr IdentifierKinds() : kind() {
        for (unsigned id = 0; id < 256; ++id) {
            const unsigned tag = id & 0x1F;
            const bool constructed = (id & 0x20) != 0;
            const bool universal = (id & 0xC0) == 0;
            if (tag == 0x1F || (universal && tag == 0)) kind[id] = ID_OTHER;
            else if (!constructed) kind[id] = ID_PRIMITIVE;
            else if (universal && (tag == 3 || tag == 4 || tag == 12 || (tag >= 18 && tag <= 30)))
                kind[id] = ID_CONSTRUCTED_STRING;
            else kind[id] = ID_CONSTRUCTED;
        }
    }
};
constexpr IdentifierKinds kIdentifierKinds;

// The contents of a definite element under DER, walked whole: only where
// each open element ends is kept, and the usual header (a one-octet
// identifier, a one-octet length) is read in place.
int walkDER(const unsigned char* q, const unsigned char* end, unsigned level) noexcept {
    // limits[top] is the end of the innermost open element. The depth checks before each push keep
    // top within the array.
    const unsigned char* limits[ZEPASN_MAX_DEPTH + 1];
    size_t top = 0;
    limits[0] = end;
    for (;;) {
        const unsigned char* const limit = limits[top];
        // Equality is enough: each length is checked against what is left before q moves, so q
        // cannot jump over a limit.
        if (q == limit) {
            if (top == 0) return 0;
            --top;
            --level;
            // The same position, taken from where the element was opened:
            // the walk of the next sibling then need not wait for the walk
            // of this element's contents.
            q = limits[top + 1];
            continue;
        }
        const size_t left = static_cast<size_t>(limit - q);
        const unsigned kind = kIdentifierKinds.kind[q[0]];
        size_t headerLength, length;
        // The usual header is handled here. Long lengths, high tags, tag 0 and a lone last octet
        // go to parseHeaderAny, which also picks the error code.
        if (kind != ID_OTHER && left >= 2 && q[1] < 0x80) {
            headerLength = 2;
            length = q[1];
            if (length > left - 2) return ZEPASN_ERR_TRUNCATED;
            if (kind == ID_PRIMITIVE) {
                q += 2 + length;
                continue;
            }
            if (level + 1 > ZEPASN_MAX_DEPTH) return ZEPASN_ERR_TOO_DEEP;
            if (kind == ID_CONSTRUCTED_STRING) return ZEPASN_ERR_BAD_ENCODING;
            // A record of a few short primitive fields (a list entry, an
            // attribute) is walked here, without a level of its own; where
            // something else follows, the walk goes on from there.
            const unsigned char* const close = q + 2 + length;
            // For 30 06 02 01 05 02 01 07 r moves from offset 2 to 5 to 8. That is the end of the
            // record, so nothing is pushed on the stack.
            const unsigned char* r = q + 2;
            // (The record is shorter than 128 octets, so a length octet
            // that fits what is left is a short form.)
            while (close - r >= 2 && kIdentifierKinds.kind[r[0]] == ID_PRIMITIVE && r[1] <= close - r - 2)
                r += 2 + r[1];
            if (r == close) {
                q = close;
                continue;
            }
            // The primitive fields r has passed are not walked again; the record is opened with
            // the walk standing at its first other element.
            limits[++top] = close;
            ++level;
            q = r;
            continue;
        } else {
            ZEPASNHeader h;
            const int rc = parseHeaderAny(q, left, h, ZEPASN_RULES_DER);
            if (rc) return rc;
            headerLength = h.headerLength;
            length = h.length;
            if (!h.constructed) {
                q += headerLength + length;
                continue;
            }
            if (level + 1 > ZEPASN_MAX_DEPTH) return ZEPASN_ERR_TOO_DEEP;
            // The table did not classify this header, or it had a long length, so the string test
            // is made here once more.
            if (h.cls == ZEPASN_CLASS_UNIVERSAL && isStringTag(h.tag)) return ZEPASN_ERR_BAD_ENCODING;
        }
        limits[++top] = q + headerLength + length;
        ++level;
        q += headerLength;
    }
}

// One pass over the headers, depth first, with the open elements on a stack
// of their own: no call per element, so walking a long list of entries costs
// little more than reading its identifier and length octets.
int extentAt(const unsigned char* p, size_t n, unsigned depth, bool deep, size_t& total, bool& ber,
             ZEPASNRules rules) noexcept {
    ZEPASNHeader h;
    int rc = parseHeader(p, n, h, rules);
    if (rc) return rc;
    // The flag is raised here and never cleared, so the caller has to set it to false, or to what
    // it already knows, before the call.
    if (!h.shortest) ber = true;
    if (!h.constructed) {
        total = h.headerLength + h.length;
        return 0;
    }
    rc = checkConstructed(h, depth, ber, rules);
    if (rc) return rc;
    // A definite length already gives the extent. In a shallow call the contents are not looked
    // at, so errors inside stay unnoticed until they are read.
    if (!h.indefinite && !deep) {
        total = h.headerLength + h.length;
        return 0;
    }
    if (rules == ZEPASN_RULES_DER) {
        // DER has no indefinite lengths, so only a deep walk gets here.
        rc = walkDER(p + h.headerLength, p + h.headerLength + h.length, depth + 1);
        if (rc) return rc;
        total = h.headerLength + h.length;
        return 0;
    }
    if (h.indefinite) ber = true;
    OpenElement open[ZEPASN_MAX_DEPTH + 1];
    size_t top = 0;
    // An indefinite element may run up to the end of the input; a definite one ends where its
    // length says.
    open[0] = {h.indefinite ? p + n : p + h.headerLength + h.length, h.indefinite};
    const unsigned char* q = p + h.headerLength;
    unsigned level = depth + 1;  // depth of the element at q
    for (;;) {
        const OpenElement& o = open[top];
        bool closes;
        if (o.indefinite) {
            // Two octets are needed even to recognise the end-of-contents mark, so fewer means the
            // mark is missing.
            if (o.limit - q < 2) return ZEPASN_ERR_TRUNCATED;
            closes = q[0] == 0 && q[1] == 0;
            // The mark belongs to the element it closes, so it is stepped over here and counts in
            // the total.
            if (closes) q += 2;
        } else {
            closes = q == o.limit;
        }
        if (closes) {
            if (top == 0) {
                total = static_cast<size_t>(q - p);
                return 0;
            }
            --top;
            --level;
            continue;
        }
        // The header is read against the innermost limit, so a child whose length reaches past its
        // parent is refused as truncated.
        rc = parseHeader(q, static_cast<size_t>(o.limit - q), h, rules);
        if (rc) return rc;
        if (!h.shortest) ber = true;
        if (h.constructed) {
            rc = checkConstructed(h, level, ber, rules);
            if (rc) return rc;
            // A shallow walk opens just the indefinite children, as their ends must be searched
            // for. Definite ones are stepped over whole by the last line of the loop.
            if (h.indefinite || deep) {
                if (h.indefinite) ber = true;
                // o still refers to the parent, so its limit has to be read before top moves. An
                // indefinite child inherits that limit.
                open[top + 1] = {h.indefinite ? o.limit : q + h.headerLength + h.length, h.indefinite};
                ++top;
                ++level;
                q += h.headerLength;
                continue;
            }
        }
        q += h.headerLength + h.length;
    }
}

}  // namespace

// Gives the size of the element at p, header and any end-of-contents mark included. total is set
// on success only, and deep decides whether definite contents are checked too.
int elementExtent(const unsigned char* p, size_t n, unsigned depth, bool deep, size_t& total, bool& ber,
                  ZEPASNRules rules) noexcept {
    if (!p) return ZEPASN_ERR_TRUNCATED;
    return extentAt(p, n, depth, deep, total, ber, rules);
}

namespace {

// The contents DER fixes for a primitive universal element.
bool derContents(uint32_t tag, const unsigned char* c, size_t n) noexcept {
    switch (tag) {
        case ZEPASN_TAG_BOOLEAN:
            // BER takes any nonzero octet as true; DER has FF alone.
            return n == 1 && (c[0] == 0x00 || c[0] == 0xFF);
        case ZEPASN_TAG_INTEGER:
        case ZEPASN_TAG_ENUMERATED:
            // Refuses empty contents and a first octet that only repeats the sign: 00 7F and FF 80
            // are too long, while 00 80 needs its 00 to stay positive.
            return n == 1 || (n > 1 && !((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80))));
        case ZEPASN_TAG_BIT_STRING:
            // The first octet counts the unused bits, 0 to 7. When it stands alone there are no
            // bits, so it must be 0.
            return n >= 1 && c[0] <= 7 && (n > 1 || c[0] == 0);
        default:
            return true;
    }
}

// Unlike walkDER this also looks into primitive contents. It calls itself for the children, and
// the depth check bounds that recursion.
bool derAt(const unsigned char* p, size_t n, unsigned depth, size_t& used) noexcept {
    if (depth > ZEPASN_MAX_DEPTH) return false;
    ZEPASNHeader h;
    if (parseHeader(p, n, h, ZEPASN_RULES_DER) != 0) return false;
    const unsigned char* c = p + h.headerLength;
    if (h.constructed) {
        if (h.cls == ZEPASN_CLASS_UNIVERSAL && isStringTag(h.tag)) return false;
        // A child is parsed within what is left of its parent, so the subtraction cannot wrap. It
        // takes at least two octets, so the loop ends.
        for (size_t left = h.length; left;) {
            size_t inner = 0;
            if (!derAt(c, left, depth + 1, inner)) return false;
            c += inner;
            left -= inner;
        }
    } else if (h.cls == ZEPASN_CLASS_UNIVERSAL && !derContents(h.tag, c, h.length)) {
        return false;
    }
    used = h.headerLength + h.length;
    return true;
}

}  // namespace

// True only when one DER element fills the input exactly; octets behind it, or a null pointer,
// make it false.
bool isDERForm(const unsigned char* p, size_t n) noexcept {
    size_t used = 0;
    return p && derAt(p, n, 0, used) && used == n;
}

// Writes the shortest form and returns its size: 5 gives 05, and 266 gives 82 01 0A. out needs
// room for the longest case, MAX_LENGTH_OCTETS.
size_t encodeLength(size_t length, unsigned char* out) noexcept {
    if (length < 0x80) {
        out[0] = static_cast<unsigned char>(length);
        return 1;
    }
    size_t bytes = 0;
    for (size_t v = length; v; v >>= 8) ++bytes;
    out[0] = static_cast<unsigned char>(0x80 | bytes);
    for (size_t k = 0; k < bytes; ++k) out[1 + k] = static_cast<unsigned char>(length >> (8 * (bytes - 1 - k)));
    return 1 + bytes;
}

// Must agree with encodeLength, so that a size worked out beforehand matches what is written: 300
// takes 1 + 2 = 3 octets.
size_t lengthOfLength(size_t length) noexcept {
    if (length < 0x80) return 1;
    size_t bytes = 0;
    for (size_t v = length; v; v >>= 8) ++bytes;
    return 1 + bytes;
}

// Context-specific tag 200, primitive, becomes 9F 81 48, because 200 = 1 * 128 + 72.
size_t encodeIdentifier(int cls, bool constructed, uint32_t tag, unsigned char* out) noexcept {
    size_t n = 0;
    const unsigned char lead = static_cast<unsigned char>(((cls & 3) << 6) | (constructed ? 0x20 : 0));
    if (tag < 31) {
        out[n++] = static_cast<unsigned char>(lead | tag);
        return n;
    }
    out[n++] = static_cast<unsigned char>(lead | 0x1F);
    // Five groups of seven bits hold 35 bits, enough for any 32-bit tag.
    unsigned char groups[5];
    size_t g = 0;
    for (uint32_t v = tag; v; v >>= 7) groups[g++] = static_cast<unsigned char>(v & 0x7F);
    while (g > 0) {
        --g;
        // The groups were collected lowest first, so they are written backwards. All but the last
        // written, group 0, carry the bit that says more follow.
        out[n++] = static_cast<unsigned char>(groups[g] | (g ? 0x80 : 0));
    }
    return n;
}

void appendIdentifier(ZEPBuffer& out, int cls, bool constructed, uint32_t tag) {
    unsigned char b[MAX_IDENTIFIER_OCTETS];
    // The argument that gives the size also fills b; arguments are evaluated before append runs,
    // so it finds the octets in place.
    out.append(b, encodeIdentifier(cls, constructed, tag, b));
}

void appendLength(ZEPBuffer& out, size_t length) {
    unsigned char b[MAX_LENGTH_OCTETS];
    out.append(b, encodeLength(length, b));
}

// The identifier is a single octet, so this serves tags below 31 only.
void appendElement(ZEPBuffer& out, unsigned char identifier, const void* contents, size_t length) {
    unsigned char header[1 + MAX_LENGTH_OCTETS];
    header[0] = identifier;
    const size_t n = 1 + encodeLength(length, header + 1);
    // Makes room for header and contents in one step, so the two appends need not grow the buffer
    // separately.
    out.reserve(out.size() + n + length);
    out.append(header, n);
    if (length) out.append(contents, length);
}

// Contents of a constructed string, joined (bit strings keep one unused-bits
// octet, from the last segment).
int joinSegments(const unsigned char* p, size_t n, bool indefinite, uint32_t tag, unsigned depth, ZEPBuffer& out,
                 int& unused, size_t& consumed, ZEPASNRules rules) {
    const unsigned char* const start = p;
    size_t left = n;
    for (;;) {
        if (indefinite) {
            if (left < 2) return ZEPASN_ERR_TRUNCATED;
            // Stops in front of the end-of-contents mark, so consumed does not include it. The
            // recursive call below adds the two octets itself.
            if (p[0] == 0 && p[1] == 0) break;
        } else if (left == 0) {
            break;
        }
        ZEPASNHeader h;
        int rc = parseHeader(p, left, h, rules);
        if (rc) return rc;
        // Segments must be of the string's own type, whatever the depth; an OCTET STRING cannot
        // contain pieces of another type.
        if (h.cls != ZEPASN_CLASS_UNIVERSAL || h.tag != tag) return ZEPASN_ERR_BAD_ENCODING;
        size_t total;
        if (h.constructed) {
            if (depth + 1 > ZEPASN_MAX_DEPTH) return ZEPASN_ERR_TOO_DEEP;
            size_t inner = 0;
            // out and unused are shared with the nested call, so the segments are joined in input
            // order and the rule on unused bits holds across levels.
            rc = joinSegments(p + h.headerLength, h.indefinite ? left - h.headerLength : h.length, h.indefinite, tag,
                              depth + 1, out, unused, inner, rules);
            if (rc) return rc;
            if (h.indefinite) {
                if (left - h.headerLength - inner < 2) return ZEPASN_ERR_TRUNCATED;
            } else if (inner != h.length) {
                return ZEPASN_ERR_BAD_LENGTH;
            }
            total = h.headerLength + inner + (h.indefinite ? 2 : 0);
        } else {
            total = h.headerLength + h.length;
            const unsigned char* c = p + h.headerLength;
            size_t len = h.length;
            if (tag == ZEPASN_TAG_BIT_STRING) {
                // A segment of a BIT STRING starts with its own count of unused bits, which is
                // taken off here and not joined with the data.
                if (len == 0 || c[0] > 7) return ZEPASN_ERR_BAD_VALUE;
                if (unused > 0) return ZEPASN_ERR_BAD_VALUE;  // only the last segment may leave bits unused
                unused = c[0];
                ++c;
                --len;
            }
            out.append(c, len);
        }
        p += total;
        left -= total;
    }
    consumed = static_cast<size_t>(p - start);
    return 0;
}

namespace {

// Appends the DER form of the element at p and sets used to the octets read, which may differ from
// the octets written. out is touched only after the whole element has been converted, so a failure
// appends nothing.
int reencodeAt(const unsigned char* p, size_t n, unsigned depth, ZEPBuffer& out, size_t& used) {
    ZEPASNHeader h;
    int rc = parseHeader(p, n, h, ZEPASN_RULES_BER);
    if (rc) return rc;
    bool ber = false;
    // A shallow walk is enough to learn where the element ends; its children are checked when they
    // are converted in turn.
    rc = extentAt(p, n, depth, false, used, ber, ZEPASN_RULES_BER);
    if (rc) return rc;
    if (!h.constructed) {
        appendIdentifier(out, h.cls, false, h.tag);
        appendLength(out, h.length);
        out.append(p + h.headerLength, h.length);
        return 0;
    }
    const unsigned char* c = p + h.headerLength;
    // With an indefinite length the window runs to the end of the input, and the loops stop at the
    // end-of-contents mark.
    const size_t left = h.indefinite ? n - h.headerLength : h.length;
    if (h.cls == ZEPASN_CLASS_UNIVERSAL && isStringTag(h.tag)) {
        ZEPBuffer joined;
        // Set before the first octet goes in, since the joined contents may be key material.
        joined.setSensitiveData();
        int unused = 0;
        size_t consumed = 0;
        // Holds the place of the unused-bits octet, which is known only after the last segment and
        // is filled in below.
        if (h.tag == ZEPASN_TAG_BIT_STRING) joined.push_back(0);
        rc = joinSegments(c, left, h.indefinite, h.tag, depth + 1, joined, unused, consumed, ZEPASN_RULES_BER);
        if (rc) return rc;
        if (h.tag == ZEPASN_TAG_BIT_STRING) {
            // Size 1 means that just the placeholder is there. Without data bits none can be
            // unused.
            if (joined.size() == 1 && unused) return ZEPASN_ERR_BAD_VALUE;
            joined[0] = static_cast<unsigned char>(unused);
        }
        // The segments become one primitive string: 24 80 04 01 41 04 01 42 00 00 comes out as 04
        // 02 41 42.
        appendIdentifier(out, h.cls, false, h.tag);
        appendLength(out, joined.size());
        out.append(joined);
        return 0;
    }
    // The children are converted into a buffer of their own because the length goes in front of
    // them and can change: 30 80 02 01 05 00 00 becomes 30 03 02 01 05.
    ZEPBuffer inner;
    inner.setSensitiveData();
    const unsigned char* q = c;
    size_t rest = left;
    for (;;) {
        if (h.indefinite) {
            if (rest < 2) return ZEPASN_ERR_TRUNCATED;
            if (q[0] == 0 && q[1] == 0) break;
        } else if (rest == 0) {
            break;
        }
        size_t step = 0;
        rc = reencodeAt(q, rest, depth + 1, inner, step);
        if (rc) return rc;
        q += step;
        rest -= step;
    }
    appendIdentifier(out, h.cls, true, h.tag);
    appendLength(out, inner.size());
    out.append(inner);
    return 0;
}

}  // namespace

// Converts the one element at p, with n as the bound for reading. On an error out is as it was
// before the call.
int toDER(const unsigned char* p, size_t n, ZEPBuffer& out) {
    size_t used = 0;
    return reencodeAt(p, n, 0, out, used);
}

}  // namespace ZEPASNCodec

// ---- ZEPASNCBuffer: elements without objects ----------------------------------

int ZEPASNCBuffer::peek(ZEPASNHeader& header) const noexcept {
    // Reads the header at the cursor without moving it or marking the input as BER.
    return ZEPASNCodec::parseHeader(m_data, m_remaining, header, m_rules);
}

int ZEPASNCBuffer::next(ZEPASNElement& e, bool deep) noexcept {
    // The header is written straight into e, so after a failure e may be partly changed although
    // the cursor has not moved.
    int rc = ZEPASNCodec::parseHeader(m_data, m_remaining, e, m_rules);
    if (rc) return rc;
    size_t total = e.headerLength + e.length;
    bool ber = !e.shortest;
    // The walk is needed when the length does not give the end, when the contents are to be
    // checked, or for a constructed string, which DER refuses and BER must be marked for. Other
    // elements cost just their header.
    if (e.constructed && (e.indefinite || deep ||
                          (e.cls == ZEPASN_CLASS_UNIVERSAL && ZEPASNCodec::isStringTag(e.tag)))) {
        rc = ZEPASNCodec::elementExtent(m_data, m_remaining, m_depth, deep, total, ber, m_rules);
        if (rc) return rc;
    }
    e.start = m_data;
    e.contents = m_data + e.headerLength;
    e.total = total;
    // Leaves out the two octets of the end-of-contents mark: 30 80 02 01 05 00 00 has total 7 and
    // header 2, so 7 - 2 - 2 = 3 octets of contents.
    e.contentsLength = e.indefinite ? total - e.headerLength - 2 : e.length;
    // Stays set for the cursor once one element was not in DER; a later element in DER does not
    // clear it.
    if (ber) m_ber = true;
    // The cursor moves only here, after the checks have passed, so a failed call leaves it at the
    // same element.
    m_data += total;
    m_remaining -= total;
    return 0;
}

ZEPASNCBuffer ZEPASNCBuffer::contents_of(const ZEPASNElement& e) const noexcept {
    ZEPASNCBuffer inner(e.contents, e.contentsLength, m_rules);
    inner.m_storage = m_storage;
    // Depth is carried on from cursor to cursor, so the nesting limit counts from the outermost
    // element and not anew in each window.
    inner.m_depth = m_depth + 1;
    return inner;
}
