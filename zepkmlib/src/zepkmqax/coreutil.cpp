// Utilities shared by the core functions.
#include "kmcoreutil.h"

#include <cstring>

void setAsnObjectFromDER(const ZEPASNCBuffer& der, ZEPASNObject& object) { ZEPASNUtility::setDEREncoding(der, object); }

void initBlobSubjectRecord(const char* commonName, ZEPKM_DNItem* name) {
    if (!name) return;
    std::memset(name, 0, sizeof *name);
    static char unit[] = "ZEPIT";
    static char organization[] = "QEV";
    static char country[] = "US";
    name->commonName = const_cast<char*>(commonName);
    name->organizationUnit = unit;
    name->organization = organization;
    name->country = country;
}
