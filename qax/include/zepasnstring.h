// Character strings: ZEPASNCharString and its types (UTF8, Printable, IA5,
// Teletex, BMP, Universal, Visible), ZEPASNDirectoryString (an attribute
// value of a name) and ZEPASNLabelString (the label of key-database records).
//
// Setters take text in one representation and store it in the string's own
// type; they fail with ZEPASN_ERR_BAD_STRING when a character is not in the
// type's repertoire (PrintableString: A-Z a-z 0-9 space ' ( ) + , - . / : = ?;
// IA5: 7-bit; Visible: 0x20-0x7E; Teletex is read and written as Latin-1;
// BMP: the Basic Multilingual Plane). Getters convert to the representation
// asked for. Decoding refuses contents a type cannot hold (check_encoding):
// malformed UTF-8 (overlong forms and surrogates included), a BMPString of odd
// length, a UniversalString whose length is not a multiple of 4, and
// PrintableString or IA5String characters outside their repertoire.
//
//   ZEPASNUTF8String s;
//   s.set_value_UTF8(text, length);        // any well-formed UTF-8
//   ZEPASNBuffer out; s.get_value_UTF8(out);
//   ZEPASNPrintableString p; p.set_value_C("Example");   // 7-bit C text
#ifndef ZEPASNSTRING_H
#define ZEPASNSTRING_H

#include <cstddef>
#include <cstdint>

#include "zepasncomposite.h"
#include "zepasnprimitive.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPASNCharString : public ZEPASNOctetString {
public:
    explicit ZEPASNCharString(uint32_t tag, ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNCharString() override = default;
    // The text as UTF-8 (for display).
    int display(ZEPBuffer& out) const override;
    const char* getRTTI() const override;

    // 7-bit text of the C locale, NUL-terminated (no other byte accepted).
    int set_value_C(const char* text);
    // IA5 bytes; when checked, bytes above 0x7F are refused, otherwise they
    // are read as Latin-1.
    int set_value_IA5(const unsigned char* bytes, size_t length, bool checked = true);
    int set_value_BMP(const unsigned char* bytes, size_t length);
    int set_value_Universal(const unsigned char* bytes, size_t length);
    // Well-formed UTF-8 (RFC 3629).
    int set_value_UTF8(const unsigned char* bytes, size_t length);
    int set_value_UTF8(const char* text);
    // As set_value_UTF8, and control characters (C0, DEL, C1) are refused.
    int set_value_UTF8_checked(const unsigned char* bytes, size_t length);
    // From text in a given representation.
    int set_value_rep(const unsigned char* bytes, size_t length, ZEPASNStrRepType rep);

    // 7-bit text; characters outside it become the substitute.
    int get_value_C(ZEPBuffer& out, char substitute = '?') const;
    // ZEPASN_ERR_BAD_STRING when a character is above 0x7F.
    int get_value_IA5(ZEPBuffer& out) const;
    int get_value_UTF8(ZEPBuffer& out) const;
    int get_value_BMP(ZEPBuffer& out) const;
    int get_value_Universal(ZEPBuffer& out) const;
    int get_value_rep(ZEPBuffer& out, ZEPASNStrRepType rep) const;

    // The universal tag of the type (ZEPASN_TAG_UTF8_STRING, ...).
    uint32_t get_string_type() const noexcept { return m_tag; }
    // Whether every character of the UTF-8 text is in the type's repertoire.
    static bool fits(uint32_t stringTag, const unsigned char* utf8, size_t length);
    // Decodes contents of a string type to code points.
    static int to_code_points(uint32_t stringTag, const unsigned char* p, size_t n, std::vector<uint32_t>& cps);
    // 0 when contents octets are well formed for a universal string type
    // (see above), else ZEPASN_ERR_BAD_STRING. Other tags always pass.
    static int check_encoding(uint32_t stringTag, const unsigned char* p, size_t n) noexcept;

protected:
    int check_contents(const unsigned char* data, size_t length) const override;
    int set_code_points(const std::vector<uint32_t>& cps);
};

#define ZEPASN_DECLARE_STRING(Name)                                                      \
    class ZEPQAX_API Name : public ZEPASNCharString {                                     \
    public:                                                                               \
        explicit Name(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;     \
        ~Name() override;                                                                 \
        const char* getRTTI() const override;                                             \
        static bool isSameClass(const ZEPASNObject& object) {                             \
            return dynamic_cast<const Name*>(&object) != nullptr;                         \
        }                                                                                 \
    }

ZEPASN_DECLARE_STRING(ZEPASNUTF8String);
ZEPASN_DECLARE_STRING(ZEPASNPrintableString);
ZEPASN_DECLARE_STRING(ZEPASNIA5String);
ZEPASN_DECLARE_STRING(ZEPASNTeletexString);
ZEPASN_DECLARE_STRING(ZEPASNBMPString);
ZEPASN_DECLARE_STRING(ZEPASNUniversalString);
ZEPASN_DECLARE_STRING(ZEPASNVisibleString);

#undef ZEPASN_DECLARE_STRING

// DirectoryString and the other string types a name's attribute value takes.
// Alternatives (index order): teletexString, printableString,
// universalString, utf8String, bmpString, ia5String, visibleString.
class ZEPQAX_API ZEPASNDirectoryString : public ZEPASNChoice {
public:
    enum { TELETEX = 0, PRINTABLE, UNIVERSAL, UTF8, BMP, IA5, VISIBLE };

    ZEPASNTeletexString teletexString;
    ZEPASNPrintableString printableString;
    ZEPASNUniversalString universalString;
    ZEPASNUTF8String utf8String;
    ZEPASNBMPString bmpString;
    ZEPASNIA5String ia5String;
    ZEPASNVisibleString visibleString;

    explicit ZEPASNDirectoryString(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNDirectoryString() override;
    const char* getRTTI() const override;

    // Universal tag of the selected string (0 when none).
    uint32_t get_string_type() const;
    ZEPASNCharString* get_string() const { return static_cast<ZEPASNCharString*>(get_selected()); }
    int get_value_C(ZEPBuffer& out, char substitute = '?') const;
    int get_value_IA5(ZEPBuffer& out) const;
    int get_value_UTF8(ZEPBuffer& out) const;
    // PrintableString when every character fits, else UTF8String.
    int set_value_UTF8(const unsigned char* bytes, size_t length);
    // Selects the string type (a universal tag) and sets the text into it.
    int set_value(uint32_t stringTag, const unsigned char* utf8, size_t length);
    // Moves the value into the IA5String alternative (7-bit text only).
    int convert2IA5();
};

// Label of key-database records: alternative 0 UTF8String, alternative 1
// VisibleString (the one labels are written into).
class ZEPQAX_API ZEPASNLabelString : public ZEPASNChoice {
public:
    ZEPASNUTF8String utf8String;
    ZEPASNVisibleString visibleString;

    explicit ZEPASNLabelString(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNLabelString() override;
    const char* getRTTI() const override;

    // The label as UTF-8 text.
    int get_value_UTF8(ZEPBuffer& out) const;
};

#endif
