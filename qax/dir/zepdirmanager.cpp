// ZEPDIRManager: the factory of directory clients.
#include "zepdirinternal.h"

#ifdef ZEP_TEST_HOOKS
#include "zepdirtesthooks.h"

namespace {

// Picks the client for a connection description by its dynamic type and returns it unconnected;
// the first query opens the connection. With test hooks built in, a hook that is set takes over.
std::mutex g_hookMutex;
ZEPDIRTestHooks::ConnectDIR g_hook;

}  // namespace

void ZEPDIRTestHooks::setConnectDIR(ConnectDIR hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}
#endif

ZEPDIRManager::~ZEPDIRManager() = default;

std::unique_ptr<ZEPDIRManager> ZEPDIRManager::connectDIR(const ZEPDIRConnectInfo& info) {
#ifdef ZEP_TEST_HOOKS
    ZEPDIRTestHooks::ConnectDIR hook;
    {
        // The copy is called after unlocking, so a hook may call setConnectDIR without deadlock.
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) return hook(info);
#endif
    if (const auto* ldap = dynamic_cast<const ZEPDIRConnectInfo::LDAP*>(&info))
        return std::make_unique<ZEPDIRLDAPManager>(*ldap);
    ZEP_THROW(ZEPDIRException, ZEP_ERR_UNSUPPORTED, "unknown kind of directory connection");
}
