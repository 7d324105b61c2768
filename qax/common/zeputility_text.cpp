/*
 * Converts between bytes and text (hex, integers, IP addresses), trims and splits strings, and
 * reads armored messages from a stream. Base64DearmorPemToBuf finds a begin marker with
 * markerLabel, gathers the lines up to the matching end marker and passes them to decodeBase64.
 * kArmorLabels ties type numbers to labels in both directions. Letters and digits are compared as
 * ASCII, whatever the locale.
 */
#include "zeputility_text.h"

#include <arpa/inet.h>

#include <cstring>
#include <climits>
#include <istream>
#include <ostream>
#include <string>

#include "zepexception.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

const struct {
    int type;
    const char* label;
} kArmorLabels[] = {
    {ZEPUtility::ARMOR_PRIVACY_ENHANCED_MESSAGE, "PRIVACY-ENHANCED MESSAGE"},
    {ZEPUtility::ARMOR_CERTIFICATE, "CERTIFICATE"},
    {ZEPUtility::ARMOR_NEW_CERTIFICATE_REQUEST, "NEW CERTIFICATE REQUEST"},
    {ZEPUtility::ARMOR_X509_CERTIFICATE, "X509 CERTIFICATE"},
    {ZEPUtility::ARMOR_PKCS7_SIGNED_DATA, "PKCS #7 SIGNED DATA"},
    {ZEPUtility::ARMOR_SECRET_KEY, "SECRET KEY"},
};

// A label outside the table gives ARMOR_ANY, so such a message is accepted only when the caller
// asks for any type.
int armorType(std::string_view label) {
    for (const auto& a : kArmorLabels)
        if (label == a.label) return a.type;
    return ZEPUtility::ARMOR_ANY;
}

// The label of a marker line "-----<kind> <label>-----", or false.
bool markerLabel(std::string_view line, std::string_view kind, std::string_view& label) {
    constexpr std::string_view dashes = "-----";
    // This also keeps inner[kind.size()] in range. "-----BEGIN CERTIFICATE-----" has 27
    // characters, above the 16 needed, and yields "CERTIFICATE". The label is a view into line and
    // is valid only while line keeps its contents.
    if (line.size() < 2 * dashes.size() + kind.size() + 1) return false;
    if (line.substr(0, dashes.size()) != dashes || line.substr(line.size() - dashes.size()) != dashes) return false;
    std::string_view inner = line.substr(dashes.size(), line.size() - 2 * dashes.size());
    if (inner.substr(0, kind.size()) != kind || inner[kind.size()] != ' ') return false;
    label = inner.substr(kind.size() + 1);
    return true;
}

}  // namespace

namespace ZEPUtility {

ZEPString binaryToHexString(const void* data, size_t length) {
    ZEPString out;
    if (!data) return out;
    const auto* p = static_cast<const unsigned char*>(data);
    out.resize(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kHex[p[i] >> 4];
        out[2 * i + 1] = kHex[p[i] & 15];
    }
    return out;
}

ZEPString binaryToHexString(const ZEPBuffer& data) { return binaryToHexString(data.data(), data.size()); }

// Stops at the first pair that isn't hex and drops an odd last digit, without reporting either:
// "4A4" and "4Axy" both give the single byte 0x4A.
ZEPBuffer hexStringToBinary(std::string_view text) {
    ZEPBuffer out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return out;
}

bool isHexString(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (hexDigit(c) < 0) return false;
    return true;
}

void hexdump(std::ostream& out, const void* data, size_t length, std::string_view label) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (!p) length = 0;
    // As wide as the space and label that open the first row, so that the bytes of later rows line
    // up: the label "key" gives 4 spaces.
    const std::string indent(label.size() + 1, ' ');
    std::string text;
    text.reserve(1 + label.size() + 3 * length + (length / 16) * (indent.size() + 1) + 1);
    text += ' ';
    text += label;
    for (size_t i = 0; i < length; ++i) {
        if (i != 0 && i % 16 == 0) {
            text += '\n';
            text += indent;
        }
        text += ' ';
        text += kHex[p[i] >> 4];
        text += kHex[p[i] & 15];
    }
    text += '\n';
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
}

void hexdump(std::ostream& out, const ZEPBuffer& bytes, std::string_view label) {
    hexdump(out, bytes.data(), bytes.size(), label);
}

// Accepts decimal digits after an optional sign. Empty text, a lone sign, any other character or a
// value outside int gives fallback.
int stringToInt(std::string_view text, int fallback) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return fallback;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return fallback;
        value = value * 10 + (text[i] - '0');
        // Lets 2147483648 through, because with a minus it is INT_MIN; without one, the range
        // check below refuses it. Stopping here also keeps long input from overflowing value.
        if (value > static_cast<long long>(INT_MAX) + 1) return fallback;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return fallback;
    return static_cast<int>(value);
}

