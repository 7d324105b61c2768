// Text strings of the platform layer: a std::string with the platform's names.
#ifndef ZEPSTRING_H
#define ZEPSTRING_H

#include <iosfwd>
#include <string>
#include <string_view>

#include "zepqaxapi.h"

class ZEPQAX_API ZEPString : public std::string {
public:
    using std::string::string;
    ZEPString() = default;
    ZEPString(const std::string& s) : std::string(s) {}
    ZEPString(std::string&& s) noexcept : std::string(std::move(s)) {}
    ZEPString(const char* s) : std::string(s ? s : "") {}
    ZEPString(const char* s, size_t n) : std::string(s ? s : "", s ? n : 0) {}

    const char* getValue() const noexcept { return c_str(); }
    size_t getLength() const noexcept { return size(); }
    bool isEmpty() const noexcept { return empty(); }
    // Overwrites the characters with zeros, then empties the string.
    void wipe() noexcept;
    // Replaces the string with the next token of in: blanks, tabs and line
    // ends (CR, LF) before it are skipped and the first one after it ends it
    // (and stays unread). At the end of the input the token is empty; in then
    // has its eofbit set, never its failbit. Returns in.
    std::istream& getstring(std::istream& in);
};

using ZEPConstString = std::string_view;

#endif
