// The trace frame's records and the trace switches.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>

#include "kmdebuglog.h"
#include "kmframe.h"

// Writes trace records and switches the trace on and off, all through the one default ZEPTrace
// except for the first writer, which is handed its trace. Each writer asks wants() before it
// builds anything, so a record nobody asked for costs little. The writers are noexcept and drop a
// record whose writing throws, so tracing does not disturb the caller. Starting turns the caller's
// level and flag bits into the masks the trace object takes.
int traceWriteIfEnabled(ZEPTrace* trace, const char* file, int line, uint32_t component, uint32_t level,
                        const char* text) noexcept {
    if (!trace || !text || !trace->wants(component, level)) return 0;
    try {
        return trace->write(component, file, line, level, text, std::strlen(text));
    } catch (...) {
        return 0;
    }
}

void kmtrace::writeInfo(const char* unit, int line, const char* name, const std::string& value) noexcept {
    ZEPTrace* t = ZEPTrace::s_defaultTracePtr;
    if (!t || !t->wants(KM_TRACE_COMPONENT, ZEPTrace::LEVEL_INFO)) return;
    // Building the stream can throw as well as the write, so both stay inside the try; an
    // exception leaving a noexcept function would end the program.
    try {
        std::ostringstream s;
        s << (name ? name : "") << ": " << value;
        t->write(unit, line, KM_TRACE_COMPONENT, ZEPTrace::LEVEL_INFO, s);
    } catch (...) {
    }
}

void kmtrace::writeText(const char* unit, int line, const char* text) noexcept {
    ZEPTrace* t = ZEPTrace::s_defaultTracePtr;
    if (!t || !text || !t->wants(KM_TRACE_COMPONENT, ZEPTrace::LEVEL_INFO)) return;
    try {
        std::ostringstream s;
        s << text;
        t->write(unit, line, KM_TRACE_COMPONENT, ZEPTrace::LEVEL_INFO, s);
    } catch (...) {
    }
}

void printDNItem(std::ostream& out, const ZEPKM_DNItem* dn) {
    if (!dn) return;
    // Streaming a null char pointer is undefined, so a null field is printed as empty.
    auto text = [](const char* t) { return t ? t : ""; };
    static const char digits[] = "0123456789ABCDEF";
    out << text(dn->dnString) << "\ndnStr:";
    for (const char* p = text(dn->dnString); *p; ++p) {
        // A plain char may be negative from 0x80 up and would index before the digits; as
        // unsigned, the byte 0xC3 prints as " C3".
        const auto b = static_cast<unsigned char>(*p);
        out << ' ' << digits[b >> 4] << digits[b & 15];
    }
    out << "\nCN=" << text(dn->commonName) << "\nC=" << text(dn->country) << '\n';
}

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr size_t kTraceFileSize = 26214400;
constexpr int kTraceFiles = 2;

// Only a may be null; b is handed to strcmp as it is.
bool same(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

}  // namespace

int KMQAX_StartTrace(const char* tag, const char* file, int levels, int flags) {
    // The debug call log has its own fixed switch.
    if (file && same(tag, "specialDifferentLogTag") && same(file, "uvocdbg.log") && levels == 8 &&
        flags == 0x1000)
        return debugLogOpen(KMDebugCallLog(), file) ? 0 : 1;

    ZEPTrace* trace = ZEPTrace::s_defaultTracePtr;
    if (!trace) return 1;
    int on;
    // The two plain requests open every component and level. Without a file name, the
    // ZEPKM_TRACE_FILE environment variable is named instead.
    if ((levels == 0 || levels == 3) && flags == 0) {
        on = file ? trace->turnOnEnvWithFile(file, 1, kAll, kAll)
                  : trace->turnOnEnv("ZEPKM_TRACE_FILE", 1, kAll, kAll);
    } else {
        uint32_t levelMask = 0;
        // Bits 1 and 2 pick entry and exit records, but both together open every level, not just
        // those two.
        if (levels == 3) {
            levelMask = kAll;
        } else {
            if (levels & 1) levelMask |= ZEPTrace::LEVEL_ENTRY;
            if (levels & 2) levelMask |= ZEPTrace::LEVEL_EXIT;
        }
        uint32_t componentMask = 0;
        if (flags == 0) {
            componentMask = kAll;
        } else {
            // The flags add up: 0x800 with 0x1000 gives 0x23 | 0x83 = 0xA3.
            if (flags & 0x800) componentMask |= 0x23;
            if (flags & 0x1000) componentMask |= 0x83;
        }
        on = trace->turnOn(1, componentMask, levelMask, file, kTraceFileSize, kTraceFiles);
    }
    return on ? 0 : 1;
}

int KMQAX_StopTrace() {
    ZEPTrace* trace = ZEPTrace::s_defaultTracePtr;
    // Stopping without a trace object reports 0, while starting without one reports 1.
    return trace ? trace->turnOff() : 0;
}
