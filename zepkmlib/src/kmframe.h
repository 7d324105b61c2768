// kmframe.h - the trace frame and the catch frame of every library function.
//
// Each source file names its unit once, before it includes this header; the
// trace records of the file carry that name as their source:
//
//     #define KM_TRACE_UNIT "zepkmqax"
//     #include "kmframe.h"
//
// A core function: a trace scope (entry record now, exit record on every way
// out, also while an exception unwinds), information lines, and its body in
// the catch frame, which turns every failure into an exported code:
//
//     int KMQAX_GetThing(ZEPKM_DB_HANDLE handle, const char* label) {
//         KM_TRACE_SCOPE("KMQAX_GetThing()");
//         KM_TRACE_INFO("keyDbHandle", handle);
//         return KMQAX_CatchFrame([&]() -> int {
//             if (!label) return ZEPKM_ERR_NULL_PARAMETER;
//             ...                          // may throw ZEPException, int, bad_alloc
//             return ZEPKM_OK;
//         });
//     }
//
// An exported function: the same scope under its exported name inside
// KMExportGuard, the last barrier that keeps every exception inside the
// library (for int results the codes of the catch frame; nothing for void
// functions, null for pointers):
//
//     extern "C" ZEPKM_API int ZEPKM_GetThing(ZEPKM_DB_HANDLE handle, const char* label) {
//         return KMExportGuard([&] {
//             KM_TRACE_SCOPE("ZEPKM_GetThing");
//             KM_TRACE_INFO("keyDbHandle", handle);
//             int rc = KMQAX_GetThing(handle, label);
//             KM_TRACE_RESULT(rc);          // "return: rc" when rc is not 0
//             return rc;
//         });
//     }
//
// Information lines are "name: value"; the value is only evaluated and
// formatted when tracing is enabled for component 0x80 and information lines.
// Values: integers of up to 32 bits as unsigned 32-bit decimals (handles,
// codes), wider ones as they are (times, sizes), bool as
// "true"/"false", char and unsigned char as one character, C strings as text,
// other pointers as addresses. KM_TRACE_TEXT writes a line of plain text.
#ifndef KMFRAME_H
#define KMFRAME_H

#include <cstdint>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zepexception.h"
#include "zepkm.h"
#include "zeptrace.h"

// This library's trace component.
inline constexpr uint32_t KM_TRACE_COMPONENT = 0x80;

// Writes one record through trace when it is enabled, component shares a bit
// with its component mask, level with its level mask, and text is not null.
// Returns the writer's result, 0 when nothing was written.
int traceWriteIfEnabled(ZEPTrace* trace, const char* file, int line, uint32_t component, uint32_t level,
                        const char* text) noexcept;

// True when a record of this library at the level would be written.
inline bool KMTraceWants(uint32_t level) noexcept {
    const ZEPTrace* t = ZEPTrace::s_defaultTracePtr;
    return t && t->wants(KM_TRACE_COMPONENT, level);
}

// The entry record at construction, the exit record at destruction (the
// exit record names no source). With tracing off a scope costs the test.
class KMTraceScope {
public:
    KMTraceScope(const char* name, const char* unit, int line) noexcept
        : m_entryComponent(KM_TRACE_COMPONENT), m_exitComponent(KM_TRACE_COMPONENT), m_name(name) {
        if (KMTraceWants(ZEPTrace::LEVEL_ENTRY))
            traceWriteIfEnabled(ZEPTrace::s_defaultTracePtr, unit, line, m_entryComponent, ZEPTrace::LEVEL_ENTRY,
                                m_name);
    }
    ~KMTraceScope() {
        if (KMTraceWants(ZEPTrace::LEVEL_EXIT))
            traceWriteIfEnabled(ZEPTrace::s_defaultTracePtr, nullptr, 0, m_exitComponent, ZEPTrace::LEVEL_EXIT,
                                m_name);
    }
    KMTraceScope(const KMTraceScope&) = delete;
    KMTraceScope& operator=(const KMTraceScope&) = delete;

private:
    uint32_t m_entryComponent;
    uint32_t m_exitComponent;
    const char* m_name;
};

namespace kmtrace {

inline void put(std::ostream& s, bool v) { s << (v ? "true" : "false"); }
inline void put(std::ostream& s, char v) { s << v; }
inline void put(std::ostream& s, unsigned char v) { s << static_cast<char>(v); }
inline void put(std::ostream& s, const char* v) { s << (v ? v : "(null)"); }
inline void put(std::ostream& s, char* v) { put(s, static_cast<const char*>(v)); }
inline void put(std::ostream& s, const std::string& v) { s << v; }
inline void put(std::ostream& s, std::string_view v) { s << v; }
// Handles and codes (32 bits or less) as unsigned 32-bit decimals; wider
// values (times, sizes) as they are.
template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
void put(std::ostream& s, T v) {
    if constexpr (sizeof(T) <= sizeof(uint32_t)) s << static_cast<uint32_t>(v);
    else if constexpr (std::is_enum_v<T>) s << static_cast<std::underlying_type_t<T>>(v);
    else s << v;
}
template <class T>
void put(std::ostream& s, T* v) {
    s << static_cast<const void*>(v);
}

// Writes "name: value" as one information line.
void writeInfo(const char* unit, int line, const char* name, const std::string& value) noexcept;
// Writes text as one information line.
void writeText(const char* unit, int line, const char* text) noexcept;

template <class T>
void info(const char* unit, int line, const char* name, const T& value) noexcept {
    try {
        std::ostringstream s;
        put(s, value);
        writeInfo(unit, line, name, s.str());
    } catch (...) {
        // Tracing never changes a result.
    }
}

}  // namespace kmtrace

