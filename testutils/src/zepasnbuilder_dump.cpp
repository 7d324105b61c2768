// Text dump of extensions, general names and name-constraint subtrees.
#include <ostream>
#include <string>

#include "zepasnbuilder.h"
#include "zepasnrfc2253.h"
#include "zepstoreitem.h"
#include "zeputility_text.h"

namespace {

// Restores the stream's format flags (number base, fill) on every way out.
class FormatGuard {
public:
    explicit FormatGuard(std::ostream& out) : m_out(out), m_flags(out.flags()), m_fill(out.fill()) {}
    ~FormatGuard() {
        m_out.flags(m_flags);
        m_out.fill(m_fill);
    }
    FormatGuard(const FormatGuard&) = delete;
    FormatGuard& operator=(const FormatGuard&) = delete;

private:
    std::ostream& m_out;
    std::ios::fmtflags m_flags;
    char m_fill;
};

void decodeOrThrow(const unsigned char* p, size_t n, ZEPASNObject& value) {
    const int rc = ZEPASNUtility::decode(p, n, value);
    if (rc != 0) ZEP_THROW(ZEPException, rc, "");
}

std::string dotted(const ZEPASNObjectID& oid) {
    ZEPASNBuffer text;
    if (oid.display(text) != 0) return "?";
    return text.toString();
}

// The registered name; an identifier without one stands as its dotted text.
std::string nameOf(const ZEPASNObjectID& oid) {
    ZEPASNBuffer text;
    if (oid.display_name(text) == 0) return text.toString();
    return dotted(oid);
}

std::string cText(const ZEPASNCharString& string) {
    ZEPASNBuffer text;
    string.get_value_C(text, '?');
    return text.toString();
}

std::string rfc2253(const ZEPASNx500Name& name) {
    return ZEPASNUtility::getRFC2253String(name, false, ZEPASN_STRREP_UTF8);
}

void hexdumpContents(std::ostream& out, const ZEPASNPrimitive& value, const char* label) {
    const unsigned char* p = nullptr;
    size_t n = 0;
    if (value.get_contents(p, n) != 0) n = 0;
    ZEPUtility::hexdump(out, p, n, label);
}

struct PurposeName {
    const uint32_t* arcs;
    size_t count;
    const char* text;
};
#define ZEP_PURPOSE(table, text) {ZEPASNOID::VALUE_##table, ZEPASNOID_ARCS(VALUE_##table), text}
constexpr PurposeName kPurposes[] = {
    ZEP_PURPOSE(SSLStepUpApproval, "SSLStepUpApproval"),
    ZEP_PURPOSE(ExtendedKeyUsage_ocspSigning, "ocspSigning"),
    ZEP_PURPOSE(ExtendedKeyUsage_timeStamping, "timeStamping"),
    ZEP_PURPOSE(ExtendedKeyUsage_emailProtection, "emailProtection"),
    ZEP_PURPOSE(ExtendedKeyUsage_codeSigning, "codeSigning"),
    ZEP_PURPOSE(ExtendedKeyUsage_clientAuth, "clientAuth"),
    ZEP_PURPOSE(ExtendedKeyUsage_serverAuth, "serverAuth"),
    ZEP_PURPOSE(ExtendedKeyUsage_anyExtendedKeyUsage, "any"),
    ZEP_PURPOSE(ExtendedKeyUsage_IPsec_end_system, "IPsec end system"),
    ZEP_PURPOSE(ExtendedKeyUsage_IPsec_tunnel, "IPsec tunnel"),
    ZEP_PURPOSE(ExtendedKeyUsage_IPsec_user, "IPsec user"),
    ZEP_PURPOSE(ExtendedKeyUsage_iKEIntermediate, "iKEIntermediate"),
};
#undef ZEP_PURPOSE

constexpr const char* kKeyUsageNames[] = {
    "digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment", "keyAgreement",
    "keyCertSign",      "cRLSign",        "encipherOnly",    "decipherOnly",
};

std::string purposeText(const ZEPASNObjectID& oid) {
    for (const PurposeName& p : kPurposes)
        if (oid.is_equal(p.arcs, p.count)) return p.text;
    return nameOf(oid);
}

void printBasicConstraints(std::ostream& out, const unsigned char* p, size_t n) {
    out << "    basicConstraints" << std::endl;
    ZEPASNXBasicConstraints value(0);
    decodeOrThrow(p, n, value);
    bool cA = false;
    (void)value.cA.get_value(cA);
    out << "        ca = " << (cA ? "true" : "false") << std::endl;
    if (value.pathLenConstraint.is_present()) {
        ZEPASNBuffer text;
        value.pathLenConstraint.display(text);
        out << "        pathLen = " << text.view() << std::endl;
    }
}

void printKeyUsage(std::ostream& out, const unsigned char* p, size_t n) {
    out << "    key usage: ";
    ZEPASNNamedBits value(0);
    decodeOrThrow(p, n, value);
    bool first = true;
    for (unsigned bit = 0; bit < std::size(kKeyUsageNames); ++bit) {
        bool on = false;
        if (value.get_bit(bit, on) != 0 || !on) continue;
        if (!first) out << ", ";
        out << kKeyUsageNames[bit];
        first = false;
    }
    out << std::endl;
}

void printExtendedKeyUsage(std::ostream& out, const unsigned char* p, size_t n) {
    out << "    eku" << std::endl;
    ZEPASNSequenceOf<ZEPASNObjectID> value(0);
    decodeOrThrow(p, n, value);
    for (uint32_t i = 0; i < value.size(); ++i) out << "        " << purposeText(*value.at(i)) << std::endl;
}

void printPolicies(std::ostream& out, const unsigned char* p, size_t n) {
    out << "    certificatePolicies" << std::endl;
    ZEPASNSequenceOf<ZEPASNPolicyInformation> value(0);
    decodeOrThrow(p, n, value);
    for (uint32_t i = 0; i < value.size(); ++i) {
        const ZEPASNObjectID& id = value.at(i)->policyIdentifier;
        out << "        " << (id.is_equal(ZEPASNOID::VALUE_CertificatePolicies_anyPolicy) ? "any" : dotted(id))
            << std::endl;
    }
}

void printDistributionPoint(std::ostream& out, const ZEPASNDistributionPoint& point) {
    if (point.reasons.is_present()) {
        out << "        reasons:";
        point.reasons.dump(out);
        out << std::endl;
    }
    if (point.cRLIssuer.is_present()) {
        out << "        cRLIssuer:";
        point.cRLIssuer.dump(out);
        out << std::endl;
    }
    if (!point.distributionPoint.is_present()) return;
    const ZEPASNDistributionPointName& name = point.distributionPoint.value;
    const int selected = name.selected();
    out << (selected == ZEPASNDistributionPointName::FULL_NAME                     ? "      fullname:"
            : selected == ZEPASNDistributionPointName::NAME_RELATIVE_TO_CRL_ISSUER ? "      RDN:"
                                                                                   : "      ?:")
        << std::endl;
    if (selected != ZEPASNDistributionPointName::FULL_NAME) return;
    const ZEPASNSequenceOf<ZEPASNGeneralName>& names = name.fullName.value;
    for (uint32_t i = 0; i < names.size(); ++i) {
        const ZEPASNGeneralName& entry = *names.at(i);
        switch (entry.selected()) {
            case ZEPASNGeneralName::DIRECTORY_NAME:
                out << "      directoryname:" << rfc2253(entry.directoryName.value) << std::endl;
                break;
            case ZEPASNGeneralName::URI:
                out << "      uniformResourceID:";
                entry.uniformResourceIdentifier.value.dump(out);
                out << std::endl;
                break;
            default:
                out << "      ?:";
                printGeneralName(out, entry);  // ends the line
                break;
        }
    }
}

void printDistributionPoints(std::ostream& out, const unsigned char* p, size_t n) {
    out << "    CRLDistributionPoints" << std::endl;
    ZEPASNSequenceOf<ZEPASNDistributionPoint> value(0);
    decodeOrThrow(p, n, value);
    for (uint32_t i = 0; i < value.size(); ++i) printDistributionPoint(out, *value.at(i));
}

void printNameConstraints(std::ostream& out, const unsigned char* p, size_t n) {
    out << "    NameConstraints" << std::endl;
    ZEPASNXNameConstraints value(0);
    decodeOrThrow(p, n, value);
    out << "      permittedSubtrees:";
    printGeneralSubtrees(out, value.permittedSubtrees.value);
    out << "      excludedSubtrees:";
    printGeneralSubtrees(out, value.excludedSubtrees.value);
}

void printAuthorityInfoAccess(std::ostream& out, const unsigned char* p, size_t n) {
    out << "    AuthorityInfoAccess" << std::endl;
    ZEPASNSequenceOf<ZEPASNAccessDescription> value(0);
    decodeOrThrow(p, n, value);
    for (uint32_t i = 0; i < value.size(); ++i) {
        const ZEPASNAccessDescription& d = *value.at(i);
        out << "    " << nameOf(d.accessMethod) << " (" << dotted(d.accessMethod) << ")" << std::endl;
        out << "      accessLocation:";
        printGeneralName(out, d.accessLocation);
    }
}

void printAuthorityKeyId(std::ostream& out, const unsigned char* p, size_t n) {
    out << "    AuthorityKeyIdentifier" << std::endl;
    ZEPASNXAuthorityKeyID value(0);
    decodeOrThrow(p, n, value);
    out << "      keyIdentifier:";
    if (value.keyIdentifier.is_present()) hexdumpContents(out, value.keyIdentifier.value, "HEX");
    else out << std::endl;
    out << "      authorityIdentifier:";
    printGeneralNames(out, value.authorityCertIssuer.value);
    out << "      authorityCertSerialNumber:";
    if (value.authorityCertSerialNumber.is_present())
        hexdumpContents(out, value.authorityCertSerialNumber.value, "HEX");
    out << std::endl;
}

void printSubjectKeyId(std::ostream& out, const unsigned char* p, size_t n) {
    out << "    SubjectKeyIdentifier" << std::endl;
    // A value that is no OCTET STRING is shown as it is.
    ZEPBuffer keyId(p, n);
    try {
        ZEPASNOctetString value(0);
        if (ZEPASNUtility::decode(p, n, value) == 0) value.get_value(keyId);
    } catch (const ZEPException&) {
        keyId.assign(p, n);
    }
    out << "      keyIdentifier:";
    ZEPUtility::hexdump(out, keyId, "HEX");
    if (keyId == ZEPKeyCertReqItem::getCertificateRequestTag())
        out << "      Velmora Certificate Request" << std::endl;
}

void printAltName(std::ostream& out, const char* label, const unsigned char* p, size_t n) {
    ZEPASNSequenceOf<ZEPASNGeneralName> value(0);
    decodeOrThrow(p, n, value);
    out << label;
    printGeneralNames(out, value);
}

void printOther(std::ostream& out, const ZEPASNObjectID& id, const unsigned char* p, size_t n) {
    out << "    " << nameOf(id) << " (" << dotted(id) << ")" << std::endl;
    out << "        ";
    ZEPUtility::hexdump(out, p, n, "?");
}

using Printer = void (*)(std::ostream&, const unsigned char*, size_t);

struct Kind {
    const uint32_t* arcs;
    size_t count;
    Printer print;
};
#define ZEP_KIND(table, printer) {ZEPASNOID::VALUE_##table, ZEPASNOID_ARCS(VALUE_##table), printer}
const Kind kKinds[] = {
    ZEP_KIND(BasicConstraints, printBasicConstraints),
    ZEP_KIND(KeyUsage, printKeyUsage),
    ZEP_KIND(ExtendedKeyUsage, printExtendedKeyUsage),
    ZEP_KIND(CertificatePolicies, printPolicies),
    ZEP_KIND(CRLDistributionPoints, printDistributionPoints),
    ZEP_KIND(NameConstraints, printNameConstraints),
    ZEP_KIND(AuthorityInfoAccess, printAuthorityInfoAccess),
    ZEP_KIND(AuthorityKeyIdentifier, printAuthorityKeyId),
    ZEP_KIND(SubjectKeyIdentifier, printSubjectKeyId),
    ZEP_KIND(SubjectAlternativeName,
             [](std::ostream& o, const unsigned char* p, size_t n) { printAltName(o, "    subjectAlternativeName", p, n); }),
    ZEP_KIND(IssuerAlternativeName,
             [](std::ostream& o, const unsigned char* p, size_t n) { printAltName(o, "    issuerAlternativeName", p, n); }),
};
#undef ZEP_KIND

void printAddress(std::ostream& out, const ZEPASNOctetString& address) {
    const unsigned char* p = nullptr;
    size_t n = 0;
    if (address.get_value(p, n) != 0) n = 0;
    out << "iPAddress: ";
    if (n == 4) {
        out << unsigned{p[0]} << '.' << unsigned{p[1]} << '.' << unsigned{p[2]} << '.' << unsigned{p[3]};
    } else {
        // The base is set back after the address, so that numbers written
        // later to the stream stay decimal.
        FormatGuard guard(out);
        out << std::hex << std::nouppercase;
        for (size_t i = 0; i < 16; i += 2) {
            if (i) out << ':';
            out << (unsigned{p[i]} << 8 | p[i + 1]);
        }
    }
}

}  // namespace

