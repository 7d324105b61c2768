// Labels, object identifiers and attribute values as text.
//
// C strings returned come from the library allocator (ZEPKM_Free); failures
// raise: ZEPASNException with the object model's number, std::bad_alloc for
// exhausted memory.
#ifndef KMTEXTS_H
#define KMTEXTS_H

#include "zepasn.h"
#include "zepstring.h"

// The label's text.
char* KMQAX_GetStringFromZEPASNLabelString(const ZEPASNLabelString& label);
// Sets the label's visible-string alternative to text and selects it.
void KMQAX_ConvertToZEPASNLabelString(const char* text, ZEPASNLabelString& label);
// Sets the UTF-8 string to text.
void KMQAX_ConvertToasn_UTF8String(const char* text, ZEPASNUTF8String& string);

// The buffer's bytes as text, up to the first NUL; out is also returned.
ZEPString& KMQAX_GetAsString(ZEPString& out, const ZEPASNBuffer& buffer);
// An attribute value's text: PrintableString, UTF8String, TeletexString and
// IA5String as their characters (UTF-8), other types as the upper-case
// hexadecimal of their DER. With printableOnly, a PrintableString's text
// and an empty text for every other type.
ZEPString& KMQAX_GetAsString(ZEPString& out, const ZEPASNDirectoryString& value, bool printableOnly);

// The identifier's dotted text.
char* KMQAX_GetOIDString(const ZEPASNObjectID& oid);
// The identifier's registered name, or its dotted text when it has none.
char* KMQAX_GetOIDNameString(const ZEPASNObjectID& oid);
// Both texts with one look-up in the name table: dotted is set first, so a
// failure of the second copy leaves the first with the caller.
void KMQAX_GetOIDTexts(const ZEPASNObjectID& oid, char*& dotted, char*& name);

#endif
