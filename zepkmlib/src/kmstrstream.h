// zepstrstream: a read-only input stream over a copy of a C text.
//
//   zepstrstream::istrstream in("1.2.840", 0);   // 0: up to the NUL
//   unsigned arc; char dot; in >> arc >> dot;
#ifndef KMSTRSTREAM_H
#define KMSTRSTREAM_H

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>

namespace zepstrstream {

class strstreambuf : public std::stringbuf {
public:
    explicit strstreambuf(const std::string& text);
    ~strstreambuf() override;
    strstreambuf(const strstreambuf&) = delete;
    strstreambuf& operator=(const strstreambuf&) = delete;

private:
    [[maybe_unused]] uint64_t m_reserved = 0;  // kept zero
    void* m_storage = nullptr;  // released with zep_free
};

class istrstream : public std::istream {
public:
    // A copy of text: length 0 up to its NUL, a positive length exactly that
    // many bytes (NULs included); a null text or a negative length: empty.
    explicit istrstream(const char* text, int32_t length = 0);
    ~istrstream() override;
    istrstream(const istrstream&) = delete;
    istrstream& operator=(const istrstream&) = delete;

    strstreambuf* rdbuf() const { return const_cast<strstreambuf*>(&m_buffer); }

private:
    static std::string copyOf(const char* text, int32_t length);
    strstreambuf m_buffer;
};

}  // namespace zepstrstream

#endif