int printGeneralName(std::ostream& out, const ZEPASNGeneralName& name) {
    int result = 0;
    const int choice = name.selected();
    switch (choice) {
        case ZEPASNGeneralName::OTHER_NAME: {
            const ZEPASNOtherName& other = name.otherName.value;
            out << "otherName: " << nameOf(other.typeId) << " (" << dotted(other.typeId) << ") ";
            const unsigned char* der = nullptr;
            size_t length = 0;
            if (other.value.get_value(der, length) == 0)
                out.write(reinterpret_cast<const char*>(der), static_cast<std::streamsize>(length));
            break;
        }
        case ZEPASNGeneralName::RFC822_NAME: out << "rfc822Name: " << cText(name.rfc822Name.value); break;
        case ZEPASNGeneralName::DNS_NAME: out << "dNSName: " << cText(name.dNSName.value); break;
        case ZEPASNGeneralName::DIRECTORY_NAME:
            out << "directoryname: " << rfc2253(name.directoryName.value);
            break;
        case ZEPASNGeneralName::EDI_PARTY_NAME:
            out << "ediPartyName: ";
            name.ediPartyName.value.nameAssigner.dump(out);
            out << " ";
            name.ediPartyName.value.partyName.dump(out);
            break;
        case ZEPASNGeneralName::URI:
            out << "uniformResourceID: " << cText(name.uniformResourceIdentifier.value);
            break;
        case ZEPASNGeneralName::IP_ADDRESS: {
            const unsigned char* p = nullptr;
            size_t n = 0;
            if (name.iPAddress.value.get_value(p, n) != 0) n = 0;
            if (n == 4 || n == 16) {
                printAddress(out, name.iPAddress.value);
            } else {
                out << "iPAddress: ? " << n;
                result = -1;
            }
            break;
        }
        case ZEPASNGeneralName::REGISTERED_ID:
            out << "registeredID: " << nameOf(name.registeredID.value) << " (" << dotted(name.registeredID.value)
                << ") ";
            break;
        default: out << "? " << choice; break;
    }
    out << std::endl;
    return result;
}

