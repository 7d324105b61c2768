#include "zepp12file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "zepp12.h"
#include "zepp12internal.h"

using zepp12::fail;

namespace {

#ifdef ZEP_TEST_HOOKS
std::atomic<int> g_failAfter{0};
std::atomic<unsigned long> g_writes{0};
bool injected(ZEPP12File::Step step) {
    int expected = static_cast<int>(step);
    return g_failAfter.compare_exchange_strong(expected, 0);
}
#endif

[[noreturn]] void failErrno(const std::string& what, const std::string& path, int error) {
    fail(ZEPP12_ERR_IO, what + " " + path + ": " + std::strerror(error));
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, const unsigned char* data, size_t length) {
    while (length) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Renames from over to; with exclusive, never replaces an existing to.
int renameInto(const char* from, const char* to, bool exclusive) {
    if (!exclusive) return ::rename(from, to);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

}  // namespace

#ifdef ZEP_TEST_HOOKS
void ZEPP12File::failAfterForTest(Step step) { g_failAfter = static_cast<int>(step); }
unsigned long ZEPP12File::writeCountForTest() { return g_writes.load(); }
#endif

bool ZEPP12File::exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

ZEPBuffer ZEPP12File::read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT) fail(ZEPP12_ERR_NOT_FOUND, "no such file: " + path);
        failErrno("cannot open", path, error);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) failErrno("cannot inspect", path, errno);
    if (!S_ISREG(st.st_mode)) fail(ZEPP12_ERR_IO, "not a regular file: " + path);
    if (static_cast<unsigned long long>(st.st_size) > ZEPP12_MAX_INPUT)
        fail(ZEPP12_ERR_LIMIT, "file too large: " + path);
    ZEPBuffer out;
    out.reserve(static_cast<size_t>(st.st_size));
    unsigned char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            failErrno("cannot read", path, errno);
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > ZEPP12_MAX_INPUT) fail(ZEPP12_ERR_LIMIT, "file too large: " + path);
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

void ZEPP12File::write(const std::string& path, const void* data, size_t length, bool exclusive) {
    if (path.empty()) fail(ZEP_ERR_BAD_ARGUMENT, "no file name");
    if (!data && length) fail(ZEP_ERR_BAD_ARGUMENT, "no data");
    if (exclusive && exists(path)) fail(ZEPP12_ERR_ALREADY_EXISTS, "file exists: " + path);

    mode_t mode = 0600;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string folder = folderOf(path);
    std::string temp = folder + "/." + baseOf(path) + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) failErrno("cannot create a temporary file beside", path, errno);
    bool renamed = false;
    auto abandon = [&](const std::string& what, int error) {
        if (fd >= 0) ::close(fd);
        if (!renamed) ::unlink(temp.c_str());
        if (error == EEXIST && exclusive) fail(ZEPP12_ERR_ALREADY_EXISTS, "file exists: " + path);
        failErrno(what, path, error);
    };

    if (!writeAll(fd, static_cast<const unsigned char*>(data), length)) abandon("cannot write", errno);
#ifdef ZEP_TEST_HOOKS
    if (injected(Step::WRITTEN)) abandon("cannot flush (injected)", EIO);
#endif
    if (::fchmod(fd, mode) != 0) abandon("cannot set the mode of", errno);
    if (::fsync(fd) != 0) abandon("cannot flush", errno);
#ifdef ZEP_TEST_HOOKS
    if (injected(Step::SYNCED)) abandon("cannot replace (injected)", EIO);
#endif
    if (::close(fd) != 0) {
        fd = -1;
        abandon("cannot close", errno);
    }
    fd = -1;
    if (renameInto(temp.c_str(), path.c_str(), exclusive) != 0) abandon("cannot replace", errno);
    renamed = true;
#ifdef ZEP_TEST_HOOKS
    g_writes.fetch_add(1);
    if (injected(Step::RENAMED)) abandon("cannot flush the folder of (injected)", EIO);
#endif
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) abandon("cannot open the folder of", errno);
    int rc = ::fsync(dir);
    int error = errno;
    ::close(dir);
    if (rc != 0 && error != EINVAL) abandon("cannot flush the folder of", error);
}
