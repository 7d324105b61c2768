// Fixtures of the name tests: OpenSSL's reading of names and certificates
// made by OpenSSL.
#ifndef ZEPKM_NAMESUPPORT_H
#define ZEPKM_NAMESUPPORT_H

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "zepasn.h"
#include "zepbuffer.h"

namespace nametest {

// OpenSSL's RFC 2253 printing flags with UTF-8 output (XN_FLAG_RFC2253
// without the escaping of bytes above 0x7F), and the plain ones.
constexpr unsigned long kUTF8Flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
constexpr unsigned long kRFC2253Flags = XN_FLAG_RFC2253;

// X509_NAME_print_ex of a DER Name ("<d2i failed>" when OpenSSL refuses it).
std::string opensslPrint(const ZEPBuffer& der, unsigned long flags = kUTF8Flags);
std::string opensslPrint(const X509_NAME* name, unsigned long flags = kUTF8Flags);

// One attribute for an OpenSSL-built name: field as X509_NAME_add_entry_by_txt
// takes it, value bytes in the string type (V_ASN1_UTF8STRING, ... or
// MBSTRING_UTF8 to let OpenSSL choose), set -1 to join the previous RDN.
struct Entry {
    std::string field;
    int type;
    std::string value;
    int set = 0;
};
X509_NAME* opensslName(const std::vector<Entry>& entries);
ZEPBuffer opensslNameDER(const std::vector<Entry>& entries);

// A self-signed certificate (EC P-256, made once) with the subject and
// issuer given, as DER.
ZEPBuffer opensslCertificate(const X509_NAME* subject);

// The DER of an object of ours, and the name decoded from DER.
ZEPBuffer der(const ZEPASNObject& object);
void decodeName(const ZEPBuffer& der, ZEPASNx500Name& name);

}  // namespace nametest

#endif
