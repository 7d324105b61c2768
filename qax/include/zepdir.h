// Directory access: certificates and revocation lists read from an LDAP
// directory (RFC 4523 attributes).
//
//   ZEPDIRConnectInfo::LDAP  where and how to connect (checked when made)
//   ZEPDIRManager            the client: connect, clone and five queries
//
//   ZEPDIRConnectInfo::LDAP info("ldap.example.org", 389, 0, 0, false, "", ZEPASNCBuffer(), "",
//                                nullptr, ZEPDIRConnectInfo::VERSION_3, ZEPDIRConnectInfo::ERROR_LEVEL_DEFAULT);
//   std::unique_ptr<ZEPDIRManager> dir = ZEPDIRManager::connectDIR(info);
//   dir->connect();                                  // optional: a query connects first
//   auto crls = dir->getCRLs(issuerName);            // owning container, possibly empty
//
// CONNECTION. The server is ldap://HOST:PORT. HOST is a DNS name, an IPv4
// address or a bracketed IPv6 literal; PORT 0 means 389. The two integer
// options are the timeout in seconds (0: 10 s) and the most values one
// answer may carry (0: 1,000); the boolean requires StartTLS. The
// additional text holds blank-separated settings:
//   timeout=S      the timeout in seconds (1 to 3600), in place of the option
//   tls=starttls   StartTLS required
//   cacert=FILE    the CA certificates (PEM) the server's certificate is
//                  checked against (with tls=starttls only); without it
//                  libldap's default (TLS_CACERT of ldap.conf). The
//                  certificate must name the host; it is always checked.
// Version VERSION_2 binds with LDAPv2 (the server must allow it),
// VERSION_3 with LDAPv3. Referrals are never followed. The timeout bounds
// the TCP connection and every request.
//
// BIND. connect is a simple bind; an empty bind name binds anonymously. A
// bind name must be an RFC 4514 DN. A bind name with an empty password
// would be an unauthenticated bind (RFC 4513, 5.1.2) that some servers
// report as success: it is refused without anything sent. The password is
// kept in a wiped buffer by the description, the manager and its clones
// (for reconnects) and is never traced; sent over plain ldap:// it writes
// one warning trace line per bind.
//
// QUERIES search the entry whose DN is the name's RFC 4514 text, with base
// scope, for one attribute: cACertificate;binary, userCertificate;binary,
// authorityRevocationList;binary, certificateRevocationList;binary. Every
// value is decoded into a new object of an owning container. No entry
// (noSuchObject) or no such attribute: an empty container. getViaURI takes
// an RFC 4516 URL naming one of the four attributes of one entry, with base
// scope, on the connection's own host and port; anything else is refused
// before any connection is made.
//
// ERRORS (ZEPDIRException):
//   571002  a bad description (host, port, bind name, options, settings)
//   576002  connect: the server cannot be reached, or the bind timed out
//   576004  connect: any other failure (a refused LDAPv2 bind, TLS);
//           a query: anything that keeps it from a whole answer (a timeout,
//           a server that cannot be reached, a referral or continuation
//           reference, too many values, a value that does not decode as its
//           attribute's type, a refused URL); the text names DN and attribute
//   576008  connect: the server answers noSuchObject to the bind
//   576009  connect: invalidCredentials (a wrong name or password alike),
//           or a bind name without a password
//
// THREADS. A manager serialises its own queries; its clones are
// independent managers (each opens its own connection on its first query)
// and may be used in other threads.
#ifndef ZEPDIR_H
#define ZEPDIR_H

#include <memory>

#include "zepasnbuffer.h"
#include "zepasnkeyrecord.h"
#include "zepasnx509.h"
#include "zepbuffer.h"
#include "zepcommon.h"
#include "zepstring.h"

enum : int {
    ZEPDIR_ERR_SERVER_DOWN = 576002,
    ZEPDIR_ERR_QUERY = 576004,
    ZEPDIR_ERR_NO_SUCH_USER = 576008,
    ZEPDIR_ERR_INVALID_CREDENTIALS = 576009,
};

class ZEPQAX_API ZEPDIRConnectInfo {
public:
    enum LDAPVersion : int { VERSION_2 = 0, VERSION_3 = 1 };
    // Failures are raised as ZEPDIRException; the one level there is.
    enum LDAPErrorLevel : int { ERROR_LEVEL_DEFAULT = 0 };

