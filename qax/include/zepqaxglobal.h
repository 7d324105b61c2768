// Start-up objects of the platform layer. A library built on the platform
// makes one ZEPQAXGlobal and one ZEPQAXLibraryStickon with its short name
// when it is loaded, and destroys them at process exit.
#ifndef ZEPQAXGLOBAL_H
#define ZEPQAXGLOBAL_H

#include <string>

#include "zepqaxapi.h"

// Prepares the platform's process-wide services: OpenSSL is initialised
// without its exit handler (so that static destructors that free keys run
// while OpenSSL is still whole) and the default trace object is reachable.
class ZEPQAX_API ZEPQAXGlobal {
public:
    ZEPQAXGlobal();
    ~ZEPQAXGlobal();
    ZEPQAXGlobal(const ZEPQAXGlobal&) = delete;
    ZEPQAXGlobal& operator=(const ZEPQAXGlobal&) = delete;

    // How many ZEPQAXGlobal objects are alive in the process.
    static int getInstanceCount() noexcept;
};

// Registers a library that uses the platform, under a short name.
class ZEPQAX_API ZEPQAXLibraryStickon {
public:
    explicit ZEPQAXLibraryStickon(const char* name);
    ~ZEPQAXLibraryStickon();
    ZEPQAXLibraryStickon(const ZEPQAXLibraryStickon&) = delete;
    ZEPQAXLibraryStickon& operator=(const ZEPQAXLibraryStickon&) = delete;

    const std::string& getName() const noexcept { return m_name; }
    // True while a library registered under the name is loaded.
    static bool isRegistered(const char* name);

private:
    std::string m_name;
};

#endif
