// ASN.1 test utilities: X.509 values, whole certificates and revocation
// lists built from plain records, and a text dump of extensions and names.
//
// Tests use these to make what the library's own operations never make (any
// version, unique identifiers, different inner and outer signature
// identifiers, odd extensions) and to look at what was built. Nothing in the
// library calls them; they link the library's static core.
//
//   std::vector<ExtensionRecord> records;
//   pushExtensionRecordArcs(records, ZEPASNOID::VALUE_KeyUsage, 4, usage, true);
//   GeneralNamesRecord san;
//   san.names.push_back(dnsName);            // choice 2, string type 0
//   long version = 2;
//   ZEPASNx509Certificate certificate(0);
//   signCertificate(certificate, caKey, subjectKey, subject, validity, serial, &factory, &version,
//                   nullptr, nullptr, &sha256WithRSA, nullptr, &caCertificate, &san, nullptr,
//                   nullptr, nullptr, &records);
//   printExtensions(std::cout, certificate.tbsCertificate.extensions.value);
//
// Records are the caller's; builders read them and keep nothing. Failures
// raise ZEPException or ZEPASNException with the number (and text) given
// below; nothing built before a failure is undone, and the caller discards
// the target. No trace, no catch frame.
#ifndef ZEPASNBUILDER_H
#define ZEPASNBUILDER_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "zepasn.h"
#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"

// A list that refuses one more element.
inline constexpr int ZEPASNBUILDER_ERR_APPEND = 571015;

// One extension, already encoded.
struct ExtensionRecord {
    bool critical = false;
    ZEPBuffer oid;    // DER of the OBJECT IDENTIFIER (tag and length included)
    ZEPBuffer value;  // the extension's value; becomes extnValue's contents
};

// One general name. choice: 0 otherName, 1 rfc822Name, 2 dNSName,
// 3 directoryName (RFC 2253 text), 5 uniformResourceIdentifier, 6 iPAddress
// (the address bytes), 7 registeredID (32-bit arcs in machine byte order);
// 4 and above 7 are refused. stringType, for 0, 1, 2 and 5: 0 C text (a NUL
// must end it inside value), 2 IA5, 3 BMP, 4 universal, 5 UTF-8.
struct GeneralNameRecord {
    ZEPBuffer value;
    ZEPBuffer otherNameType;  // DER of the otherName type-id (choice 0 only)
    uint32_t choice = 3;
    uint32_t stringType = 0;
};

// One alternative-name extension.
struct GeneralNamesRecord {
    bool critical = false;
    std::vector<GeneralNameRecord> names;
};

struct BasicConstraintsRecord {
    bool critical = false;
    bool cA = false;
    uint32_t pathLen = 0;
    bool hasPathLen = false;
};

struct KeyUsageRecord {
    bool critical = false;
    uint32_t usage = 0;  // bit i is named bit i (digitalSignature = 1); at most 511
};

// One revoked certificate of a revocation list.
struct RevokedEntryRecord {
    ZEPASNInteger serialNumber{0};
    ZEPASNCorviTime revocationDate{0};
    std::vector<ExtensionRecord> extensions;
};

// The entries, in order; the records stay the caller's.
struct RevokedEntryList {
    std::vector<const RevokedEntryRecord*> entries;
};

// ---- values ------------------------------------------------------------------------

// Sets the extension's identifier, value (value's DER as extnValue's
// contents) and critical flag, false included. A null extension: 571002.
void setExtensionValue(ZEPASNx509Extension* extension, const ZEPASNObject& value, const uint32_t* arcs, size_t count,
                       bool critical);

// The key-usage bits from the mask; the range is not checked here.
void setKeyUsage(const KeyUsageRecord& record, ZEPASNXKeyUsage& value);
// cA, and pathLenConstraint when hasPathLen.
void setBasicConstraints(const BasicConstraintsRecord& record, ZEPASNXBasicConstraints& value);

// Each appends one extension with the record's critical flag; a list that
// refuses the element: 571002.
void addBasicConstraintsExtension(ZEPASNx509Extensions& extensions, const BasicConstraintsRecord& record);
// A mask above 511: ZEPASNException 571002 "Unknown ZEPASNXKeyUsage type",
// nothing appended.
void addKeyUsageExtension(ZEPASNx509Extensions& extensions, const KeyUsageRecord& record);
// Nothing appended for a record without names.
void addSubjectAltNameExtension(ZEPASNx509Extensions& extensions, const GeneralNamesRecord& record);
void addIssuerAltNameExtension(ZEPASNx509Extensions& extensions, const GeneralNamesRecord& record);

// subjectKeyIdentifier: SHA-1 of keyValue's whole DER, tag and length
// included. A null factory: 571002.
void addSubjectKeyIdExtension(ZEPASNx509Extensions& extensions, const ZEPASNObject& keyValue,
                              const ZEPKRYAlgorithmFactory* factory, bool critical);
// authorityKeyIdentifier holding only the keyIdentifier of the issuer's
// first subjectKeyIdentifier; nothing appended when the issuer has none.
void addAuthorityKeyIdExtension(ZEPASNx509Extensions& extensions, const ZEPASNx509Certificate& issuer, bool critical);

// One extension per record, in order; a list that refuses one: 571015.
void addExtensionRecords(ZEPASNx509Extensions& extensions, const std::vector<ExtensionRecord>& records);
// Appends a record of the identifier's and the value's DER.
void pushExtensionRecord(std::vector<ExtensionRecord>& records, const ZEPASNObjectID& oid, const ZEPASNObject& value,
                         bool critical);
