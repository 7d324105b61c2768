// File, name and time helpers of the platform layer.
#ifndef ZEPSYS_H
#define ZEPSYS_H

#include <ctime>
#include <string>

#include "zepqaxapi.h"

// access(2); returns 0 when the path is reachable with the mode.
ZEPQAX_API int zep_access(const char* path, int mode);
// unlink(2); returns 0 on success.
ZEPQAX_API int zep_unlink(const char* path);
// Sleeps for the given number of milliseconds.
ZEPQAX_API void zep_sleep(unsigned milliseconds);
// Seconds since 1970-01-01 UTC.
ZEPQAX_API time_t zep_time(time_t* out);
// Thread-safe splits of a time; return out, or null on failure.
ZEPQAX_API struct tm* zep_gmtime(const time_t* t, struct tm* out);
ZEPQAX_API struct tm* zep_localtime(const time_t* t, struct tm* out);

// The absolute form of a path (made from the working directory when
// relative; the path need not exist). Empty on failure.
ZEPQAX_API std::string zep_fullpath(const char* path);
// The last component of a path ("a/b/c.kdb" gives "c.kdb").
ZEPQAX_API std::string zep_basename(const char* path);
// The extension of the last component, with its dot ("c.kdb" gives ".kdb";
// none gives ""). A dot in a folder name is not an extension.
ZEPQAX_API std::string zep_extnname(const char* path);

#endif
