// Distinguished names between ASN.1 and the exported DN item: the item of a
// decoded name, the text of one attribute type, the RFC 2253 text of an item
// and the name built from it.
//
// Failures: the conversions to ASN.1 raise exported codes as thrown ints
// (66 null item, 67 fields too long, 97 keyword missing, 116 invalid name);
// the others raise ZEPASNException and std::bad_alloc.
#ifndef KMNAMES_H
#define KMNAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zepasn.h"
#include "zepkm.h"
#include "zepstring.h"

// Attribute codes of appendAttributeByCode and their keywords.
enum : int {
    KM_DN_CN = 25,          // "CN"
    KM_DN_C = 27,           // "C"
    KM_DN_L = 28,           // "L"
    KM_DN_ST = 29,          // "ST"
    KM_DN_O = 30,           // "O"
    KM_DN_OU = 31,          // "OU"
    KM_DN_POSTALCODE = 32,  // "POSTALCODE"
    KM_DN_EMAIL = 33,       // "EMAIL"
    KM_DN_DC = 34,          // "DC"
    KM_DN_T = 40,           // "T"
    KM_DN_STREET = 41,      // "STREET"
};

// ---- from ASN.1 ---------------------------------------------------------------

// A new DN item (release with ZEPKM_FreeDNItem) of a decoded name: the nine
// attribute texts, the RFC 2253 text and a copy of the DER. Nothing is left
// behind on failure.
ZEPKM_DNItem* KMQAX_GetDNFromAsnName(const ZEPASNx500Name& name);
// Fills the nine attribute texts of item from name (empty ones stay null).
void KMQAX_TakeApartDN(const ZEPASNx500Name& name, ZEPKM_DNItem* item);
// The values of one attribute type in name order: ", " between RDNs, " + "
// inside one. firstOnly: the first non-empty PrintableString value only.
ZEPString KMQAX_GetDNString(const ZEPASNx500Name& name, const uint32_t* arcs, size_t count, bool firstOnly);

// ---- to ASN.1 -----------------------------------------------------------------

// 1 for a null text or one of spaces only, else 0.
int KMQAX_IsEmptyString(const char* text);
// Appends the values of a comma-separated field ("\," a comma inside a
// value, "\\" a backslash); empty middle values are kept, a last empty one
// is not.
void KMQAX_GetOUArray(std::vector<ZEPString>& values, const char* text);
// Appends keyword=value to out, after separator when addSeparator is set and
// out is not empty; nothing for an empty value. A value that needs it is
// written between double quotes, with " and \ escaped. A null keyword
// throws 97.
void KMQAX_AppendNameString(const char* value, const char* keyword, ZEPString& out, bool addSeparator,
                            const char* separator);
void appendAttributeByCode(const char* value, int code, ZEPString& out, bool addSeparator);
void appendAttributeByKeyword(const char* value, const char* keyword, ZEPString& out, bool addSeparator);
// Appends the normalised form of a caller's keyword=value text; returns 0.
int KMQAX_ConvertDNStringTo2253String(ZEPString& out, const char* text);
// Sets out to the RFC 2253 text of item: its dnString normalised, or its
// attribute fields. 0, 66, 67, 97, 116 or a mapped library code.
int KMQAX_ConvertDNItemTo2253String(const ZEPKM_DNItem* item, ZEPString& out);
// Fills name from item; throws the code of a failed conversion, 116 when the
// text is not a valid name.
void KMQAX_BuildName(const ZEPKM_DNItem* item, ZEPASNx500Name& name);

#endif
