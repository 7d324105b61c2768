// Byte buffers, the read cursor and the low-level BER/DER codec of the ASN.1
// object model.
//
//   ZEPASNBuffer   growable output and value buffer; always wiped on release.
//   ZEPASNCBuffer  read cursor over bytes the caller keeps alive; copied by
//                  assignment. check_EOC() is true at an end-of-contents mark.
//   ZEPASNStorage  reference-counted copy of decoded input that decoded
//                  elements keep views into (internal; wiped when released).
//   ZEPASNCodec    identifier and length octets, element extents, BER to DER.
//
// A cursor made by a caller over its own bytes carries no storage: reading
// from it copies the one element read into storage owned by the objects, so
// the caller may release its bytes as soon as the read returns.
#ifndef ZEPASNBUFFER_H
#define ZEPASNBUFFER_H

#include <cstddef>
#include <cstdint>

#include "zepasnerrors.h"
#include "zepbuffer.h"
#include "zepqaxapi.h"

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

class ZEPQAX_API ZEPASNCBuffer {
public:
    ZEPASNCBuffer() noexcept = default;
    ZEPASNCBuffer(const void* data, size_t length) noexcept
        : m_data(static_cast<const unsigned char*>(data)), m_remaining(data ? length : 0) {}
    explicit ZEPASNCBuffer(const ZEPBuffer& bytes) noexcept
        : m_data(bytes.data()), m_remaining(bytes.size()) {}

    const unsigned char* get_data() const noexcept { return m_data; }
    size_t get_remaining() const noexcept { return m_remaining; }
    // Narrows or widens the window; never beyond what the cursor was made over
    // is the caller's duty.
    void set_remaining(size_t length) noexcept { m_remaining = length; }
    void advance(size_t count) noexcept {
        m_data += count;
        m_remaining -= count;
    }
    bool empty() const noexcept { return m_remaining == 0; }
    bool check_EOC() const noexcept { return m_remaining >= 2 && m_data[0] == 0 && m_data[1] == 0; }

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
    bool m_ber = false;  // a BER-only form was met (indefinite length, constructed string)
};

struct ZEPQAX_API ZEPASNIdentifier {
    int cls = 0;
    bool constructed = false;
    uint32_t tag = 0;
};

struct ZEPQAX_API ZEPASNHeader : ZEPASNIdentifier {
    bool indefinite = false;
    size_t length = 0;        // contents length (definite form)
    size_t headerLength = 0;  // identifier and length octets
};

namespace ZEPASNCodec {

// Parses identifier and length octets at p (n bytes available). A definite
// length must fit in what remains after the header; the indefinite form is
// accepted only for constructed elements.
ZEPQAX_API int parseHeader(const unsigned char* p, size_t n, ZEPASNHeader& header) noexcept;

// Total size of the element at p. With deep set, every constructed element
// inside is walked as well, so the whole element is known to be well formed.
// ber is set when an indefinite length or a constructed universal string
// occurs anywhere that was walked.
ZEPQAX_API int elementExtent(const unsigned char* p, size_t n, unsigned depth, bool deep, size_t& total,
                             bool& ber) noexcept;

// Appends identifier, length octets (minimal definite form).
ZEPQAX_API void appendIdentifier(ZEPBuffer& out, int cls, bool constructed, uint32_t tag);
ZEPQAX_API void appendLength(ZEPBuffer& out, size_t length);
ZEPQAX_API size_t lengthOfLength(size_t length) noexcept;

// Joins the segments of a constructed string whose contents start at p
// (n bytes, or up to the end-of-contents mark when indefinite). Segments must
// carry the universal tag; for a bit string each segment's unused-bits octet
// is dropped and the last one's is reported in unused. consumed is what the
// segments took (the end-of-contents mark excluded).
ZEPQAX_API int joinSegments(const unsigned char* p, size_t n, bool indefinite, uint32_t tag, unsigned depth,
                            ZEPBuffer& out,
                            int& unused, size_t& consumed);

// Re-encodes one well-formed BER element in definite-length form, with
// constructed universal strings joined into primitive ones.
ZEPQAX_API int toDER(const unsigned char* p, size_t n, ZEPBuffer& out);

// Universal string-like tags whose constructed form BER allows.
ZEPQAX_API bool isStringTag(uint32_t tag) noexcept;

}  // namespace ZEPASNCodec

#endif
