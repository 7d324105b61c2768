/*
 * Holds a growable run of bytes in one zep_malloc block and zeroes the content before the block is
 * freed or the length shrinks. The methods that add bytes get their room from grow, which moves
 * the content to a larger block, so pointers into the buffer do not outlive such a call. A buffer
 * without storage has a null pointer and zero for both length and capacity. Moves and release hand
 * the block on unwiped.
 */
#include "zepbuffer.h"

#include <cstring>
#include <new>

#include "zepmem.h"

namespace {
void wipe(unsigned char* p, size_t n) { zep_memset(p, 0, n, nullptr); }
}  // namespace

ZEPBuffer::ZEPBuffer(size_t length) { resize(length); }

ZEPBuffer::ZEPBuffer(const void* data, size_t length) { assign(data, length); }

ZEPBuffer::ZEPBuffer(std::string_view bytes) { assign(bytes.data(), bytes.size()); }

ZEPBuffer::ZEPBuffer(const ZEPBuffer& other) : m_sensitive(other.m_sensitive) {
    assign(other.m_data, other.m_length);
}

ZEPBuffer::ZEPBuffer(ZEPBuffer&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity),
      m_sensitive(other.m_sensitive) {
    other.m_data = nullptr;
    other.m_length = other.m_capacity = 0;
}

ZEPBuffer& ZEPBuffer::operator=(const ZEPBuffer& other) {
    if (this != &other) {
        // The flag stays on while either side is sensitive, so an allocation failure in assign
        // leaves the stricter setting; the source's flag is taken once the copy is done.
        m_sensitive = m_sensitive || other.m_sensitive;
        assign(other.m_data, other.m_length);
        m_sensitive = other.m_sensitive;
    }
    return *this;
}

ZEPBuffer& ZEPBuffer::operator=(ZEPBuffer&& other) noexcept {
    if (this != &other) {
        clear();
        zep_free(m_data, nullptr);
        m_data = other.m_data;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        m_sensitive = other.m_sensitive;
        other.m_data = nullptr;
        other.m_length = other.m_capacity = 0;
    }
    return *this;
}

ZEPBuffer::~ZEPBuffer() {
    if (m_data) {
        wipe(m_data, m_capacity);
        zep_free(m_data, nullptr);
    }
}

void ZEPBuffer::grow(size_t capacity) {
    if (capacity <= m_capacity) return;
    // Doubles from the present capacity, or from 16: a first request for 100 goes 16, 32, 64, 128.
    // Near SIZE_MAX the exact request is used, since doubling would overflow.
    size_t next = m_capacity ? m_capacity : 16;
    while (next < capacity) {
        if (next > (SIZE_MAX / 2)) { next = capacity; break; }
        next *= 2;
    }
    // Always move to fresh storage and wipe the old, so no copy lingers.
    unsigned char* fresh = static_cast<unsigned char*>(zep_malloc(next, nullptr));
    // Thrown before the old block is touched, so the content survives a failed growth.
    if (!fresh) throw std::bad_alloc();
    if (m_length) std::memcpy(fresh, m_data, m_length);
    if (m_data) {
        wipe(m_data, m_capacity);
        zep_free(m_data, nullptr);
    }
    m_data = fresh;
    m_capacity = next;
}

void ZEPBuffer::assign(const void* data, size_t length) {
    // Source bytes inside this buffer are copied out first, because the wipe below would zero them
    // before they were read.
    if (data && data >= m_data && data < m_data + m_capacity) {
        ZEPBuffer copy(data, length);
        copy.m_sensitive = m_sensitive;
        *this = std::move(copy);
        return;
    }
    if (m_length) wipe(m_data, m_length);
    // With the length at zero, grow has no old bytes to carry over. Null data with a length gives
    // that many zero bytes.
    m_length = 0;
    if (length == 0) return;
    grow(length);
    if (data) std::memcpy(m_data, data, length);
    else std::memset(m_data, 0, length);
    m_length = length;
}

void ZEPBuffer::append(const void* data, size_t length) {
    if (length == 0) return;
    if (data && data >= m_data && data < m_data + m_capacity) {
        ZEPBuffer copy(data, length);
        // Growing could free the block that data points into. The copy has storage of its own, so
        // this call recurses just once.
        append(copy.data(), copy.size());
        return;
    }
    grow(m_length + length);
    if (data) std::memcpy(m_data + m_length, data, length);
    else std::memset(m_data + m_length, 0, length);
    m_length += length;
}

void ZEPBuffer::resize(size_t length) {
    if (length > m_length) {
        grow(length);
        std::memset(m_data + m_length, 0, length - m_length);
    } else if (length < m_length) {
        wipe(m_data + length, m_length - length);
    }
    m_length = length;
}

void ZEPBuffer::reserve(size_t capacity) { grow(capacity); }

void ZEPBuffer::clear() noexcept {
    if (m_data) wipe(m_data, m_capacity);
    m_length = 0;
}

// The caller takes over the zep_malloc block, and its bytes are no longer wiped by this object.
// The result is null if there was no storage.
unsigned char* ZEPBuffer::release(size_t* length) noexcept {
    unsigned char* p = m_data;
    if (length) *length = m_length;
    m_data = nullptr;
    m_length = m_capacity = 0;
    return p;
}

bool ZEPBuffer::operator==(const ZEPBuffer& other) const noexcept {
    // The length test keeps null pointers of empty buffers away from memcmp.
    return m_length == other.m_length && (m_length == 0 || std::memcmp(m_data, other.m_data, m_length) == 0);
}
