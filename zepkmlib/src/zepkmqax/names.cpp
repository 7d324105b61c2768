// Distinguished names between ASN.1 and the exported DN item.
#define KM_TRACE_UNIT "zepkmqax"
#include "kmnames.h"

#include <cstring>
#include <new>

#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmtexts.h"
#include "zepasnrfc2253.h"
#include "zepkmrfc1485.h"
#include "zepmem.h"
#include "zeputility_text.h"

namespace {

const char* keywordOfCode(int code) {
    switch (code) {
        case KM_DN_CN: return "CN";
        case KM_DN_C: return "C";
        case KM_DN_L: return "L";
        case KM_DN_ST: return "ST";
        case KM_DN_O: return "O";
        case KM_DN_OU: return "OU";
        case KM_DN_POSTALCODE: return "POSTALCODE";
        case KM_DN_EMAIL: return "EMAIL";
        case KM_DN_DC: return "DC";
        case KM_DN_T: return "T";
        case KM_DN_STREET: return "STREET";
        default: return nullptr;
    }
}

// One keyword=value pair of a caller's text.
struct Pair {
    ZEPString keyword;
    ZEPString value;
};

// Reads the pair at position; false at the end of the attributes (no "="
// follows, or it is the last character).
bool nextPair(const ZEPString& text, size_t& position, Pair& pair) {
    const size_t n = text.size();
    const size_t equals = text.find('=', position);
    if (equals == std::string::npos || equals + 1 >= n) return false;
    pair.keyword = ZEPUtility::trim(ZEPUtility::toUpper(std::string_view(text).substr(position, equals - position)));
    const size_t start = equals + 1;
    size_t end = start;
    while (end < n && !(text[end] == ',' && text[end - 1] != '\\')) ++end;
    const bool keepBackslash = pair.keyword == "OU" || pair.keyword == "DC";
    pair.value.clear();
    for (size_t i = start; i < end; ++i)
        if (keepBackslash || text[i] != '\\') pair.value.push_back(text[i]);
    position = end < n ? end + 1 : n;
    return true;
}

void appendField(const char* field, int code, ZEPString& out, bool addSeparator) {
    if (!field) return;
    // Escapes are resolved per value, before the quoting decision, so that
    // a value never turns into text of its own.
    const ZEPString value = ZEPUtility::hexDecode(field);
    appendAttributeByCode(value.c_str(), code, out, addSeparator);
}

void appendPieces(const char* field, int code, ZEPString& out) {
    if (KMQAX_IsEmptyString(field)) return;
    std::vector<ZEPString> pieces;
    KMQAX_GetOUArray(pieces, field);
    for (const ZEPString& piece : pieces) appendField(piece.c_str(), code, out, true);
}

size_t fieldLength(const char* field) { return KMQAX_IsEmptyString(field) ? 0 : std::strlen(field); }

}  // namespace

// ---- from ASN.1 -------------------------------------------------------------------

namespace {

// The nine attribute texts of a DN item and their types.
struct FieldType {
    char* ZEPKM_DNItem::*field;
    const uint32_t* arcs;
    size_t count;
};
const FieldType kFieldTypes[] = {
    {&ZEPKM_DNItem::commonName, ZEPASNOID::VALUE_CommonName, std::size(ZEPASNOID::VALUE_CommonName)},
    {&ZEPKM_DNItem::country, ZEPASNOID::VALUE_CountryName, std::size(ZEPASNOID::VALUE_CountryName)},
    {&ZEPKM_DNItem::locality, ZEPASNOID::VALUE_LocalityName, std::size(ZEPASNOID::VALUE_LocalityName)},
    {&ZEPKM_DNItem::stateOrProvince, ZEPASNOID::VALUE_StateOrProvinceName,
     std::size(ZEPASNOID::VALUE_StateOrProvinceName)},
    {&ZEPKM_DNItem::postalCode, ZEPASNOID::VALUE_PostalCode, std::size(ZEPASNOID::VALUE_PostalCode)},
    {&ZEPKM_DNItem::emailAddress, ZEPASNOID::VALUE_EmailAddress, std::size(ZEPASNOID::VALUE_EmailAddress)},
    {&ZEPKM_DNItem::domainComponent, ZEPASNOID::VALUE_DomainComponent, std::size(ZEPASNOID::VALUE_DomainComponent)},
    {&ZEPKM_DNItem::organization, ZEPASNOID::VALUE_OrganizationName, std::size(ZEPASNOID::VALUE_OrganizationName)},
    {&ZEPKM_DNItem::organizationUnit, ZEPASNOID::VALUE_OrganizationUnitName,
     std::size(ZEPASNOID::VALUE_OrganizationUnitName)},
};
constexpr size_t kFieldCount = std::size(kFieldTypes);

// Identifier contents of the nine types, made once.
struct FieldContents {
    ZEPBuffer contents[kFieldCount];
    FieldContents() {
        for (size_t i = 0; i < kFieldCount; ++i)
            ZEPASNObjectID::encode_arcs(kFieldTypes[i].arcs, kFieldTypes[i].count, contents[i]);
    }
};
const FieldContents& fieldContents() {
    static const FieldContents table;
    return table;
}

// Identifiers are a few octets and those of one arc differ in the last:
// compared from the end.
bool sameContents(const ZEPBuffer& wanted, const unsigned char* p, size_t n) {
    if (wanted.size() != n) return false;
    while (n > 0 && wanted[n - 1] == p[n - 1]) --n;
    return n == 0;
}

// The length of the well-formed UTF-8 sequence at p (n bytes left), 0 if none.
size_t utf8Sequence(const unsigned char* p, size_t n) {
    const unsigned char b = p[0];
    size_t len;
    uint32_t c;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[k] & 0x3F);
    }
    static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    return c >= minimum[len] && scalar ? len : 0;
}

