// File primitives of the key-database commit: locks with a bounded wait,
// whole-file reads, temporary files written and flushed through the file
// writer (zepfilewriter.h), folder flushes, and the crash-injection points
// of test builds.
#ifndef ZEPDBFILES_H
#define ZEPDBFILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "zepstring.h"

namespace zepdb {

// An open descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            m_fd = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    int release() noexcept {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset() noexcept;

private:
    int m_fd = -1;
};

enum class LockMode { SHARED, EXCLUSIVE };

// Opens path read-only and locks it (flock), waiting at most
// ZEPDB_LOCK_WAIT_MS (574010). Writers go first: an exclusive lock that has
// to wait is marked on the file, and shared locks are not taken while a
// mark is there (docs/keydb-format.md, Locks). When another process
// replaced the file meanwhile, the new one is locked instead. 574031 when
// it does not exist, 574001 when it cannot be opened. With create, the file
// is opened for writing and made (mode 0600) when missing.
Fd lockFile(const std::string& path, LockMode mode, bool create = false);

// Tries once to turn the lock on fd into an exclusive one without waiting.
bool tryLockExclusive(int fd) noexcept;
void unlockFile(int fd) noexcept;

// True when fd and path name the same file.
bool sameFile(int fd, const std::string& path);

// The whole content of an open file (574008).
ZEPString readAll(int fd, const std::string& path);
// The whole content of a file; false when it does not exist (574008 on errors).
bool readIfExists(const std::string& path, ZEPString& out);

// Writes bytes to a new file at the temporary name temp of target (a stale
// one there is removed first), with the permission bits mode, and flushes
// it; the file writer's pieces do the work. Returns the open file, which the
// caller renames in its order (or removes on failure). tag names the table
// at the crash points; failure raises `error`.
Fd writeNewFile(const std::string& target, const std::string& temp, std::string_view bytes, mode_t mode,
                const char* tag, int error);
// The same into an open, empty file.
void writeInto(int fd, const std::string& path, std::string_view bytes, const char* tag, int error);

// Flushes a folder's entries (renames) to disk.
void syncFolder(const std::string& folder, int error);

std::string folderOf(const std::string& path);
std::string tempNameOf(const std::string& path);
// The permission bits of an existing file, else 0600.
mode_t modeOf(const std::string& path);

// Error text with the system's reason.
std::string withErrno(const std::string& text, int err);

// A crash-injection point: does nothing outside the tests' copy of the
// library (zepdbtesthooks.cpp).
void crashPoint(std::string_view name, std::string_view tag = {});

}  // namespace zepdb

#endif
