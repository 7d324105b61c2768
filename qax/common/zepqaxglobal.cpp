/*
 * Initializes OpenSSL's crypto library, counts the live global objects and keeps a shared list of
 * the names held by stickons. A stickon adds its name on construction and removes one copy on
 * destruction, under the registry's lock.
 */
#include "zepqaxglobal.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::atomic<int> g_globals{0};

struct Registry {
    std::mutex lock;
    std::vector<std::string> names;
};

// Never destroyed: stickons of other libraries may outlive this one's statics.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

ZEPQAXGlobal::ZEPQAXGlobal() {
    // Keeps OpenSSL from registering its own atexit cleanup, which could run before late
    // destructors that still use it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    g_globals.fetch_add(1);
}

ZEPQAXGlobal::~ZEPQAXGlobal() { g_globals.fetch_sub(1); }

int ZEPQAXGlobal::getInstanceCount() noexcept { return g_globals.load(); }

ZEPQAXLibraryStickon::ZEPQAXLibraryStickon(const char* name) : m_name(name ? name : "") {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.names.push_back(m_name);
}

ZEPQAXLibraryStickon::~ZEPQAXLibraryStickon() {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    // Duplicates are kept: with a name held twice, the first destructor erases one entry and
    // isRegistered stays true until the second.
    auto it = std::find(r.names.begin(), r.names.end(), m_name);
    if (it != r.names.end()) r.names.erase(it);
}

bool ZEPQAXLibraryStickon::isRegistered(const char* name) {
    if (!name) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    return std::find(r.names.begin(), r.names.end(), name) != r.names.end();
}
