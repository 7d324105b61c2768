// Readers of the text form of ASN.1 values.
#include "zepasntextrep.h"

#include <cctype>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>

#include "kmextbuilder.h"
#include "zepasnrfc2253.h"
#include "zeputility_text.h"

namespace {

constexpr const char* kSyntaxError = "Syntax error found.";
constexpr const char* kReadFailed = "Failed to read the line.";
constexpr const char* kInvalidHex = "Invalid hex representation.";
constexpr const char* kUnknownStringType = "Unknown string type.";

[[noreturn]] void fail(const char* text) { ZEP_THROW(ZEPException, ZEP_ERR_INVALID_POINTER, text); }

void checkASN(int rc) {
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
}

void next(std::istream& in, ZEPString& token) { token.getstring(in); }

// The current token must be key.
void require(const ZEPString& token, const char* key) {
    if (token != key) fail(kSyntaxError);
}

// The next token must be key.
void expect(std::istream& in, ZEPString& token, const char* key) {
    next(in, token);
    require(token, key);
}

// Skips white space, line ends included; the character after it, or EOF.
int skipSpace(std::istream& in) {
    using Traits = std::istream::traits_type;
    if (!in.good()) return Traits::eof();
    std::streambuf* buf = in.rdbuf();
    int c = buf->sgetc();
    while (c != Traits::eof() && std::isspace(c)) c = buf->snextc();
    if (c == Traits::eof()) in.setstate(std::ios::eofbit);
    return c;
}

// The rest of the line after white space, without its line end (and one
// carriage return before it); one pair of enclosing double quotes removed.
ZEPString readRestOfLine(std::istream& in) {
    skipSpace(in);
    std::string line;
    if (!std::getline(in, line)) fail(kReadFailed);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    return ZEPString(std::move(line));
}

void appendHexToken(ZEPBuffer& out, const ZEPString& token) {
    const std::string digits = token.size() % 2 ? "0" + token : std::string(token);
    const ZEPBuffer bytes = ZEPUtility::hexStringToBinary(digits);
    if (digits.empty() || bytes.size() * 2 != digits.size()) fail(kInvalidHex);
    out.append(bytes);
}

struct Keyword {
    const char* text;
    uint32_t value;
};

constexpr Keyword kChoices[] = {
    {"OtherName", ZEPASNGeneralName::OTHER_NAME},    {"RFC822Name", ZEPASNGeneralName::RFC822_NAME},
    {"DNSName", ZEPASNGeneralName::DNS_NAME},        {"DirectoryName", ZEPASNGeneralName::DIRECTORY_NAME},
    {"UniformResID", ZEPASNGeneralName::URI},        {"IPAddress", ZEPASNGeneralName::IP_ADDRESS},
    {"RegisteredID", ZEPASNGeneralName::REGISTERED_ID},
};

constexpr Keyword kStringTypes[] = {
    {"C", KMQAX_STRING_C},     {"IA5", KMQAX_STRING_IA5},   {"BMP", KMQAX_STRING_BMP},
    {"UNIV", KMQAX_STRING_UNIVERSAL}, {"UTF8", KMQAX_STRING_UTF8},
};

template <size_t N>
bool lookup(const Keyword (&table)[N], const ZEPString& token, uint32_t& value) {
    for (const Keyword& k : table) {
        if (token == k.text) {
            value = k.value;
            return true;
        }
    }
    return false;
}

// Seconds since 1970 of 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z, the
// range a time value holds.
const int64_t kEarliest = ZEPVariantTime::days_from_civil(0, 1, 1) * 86400;
const int64_t kLatest = ZEPVariantTime::days_from_civil(9999, 12, 31) * 86400 + 86399;

void readTimeAt(ZEPASNCorviTime& time, std::istream& in, ZEPString& token, const ZEPVariantTime& now) {
    const int c = skipSpace(in);
    if (c >= '0' && c <= '9') {
        int parts[6];
        for (int& part : parts)
            if (!(in >> part)) fail(kReadFailed);
        // UTCTime holds 1950 to 2049 only (RFC 5280).
        const bool utc = parts[0] >= 1950 && parts[0] <= 2049;
        checkASN(time.select(utc ? ZEPASNTime::UTC_TIME : ZEPASNTime::GENERALIZED_TIME));
        if (utc)
            checkASN(time.utcTime.set_value(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0, 0));
        else
            checkASN(time.generalTime.set_value(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0, 0));
    } else if (c == '+') {
        in.rdbuf()->sbumpc();
        int64_t count = 0;
        if (!(in >> count)) fail(kReadFailed);
        ZEPString unit;
        unit.getstring(in);
        int64_t scale;
        if (unit == "SEC") scale = 1;
        else if (unit == "HR") scale = 3600;
        else if (unit == "DAY") scale = 86400;
        else fail(kReadFailed);
        int64_t seconds = 0, when = 0;
        if (__builtin_mul_overflow(count, scale, &seconds) || __builtin_add_overflow(now.get_value(), seconds, &when) ||
            when < kEarliest || when > kLatest)
            fail(kReadFailed);
        checkASN(time.set_value(ZEPVariantTime(when)));
    } else {
        fail(kReadFailed);
    }
    next(in, token);
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Five calendar years later; 29 February becomes 1 March in a common year.
ZEPVariantTime fiveYearsLater(const ZEPVariantTime& time) {
    int year, month, day, hour, minute, second;
    time.get_parts(year, month, day, hour, minute, second);
    year += 5;
    if (month == 2 && day == 29 && !isLeapYear(year)) {
        month = 3;
        day = 1;
    }
    ZEPVariantTime later;
    checkASN(later.set_parts(year, month, day, hour, minute, second));
    return later;
}

// "MAIL=" not after an "E" (of either case) is read as "EMAIL=".
void spellOutMail(ZEPString& text) {
    const std::string upper = ZEPUtility::toUpper(text);
    const size_t at = upper.find("MAIL=");
    if (at == std::string::npos) return;
    if (at > 0 && upper[at - 1] == 'E') return;
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), 'E');
}

