// Extensions and general names as OpenSSL reads and prints them, for tests
// that check what our builders wrote.
#ifndef ZEPKM_EXTPRINT_H
#define ZEPKM_EXTPRINT_H

#include <ostream>
#include <string>
#include <vector>

#include "zepasn.h"

namespace zepkmtest {

struct PrintedExtension {
    std::string name;  // OpenSSL's short name, or the dotted identifier
    bool critical = false;
    std::string text;  // X509V3_EXT_print, "<unprintable>" when it cannot
    bool operator==(const PrintedExtension& o) const {
        return name == o.name && critical == o.critical && text == o.text;
    }
};
std::ostream& operator<<(std::ostream& os, const PrintedExtension& p);

// The list's DER read by d2i_X509_EXTENSIONS (a failure fails the test) and
// each extension printed.
std::vector<PrintedExtension> opensslExtensions(const ZEPASNx509Extensions& extensions);
// The name's DER read by d2i_GENERAL_NAME and printed by GENERAL_NAME_print;
// "<unreadable>" when OpenSSL cannot read it.
std::string opensslGeneralName(const ZEPASNGeneralName& name);

}  // namespace zepkmtest

#endif
