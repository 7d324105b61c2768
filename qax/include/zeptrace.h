// The process-wide trace. Its first three fields are the switches that
// tracers test before building a record: the enabled byte, the component
// mask and the level mask. They are atomics, so a thread may test them while
// another switches tracing. Records go to a file, one line each:
//   <UTC time> <thread id> <component hex> <level hex> <source>:<line> <text>
// The file is rotated at the size given to turnOn, keeping that many files.
#ifndef ZEPTRACE_H
#define ZEPTRACE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>

#include "zepqaxapi.h"

class ZEPQAX_API ZEPTrace {
public:
    enum : uint32_t {
        LEVEL_ENTRY = 0x80000000u,
        LEVEL_EXIT = 0x40000000u,
        LEVEL_INFO = 0x00000001u,
    };

    ZEPTrace();
    ~ZEPTrace();
    ZEPTrace(const ZEPTrace&) = delete;
    ZEPTrace& operator=(const ZEPTrace&) = delete;

    static ZEPTrace* s_defaultTracePtr;

    bool isEnabled() const noexcept { return m_enabled.load(std::memory_order_relaxed) != 0; }
    uint32_t getComponentMask() const noexcept { return m_componentMask.load(std::memory_order_relaxed); }
    uint32_t getLevelMask() const noexcept { return m_levelMask.load(std::memory_order_relaxed); }
    // True when a record of this component and level would be written.
    bool wants(uint32_t component, uint32_t level) const noexcept {
        return isEnabled() && (getComponentMask() & component) && (getLevelMask() & level);
    }

    // Switches tracing on to a file (null: standard error). maxSize is the
    // size at which the file is rotated, maxFiles how many files are kept.
    // Non-zero on success.
    int turnOn(int mode, uint32_t components, uint32_t levels, const char* file,
               size_t maxSize, int maxFiles);
    // Switches on when the environment variable names a trace file; the
    // variable is read with secure_getenv. Non-zero on success (0 when unset).
    int turnOnEnv(const char* variable, int mode, uint32_t components, uint32_t levels);
    int turnOnEnvWithFile(const char* file, int mode, uint32_t components, uint32_t levels);
    // Switches tracing off and closes the file; returns 0 (tracing is off).
    int turnOff();

    const std::string& getFileName() const noexcept { return m_fileName; }

    // Writes one record; returns non-zero when it was written.
    int write(uint32_t component, const char* file, int line, uint32_t level,
              const char* text, size_t length);
    int write(const char* file, int line, uint32_t component, uint32_t level,
              const std::ostringstream& stream);

private:
    void closeLocked();
    void rotateLocked();

    std::atomic<uint8_t> m_enabled{0};
    std::atomic<uint32_t> m_componentMask{0};
    std::atomic<uint32_t> m_levelMask{0};
    std::mutex m_lock;
    void* m_stream = nullptr;  // FILE*
    bool m_ownStream = false;
    std::string m_fileName;
    size_t m_maxSize = 0;
    int m_maxFiles = 1;
    size_t m_written = 0;
};

#endif