// The PrintableString repertoire.
struct Printable {
    bool in[256];
    constexpr Printable() : in() {
        for (int c = 0; c < 256; ++c) in[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        for (unsigned char c : {' ', '\'', '(', ')', '+', ',', '-', '.', '/', ':', '=', '?'}) in[c] = true;
    }
};
constexpr Printable kPrintable;

bool isPrintable(unsigned char c) { return kPrintable.in[c]; }

// True when the contents of a string of this type read as UTF-8 text
// unchanged: the common forms, whose text is their octets. Anything else
// (other types, other characters, a NUL) takes the conversion through the
// string classes.
bool textAsIs(uint32_t tag, const unsigned char* p, size_t n) {
    switch (tag) {
        case ZEPASN_TAG_PRINTABLE_STRING:
            for (size_t i = 0; i < n; ++i)
                if (!isPrintable(p[i])) return false;
            return true;
        case ZEPASN_TAG_IA5_STRING:
        case ZEPASN_TAG_TELETEX_STRING:
            for (size_t i = 0; i < n; ++i)
                if (p[i] == 0 || p[i] > 0x7F) return false;
            return true;
        case ZEPASN_TAG_UTF8_STRING:
            for (size_t i = 0; i < n;) {
                if (p[i] != 0 && p[i] < 0x80) {
                    ++i;
                    continue;
                }
                const size_t k = p[i] ? utf8Sequence(p + i, n - i) : 0;
                if (k == 0) return false;
                i += k;
            }
            return true;
        default:
            return false;
    }
}

// Where the text of an attribute value (its DER) is, when its contents are
// that text as they stand.
bool textView(const unsigned char* der, size_t length, bool printableOnly, const char*& text, size_t& textLength) {
    ZEPASNHeader h;
    if (ZEPASNCodec::parseHeader(der, length, h) == 0 && h.cls == ZEPASN_CLASS_UNIVERSAL && !h.constructed &&
        h.headerLength == 2 && h.length == length - 2 && (!printableOnly || h.tag == ZEPASN_TAG_PRINTABLE_STRING) &&
        textAsIs(h.tag, der + 2, h.length)) {
        text = reinterpret_cast<const char*>(der + 2);
        textLength = h.length;
        return true;
    }
    return false;
}

// The text of an attribute value (its DER) as KMQAX_GetAsString gives it
// for the value read as a DirectoryString.
void valueText(const unsigned char* der, size_t length, bool printableOnly, ZEPString& out) {
    const char* text;
    size_t textLength;
    if (textView(der, length, printableOnly, text, textLength)) {
        out.assign(text, textLength);
        return;
    }
    ZEPASNDirectoryString value;
    const int rc = ZEPASNUtility::decode(der, length, value);
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
    KMQAX_GetAsString(out, value, printableOnly);
}

// Appends one value to an attribute's text: ", " after a value of an
// earlier RDN, " + " after one of the same RDN.
void appendValue(ZEPString& text, uint32_t& lastRdn, uint32_t rdnIndex, const ZEPString& value) {
    if (!text.empty()) text += lastRdn == rdnIndex ? " + " : ", ";
    text += value;
    lastRdn = rdnIndex;
}

}  // namespace

