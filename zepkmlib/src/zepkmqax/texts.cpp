// Labels, object identifiers and attribute values as text.
#define KM_TRACE_UNIT "zepkmqax"
#include "kmtexts.h"

#include <cstring>
#include <new>

#include "kmcoreutil.h"
#include "kmframe.h"
#include "zepasnoid.h"
#include "zepmem.h"
#include "zeputility_text.h"

// Converts labels, strings and object identifiers between their ASN.1 objects and plain text. The
// char pointers handed out are fresh copies that belong to the caller, while the KMQAX_GetAsString
// pair fills a string of the caller's and returns it. Identifiers are first looked up in the
// ZEPASNOID table, and one without an entry is written out by its own display(). Error codes from
// the ASN.1 calls leave as a ZEPASNException.
char* KMQAX_GetStringFromZEPASNLabelString(const ZEPASNLabelString& label) {
    KM_TRACE_SCOPE("KMQAX_GetStringFromZEPASNLabelString()");
    return duplicateText(ZEPASNUtility::getAsString(label));
}

void KMQAX_ConvertToZEPASNLabelString(const char* text, ZEPASNLabelString& label) {
    KM_TRACE_SCOPE("KMQAX_ConvertToZEPASNLabelString()");
    int rc = label.visibleString.set_value_C(text);
    // The alternative is selected only once the value is in place; the first error code of the two
    // steps is the one thrown.
    if (rc == 0) rc = label.select(1);
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
}

void KMQAX_ConvertToasn_UTF8String(const char* text, ZEPASNUTF8String& string) {
    KM_TRACE_SCOPE("KMQAX_ConvertToasn_UTF8String()");
    int rc = ZEPASNUtility::setUTF8String(string, text);
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
}

ZEPString& KMQAX_GetAsString(ZEPString& out, const ZEPASNBuffer& buffer) {
    KM_TRACE_SCOPE("KMQAX_GetAsString()");
    const auto* p = reinterpret_cast<const char*>(buffer.data());
    const size_t n = buffer.size();
    // The text ends at the first zero byte or at the buffer's size, whichever comes first, so the
    // buffer needs no terminator: the five bytes "ab", 0, "cd" give "ab". A null data pointer
    // gives an empty text.
    out.assign(p ? p : "", p ? strnlen(p, n) : 0);
    return out;
}

ZEPString& KMQAX_GetAsString(ZEPString& out, const ZEPASNDirectoryString& value, bool printableOnly) {
    KM_TRACE_SCOPE("KMQAX_GetAsString()");
    const uint32_t type = value.get_string_type();
    // With printableOnly another string type is no error, just an empty text.
    if (printableOnly && type != ZEPASN_TAG_PRINTABLE_STRING) {
        out.clear();
        return out;
    }
    switch (type) {
        case ZEPASN_TAG_PRINTABLE_STRING:
        case ZEPASN_TAG_UTF8_STRING:
        case ZEPASN_TAG_TELETEX_STRING:
        case ZEPASN_TAG_IA5_STRING: {
            ZEPASNBuffer text;
            int rc = value.get_value_UTF8(text);
            if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
            return KMQAX_GetAsString(out, text);
        }
        // A type without a text conversion here, such as BMPString, is shown as the hexadecimal
        // form of its whole encoding, not only of its characters.
        default: {
            ZEPASNBuffer der;
            int rc = value.get_encoding(der);
            if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
            out = ZEPUtility::binaryToHexString(der);
            return out;
        }
    }
}

namespace {

// The table entry of an identifier, whose texts are made once; null for an
// identifier the table does not hold.
const ZEPASNOID::Entry* entryOf(const ZEPASNObjectID& oid) {
    const unsigned char* p = nullptr;
    size_t n = 0;
    // Contents that cannot be had count as an unknown identifier, which sends the callers on to
    // display() and its error code.
    if (oid.get_contents(p, n) != 0) return nullptr;
    return ZEPASNOID::findByContents(p, n);
}

// Copies length + 1 bytes, so text[length] must be the terminator.
char* copyOf(const char* text, size_t length) {
    auto* copy = static_cast<char*>(zep_malloc(length + 1, nullptr));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text, length + 1);
    return copy;
}

char* copyOf(const char* text) { return copyOf(text, std::strlen(text)); }

}  // namespace

char* KMQAX_GetOIDString(const ZEPASNObjectID& oid) {
    KM_TRACE_SCOPE("KMQAX_GetOIDString()");
    if (const ZEPASNOID::Entry* e = entryOf(oid)) return copyOf(ZEPASNOID::dotted(*e));
    ZEPASNBuffer text;
    int rc = oid.display(text);
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
    ZEPString s;
    return duplicateText(KMQAX_GetAsString(s, text));
}

char* KMQAX_GetOIDNameString(const ZEPASNObjectID& oid) {
    KM_TRACE_SCOPE("KMQAX_GetOIDNameString()");
    // An identifier outside the table has its dotted form for a name.
    if (const ZEPASNOID::Entry* e = entryOf(oid)) return copyOf(e->name);
    return KMQAX_GetOIDString(oid);
}

// One lookup serves both texts, and the caller gets two separate blocks.
void KMQAX_GetOIDTexts(const ZEPASNObjectID& oid, char*& dotted, char*& name) {
    if (const ZEPASNOID::Entry* e = entryOf(oid)) {
        dotted = copyOf(ZEPASNOID::dotted(*e));
        name = copyOf(e->name);
        return;
    }
    dotted = KMQAX_GetOIDString(oid);
    // A second copy, not the same pointer, so that each text can be freed by itself.
    name = copyOf(dotted);
}
