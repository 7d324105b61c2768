// uvoval.h - the validation manager of a key database (UVOVALManager).
//
// It binds path validation to one open key store: at construction it copies
// the store's certificates and revocation lists into two memory sources (a
// snapshot; later changes of the store do not reach it) and builds a
// ZEPVALManager over a PKIX validator, an X.509 validator or both.
//
// Trust: the certificates of the store's trusted items, self-signed or not,
// are the anchors (trustedSources); with allCerts every other certificate
// serves as an intermediate. Untrusted certificates never end a path.
//
//   built with      trustedSources         intermediateSources         revocation
//   allCerts false  trusted certificates   (the lists only)            every list
//   allCerts true   trusted certificates   every other certificate     every list
//
// A registry entry holds at most one, shared (ZEPKM_DBEntry::getValManager):
// a validation keeps its reference for its whole run, and every operation
// that changes the store's certificates or trust drops the entry's manager
// so that the next use builds a new one.
//
// Threads: the validators are shared and never changed once in place. A
// validation takes the set that stands (getVALManager) and holds it for its
// whole run; initVALManager, insertLDAPInfo and changeValidators build a new
// set and swap it in under the manager's lock, so that a validation in
// flight goes on with the set it started with. Every call may run while
// other threads validate.
#ifndef UVOVAL_H
#define UVOVAL_H

#include <functional>
#include <memory>
#include <mutex>

#include "zepdatastore.h"
#include "zepkryfactory.h"
#include "zepstring.h"
#include "zepval.h"

// Method flags: bit 1 a PKIX validator, bit 0 an X.509 validator (the PKIX
// one first when both); other bits are ignored.
inline constexpr int UVOVAL_METHOD_X509 = 1;
inline constexpr int UVOVAL_METHOD_PKIX = 2;

class UVOVALManager {
public:
    // Reads the store (its trusted items only unless allCerts) and builds
    // the validators. The factory is cloned. Platform exceptions pass on.
    UVOVALManager(ZEPDataStore& store, int methodFlags, bool allCerts, const ZEPKRYAlgorithmFactory* factory);
    virtual ~UVOVALManager();
    UVOVALManager(const UVOVALManager&) = delete;
    UVOVALManager& operator=(const UVOVALManager&) = delete;

    // The validators that stand (null for a manager made empty); the caller
    // holds them for as long as it uses them.
    std::shared_ptr<ZEPVALManager> getVALManager() const;
    // Builds a new ZEPVALManager from the sets and the given revocation
    // sources (the store source is added to them) and puts it in place.
    void initVALManager(ZEPDataSourceSet& revocationSources);
    // Rebuilds the validators with source as the first revocation source
    // (the caller keeps it; the validators hold their own copies).
    void insertLDAPInfo(ZEPDataSource* source);
    // Puts in place a copy of the validators that change altered (nothing
    // when there are none); what change raises passes on, the set as it was.
    void changeValidators(const std::function<void(ZEPVALManager&)>& change);

    // What attributes 235 and 248 hand out: copies kept here, so that the
    // pointers stay valid until the next read of the same attribute.
    const ZEPString& keepText(int attribute, const ZEPString& text);

    ZEPDataSourceSet trustedSources;
    ZEPDataSourceSet intermediateSources;
    std::unique_ptr<ZEPMemoryDataSource> trustedSource;  // the trusted certificates
    std::unique_ptr<ZEPMemoryDataSource> storeSource;    // the other certificates and every list
    std::unique_ptr<ZEPKRYAlgorithmFactory> algFactory;
    bool useStoreCRLs = true;
    int methodFlags = 0;
    bool flag4000 = false;

protected:
    // An empty manager (no sources, no validators), for tests that watch
    // the registry destroy one.
    UVOVALManager();

private:
    void install(std::shared_ptr<ZEPVALManager> validators);

    // Changes one at a time (held while a new set is built), and the swap.
    std::mutex m_changeMutex;
    mutable std::mutex m_validatorsMutex;
    std::shared_ptr<ZEPVALManager> m_validators;
    std::mutex m_textMutex;
    ZEPString m_text235;
    ZEPString m_text248;
};

#endif
