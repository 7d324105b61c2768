// ASN.1 test utilities: readers of a small text form of ASN.1 values.
//
// The text is read as tokens separated by blanks, tabs and line ends. Keys
// are tokens ending in "=", blocks are "{" ... "}". Every reader takes the
// stream and the current token and leaves in it the token after what it read
// (one token of look-ahead). A block reader is called with its key as the
// current token and starts by reading "{"; the extension readers test the
// current token against their key and return false, reading nothing, when it
// is another one, so a caller can offer a token to each in turn:
//
//   Validity= { NotBefore= 2024 1 1 0 0 0 NotAfter= +30 DAY }
//   Name= { Type= C Value= CN=Test,O=Example,C=US
//   }
//   Extension= { OID= 2.5.29.19 Critical= yes Value= 3003 0101ff }
//   IssuerAltName= { GeneralName= { Choice= DNSName Type= C Value= ca.example
//   } Critical= no }
//   AuthorityKeyID= { KeyID= 0102030405 AuthorityCertNum= 01 }
//
// Values: hexadecimal (one or more tokens of digits; an odd count gets a 0 in
// front), yes/no (the first letter), times ("2049 12 31 23 59 59": year in
// full, UTCTime for 1950 to 2049 and GeneralizedTime otherwise; "+N SEC",
// "+N HR", "+N DAY" from now), object identifiers (dotted numbers, see
// readOIDArcs), and text to the end of the line (one pair of enclosing double
// quotes removed).
//
// General names: Choice= OtherName (then OID=), RFC822Name, DNSName,
// DirectoryName, UniformResID, IPAddress, RegisteredID; Type= C, IA5 (text),
// BMP, UNIV, UTF8 (hexadecimal bytes); IPAddress and RegisteredID take C only.
//
// Failures raise ZEPException 571016 with one of the texts "Syntax error
// found." (a missing, misplaced or unknown key, a block not opened or
// closed, input that ends early), "Failed to read the line.", "Invalid hex
// representation.", "Unknown General Name choice.", "OtherName requires
// OID.", "Unknown string type.", "Must use C string for IPAddress or
// RegisteredID." or "Bad Policy:<word>"; 571015 when a list refuses an
// element; ZEPASNException with the model's number when a value is refused.
// A reader that fails may leave its target partly filled.
#ifndef ZEPASNTEXTREP_H
#define ZEPASNTEXTREP_H

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "asnrecords.h"
#include "zepasn.h"
#include "zepasnbuilder.h"
#include "zepstring.h"

// Validity= { [NotBefore= time] [NotAfter= time] }: a missing notBefore is
// now, a missing notAfter now plus five calendar years (the clock read once).
void readValidity(ZEPASNValidity& validity, std::istream& in, ZEPString& token);
// A time value (see above).
void readTime(ZEPASNCorviTime& time, std::istream& in, ZEPString& token);
// { Type= C|IA5 Value= <RFC 2253 text to the end of the line> } or
// { Type= BMP|UNIV|UTF8 Value= <hex of the text> }. "MAIL=" is read as
// "EMAIL="; IA5 makes every attribute value an IA5String.
void readName(ZEPASNx500Name& name, std::istream& in, ZEPString& token);
void readGeneralName(GeneralNameRecord& record, std::istream& in, ZEPString& token);
// { GeneralName= {...} ... Critical= yes|no }
void readGeneralNames(GeneralNamesRecord& record, std::istream& in, ZEPString& token);
// { GeneralSubtree= { GeneralName= {...} Minimum= hex Maximum= hex } ... }
void readGeneralSubtrees(ZEPASNSequenceOf<ZEPASNGeneralSubtree>& subtrees, std::istream& in, ZEPString& token);
// { FullName= { GeneralName= {...} ... } }
void readDistributionPointName(ZEPASNDistributionPointName& name, std::istream& in, ZEPString& token);
// { Hash= name MaskGen= name SaltLength= bits TrailerField= number }
void readPssParameters(ZEPASNRSASSAPssParms& parameters, std::istream& in, ZEPString& token);

// Extension= { OID= identifier Value= hex [Critical= yes|no] } (any order).
bool readExtension(std::vector<ExtensionRecord>& records, std::istream& in, ZEPString& token);
// IssuerAltName= { GeneralName= {...} ... [Critical= ...] }
bool readIssuerAltName(std::vector<ExtensionRecord>& records, std::istream& in, ZEPString& token);
// AuthorityKeyID= { [KeyID= hex] [AuthorityID= { GeneralName= ... }] [AuthorityCertNum= hex]
// [Critical= ...] }
bool readAuthorityKeyID(std::vector<ExtensionRecord>& records, std::istream& in, ZEPString& token);

// The values on their own; each reads its first token and leaves the next
// one current.
ZEPBuffer readHexBuffer(std::istream& in, ZEPString& token);
bool readYesNo(std::istream& in, ZEPString& token);
// Decimal digits only (no sign), within 64 bits.
uint64_t readUnsigned(std::istream& in, ZEPString& token);
// One registered name or dotted identifier; an unknown one is set as the
// one-arc identifier 4294967295, which the identifier refuses (ZEPASNException).
void readNamedObjectID(ZEPASNObjectID& oid, std::istream& in, ZEPString& token);
bool isHexToken(const ZEPString& token);

#endif
