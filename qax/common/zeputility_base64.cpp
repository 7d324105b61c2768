// Base64 (RFC 4648, standard alphabet, "=" padding), for the dearmoring
// here and for ZEPKRYUtility's codec above, and the PEM writer.
#include <algorithm>
#include <ostream>
#include <string_view>

#include "zeputility_text.h"

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the position of c in ALPHABET, or -1 outside it. '=' also gives -1, so the decoder must
// handle padding before it calls this.
int valueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

namespace ZEPUtility {

ZEPBuffer encodeBase64(const void* data, size_t length) {
    const auto* in = static_cast<const unsigned char*>(data);
    ZEPBuffer out;
    // Counts whole groups, the padded one included: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    unsigned char quad[4];
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        quad[0] = ALPHABET[(v >> 18) & 63];
        quad[1] = ALPHABET[(v >> 12) & 63];
        quad[2] = ALPHABET[(v >> 6) & 63];
        quad[3] = ALPHABET[v & 63];
        out.append(quad, 4);
    }
    if (i < length) {
        // One or two bytes are left; the missing bits are zero and '=' fills the unused places.
        // The single byte 0x4D gives v = 0x4D0000 and indexes 19 and 16, hence "TQ==".
        unsigned v = unsigned(in[i]) << 16;
        if (i + 1 < length) v |= unsigned(in[i + 1]) << 8;
        quad[0] = ALPHABET[(v >> 18) & 63];
        quad[1] = ALPHABET[(v >> 12) & 63];
        quad[2] = i + 1 < length ? ALPHABET[(v >> 6) & 63] : '=';
        quad[3] = '=';
        out.append(quad, 4);
    }
    return out;
}

// Returns null on success and a message on failure, and sets out only on success. Blanks and line
// ends are skipped anywhere, even inside a group.
const char* decodeBase64(const void* text, size_t length, ZEPBuffer& out) {
    const auto* in = static_cast<const unsigned char*>(text);
    ZEPBuffer decoded;
    decoded.reserve(length / 4 * 3);
    int group[4];
    size_t n = 0;        // characters in the current group
    size_t padding = 0;  // '=' seen; only at the end of the last group
    bool finished = false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = in[i];
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (finished) return "Base64 text continues after its padding";
        if (c == '=') {
            // It takes two characters to make one byte, so '=' can stand only in the third or
            // fourth place of a group.
            if (n < 2) return "misplaced Base64 padding";
            ++padding;
            group[n++] = 0;
        } else {
            int v = valueOf(c);
            if (v < 0) return "character outside the Base64 alphabet";
            // After one '=' only another may complete the group, so "TQ=A" fails here.
            if (padding) return "misplaced Base64 padding";
            group[n++] = v;
        }
        if (n == 4) {
            unsigned v = (unsigned(group[0]) << 18) | (unsigned(group[1]) << 12) | (unsigned(group[2]) << 6) |
                         unsigned(group[3]);
            unsigned char bytes[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                      static_cast<unsigned char>(v)};
            // The zeros put in for '=' must not come out as bytes: "TQ==" has padding 2 and yields
            // 3 - 2 = 1 byte, 0x4D.
            decoded.append(bytes, 3 - padding);
            finished = padding > 0;
            n = 0;
        }
    }
    // Padding is required: "TQ" alone leaves n at 2 and is refused.
    if (n != 0) return "Base64 text is not a whole number of groups";
    out = std::move(decoded);
    return nullptr;
}

}  // namespace ZEPUtility

namespace ZEPUtility {

void pemdump(std::ostream& out, const ZEPBuffer& der, const char* type) {
    const std::string_view given = type ? type : "";
    // PEM readers such as OpenSSL's know a CRL by the label "X509 CRL", so the short name is
    // mapped to it.
    const std::string_view label = given == "CRL" ? std::string_view("X509 CRL") : given;
    const ZEPBuffer text = encodeBase64(der.data(), der.size());
    out << "-----BEGIN " << label << "-----\n";
    const char* p = reinterpret_cast<const char*>(text.data());
    // Lines hold 64 characters, the last one perhaps fewer: 100 bytes encode to 136 characters,
    // written as 64, 64 and 8. Empty input leaves just the two markers.
    for (size_t at = 0; at < text.size(); at += 64) {
        out.write(p + at, static_cast<std::streamsize>(std::min<size_t>(64, text.size() - at)));
        out.put('\n');
    }
    out << "-----END " << label << "-----\n";
}

}  // namespace ZEPUtility
