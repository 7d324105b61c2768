// The LDAP client: one connection per manager, opened and bound on demand,
// base-scope searches for one attribute, values decoded into owning
// containers.
#include <ldap.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "zepasnrfc2253.h"
#include "zepasnutility.h"
#include "zepdirinternal.h"
#include "zeptrace.h"

// Reads certificates and revocation lists from an LDAP directory. A query turns a name into a DN,
// fetch reads one attribute of that entry, and decodeInto turns the raw values into objects in an
// owning container; getViaURI joins this path once the URL is found to name this server and one
// known attribute. Queries share the handle m_ld under m_mutex, and a null handle means not
// connected, which makes fetch connect first. Decoding runs after fetch has released the mutex.
enum class ZEPDIRValueKind { CERTIFICATE, CRL };

// Ties the two spellings of an attribute to the type its values decode as; both revocation-list
// attributes share one kind.
struct ZEPDIRLDAPManager::Attribute {
    const char* name;  // as requested
    const char* base;  // without the transfer option, as some servers answer
    ZEPDIRValueKind kind;
};

namespace {

using Attribute = ZEPDIRLDAPManager::Attribute;

const Attribute kCACertificate{"cACertificate;binary", "cACertificate", ZEPDIRValueKind::CERTIFICATE};
const Attribute kUserCertificate{"userCertificate;binary", "userCertificate", ZEPDIRValueKind::CERTIFICATE};
const Attribute kARL{"authorityRevocationList;binary", "authorityRevocationList", ZEPDIRValueKind::CRL};
const Attribute kCRL{"certificateRevocationList;binary", "certificateRevocationList", ZEPDIRValueKind::CRL};
// getViaURI accepts just the attributes listed here, so a new one must be added for URLs to reach
// it.
const Attribute* const kAttributes[] = {&kCACertificate, &kUserCertificate, &kARL, &kCRL};

// Trace component of the platform layer.
constexpr uint32_t kTraceComponent = 1;

void traceText(const std::string& text) noexcept {
    ZEPTrace* trace = ZEPTrace::s_defaultTracePtr;
    if (trace && trace->wants(kTraceComponent, ZEPTrace::LEVEL_INFO))
        trace->write(kTraceComponent, "zepdirldap", __LINE__, ZEPTrace::LEVEL_INFO, text.data(), text.size());
}

// The server's diagnostic text of the handle's last result, or "".
std::string diagnostic(LDAP* ld) {
    char* text = nullptr;
    std::string out;
    if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) == LDAP_OPT_SUCCESS && text) {
        out = text;
        ldap_memfree(text);
    }
    return out;
}

// Gives, for example, "Can't contact LDAP server (-1)", followed by the server's own text if there
// is one. A null handle is allowed and adds nothing.
std::string describe(LDAP* ld, int rc) {
    std::string text = std::string(ldap_err2string(rc)) + " (" + std::to_string(rc) + ")";
    const std::string more = diagnostic(ld);
    if (!more.empty()) text += ": " + more;
    return text;
}

// Being noreturn lets the switch cases below end in a raise without a break.
[[noreturn]] void raise(int error, const std::string& text) { ZEP_THROW(ZEPDIRException, error, text); }

struct MessageGuard {
    LDAPMessage* message = nullptr;
    ~MessageGuard() {
        if (message) ldap_msgfree(message);
    }
};

struct ValuesGuard {
    berval** values = nullptr;
    ~ValuesGuard() {
        if (values) ldap_value_free_len(values);
    }
};

// Unbinds a handle whose setup fails halfway; release() hands it on and leaves the guard with
// nothing to free.
struct HandleGuard {
    LDAP* ld = nullptr;
    ~HandleGuard() {
        if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
    LDAP* release() noexcept {
        LDAP* out = ld;
        ld = nullptr;
        return out;
    }
};

// These codes are reported as a server that is down, and after a search they also make fetch drop
// the handle. StartTLS does its own test, because there a connect error can mean a failed
// handshake.
bool isUnreachable(int rc) { return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT; }

template <class T>
std::unique_ptr<T> decodeValue(const unsigned char* value, size_t length) {
    auto object = std::make_unique<T>(0);
    ZEPASNUtility::setDEREncoding(value, length, *object);
    return object;
}

}  // namespace

