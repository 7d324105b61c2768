// The LDAP client behind ZEPDIRManager::connectDIR (OpenLDAP's libldap).
#ifndef ZEPDIRINTERNAL_H
#define ZEPDIRINTERNAL_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zepdir.h"

struct ldap;

class ZEPDIRLDAPManager final : public ZEPDIRManager {
public:
    explicit ZEPDIRLDAPManager(const ZEPDIRConnectInfo::LDAP& info);
    // The same server and bind; not connected.
    ZEPDIRLDAPManager(const ZEPDIRLDAPManager& other);
    ~ZEPDIRLDAPManager() override;

    std::unique_ptr<ZEPDIRManager> clone() const override;
    std::unique_ptr<ZEPASNCertificateContainer> getCACertificates(const ZEPASNx500Name& subject) override;
    std::unique_ptr<ZEPASNCertificateContainer> getUserCertificates(const ZEPASNx500Name& subject) override;
    std::unique_ptr<ZEPASNCRLContainer> getARLs(const ZEPASNx500Name& issuer) override;
    std::unique_ptr<ZEPASNCRLContainer> getCRLs(const ZEPASNx500Name& issuer) override;
    std::unique_ptr<ZEPASNObjectContainer> getViaURI(const ZEPString& uri) override;
    void connect() override;

    // One of the four attributes the queries read.
    struct Attribute;

private:
    // The raw values of the attribute at the DN (connecting first when
    // needed); raises 576004 for anything short of a whole answer.
    std::vector<ZEPBuffer> fetch(const std::string& dn, const Attribute& attribute);
    // Decodes every value as the attribute's type into out (576004 for one
    // that does not decode).
    void decodeInto(ZEPASNObjectContainer& out, const std::vector<ZEPBuffer>& values, const std::string& dn,
                    const Attribute& attribute) const;
    template <class Container>
    std::unique_ptr<Container> query(const ZEPASNx500Name& name, const Attribute& attribute);
    void connectLocked();
    void disconnectLocked() noexcept;
    [[noreturn]] void failQuery(const std::string& dn, const Attribute& attribute, const std::string& why) const;

    std::unique_ptr<ZEPDIRConnectInfo::LDAP> m_info;
    std::mutex m_mutex;
    struct ldap* m_ld = nullptr;
};

#endif
