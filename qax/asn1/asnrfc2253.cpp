// Distinguished names as RFC 4514 (RFC 2253) text.
//
// Printing:
//   - the reverse of the encoding order, attribute by attribute: the last
//     RDN first and, inside a multi-valued RDN, its last attribute first
//     (as OpenSSL prints); derOrder keeps the encoding order. RDNs are
//     joined by ",", the attributes of one RDN by "+";
//   - keyword "=" value; the keyword from the table below, a type without
//     one as its dotted identifier;
//   - string values (UTF8String, PrintableString, IA5String, TeletexString
//     as Latin-1, NumericString, VisibleString, BMPString, UniversalString)
//     as UTF-8 text with , + " \ < > ; escaped by a backslash, a leading #
//     or blank and a trailing blank escaped the same way, and control
//     characters (below 0x20, and 0x7F) as \XX;
//   - a value that is not a string, a string whose contents are not valid
//     for its type, and every value of a type without keyword, as "#" and
//     the hexadecimal (upper case) of the value's DER;
//   - an empty name as "".
// The 7-bit representations also escape every byte above 0x7F of the UTF-8
// as \XX.
//
// Parsing accepts that text back: keywords in any letter case (with the
// aliases below) or dotted identifiers; values as plain strings with \c and
// \XX pairs, as "quoted" strings (the same pairs inside), or as #hex of one
// DER element; ";" as well as "," between RDNs; blanks around the
// separators and around "=". The RDNs are stored in encoding order (the
// reverse of the text), the attributes of a multi-valued RDN sorted as DER
// writes them. String values take PrintableString when every character
// fits, IA5String for EMAIL and DC and for other 7-bit text, UTF8String
// otherwise; countryName is always PrintableString
// (ZEPASNAVA::set_value_b6404).
#include "zepasnrfc2253.h"

#include <cstring>
#include <memory>
#include <vector>

#include "zepasninternal.h"
#include "zepasnoid.h"
#include "zepasnstring.h"