// Replaces a backslash and two hex digits by the byte they name: "a\2Cb" gives "a,b". A backslash
// without two hex digits after it is kept as it stands.
ZEPString hexDecode(std::string_view text) {
    ZEPString out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size()) {
            const int hi = hexDigit(text[i + 1]);
            const int lo = hi >= 0 ? hexDigit(text[i + 2]) : -1;
            if (lo >= 0) {
                out.push_back(static_cast<char>(hi << 4 | lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Each character of delimiters separates on its own. "a,,b," gives "a", "", "b", "" with
// keepEmpty, and "a", "b" without. Empty text gives one empty entry or none.
std::vector<ZEPString> tokenize(std::string_view text, std::string_view delimiters, bool keepEmpty) {
    std::vector<ZEPString> entries;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find_first_of(delimiters, start);
        const std::string_view entry = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (keepEmpty || !entry.empty()) entries.emplace_back(entry);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return entries;
}

int parseIpAddress(std::string_view text, ZEPBuffer& out) {
    // inet_pton stops at a NUL, so without this check text with more after an embedded NUL could
    // pass as an address.
    if (text.find('\0') != std::string_view::npos) return -1;
    const std::string address(text);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        // The bytes are in network order, and the size of out, 4 or 16, tells IPv4 from IPv6.
        out.assign(bytes, 4);
        return 0;
    }
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        out.assign(bytes, 16);
        return 0;
    }
    return -1;
}

ZEPString toUpper(std::string_view text) {
    ZEPString out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

ZEPString trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    return ZEPString(text.substr(b, e - b));
}

// Trims the string in place. Blanks go from both ends, but line ends only from the back.
ZEPString& ZapBlankAndNL(ZEPString& line) {
    size_t e = line.size();
    while (e > 0 && (line[e - 1] == '\n' || line[e - 1] == '\r' || isBlank(line[e - 1]))) --e;
    size_t b = 0;
    while (b < e && isBlank(line[b])) ++b;
    // The tail goes first, because e is a position in the string before its front is cut.
    line.erase(e);
    line.erase(0, b);
    return line;
}

ZEPString netStringToHostString(std::string_view text) { return ZEPString(text); }

ZEPString hostStringToNetString(std::string_view text) { return ZEPString(text); }

const char* armorLabel(int type) {
    for (const auto& a : kArmorLabels)
        if (a.type == type) return a.label;
    return nullptr;
}

// messageType is input and output: ARMOR_ANY takes the first message, another value skips to one
// of that type, and success stores the type found. A caller reading several messages of any type
// must reset it each time. out and messageType change only on success, but headers may have gained
// lines before a failure. On success the stream stands after the end marker.
int Base64DearmorPemToBuf(ZEPBuffer& out, int& messageType, std::istream& in, std::vector<ZEPString>* headers) {
    ZEPString line;
    std::string_view label;
    // The begin line.
    for (;;) {
        if (!std::getline(in, line)) return DEARMOR_NO_MESSAGE;
        ZapBlankAndNL(line);
        if (!markerLabel(line, "BEGIN", label)) continue;
        if (messageType == ARMOR_ANY || armorType(label) == messageType) break;
    }
    // label points into line, which the next getline overwrites, so the end marker is compared
    // with a copy.
    const std::string beginLabel(label);
    const int foundType = armorType(beginLabel);

    ZEPBuffer body;
    bool first = true;
    bool inHeaders = false;
    for (;;) {
        if (!std::getline(in, line)) return DEARMOR_INCOMPLETE;
        ZapBlankAndNL(line);
        // Base64 has no '-', so such a line can't be data; anything but the end marker with the
        // same label means a broken message.
        if (line.compare(0, 5, "-----") == 0) {
            if (markerLabel(line, "END", label) && label == beginLabel) break;
            return DEARMOR_INCOMPLETE;
        }
        if (first) {
            first = false;
            // Base64 has no ':', so a colon in the first line shows that headers come first. They
            // run up to an empty line and stay out of the body.
            inHeaders = line.find(':') != std::string::npos;
        }
        if (inHeaders) {
            if (line.empty()) inHeaders = false;
            else if (headers) headers->push_back(line);
            continue;
        }
        body.append(line.data(), line.size());
    }
    if (body.empty()) return DEARMOR_BAD_BASE64;
    ZEPBuffer decoded;
    // decodeBase64 returns a message on failure, so a non-null result means bad input.
    if (decodeBase64(body.data(), body.size(), decoded) || decoded.empty()) return DEARMOR_BAD_BASE64;
    out = std::move(decoded);
    messageType = foundType;
    return DEARMOR_OK;
}

}  // namespace ZEPUtility
