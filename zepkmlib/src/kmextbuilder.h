// Extensions from option texts (ZEPKM_ExtensionRequest), general names from
// plain values, and the dotted object-identifier reader that the builder and
// the ASN.1 test utilities share.
//
// Option syntax: lists are split at commas and blanks (runs count as one).
//   ca       "true" or "false", any letter case      basicConstraints, critical
//   ku       key-usage names ("digitalSignature", ..., "decipherOnly")  keyUsage
//   eku      "serverAuth", "clientAuth", "codeSigning", "emailProtection",
//            "timeStamping", "ocspSigning", "SSLStepUpApproval", "any", or
//            a dotted identifier                       extKeyUsage
//   policy   "any" or a dotted identifier             certificatePolicies
//   san_*    e-mail addresses, IP addresses (IPv4 or IPv6 text), DNS names:
//            one subjectAltName, e-mail names first, then IP, then DNS
// Extensions are appended in that order (ca, ku, eku, policy, san), after
// those of the record's DER blob. Names compare case-sensitively.
//
// Failures raise, for the caller's catch frame to map (no catch, no trace
// here): ZEPException 571002 with the option's prefix and its whole text
// ("ku:digitalSignature, sign") for an option that does not read (65 once
// mapped); 571001 when an element cannot be added (79); 571016 "Bad
// Policy:<word>" or "Failed to read the line." for an identifier that is no
// number (1); ZEPASNException with the object model's number for a blob that
// does not decode or a value the model refuses (2). The list may then hold
// what was appended before; callers discard it.
#ifndef KMEXTBUILDER_H
#define KMEXTBUILDER_H

#include <cstdint>
#include <iosfwd>

#include "zepasn.h"
#include "zepbuffer.h"
#include "zepkm.h"
#include "zepstring.h"

// Decodes the record's blob (when der and derLen are both set) into
// extensions, replacing what it held, then appends the option extensions. A
// null record adds nothing. The record stays the caller's.
void KMQAX_BuildExtensionsFromRequest(ZEPASNx509Extensions& extensions, const ZEPKM_ExtensionRequest* request);

// Appends the option extensions; an empty text is an absent option. Note the
// order: the DNS list before the IP list.
void addExtensionsFromOptions(ZEPASNx509Extensions& extensions, const ZEPString& ca, const ZEPString& ku,
                              const ZEPString& eku, const ZEPString& policy, const ZEPString& sanEmail,
                              const ZEPString& sanDns, const ZEPString& sanIp);

// General-name alternatives (the numbers of ZEPASNGeneralName) and string
// types of setGeneralName.
enum : uint32_t {
    KMQAX_STRING_C = 0,          // 7-bit text up to a NUL that lies inside the value
    KMQAX_STRING_IA5 = 2,        // IA5 bytes
    KMQAX_STRING_BMP = 3,        // big-endian UCS-2
    KMQAX_STRING_UNIVERSAL = 4,  // big-endian UCS-4
    KMQAX_STRING_UTF8 = 5,       // UTF-8
};

// Sets string from value read as the string type; refusals as for
// setGeneralName's string names.
void setCharStringFromValue(ZEPASNCharString& string, const ZEPASNCBuffer& value, uint32_t stringType);

// Selects the alternative choice of name and sets it from value:
//   1 rfc822Name, 2 dNSName, 5 uniformResourceIdentifier: text of the string
//     type (characters outside IA5 raise ZEPASNException 82313232);
//   3 directoryName: RFC 2253 text (up to a NUL, if any);
//   6 iPAddress: the bytes as they are;
//   7 registeredID: the bytes as 32-bit arcs in machine byte order.
// Choices 0 and 4, string type 1 or above 5, and C text without a NUL inside
// the value raise ZEPException 571002 "name"; a choice above 7 and every
// value the model refuses raise ZEPASNException with its number.
void setGeneralName(ZEPASNGeneralName& name, const ZEPASNCBuffer& value, uint32_t choice, uint32_t stringType);

// Reads an object identifier from in and appends its arcs to arcs, four bytes
// each, as uint32_t in machine byte order. The arcs are decimal numbers
// separated by ".", "," or white space; reading stops before the first other
// character. The token after the identifier (ZEPString::getstring) goes to
// rest. A first token that is no number is read as one word and given to the
// identifier's text setter. Raises ZEPException 571002 for an arc outside
// 0..4294967295, 571016 "Bad Policy:<word>" for a word that yields no
// identifier and 571016 "Failed to read the line." when there is nothing to
// read or a separator is followed by no number.
void readOIDArcs(ZEPBuffer& arcs, std::istream& in, ZEPString& rest);

// readOIDArcs into a fresh buffer, then sets oid from the arcs; an
// identifier the model refuses (fewer than two arcs, a first arc above 2)
// raises ZEPASNException with its number.
void readObjectID(ZEPASNObjectID& oid, std::istream& in, ZEPString& rest);

#endif
