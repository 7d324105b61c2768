// The password prompt on the controlling terminal.
#include <pthread.h>
#include <signal.h>
#include <termios.h>

#include <cstdio>
#include <mutex>

#include "kmdebuglog.h"
#include "zepkm.h"
#include "zepmem.h"

namespace {
constexpr size_t kAnswerMax = 256;
std::mutex g_promptLock;  // one prompt on the terminal at a time
}  // namespace

char* promptPassword(const char* prompt) {
    std::lock_guard<std::mutex> hold(g_promptLock);
    char name[L_ctermid];
    if (!::ctermid(name)) return nullptr;
    FILE* tty = std::fopen(name, "r+");
    if (!tty) return nullptr;
    std::setvbuf(tty, nullptr, _IONBF, 0);
    const int fd = ::fileno(tty);

    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTSTP);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    // Never read a password with echo on: without the terminal's attributes
    // there is no prompt.
    struct termios saved;
    bool quiet = ::tcgetattr(fd, &saved) == 0;
    if (quiet) {
        struct termios noEcho = saved;
        noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        quiet = ::tcsetattr(fd, TCSAFLUSH, &noEcho) == 0;
    }

    char answer[kAnswerMax + 1];
    size_t n = 0;
    if (quiet) {
        std::fputs(prompt ? prompt : "", tty);
        zep_memset(answer, 0, sizeof answer, nullptr);
        std::fflush(tty);
        int c;
        while ((c = std::fgetc(tty)) != EOF && c != '\n') {
            if (n < kAnswerMax) answer[n++] = static_cast<char>(c);
        }
        answer[n] = '\0';
        std::fflush(tty);
        std::fputc('\n', tty);  // the Enter was not echoed
        ::tcsetattr(fd, TCSAFLUSH, &saved);
    } else {
        answer[0] = '\0';
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::fclose(tty);

    char* copy = n ? ZEPKM_Strdup(answer) : nullptr;
    zep_memset(answer, 0, sizeof answer, nullptr);
    return copy;
}