namespace {

struct Keyword {
    const char* keyword;  // printed, and parsed in any letter case
    const uint32_t* arcs;
    size_t count;
    const char* aliases[3];
};

#define KW(name, keyword, ...) {keyword, ZEPASNOID::VALUE_##name, std::size(ZEPASNOID::VALUE_##name), {__VA_ARGS__}}

constexpr Keyword kKeywords[] = {
    KW(CommonName, "CN", nullptr),
    KW(CountryName, "C", nullptr),
    KW(LocalityName, "L", nullptr),
    KW(StateOrProvinceName, "ST", "S", nullptr),
    KW(OrganizationName, "O", nullptr),
    KW(OrganizationUnitName, "OU", nullptr),
    KW(StreetAddress, "street", nullptr),
    KW(DomainComponent, "DC", nullptr),
    KW(UserID, "UID", nullptr),
    KW(Title, "title", "T", nullptr),
    KW(PostalCode, "postalCode", nullptr),
    KW(EmailAddress, "emailAddress", "EMAIL", "E"),
    KW(SerialNumber, "serialNumber", nullptr),
    KW(Surname, "SN", nullptr),
    KW(GivenName, "GN", nullptr),
    KW(Initials, "initials", nullptr),
    KW(GenerationQualifier, "generationQualifier", nullptr),
    KW(DnQualifier, "dnQualifier", nullptr),
    KW(Pseudonym, "pseudonym", nullptr),
};

#undef KW

constexpr size_t kKeywordCount = std::size(kKeywords);

// Contents octets of each keyword's identifier, made once; the attribute
// types of X.520 (2.5.4.n, three octets) also by their last octet.
struct KeywordContents {
    std::string contents[kKeywordCount];
    signed char attributeType[256];
    KeywordContents() {
        for (signed char& k : attributeType) k = -1;
        for (size_t i = 0; i < kKeywordCount; ++i) {
            ZEPBuffer enc;
            ZEPASNObjectID::encode_arcs(kKeywords[i].arcs, kKeywords[i].count, enc);
            contents[i] = std::string(enc.view());
            if (enc.size() == 3 && enc[0] == 0x55 && enc[1] == 0x04 && attributeType[enc[2]] < 0)
                attributeType[enc[2]] = static_cast<signed char>(i);
        }
    }
};

const KeywordContents& keywordContents() {
    static const KeywordContents table;
    return table;
}

// Index of the keyword of an identifier (its contents octets), or -1.
int keywordIndexOf(const unsigned char* contents, size_t length) {
    const KeywordContents& t = keywordContents();
    if (length == 3 && contents[0] == 0x55 && contents[1] == 0x04) return t.attributeType[contents[2]];
    for (size_t i = 0; i < kKeywordCount; ++i) {
        const std::string& c = t.contents[i];
        if (c.size() != length) continue;
        // Identifiers of one arc differ in their last octet: compare from the end.
        size_t k = length;
        while (k > 0 && static_cast<unsigned char>(c[k - 1]) == contents[k - 1]) --k;
        if (k == 0) return static_cast<int>(i);
    }
    return -1;
}

const char* keywordOf(const unsigned char* contents, size_t length) {
    const int i = keywordIndexOf(contents, length);
    return i < 0 ? nullptr : kKeywords[i].keyword;
}

// Table positions of the types whose string type is fixed or preferred.
constexpr int kCountry = 1;
constexpr int kDomainComponent = 7;
constexpr int kEmail = 11;
static_assert(kKeywords[kCountry].arcs == ZEPASNOID::VALUE_CountryName);
static_assert(kKeywords[kDomainComponent].arcs == ZEPASNOID::VALUE_DomainComponent);
static_assert(kKeywords[kEmail].arcs == ZEPASNOID::VALUE_EmailAddress);

bool sameWord(std::string_view a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Index of the keyword in the table, or -1.
int findKeyword(std::string_view word) {
    for (size_t i = 0; i < kKeywordCount; ++i) {
        if (sameWord(word, kKeywords[i].keyword)) return static_cast<int>(i);
        for (const char* alias : kKeywords[i].aliases)
            if (alias && sameWord(word, alias)) return static_cast<int>(i);
    }
    return -1;
}

const char kHex[] = "0123456789ABCDEF";

void appendHexByte(std::string& out, unsigned char b) {
    out.push_back('\\');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
}

// ---- printing ------------------------------------------------------------------

// Appends the UTF-8 of a code point.
void putUTF8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isScalar(uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Length of the well-formed UTF-8 sequence at p (n bytes left), 0 if none.
size_t utf8Length(const unsigned char* p, size_t n) {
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
    return (c >= minimum[len] && isScalar(c)) ? len : 0;
}

// Value text as UTF-8: a view of the contents when they are that text
// already (valid UTF-8, or 7-bit text of a single-octet type), else the
// conversion in scratch. False when the element is not a string that can be
// shown as one.
bool stringValue(const unsigned char* der, size_t length, std::string& scratch, std::string_view& text) {
    ZEPASNHeader h;
    if (ZEPASNCodec::parseHeader(der, length, h) != 0) return false;
    if (h.cls != ZEPASN_CLASS_UNIVERSAL || h.constructed || h.headerLength + h.length != length) return false;
    const unsigned char* p = der + h.headerLength;
    const size_t n = h.length;
    const std::string_view contents(reinterpret_cast<const char*>(p), n);
    switch (h.tag) {
        case ZEPASN_TAG_UTF8_STRING:
            for (size_t i = 0; i < n;) {
                if (p[i] < 0x80) {
                    ++i;
                    continue;
                }
                const size_t k = utf8Length(p + i, n - i);
                if (k == 0) return false;
                i += k;
            }
            text = contents;
            return true;
        case ZEPASN_TAG_NUMERIC_STRING:
        case ZEPASN_TAG_PRINTABLE_STRING:
        case ZEPASN_TAG_TELETEX_STRING:
        case ZEPASN_TAG_IA5_STRING:
        case ZEPASN_TAG_VISIBLE_STRING: {
            size_t i = 0;
            while (i < n && p[i] < 0x80) ++i;
            if (i == n) {
                text = contents;
                return true;
            }
            scratch.clear();
            scratch.reserve(n + 8);
            for (i = 0; i < n; ++i) putUTF8(scratch, p[i]);
            text = scratch;
            return true;
        }
        case ZEPASN_TAG_BMP_STRING:
            if (n % 2) return false;
            scratch.clear();
            for (size_t i = 0; i < n; i += 2) {
                const uint32_t c = (uint32_t{p[i]} << 8) | p[i + 1];
                if (!isScalar(c)) return false;
                putUTF8(scratch, c);
            }
            text = scratch;
            return true;
        case ZEPASN_TAG_UNIVERSAL_STRING:
            if (n % 4) return false;
            scratch.clear();
            for (size_t i = 0; i < n; i += 4) {
                const uint32_t c =
                    (uint32_t{p[i]} << 24) | (uint32_t{p[i + 1]} << 16) | (uint32_t{p[i + 2]} << 8) | p[i + 3];
                if (!isScalar(c)) return false;
                putUTF8(scratch, c);
            }
            text = scratch;
            return true;
        default:
            return false;
    }
}

// How a byte of a value is written: as it is, after a backslash, after a
// backslash only at the start (#) or at either end (blank), or as \XX (a
// control character; every byte above 0x7F in the 7-bit representations).
enum : unsigned char { PLAIN, ESCAPED, AT_START, AT_EDGE, HEX, HIGH };
struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of() {
        for (int c = 0; c < 256; ++c) of[c] = c < 0x20 || c == 0x7F ? HEX : c > 0x7F ? HIGH : PLAIN;
        for (unsigned char c : {',', '+', '"', '\\', '<', '>', ';'}) of[c] = ESCAPED;
        of[static_cast<unsigned char>('#')] = AT_START;
        of[static_cast<unsigned char>(' ')] = AT_EDGE;
    }
};
constexpr ByteClasses kByteClasses;

// Appends text with the escapes; runs that need none are copied whole.
void appendEscaped(std::string& out, std::string_view text, bool sevenBit) {
    const size_t n = text.size();
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char kind = kByteClasses.of[c];
        if (kind == PLAIN) continue;
        bool hex = false;
        switch (kind) {
            case ESCAPED: break;
            case AT_START: if (i != 0) continue; break;
            case AT_EDGE: if (i != 0 && i + 1 != n) continue; break;
            case HEX: hex = true; break;
            default: if (!sevenBit) continue; hex = true; break;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        if (hex) {
            appendHexByte(out, c);
        } else {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        }
    }
    out.append(text.data() + run, n - run);
}

void appendHexValue(std::string& out, const unsigned char* der, size_t length) {
    out.push_back('#');
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kHex[der[i] >> 4]);
        out.push_back(kHex[der[i] & 15]);
    }
}

