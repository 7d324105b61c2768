/*
 * Forks a child that asks to be traced, then resumes it from system call to system call and looks
 * at each entry stop. Every call entered is classified by number and arguments, the file-changing
 * ones are counted, and the caller's callback decides whether the child goes on or dies. The
 * argument readers go through /proc of the child, so they are meant for use inside the callback,
 * while the child waits. Killing at a chosen count is a thin layer over the same loop.
 */
#include "syscalltrace.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zepkmtest {

namespace {

// O_RDONLY is zero, so a plain read-only open matches none of these bits, while any single one of
// them is enough to count.
constexpr int kWriting = O_CREAT | O_TRUNC | O_WRONLY | O_RDWR;

// Reads from the child's memory; false when nothing could be read.
bool peek(pid_t pid, uint64_t address, void* out, size_t length) {
    const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The child's address serves as the file offset in its mem file.
    const ssize_t n = ::pread(fd, out, length, off_t(address));
    ::close(fd);
    // A short read counts as failure, so a range that runs into an unmapped page yields false even
    // though its first bytes were readable.
    return n == ssize_t(length);
}

// A descriptor of a file in a folder (not a pipe, socket or device).
bool namesAFile(pid_t pid, uint64_t fd) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(int(fd));
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    // readlink adds no terminator, so the length comes from n. Pipes and sockets read as
    // "pipe:[...]" or "socket:[...]", which the leading slash test rejects.
    if (n <= 0) return false;
    const std::string path(buf, size_t(n));
    return path[0] == '/' && path.rfind("/dev/", 0) != 0 && path.rfind("/proc/", 0) != 0;
}

bool changesFiles(pid_t pid, long nr, const uint64_t* a) {
    switch (nr) {
        case SYS_write:
        case SYS_pwrite64:
        case SYS_writev:
        case SYS_pwritev:
        case SYS_pwritev2:
            // Descriptors 0 to 2 are left out even when they are redirected to a file, so the
            // block's console output does not shift the count.
            return a[0] > 2 && namesAFile(pid, a[0]);
        case SYS_openat:
            return (a[2] & kWriting) != 0;
#ifdef SYS_open
        case SYS_open:
            return (a[1] & kWriting) != 0;
#endif
#ifdef SYS_creat
        case SYS_creat:
            return true;
#endif
        case SYS_openat2: {
            // openat2 passes a pointer to a structure, not the flags themselves; the flags are its
            // first 64-bit field.
            uint64_t flags = 0;
            return peek(pid, a[2], &flags, sizeof flags) && (flags & kWriting) != 0;
        }
#ifdef SYS_rename
        case SYS_rename:
#endif
        case SYS_renameat:
        case SYS_renameat2:
#ifdef SYS_unlink
        case SYS_unlink:
#endif
        case SYS_unlinkat:
#ifdef SYS_link
        case SYS_link:
#endif
        case SYS_linkat:
#ifdef SYS_symlink
        case SYS_symlink:
#endif
        case SYS_symlinkat:
#ifdef SYS_mkdir
        case SYS_mkdir:
#endif
        case SYS_mkdirat:
#ifdef SYS_rmdir
        case SYS_rmdir:
#endif
        // These count by number alone, at entry, so a call that goes on to fail is counted too.
        case SYS_truncate:
        case SYS_ftruncate:
        case SYS_fallocate:
        case SYS_fsync:
        case SYS_fdatasync:
#ifdef SYS_chmod
        case SYS_chmod:
#endif
        case SYS_fchmod:
        case SYS_fchmodat:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string SyscallStop::stringArg(int index) const {
    std::string out;
    char chunk[64];
    // The size is checked once per 64-byte chunk, so an unterminated string ends at PATH_MAX
    // bytes.
    for (uint64_t at = args[index]; out.size() < PATH_MAX; at += sizeof chunk) {
        // The string may end before a page that cannot be read: byte by byte then.
        if (!peek(pid, at, chunk, sizeof chunk)) {
            for (size_t i = 0; i < sizeof chunk; ++i) {
                char c;
                if (!peek(pid, at + i, &c, 1) || c == '\0') return out;
                out += c;
            }
            continue;
        }
        const void* end = std::memchr(chunk, '\0', sizeof chunk);
        if (end) return out.append(chunk, static_cast<const char*>(end) - chunk);
        out.append(chunk, sizeof chunk);
    }
    return out;
}

// A value that is no open descriptor, such as AT_FDCWD (-100), has no link under fd and gives "".
std::string SyscallStop::fdPath(int index) const {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(int(args[index]));
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

TracedRun runTraced(const std::function<int()>& body, const std::function<StopAction(const SyscallStop&)>& onStop,
                    bool allCalls) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The stop raised after this holds the child until the parent has set its options; without
        // it the first calls of body could run unseen.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(120);
        ::raise(SIGSTOP);
        // Stays 121 when body throws.
        int rc = 121;
        try {
            rc = body();
        } catch (...) {
        }
        // No exit handlers: the parent's state is not the child's to tear down.
        ::_exit(rc & 0xFF);
    }
    TracedRun run;
    int status = 0;
    if (::waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) throw std::runtime_error("child did not stop");
    // TRACESYSGOOD sets bit 0x80 in the signal of a system call stop, which tells it from a real
    // SIGTRAP. EXITKILL ends the child if the test process dies.
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
        throw std::runtime_error("ptrace options refused");
    int deliver = 0;
    bool killedHere = false;
    for (;;) {
        if (!killedHere) ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long(deliver)));
        deliver = 0;
        if (::waitpid(pid, &status, __WALL) != pid) {
            if (errno == EINTR) continue;
            throw std::runtime_error("lost the traced child");
        }
        if (WIFEXITED(status)) {
            run.exitCode = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status)) {
            // A child that dies from a signal of its own leaves killed false and exitCode at -1.
            run.killed = killedHere;
            break;
        }
        if (!WIFSTOPPED(status) || killedHere) continue;
        const int signal = WSTOPSIG(status);
        // Other signals are handed on at the next resume, so the child's own handlers still work.
        if (signal != (SIGTRAP | 0x80)) {
            if (signal != SIGTRAP && signal != SIGSTOP) deliver = signal;
            continue;
        }
        struct __ptrace_syscall_info info;
        std::memset(&info, 0, sizeof info);
        // A call stops the child at entry and again at exit; only the entry passes, so each call
        // counts once.
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY)
            continue;
        SyscallStop stop;
        stop.pid = pid;
        stop.number = long(info.entry.nr);
        std::memcpy(stop.args, info.entry.args, sizeof stop.args);
        stop.changesFiles = changesFiles(pid, stop.number, stop.args);
        if (stop.changesFiles) ++run.fileChanges;
        // After two file-changing calls, a read seen with allCalls carries 2 and the next write
        // carries 3.
        stop.fileChange = run.fileChanges;
        if (!onStop || (!stop.changesFiles && !allCalls)) continue;
        if (onStop(stop) == StopAction::KILL) {
            ::kill(pid, SIGKILL);
            // From here the loop only waits for the child's end and resumes nothing.
            killedHere = true;
        }
    }
    return run;
}

// With n = 3 the first two file-changing calls have run and the third has not. An n of 0 matches
// no stop, since counting starts at 1.
TracedRun runKilledAt(const std::function<int()>& body, unsigned n) {
    return runTraced(body, [n](const SyscallStop& stop) {
        return stop.fileChange == n ? StopAction::KILL : StopAction::CONTINUE;
    });
}

}  // namespace zepkmtest