// m_values only points into these arrays, so the arrays alone are freed. A moved-from object has
// an empty vector and frees nothing.
ZEPDIRValues::~ZEPDIRValues() {
    for (berval** values : m_arrays) ldap_value_free_len(values);
}

// Expects a non-null array ended by a null pointer. If a reserve throws, the caller still owns the
// array; after a normal return this object does.
void ZEPDIRValues::take(berval** values) {
    // Room first: once the array is held, nothing here throws.
    size_t count = 0;
    while (values[count]) ++count;
    m_values.reserve(m_values.size() + count);
    m_arrays.reserve(m_arrays.size() + 1);
    m_arrays.push_back(values);
    for (size_t i = 0; i < count; ++i) m_values.push_back(values[i]);
}

// The index is not checked and must be below size().
const unsigned char* ZEPDIRValues::data(size_t i) const noexcept {
    return reinterpret_cast<const unsigned char*>(m_values[i]->bv_val);
}

size_t ZEPDIRValues::length(size_t i) const noexcept { return m_values[i]->bv_len; }

ZEPDIRLDAPManager::ZEPDIRLDAPManager(const ZEPDIRConnectInfo::LDAP& info)
    : m_info(std::make_unique<ZEPDIRConnectInfo::LDAP>(info)) {}

// The copy gets its own mutex and a null handle, so it opens its own connection when first used.
ZEPDIRLDAPManager::ZEPDIRLDAPManager(const ZEPDIRLDAPManager& other)
    : ZEPDIRManager(other), m_info(std::make_unique<ZEPDIRConnectInfo::LDAP>(*other.m_info)) {}

// Takes no lock, so no other thread may still be using the manager.
ZEPDIRLDAPManager::~ZEPDIRLDAPManager() { disconnectLocked(); }

std::unique_ptr<ZEPDIRManager> ZEPDIRLDAPManager::clone() const {
    return std::make_unique<ZEPDIRLDAPManager>(*this);
}

// Replaces an open connection. Errors keep their own numbers here, while fetch reports a failed
// connection as a query error. If connecting fails, the handle stays null and a later query tries
// again.
void ZEPDIRLDAPManager::connect() {
    std::lock_guard<std::mutex> lock(m_mutex);
    disconnectLocked();
    connectLocked();
}

void ZEPDIRLDAPManager::disconnectLocked() noexcept {
    if (m_ld) ldap_unbind_ext_s(m_ld, nullptr, nullptr);
    m_ld = nullptr;
}

