/*
 * Replaces a file as a whole, so that readers of its name see the old content or the new. Bytes go
 * to a new file with a random name beside the target, are flushed, and then take over the target's
 * name by rename. ZEPWriteFileAtomic runs these steps in order, and ZEPTemporaryFile removes the
 * unfinished file when a step throws. An flock on the randomly named file tells
 * ZEPRemoveStaleTemporaries that its writer is still at work.
 */
#include "zepfilewriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The infix, the length and the alphabet are used both to make names and to recognise them. A
// change to one means that files left by an earlier build are no longer matched by the cleaner.
constexpr char kTemporaryInfix[] = ".tmp.";
constexpr size_t kRandomLength = 6;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// An err of 0 marks a refusal by this code rather than by the system, and then no strerror text is
// added.
[[noreturn]] void fail(int error, const std::string& what, const std::string& path, int err) {
    std::string text = what + " " + path;
    if (err) text += std::string(": ") + std::strerror(err);
    throw ZEPFileException(__FILE__, __LINE__, error, text, err);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string randomSuffix() {
    unsigned char bytes[kRandomLength];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or deliver fewer bytes than asked, so the loop continues
        // from what it has.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(ZEP_ERR_FILE_CREATE, "no random name for a file beside", "", errno);
        }
        got += size_t(n);
    }
    std::string s(kRandomLength, 'A');
    // The minus one leaves out the terminating zero, giving indexes 0 to 61: a byte of 65 yields
    // 3, the letter D.
    for (size_t i = 0; i < kRandomLength; ++i) s[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
    return s;
}

bool lockNow(int fd) noexcept {
    for (;;) {
        // Does not wait: a lock held through another open of the file gives false at once. The
        // lock belongs to the open file and ends when its last descriptor is closed.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Compares device and inode to learn whether the name still leads to the open file. Using lstat
// means a symbolic link put at that name does not count as a match.
bool sameFile(int fd, const std::string& path) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// O_EXCL makes an existing name, even a dangling link, fail with EEXIST. Callers read errno after
// a negative result, so it must reach them unchanged.
int createExclusive(const std::string& path, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

void ZEPWriteAll(int fd, const void* data, size_t length, const std::string& path) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(ZEP_ERR_FILE_WRITE, "cannot write", path, errno);
        }
        // write may take just a part: if 4 of 10 bytes were taken, the next round offers the
        // remaining 6.
        p += n;
        length -= size_t(n);
    }
}

void ZEPSyncFile(int fd, const std::string& path) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) fail(ZEP_ERR_FILE_WRITE, "cannot flush", path, errno);
    }
}

void ZEPSyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(ZEP_ERR_FILE_WRITE, "cannot open the folder", folder, errno);
    int rc;
    while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    // Saved before close, which may set errno itself.
    const int err = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; their renames are as durable
    // as they get.
    if (rc != 0 && err != EINVAL) fail(ZEP_ERR_FILE_WRITE, "cannot flush the folder", folder, err);
}

// Gives "." for "a.txt", "/" for "/a.txt" and "/srv" for "/srv/a.txt", so the result can always be
// opened as a folder.
std::string ZEPFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void ZEPCheckWriteTarget(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, where stat would report the file behind it. A target that
    // does not exist yet is accepted.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        fail(ZEP_ERR_FILE_CREATE, "cannot inspect", path, errno);
    }
    if (S_ISLNK(st.st_mode)) fail(ZEP_ERR_FILE_CREATE, "refusing to write through the symbolic link", path, 0);
    if (!S_ISREG(st.st_mode)) fail(ZEP_ERR_FILE_CREATE, "not a regular file:", path, 0);
}

bool ZEPIsTemporaryName(const std::string& name, const std::string& targetName) {
    const size_t prefix = targetName.size() + sizeof kTemporaryInfix - 1;
    // For the target "a.txt" the prefix is 5 + 5 = 10, so just names of 16 characters such as
    // "a.txt.tmp.Ab3xYz" go on. The length test comes first because compare throws when its start
    // lies beyond the end.
    if (name.size() != prefix + kRandomLength || name.compare(0, targetName.size(), targetName) != 0 ||
        name.compare(targetName.size(), sizeof kTemporaryInfix - 1, kTemporaryInfix) != 0)
        return false;
    for (size_t i = prefix; i < name.size(); ++i)
        if (!std::strchr(kAlphabet, name[i])) return false;
    return true;
}

