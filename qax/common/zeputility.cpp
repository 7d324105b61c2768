/*
 * Builds a file name by replacing the extension of another, and rates a password by its length,
 * kinds of characters and repetition.
 */
#include "zeputility.h"

#include <bitset>
#include <cstring>
#include <string>

#include "zepbuffer.h"
#include "zepsys.h"

int ZEPUtility::GetDerivedFileName(char* out, size_t outSize, const char* name, const char* extension) {
    if (!out || !name || !extension) return -1;
    std::string base = zep_basename(name);
    size_t stem = std::strlen(name);
    size_t dot = base.rfind('.');
    // Only a dot inside the last path component counts, and not at its start: "dir/a.b.txt" has
    // length 11 and loses 4, leaving "dir/a.b".
    if (dot != std::string::npos && dot != 0) stem -= base.size() - dot;
    size_t extLen = std::strlen(extension);
    if (stem + extLen + 1 > outSize) return -1;
    // memmove lets out and name be the same buffer. The size check comes first, so a failure
    // leaves out untouched.
    std::memmove(out, name, stem);
    std::memcpy(out + stem, extension, extLen + 1);
    return 0;
}

int ZEPUtility::checkPasswordStrength(const ZEPBuffer& password) {
    const unsigned char* p = password.data();
    const size_t n = password.size();
    if (n < PASSWORD_MIN_LENGTH) return PASSWORD_TOO_SHORT;

    bool digit = false, letter = false, special = false;
    std::bitset<256> seen;
    size_t run = 0, longestRun = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c >= '0' && c <= '9') digit = true;
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
        else special = true;
        seen.set(c);
        // "aab" gives runs of 1, 2 and 1, so longestRun ends as 2.
        run = (i > 0 && p[i - 1] == c) ? run + 1 : 1;
        if (run > longestRun) longestRun = run;
    }
    if (!digit) return PASSWORD_NO_NUMBER;
    if (!special) return PASSWORD_NO_SPECIAL;
    // The first failed rule decides, so PASSWORD_WEAK implies that the length, digit and special
    // character rules were met.
    if (!letter || seen.count() < PASSWORD_MIN_DISTINCT || longestRun > PASSWORD_MAX_RUN) return PASSWORD_WEAK;
    return PASSWORD_OK;
}