// The caller holds m_mutex and has made sure m_ld is null, since a handle still stored there would
// be overwritten and lost.
void ZEPDIRLDAPManager::connectLocked() {
    const ZEPDIRConnectInfo::LDAP& info = *m_info;
    const std::string uri = info.getURI();
    const ZEPBuffer& password = info.getPassword();
    // A server may answer such a bind with success without having checked anyone, which would look
    // like a login. With both name and password empty, the bind is anonymous and goes ahead.
    if (!info.getBindName().empty() && password.empty())
        raise(ZEPDIR_ERR_INVALID_CREDENTIALS, uri + ": bind name without password refused (an unauthenticated bind)");

    // Every raise below unbinds the handle through this guard.
    HandleGuard handle;
    int rc = ldap_initialize(&handle.ld, uri.c_str());
    if (rc != LDAP_SUCCESS || !handle.ld) raise(ZEPDIR_ERR_QUERY, uri + ": " + describe(nullptr, rc));
    LDAP* ld = handle.ld;
    int version = info.getVersion() == ZEPDIRConnectInfo::VERSION_2 ? LDAP_VERSION2 : LDAP_VERSION3;
    timeval timeout{info.getTimeout(), 0};
    // The options are set before anything is sent. With referrals off, libldap does not chase them
    // to other servers, and fetch gets to see and refuse them.
    if (ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_TIMEOUT, &timeout) != LDAP_OPT_SUCCESS)
        raise(ZEPDIR_ERR_QUERY, uri + ": connection options refused");

    if (info.isStartTLS()) {
        int demand = LDAP_OPT_X_TLS_DEMAND;
        int server = 0;
        // The new TLS context comes last because it is built from the options set before it; the 0
        // in server asks for a client context.
        if ((!info.getCACertFile().empty() &&
             ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, info.getCACertFile().c_str()) != LDAP_OPT_SUCCESS) ||
            ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS ||
            ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &server) != LDAP_OPT_SUCCESS)
            raise(ZEPDIR_ERR_QUERY, uri + ": TLS settings refused: " + describe(ld, LDAP_LOCAL_ERROR));
        // The TCP connection first, so that a failed handshake (which
        // libldap also calls a connect error) is told from no server.
        rc = ldap_connect(ld);
        if (rc != LDAP_SUCCESS)
            raise(isUnreachable(rc) ? ZEPDIR_ERR_SERVER_DOWN : ZEPDIR_ERR_QUERY, uri + ": " + describe(ld, rc));
        rc = ldap_start_tls_s(ld, nullptr, nullptr);
        // The TCP connection already stands here, so a connect error points to the handshake and
        // is reported as a query error, not as a server that is down.
        if (rc != LDAP_SUCCESS)
            raise(rc == LDAP_TIMEOUT || rc == LDAP_SERVER_DOWN ? ZEPDIR_ERR_SERVER_DOWN : ZEPDIR_ERR_QUERY,
                  uri + ": StartTLS failed: " + describe(ld, rc));
    } else if (!password.empty()) {
        traceText("warning: LDAP bind password sent without TLS to " + uri);
    }

    // The credentials point into the password held by m_info and copy nothing; the cast only
    // satisfies the C type.
    berval credentials{password.size(), const_cast<char*>(reinterpret_cast<const char*>(password.data()))};
    rc = ldap_sasl_bind_s(ld, info.getBindName().c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr,
                          nullptr);
    switch (rc) {
        case LDAP_SUCCESS:
            break;
        case LDAP_INVALID_CREDENTIALS:
            raise(ZEPDIR_ERR_INVALID_CREDENTIALS, uri + ": bind refused: " + describe(ld, rc));
        case LDAP_NO_SUCH_OBJECT:
            raise(ZEPDIR_ERR_NO_SUCH_USER, uri + ": bind refused: " + describe(ld, rc));
        default:
            raise(isUnreachable(rc) ? ZEPDIR_ERR_SERVER_DOWN : ZEPDIR_ERR_QUERY,
                  uri + ": bind failed: " + describe(ld, rc));
    }
    // Stored only after a successful bind, so a handle in m_ld has always been bound.
    m_ld = handle.release();
}

void ZEPDIRLDAPManager::failQuery(const std::string& dn, const Attribute& attribute, const std::string& why) const {
    raise(ZEPDIR_ERR_QUERY, m_info->getURI() + ": DN \"" + dn + "\" attribute " + attribute.name + ": " + why);
}