void makeValuesIA5(ZEPASNx500Name& name) {
    for (uint32_t i = 0; i < name.size(); ++i) {
        ZEPASNRDN& rdn = *name.at(i);
        for (uint32_t j = 0; j < rdn.size(); ++j) {
            ZEPASNAVA& ava = *rdn.at(j);
            ZEPASNDirectoryString value(0);
            checkASN(ava.value.get_value(value));
            if (value.get_string_type() == ZEPASN_TAG_IA5_STRING) continue;
            checkASN(value.convert2IA5());
            checkASN(ava.value.set_value(value));
        }
    }
}

}  // namespace

bool isHexToken(const ZEPString& token) { return ZEPUtility::isHexString(token); }

ZEPBuffer readHexBuffer(std::istream& in, ZEPString& token) {
    ZEPBuffer out;
    next(in, token);
    do {
        appendHexToken(out, token);
        next(in, token);
    } while (isHexToken(token));
    return out;
}

bool readYesNo(std::istream& in, ZEPString& token) {
    next(in, token);
    if (token.empty()) fail(kReadFailed);
    const bool yes = std::tolower(static_cast<unsigned char>(token[0])) == 'y';
    next(in, token);
    return yes;
}

uint64_t readUnsigned(std::istream& in, ZEPString& token) {
    int c = skipSpace(in);
    if (c < '0' || c > '9') fail(kReadFailed);
    std::streambuf* buf = in.rdbuf();
    uint64_t value = 0;
    for (; c >= '0' && c <= '9'; c = buf->snextc()) {
        if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value))
            fail(kReadFailed);
    }
    next(in, token);
    return value;
}

void readNamedObjectID(ZEPASNObjectID& oid, std::istream& in, ZEPString& token) {
    next(in, token);
    std::vector<uint32_t> arcs;
    if (!ZEPASNOID::string2oid(token.c_str(), arcs)) arcs.assign(1, 4294967295u);
    checkASN(oid.set_value(arcs.data(), arcs.size()));
    next(in, token);
}

void readTime(ZEPASNCorviTime& time, std::istream& in, ZEPString& token) {
    readTimeAt(time, in, token, ZEPVariantTime::now());
}

void readValidity(ZEPASNValidity& validity, std::istream& in, ZEPString& token) {
    expect(in, token, "{");
    const ZEPVariantTime now = ZEPVariantTime::now();
    next(in, token);
    if (token == "NotBefore=") readTimeAt(validity.notBefore, in, token, now);
    else checkASN(validity.notBefore.set_value(now));
    if (token == "}") {
        checkASN(validity.notAfter.set_value(fiveYearsLater(now)));
    } else {
        require(token, "NotAfter=");
        readTimeAt(validity.notAfter, in, token, now);
        require(token, "}");
    }
    next(in, token);
}