void appendAVA(std::string& out, const ZEPASNAVA& ava, bool sevenBit, std::string& scratch) {
    const unsigned char* contents;
    size_t contentsLength;
    ZEPASN_CHECK(ava.type.get_contents(contents, contentsLength));
    const char* keyword = keywordOf(contents, contentsLength);
    if (keyword) {
        out.append(keyword);
    } else {
        ZEPBuffer dotted;
        ZEPASN_CHECK(ava.type.display(dotted));
        out.append(dotted.view());
    }
    out.push_back('=');
    const unsigned char* der;
    size_t derLength;
    ZEPASN_CHECK(ava.value.get_value(der, derLength));
    std::string_view text;
    if (keyword && stringValue(der, derLength, scratch, text)) appendEscaped(out, text, sevenBit);
    else appendHexValue(out, der, derLength);
}

// ---- parsing -------------------------------------------------------------------

[[noreturn]] void syntaxError(const char* what, size_t position) {
    std::string text = "RFC 2253 name: ";
    text += what;
    text += " at offset ";
    text += std::to_string(position);
    ZEP_THROW(ZEPASNException, ZEPASN_ERR_BAD_VALUE, text);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Sets the value of an attribute (its type at keyword position k, -1 for a
// type without keyword) from UTF-8 text, with the string type the text
// calls for: the choice of ZEPASNAVA::set_value_b6404, made here in one pass.
int setStringValue(ZEPASNAVA& ava, int k, const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    bool seven = true, printable = true;
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            printable = printable && zepasn::isPrintableChar(p[i]);
            ++i;
            continue;
        }
        const size_t len = utf8Length(p + i, n - i);
        if (len == 0) return ZEPASN_ERR_BAD_STRING;
        seven = printable = false;
        i += len;
    }
    uint32_t tag;
    if (k == kCountry) {
        if (!printable) return ZEPASN_ERR_BAD_STRING;
        tag = ZEPASN_TAG_PRINTABLE_STRING;
    } else if (k == kEmail || k == kDomainComponent) {
        tag = seven ? ZEPASN_TAG_IA5_STRING : ZEPASN_TAG_UTF8_STRING;
    } else if (printable) {
        tag = ZEPASN_TAG_PRINTABLE_STRING;
    } else {
        tag = seven ? ZEPASN_TAG_IA5_STRING : ZEPASN_TAG_UTF8_STRING;
    }
    unsigned char small[128];
    ZEPBuffer large;
    unsigned char* der = small;
    const size_t header = 1 + ZEPASNCodec::lengthOfLength(n);
    if (header + n > sizeof small) {
        large.resize(header + n);
        der = large.data();
    }
    der[0] = static_cast<unsigned char>(tag);
    ZEPASNCodec::encodeLength(n, der + 1);
    std::memcpy(der + header, p, n);
    return ava.value.set_value(der, header + n);
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // Parses the whole text into RDNs in text order.
    void parse(std::vector<std::unique_ptr<ZEPASNRDN>>& rdns) {
        skipBlanks();
        if (atEnd()) return;
        for (;;) {
            auto rdn = std::make_unique<ZEPASNRDN>();
            for (;;) {
                parseAVA(*rdn);
                skipBlanks();
                if (!atEnd() && peek() == '+') {
                    ++m_pos;
                    continue;
                }
                break;
            }
            if (rdn->size() > 1) ZEPASN_CHECK(rdn->sort_children());
            rdns.push_back(std::move(rdn));
            if (atEnd()) return;
            const char c = peek();
            if (c != ',' && c != ';') syntaxError("separator expected", m_pos);
            ++m_pos;
            skipBlanks();
            if (atEnd()) syntaxError("attribute expected after separator", m_pos);
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return m_text[m_pos]; }
    void skipBlanks() {
        while (!atEnd() && peek() == ' ') ++m_pos;
    }

    void parseAVA(ZEPASNRDN& rdn) {
        skipBlanks();
        const size_t start = m_pos;
        if (atEnd()) syntaxError("attribute expected", m_pos);
        int k = -1;
        ZEPASNAVA* ava = rdn.add_child();
        if (!ava) ZEP_THROW(ZEPASNException, ZEPASN_ERR_TOO_MANY, "RFC 2253 name: too many attributes");
        if (isAlpha(peek())) {
            while (!atEnd() && (isAlpha(peek()) || isDigit(peek()) || peek() == '-')) ++m_pos;
            const std::string_view word = m_text.substr(start, m_pos - start);
            k = findKeyword(word);
            if (k < 0) {
                ZEP_THROW(ZEPASNException, ZEPASN_ERR_NOT_FOUND,
                          "RFC 2253 name: unknown attribute keyword " + std::string(word));
            }
            const std::string& contents = keywordContents().contents[k];
            ZEPASN_CHECK(ava->type.set_contents(contents.data(), contents.size()));
        } else if (isDigit(peek())) {
            while (!atEnd() && (isDigit(peek()) || peek() == '.')) ++m_pos;
            const std::string dotted(m_text.substr(start, m_pos - start));
            if (ava->type.set_value(dotted.c_str()) != 0) syntaxError("malformed object identifier", start);
            const unsigned char* contents;
            size_t length;
            ZEPASN_CHECK(ava->type.get_contents(contents, length));
            k = keywordIndexOf(contents, length);
        } else {
            syntaxError("attribute keyword expected", m_pos);
        }
        skipBlanks();
        if (atEnd() || peek() != '=') syntaxError("\"=\" expected", m_pos);
        ++m_pos;
        skipBlanks();
        if (!atEnd() && peek() == '#') {
            parseHexValue(*ava);
            return;
        }
        std::string& value = m_value;
        if (!atEnd() && peek() == '"') parseQuoted(value);
        else parseString(value);
        ZEPASN_CHECK(setStringValue(*ava, k, value));
    }

    void parseHexValue(ZEPASNAVA& ava) {
        const size_t start = m_pos++;
        ZEPBuffer der;
        while (!atEnd()) {
            const int hi = hexDigit(peek());
            if (hi < 0) break;
            if (m_pos + 1 >= m_text.size()) syntaxError("odd number of hexadecimal digits", m_pos);
            const int lo = hexDigit(m_text[m_pos + 1]);
            if (lo < 0) syntaxError("odd number of hexadecimal digits", m_pos);
            der.push_back(static_cast<unsigned char>(hi << 4 | lo));
            m_pos += 2;
        }
        if (der.empty()) syntaxError("hexadecimal value expected", start);
        if (ava.value.set_value(der.data(), der.size()) != 0) syntaxError("hexadecimal value is not one element", start);
    }

    // A backslash pair at m_pos (on the backslash); appends its character.
    void parsePair(std::string& value) {
        const size_t at = m_pos++;
        if (atEnd()) syntaxError("escape at end of text", at);
        const char c = peek();
        const int hi = hexDigit(c);
        if (hi >= 0) {
            const int lo = m_pos + 1 < m_text.size() ? hexDigit(m_text[m_pos + 1]) : -1;
            if (lo < 0) syntaxError("incomplete hexadecimal pair", at);
            value.push_back(static_cast<char>(hi << 4 | lo));
            m_pos += 2;
            return;
        }
        switch (c) {
            case ',': case '+': case '"': case '\\': case '<': case '>': case ';':
            case ' ': case '#': case '=':
                value.push_back(c);
                ++m_pos;
                return;
            default:
                syntaxError("invalid escape", at);
        }
    }

    void parseQuoted(std::string& value) {
        const size_t start = m_pos++;
        value.clear();
        for (;;) {
            if (atEnd()) syntaxError("unterminated quoted value", start);
            const char c = peek();
            if (c == '"') break;
            if (c == '\\') parsePair(value);
            else {
                value.push_back(c);
                ++m_pos;
            }
        }
        ++m_pos;
        skipBlanks();
        if (!atEnd() && peek() != ',' && peek() != ';' && peek() != '+')
            syntaxError("separator expected after quoted value", m_pos);
    }

    void parseString(std::string& value) {
        value.clear();
        size_t kept = 0;  // length without unescaped trailing blanks
        while (!atEnd()) {
            const char c = peek();
            if (c == ',' || c == ';' || c == '+') break;
            if (c == '\\') {
                parsePair(value);
                kept = value.size();
                continue;
            }
            if (c == '"' || c == '<' || c == '>' || c == '\0') syntaxError("character must be escaped", m_pos);
            value.push_back(c);
            ++m_pos;
            if (c != ' ') kept = value.size();
        }
        value.resize(kept);
    }

    std::string_view m_text;
    size_t m_pos = 0;
    std::string m_value;
};

// The text as UTF-8: a view of text itself, or of storage holding the
// converted text.
std::string_view toUTF8(std::string_view text, ZEPASNStrRepType rep, std::string& storage) {
    switch (rep) {
        case ZEPASN_STRREP_UTF8:
            return text;
        case ZEPASN_STRREP_C:
        case ZEPASN_STRREP_IA5:
            for (size_t i = 0; i < text.size(); ++i) {
                const unsigned char c = static_cast<unsigned char>(text[i]);
                if (c > 0x7F || (c == 0 && rep == ZEPASN_STRREP_C))
                    ZEP_THROW(ZEPASNException, ZEPASN_ERR_BAD_STRING, "RFC 2253 name: text is not 7-bit");
            }
            return text;
        case ZEPASN_STRREP_BMP:
        case ZEPASN_STRREP_UNIVERSAL: {
            ZEPASNUTF8String s;
            const auto* p = reinterpret_cast<const unsigned char*>(text.data());
            ZEPASN_CHECK(rep == ZEPASN_STRREP_BMP ? s.set_value_BMP(p, text.size())
                                                  : s.set_value_Universal(p, text.size()));
            ZEPASNBuffer out;
            ZEPASN_CHECK(s.get_value_UTF8(out));
            storage = out.toString();
            return storage;
        }
    }
    ZEP_THROW(ZEPASNException, ZEPASN_ERR_BAD_ARGUMENT, "RFC 2253 name: unknown representation");
}

}  // namespace