ZEPString KMQAX_GetDNString(const ZEPASNx500Name& name, const uint32_t* arcs, size_t count, bool firstOnly) {
    KM_TRACE_SCOPE("KMQAX_GetDNString()");
    ZEPBuffer wanted;
    ZEPString text;
    if (ZEPASNObjectID::encode_arcs(arcs, count, wanted) != 0) return text;
    uint32_t lastRdn = 0;
    ZEPString value;
    for (uint32_t i = 0; i < name.size(); ++i) {
        const ZEPASNRDN* rdn = name.at(i);
        if (!rdn) continue;
        for (uint32_t k = 0; k < rdn->size(); ++k) {
            const ZEPASNAVA* ava = rdn->at(k);
            if (!ava) continue;
            const unsigned char* type;
            size_t typeLength;
            if (ava->type.get_contents(type, typeLength) != 0 || !sameContents(wanted, type, typeLength)) continue;
            const unsigned char* der;
            size_t derLength;
            const int rc = ava->value.get_value(der, derLength);
            if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
            valueText(der, derLength, firstOnly, value);
            if (firstOnly) {
                if (!value.empty()) return value;
                continue;
            }
            appendValue(text, lastRdn, i, value);
        }
    }
    return text;
}

namespace {

// The text of one field while the attributes are walked: a field of one
// value whose contents are its text is a view of the name's bytes until it
// is copied into the item; several values, or one that takes a
// conversion, are joined in text.
struct FieldText {
    bool any = false;
    bool joined = false;
    const char* view = nullptr;
    size_t viewLength = 0;
    uint32_t lastRdn = 0;
    ZEPString text;

    void add(const unsigned char* der, size_t length, uint32_t rdnIndex, ZEPString& scratch) {
        const char* v;
        size_t n;
        const bool asIs = textView(der, length, false, v, n);
        if (!any && asIs) {
            view = v;
            viewLength = n;
        } else {
            if (!joined && any) text.assign(view, viewLength);
            joined = true;
            if (!asIs) valueText(der, length, false, scratch);
            if (!any) {
                if (asIs) text.assign(v, n);
                else text = scratch;
            } else {
                if (!text.empty()) text += lastRdn == rdnIndex ? " + " : ", ";
                if (asIs) text.append(v, n);
                else text += scratch;
            }
        }
        any = true;
        lastRdn = rdnIndex;
    }
    const char* data() const { return joined ? text.data() : view; }
    size_t size() const { return joined ? text.size() : viewLength; }
};

}  // namespace

void KMQAX_TakeApartDN(const ZEPASNx500Name& name, ZEPKM_DNItem* item) {
    KM_TRACE_SCOPE("KMQAX_TakeApartDN()");
    // One walk over the attributes gives every field its values in name order.
    const FieldContents& types = fieldContents();
    FieldText texts[kFieldCount];
    ZEPString scratch;
    for (uint32_t i = 0; i < name.size(); ++i) {
        const ZEPASNRDN* rdn = name.at(i);
        if (!rdn) continue;
        for (uint32_t k = 0; k < rdn->size(); ++k) {
            const ZEPASNAVA* ava = rdn->at(k);
            if (!ava) continue;
            const unsigned char* type;
            size_t typeLength;
            if (ava->type.get_contents(type, typeLength) != 0) continue;
            size_t f = 0;
            while (f < kFieldCount && !sameContents(types.contents[f], type, typeLength)) ++f;
            if (f == kFieldCount) continue;
            const unsigned char* der;
            size_t derLength;
            const int rc = ava->value.get_value(der, derLength);
            if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
            texts[f].add(der, derLength, i, scratch);
        }
    }
    for (size_t f = 0; f < kFieldCount; ++f) {
        const size_t n = texts[f].size();
        if (n == 0) continue;
        auto* copy = static_cast<char*>(zep_malloc(n + 1, nullptr));
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy, texts[f].data(), n);
        copy[n] = '\0';
        item->*kFieldTypes[f].field = copy;
    }
}

ZEPKM_DNItem* KMQAX_GetDNFromAsnName(const ZEPASNx500Name& name) {
    KM_TRACE_SCOPE("KMQAX_GetDNFromAsnName()");
    // From the library allocator, as a caller's record from ZEPKM_Calloc:
    // ZEPKM_FreeDNItem releases both.
    auto* item = static_cast<ZEPKM_DNItem*>(zep_calloc(1, sizeof(ZEPKM_DNItem), nullptr));
    if (!item) throw std::bad_alloc();
    try {
        // A decoded name hands back the bytes it was read from, uncopied.
        const ZEPASNCBuffer der = name.get_encoding();
        const uint32_t length = KMQAX_NarrowLength<uint32_t>(der.get_remaining());
        item->derName = static_cast<unsigned char*>(zep_malloc(length, nullptr));
        if (!item->derName) throw std::bad_alloc();
        std::memcpy(item->derName, der.get_data(), length);
        item->derNameLen = length;
        KMQAX_TakeApartDN(name, item);
        item->dnString = duplicateText(name.getRFC2253String(false, ZEPASN_STRREP_UTF8));
    } catch (...) {
        ZEPKM_FreeDNItem(item);
        throw;
    }
    return item;
}

