#include "zeputility.h"

#include <cstring>
#include <string>

#include "zepsys.h"

int ZEPUtility::GetDerivedFileName(char* out, size_t outSize, const char* name, const char* extension) {
    if (!out || !name || !extension) return -1;
    std::string base = zep_basename(name);
    size_t stem = std::strlen(name);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) stem -= base.size() - dot;
    size_t extLen = std::strlen(extension);
    if (stem + extLen + 1 > outSize) return -1;
    std::memmove(out, name, stem);
    std::memcpy(out + stem, extension, extLen + 1);
    return 0;
}
