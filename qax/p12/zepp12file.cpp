/*
 * Reads a whole file into memory under a size limit, and writes one by way of a temporary file
 * that takes the place of the target only when it is complete. A write settles the permissions,
 * fills and syncs the temporary file, commits it and then flushes the folder, so a failure before
 * the commit leaves the old file in place.
 */
#include "zepp12file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "zepfilewriter.h"
#include "zepp12.h"
#include "zepp12internal.h"

using zepp12::fail;

namespace {

#ifdef ZEP_TEST_HOOKS
std::atomic<int> g_failAfter{0};
std::atomic<unsigned long> g_writes{0};
bool injected(ZEPP12File::Step step) {
    // Fires once: a matching step is swapped for 0, so the next write passes again.
    int expected = static_cast<int>(step);
    return g_failAfter.compare_exchange_strong(expected, 0);
}
#endif

[[noreturn]] void failErrno(int number, const std::string& what, const std::string& path, int error) {
    fail(number, what + " " + path + ": " + std::strerror(error));
}

}  // namespace

#ifdef ZEP_TEST_HOOKS
void ZEPP12File::failAfterForTest(Step step) { g_failAfter = static_cast<int>(step); }
unsigned long ZEPP12File::writeCountForTest() { return g_writes.load(); }
#endif

// Uses lstat, so a symbolic link counts as existing even when its target is missing.
bool ZEPP12File::exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

ZEPBuffer ZEPP12File::read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        int error = errno;
        if (error == ENOENT) fail(ZEPP12_ERR_NOT_FOUND, "no such file: " + path);
        failErrno(ZEPP12_ERR_READ, "cannot open", path, error);
    }
    // Closes the descriptor on every way out, exceptions included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) failErrno(ZEPP12_ERR_READ, "cannot inspect", path, errno);
    if (!S_ISREG(st.st_mode)) fail(ZEPP12_ERR_READ, "not a regular file: " + path);
    if (static_cast<unsigned long long>(st.st_size) > ZEPP12_MAX_INPUT)
        fail(ZEPP12_ERR_LIMIT, "file too large: " + path);
    ZEPBuffer out;
    out.reserve(static_cast<size_t>(st.st_size));
    unsigned char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            failErrno(ZEPP12_ERR_READ, "cannot read", path, errno);
        }
        if (n == 0) break;
        // Checked again while reading, since the file may grow after fstat.
        if (out.size() + static_cast<size_t>(n) > ZEPP12_MAX_INPUT) fail(ZEPP12_ERR_LIMIT, "file too large: " + path);
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

void ZEPP12File::write(const std::string& path, const void* data, size_t length, bool exclusive) {
    if (path.empty()) fail(ZEP_ERR_BAD_ARGUMENT, "no file name");
    if (!data && length) fail(ZEP_ERR_BAD_ARGUMENT, "no data");
    // An early answer only; a file that appears later is caught by the exclusive commit, whose
    // EEXIST becomes the same error below.
    if (exclusive && exists(path)) fail(ZEPP12_ERR_ALREADY_EXISTS, "file exists: " + path);

    mode_t mode = 0600;
    struct stat st;
    // A regular file that is replaced passes its permissions on; anything else gets 0600.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

    // Through the file writer's pieces, so that the test hooks can fail the
    // steps between them.
    try {
        ZEPCheckWriteTarget(path);
        // Stays at 0600 while the data is written, and gets its final mode afterwards.
        ZEPTemporaryFile temporary(path, 0600);
        temporary.write(data, length);
#ifdef ZEP_TEST_HOOKS
        if (injected(Step::WRITTEN)) failErrno(ZEPP12_ERR_WRITE, "cannot flush (injected)", path, EIO);
#endif
        temporary.setMode(mode);
        temporary.sync();
#ifdef ZEP_TEST_HOOKS
        if (injected(Step::SYNCED)) failErrno(ZEPP12_ERR_WRITE, "cannot replace (injected)", path, EIO);
#endif
        temporary.commit(exclusive);
    } catch (const ZEPFileException& e) {
        if (exclusive && e.getSystemError() == EEXIST) fail(ZEPP12_ERR_ALREADY_EXISTS, "file exists: " + path);
        fail(ZEPP12_ERR_WRITE, e.getText());
    }
#ifdef ZEP_TEST_HOOKS
    g_writes.fetch_add(1);
    if (injected(Step::RENAMED)) failErrno(ZEPP12_ERR_WRITE, "cannot flush the folder of (injected)", path, EIO);
#endif
    // The new file is in place; a folder that cannot be flushed is no
    // failure of the write.
    try {
        // Makes the new folder entry durable, not just the file's data.
        ZEPSyncFolder(ZEPFolderOf(path));
    } catch (const ZEPFileException&) {
    }
}
