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

// Reads the whole regular file into out: 0; -1 when it cannot be opened or
// read (errno tells why; out is then empty). A file larger than maxSize is
// not read: ZEPException 571002.
ZEPQAX_API int readBinaryFile(const char* fileName, ZEPBuffer& out, size_t maxSize);

// The DER of the PKCS #7 ContentInfo that input carries: input that is one
// already (DER), a PEM "PKCS7" or "CMS" block, or a MIME message
// (multipart/signed, application/pkcs7-mime or x-pkcs7-mime) read by
// OpenSSL's S/MIME reader. Returns its length, 0 (out empty) when input is
// none of these. The content is not verified.
ZEPQAX_API size_t parseSMIME(const ZEPBuffer& input, ZEPBuffer& out);

}  // namespace ZEPUtility

#endif
