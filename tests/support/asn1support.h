// Helpers for the ASN.1 tests: hexadecimal text, decoding and encoding, and
// certificates, requests, revocation lists and messages made at run time with
// the openssl command line and libcrypto.
#ifndef ZEPKM_ASN1SUPPORT_H
#define ZEPKM_ASN1SUPPORT_H

#include <string>
#include <vector>

#include "zepasn.h"

namespace zepkmtest {

// "30 03 02 01 05" (blanks ignored) to bytes, and bytes to upper-case hex.
std::string unhex(const std::string& text);
std::string hex(const std::string& bytes);
std::string hex(const ZEPBuffer& bytes);

// Decodes (0 or the error number) and encodes (the DER, or "" on failure).
int decodeInto(ZEPASNObject& object, const std::string& der, ZEPASNRules rules = ZEPASN_RULES_DER);
std::string encodeOf(const ZEPASNObject& object);

// A folder of fixtures made once per test program with the openssl command
// line (see asn1support.cpp for what each file holds).
class OpenSSLFixtures {
public:
    static const OpenSSLFixtures& get();
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    std::string der(const std::string& name) const;  // file contents
    const std::string& dir() const { return m_dir; }

private:
    OpenSSLFixtures();
    std::string m_dir;
};

}  // namespace zepkmtest

#endif