// Cleaning is best effort: a folder or file that cannot be opened is passed over, exceptions end
// the scan quietly, and the result counts the files removed.
size_t ZEPRemoveStaleTemporaries(const std::string& target) noexcept {
    size_t removed = 0;
    try {
        const std::string folder = ZEPFolderOf(target);
        const std::string targetName = baseOf(target);
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return 0;
        std::string prefix = folder == "/" ? "/" : folder + "/";
        while (struct dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (!ZEPIsTemporaryName(name, targetName)) continue;
            const std::string path = prefix + name;
            // O_NONBLOCK keeps a FIFO of a matching name from stalling the open; the regular-file
            // test below then skips it.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st;
            // A writer at work holds its lock; only a file no one holds, and
            // still the one of that name, goes.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockNow(fd) && sameFile(fd, path) &&
                ::unlink(path.c_str()) == 0)
                ++removed;
            ::close(fd);
        }
        ::closedir(dir);
    } catch (...) {
    }
    return removed;
}

ZEPTemporaryFile::ZEPTemporaryFile(const std::string& target, mode_t mode) : m_target(target) {
    // Each attempt draws a new suffix. A name already taken leads to the next attempt, while other
    // creation errors end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = target + kTemporaryInfix + randomSuffix();
        const int fd = createExclusive(path, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail(ZEP_ERR_FILE_CREATE, "cannot create a file beside", target, errno);
        }
        // Locked before anything is written; a cleaner that removed the
        // name in the moment between is answered by taking another.
        if (lockNow(fd) && sameFile(fd, path)) {
            m_fd = fd;
            m_path = std::move(path);
            m_owned = true;
            return;
        }
        ::close(fd);
    }
    fail(ZEP_ERR_FILE_CREATE, "cannot create a file beside", target, EEXIST);
}

ZEPTemporaryFile::ZEPTemporaryFile(const std::string& target, const std::string& temporaryPath, mode_t mode)
    : m_target(target) {
    // The caller fixes the name here, so a leftover from an earlier run is removed first. Creation
    // is still exclusive, and a file that appears in between makes it fail.
    if (::unlink(temporaryPath.c_str()) != 0 && errno != ENOENT)
        fail(ZEP_ERR_FILE_CREATE, "cannot remove", temporaryPath, errno);
    const int fd = createExclusive(temporaryPath, mode);
    if (fd < 0) fail(ZEP_ERR_FILE_CREATE, "cannot create", temporaryPath, errno);
    m_fd = fd;
    m_path = temporaryPath;
    m_owned = true;
}

ZEPTemporaryFile::~ZEPTemporaryFile() { discard(); }

ZEPTemporaryFile::ZEPTemporaryFile(ZEPTemporaryFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_path(std::move(other.m_path)), m_fd(other.m_fd), m_owned(other.m_owned) {
    // The source must give up both descriptor and ownership, or its destructor would close and
    // unlink what now belongs here.
    other.m_fd = -1;
    other.m_owned = false;
}

ZEPTemporaryFile& ZEPTemporaryFile::operator=(ZEPTemporaryFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is removed before the other is taken over. Without the self test
        // above, this would delete the very file being assigned.
        discard();
        m_target = std::move(other.m_target);
        m_path = std::move(other.m_path);
        m_fd = other.m_fd;
        m_owned = other.m_owned;
        other.m_fd = -1;
        other.m_owned = false;
    }
    return *this;
}

