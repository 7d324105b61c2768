// The password prompt, on a real pseudo-terminal that a child process holds
// as its controlling terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "zepkm.h"

namespace {

struct PromptOutcome {
    bool answered = false;   // the child reported
    bool null = false;       // the prompt returned null
    std::string answer;
    bool restored = false;   // terminal attributes as before
    std::string screen;      // what the terminal showed
};

bool sameAttributes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads what is there within the time; false on end of file or error.
bool readSome(int fd, std::string& into, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return true;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

// Reads until end of file (the child exited), at most for the time.
void readToEnd(int fd, std::string& into, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline)
        if (!readSome(fd, into, 100)) return;
}

// The child: makes the pseudo-terminal its controlling terminal, prompts,
// and reports "<restored><null><answer>" through the pipe.
[[noreturn]] void child(int slave, int report, bool withTerminal) {
    ::setsid();
    if (withTerminal) ::ioctl(slave, TIOCSCTTY, 0);
    termios before{}, after{};
    ::tcgetattr(slave, &before);
    char* answer = ZEPKM_GetPassword("Password: ");
    ::tcgetattr(slave, &after);
    std::string msg;
    msg += sameAttributes(before, after) && (after.c_lflag & ECHO) ? '1' : '0';
    msg += answer ? '0' : '1';
    if (answer) msg += answer;
    ZEPKM_Free(answer);
    writeAll(report, msg);
    ::_exit(0);
}

PromptOutcome prompt(const std::string& typed, bool withTerminal = true) {
    PromptOutcome out;
    int master = -1, slave = -1, pipeFds[2];
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ::pipe(pipeFds) != 0) return out;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::close(pipeFds[0]);
        child(slave, pipeFds[1], withTerminal);
    }
    ::close(slave);
    ::close(pipeFds[1]);
    if (withTerminal) {
        // Answer once the prompt shows (echo is off by then).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (out.screen.find("Password: ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            if (!readSome(master, out.screen, 100)) break;
        writeAll(master, typed + "\n");
    }
    std::string report;
    readToEnd(pipeFds[0], report, 20);
    readToEnd(master, out.screen, 5);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    ::close(pipeFds[0]);
    if (report.size() >= 2) {
        out.answered = true;
        out.restored = report[0] == '1';
        out.null = report[1] == '1';
        out.answer = report.substr(2);
    }
    return out;
}

}  // namespace

TEST(PasswordPrompt, AnswersOnTheControllingTerminal) {
    struct Case {
        std::string typed;
        bool null;
        std::string answer;
    } cases[] = {
        {"s3cret pass%word", false, "s3cret pass%word"},
        {std::string(256, 'k'), false, std::string(256, 'k')},
        {std::string(200, 'a') + std::string(100, 'b'), false, std::string(200, 'a') + std::string(56, 'b')},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.size());
        PromptOutcome o = prompt(c.typed);
        ASSERT_TRUE(o.answered);
        EXPECT_EQ(o.null, c.null);
        EXPECT_EQ(o.answer, c.answer);
        EXPECT_TRUE(o.restored);
        EXPECT_NE(o.screen.find("Password: "), std::string::npos);
        // Echo was off: the typed answer never appeared on the terminal.
        if (!c.typed.empty()) {
            EXPECT_EQ(o.screen.find(c.typed.substr(0, 16)), std::string::npos) << o.screen;
        }
    }
}

TEST(PasswordPrompt, NoControllingTerminalGivesNull) {
    PromptOutcome o = prompt("", false);
    ASSERT_TRUE(o.answered);
    EXPECT_TRUE(o.null);
    EXPECT_EQ(o.screen.find("Password: "), std::string::npos);
}