// Returns an empty set when the entry or the attribute does not exist. Other failures raise, and
// the guards free the result and any values not yet taken.
ZEPDIRValues ZEPDIRLDAPManager::fetch(const std::string& dn, const Attribute& attribute) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int attempt = 0;; ++attempt) {
        // Noted before connecting, because only a handle left from an earlier call may have gone
        // stale while idle.
        const bool reused = m_ld != nullptr;
        if (!m_ld) {
            try {
                connectLocked();
            } catch (const ZEPException& e) {
                // Wraps the connection error so that the caller also learns which DN and attribute
                // were asked for.
                failQuery(dn, attribute, std::string("no connection: ") + e.getText());
            }
        }
        timeval timeout{m_info->getTimeout(), 0};
        char* attrs[] = {const_cast<char*>(attribute.name), nullptr};
        MessageGuard result;
        const int rc = ldap_search_ext_s(m_ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr,
                                         nullptr, &timeout, LDAP_NO_LIMIT, &result.message);
        // Retries once at most: the second round starts with a null handle, so reused is false and
        // a further failure raises.
        if (rc == LDAP_SERVER_DOWN && reused && attempt == 0) {
            // The server closed an idle connection: one new one.
            disconnectLocked();
            continue;
        }
        switch (rc) {
            case LDAP_SUCCESS:
                break;
            case LDAP_NO_SUCH_OBJECT:
                return {};
            case LDAP_REFERRAL:
                failQuery(dn, attribute, "the server answers with a referral (not followed)");
            default: {
                // The text is built first, since it reads the diagnostic from the handle that the
                // next line may unbind.
                const std::string why = describe(m_ld, rc);
                if (isUnreachable(rc)) disconnectLocked();
                failQuery(dn, attribute, why);
            }
        }
        ZEPDIRValues out;
        for (LDAPMessage* m = ldap_first_message(m_ld, result.message); m; m = ldap_next_message(m_ld, m)) {
            const int type = ldap_msgtype(m);
            if (type == LDAP_RES_SEARCH_REFERENCE)
                failQuery(dn, attribute, "the server answers with a continuation reference (not followed)");
            // Skips messages that carry no entry, such as the final search result.
            if (type != LDAP_RES_SEARCH_ENTRY) continue;
            ValuesGuard values;
            values.values = ldap_get_values_len(m_ld, m, attribute.name);
            // Some servers return the attribute without ";binary" although it was requested with
            // it.
            if (!values.values) values.values = ldap_get_values_len(m_ld, m, attribute.base);
            if (!values.values) continue;
            const int count = ldap_count_values_len(values.values);
            // The limit counts the values of all entries together: with 998 held and a limit of
            // 1000, three more make 1001 and are refused. A set that is too large raises and is
            // never cut short.
            if (count < 0 || static_cast<size_t>(count) + out.size() > static_cast<size_t>(m_info->getMaxValues()))
                failQuery(dn, attribute, "more than " + std::to_string(m_info->getMaxValues()) + " values");
            // The guard lets go only after take has returned, so the array is freed exactly once
            // even if take throws.
            out.take(values.values);
            values.values = nullptr;
        }
        return out;
    }
}

// One value that does not decode fails the whole query, so the caller never gets a partial list.
void ZEPDIRLDAPManager::decodeInto(ZEPASNObjectContainer& out, const ZEPDIRValues& values, const std::string& dn,
                                   const Attribute& attribute) const {
    const bool certificates = attribute.kind == ZEPDIRValueKind::CERTIFICATE;
    for (size_t i = 0; i < values.size(); ++i) {
        try {
            if (certificates)
                out.push_back(decodeValue<ZEPASNx509Certificate>(values.data(i), values.length(i)).release());
            else out.push_back(decodeValue<ZEPASNCertificateList>(values.data(i), values.length(i)).release());
        } catch (const ZEPASNException&) {
            // Values are numbered from 1 in the message, so index 0 is reported as value 1.
            failQuery(dn, attribute, "value " + std::to_string(i + 1) + " does not decode as " +
                                         (certificates ? "a certificate" : "a revocation list"));
        }
    }
}

template <class Container>
std::unique_ptr<Container> ZEPDIRLDAPManager::query(const ZEPASNx500Name& name, const Attribute& attribute) {
    auto out = std::make_unique<Container>(ZEP_OWNED);
    const std::string dn = ZEPASNUtility::getRFC2253String(name);
    // A name without a DN string gives an empty container without asking the server. The fetched
    // values are a temporary that lives until decodeInto returns.
    if (!dn.empty()) decodeInto(*out, fetch(dn, attribute), dn, attribute);
    return out;
}

std::unique_ptr<ZEPASNCertificateContainer> ZEPDIRLDAPManager::getCACertificates(const ZEPASNx500Name& subject) {
    return query<ZEPASNCertificateContainer>(subject, kCACertificate);
}

std::unique_ptr<ZEPASNCertificateContainer> ZEPDIRLDAPManager::getUserCertificates(const ZEPASNx500Name& subject) {
    return query<ZEPASNCertificateContainer>(subject, kUserCertificate);
}

