// The library's process-wide objects, built at load in their order.
#define KM_TRACE_UNIT "zepkmglobals"
#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmglobals.h"
#include "kmregistry.h"
#include "zepqaxglobal.h"

namespace {

struct PlatformObjects {
    ZEPQAXGlobal global;
    ZEPQAXLibraryStickon stickon{"dbfl"};
};

void platformObjects() { static PlatformObjects objects; }

// Marks the end of the globals unit's objects in the trace at process exit.
class zepkmglobals {
public:
    zepkmglobals() = default;
    ~zepkmglobals() { KM_TRACE_SCOPE("zepkmglobals::dtor"); }
};

void globalsMarker() { static zepkmglobals marker; }

const bool g_loaded = [] {
    KMProcessObjectsLoad();
    return true;
}();

}  // namespace

void KMProcessObjectsLoad() {
    static const bool once = [] {
        KMDebugCallLog();
        platformObjects();
        DBList_registry();
        KMMutexTableLoad();
        globalsMarker();
        KMFactoryHolderLoad();
        KMInitLock();
        zepkm_versionText();
        return true;
    }();
    (void)once;
    (void)g_loaded;
}