namespace ZEPASNUtility {

void setRFC2253Name(ZEPASNx500Name& name, std::string_view text, ZEPASNStrRepType rep, bool derOrder) {
    std::string storage;
    const std::string_view utf8 = toUTF8(text, rep, storage);
    std::vector<std::unique_ptr<ZEPASNRDN>> rdns;
    Parser(utf8).parse(rdns);
    name.empty();
    const size_t n = rdns.size();
    for (size_t i = 0; i < n; ++i) {
        std::unique_ptr<ZEPASNRDN>& rdn = rdns[derOrder ? i : n - 1 - i];
        ZEPASN_CHECK(name.register_child(rdn.get()));
        rdn.release();
    }
}

void setRFC2253CName(ZEPASNx500Name& name, const char* text, bool derOrder) {
    if (!text) ZEP_THROW(ZEPASNException, ZEPASN_ERR_BAD_ARGUMENT, "RFC 2253 name: no text");
    setRFC2253Name(name, std::string_view(text), ZEPASN_STRREP_C, derOrder);
}

ZEPString getRFC2253String(const ZEPASNx500Name& name, bool derOrder, ZEPASNStrRepType rep) {
    const bool sevenBit = rep == ZEPASN_STRREP_C || rep == ZEPASN_STRREP_IA5;
    std::string out;
    out.reserve(128);
    std::string scratch;
    const uint32_t count = name.size();
    for (uint32_t i = 0; i < count; ++i) {
        const ZEPASNRDN* rdn = name.at(derOrder ? i : count - 1 - i);
        if (i) out.push_back(',');
        const uint32_t n = rdn->size();
        for (uint32_t k = 0; k < n; ++k) {
            if (k) out.push_back('+');
            appendAVA(out, *rdn->at(derOrder ? k : n - 1 - k), sevenBit, scratch);
        }
    }
    switch (rep) {
        case ZEPASN_STRREP_UTF8:
        case ZEPASN_STRREP_C:
        case ZEPASN_STRREP_IA5:
            return ZEPString(std::move(out));
        case ZEPASN_STRREP_BMP:
        case ZEPASN_STRREP_UNIVERSAL: {
            ZEPASNUTF8String s;
            ZEPASN_CHECK(s.set_value_UTF8(reinterpret_cast<const unsigned char*>(out.data()), out.size()));
            ZEPASNBuffer converted;
            ZEPASN_CHECK(rep == ZEPASN_STRREP_BMP ? s.get_value_BMP(converted) : s.get_value_Universal(converted));
            return ZEPString(converted.toString());
        }
    }
    ZEP_THROW(ZEPASNException, ZEPASN_ERR_BAD_ARGUMENT, "RFC 2253 name: unknown representation");
}

}  // namespace ZEPASNUtility

ZEPString ZEPASNx500Name::getRFC2253String(bool flag, ZEPASNStrRepType rep) const {
    return ZEPASNUtility::getRFC2253String(*this, flag, rep);
}
