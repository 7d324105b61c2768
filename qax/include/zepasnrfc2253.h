// Distinguished names as RFC 4514 (RFC 2253) text, both ways. Adds to
// namespace ZEPASNUtility.
//
//   ZEPASNx500Name name;
//   ZEPASNUtility::setRFC2253Name(name, "CN=Build Server,O=Example\\, Inc.,C=US", ZEPASN_STRREP_UTF8);
//   ZEPString text = ZEPASNUtility::getRFC2253String(name);   // the same text back
//
// The text lists the last RDN first; with derOrder set it follows the
// name's encoding order instead. Parsing failures raise ZEPASNException:
// ZEPASN_ERR_NOT_FOUND for an unknown keyword, ZEPASN_ERR_BAD_VALUE for
// malformed text, ZEPASN_ERR_BAD_STRING for a value its string type cannot
// hold. The text form and the keyword table are described in asnrfc2253.cpp.
#ifndef ZEPASNRFC2253_H
#define ZEPASNRFC2253_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zepasnx509.h"
#include "zepqaxapi.h"
#include "zepstring.h"

namespace ZEPASNUtility {

// Replaces the contents of name with the RDNs of text, whose bytes are in
// the representation rep (UTF-8, 7-bit C or IA5 text, big-endian UCS-2 or
// UCS-4). Values are UTF-8 once their escapes are resolved.
ZEPQAX_API void setRFC2253Name(ZEPASNx500Name& name, std::string_view text, ZEPASNStrRepType rep,
                               bool derOrder = false);
// The same for NUL-terminated 7-bit text (ZEPASN_ERR_BAD_ARGUMENT for null).
ZEPQAX_API void setRFC2253CName(ZEPASNx500Name& name, const char* text, bool derOrder = false);

// The text of name in the representation rep: UTF-8 as it is; for the 7-bit
// representations, every byte above 0x7F of the UTF-8 escaped as \XX.
ZEPQAX_API ZEPString getRFC2253String(const ZEPASNx500Name& name, bool derOrder = false,
                                      ZEPASNStrRepType rep = ZEPASN_STRREP_UTF8);

}  // namespace ZEPASNUtility

#endif