void ZEPTemporaryFile::discard() noexcept {
    // Removed while still open and locked, so no cleaner takes it meanwhile.
    if (m_owned && !m_path.empty()) ::unlink(m_path.c_str());
    // Clearing both fields makes a repeated call harmless, as when the destructor runs after an
    // explicit discard.
    m_owned = false;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void ZEPTemporaryFile::write(const void* data, size_t length) {
    if (m_fd < 0) fail(ZEP_ERR_FILE_WRITE, "cannot write the closed file", m_path, EBADF);
    ZEPWriteAll(m_fd, data, length, m_path);
}

void ZEPTemporaryFile::setMode(mode_t mode) {
    if (m_fd < 0 || ::fchmod(m_fd, mode) != 0) fail(ZEP_ERR_FILE_WRITE, "cannot set the mode of", m_path, errno);
}

void ZEPTemporaryFile::sync() {
    if (m_fd < 0) fail(ZEP_ERR_FILE_WRITE, "cannot flush the closed file", m_path, EBADF);
    ZEPSyncFile(m_fd, m_path);
}

void ZEPTemporaryFile::commit(bool noReplace) {
    try {
        ZEPCheckWriteTarget(m_target);
    } catch (const ZEPFileException& e) {
        // The check reports a creation error; at this stage it is passed on as a write error with
        // the same text and system error.
        throw ZEPFileException(__FILE__, __LINE__, ZEP_ERR_FILE_WRITE, e.getText(), e.getSystemError());
    }
    if (!noReplace) {
        // rename swaps the name in one step, so the old target stays whole if the call fails.
        if (::rename(m_path.c_str(), m_target.c_str()) != 0) fail(ZEP_ERR_FILE_WRITE, "cannot replace", m_target, errno);
    } else if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) fail(ZEP_ERR_FILE_WRITE, "cannot create", m_target, errno);
        // File systems without RENAME_NOREPLACE: a link fails on an existing
        // name too.
        if (::link(m_path.c_str(), m_target.c_str()) != 0) fail(ZEP_ERR_FILE_WRITE, "cannot create", m_target, errno);
        ::unlink(m_path.c_str());
    }
    // Reached on success alone: a commit that throws leaves the file owned, and the destructor
    // removes it. Once renamed, the old name must not be unlinked, as it is no longer ours.
    m_owned = false;
}

// The caller must close the returned descriptor, which is -1 if none was open. The name stays
// owned, so the file is still removed at destruction unless commit succeeds.
int ZEPTemporaryFile::takeDescriptor() noexcept {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void ZEPTemporaryFile::close() {
    if (m_fd < 0) return;
    const int fd = m_fd;
    // Forgotten before closing, so a failure cannot lead to a second close of a number that may
    // have been reused. On Linux the descriptor is gone even after EINTR, which therefore counts
    // as closed.
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(ZEP_ERR_FILE_WRITE, "cannot close", m_path, errno);
}

// Reports failure by a null result with errno set instead of throwing. A symbolic link at the path
// is refused, and a new file is open to its owner alone.
FILE* ZEPOpenLogFile(const char* path, bool truncate) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (truncate) flags |= O_TRUNC;
    int fd;
    while ((fd = ::open(path, flags, 0600)) < 0 && errno == EINTR) {
    }
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "a");
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

// The target becomes a new file with the given mode, reduced by the umask, and does not keep the
// mode of the one it replaces. Null data with length 0 writes an empty file.
void ZEPWriteFileAtomic(const std::string& path, const void* data, size_t length, mode_t mode) {
    if (path.empty()) fail(ZEP_ERR_FILE_CREATE, "no file name", "", 0);
    if (!data && length) fail(ZEP_ERR_FILE_WRITE, "no bytes for", path, 0);
    ZEPCheckWriteTarget(path);
    ZEPTemporaryFile file(path, mode);
    file.write(data, length);
    // Flushed before the rename; otherwise a crash could leave the target's name on a file whose
    // bytes never reached the disk.
    file.sync();
    file.commit();
    // The new file is in place: a folder that cannot be flushed leaves the
    // rename as durable as the file system makes it, and is no failure of
    // the write.
    try {
        ZEPSyncFolder(ZEPFolderOf(path));
    } catch (const ZEPFileException&) {
    }
}
