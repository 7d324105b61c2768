// ZEPUtility: helpers of the platform layer. A namespace, so that each
// service adds its own helpers in its own header (zeputility_*.h).
#ifndef ZEPUTILITY_H
#define ZEPUTILITY_H

#include <cstddef>

#include "zepqaxapi.h"

class ZEPBuffer;

namespace ZEPUtility {

// Writes into out (outSize bytes) the name of a companion of a key-database
// file: the name with its extension (judged on the base name only) replaced
// by extension, or extension appended when there is none. Returns 0, or -1
// when an argument is null or the result does not fit.
ZEPQAX_API int GetDerivedFileName(char* out, size_t outSize, const char* name, const char* extension);

// Results of checkPasswordStrength: the codes the key-management interface
// reports for them.
enum : int {
    PASSWORD_OK = 0,
    PASSWORD_TOO_SHORT = 130,   // fewer than PASSWORD_MIN_LENGTH characters
    PASSWORD_NO_NUMBER = 131,   // no decimal digit
    PASSWORD_NO_SPECIAL = 132,  // no character other than a letter or a digit
    PASSWORD_WEAK = 154,        // no letter, too few different characters, or a long run
};
inline constexpr size_t PASSWORD_MIN_LENGTH = 8;
inline constexpr size_t PASSWORD_MIN_DISTINCT = 5;
inline constexpr size_t PASSWORD_MAX_RUN = 3;  // the same character at most 3 times in a row

// Tests a password (the buffer's bytes) against the rules above, in that
// order, and returns the first rule it breaks, or PASSWORD_OK.
ZEPQAX_API int checkPasswordStrength(const ZEPBuffer& password);

}  // namespace ZEPUtility

#endif
