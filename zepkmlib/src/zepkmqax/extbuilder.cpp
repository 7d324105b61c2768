// Extensions from option texts, general names from plain values, and the
// dotted object-identifier reader.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "kmextbuilder.h"
#include "kmstrstream.h"
#include "zepasnrfc2253.h"
#include "zeputility_text.h"

namespace {

constexpr std::string_view kListDelimiters = ", ";

void checkASN(int rc) {
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
}

[[noreturn]] void badOption(const char* prefix, const ZEPString& text) {
    ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, std::string(prefix) + text);
}

std::vector<ZEPString> entriesOf(const char* prefix, const ZEPString& text) {
    std::vector<ZEPString> entries = ZEPUtility::tokenize(text, kListDelimiters, false);
    if (entries.empty()) badOption(prefix, text);
    return entries;
}

template <class T>
T* addElement(ZEPASNSequenceOf<T>& list) {
    T* element = list.add_child();
    if (!element) ZEP_THROW(ZEPException, ZEP_ERR_OBJECT_MISSING, "");
    return element;
}

void appendExtension(ZEPASNx509Extensions& extensions, const ZEPASNObject& value, const uint32_t* arcs,
                     size_t count, bool critical) {
    ZEPASNx509Extension* extension = addElement(extensions);
    checkASN(ZEPASNUtility::setExtension(*extension, value, arcs, count, critical));
}

struct Keyword {
    const char* name;
    const uint32_t* arcs;
    size_t count;
};

#define KM_KEYWORD(text, table) {text, ZEPASNOID::VALUE_##table, ZEPASNOID_ARCS(VALUE_##table)}
constexpr Keyword kExtendedKeyUsages[] = {
    KM_KEYWORD("ocspSigning", ExtendedKeyUsage_ocspSigning),
    KM_KEYWORD("timeStamping", ExtendedKeyUsage_timeStamping),
    KM_KEYWORD("emailProtection", ExtendedKeyUsage_emailProtection),
    KM_KEYWORD("codeSigning", ExtendedKeyUsage_codeSigning),
    KM_KEYWORD("clientAuth", ExtendedKeyUsage_clientAuth),
    KM_KEYWORD("serverAuth", ExtendedKeyUsage_serverAuth),
    KM_KEYWORD("SSLStepUpApproval", SSLStepUpApproval),
    KM_KEYWORD("any", ExtendedKeyUsage_anyExtendedKeyUsage),
};
constexpr Keyword kPolicies[] = {
    KM_KEYWORD("any", CertificatePolicies_anyPolicy),
};
#undef KM_KEYWORD

constexpr const char* kKeyUsageNames[] = {
    "digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment", "keyAgreement",
    "keyCertSign",      "cRLSign",        "encipherOnly",    "decipherOnly",
};

// Sets oid from a keyword of the table or, failing that, from the entry read
// as a dotted identifier; a reader failure of 571002 is reported under the
// option's prefix and whole text.
template <size_t N>
void setIdentifier(ZEPASNObjectID& oid, const ZEPString& entry, const Keyword (&keywords)[N], const char* prefix,
                   const ZEPString& option) {
    for (const Keyword& k : keywords) {
        if (entry == k.name) {
            checkASN(oid.set_value(k.arcs, k.count));
            return;
        }
    }
    ZEPASNObjectID scratch(0);
    try {
        zepstrstream::istrstream in(entry.c_str(), 0);
        ZEPString rest;  // what follows the identifier is not looked at
        readObjectID(scratch, in, rest);
    } catch (const ZEPException& e) {
        if (e.getError() == ZEP_ERR_BAD_ARGUMENT) badOption(prefix, option);
        throw;
    }
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(scratch), oid);
}

void addBasicConstraints(ZEPASNx509Extensions& extensions, const ZEPString& ca) {
    bool cA;
    if (strcasecmp(ca.c_str(), "true") == 0) cA = true;
    else if (strcasecmp(ca.c_str(), "false") == 0) cA = false;
    else badOption("ca:", ca);
    ZEPASNXBasicConstraints value(0);
    checkASN(value.cA.set_value(cA));
    appendExtension(extensions, value, ZEPASNOID::VALUE_BasicConstraints, ZEPASNOID_ARCS(VALUE_BasicConstraints),
                    true);
}

void addKeyUsage(ZEPASNx509Extensions& extensions, const ZEPString& ku) {
    ZEPASNXKeyUsage value(0);
    for (const ZEPString& entry : entriesOf("ku:", ku)) {
        unsigned bit = 0;
        while (bit < std::size(kKeyUsageNames) && entry != kKeyUsageNames[bit]) ++bit;
        if (bit == std::size(kKeyUsageNames)) badOption("ku:", ku);
        checkASN(value.set_bit(bit));
    }
    appendExtension(extensions, value, ZEPASNOID::VALUE_KeyUsage, ZEPASNOID_ARCS(VALUE_KeyUsage), false);
}

