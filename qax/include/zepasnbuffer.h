// Byte buffers, the read cursor and the low-level BER/DER codec of the ASN.1
// object model, and the one DER reader and writer of the platform layer.
//
//   ZEPASNBuffer   growable output and value buffer; always wiped on release.
//   ZEPASNCBuffer  bounded read cursor over bytes the caller keeps alive; copied
//                  by assignment. It knows how many bytes are left and refuses
//                  to move or widen past them; it carries the encoding rules
//                  its reads follow (ZEPASNRules: strict DER unless BER is
//                  asked for). check_EOC() is true at an end-of-contents mark.
//   ZEPASNElement  one element as the cursor read it (header, contents, extent).
//   ZEPASNStorage  reference-counted copy of decoded input that decoded
//                  elements keep views into (internal; wiped when released).
//   ZEPASNCodec    identifier and length octets, element extents, BER to DER.
//
// A cursor made by a caller over its own bytes carries no storage: reading
// from it copies the one element read into storage owned by the objects, so
// the caller may release its bytes as soon as the read returns.
//
// Walking elements without building objects:
//
//   ZEPASNCBuffer cursor(der, length);            // DER rules
//   ZEPASNElement seq;
//   if (cursor.next(seq) == 0 && seq.identifier() == 0x30) {
//       ZEPASNCBuffer inside = cursor.contents_of(seq);
//       ZEPASNElement e;
//       while (!inside.at_end()) if (inside.next(e) != 0) break; ...
//   }
#ifndef ZEPASNBUFFER_H
#define ZEPASNBUFFER_H

#include <cstddef>
#include <cstdint>

#include "zepasnerrors.h"
#include "zepbuffer.h"
#include "zepqaxapi.h"

// The encoding rules a read follows.
//   DER     definite lengths in their shortest form, primitive strings only,
//           INTEGERs without a redundant leading octet. The default.
//   BER     any BER form as well: indefinite lengths, constructed strings,
//           long-form lengths, padded INTEGERs. Asked for where the input needs
//           it (PKCS #7 and PKCS #12 containers made by other software).
//   SIGNED  what a signed structure (certificate, request, revocation list,
//           signer information) met inside BER input is read with: indefinite
//           lengths and constructed strings are read, so the part stays
//           readable, but its signed bytes are then not DER and its signature
//           does not verify; long-form lengths and padded INTEGERs are refused.
enum ZEPASNRules : uint8_t {
    ZEPASN_RULES_DER = 0,
    ZEPASN_RULES_BER = 1,
    ZEPASN_RULES_SIGNED = 2,
};

namespace ZEPASNCodec {
// Whether the rules take an indefinite length or a constructed string.
inline bool takesBERForms(ZEPASNRules rules) noexcept { return rules != ZEPASN_RULES_DER; }
// Whether the rules take length octets longer than needed and padded INTEGERs.
inline bool takesLooseForms(ZEPASNRules rules) noexcept { return rules == ZEPASN_RULES_BER; }
}  // namespace ZEPASNCodec

class ZEPQAX_API ZEPASNBuffer : public ZEPBuffer {
public:
    ZEPASNBuffer() noexcept { setSensitiveData(); }
    explicit ZEPASNBuffer(size_t length) : ZEPBuffer(length) { setSensitiveData(); }
    ZEPASNBuffer(const void* data, size_t length) : ZEPBuffer(data, length) { setSensitiveData(); }
    ZEPASNBuffer(const ZEPASNBuffer&) = default;
    ZEPASNBuffer(ZEPASNBuffer&&) noexcept = default;
    ZEPASNBuffer& operator=(const ZEPASNBuffer&) = default;
    ZEPASNBuffer& operator=(ZEPASNBuffer&&) noexcept = default;
};

#ifdef ZEP_TEST_HOOKS
// Test hook: called with every block of decoded input, value bytes or kept
// encoding the model releases, after it was wiped and before it is freed.
extern void (*zepasn_test_wipe_hook)(const void* block, size_t length);
#endif

class ZEPQAX_API ZEPASNStorage {
public:
    // A new block holding a copy of the bytes, with one reference.
    static ZEPASNStorage* create(const void* data, size_t length);
    // A block that is never freed and may be shared between threads (for
    // constant default values); retain and release do nothing on it.
    static ZEPASNStorage* create_immortal(const void* data, size_t length);
    void retain() noexcept {
        if (!m_immortal) ++m_refs;
    }
    void release() noexcept {
        if (!m_immortal && --m_refs == 0) destroy();
    }
    const unsigned char* data() const noexcept { return reinterpret_cast<const unsigned char*>(this + 1); }
    size_t size() const noexcept { return m_size; }

private:
    ZEPASNStorage() = default;
    void destroy() noexcept;
    size_t m_refs;
    size_t m_size;
    bool m_immortal;
};

struct ZEPQAX_API ZEPASNIdentifier {
    int cls = 0;
    bool constructed = false;
    uint32_t tag = 0;
};

