/*
 * Carries an error number, a text and the place of raising, and writes them to a trace as one line
 * on request.
 */
#include "zepexception.h"

#include <sstream>

#include "zeptrace.h"

// Null becomes empty text, as std::string must not be built from a null pointer.
ZEPException::ZEPException(const char* file, int line, int error, const char* text)
    : m_file(file ? file : ""), m_line(line), m_error(error), m_text(text ? text : "") {}

ZEPException::ZEPException(const char* file, int line, int error, const std::string& text)
    : m_file(file ? file : ""), m_line(line), m_error(error), m_text(text) {}

ZEPException::~ZEPException() = default;

void ZEPException::trace(ZEPTrace* trace, const char* file, int line, uint32_t component) const {
    // Tested first, so an unwanted message costs no formatting.
    if (!trace || !trace->wants(component, ZEPTrace::LEVEL_INFO)) return;
    std::ostringstream s;
    s << getKind() << " " << m_error << ": " << m_text << " (raised at " << m_file << ":" << m_line << ")";
    trace->write(file, line, component, ZEPTrace::LEVEL_INFO, s);
}
