// Byte buffers. A buffer marked sensitive (setSensitiveData) wipes its
// bytes whenever storage is released or shrunk: on destruction, clear,
// reallocation and assignment. Copies keep the mark.
#ifndef ZEPBUFFER_H
#define ZEPBUFFER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zepqaxapi.h"

class ZEPQAX_API ZEPBuffer {
public:
    ZEPBuffer() noexcept = default;
    explicit ZEPBuffer(size_t length);                  // zero-filled
    ZEPBuffer(const void* data, size_t length);
    explicit ZEPBuffer(std::string_view bytes);
    ZEPBuffer(const ZEPBuffer& other);
    ZEPBuffer(ZEPBuffer&& other) noexcept;
    ZEPBuffer& operator=(const ZEPBuffer& other);
    ZEPBuffer& operator=(ZEPBuffer&& other) noexcept;
    ~ZEPBuffer();

    void setSensitiveData(bool sensitive = true) noexcept { m_sensitive = sensitive; }
    bool isSensitiveData() const noexcept { return m_sensitive; }

    unsigned char* getValue() noexcept { return m_data; }
    const unsigned char* getValue() const noexcept { return m_data; }
    size_t getLength() const noexcept { return m_length; }

    unsigned char* data() noexcept { return m_data; }
    const unsigned char* data() const noexcept { return m_data; }
    size_t size() const noexcept { return m_length; }
    bool empty() const noexcept { return m_length == 0; }
    unsigned char* begin() noexcept { return m_data; }
    unsigned char* end() noexcept { return m_data + m_length; }
    const unsigned char* begin() const noexcept { return m_data; }
    const unsigned char* end() const noexcept { return m_data + m_length; }
    unsigned char& operator[](size_t i) noexcept { return m_data[i]; }
    const unsigned char& operator[](size_t i) const noexcept { return m_data[i]; }

    void assign(const void* data, size_t length);
    void append(const void* data, size_t length);
    void append(const ZEPBuffer& other) { append(other.data(), other.size()); }
    void push_back(unsigned char byte) { append(&byte, 1); }
    void resize(size_t length);                          // new bytes are zero
    void reserve(size_t capacity);
    void clear() noexcept;                               // wipes, keeps nothing
    // Hands the storage to the caller as zep_malloc memory; the buffer is empty after.
    unsigned char* release(size_t* length) noexcept;

    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(m_data), m_length};
    }
    std::string toString() const { return std::string(view()); }

    bool operator==(const ZEPBuffer& other) const noexcept;
    bool operator!=(const ZEPBuffer& other) const noexcept { return !(*this == other); }

private:
    void grow(size_t capacity);
    unsigned char* m_data = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
    bool m_sensitive = false;
};

// A buffer for short-lived work; same contract as ZEPBuffer.
using ZEPFastBuffer = ZEPBuffer;

#endif
