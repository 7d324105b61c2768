// A stand-in for ZEPDIRManager::connectDIR, compiled into test builds only
// (ZEP_TEST_HOOKS): while a hook is set, connectDIR hands the description to
// it and returns what it makes, so that tests can put a manager of their own
// behind the callers of connectDIR.
#ifndef ZEPDIRTESTHOOKS_H
#define ZEPDIRTESTHOOKS_H

#ifdef ZEP_TEST_HOOKS

#include <functional>
#include <memory>

#include "zepdir.h"

namespace ZEPDIRTestHooks {

using ConnectDIR = std::function<std::unique_ptr<ZEPDIRManager>(const ZEPDIRConnectInfo&)>;

// Sets the hook; an empty one restores the real connectDIR.
ZEPQAX_API void setConnectDIR(ConnectDIR hook);

}  // namespace ZEPDIRTestHooks

#endif
#endif