struct ZEPQAX_API ZEPASNHeader : ZEPASNIdentifier {
    bool indefinite = false;
    bool shortest = true;     // the length octets are in their shortest form
    size_t length = 0;        // contents length (definite form)
    size_t headerLength = 0;  // identifier and length octets
};

// One element read by ZEPASNCBuffer::next.
struct ZEPQAX_API ZEPASNElement : ZEPASNHeader {
    const unsigned char* start = nullptr;     // first identifier octet
    const unsigned char* contents = nullptr;  // first contents octet
    size_t contentsLength = 0;  // up to the end-of-contents mark when the length is indefinite
    size_t total = 0;           // the whole element, end-of-contents mark included
    // The first identifier octet (class, form and a tag below 31).
    unsigned char identifier() const noexcept { return start ? *start : 0; }
};

class ZEPQAX_API ZEPASNCBuffer {
public:
    ZEPASNCBuffer() noexcept = default;
    ZEPASNCBuffer(const void* data, size_t length, ZEPASNRules rules = ZEPASN_RULES_DER) noexcept
        : m_data(static_cast<const unsigned char*>(data)), m_remaining(data ? length : 0), m_rules(rules) {}
    explicit ZEPASNCBuffer(const ZEPBuffer& bytes, ZEPASNRules rules = ZEPASN_RULES_DER) noexcept
        : m_data(bytes.data()), m_remaining(bytes.size()), m_rules(rules) {}

    const unsigned char* get_data() const noexcept { return m_data; }
    size_t get_remaining() const noexcept { return m_remaining; }
    // Narrows the window to its first length bytes; false (and no change)
    // when that is more than remains.
    bool set_remaining(size_t length) noexcept {
        if (length > m_remaining) return false;
        m_remaining = length;
        return true;
    }
    // Moves past count bytes; false (and no move) when fewer remain.
    bool advance(size_t count) noexcept {
        if (count > m_remaining) return false;
        m_data += count;
        m_remaining -= count;
        return true;
    }
    bool empty() const noexcept { return m_remaining == 0; }
    bool check_EOC() const noexcept { return m_remaining >= 2 && m_data[0] == 0 && m_data[1] == 0; }

    ZEPASNRules get_rules() const noexcept { return m_rules; }
    void set_rules(ZEPASNRules rules) noexcept { m_rules = rules; }

    // ---- reading elements without objects ------------------------------------
    // The identifier and length octets of the next element, without moving.
    int peek(ZEPASNHeader& header) const noexcept;
    // Whether the next element starts with this identifier octet.
    bool peek_identifier(unsigned char identifier) const noexcept { return m_remaining > 0 && *m_data == identifier; }
    // Reads the next element whole and moves past it: 0, or an error number
    // and no move. An element of indefinite length is walked to its
    // end-of-contents mark; with deep set every constructed element inside
    // is walked too, so the whole element is known to follow the rules.
    int next(ZEPASNElement& element, bool deep = false) noexcept;
    // A cursor over an element's contents (its end-of-contents mark left
    // out), with the same rules, one level deeper.
    ZEPASNCBuffer contents_of(const ZEPASNElement& element) const noexcept;
    // True when nothing is left.
    bool at_end() const noexcept { return m_remaining == 0; }

    // Internal state of a read in progress.
    ZEPASNStorage* get_storage() const noexcept { return m_storage; }
    unsigned get_depth() const noexcept { return m_depth; }
    bool saw_ber() const noexcept { return m_ber; }
    void set_ber(bool ber) noexcept { m_ber = ber; }
    void set_storage(ZEPASNStorage* storage) noexcept { m_storage = storage; }
    void set_depth(unsigned depth) noexcept { m_depth = depth; }

private:
    const unsigned char* m_data = nullptr;
    size_t m_remaining = 0;
    ZEPASNStorage* m_storage = nullptr;  // not owned; set only inside a read
    unsigned m_depth = 0;
    ZEPASNRules m_rules = ZEPASN_RULES_DER;
    bool m_ber = false;  // a BER-only form was met (indefinite length, constructed string)
};

// Narrows a cursor's rules for the duration of a signed structure's read:
// BER becomes SIGNED, DER and SIGNED stay. The rules are put back after.
class ZEPQAX_API ZEPASNSignedRules {
public:
    explicit ZEPASNSignedRules(ZEPASNCBuffer& buffer) noexcept : m_buffer(buffer), m_saved(buffer.get_rules()) {
        if (m_saved == ZEPASN_RULES_BER) buffer.set_rules(ZEPASN_RULES_SIGNED);
    }
    ~ZEPASNSignedRules() { m_buffer.set_rules(m_saved); }
    ZEPASNSignedRules(const ZEPASNSignedRules&) = delete;
    ZEPASNSignedRules& operator=(const ZEPASNSignedRules&) = delete;

private:
    ZEPASNCBuffer& m_buffer;
    ZEPASNRules m_saved;
};