// ---- to ASN.1 ---------------------------------------------------------------------

int KMQAX_IsEmptyString(const char* text) {
    KM_TRACE_SCOPE("KMQAX_IsEmptyString()");
    if (!text) return 1;
    while (*text == ' ') ++text;
    return *text == '\0' ? 1 : 0;
}

void KMQAX_GetOUArray(std::vector<ZEPString>& values, const char* text) {
    KM_TRACE_SCOPE("KMQAX_GetOUArray()");
    if (!text) return;
    ZEPString current;
    bool escape = false;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (escape) {
            if (c != ',' && c != '\\') current.push_back('\\');
            current.push_back(c);
            escape = false;
        } else if (c == '\\') {
            escape = true;
        } else if (c == ',') {
            values.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (escape) current.push_back('\\');
    if (!current.empty()) values.push_back(current);
}

void KMQAX_AppendNameString(const char* value, const char* keyword, ZEPString& out, bool addSeparator,
                            const char* separator) {
    KM_TRACE_SCOPE("KMQAX_AppendNameString()");
    if (KMQAX_IsEmptyString(value)) return;
    // No separator ahead of the first attribute: the text must stay a name.
    if (addSeparator && separator && !out.empty()) out += separator;
    if (!keyword) throw ZEPKM_ERR_DN_TAG_NULL;
    out += keyword;
    out += '=';
    const size_t length = std::strlen(value);
    // A backslash would be read as an escape: such values are quoted too.
    const bool quote = NeedQuoteCheck(value, KMQAX_NarrowLength<uint32_t>(length)) != 0 ||
                       std::memchr(value, '\\', length) != nullptr;
    if (!quote) {
        out.append(value, length);
        return;
    }
    out += '"';
    for (size_t i = 0; i < length; ++i) {
        if (value[i] == '"' || value[i] == '\\') out += '\\';
        out += value[i];
    }
    out += '"';
}

void appendAttributeByCode(const char* value, int code, ZEPString& out, bool addSeparator) {
    KM_TRACE_SCOPE("appendAttributeByCode()");
    KMQAX_AppendNameString(value, keywordOfCode(code), out, addSeparator, ",");
}

void appendAttributeByKeyword(const char* value, const char* keyword, ZEPString& out, bool addSeparator) {
    KM_TRACE_SCOPE("appendAttributeByKeyword()");
    KMQAX_AppendNameString(value, keyword, out, addSeparator, ",");
}

int KMQAX_ConvertDNStringTo2253String(ZEPString& out, const char* text) {
    KM_TRACE_SCOPE("KMQAX_ConvertDNStringTo2253String()");
    if (!text) return ZEPKM_OK;
    const ZEPString input(text);
    Pair pair;

    // First pass: every OU and every DC value, joined by ",".
    ZEPString units, components;
    for (size_t position = 0; nextPair(input, position, pair);) {
        ZEPString* gathered = pair.keyword == "OU" ? &units : pair.keyword == "DC" ? &components : nullptr;
        if (!gathered) continue;
        if (!gathered->empty()) *gathered += ',';
        *gathered += pair.value;
    }

    // Second pass: the attributes in text order, OU and DC at their first place.
    bool separator = false;
    bool unitsDone = false, componentsDone = false;
    for (size_t position = 0; nextPair(input, position, pair);) {
        if (pair.keyword == "OU" || pair.keyword == "DC") {
            bool& done = pair.keyword == "OU" ? unitsDone : componentsDone;
            if (done) continue;
            done = true;
            std::vector<ZEPString> pieces;
            KMQAX_GetOUArray(pieces, (pair.keyword == "OU" ? units : components).c_str());
            for (const ZEPString& piece : pieces) {
                appendAttributeByKeyword(piece.c_str(), pair.keyword.c_str(), out, separator);
                separator = true;
            }
        } else if (pair.keyword == "CN") {
            appendAttributeByKeyword(pair.value.c_str(), "CN", out, separator);
            separator = true;
        } else if (pair.keyword == "PC") {
            appendAttributeByKeyword(pair.value.c_str(), "POSTALCODE", out, separator);
            separator = true;
        } else {
            appendAttributeByKeyword(pair.value.c_str(), pair.keyword.c_str(), out, separator);
            KM_TRACE_TEXT(pair.keyword.c_str());
            separator = true;
        }
    }
    return ZEPKM_OK;
}

int KMQAX_ConvertDNItemTo2253String(const ZEPKM_DNItem* item, ZEPString& out) {
    KM_TRACE_SCOPE("KMQAX_ConvertDNItemTo2253String()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!item) return ZEPKM_ERR_NULL_PARAMETER;
        out.clear();
        if (!KMQAX_IsEmptyString(item->dnString)) {
            // The caller's own text: its escapes are resolved once, then it is
            // normalised as it stands.
            const ZEPString text = ZEPUtility::hexDecode(item->dnString);
            return KMQAX_ConvertDNStringTo2253String(out, text.c_str());
        }
        const size_t total = fieldLength(item->commonName) + fieldLength(item->organizationUnit) +
                             fieldLength(item->organization) + fieldLength(item->locality) +
                             fieldLength(item->stateOrProvince) + fieldLength(item->postalCode) +
                             fieldLength(item->country) + fieldLength(item->emailAddress) +
                             fieldLength(item->domainComponent);
        if (total > 923) return ZEPKM_ERR_NUMBER_SIZE;
        try {
            appendField(item->commonName, KM_DN_CN, out, false);
            appendPieces(item->organizationUnit, KM_DN_OU, out);
            appendField(item->organization, KM_DN_O, out, true);
            appendField(item->locality, KM_DN_L, out, true);
            appendField(item->stateOrProvince, KM_DN_ST, out, true);
            appendField(item->postalCode, KM_DN_POSTALCODE, out, true);
            appendField(item->country, KM_DN_C, out, true);
            appendField(item->emailAddress, KM_DN_EMAIL, out, true);
            appendPieces(item->domainComponent, KM_DN_DC, out);
            if (out.empty()) throw ZEPKM_ERR_INVALID_DN_INPUT;
        } catch (int code) {
            return code == ZEPKM_ERR_DN_TAG_NULL ? ZEPKM_ERR_DN_TAG_NULL : ZEPKM_ERR_INVALID_DN_INPUT;
        } catch (ZEPException& e) {
            return KMQAX_HandleException(e);
        }
        return ZEPKM_OK;
    });
}