int printGeneralNames(std::ostream& out, const ZEPASNSequenceOf<ZEPASNGeneralName>& names) {
    for (uint32_t i = 0; i < names.size(); ++i) {
        printGeneralName(out, *names.at(i));
        out << std::endl;
    }
    return 0;
}

int printGeneralSubtrees(std::ostream& out, const ZEPASNSequenceOf<ZEPASNGeneralSubtree>& subtrees) {
    for (uint32_t i = 0; i < subtrees.size(); ++i) {
        const ZEPASNGeneralSubtree& subtree = *subtrees.at(i);
        out << "base:";
        printGeneralName(out, subtree.base);
        // An absent minimum reads as its default, 0, which DER never writes.
        if (subtree.minimum.is_present() && !subtree.minimum.is_default_value())
            hexdumpContents(out, subtree.minimum.value, "minimum:");
        if (subtree.maximum.is_present()) hexdumpContents(out, subtree.maximum.value, "maximum:");
    }
    return 0;
}

void printExtensions(std::ostream& out, const ZEPASNx509Extensions& extensions) {
    for (uint32_t i = 0; i < extensions.size(); ++i) {
        const ZEPASNx509Extension& extension = *extensions.at(i);
        bool critical = false;
        (void)extension.critical.get_value(critical);
        const unsigned char* p = nullptr;
        size_t n = 0;
        if (extension.extnValue.get_value(p, n) != 0) n = 0;
        const Kind* kind = nullptr;
        for (const Kind& k : kKinds) {
            if (extension.extnID.is_equal(k.arcs, k.count)) {
                kind = &k;
                break;
            }
        }
        if (kind) kind->print(out, p, n);
        else printOther(out, extension.extnID, p, n);
        if (critical) out << "        critical" << std::endl;
    }
}
