// Runs a block in a child process traced from the test (ptrace), stopping
// it at the system calls that change files: to count them, to kill the child
// with SIGKILL at any one of them, or to act from outside while it waits
// there (hold its lock, start a call of another thread).
//
// A file-changing call is one that writes to a file (not a pipe, a socket
// or a device), opens with O_CREAT, O_TRUNC, O_WRONLY or O_RDWR, renames,
// links, removes, truncates, flushes (fsync, fdatasync) or changes a mode.
// The child is
// stopped at its entry, before the call runs, so killing it there leaves the
// files as the calls before it made them. Threads the block starts are not
// traced.
#ifndef ZEPKM_SYSCALLTRACE_H
#define ZEPKM_SYSCALLTRACE_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zepkmtest {

// A traced child stopped at the entry of a system call.
struct SyscallStop {
    pid_t pid = 0;
    long number = 0;
    uint64_t args[6] = {};
    bool changesFiles = false;
    // Among the file-changing calls, this one's number (from 1); for the
    // others, how many came before.
    unsigned fileChange = 0;
    // The C string the argument at index points to, read from the child.
    std::string stringArg(int index) const;
    // The file the descriptor in the argument at index names ("" if none).
    std::string fdPath(int index) const;
};

enum class StopAction { CONTINUE, KILL };

struct TracedRun {
    bool killed = false;      // killed at a stop
    int exitCode = -1;        // the block's result (0..255) when it ran to its end
    unsigned fileChanges = 0; // file-changing calls entered
};

// Runs body in a forked child that exits with body's result; onStop sees
// every file-changing call at its entry (every call, with allCalls) and
// decides, while the child waits, whether it goes on.
TracedRun runTraced(const std::function<int()>& body, const std::function<StopAction(const SyscallStop&)>& onStop = {},
                    bool allCalls = false);

// Kills the child at the entry of its n-th file-changing call; an n beyond
// their count lets it finish.
TracedRun runKilledAt(const std::function<int()>& body, unsigned n);

}  // namespace zepkmtest

#endif
