#include "zepstring.h"

#include <istream>

#include "zepmem.h"

namespace {

bool isTokenDelimiter(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void ZEPString::wipe() noexcept {
    if (!empty()) zep_memset(data(), 0, size(), nullptr);
    clear();
}

std::istream& ZEPString::getstring(std::istream& in) {
    clear();
    // Read through the buffer, so that the end of the input sets only the
    // eofbit: a reader that finds no token sees an empty one.
    std::streambuf* buf = in.good() ? in.rdbuf() : nullptr;
    if (!buf) return in;
    using Traits = std::istream::traits_type;
    int c = buf->sgetc();
    while (c != Traits::eof() && isTokenDelimiter(c)) c = buf->snextc();
    while (c != Traits::eof() && !isTokenDelimiter(c)) {
        push_back(Traits::to_char_type(c));
        c = buf->snextc();
    }
    if (c == Traits::eof()) in.setstate(std::ios::eofbit);
    return in;
}
