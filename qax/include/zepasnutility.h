// ZEPASNUtility: raising helpers over the ASN.1 object model. A namespace,
// so that other services add their own helpers (names, revocation lists) in
// their own headers.
//
//   ZEPBuffer der = ZEPASNUtility::getDEREncoding(object);     // raises ZEPASNException
//   ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(p, n), object);  // DER; nothing may follow
//   ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(p, n, ZEPASN_RULES_BER), object);  // BER as well
//
// Copying an object into another goes through DER:
//   ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(ZEPASNUtility::getDEREncoding(src)), dst);
#ifndef ZEPASNUTILITY_H
#define ZEPASNUTILITY_H

#include <cstddef>
#include <cstdint>

#include "zepasnpkcs10.h"
#include "zepasnpkcs7.h"
#include "zepqaxapi.h"
#include "zepstring.h"

namespace ZEPASNUtility {

// The object's DER (the bytes it was read from while unchanged).
ZEPQAX_API ZEPBuffer getDEREncoding(const ZEPASNObject& object);
ZEPQAX_API void getDEREncoding(const ZEPASNObject& object, ZEPBuffer& out);
// Decodes exactly one element into the object, under the cursor's rules
// (DER unless the cursor was made for BER); bytes after it, or any decoding
// error, raise ZEPASNException with the error number. On failure the object
// holds whatever was read before the error.
ZEPQAX_API void setDEREncoding(const ZEPASNCBuffer& der, ZEPASNObject& object);
ZEPQAX_API void setDEREncoding(const ZEPBuffer& der, ZEPASNObject& object);
ZEPQAX_API void setDEREncoding(const void* der, size_t length, ZEPASNObject& object);
// The same without raising: 0 or the error number.
ZEPQAX_API int decode(const void* der, size_t length, ZEPASNObject& object, ZEPASNRules rules = ZEPASN_RULES_DER);

// The first extension with the identifier, or null.
ZEPQAX_API const ZEPASNx509Extension* getExtension(const ZEPASNx509Extensions& extensions, const uint32_t* arcs,
                                                   size_t count);
ZEPQAX_API ZEPASNx509Extension* getExtension(ZEPASNx509Extensions& extensions, const uint32_t* arcs, size_t count);
// Sets the extension's identifier, critical flag and value (the value
// object's DER in extnValue). 0 or an error number.
ZEPQAX_API int setExtension(ZEPASNx509Extension& extension, const ZEPASNObject& value, const uint32_t* arcs,
                            size_t count,
                            bool critical);
// Decodes extnValue's contents into an object. 0 or an error number.
ZEPQAX_API int getExtensionValue(const ZEPASNx509Extension& extension, ZEPASNObject& value);
// Each extension of from replaces the one with the same identifier in into,
// or is appended. Raises on failure; returns how many were appended.
ZEPQAX_API uint32_t mergeExtensions(ZEPASNx509Extensions& into, const ZEPASNx509Extensions& from);
// Appends the extensions of every extensionRequest attribute
// (1.2.840.113549.1.9.14). Raises on a malformed attribute; returns how many
// were appended.
ZEPQAX_API uint32_t extensionsFromAttributes(const ZEPASNAttributes& attributes, ZEPASNx509Extensions& out);

// Fills an issuer-and-serial-number value (raises on failure).
ZEPQAX_API void getIssuerAndSerialNumber(const ZEPASNx500Name& issuer, const ZEPASNInteger& serial,
                                         ZEPASNIssuerAndSerialNumber& out);

// Strings.
ZEPQAX_API int setUTF8String(ZEPASNUTF8String& string, const char* text);
// The text as UTF-8 (empty when the value cannot be read).
ZEPQAX_API ZEPString getAsString(const ZEPASNLabelString& label);
ZEPQAX_API ZEPString getAsString(const ZEPASNCharString& string);
ZEPQAX_API ZEPString getAsString(const ZEPASNDirectoryString& string);

// INTEGER from an unsigned big-endian magnitude; OCTET STRING from bytes.
ZEPQAX_API int setASNInteger(ZEPASNInteger& integer, const ZEPBuffer& magnitude);
ZEPQAX_API int setASNOctetString(ZEPASNOctetString& octets, const ZEPBuffer& bytes);

}  // namespace ZEPASNUtility

#endif
