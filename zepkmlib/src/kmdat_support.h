// Stand-in for the shared export frame (trace scope) and secureFree, used
// by zepkmdat.cpp only. To be replaced by kmframe.h and the shared
// secureFree: DatTraceScope/DAT_TRACE_SCOPE map to the frame's trace scope,
// datSecureFree to secureFree.
#ifndef KMDAT_SUPPORT_H
#define KMDAT_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zepmem.h"
#include "zeptrace.h"

// Writes the entry record on construction and the exit record on
// destruction (also while an exception unwinds). Trace failures are
// swallowed: a releaser must not fail because the trace could not be written.
class DatTraceScope {
public:
    static constexpr uint32_t kComponent = 0x80;

    DatTraceScope(const char* name, int line) noexcept : m_name(name) {
        ZEPTrace* trace = ZEPTrace::s_defaultTracePtr;
        if (!trace || !m_name || !trace->wants(m_entryComponent, ZEPTrace::LEVEL_ENTRY)) return;
        try {
            trace->write(m_entryComponent, "zepkmdat", line, ZEPTrace::LEVEL_ENTRY, m_name,
                         std::strlen(m_name));
        } catch (...) {
        }
    }

    ~DatTraceScope() {
        ZEPTrace* trace = ZEPTrace::s_defaultTracePtr;
        if (!trace || !m_name || !trace->wants(m_exitComponent, ZEPTrace::LEVEL_EXIT)) return;
        try {
            trace->write(m_exitComponent, nullptr, 0, ZEPTrace::LEVEL_EXIT, m_name, std::strlen(m_name));
        } catch (...) {
        }
    }

    DatTraceScope(const DatTraceScope&) = delete;
    DatTraceScope& operator=(const DatTraceScope&) = delete;

private:
    uint32_t m_entryComponent = kComponent;
    uint32_t m_exitComponent = kComponent;
    const char* m_name;
};

#define DAT_TRACE_SCOPE(name) DatTraceScope datTraceScope_(name, __LINE__)

// Zeroes length bytes at data and frees them, only when both are non-zero.
inline void datSecureFree(void* data, size_t length) noexcept {
    if (!data || length == 0) return;
    zep_memset(data, 0, length, nullptr);
    zep_free(data, nullptr);
}

#endif
