// ZEPUtility text helpers: hexadecimal text, letter case and blanks, the
// host and network forms of text, Base64 and the dearmoring of Base64 (PEM)
// text.
#ifndef ZEPUTILITY_TEXT_H
#define ZEPUTILITY_TEXT_H

#include <cstddef>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "zepbuffer.h"
#include "zepqaxapi.h"
#include "zepstring.h"
#include "zeputility.h"

namespace ZEPUtility {

// Upper-case hexadecimal text of bytes ("30 00" gives "3000").
ZEPQAX_API ZEPString binaryToHexString(const void* data, size_t length);
ZEPQAX_API ZEPString binaryToHexString(const ZEPBuffer& data);

// Bytes of hexadecimal text, two digits a byte, either case ("0aBC" gives
// 0A BC). Conversion stops at the first pair that is not two digits, and a
// last single digit is left over: the result then holds fewer than half as
// many bytes as the text has characters.
ZEPQAX_API ZEPBuffer hexStringToBinary(std::string_view text);
// True when the text is not empty and every character is a hexadecimal digit.
ZEPQAX_API bool isHexString(std::string_view text);

// Writes a blank and the label, then each byte as a blank and two upper-case
// hexadecimal digits, 16 to a line, each further line indented by as many
// blanks as the label and its blank take, and a line end (the stream is
// flushed). No bytes: the blank, the label and the line end. The stream's
// format flags are not changed.
ZEPQAX_API void hexdump(std::ostream& out, const void* data, size_t length, std::string_view label);
ZEPQAX_API void hexdump(std::ostream& out, const ZEPBuffer& bytes, std::string_view label);

// A decimal number with an optional sign ("-12", "+7"); nothing else may
// stand in the text, blanks included. Any other text, and a number outside
// int, gives fallback.
ZEPQAX_API int stringToInt(std::string_view text, int fallback);

// The text with every backslash followed by two hexadecimal digits replaced
// by the byte they spell ("a\2Cb" gives "a,b"); everything else, other
// backslashes included, stays as it is.
ZEPQAX_API ZEPString hexDecode(std::string_view text);

// Splits text at the delimiters, each character of which is one (", "
// splits at commas and at blanks). keepEmpty false: a run of delimiters
// counts as one and no entry is empty ("a,, b" gives "a", "b"; a text of
// delimiters only gives none); true: every delimiter ends an entry, empty
// entries included ("a,,b" gives "a", "", "b").
ZEPQAX_API std::vector<ZEPString> tokenize(std::string_view text, std::string_view delimiters, bool keepEmpty);

// An IPv4 address in dotted-quad form or an IPv6 address in the text forms
// of RFC 4291 (as inet_pton reads them) to its 4 or 16 bytes in network
// order, replacing out. 0; -1 when the text is no such address (a NUL in it
// included), out then untouched.
ZEPQAX_API int parseIpAddress(std::string_view text, ZEPBuffer& out);

// ASCII letters to capitals; other bytes unchanged.
ZEPQAX_API ZEPString toUpper(std::string_view text);
// The text without the spaces and tabs at both ends.
ZEPQAX_API ZEPString trim(std::string_view text);
// Removes, in place, the line end (CR, LF) and the spaces and tabs at both
// ends of a line; inner blanks stay. Returns the line.
ZEPQAX_API ZEPString& ZapBlankAndNL(ZEPString& line);

// Text between this host's character set and the network one (ASCII). The
// host is ASCII: both are copies, of the same length.
ZEPQAX_API ZEPString netStringToHostString(std::string_view text);
ZEPQAX_API ZEPString hostStringToNetString(std::string_view text);

// Base64 (RFC 4648, standard alphabet, "=" padding), without line breaks.
ZEPQAX_API ZEPBuffer encodeBase64(const void* data, size_t length);
// Decodes Base64 text into out, skipping CR, LF, blanks and tabs: null when
// done, else what is wrong (a character outside the alphabet, misplaced
// padding, a length that is not a whole number of 4-character groups), out
// then untouched.
ZEPQAX_API const char* decodeBase64(const void* text, size_t length, ZEPBuffer& out);

// Writes DER as PEM text (RFC 7468): "-----BEGIN <label>-----", the Base64
// of the bytes in lines of 64 characters, "-----END <label>-----", each line
// ending in LF. The label is the type, except "CRL", whose RFC 7468 label is
// "X509 CRL". Write failures show in the stream's state.
ZEPQAX_API void pemdump(std::ostream& out, const ZEPBuffer& der, const char* type);

// Armor types of Base64 messages, by the label of their marker lines
// ("-----BEGIN <label>-----").
enum : int {
    ARMOR_ANY = 0,
    ARMOR_PRIVACY_ENHANCED_MESSAGE = 1,  // "PRIVACY-ENHANCED MESSAGE"
    ARMOR_CERTIFICATE = 2,               // "CERTIFICATE"
    ARMOR_NEW_CERTIFICATE_REQUEST = 3,   // "NEW CERTIFICATE REQUEST"
    ARMOR_X509_CERTIFICATE = 4,          // "X509 CERTIFICATE"
    ARMOR_PKCS7_SIGNED_DATA = 5,         // "PKCS #7 SIGNED DATA"
    ARMOR_SECRET_KEY = 7,                // "SECRET KEY"
};
// The label of an armor type; null for types without one.
ZEPQAX_API const char* armorLabel(int type);

// Results of Base64DearmorPemToBuf.
enum : int {
    DEARMOR_OK = 0,
    DEARMOR_NO_MESSAGE = 1,   // no begin line (of the type asked for)
    DEARMOR_BAD_BASE64 = 2,   // the body is not Base64, or empty
    DEARMOR_INCOMPLETE = 3,   // no matching end line, or another marker inside
};

// Reads the first armored message from in and decodes its body into out:
// lines before the begin line are skipped; an RFC 1421 header section (a
// first line holding ":", up to an empty line) is skipped, its lines added
// to headers when given; lines may end in LF or CR LF and carry blanks at
// either end. messageType is the armor type to look for (ARMOR_ANY: the
// first message whatever its label); on success it is set to the type of
// the message read (ARMOR_ANY for a label outside the table). out is
// replaced only on success.
ZEPQAX_API int Base64DearmorPemToBuf(ZEPBuffer& out, int& messageType, std::istream& in,
                                     std::vector<ZEPString>* headers);

}  // namespace ZEPUtility

#endif