void readName(ZEPASNx500Name& name, std::istream& in, ZEPString& token) {
    expect(in, token, "{");
    expect(in, token, "Type=");
    ZEPString type;
    next(in, type);
    expect(in, token, "Value=");
    if (type == "C" || type == "IA5") {
        ZEPString text = readRestOfLine(in);
        spellOutMail(text);
        const ZEPString decoded = ZEPUtility::hexDecode(text);
        ZEPASNUTF8String probe(0);
        if (decoded.find('\0') == std::string::npos && probe.set_value_C(decoded.c_str()) == 0)
            ZEPASNUtility::setRFC2253CName(name, decoded.c_str(), false);
        else
            ZEPASNUtility::setRFC2253Name(name, decoded, ZEPASN_STRREP_UTF8, false);
        if (type == "IA5") makeValuesIA5(name);
        next(in, token);
    } else {
        const ZEPBuffer bytes = readHexBuffer(in, token);
        ZEPASNStrRepType rep;
        if (type == "BMP") rep = ZEPASN_STRREP_BMP;
        else if (type == "UNIV") rep = ZEPASN_STRREP_UNIVERSAL;
        else if (type == "UTF8") rep = ZEPASN_STRREP_UTF8;
        else fail(kUnknownStringType);
        ZEPASNUtility::setRFC2253Name(name, bytes.view(), rep, false);
    }
    require(token, "}");
    next(in, token);
}

void readGeneralName(GeneralNameRecord& record, std::istream& in, ZEPString& token) {
    expect(in, token, "{");
    expect(in, token, "Choice=");
    next(in, token);
    uint32_t choice = 0;
    if (!lookup(kChoices, token, choice)) fail("Unknown General Name choice.");
    record.choice = choice;
    record.value.clear();
    next(in, token);
    if (choice == ZEPASNGeneralName::OTHER_NAME) {
        if (token != "OID=") fail("OtherName requires OID.");
        ZEPASNObjectID typeId(0);
        readObjectID(typeId, in, token);
        record.otherNameType = ZEPASNUtility::getDEREncoding(typeId);
    }
    require(token, "Type=");
    next(in, token);
    uint32_t stringType = 0;
    if (!lookup(kStringTypes, token, stringType)) fail(kUnknownStringType);
    if ((choice == ZEPASNGeneralName::IP_ADDRESS || choice == ZEPASNGeneralName::REGISTERED_ID) &&
        stringType != KMQAX_STRING_C)
        fail("Must use C string for IPAddress or RegisteredID.");
    record.stringType = stringType;
    expect(in, token, "Value=");
    if (choice == ZEPASNGeneralName::IP_ADDRESS) {
        const ZEPString text = readRestOfLine(in);
        if (ZEPUtility::parseIpAddress(text, record.value) < 0) fail(kReadFailed);
        next(in, token);
    } else if (choice == ZEPASNGeneralName::REGISTERED_ID) {
        readOIDArcs(record.value, in, token);
    } else if (stringType == KMQAX_STRING_IA5 || stringType == KMQAX_STRING_C) {
        const ZEPString text = readRestOfLine(in);
        record.value.assign(text.data(), text.size());
        if (stringType == KMQAX_STRING_C) record.value.push_back(0);
        next(in, token);
    } else {
        record.value = readHexBuffer(in, token);
    }
    require(token, "}");
    next(in, token);
}

void readGeneralNames(GeneralNamesRecord& record, std::istream& in, ZEPString& token) {
    expect(in, token, "{");
    next(in, token);
    while (token != "}") {
        if (token == "GeneralName=") {
            GeneralNameRecord name;
            readGeneralName(name, in, token);
            record.names.push_back(std::move(name));
        } else if (token == "Critical=") {
            record.critical = readYesNo(in, token);
        } else {
            fail(kSyntaxError);
        }
    }
    next(in, token);
}

void readGeneralSubtrees(ZEPASNSequenceOf<ZEPASNGeneralSubtree>& subtrees, std::istream& in, ZEPString& token) {
    expect(in, token, "{");
    next(in, token);
    while (token != "}") {
        require(token, "GeneralSubtree=");
        ZEPASNGeneralSubtree* subtree = subtrees.add_child();
        if (!subtree) ZEP_THROW(ZEPException, ZEPASNBUILDER_ERR_APPEND, "");
        expect(in, token, "{");
        next(in, token);
        while (token != "}") {
            if (token == "GeneralName=") {
                GeneralNameRecord name;
                readGeneralName(name, in, token);
                setGeneralNameFromRecord(subtree->base, name);
            } else if (token == "Minimum=") {
                checkASN(ZEPASNUtility::setASNInteger(subtree->minimum.value, readHexBuffer(in, token)));
            } else if (token == "Maximum=") {
                checkASN(ZEPASNUtility::setASNInteger(subtree->maximum.value, readHexBuffer(in, token)));
            } else {
                fail(kSyntaxError);
            }
        }
        next(in, token);
    }
    next(in, token);
}

