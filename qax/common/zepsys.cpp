/*
 * Wraps POSIX file, sleep and time calls, and completes or splits path text. The path helpers
 * don't check that a path exists, and zep_extnname builds on zep_basename, so dots in directory
 * names don't count.
 */
#include "zepsys.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

int zep_access(const char* path, int mode) { return path ? ::access(path, mode) : -1; }

int zep_unlink(const char* path) { return path ? ::unlink(path) : -1; }

void zep_sleep(unsigned milliseconds) {
    struct timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep stores the unslept time back in ts, so after a signal the loop sleeps only the
    // rest.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

time_t zep_time(time_t* out) { return ::time(out); }

struct tm* zep_gmtime(const time_t* t, struct tm* out) { return (t && out) ? ::gmtime_r(t, out) : nullptr; }

struct tm* zep_localtime(const time_t* t, struct tm* out) {
    return (t && out) ? ::localtime_r(t, out) : nullptr;
}

std::string zep_fullpath(const char* path) {
    if (!path || !*path) return {};
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return {};
    std::string full = cwd;
    // Avoids a double slash when the current directory is the root.
    if (full.empty() || full.back() != '/') full += '/';
    full += path;
    return full;
}

std::string zep_basename(const char* path) {
    if (!path) return {};
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(slash + 1) : std::string(path);
}

std::string zep_extnname(const char* path) {
    std::string base = zep_basename(path);
    size_t dot = base.rfind('.');
    // The result keeps its dot: "a.tar.gz" gives ".gz", while ".profile" counts as having no
    // extension.
    if (dot == std::string::npos || dot == 0) return {};
    return base.substr(dot);
}