void addExtendedKeyUsage(ZEPASNx509Extensions& extensions, const ZEPString& eku) {
    ZEPASNSequenceOf<ZEPASNObjectID> value(0);
    for (const ZEPString& entry : entriesOf("eku:", eku))
        setIdentifier(*addElement(value), entry, kExtendedKeyUsages, "eku:", eku);
    appendExtension(extensions, value, ZEPASNOID::VALUE_ExtendedKeyUsage, ZEPASNOID_ARCS(VALUE_ExtendedKeyUsage),
                    false);
}

void addPolicies(ZEPASNx509Extensions& extensions, const ZEPString& policy) {
    ZEPASNSequenceOf<ZEPASNPolicyInformation> value(0);
    for (const ZEPString& entry : entriesOf("policy:", policy))
        setIdentifier(addElement(value)->policyIdentifier, entry, kPolicies, "policy:", policy);
    appendExtension(extensions, value, ZEPASNOID::VALUE_CertificatePolicies,
                    ZEPASNOID_ARCS(VALUE_CertificatePolicies), false);
}

// Names given as text: the entry's characters and its terminating NUL.
void addTextNames(ZEPASNGeneralNames& names, const char* prefix, const ZEPString& text, uint32_t choice) {
    for (const ZEPString& entry : entriesOf(prefix, text))
        setGeneralName(*addElement(names), ZEPASNCBuffer(entry.c_str(), entry.size() + 1), choice, KMQAX_STRING_C);
}

void addAddressNames(ZEPASNGeneralNames& names, const ZEPString& text) {
    for (const ZEPString& entry : entriesOf("san_ipaddr:", text)) {
        ZEPBuffer address;
        if (ZEPUtility::parseIpAddress(entry, address) != 0 || address.empty()) badOption("san_ipaddr:", text);
        setGeneralName(*addElement(names), ZEPASNCBuffer(address), ZEPASNGeneralName::IP_ADDRESS, 0);
    }
}

using Traits = std::char_traits<char>;

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Skips white space; the character after it (not consumed), or EOF.
int skipSpace(std::streambuf& buf) {
    int c = buf.sgetc();
    while (c != Traits::eof() && std::isspace(c)) {
        buf.sbumpc();
        c = buf.sgetc();
    }
    return c;
}

// Reads a decimal arc, with an optional sign, at the buffer's position.
// False, with nothing consumed, when no digit is there; a negative number or
// one above 32 bits raises 571002 (never wraps to its low 32 bits).
bool readArc(std::streambuf& buf, uint32_t& arc) {
    int c = buf.sgetc();
    bool negative = false;
    if (c == '+' || c == '-') {
        buf.sbumpc();
        if (!isDigit(buf.sgetc())) {
            buf.sungetc();
            return false;
        }
        negative = c == '-';
        c = buf.sgetc();
    }
    if (!isDigit(c)) return false;
    uint64_t value = 0;
    bool tooLarge = false;
    for (; isDigit(c); c = buf.sgetc()) {
        buf.sbumpc();
        if (!tooLarge) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            tooLarge = value > UINT32_MAX;
        }
    }
    if (tooLarge || (negative && value != 0))
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "Object identifier arc out of range.");
    arc = static_cast<uint32_t>(value);
    return true;
}

void appendArc(ZEPBuffer& arcs, uint32_t arc) { arcs.append(&arc, sizeof arc); }

}  // namespace

void KMQAX_BuildExtensionsFromRequest(ZEPASNx509Extensions& extensions, const ZEPKM_ExtensionRequest* request) {
    if (!request) return;
    if (request->der && request->derLen != 0) {
        // A blob that does not decode (or carries bytes after the list) fails
        // the whole build: a shorter list would drop extensions silently.
        const int rc = ZEPASNUtility::decode(request->der, request->derLen, extensions);
        if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
    }
    addExtensionsFromOptions(extensions, ZEPString(request->ca), ZEPString(request->ku), ZEPString(request->eku),
                             ZEPString(request->policy), ZEPString(request->san_emailaddr),
                             ZEPString(request->san_dnsaddr), ZEPString(request->san_ipaddr));
}

void addExtensionsFromOptions(ZEPASNx509Extensions& extensions, const ZEPString& ca, const ZEPString& ku,
                              const ZEPString& eku, const ZEPString& policy, const ZEPString& sanEmail,
                              const ZEPString& sanDns, const ZEPString& sanIp) {
    if (!ca.empty()) addBasicConstraints(extensions, ca);
    if (!ku.empty()) addKeyUsage(extensions, ku);
    if (!eku.empty()) addExtendedKeyUsage(extensions, eku);
    if (!policy.empty()) addPolicies(extensions, policy);

    ZEPASNGeneralNames names(0);
    if (!sanEmail.empty()) addTextNames(names, "san_emailaddr:", sanEmail, ZEPASNGeneralName::RFC822_NAME);
    if (!sanIp.empty()) addAddressNames(names, sanIp);
    if (!sanDns.empty()) addTextNames(names, "san_dnsaddr:", sanDns, ZEPASNGeneralName::DNS_NAME);
    if (names.size() != 0)
        appendExtension(extensions, names, ZEPASNOID::VALUE_SubjectAlternativeName,
                        ZEPASNOID_ARCS(VALUE_SubjectAlternativeName), false);
}