void KMQAX_BuildName(const ZEPKM_DNItem* item, ZEPASNx500Name& name) {
    KM_TRACE_SCOPE("KMQAX_BuildName()");
    ZEPString text;
    const int rc = KMQAX_ConvertDNItemTo2253String(item, text);
    if (rc != 0) throw rc;
    try {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        ZEPASNUTF8String probe;
        const bool accepted = probe.set_value_C(text.c_str()) == 0;
        bool utf8 = false;
        if (accepted) {
            ZEPASNUtility::setRFC2253CName(name, text.c_str(), false);
        } else {
            ZEPASNUtility::setRFC2253Name(name, text, ZEPASN_STRREP_UTF8, false);
            ZEPASNUTF8String checked;
            utf8 = checked.set_value_UTF8_checked(bytes, text.size()) == 0;
        }
        // Every value again with the string type its text calls for; the
        // attribute keeps its type.
        for (uint32_t i = 0; i < name.size(); ++i) {
            ZEPASNRDN* rdn = name.at(i);
            for (uint32_t k = 0; k < rdn->size(); ++k) {
                ZEPASNAVA* ava = rdn->at(k);
                ZEPASNBuffer value;
                if ((accepted ? ava->get_value_IA5(value) : ava->get_value_UTF8(value)) != 0) continue;
                const unsigned char* type;
                size_t typeLength;
                if (ava->type.get_contents(type, typeLength) != 0) continue;
                ZEPASNAVA fresh;
                if (fresh.type.set_contents(type, typeLength) != 0) continue;
                if (fresh.set_value_b6404(value, utf8) != 0) continue;
                const unsigned char* der;
                size_t derLength;
                if (fresh.value.get_value(der, derLength) != 0) continue;
                ZEPASN_CHECK(ava->value.set_value(der, derLength));
            }
            if (rdn->size() > 1) ZEPASN_CHECK(rdn->sort_children());
        }
    } catch (ZEPASNException& e) {
        KMQAX_DumpException(e);
        if (!text.empty()) KM_TRACE_TEXT(text.c_str());
        throw ZEPKM_ERR_INVALID_DN_INPUT;
    }
}