void readDistributionPointName(ZEPASNDistributionPointName& name, std::istream& in, ZEPString& token) {
    expect(in, token, "{");
    expect(in, token, "FullName=");
    checkASN(name.select(ZEPASNDistributionPointName::FULL_NAME));
    GeneralNamesRecord names;
    readGeneralNames(names, in, token);
    addGeneralNames(name.fullName.value, names);
    require(token, "}");
    next(in, token);
}

void readPssParameters(ZEPASNRSASSAPssParms& parameters, std::istream& in, ZEPString& token) {
    ZEPString hash, maskGen, saltLength, trailerField;
    expect(in, token, "{");
    expect(in, token, "Hash=");
    next(in, hash);
    expect(in, token, "MaskGen=");
    next(in, maskGen);
    expect(in, token, "SaltLength=");
    next(in, saltLength);
    expect(in, token, "TrailerField=");
    next(in, trailerField);
    expect(in, token, "}");
    next(in, token);

    if (!hash.empty()) {
        ZEPASNObjectID oid(0);
        if (ZEPASNOID::string2oid(hash.c_str(), oid) != 0) fail(kSyntaxError);
        ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(oid), parameters.hashAlgorithm.value.algorithm);
    }
    if (!maskGen.empty()) {
        ZEPASNObjectID oid(0);
        if (ZEPASNOID::string2oid(maskGen.c_str(), oid) != 0) fail(kSyntaxError);
        ZEPASNAlgorithmID& mgf = parameters.maskGenAlgorithm.value;
        ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(oid), mgf.algorithm);
        checkASN(mgf.parameters.set_value(parameters.hashAlgorithm.value));
    }
    if (!saltLength.empty())
        checkASN(parameters.saltLength.value.set_value(static_cast<long>(ZEPUtility::stringToInt(saltLength, 0) / 8)));
    if (!trailerField.empty())
        checkASN(parameters.trailerField.value.set_value(static_cast<long>(ZEPUtility::stringToInt(trailerField, 0))));
}

bool readExtension(std::vector<ExtensionRecord>& records, std::istream& in, ZEPString& token) {
    if (token != "Extension=") return false;
    expect(in, token, "{");
    next(in, token);
    ExtensionRecord record;
    while (token != "}") {
        if (token == "OID=") {
            ZEPASNObjectID oid(0);
            readObjectID(oid, in, token);
            record.oid = ZEPASNUtility::getDEREncoding(oid);
        } else if (token == "Value=") {
            record.value = readHexBuffer(in, token);
        } else if (token == "Critical=") {
            record.critical = readYesNo(in, token);
        } else {
            fail(kSyntaxError);
        }
    }
    next(in, token);
    if (record.oid.empty() || record.value.empty()) fail(kSyntaxError);
    records.push_back(std::move(record));
    return true;
}

bool readIssuerAltName(std::vector<ExtensionRecord>& records, std::istream& in, ZEPString& token) {
    if (token != "IssuerAltName=") return false;
    GeneralNamesRecord record;
    readGeneralNames(record, in, token);
    ZEPASNGeneralNames names(0);
    addGeneralNames(names, record);
    pushExtensionRecordArcs(records, ZEPASNOID::VALUE_IssuerAlternativeName,
                            ZEPASNOID_ARCS(VALUE_IssuerAlternativeName), names, record.critical);
    return true;
}

bool readAuthorityKeyID(std::vector<ExtensionRecord>& records, std::istream& in, ZEPString& token) {
    if (token != "AuthorityKeyID=") return false;
    expect(in, token, "{");
    next(in, token);
    ZEPASNXAuthorityKeyID value(0);
    bool critical = false;
    while (token != "}") {
        if (token == "KeyID=") {
            checkASN(ZEPASNUtility::setASNOctetString(value.keyIdentifier.value, readHexBuffer(in, token)));
        } else if (token == "AuthorityID=") {
            expect(in, token, "{");
            next(in, token);
            GeneralNamesRecord issuer;
            while (token != "}") {
                require(token, "GeneralName=");
                GeneralNameRecord name;
                readGeneralName(name, in, token);
                issuer.names.push_back(std::move(name));
            }
            addGeneralNames(value.authorityCertIssuer.value, issuer);
            next(in, token);
        } else if (token == "AuthorityCertNum=") {
            checkASN(ZEPASNUtility::setASNInteger(value.authorityCertSerialNumber.value, readHexBuffer(in, token)));
        } else if (token == "Critical=") {
            critical = readYesNo(in, token);
        } else {
            fail(kSyntaxError);
        }
    }
    next(in, token);
    pushExtensionRecordArcs(records, ZEPASNOID::VALUE_AuthorityKeyIdentifier,
                            ZEPASNOID_ARCS(VALUE_AuthorityKeyIdentifier), value, critical);
    return true;
}
