// ASN.1 error numbers (family 8231xxxx, from 82313217 = 0x04E80001) and the
// basic constants of the ASN.1 object model.
//
// The model's operations (read, write, setters, getters) return 0 or one of
// these numbers; ZEPASNUtility and the constructors raise ZEPASNException
// carrying them. The exported-code mapping treats 82313217..82313220 and
// 82313222..82313242 as ZEPKM_ERR_ASN, 82313221 as ZEPKM_ERR_ASN_PARAMETER,
// 82313250 as a wrong password and 82313251 as an invalid certificate date.
#ifndef ZEPASNERRORS_H
#define ZEPASNERRORS_H

#include <cstddef>
#include <cstdint>

#include "zepexception.h"

enum : int {
    ZEPASN_ERR_GENERAL = 82313217,          // unspecified ASN.1 failure
    ZEPASN_ERR_BAD_ARGUMENT = 82313218,     // null or out-of-range argument
    ZEPASN_ERR_UNSUPPORTED = 82313219,      // operation not supported by this type
    ZEPASN_ERR_MEMORY = 82313220,           // an allocation failed
    ZEPASN_ERR_NO_ELEMENT = 82313221,       // no element at the index
    ZEPASN_ERR_TRUNCATED = 82313222,        // the input ends inside an element
    ZEPASN_ERR_BAD_LENGTH = 82313223,       // malformed length octets, or contents not used up
    ZEPASN_ERR_BAD_TAG = 82313224,          // malformed identifier octets
    ZEPASN_ERR_TRAILING_DATA = 82313225,    // bytes after the outermost element, or an unexpected element
    ZEPASN_ERR_TOO_DEEP = 82313226,         // nesting deeper than ZEPASN_MAX_DEPTH
    ZEPASN_ERR_BAD_ENCODING = 82313227,     // form (primitive, constructed, indefinite) not allowed here
    ZEPASN_ERR_BAD_VALUE = 82313228,        // contents invalid for the type
    ZEPASN_ERR_BAD_OID = 82313229,          // malformed object identifier
    ZEPASN_ERR_TAG_MISMATCH = 82313230,     // a required element is missing or has another tag;
                                            // also: implicit tag on a polymorphic type
    ZEPASN_ERR_VALUE_MISSING = 82313231,    // a value is needed but not set (encoding, reading)
    ZEPASN_ERR_BAD_STRING = 82313232,       // characters not allowed in the string type
    ZEPASN_ERR_BAD_CHOICE = 82313233,       // no alternative selected, or no such alternative
    ZEPASN_ERR_OVERFLOW = 82313235,         // a value does not fit the requested C type
    ZEPASN_ERR_NOT_FOUND = 82313236,        // no registered name (object identifier table)
    ZEPASN_ERR_EMPTY_NOT_PERMITTED = 82313237,  // a required collection is empty and may not be
    ZEPASN_ERR_NO_CERTIFICATES = 82313238,  // signed data carries no certificate
    ZEPASN_ERR_TOO_MANY = 82313239,         // more elements than a collection may hold
    ZEPASN_ERR_BAD_PASSWORD = 82313250,     // decryption under a password failed
    ZEPASN_ERR_BAD_TIME = 82313251,         // malformed or unrepresentable time
};

// Security type given to every constructor. All value buffers and cached
// encodings of the model are wiped when released, whatever the type; the type
// is kept so that callers can mark and ask which objects hold secrets.
using ZEPASNSecurityType = int;
inline constexpr ZEPASNSecurityType ZEPASN_SECURITY_NORMAL = 0;
inline constexpr ZEPASNSecurityType ZEPASN_SECURITY_SENSITIVE = 1;

// Tag classes.
enum : int {
    ZEPASN_CLASS_UNIVERSAL = 0,
    ZEPASN_CLASS_APPLICATION = 1,
    ZEPASN_CLASS_CONTEXT = 2,
    ZEPASN_CLASS_PRIVATE = 3,
};

// Universal tag numbers.
enum : uint32_t {
    ZEPASN_TAG_EOC = 0,
    ZEPASN_TAG_BOOLEAN = 1,
    ZEPASN_TAG_INTEGER = 2,
    ZEPASN_TAG_BIT_STRING = 3,
    ZEPASN_TAG_OCTET_STRING = 4,
    ZEPASN_TAG_NULL = 5,
    ZEPASN_TAG_OID = 6,
    ZEPASN_TAG_ENUMERATED = 10,
    ZEPASN_TAG_UTF8_STRING = 12,
    ZEPASN_TAG_SEQUENCE = 16,
    ZEPASN_TAG_SET = 17,
    ZEPASN_TAG_NUMERIC_STRING = 18,
    ZEPASN_TAG_PRINTABLE_STRING = 19,
    ZEPASN_TAG_TELETEX_STRING = 20,
    ZEPASN_TAG_IA5_STRING = 22,
    ZEPASN_TAG_UTC_TIME = 23,
    ZEPASN_TAG_GENERALIZED_TIME = 24,
    ZEPASN_TAG_VISIBLE_STRING = 26,
    ZEPASN_TAG_UNIVERSAL_STRING = 28,
    ZEPASN_TAG_BMP_STRING = 30,
};

// Limits applied to all input.
inline constexpr unsigned ZEPASN_MAX_DEPTH = 64;              // nesting of constructed elements
inline constexpr uint32_t ZEPASN_MAX_CHILDREN = 1u << 24;     // elements of one collection
inline constexpr size_t ZEPASN_INDEFINITE_LENGTH = SIZE_MAX;  // length argument of decode_value

// String representations named by the string setters and the name functions.
enum ZEPASNStrRepType : int {
    ZEPASN_STRREP_C = 0,          // 7-bit text of the C locale
    ZEPASN_STRREP_IA5 = 2,        // IA5 (7-bit) bytes
    ZEPASN_STRREP_BMP = 3,        // UCS-2, big-endian, two bytes a character
    ZEPASN_STRREP_UNIVERSAL = 4,  // UCS-4, big-endian, four bytes a character
    ZEPASN_STRREP_UTF8 = 5,       // UTF-8
};

// Raises ZEPASNException with a status when it is not 0.
#define ZEPASN_CHECK(status)                                                      \
    do {                                                                          \
        int zepasn_status_ = (status);                                            \
        if (zepasn_status_ != 0) ZEP_THROW(ZEPASNException, zepasn_status_, "");  \
    } while (0)

#endif