void setCharStringFromValue(ZEPASNCharString& string, const ZEPASNCBuffer& value, uint32_t stringType) {
    const unsigned char* p = value.get_data();
    const size_t n = value.get_remaining();
    switch (stringType) {
        case KMQAX_STRING_C:
            // The text must end inside the value, never past it.
            if (!p || !std::memchr(p, 0, n)) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "name");
            checkASN(string.set_value_C(reinterpret_cast<const char*>(p)));
            return;
        case KMQAX_STRING_IA5: checkASN(string.set_value_IA5(p, n, true)); return;
        case KMQAX_STRING_BMP: checkASN(string.set_value_BMP(p, n)); return;
        case KMQAX_STRING_UNIVERSAL: checkASN(string.set_value_Universal(p, n)); return;
        case KMQAX_STRING_UTF8: checkASN(string.set_value_UTF8(p, n)); return;
        default: ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "name");
    }
}

void setGeneralName(ZEPASNGeneralName& name, const ZEPASNCBuffer& value, uint32_t choice, uint32_t stringType) {
    // The numbers end with registeredID: an x400Address is only read and
    // kept as received, never made from a value.
    if (choice > ZEPASNGeneralName::REGISTERED_ID) checkASN(ZEPASN_ERR_BAD_CHOICE);
    checkASN(name.select(static_cast<int>(choice)));
    const unsigned char* p = value.get_data();
    const size_t n = value.get_remaining();
    switch (choice) {
        case ZEPASNGeneralName::DIRECTORY_NAME: {
            const void* nul = p ? std::memchr(p, 0, n) : nullptr;
            const size_t length = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - p) : n;
            ZEPASNUtility::setRFC2253Name(name.directoryName.value,
                                          std::string_view(reinterpret_cast<const char*>(p), p ? length : 0),
                                          ZEPASN_STRREP_C, false);
            return;
        }
        case ZEPASNGeneralName::IP_ADDRESS: checkASN(name.iPAddress.value.set_value(p, n)); return;
        case ZEPASNGeneralName::REGISTERED_ID: {
            std::vector<uint32_t> arcs(n / 4);
            if (!arcs.empty()) std::memcpy(arcs.data(), p, arcs.size() * 4);
            checkASN(name.registeredID.value.set_value(arcs.data(), arcs.size()));
            return;
        }
        case ZEPASNGeneralName::RFC822_NAME: setCharStringFromValue(name.rfc822Name.value, value, stringType); return;
        case ZEPASNGeneralName::DNS_NAME: setCharStringFromValue(name.dNSName.value, value, stringType); return;
        case ZEPASNGeneralName::URI: setCharStringFromValue(name.uniformResourceIdentifier.value, value, stringType); return;
        default: ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "name");
    }
}

void readOIDArcs(ZEPBuffer& arcs, std::istream& in, ZEPString& rest) {
    std::streambuf* buf = in.good() ? in.rdbuf() : nullptr;
    if (!buf) ZEP_THROW(ZEPException, ZEP_ERR_INVALID_POINTER, "Failed to read the line.");
    for (bool first = true;; first = false) {
        skipSpace(*buf);
        uint32_t arc = 0;
        if (!readArc(*buf, arc)) {
            if (!first) ZEP_THROW(ZEPException, ZEP_ERR_INVALID_POINTER, "Failed to read the line.");
            // Not a number: one word, for the identifier's text setter.
            std::string word;
            if (!(in >> word)) ZEP_THROW(ZEPException, ZEP_ERR_INVALID_POINTER, "Failed to read the line.");
            ZEPASNObjectID oid(0);
            (void)oid.set_value(word.c_str());
            std::vector<uint32_t> named;
            if (oid.get_value(named) != 0)
                ZEP_THROW(ZEPException, ZEP_ERR_INVALID_POINTER, "Bad Policy:" + word);
            for (uint32_t a : named) appendArc(arcs, a);
            break;
        }
        appendArc(arcs, arc);
        const int c = skipSpace(*buf);
        if (c == Traits::eof()) break;
        if (isDigit(c)) continue;
        if (c == '.' || c == ',') {
            buf->sbumpc();
            continue;
        }
        break;  // the character stays for the token after the identifier
    }
    rest.getstring(in);
}

void readObjectID(ZEPASNObjectID& oid, std::istream& in, ZEPString& rest) {
    ZEPBuffer arcs;
    readOIDArcs(arcs, in, rest);
    std::vector<uint32_t> values(arcs.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), arcs.data(), values.size() * 4);
    checkASN(oid.set_value(values.data(), values.size()));
}