// Writes a DN item for debugging, one line each: its RFC 2253 text; "dnStr:"
// and the text's bytes in hexadecimal (so that blanks and bytes beyond ASCII
// show); "CN=" with the common name; "C=" with the country. Absent texts
// print empty; a null item prints nothing. Nothing in the library calls it.
void printDNItem(std::ostream& out, const ZEPKM_DNItem* dn);

#define KM_TRACE_CONCAT2_(a, b) a##b
#define KM_TRACE_CONCAT_(a, b) KM_TRACE_CONCAT2_(a, b)

// Declares the trace scope of the enclosing function.
#define KM_TRACE_SCOPE(name) \
    KMTraceScope KM_TRACE_CONCAT_(kmTraceScope_, __LINE__)((name), KM_TRACE_UNIT, __LINE__)

// One information line "name: value", built only when it will be written.
#define KM_TRACE_INFO(name, value)                                               \
    do {                                                                         \
        if (KMTraceWants(ZEPTrace::LEVEL_INFO))                                  \
            kmtrace::info(KM_TRACE_UNIT, __LINE__, (name), (value));             \
    } while (0)

// One information line of plain text.
#define KM_TRACE_TEXT(text)                                                      \
    do {                                                                         \
        if (KMTraceWants(ZEPTrace::LEVEL_INFO)) kmtrace::writeText(KM_TRACE_UNIT, __LINE__, (text)); \
    } while (0)

// The result line of an export: "return: code" when the code is not 0.
#define KM_TRACE_RESULT(code)                                                    \
    do {                                                                         \
        int kmTraceCode_ = (code);                                               \
        if (kmTraceCode_ != 0) KM_TRACE_INFO("return", kmTraceCode_);            \
    } while (0)

// ---------------------------------------------------------------------------
// Errors

// The exported code (1 to 178) of a platform error number: the fixed
// mapping, without tracing.
int KMQAX_MapErrorNumber(int number) noexcept;

// Traces the exception and returns the exported code of its number.
int KMQAX_GetErrorCode(ZEPException& exception);

// Writes the exception (kind, number, text, where raised) to the trace.
void KMQAX_DumpException(ZEPException& exception);

// Dumps and maps a caught platform exception; never throws. Should tracing
// fail, the code still comes from the mapping.
int KMQAX_HandleException(ZEPException& exception) noexcept;

// The catch frame of every core function: runs body (which returns an int
// code) and turns what it throws into a code: a ZEPException of any kind is
// dumped and mapped (KMQAX_GetErrorCode), exhausted memory gives 79, a thrown
// int is the code itself, anything else gives 1.
//
// The second form hands a ZEPException to onException, an
// int(ZEPException&) that must not throw, for the few core functions that
// map platform failures their own way.
template <class F, class E>
int KMQAX_CatchFrame(F&& body, E&& onException) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (ZEPException& e) {
        return std::forward<E>(onException)(e);
    } catch (const std::bad_alloc&) {
        return ZEPKM_ERR_MEMORY_ALLOCATE;
    } catch (int code) {
        return code;
    } catch (...) {
        return ZEPKM_ERR_UNKNOWN;
    }
}

template <class F>
int KMQAX_CatchFrame(F&& body) noexcept {
    return KMQAX_CatchFrame(std::forward<F>(body), [](ZEPException& e) { return KMQAX_HandleException(e); });
}

// The last barrier of every exported function: nothing crosses the C
// interface. An int result maps what escaped as the catch frame does: a
// ZEPException of any kind is dumped and mapped, exhausted memory gives 79,
// a thrown int is the code itself, anything else gives 1. A pointer result
// is null, other results their zero value.
template <class F>
auto KMExportGuard(F&& body) noexcept -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_same_v<R, int>) {
        return KMQAX_CatchFrame(std::forward<F>(body));
    } else {
        try {
            return std::forward<F>(body)();
        } catch (...) {
            if constexpr (!std::is_void_v<R>) return R{};
        }
    }
}

// ---------------------------------------------------------------------------
// Trace control

// Switches tracing on as ZEPKM_StartTrace documents; 0 on success, 1 when the
// trace object (or the debug call log) refused.
int KMQAX_StartTrace(const char* tag, const char* file, int levels, int flags);
// ZEPTrace::turnOff's result, unchanged (0: tracing is off).
int KMQAX_StopTrace();

#endif
