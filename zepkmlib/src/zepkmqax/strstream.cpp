// zepstrstream: a read-only input stream over a copy of a C text.
#include "kmstrstream.h"

#include <cstring>

#include "zepmem.h"

namespace zepstrstream {

strstreambuf::strstreambuf(const std::string& text) : std::stringbuf(text, std::ios::in) {}

strstreambuf::~strstreambuf() { zep_free(m_storage, nullptr); }

std::string istrstream::copyOf(const char* text, int32_t length) {
    if (!text || length < 0) return {};
    if (length == 0) return std::string(text);
    return std::string(text, static_cast<size_t>(length));
}

istrstream::istrstream(const char* text, int32_t length) : std::istream(nullptr), m_buffer(copyOf(text, length)) {
    init(&m_buffer);
}

istrstream::~istrstream() = default;

}  // namespace zepstrstream
