// The crash-injection points of the key-database commit. The shared
// library's copy of this file keeps none: crashPoint does nothing there.
#include "zepdbfiles.h"

#ifdef ZEP_TEST_HOOKS

#include "zepdbtesthooks.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_point;
unsigned g_arrival = 0;
unsigned g_seen = 0;
bool g_envRead = false;

void readEnvironment() {
    if (g_envRead) return;
    g_envRead = true;
    const char* env = std::getenv("ZEPDB_CRASH_POINT");
    if (!env || !*env) return;
    std::string spec(env);
    size_t hash = spec.find('#');
    g_point = spec.substr(0, hash);
    g_arrival = hash == std::string::npos ? 1 : unsigned(std::strtoul(spec.c_str() + hash + 1, nullptr, 10));
    g_seen = 0;
}

}  // namespace

namespace ZEPDBTestHooks {

const std::vector<std::string>& crashPointNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const char* t : {"rdb", "crl", "kdb"})
            for (const char* step : {"tmp-half-written", "tmp-written", "tmp-synced"})
                n.push_back(std::string(step) + ":" + t);
        n.push_back("key-table-renamed");
        n.push_back("dir-synced");
        n.push_back("renamed:rdb");
        n.push_back("renamed:crl");
        n.push_back("dir-synced-final");
        n.push_back("recovered:rdb");
        n.push_back("recovered:crl");
        return n;
    }();
    return names;
}

void setCrashPoint(const std::string& name, unsigned arrival) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_envRead = true;
    g_point = name;
    g_arrival = arrival;
    g_seen = 0;
}

}  // namespace ZEPDBTestHooks

namespace zepdb {

void crashPoint(std::string_view name, std::string_view tag) {
    std::lock_guard<std::mutex> lock(g_mutex);
    readEnvironment();
    if (g_point.empty()) return;
    std::string full(name);
    if (!tag.empty()) full.append(":").append(tag);
    if (full == g_point && ++g_seen == g_arrival) ::kill(::getpid(), SIGKILL);
}

}  // namespace zepdb

#else

void zepdb::crashPoint(std::string_view, std::string_view) {}

#endif
