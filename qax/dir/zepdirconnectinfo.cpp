// The description of an LDAP connection, checked once when it is made: what
// reaches the URI, the bind and the TLS settings is known to be well formed.
#include <arpa/inet.h>
#include <ldap.h>

#include <cstring>
#include <set>
#include <string>

#include "zepdir.h"

namespace {

// Checks the parameters of an LDAP connection while the description is constructed, so an object
// that exists has passed. The constructor replaces zeros with defaults, checks the members, then
// reads the additional text, which may change the timeout, switch StartTLS on and name a CA file.
// Combinations are judged last, once these settings are known. Each refusal throws, and getURI
// relies on the host and port having been checked.
constexpr int kDefaultPort = 389;
constexpr int kDefaultTimeout = 10;
constexpr int kMaxTimeout = 3600;
constexpr int kDefaultMaxValues = 1000;

[[noreturn]] void refuse(const std::string& text) { ZEP_THROW(ZEPDIRException, ZEP_ERR_BAD_ARGUMENT, text); }

// ASCII ranges are spelled out, so the locale plays no part and bytes above 127 are refused.
bool isLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A DNS name: dot-separated labels of letters, digits, '-' and '_', each 1
// to 63 characters, not starting or ending with '-'; 253 characters at most.
bool isDnsName(std::string_view host) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // a fully qualified name
    // The limits apply after one final dot is gone: "." is empty here and refused, and "a.." still
    // ends in an empty label.
    if (host.empty() || host.size() > 253) return false;
    while (true) {
        // Without a further dot, substr takes the whole rest, so the last label is checked before
        // the loop returns true. "a..b" fails at its empty second label.
        const size_t dot = host.find('.');
        const std::string_view label = host.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!isLabelChar(c)) return false;
        if (dot == std::string_view::npos) return true;
        host.remove_prefix(dot + 1);
    }
}

bool isIPv4(std::string_view host) {
    in_addr a{};
    return inet_pton(AF_INET, std::string(host).c_str(), &a) == 1;
}

bool isBracketedIPv6(std::string_view host) {
    // The shortest address that fits is "[::]", four characters.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    in6_addr a{};
    return inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &a) == 1;
}

void checkHost(std::string_view host) {
    // Nothing that could end the authority part of the URI or add to it.
    if (host.empty() || host.find_first_of(" \t\r\n/?#@%\\") != std::string_view::npos)
        refuse("LDAP host is empty or holds a character a host name cannot hold");
    if (isBracketedIPv6(host)) return;
    bool numeric = true;
    for (char c : host)
        if (!(c == '.' || (c >= '0' && c <= '9'))) numeric = false;
    if (numeric ? isIPv4(host) : isDnsName(host)) return;
    refuse("LDAP host is no DNS name, IPv4 address or bracketed IPv6 address");
}

void checkDN(const ZEPString& dn) {
    if (dn.empty()) return;
    // ldap_str2dn stops at the first NUL, so text behind it would go unchecked.
    if (dn.find('\0') != std::string::npos) refuse("bind name holds a NUL character");
    LDAPDN parsed = nullptr;
    const int rc = ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3);
    if (parsed) ldap_dnfree(parsed);
    if (rc != LDAP_SUCCESS) refuse("bind name is no RFC 4514 distinguished name");
}

// Four digits at most keep v below 10000, so it cannot overflow. "0600" gives 600 and "0" is
// refused; out is written only on success.
bool parseSeconds(const std::string& text, int& out) {
    if (text.empty() || text.size() > 4) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > kMaxTimeout) return false;
    out = v;
    return true;
}

}  // namespace

ZEPDIRConnectInfo::~ZEPDIRConnectInfo() = default;

int ZEPDIRConnectInfo::isKindOf(const char* className) const {
    return className && std::strcmp(className, "ZEPDIRConnectInfo") == 0;
}