    class LDAP;

    virtual ~ZEPDIRConnectInfo();
    virtual std::unique_ptr<ZEPDIRConnectInfo> clone() const = 0;
    // Non-zero for "ZEPDIRConnectInfo" and the name of its own class.
    virtual int isKindOf(const char* className) const;
    virtual ZEPString getInstanceName() const = 0;

protected:
    ZEPDIRConnectInfo() = default;
    ZEPDIRConnectInfo(const ZEPDIRConnectInfo&) = default;
    ZEPDIRConnectInfo& operator=(const ZEPDIRConnectInfo&) = delete;
};

// An LDAP server and how to bind to it. The constructor checks everything
// (ZEPDIRException 571002 otherwise) and copies the password into a wiped
// buffer; agent is reserved and must be null.
class ZEPQAX_API ZEPDIRConnectInfo::LDAP : public ZEPDIRConnectInfo {
public:
    LDAP(ZEPConstString host, int port, int timeoutSeconds, int maxValues, bool startTLS, ZEPConstString bindName,
         const ZEPASNCBuffer& password, ZEPConstString additionalText, const void* agent, LDAPVersion version,
         LDAPErrorLevel errorLevel);
    LDAP(const LDAP& other) = default;
    ~LDAP() override;
    std::unique_ptr<ZEPDIRConnectInfo> clone() const override;
    int isKindOf(const char* className) const override;
    ZEPString getInstanceName() const override;  // "ZEPDIRConnectInfo::LDAP"

    const ZEPString& getHost() const noexcept { return m_host; }  // IPv6 with its brackets
    int getPort() const noexcept { return m_port; }                // 389 for 0
    ZEPString getURI() const;                                       // ldap://HOST:PORT
    int getTimeout() const noexcept { return m_timeout; }           // seconds
    int getMaxValues() const noexcept { return m_maxValues; }
    bool isStartTLS() const noexcept { return m_startTLS; }
    const ZEPString& getCACertFile() const noexcept { return m_caCertFile; }
    const ZEPString& getBindName() const noexcept { return m_bindName; }
    const ZEPBuffer& getPassword() const noexcept { return m_password; }
    const ZEPString& getAdditionalText() const noexcept { return m_additional; }
    LDAPVersion getVersion() const noexcept { return m_version; }
    LDAPErrorLevel getErrorLevel() const noexcept { return m_errorLevel; }

private:
    ZEPString m_host;
    int m_port;
    int m_timeout;
    int m_maxValues;
    bool m_startTLS;
    ZEPString m_caCertFile;
    ZEPString m_bindName;
    ZEPBuffer m_password;
    ZEPString m_additional;
    LDAPVersion m_version;
    LDAPErrorLevel m_errorLevel;
};

class ZEPQAX_API ZEPDIRManager {
public:
    // A new manager for the description, not yet connected; owned by the
    // caller. An unknown kind of description raises 571004.
    static std::unique_ptr<ZEPDIRManager> connectDIR(const ZEPDIRConnectInfo& info);

    // ---- virtual operations, in slot order ----------------------------------
    virtual ~ZEPDIRManager();
    // An independent manager for the same server and bind, not connected.
    virtual std::unique_ptr<ZEPDIRManager> clone() const = 0;
    virtual std::unique_ptr<ZEPASNCertificateContainer> getCACertificates(const ZEPASNx500Name& subject) = 0;
    virtual std::unique_ptr<ZEPASNCertificateContainer> getUserCertificates(const ZEPASNx500Name& subject) = 0;
    virtual std::unique_ptr<ZEPASNCRLContainer> getARLs(const ZEPASNx500Name& issuer) = 0;
    virtual std::unique_ptr<ZEPASNCRLContainer> getCRLs(const ZEPASNx500Name& issuer) = 0;
    // Certificates or revocation lists, as the URL's attribute says.
    virtual std::unique_ptr<ZEPASNObjectContainer> getViaURI(const ZEPString& uri) = 0;
    // (Re)connects and binds.
    virtual void connect() = 0;

protected:
    ZEPDIRManager() = default;
    ZEPDIRManager(const ZEPDIRManager&) = default;
    ZEPDIRManager& operator=(const ZEPDIRManager&) = delete;
};

#endif
