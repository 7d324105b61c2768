// kmdebuglog.h - the debug call log "uvocdbg.log", secure release of byte
// strings, companion file names, the working directory and time texts, and
// the terminal password prompt.
//
// The debug call log is a text file of timestamped, indented lines, apart
// from the trace. It is opened by ZEPKM_StartTrace("specialDifferentLogTag",
// "uvocdbg.log", 8, 0x1000) in the working directory and stays open until
// process exit. Lines:
//     <%Y%m%d|%H:%M:%S> " | " <one blank per call depth> <mark> <text> "\n"
// with the mark ">" for an entry (depth rises after it), "<" for an exit
// (depth falls before it) and " " for a note.
//
// Core functions write to it only through these writers, which test that
// the log is open and serialise every line (several threads may write):
//
//     DebugCallScope scope("KMQAX_Thing()");                 // entry and exit lines
//     debugLogNote("KMQAX_Thing() 0010 attach NUX");          // text as it stands
//     debugLogNotef("alg=%d, returnValue=%u", alg, value);    // printf conventions
//
// debugLogNote never reads its text as a format, so a label or module name
// with "%" in it is written unchanged.
#ifndef KMDEBUGLOG_H
#define KMDEBUGLOG_H

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

struct DebugCallLog {
    int depth = 0;                 // current call depth; not bounded below
    std::atomic<int> enabled{0};   // non-zero only while stream is open
    FILE* stream = nullptr;
    std::string line;              // the last line built
    std::mutex lock;               // serialises building and writing lines
};

// The process-wide log record (closed until opened; closed at process exit).
DebugCallLog& KMDebugCallLog();

// Opens "uvocdbg.log" in the working directory (created or truncated): 1
// when it opened, 0 when name is null or the file could not be created (the
// log then stays closed). An open log is closed first; the depth restarts at 0.
int debugLogOpen(DebugCallLog& log, const char* name);
// Closes the stream, frees the line, clears enabled and depth.
void debugLogClose(DebugCallLog& log);
// The open stream, or null.
FILE* debugLogFile(DebugCallLog& log);
// The local time now as "%Y%m%d|%H:%M:%S" into buffer (at least 128 bytes).
void debugLogTimestamp(char* buffer);
// Builds the line of text and kind (1 entry, -1 exit, other: note), adjusting
// the depth; keeps it as log.line and returns it. Writes nothing.
std::string debugLogLine(DebugCallLog& log, const char* text, int kind);

// The writers: each writes one line to the process-wide log when it is open.
bool debugLogEnabled() noexcept;
void debugLogWrite(const char* text, int kind) noexcept;
void debugLogNote(const char* text) noexcept;
void debugLogNotef(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Entry line at construction, exit line at destruction (when the log is open).
class DebugCallScope {
public:
    explicit DebugCallScope(const char* name) noexcept;
    ~DebugCallScope();
    DebugCallScope(const DebugCallScope&) = delete;
    DebugCallScope& operator=(const DebugCallScope&) = delete;

private:
    std::string m_name;
};

// Frees data with ZEPKM_Free, which zeroes the whole block first; nothing
// when data is null or length is 0.
void secureFree(void* data, size_t length) noexcept;

// The companion file name of a key-database file for extension (".rdb",
// ".crl", ".sth", ".kdb"): ZEPUtility::GetDerivedFileName, 0 or -1.
int getDerivedFileName(char* out, size_t outSize, const char* name, const char* extension);

// The working directory into buffer (getcwd): buffer, or null when buffer
// is null, size is 0 or the path does not fit (buffer then holds "" when
// size allows).
char* getCurrentDir(char* buffer, size_t size);

// Texts of a time, split as UTC when utc is non-zero, else as local time:
// year "%Y", month name "%B", day "%d", weekday "%A", minute "%M", second
// "%S", each written into its own buffer of the size given (terminating NUL
// included). A null buffer or size 0 gets nothing; a text that does not fit
// is written as "". Names and the date text come from the locale the
// environment names (LC_ALL, LC_TIME, LANG; "C" when that locale is not
// installed), set for the calling thread during the call only: the process
// locale and other threads are untouched. Returns the locale's date text
// "%x" in memory from ZEPKM_Malloc (the caller frees it with ZEPKM_Free), or
// null when it cannot be had.
char* formatTimeParts(char* year, size_t yearSize, char* monthName, size_t monthNameSize, char* day, size_t daySize,
                      char* weekday, size_t weekdaySize, char* minute, size_t minuteSize, char* second,
                      size_t secondSize, time_t time, int utc);

// The time now plus offset seconds, split as UTC when utc is non-zero, else
// as local time (the time zone read again from TZ): each field whose
// pointer is given; year counted from 1900, month from 1 to 12. Returns 0,
// or -1 when the time cannot be read or split (nothing is stored then).
int currentDateParts(int* year, int* month, int* day, int* hour, int* minute, int* second, long offset, int utc);

// Prompts on the controlling terminal with echo off and reads one line (at
// most 256 characters kept). Returns the answer in memory from ZEPKM_Strdup
// (the caller frees it with ZEPKM_Free), or null when there is no terminal or
// the answer is empty. The terminal's attributes and the signal mask are
// restored on every path; prompts are serialised.
char* promptPassword(const char* prompt);

#endif
