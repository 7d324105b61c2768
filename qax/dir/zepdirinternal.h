// The LDAP client behind ZEPDIRManager::connectDIR (OpenLDAP's libldap).
#ifndef ZEPDIRINTERNAL_H
#define ZEPDIRINTERNAL_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zepdir.h"

struct ldap;
struct berval;

// The values of an attribute as libldap handed them out, read in place by
// the decode (the decode copies what it keeps) and freed with this.
class ZEPDIRValues {
public:
    ZEPDIRValues() = default;
    ZEPDIRValues(ZEPDIRValues&& other) noexcept = default;
    ZEPDIRValues& operator=(ZEPDIRValues&&) = delete;
    ZEPDIRValues(const ZEPDIRValues&) = delete;
    ZEPDIRValues& operator=(const ZEPDIRValues&) = delete;
    ~ZEPDIRValues();
    // Takes over an array from ldap_get_values_len.
    void take(berval** values);
    size_t size() const noexcept { return m_values.size(); }
    const unsigned char* data(size_t i) const noexcept;
    size_t length(size_t i) const noexcept;

private:
    std::vector<berval**> m_arrays;
    std::vector<const berval*> m_values;
};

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
    ZEPDIRValues fetch(const std::string& dn, const Attribute& attribute);
    // Decodes every value as the attribute's type into out (576004 for one
    // that does not decode).
    void decodeInto(ZEPASNObjectContainer& out, const ZEPDIRValues& values, const std::string& dn,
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
