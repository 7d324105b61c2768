/*
 * Points the platform's default trace at a file in a temporary folder and parses that file into
 * records on request. The default trace is one shared object, so captures must not overlap: the
 * end of one switches tracing off for the other.
 */
#include "tracecapture.h"

#include <sstream>

#include "zeptrace.h"

namespace zepkmtest {

std::vector<TraceRecord> parseTrace(const std::string& content) {
    std::vector<TraceRecord> out;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        TraceRecord r;
        size_t pos = 0;
        std::string fields[5];
        bool ok = true;
        for (auto& f : fields) {
            size_t sp = line.find(' ', pos);
            if (sp == std::string::npos) {
                ok = false;
                break;
            }
            f = line.substr(pos, sp - pos);
            pos = sp + 1;
        }
        // A line with fewer than five spaces is dropped; after the fifth, everything is text,
        // spaces included.
        if (!ok) continue;
        r.time = fields[0];
        r.thread = std::stoul(fields[1]);
        r.component = static_cast<uint32_t>(std::stoul(fields[2], nullptr, 16));
        r.level = static_cast<uint32_t>(std::stoul(fields[3], nullptr, 16));
        // The last colon separates the line number, so a source that itself contains colons stays
        // whole.
        size_t colon = fields[4].rfind(':');
        r.source = fields[4].substr(0, colon);
        r.line = std::stoi(fields[4].substr(colon + 1));
        r.text = line.substr(pos);
        out.push_back(r);
    }
    return out;
}

TraceCapture::TraceCapture(uint32_t components, uint32_t levels) : m_path(m_dir.file("trace.log")) {
    ZEPTrace::s_defaultTracePtr->turnOn(1, components, levels, m_path.c_str(), 0, 1);
}

// The body runs before m_dir is destroyed, so tracing stops before its folder is removed.
TraceCapture::~TraceCapture() { ZEPTrace::s_defaultTracePtr->turnOff(); }

// Reads the file anew on each call, so later calls can return more.
std::vector<TraceRecord> TraceCapture::records() const { return parseTrace(readFile(m_path)); }

std::vector<std::string> TraceCapture::texts(uint32_t level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
        if (level == 0 || r.level == level) out.push_back(r.text);
    return out;
}

}  // namespace zepkmtest
