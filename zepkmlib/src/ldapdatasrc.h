// ldapdatasrc.h - an LDAP directory as a data source of validation, and the
// record behind an LDAP connection-info handle.
//
// LDAPDataSource owns its directory manager and forwards the five queries
// to it unchanged (what the manager raises passes on; a validation asking
// the source then fails with that number, 576004 mapping to 145). Each
// duplicate owns a clone of the manager, which connects on its first query:
// validators hold duplicates, so a connection record may be freed while
// validators that took its source stay in use.
//
// LDAPConnInfo connects at construction and keeps the outcome as its
// status: 0, or the number of the ZEPException the bind raised (576002: the
// server could not be reached; the record is still usable, its queries
// connect first).
//
// Handles: records live in a guarded table under handle values issued once
// per process by a counter, so a freed or copied handle never reaches
// freed memory, nor a record made later.
#ifndef LDAPDATASRC_H
#define LDAPDATASRC_H

#include <cstdint>
#include <memory>

#include "zepdir.h"
#include "zepvaldatasource.h"

class LDAPDataSource : public ZEPDataSource {
public:
    // Takes the manager over; a null one raises ZEPException 571002
    // "dirMgrPtr is NULL".
    explicit LDAPDataSource(std::unique_ptr<ZEPDIRManager> manager);
    // A source over a clone of the other's manager.
    LDAPDataSource(const LDAPDataSource& other);
    LDAPDataSource& operator=(const LDAPDataSource&) = delete;
    ~LDAPDataSource() override;

    std::unique_ptr<ZEPDataSource> duplicate() const override;
    std::unique_ptr<ZEPASNCertificateContainer> getCACertificates(const ZEPASNx500Name& subject) override;
    std::unique_ptr<ZEPASNCertificateContainer> getUserCertificates(const ZEPASNx500Name& subject) override;
    std::unique_ptr<ZEPASNCRLContainer> getARLs(const ZEPASNx500Name& issuer) override;
    std::unique_ptr<ZEPASNCRLContainer> getCRLs(const ZEPASNx500Name& issuer) override;
    std::unique_ptr<ZEPASNObjectContainer> getViaURI(const ZEPString& uri) override;
    ZEPString getText() const override;  // empty
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;  // "LDAPDataSource"

private:
    std::unique_ptr<ZEPDIRManager> m_manager;
};

class LDAPConnInfo {
public:
    // Null bind name, password or additional text stand for "". Version 20
    // asks for LDAPv2, every other number for LDAPv3. A bad description
    // (571002) or a failure of connectDIR raises and leaves no record; a
    // ZEPException of the bind becomes the status; anything else raised by
    // it passes on.
    LDAPConnInfo(const char* host, const char* bindName, const char* password, const char* additionalText, int port,
                 int version);
    ~LDAPConnInfo();
    LDAPConnInfo(const LDAPConnInfo&) = delete;
    LDAPConnInfo& operator=(const LDAPConnInfo&) = delete;

    int getStatus() const noexcept { return m_status; }
    LDAPDataSource* getSource() const noexcept { return m_source.get(); }

private:
    int32_t m_status = 0;
    std::unique_ptr<LDAPDataSource> m_source;
};

// The table of live connection records.
// Registers a record under a new handle value (never 0, never reused).
void* LDAPConnInfo_add(std::unique_ptr<LDAPConnInfo> record);
// The record of a live handle, shared for the caller's use; null for a
// handle that is not (or no longer) live.
std::shared_ptr<LDAPConnInfo> LDAPConnInfo_get(const void* handle);
// Removes a live handle's record (destroyed once no caller holds it); false
// for a handle that is not live.
bool LDAPConnInfo_remove(const void* handle);

// The resolved absolute path of the file (library or program) that holds
// this function, in memory from malloc that the caller frees; null when
// the loader cannot tell, the path cannot be resolved or memory runs out.
char* getOwnLibraryPath();

#endif
