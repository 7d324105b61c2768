// The validation manager of a key database.
#define KM_TRACE_UNIT "uvoval"
#include "uvoval.h"

#include <utility>
#include <vector>

#include "kmframe.h"

// Copies the certificates and revocation lists of a key store into memory and builds path
// validators over the copies, which callers share through reference-counted pointers. The
// constructor fills the two sources and then calls initVALManager; insertLDAPInfo uses the same
// builder, while changeValidators clones and edits the standing set. These paths end in install,
// which swaps the pointer. m_changeMutex is taken before m_validatorsMutex, and keeping that order
// avoids a deadlock.
UVOVALManager::UVOVALManager() = default;

UVOVALManager::UVOVALManager(ZEPDataStore& store, int flags, bool allCerts, const ZEPKRYAlgorithmFactory* factory)
    : methodFlags(flags) {
    KM_TRACE_SCOPE("UVOVALManager::ctor(ZEPDataStore)");
    if (!factory) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "no algorithm factory");
    algFactory = factory->clone();
    std::vector<ZEPBuffer> trusted, others, crls;
    // A certificate that is not trusted is dropped here unless allCerts is set: with one trusted
    // and two untrusted items, others ends with 0 or 2 entries.
    auto take = [&](const ZEPStoreItem& item, const ZEPBuffer& der) {
        if (item.isTrusted()) trusted.push_back(der);
        else if (allCerts) others.push_back(der);
    };
    if (auto it = store.createCertIterator())
        while (auto item = store.getNextCertItem(*it)) take(*item, item->getCertificateDER());
    if (auto it = store.createKeyCertIterator())
        while (auto item = store.getNextKeyCertItem(*it)) take(*item, item->getCertificateDER());
    if (auto it = store.createCrlIterator())
        while (auto item = store.getNextCrlItem(*it)) crls.push_back(item->getCrlDER());
    trustedSource = std::make_unique<ZEPMemoryDataSource>(trusted, std::vector<ZEPBuffer>());
    storeSource = std::make_unique<ZEPMemoryDataSource>(others, crls);
    trustedSources.add(trustedSource.get());
    intermediateSources.add(storeSource.get());
    ZEPDataSourceSet revocation;
    initVALManager(revocation);
}

// The validators were built with the addresses of the factory and the sources, so this object's
// reference to them goes first.
UVOVALManager::~UVOVALManager() {
    m_validators.reset();
    algFactory.reset();
    storeSource.reset();
    trustedSource.reset();
}

std::shared_ptr<ZEPVALManager> UVOVALManager::getVALManager() const {
    std::lock_guard<std::mutex> lock(m_validatorsMutex);
    return m_validators;
}

void UVOVALManager::install(std::shared_ptr<ZEPVALManager> validators) {
    std::shared_ptr<ZEPVALManager> replaced;
    {
        std::lock_guard<std::mutex> lock(m_validatorsMutex);
        replaced = std::exchange(m_validators, std::move(validators));
    }
    // The set replaced goes with its last holder, outside the lock.
}

void UVOVALManager::initVALManager(ZEPDataSourceSet& revocationSources) {
    KM_TRACE_SCOPE("UVOVALManager::initVALManager()");
    // The sources and the factory are fixed at construction; only the
    // validators built over them change.
    std::lock_guard<std::mutex> change(m_changeMutex);
    if (useStoreCRLs && storeSource) revocationSources.add(storeSource.get());
    auto validators = std::make_unique<ZEPValidatorContainer>(1);
    // Flags of 3 add PKIX and then X.509, 1 adds X.509 alone, and 4 installs a manager over an
    // empty container.
    if (methodFlags & UVOVAL_METHOD_PKIX) {
        ZEPVALMethod::PKIX method(&trustedSources, &intermediateSources, &revocationSources, algFactory.get());
        validators->add(ZEPValidator::create(method).release());
    }
    if (methodFlags & UVOVAL_METHOD_X509) {
        ZEPVALMethod::X509 method(&trustedSources, &intermediateSources, &revocationSources, algFactory.get());
        validators->add(ZEPValidator::create(method).release());
    }
    install(std::make_shared<ZEPVALManager>(validators.release(), ZEPVALManager::OWNED));
}

// Starts from a fresh revocation set, so a second call replaces the source of the first, and edits
// made earlier through changeValidators are not carried over.
void UVOVALManager::insertLDAPInfo(ZEPDataSource* source) {
    KM_TRACE_SCOPE("UVOVALManager::insertLDAPInfo()");
    ZEPDataSourceSet revocation;
    if (source) revocation.add(source);
    initVALManager(revocation);
}

// Holding m_changeMutex from clone to install keeps two edits from starting at the same set, where
// the later swap would undo the earlier. The change callback must not call initVALManager,
// insertLDAPInfo or changeValidators on this object, since the mutex is not recursive.
void UVOVALManager::changeValidators(const std::function<void(ZEPVALManager&)>& change) {
    KM_TRACE_SCOPE("UVOVALManager::changeValidators()");
    std::lock_guard<std::mutex> lock(m_changeMutex);
    const std::shared_ptr<ZEPVALManager> current = getVALManager();
    if (!current) return;
    std::shared_ptr<ZEPVALManager> copy = current->clone();
    change(*copy);
    install(std::move(copy));
}

const ZEPString& UVOVALManager::keepText(int attribute, const ZEPString& text) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    // An attribute other than 235 uses the slot of 248.
    ZEPString& kept = attribute == 235 ? m_text235 : m_text248;
    kept = text;
    return kept;
}