// Zero for port, timeout or value limit selects the default; a negative number is kept and then
// refused by the range checks.
ZEPDIRConnectInfo::LDAP::LDAP(ZEPConstString host, int port, int timeoutSeconds, int maxValues, bool startTLS,
                              ZEPConstString bindName, const ZEPASNCBuffer& password, ZEPConstString additionalText,
                              const void* agent, LDAPVersion version, LDAPErrorLevel errorLevel)
    : m_host(host), m_port(port == 0 ? kDefaultPort : port),
      m_timeout(timeoutSeconds == 0 ? kDefaultTimeout : timeoutSeconds),
      m_maxValues(maxValues == 0 ? kDefaultMaxValues : maxValues), m_startTLS(startTLS), m_bindName(bindName),
      m_additional(additionalText), m_version(version), m_errorLevel(errorLevel) {
    // The buffer is marked sensitive before the password bytes go in.
    m_password.setSensitiveData();
    m_password.assign(password.get_data(), password.get_remaining());
    checkHost(m_host);
    if (m_port < 1 || m_port > 65535) refuse("LDAP port outside 1 to 65535");
    if (m_timeout < 1 || m_timeout > kMaxTimeout) refuse("LDAP timeout outside 1 to 3600 seconds");
    if (m_maxValues < 1) refuse("LDAP value limit below 1");
    checkDN(m_bindName);
    if (agent) refuse("no LDAP agents are supported");
    if (version != VERSION_2 && version != VERSION_3) refuse("unknown LDAP version value");
    if (errorLevel != ERROR_LEVEL_DEFAULT) refuse("unknown LDAP error level");

    std::set<std::string> seen;
    size_t p = 0;
    const std::string& text = m_additional;
    // With "timeout=30 tls=starttls" the first token covers positions 0 to 9, the blank at 10 is
    // skipped and the second token starts at 11. A value therefore cannot hold a blank or tab.
    while (p < text.size()) {
        if (text[p] == ' ' || text[p] == '\t') {
            ++p;
            continue;
        }
        const size_t end = std::min(text.find_first_of(" \t", p), text.size());
        const std::string token = text.substr(p, end - p);
        p = end;
        // Only the first '=' splits, so a value may hold further ones.
        const size_t eq = token.find('=');
        if (eq == std::string::npos) refuse("LDAP setting without '=': " + token);
        const std::string key = token.substr(0, eq);
        const std::string value = token.substr(eq + 1);
        if (!seen.insert(key).second) refuse("LDAP setting given twice: " + key);
        if (key == "timeout") {
            // Overrides the timeout passed as an argument, within the same range.
            if (!parseSeconds(value, m_timeout)) refuse("LDAP setting timeout= needs 1 to 3600 seconds");
        } else if (key == "tls") {
            if (value != "starttls") refuse("LDAP setting tls= knows only starttls");
            m_startTLS = true;
        } else if (key == "cacert") {
            if (value.empty()) refuse("LDAP setting cacert= needs a file");
            m_caCertFile = value;
        } else {
            refuse("unknown LDAP setting: " + key);
        }
    }
    // Checked after the loop so that cacert= may stand before tls=, or go with StartTLS switched
    // on by the argument.
    if (!m_caCertFile.empty() && !m_startTLS) refuse("LDAP setting cacert= needs tls=starttls");
    // StartTLS is an extended operation, which LDAPv2 does not have.
    if (m_startTLS && m_version == VERSION_2) refuse("StartTLS needs LDAPv3");
}

ZEPDIRConnectInfo::LDAP::~LDAP() = default;

std::unique_ptr<ZEPDIRConnectInfo> ZEPDIRConnectInfo::LDAP::clone() const { return std::make_unique<LDAP>(*this); }

int ZEPDIRConnectInfo::LDAP::isKindOf(const char* className) const {
    return (className && std::strcmp(className, "ZEPDIRConnectInfo::LDAP") == 0) ||
           ZEPDIRConnectInfo::isKindOf(className);
}

ZEPString ZEPDIRConnectInfo::LDAP::getInstanceName() const { return "ZEPDIRConnectInfo::LDAP"; }

ZEPString ZEPDIRConnectInfo::LDAP::getURI() const { return "ldap://" + m_host + ":" + std::to_string(m_port); }
