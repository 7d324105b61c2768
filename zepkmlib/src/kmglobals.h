// kmglobals.h - the library's process-wide objects.
//
// They are built when the library is loaded, in this order, and destroyed
// at process exit in the reverse order (each is also built on first use,
// should anything reach it earlier):
//   1. the debug call-log record, closed             (KMDebugCallLog)
//   2. the platform's ZEPQAXGlobal and ZEPQAXLibraryStickon "dbfl"
//   3. the handle registry                            (DBList_registry)
//   4. the numbered mutex table and its guard         (KMMutexTableLoad)
//   5. the zepkmglobals marker
//   6. the algorithm-factory holder, empty            (KMFactoryHolderLoad)
//   7. the initialisation lock and the version text   (KMInitLock, zepkm_versionText)
#ifndef KMGLOBALS_H
#define KMGLOBALS_H

class ZEPMutex;
class ZEPString;

// Builds the objects above in their order; called at load, and by
// ZEPKM_Init so that a static link keeps this unit.
void KMProcessObjectsLoad();

void KMMutexTableLoad();
void KMFactoryHolderLoad();

// The lock of ZEPKM_Init.
ZEPMutex& KMInitLock();
// The cached library version text, "0.0.0.0" until the version is read.
ZEPString& zepkm_versionText();
// True once ZEPKM_Init has succeeded (never reset).
bool zepkm_isInitialized() noexcept;

#endif
