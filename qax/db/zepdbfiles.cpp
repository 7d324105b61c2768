#include "zepdbfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "zepdbconnection.h"
#include "zepdberror.h"
#include "zepexception.h"
#include "zepfilewriter.h"
#include "zepsys.h"

namespace zepdb {

void Fd::reset() noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

std::string withErrno(const std::string& text, int err) { return text + ": " + std::strerror(err); }

bool sameFile(int fd, const std::string& path) {
    struct stat a, b;
    if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Fd lockFile(const std::string& path, LockMode mode, bool create) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ZEPDB_LOCK_WAIT_MS);
    const int op = (mode == LockMode::SHARED ? LOCK_SH : LOCK_EX) | LOCK_NB;
    unsigned pause = 1;
    for (;;) {
        Fd fd(create ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            int err = errno;
            if (err == ENOENT && !create) ZEP_THROW(ZEPDBException, ZEPDB_ERR_NOT_EXIST, "database does not exist: " + path);
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_OPEN, withErrno("cannot open " + path, err));
        }
        while (::flock(fd.get(), op) != 0) {
            int err = errno;
            if (err == EINTR) continue;
            if (err != EWOULDBLOCK)
                ZEP_THROW(ZEPDBException, ZEPDB_ERR_OPEN, withErrno("cannot lock " + path, err));
            if (clock::now() >= deadline)
                ZEP_THROW(ZEPDBException, ZEPDB_ERR_BUSY, "database is busy: " + path);
            zep_sleep(pause);
            pause = std::min(pause * 2, 20u);
        }
        // A commit renames a new file over the old one; a lock on the old one
        // guards nothing, so lock whatever the name holds now.
        if (sameFile(fd.get(), path)) return fd;
        if (clock::now() >= deadline) ZEP_THROW(ZEPDBException, ZEPDB_ERR_BUSY, "database is busy: " + path);
    }
}

bool tryLockExclusive(int fd) noexcept {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void unlockFile(int fd) noexcept {
    while (::flock(fd, LOCK_UN) != 0 && errno == EINTR) {
    }
}

ZEPString readAll(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) ZEP_THROW(ZEPDBException, ZEPDB_ERR_READ, withErrno("cannot inspect " + path, errno));
    // Read to the end whatever the size said; it only sizes the first read.
    ZEPString out(size_t(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    size_t at = 0;
    for (;;) {
        if (at == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::pread(fd, out.data() + at, out.size() - at, off_t(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_READ, withErrno("cannot read " + path, errno));
        }
        if (n == 0) break;
        at += size_t(n);
    }
    out.resize(at);
    return out;
}

bool readIfExists(const std::string& path, ZEPString& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return false;
        ZEP_THROW(ZEPDBException, ZEPDB_ERR_READ, withErrno("cannot open " + path, errno));
    }
    out = readAll(fd.get(), path);
    return true;
}

namespace {

// Runs a step of the file writer, raising its failure as `error`.
template <class F>
void asDb(int error, F&& step) {
    try {
        step();
    } catch (const ZEPFileException& e) {
        ZEP_THROW(ZEPDBException, error, e.getText());
    }
}

}  // namespace

void writeInto(int fd, const std::string& path, std::string_view bytes, const char* tag, int error) {
    const size_t half = bytes.size() / 2;
    asDb(error, [&] { ZEPWriteAll(fd, bytes.data(), half, path); });
    crashPoint("tmp-half-written", tag);
    asDb(error, [&] { ZEPWriteAll(fd, bytes.data() + half, bytes.size() - half, path); });
    crashPoint("tmp-written", tag);
    asDb(error, [&] { ZEPSyncFile(fd, path); });
    crashPoint("tmp-synced", tag);
}

Fd writeNewFile(const std::string& target, const std::string& temp, std::string_view bytes, mode_t mode,
                const char* tag, int error) {
    ZEPTemporaryFile file;
    asDb(error, [&] {
        file = ZEPTemporaryFile(target, temp, 0600);
        file.setMode(mode);
    });
    writeInto(file.descriptor(), temp, bytes, tag, error);
    // The caller renames it in its order, or removes it on failure.
    file.release();
    return Fd(file.takeDescriptor());
}

void syncFolder(const std::string& folder, int error) {
    asDb(error, [&] { ZEPSyncFolder(folder); });
}

std::string folderOf(const std::string& path) { return ZEPFolderOf(path); }

std::string tempNameOf(const std::string& path) { return path + ".tmp"; }

mode_t modeOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
    return 0600;
}

}  // namespace zepdb
