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

namespace {

// Writers go first. A writer that cannot have the exclusive lock at once
// marks its wait with a record lock (fcntl, of its open file description)
// on one byte far past the content; a reader does not take its shared lock
// while another open of the file carries that mark. So the readers already
// in finish, new ones wait behind the writer, and readers that keep coming
// cannot hold it off. Record locks and flock locks never meet on Linux, so
// the mark leaves the locks themselves (and other programs taking them)
// as they are. A mark is released with its descriptor, also when its
// process dies.
constexpr off_t kWriterMarkByte = off_t(1) << 62;

struct flock markRange(short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = kWriterMarkByte;
    range.l_len = 1;
    return range;
}

// The mark of a waiting writer on fd, released on every way out. A file
// system without record locks gives no mark: the writer waits as before.
class WriterMark {
public:
    WriterMark() = default;
    ~WriterMark() {
        if (m_fd < 0) return;
        struct flock range = markRange(F_UNLCK);
        ::fcntl(m_fd, F_OFD_SETLK, &range);
    }
    WriterMark(const WriterMark&) = delete;
    WriterMark& operator=(const WriterMark&) = delete;
    void set(int fd) noexcept {
        if (m_fd >= 0) return;
        struct flock range = markRange(F_RDLCK);
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) m_fd = fd;
    }

private:
    int m_fd = -1;
};

// True when another open of the file carries a waiting writer's mark.
bool writerWaiting(int fd) noexcept {
    struct flock range = markRange(F_WRLCK);
    return ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

}  // namespace

Fd lockFile(const std::string& path, LockMode mode, bool create) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(ZEPDB_LOCK_WAIT_MS);
    const bool shared = mode == LockMode::SHARED;
    const int op = (shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    unsigned pause = 1;
    for (;;) {
        Fd fd(create ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            int err = errno;
            if (err == ENOENT && !create) ZEP_THROW(ZEPDBException, ZEPDB_ERR_NOT_EXIST, "database does not exist: " + path);
            ZEP_THROW(ZEPDBException, ZEPDB_ERR_OPEN, withErrno("cannot open " + path, err));
        }
        {
            WriterMark mark;
            for (;;) {
                if (!(shared && writerWaiting(fd.get()))) {
                    if (::flock(fd.get(), op) == 0) break;
                    int err = errno;
                    if (err == EINTR) continue;
                    if (err != EWOULDBLOCK)
                        ZEP_THROW(ZEPDBException, ZEPDB_ERR_OPEN, withErrno("cannot lock " + path, err));
                    if (!shared) mark.set(fd.get());
                }
                if (clock::now() >= deadline)
                    ZEP_THROW(ZEPDBException, ZEPDB_ERR_BUSY, "database is busy: " + path);
                zep_sleep(pause);
                pause = std::min(pause * 2, 20u);
            }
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