namespace ZEPASNCodec {

// Most length octets a definite length takes (the count octet and the value).
inline constexpr size_t MAX_LENGTH_OCTETS = 1 + sizeof(size_t);
// Most identifier octets a tag takes (a tag of up to 32 bits).
inline constexpr size_t MAX_IDENTIFIER_OCTETS = 6;

// Parses identifier and length octets at p (n bytes available). A definite
// length must fit in what remains after the header; the indefinite form is
// taken only for constructed elements and only where the rules take BER
// forms (else ZEPASN_ERR_BAD_ENCODING); length octets longer than needed
// only under BER (else ZEPASN_ERR_BAD_LENGTH).
ZEPQAX_API int parseHeaderAny(const unsigned char* p, size_t n, ZEPASNHeader& header, ZEPASNRules rules) noexcept;
// The identifier octets the inline path takes: every one but the first of
// the long tag form (low five bits set) and universal tag 0.
struct ZEPQAX_API OneOctetIdentifiers {
    bool in[256];
    constexpr OneOctetIdentifiers() : in() {
        for (unsigned id = 0; id < 256; ++id) in[id] = (id & 0x1F) != 0x1F && (id & 0xDF) != 0;
    }
};
inline constexpr OneOctetIdentifiers kOneOctetIdentifiers{};

// The common case (a one-octet identifier, other than the end-of-contents
// mark, and a one-octet length) inline; the rest in parseHeaderAny.
inline int parseHeader(const unsigned char* p, size_t n, ZEPASNHeader& header,
                       ZEPASNRules rules = ZEPASN_RULES_DER) noexcept {
    if (p && n >= 2 && p[1] < 0x80 && kOneOctetIdentifiers.in[p[0]]) {
        if (p[1] > n - 2) return ZEPASN_ERR_TRUNCATED;
        header.cls = p[0] >> 6;
        header.constructed = (p[0] & 0x20) != 0;
        header.tag = p[0] & 0x1Fu;
        header.indefinite = false;
        header.shortest = true;
        header.length = p[1];
        header.headerLength = 2;
        return 0;
    }
    return parseHeaderAny(p, n, header, rules);
}

// Total size of the element at p. With deep set, every constructed element
// inside is walked as well, so the whole element is known to follow the
// rules. ber is set when anything walked is not in DER form (an indefinite
// length, a constructed universal string, length octets longer than needed).
ZEPQAX_API int elementExtent(const unsigned char* p, size_t n, unsigned depth, bool deep, size_t& total, bool& ber,
                             ZEPASNRules rules = ZEPASN_RULES_DER) noexcept;
// Whether bytes [p, p+n) are exactly one element in DER: at every depth
// identifiers and lengths in DER form (definite, shortest, primitive
// strings), and the contents DER fixes for BOOLEAN (00 or FF), INTEGER and
// ENUMERATED (no redundant leading octet) and BIT STRING (0 to 7 unused bits,
// none without bits). Other contents are not looked at.
ZEPQAX_API bool isDERForm(const unsigned char* p, size_t n) noexcept;

// The one length writer: the length octets of a definite length in their
// shortest form, written to out (MAX_LENGTH_OCTETS bytes room); returns how
// many. Every length the layer writes comes from here.
ZEPQAX_API size_t encodeLength(size_t length, unsigned char* out) noexcept;
// Identifier octets (MAX_IDENTIFIER_OCTETS room); returns how many.
ZEPQAX_API size_t encodeIdentifier(int cls, bool constructed, uint32_t tag, unsigned char* out) noexcept;
// Appends identifier, length octets (shortest definite form).
ZEPQAX_API void appendIdentifier(ZEPBuffer& out, int cls, bool constructed, uint32_t tag);
ZEPQAX_API void appendLength(ZEPBuffer& out, size_t length);
// Number of length octets encodeLength writes for a length.
ZEPQAX_API size_t lengthOfLength(size_t length) noexcept;
// Appends one whole element: the identifier octet given (a tag below 31),
// the length octets and the contents.
ZEPQAX_API void appendElement(ZEPBuffer& out, unsigned char identifier, const void* contents, size_t length);

// Joins the segments of a constructed string whose contents start at p
// (n bytes, or up to the end-of-contents mark when indefinite). Segments must
// carry the universal tag; for a bit string each segment's unused-bits octet
// is dropped and the last one's is reported in unused. consumed is what the
// segments took (the end-of-contents mark excluded).
ZEPQAX_API int joinSegments(const unsigned char* p, size_t n, bool indefinite, uint32_t tag, unsigned depth,
                            ZEPBuffer& out, int& unused, size_t& consumed, ZEPASNRules rules);

// Re-encodes one well-formed BER element in definite-length form, with
// constructed universal strings joined into primitive ones and every length
// in its shortest form.
ZEPQAX_API int toDER(const unsigned char* p, size_t n, ZEPBuffer& out);

// Universal string-like tags whose constructed form BER allows.
ZEPQAX_API bool isStringTag(uint32_t tag) noexcept;

}  // namespace ZEPASNCodec

#endif