std::unique_ptr<ZEPASNCRLContainer> ZEPDIRLDAPManager::getARLs(const ZEPASNx500Name& issuer) {
    return query<ZEPASNCRLContainer>(issuer, kARL);
}

std::unique_ptr<ZEPASNCRLContainer> ZEPDIRLDAPManager::getCRLs(const ZEPASNx500Name& issuer) {
    return query<ZEPASNCRLContainer>(issuer, kCRL);
}

namespace {

struct URLGuard {
    LDAPURLDesc* url = nullptr;
    ~URLGuard() {
        if (url) ldap_free_urldesc(url);
    }
};

// The host of a URL as the description writes it (IPv6 in brackets).
std::string urlHost(const LDAPURLDesc& url) {
    // libldap gives an IPv6 host without brackets while getHost() has them, so "::1" becomes
    // "[::1]" before the two are compared.
    const std::string host = url.lud_host ? url.lud_host : "";
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

[[noreturn]] void refuseUrl(const std::string& self, const std::string& uri, const char* why) {
    raise(ZEPDIR_ERR_QUERY, self + ": URL refused (" + why + "): " + uri);
}

}  // namespace

// Lets a URL choose only the DN and one of the known attributes; server, scope and filter must
// match what fetch sends anyway. Anything else raises a query error before the server is
// contacted.
std::unique_ptr<ZEPASNObjectContainer> ZEPDIRLDAPManager::getViaURI(const ZEPString& uri) {
    const ZEPString self = m_info->getURI();
    auto refuse = [&](const char* why) { refuseUrl(self, uri, why); };
    // ldap_url_parse would stop at the NUL and judge only the text before it.
    if (uri.find('\0') != std::string::npos) refuse("NUL character");
    URLGuard parsed;
    if (ldap_url_parse(uri.c_str(), &parsed.url) != LDAP_URL_SUCCESS || !parsed.url) refuse("does not parse");
    const LDAPURLDesc& url = *parsed.url;
    if (!url.lud_scheme || strcasecmp(url.lud_scheme, "ldap") != 0) refuse("not ldap://");
    // The host is compared as text apart from case, so another spelling of the same address counts
    // as another server.
    if (strcasecmp(urlHost(url).c_str(), m_info->getHost().c_str()) != 0 || url.lud_port != m_info->getPort())
        refuse("another server");
    if (url.lud_scope != LDAP_SCOPE_BASE) refuse("not base scope");
    if (url.lud_filter && strcasecmp(url.lud_filter, "(objectClass=*)") != 0) refuse("a filter");
    if (url.lud_exts && url.lud_exts[0]) refuse("extensions");
    // Needs a first attribute and a null pointer right after it.
    if (!url.lud_attrs || !url.lud_attrs[0] || url.lud_attrs[1]) refuse("not exactly one attribute");
    const Attribute* attribute = nullptr;
    // Either spelling selects the same entry, so the search asks for ";binary" first even if the
    // URL leaves it out.
    for (const Attribute* a : kAttributes)
        if (strcasecmp(url.lud_attrs[0], a->name) == 0 || strcasecmp(url.lud_attrs[0], a->base) == 0) attribute = a;
    if (!attribute) refuseUrl(self, uri, "an attribute other than the four certificate and revocation-list ones");
    const std::string dn = url.lud_dn ? url.lud_dn : "";
    if (dn.empty()) refuse("no DN");
    // Parsed only to see whether it is valid; the search uses the string itself.
    LDAPDN checked = nullptr;
    const int rc = ldap_str2dn(dn.c_str(), &checked, LDAP_DN_FORMAT_LDAPV3);
    if (checked) ldap_dnfree(checked);
    if (rc != LDAP_SUCCESS) refuse("a DN that does not parse");

    auto out = std::make_unique<ZEPASNObjectContainer>(ZEP_OWNED);
    decodeInto(*out, fetch(dn, *attribute), dn, *attribute);
    return out;
}
