/*
 * Writes timestamped one-line records to a log file or stderr, and rotates the file by size.
 * turnOn opens the stream and sets limits and masks, write appends a record and then rotates if
 * needed, and turnOff closes the stream. m_lock guards the stream, file name and sizes; the
 * enabled flag is atomic, so write can test it before taking the lock. Functions ending in Locked
 * expect m_lock to be held.
 */
#include "zeptrace.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zepfilewriter.h"

namespace {
// Built before, and destroyed after, the static objects of every unit
// without a priority: the libraries above trace from theirs, also when
// their objects and the platform's are linked into one program.
ZEPTrace g_defaultTrace __attribute__((init_priority(101)));
}  // namespace

// An address constant, set before any constructor runs, so the pointer is valid during early
// static initialization.
ZEPTrace* ZEPTrace::s_defaultTracePtr = &g_defaultTrace;

ZEPTrace::ZEPTrace() = default;

ZEPTrace::~ZEPTrace() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_enabled.store(0);
    closeLocked();
}

void ZEPTrace::closeLocked() {
    if (m_stream && m_ownStream) std::fclose(static_cast<FILE*>(m_stream));
    m_stream = nullptr;
    m_ownStream = false;
}

int ZEPTrace::turnOn(int /*mode*/, uint32_t components, uint32_t levels, const char* file,
                     size_t maxSize, int maxFiles) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_enabled.store(0);
    closeLocked();
    if (file && *file) {
        FILE* f = ZEPOpenLogFile(file, false);
        if (!f) return 0;
        m_stream = f;
        m_ownStream = true;
        m_fileName = file;
        struct stat st;
        // Bytes the file already holds count towards maxSize, so the limit also covers earlier
        // runs.
        m_written = (::fstat(fileno(f), &st) == 0) ? static_cast<size_t>(st.st_size) : 0;
    } else {
        m_stream = stderr;
        m_ownStream = false;
        m_fileName.clear();
        m_written = 0;
    }
    m_maxSize = maxSize;
    m_maxFiles = maxFiles < 1 ? 1 : maxFiles;
    m_componentMask.store(components);
    m_levelMask.store(levels);
    // Set last, once the stream, limits and masks are in place, since write tests this flag before
    // it takes the lock.
    m_enabled.store(1);
    return 1;
}

int ZEPTrace::turnOnEnv(const char* variable, int mode, uint32_t components, uint32_t levels) {
    if (!variable) return 0;
    // secure_getenv returns null in set-user-ID and similar privileged runs, so the variable has
    // no effect there.
    const char* file = ::secure_getenv(variable);
    if (!file || !*file) return 0;
    return turnOn(mode, components, levels, file, 26214400, 2);
}

int ZEPTrace::turnOnEnvWithFile(const char* file, int mode, uint32_t components, uint32_t levels) {
    if (!file || !*file) return 0;
    return turnOn(mode, components, levels, file, 26214400, 2);
}

int ZEPTrace::turnOff() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_enabled.store(0);
    closeLocked();
    return 0;
}

void ZEPTrace::rotateLocked() {
    if (!m_ownStream || m_fileName.empty() || m_maxSize == 0 || m_written < m_maxSize) return;
    std::fclose(static_cast<FILE*>(m_stream));
    m_stream = nullptr;
    // Keep m_maxFiles files: name, name.1, ..., name.(m_maxFiles-1).
    for (int i = m_maxFiles - 1; i >= 1; --i) {
        // Works from the oldest name down, since rename replaces its target: with m_maxFiles 3,
        // name.1 becomes name.2, then name becomes name.1.
        std::string to = m_fileName + "." + std::to_string(i);
        std::string from = (i == 1) ? m_fileName : m_fileName + "." + std::to_string(i - 1);
        std::rename(from.c_str(), to.c_str());
    }
    if (m_maxFiles == 1) ::unlink(m_fileName.c_str());
    FILE* f = ZEPOpenLogFile(m_fileName.c_str(), true);
    m_stream = f;
    m_ownStream = f != nullptr;
    m_written = 0;
    if (!f) m_enabled.store(0);
}

int ZEPTrace::write(uint32_t component, const char* file, int line, uint32_t level, const char* text,
                    size_t length) {
    if (!isEnabled()) return 0;
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv;
    ::gmtime_r(&ts.tv_sec, &tmv);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tmv.tm_year + 1900,
                  tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, ts.tv_nsec / 1000);
    std::string record;
    record.reserve(96 + length);
    record += stamp;
    char head[128];
    std::snprintf(head, sizeof head, " %lu %08x %08x %s:%d ", static_cast<unsigned long>(::gettid()),
                  component, level, file ? file : "-", line);
    record += head;
    if (text) {
        for (size_t i = 0; i < length; ++i) {
            char c = text[i];
            record += (c == '\n' || c == '\r') ? ' ' : c;  // one record, one line
        }
    }
    record += '\n';
    std::lock_guard<std::mutex> hold(m_lock);
    FILE* f = static_cast<FILE*>(m_stream);
    // turnOff or a failed rotation may have come between the first check and the lock.
    if (!f || !isEnabled()) return 0;
    size_t n = std::fwrite(record.data(), 1, record.size(), f);
    // Hands the record to the system at once, so that it isn't lost in the buffer if the process
    // dies.
    std::fflush(f);
    m_written += n;
    // The size is tested after the write, so the last record may cross the limit: with m_maxSize
    // 1000 and 990 written, 50 more bytes make 1040, and then the file rotates.
    rotateLocked();
    return n == record.size() ? 1 : 0;
}

// component comes after line here, but first in the overload it calls.
int ZEPTrace::write(const char* file, int line, uint32_t component, uint32_t level,
                    const std::ostringstream& stream) {
    std::string text = stream.str();
    return write(component, file, line, level, text.data(), text.size());
}
