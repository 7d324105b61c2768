// Captures the platform's default trace in a temporary file.
#ifndef ZEPKM_TRACECAPTURE_H
#define ZEPKM_TRACECAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport.h"

namespace zepkmtest {

// One trace record: "<time> <thread> <component> <level> <source>:<line> <text>".
struct TraceRecord {
    std::string time;
    unsigned long thread = 0;
    uint32_t component = 0;
    uint32_t level = 0;
    std::string source;  // "-" for none
    int line = 0;
    std::string text;
};

std::vector<TraceRecord> parseTrace(const std::string& content);

// Switches the default trace on to a fresh file for its lifetime (off after).
class TraceCapture {
public:
    explicit TraceCapture(uint32_t components = 0xFFFFFFFFu, uint32_t levels = 0xFFFFFFFFu);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::string& path() const { return m_path; }
    std::vector<TraceRecord> records() const;
    // The texts of the records whose level is level (all when 0).
    std::vector<std::string> texts(uint32_t level = 0) const;

private:
    TempDir m_dir;
    std::string m_path;
};

}  // namespace zepkmtest

#endif