void pushExtensionRecordArcs(std::vector<ExtensionRecord>& records, const uint32_t* arcs, size_t count,
                             const ZEPASNObject& value, bool critical);

// Selects the record's alternative and sets it. An otherName holds type-id
// and a [0] EXPLICIT IA5String set from value by the string type. Choice 4,
// string type 1 or above 5, C text without a NUL inside value: 571002.
void setGeneralNameFromRecord(ZEPASNGeneralName& name, const GeneralNameRecord& record);
// One name per entry, in order; a list that refuses one: 571015.
void addGeneralNames(ZEPASNSequenceOf<ZEPASNGeneralName>& names, const GeneralNamesRecord& record);

// ---- certificates and revocation lists ---------------------------------------------

// One element per record; a null record: 571002; a list that refuses an
// element: 571015.
void addRevokedEntries(ZEPASNRevokedCertificates& list, const RevokedEntryList& revoked);

// The to-be-signed list from copies (by DER) of the values given. Optional
// arguments may be null. Without entries there is no revokedCertificates
// field, without extension records no crlExtensions field. The signature
// member is left alone.
void buildTBSCertList(ZEPASNTBSCertList& tbs, const ZEPASNObject& issuer, const ZEPASNObject& thisUpdate,
                      const int64_t* version, const ZEPASNObject* nextUpdate, const RevokedEntryList* revoked,
                      const std::vector<ExtensionRecord>* extensions);

// buildTBSCertList, then both signature identifiers (only their algorithm
// members; one given serves for both; none: 571002 with the to-be-signed
// part filled) and the signature of the to-be-signed DER under the outer
// identifier. A null factory: 571002.
void signRevocationList(ZEPASNCertificateList& list, const ZEPKRYKey& signingKey, const ZEPASNObject& issuer,
                        const ZEPASNObject& thisUpdate, const ZEPKRYAlgorithmFactory* factory,
                        const int64_t* version, const ZEPASNObject* nextUpdate, const ZEPASNObjectID* tbsSignature,
                        const ZEPASNObjectID* signatureAlgorithm, const RevokedEntryList* revoked,
                        const std::vector<ExtensionRecord>* extensions);

// The to-be-signed certificate: the subject key's public-key information,
// subject, issuer (the issuer certificate's subject, or subject when there is
// none), validity, serial number, version code (0 v1, 1 v2, 2 v3; required:
// null is 571002), the unique identifiers when given, then the extensions in
// this order: subjectAltName, issuerAltName, basicConstraints, keyUsage, the
// records. No extension: no extensions field. The signature member is left
// alone.
void buildTBSCertificate(ZEPASNTBSCertificate& tbs, const ZEPKRYKey& subjectKey, const ZEPASNObject& subject,
                         const ZEPASNObject& validity, const ZEPASNObject& serialNumber, const long* version,
                         const ZEPASNBitString* issuerUniqueID, const ZEPASNBitString* subjectUniqueID,
                         const ZEPASNx509Certificate* issuer, const GeneralNamesRecord* subjectAltNames,
                         const GeneralNamesRecord* issuerAltNames, const BasicConstraintsRecord* basicConstraints,
                         const KeyUsageRecord* keyUsage, const std::vector<ExtensionRecord>* extensions);

// buildTBSCertificate and the signature as for signRevocationList. A record
// of the encrypted-symmetric-key identifier is written non-critical with its
// value RSA-encrypted (RSAES-PKCS1-v1_5) under the subject key.
void signCertificate(ZEPASNx509Certificate& certificate, const ZEPKRYKey& signingKey, const ZEPKRYKey& subjectKey,
                     const ZEPASNObject& subject, const ZEPASNObject& validity, const ZEPASNObject& serialNumber,
                     const ZEPKRYAlgorithmFactory* factory, const long* version,
                     const ZEPASNBitString* issuerUniqueID, const ZEPASNBitString* subjectUniqueID,
                     const ZEPASNObjectID* tbsSignature, const ZEPASNObjectID* signatureAlgorithm,
                     const ZEPASNx509Certificate* issuer, const GeneralNamesRecord* subjectAltNames,
                     const GeneralNamesRecord* issuerAltNames, const BasicConstraintsRecord* basicConstraints,
                     const KeyUsageRecord* keyUsage, const std::vector<ExtensionRecord>* extensions);

// ---- text dump (zepasnbuilder_dump.cpp) ----------------------------------------------

// Every extension of the list as labelled, indented lines: the well-known
// kinds decoded (basic constraints, key usage, extended key usage, policies,
// distribution points, name constraints, authority information access, both
// key identifiers, both alternative names), any other as its name and a hex
// dump; "        critical" after a critical one. A value that does not
// decode as its kind raises ZEPException with the decoder's number after the
// lines written so far (a subject key identifier is dumped raw instead).
void printExtensions(std::ostream& out, const ZEPASNx509Extensions& extensions);
// One line for the name. 0; -1 for an iPAddress of neither 4 nor 16 bytes.
int printGeneralName(std::ostream& out, const ZEPASNGeneralName& name);
// Each name and an empty line after it. 0.
int printGeneralNames(std::ostream& out, const ZEPASNSequenceOf<ZEPASNGeneralName>& names);
// "base:" and the name, then minimum and maximum when present. 0.
int printGeneralSubtrees(std::ostream& out, const ZEPASNSequenceOf<ZEPASNGeneralSubtree>& subtrees);

#endif
