// The parts of key-database records, read and written.
//
// Reading walks the record's DER for its parts (records are written as DER),
// which is what every open and every listing does for each record; a record
// whose shape the walk does not follow, or that uses a form only BER allows,
// is decoded into the record classes instead, which gives the same parts or
// the decoding error. Writing goes through the record classes, so that every
// part is checked as it is put in.
#ifndef ZEPDBRECORD_H
#define ZEPDBRECORD_H

#include <string_view>
#include <vector>

#include "zepasnkeyrecord.h"
#include "zepdbconnection.h"
#include "zepstring.h"

namespace zepdb {

struct RecordParts {
    int choice = -1;         // key and key-pair records: 0 request, 1 certificate, 2 certificate with key
    ZEPString label;         // UTF-8
    long flags = 0;          // 1 trusted, 2 default
    ZEPBuffer certificate;   // DER (choices 1 and 2)
    ZEPBuffer encryptedKey;  // DER EncryptedPrivateKeyInfo (choices 0 and 2)
    ZEPBuffer request;       // DER CertificationRequest (choice 0)
    ZEPBuffer crl;           // DER CertificateList (revocation-list records)
};

// The parts of a record as views of bytes that outlive them.
struct PartViews {
    int choice = -1;
    std::string_view label;  // UTF-8 (a VisibleString's text is ASCII)
    long flags = 0;
    std::string_view certificate;
    std::string_view encryptedKey;
    std::string_view request;
    std::string_view crl;
};
PartViews viewsOf(const RecordParts& parts) noexcept;

// A key record or key-pair record (the same layout), or a revocation-list
// record. Raises ZEPASNException for bytes that are no such record.
RecordParts readKeyRecord(const ZEPBuffer& der);
RecordParts readCrlRecord(const ZEPBuffer& der);
// The same as views of der, for records the walk reads; false for the
// others, which only readKeyRecord and readCrlRecord read (decoding them).
bool viewKeyRecord(std::string_view der, PartViews& out);
bool viewCrlRecord(std::string_view der, PartViews& out);
ZEPBuffer writeKeyRecord(const RecordParts& parts);
ZEPBuffer writeCrlRecord(const RecordParts& parts);

// The choice and flags of a key or key-pair record, read without taking
// its parts out, and where the flags INTEGER keeps its value when that is
// one byte (valueAt, the offset in the record's DER; 0 when it is longer).
// False when the walk does not follow the record's shape.
struct RecordFlags {
    int choice = -1;
    long flags = 0;
    size_t valueAt = 0;
};
bool peekRecordFlags(std::string_view der, RecordFlags& out);

// Fills a record label: a VisibleString for printable ASCII, else a
// UTF8String.
void setLabel(ZEPASNLabelString& label, const ZEPString& text);

// The unique keys of a certificate's DER: its unsigned part and its issuer
// and serial number (an IssuerAndSerialNumber's DER). Raises
// ZEPASNException when the bytes are no certificate.
std::vector<ZEPDBUniqueKey> certificateKeys(const ZEPBuffer& certificate);
std::vector<ZEPDBUniqueKey> certificateKeys(std::string_view certificate);
// The DER of the certificate's SubjectPublicKeyInfo, and of a request's.
ZEPBuffer certificatePublicKey(const ZEPBuffer& certificate);
ZEPBuffer requestPublicKey(const ZEPBuffer& request);
// The unsigned part of a revocation list.
ZEPBuffer unsignedCrl(const ZEPBuffer& crl);

}  // namespace zepdb

#endif
