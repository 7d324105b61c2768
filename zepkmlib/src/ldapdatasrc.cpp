// An LDAP directory as a data source of validation, and the records behind
// LDAP connection-info handles.
#define KM_TRACE_UNIT "ldapdatasrc"
#include "ldapdatasrc.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kmframe.h"
#include "zepkryutility.h"

// ---- LDAPDataSource ---------------------------------------------------------------------------

LDAPDataSource::LDAPDataSource(std::unique_ptr<ZEPDIRManager> manager) : m_manager(std::move(manager)) {
    KM_TRACE_SCOPE("LDAPDataSource::ctor");
    // The test reads the member, since the parameter is already empty after the move. Throwing
    // here means the destructor doesn't run; the null member needs no cleanup.
    if (!m_manager) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "dirMgrPtr is NULL");
}

// The other's manager needs no null test: the constructor refuses a null one and only the
// destructor lets it go. Declaring this copy constructor also suppresses an implicit move, so
// moving from a source clones too and never leaves one without a manager.
LDAPDataSource::LDAPDataSource(const LDAPDataSource& other)
    : ZEPDataSource(other), m_manager(other.m_manager->clone()) {}

LDAPDataSource::~LDAPDataSource() {
    KM_TRACE_SCOPE("LDAPDataSource::dtor");
    // Released here rather than by the implicit member destruction, which would run only after the
    // body and so outside the trace scope.
    m_manager.reset();
}

std::unique_ptr<ZEPDataSource> LDAPDataSource::duplicate() const {
    KM_TRACE_SCOPE("duplicate");
    return std::make_unique<LDAPDataSource>(*this);
}

std::unique_ptr<ZEPASNCertificateContainer> LDAPDataSource::getCACertificates(const ZEPASNx500Name& subject) {
    KM_TRACE_SCOPE("getCACertificates");
    return m_manager->getCACertificates(subject);
}

std::unique_ptr<ZEPASNCertificateContainer> LDAPDataSource::getUserCertificates(const ZEPASNx500Name& subject) {
    KM_TRACE_SCOPE("getUserCertificates");
    return m_manager->getUserCertificates(subject);
}

std::unique_ptr<ZEPASNCRLContainer> LDAPDataSource::getARLs(const ZEPASNx500Name& issuer) {
    KM_TRACE_SCOPE("getARLs");
    return m_manager->getARLs(issuer);
}

std::unique_ptr<ZEPASNCRLContainer> LDAPDataSource::getCRLs(const ZEPASNx500Name& issuer) {
    KM_TRACE_SCOPE("getCRLs");
    return m_manager->getCRLs(issuer);
}

std::unique_ptr<ZEPASNObjectContainer> LDAPDataSource::getViaURI(const ZEPString& uri) {
    KM_TRACE_SCOPE("getViaURI");
    return m_manager->getViaURI(uri);
}

ZEPString LDAPDataSource::getText() const { return ZEPString(); }

// A null name skips the strcmp and is passed on to the base class, as is every name other than
// this class's own.
int LDAPDataSource::isKindOf(const char* className) const {
    return (className && std::strcmp(className, "LDAPDataSource") == 0) || ZEPDataSource::isKindOf(className);
}

ZEPString LDAPDataSource::getInstanceName() const { return "LDAPDataSource"; }

// ---- LDAPConnInfo -----------------------------------------------------------------------------

namespace {

// The version number of the interface that asks for LDAPv2.
constexpr int kVersion2 = 20;

const char* orEmpty(const char* text) { return text ? text : ""; }

}  // namespace

LDAPConnInfo::LDAPConnInfo(const char* host, const char* bindName, const char* password, const char* additionalText,
                           int port, int version) {
    // Only 20 selects LDAPv2; a plain 2, for example, gives VERSION_3.
    const ZEPDIRConnectInfo::LDAPVersion versionValue =
        version == kVersion2 ? ZEPDIRConnectInfo::VERSION_2 : ZEPDIRConnectInfo::VERSION_3;
    // Wiped when it goes; the description keeps its own wiped copy.
    const ZEPBuffer passwordBytes = ZEPKRYUtility::getPasswordAsBuffer(orEmpty(password), 0);
    std::unique_ptr<ZEPDIRManager> manager;
    {
        const ZEPDIRConnectInfo::LDAP info(orEmpty(host), port, 0, 0, false, orEmpty(bindName),
                                           ZEPASNCBuffer(passwordBytes), orEmpty(additionalText), nullptr,
                                           versionValue, ZEPDIRConnectInfo::ERROR_LEVEL_DEFAULT);
        manager = ZEPDIRManager::connectDIR(info);
    }
    // Taken before the move, which leaves the local pointer null. It stays valid because m_source
    // owns the same manager from the next line on.
    ZEPDIRManager* dir = manager.get();
    // The source is in place before the bind is tried, so a record whose bind failed still has one
    // to hand out.
    m_source = std::make_unique<LDAPDataSource>(std::move(manager));
    try {
        dir->connect();
    } catch (const ZEPException& e) {
        m_status = e.getError();
    }
}

LDAPConnInfo::~LDAPConnInfo() = default;

// ---- the table of live records --------------------------------------------------------------

namespace {

// The mutex guards both the counter and the map. Counting starts at 1, so a null pointer never
// names a record.
struct RecordTable {
    std::mutex mutex;
    uintptr_t next = 1;
    std::unordered_map<uintptr_t, std::shared_ptr<LDAPConnInfo>> records;
};

RecordTable& table() {
    // Never destroyed: records freed after static destruction began still
    // find it.
    static RecordTable* t = new RecordTable();
    return *t;
}

}  // namespace

// The first record gets handle 1, the next 2. The returned pointer is just that number in pointer
// form and must never be dereferenced, only passed back to the functions below.
void* LDAPConnInfo_add(std::unique_ptr<LDAPConnInfo> record) {
    std::shared_ptr<LDAPConnInfo> shared(std::move(record));
    RecordTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const uintptr_t handle = t.next++;
    t.records.emplace(handle, std::move(shared));
    return reinterpret_cast<void*>(handle);
}

// The shared pointer is copied under the lock, so a caller's record stays alive even if another
// thread removes the handle right after.
std::shared_ptr<LDAPConnInfo> LDAPConnInfo_get(const void* handle) {
    RecordTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.records.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.records.end() ? nullptr : it->second;
}

bool LDAPConnInfo_remove(const void* handle) {
    std::shared_ptr<LDAPConnInfo> gone;  // destroyed after the lock is let go
    RecordTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.records.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.records.end()) return false;
    // Moving the record out first leaves the erase only an empty pointer to destroy, so no
    // LDAPConnInfo destructor runs while the mutex is held.
    gone = std::move(it->second);
    t.records.erase(it);
    return true;
}

// ---- getOwnLibraryPath ------------------------------------------------------------------------

char* getOwnLibraryPath() {
    // Only the address matters: it lies inside the binary this code was linked into, which is how
    // dladdr finds that binary's file.
    static const char marker = 0;
    Dl_info info{};
    if (!dladdr(&marker, &info) || !info.dli_fname) return nullptr;
    // realpath requires a caller's buffer to hold at least PATH_MAX bytes.
    char* path = static_cast<char*>(std::malloc(PATH_MAX));
    if (!path) return nullptr;
    if (!realpath(info.dli_fname, path)) {
        std::free(path);
        return nullptr;
    }
    return path;
}
