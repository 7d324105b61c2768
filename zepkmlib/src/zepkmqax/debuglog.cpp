// The debug call log, secure release of byte strings and companion names.
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "kmdebuglog.h"
#include "zepfilewriter.h"
#include "zepkm.h"
#include "zepmem.h"
#include "zeputility.h"

namespace {

struct ClosingLog : DebugCallLog {
    ~ClosingLog() { debugLogClose(*this); }
};

void closeLocked(DebugCallLog& log) {
    log.enabled.store(0);
    if (log.stream) std::fclose(log.stream);
    log.stream = nullptr;
    log.depth = 0;
    std::string().swap(log.line);
}

const std::string& buildLocked(DebugCallLog& log, const char* text, int kind) {
    char stamp[128];
    debugLogTimestamp(stamp);
    if (kind == -1) --log.depth;
    const char* mark = kind == 1 ? ">" : kind == -1 ? "<" : " ";
    std::string& line = log.line;
    line.clear();
    line += stamp;
    line += " | ";
    if (log.depth > 0) line.append(static_cast<size_t>(log.depth), ' ');
    line += mark;
    if (text) line += text;
    line += '\n';
    if (kind == 1) ++log.depth;
    return line;
}

}  // namespace

DebugCallLog& KMDebugCallLog() {
    static ClosingLog log;
    return log;
}

int debugLogOpen(DebugCallLog& log, const char* name) {
    if (!name) return 0;
    std::lock_guard<std::mutex> hold(log.lock);
    closeLocked(log);
    // Emptied as it is opened; never through a link, and its owner's alone.
    FILE* f = ZEPOpenLogFile("uvocdbg.log", true);
    if (!f) return 0;
    log.stream = f;
    log.depth = 0;
    log.enabled.store(1);
    return 1;
}

void debugLogClose(DebugCallLog& log) {
    std::lock_guard<std::mutex> hold(log.lock);
    closeLocked(log);
}

FILE* debugLogFile(DebugCallLog& log) {
    std::lock_guard<std::mutex> hold(log.lock);
    return log.stream;
}

void debugLogTimestamp(char* buffer) {
    if (!buffer) return;
    time_t now = std::time(nullptr);
    struct tm local;
    if (!::localtime_r(&now, &local) || std::strftime(buffer, 128, "%Y%m%d|%H:%M:%S", &local) == 0)
        buffer[0] = '\0';
}

std::string debugLogLine(DebugCallLog& log, const char* text, int kind) {
    std::lock_guard<std::mutex> hold(log.lock);
    return buildLocked(log, text, kind);
}

bool debugLogEnabled() noexcept { return KMDebugCallLog().enabled.load() != 0; }

void debugLogWrite(const char* text, int kind) noexcept {
    DebugCallLog& log = KMDebugCallLog();
    if (!log.enabled.load()) return;
    try {
        std::lock_guard<std::mutex> hold(log.lock);
        if (!log.stream) return;
        const std::string& line = buildLocked(log, text, kind);
        std::fwrite(line.data(), 1, line.size(), log.stream);
        std::fflush(log.stream);
    } catch (...) {
        // A line that cannot be built is not written.
    }
}

void debugLogNote(const char* text) noexcept { debugLogWrite(text, 0); }

void debugLogNotef(const char* format, ...) noexcept {
    if (!format || !debugLogEnabled()) return;
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    bool ok = n >= 0;
    std::string big;
    if (ok && static_cast<size_t>(n) >= sizeof small) {
        try {
            big.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(big.data(), big.size(), format, again);
        } catch (...) {
            ok = false;
        }
    }
    va_end(again);
    if (ok) debugLogWrite(big.empty() ? small : big.c_str(), 0);
}

DebugCallScope::DebugCallScope(const char* name) noexcept {
    try {
        m_name = name ? name : "";
    } catch (...) {
    }
    debugLogWrite(m_name.c_str(), 1);
}

DebugCallScope::~DebugCallScope() { debugLogWrite(m_name.c_str(), -1); }

void secureFree(void* data, size_t length) noexcept {
    if (!data || length == 0) return;
    ZEPKM_Free(data);  // which zeroes the whole block first
}

int getDerivedFileName(char* out, size_t outSize, const char* name, const char* extension) {
    return ZEPUtility::GetDerivedFileName(out, outSize, name, extension);
}
