// ZEPUtility: helpers of the platform layer. A namespace, so that each
// service adds its own helpers in its own header (zeputility_*.h).
#ifndef ZEPUTILITY_H
#define ZEPUTILITY_H

#include <cstddef>

namespace ZEPUtility {

// Writes into out (outSize bytes) the name of a companion of a key-database
// file: the name with its extension (judged on the base name only) replaced
// by extension, or extension appended when there is none. Returns 0, or -1
// when an argument is null or the result does not fit.
int GetDerivedFileName(char* out, size_t outSize, const char* name, const char* extension);

}  // namespace ZEPUtility

#endif
