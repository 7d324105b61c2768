// Utilities shared by the core functions.
#include "kmcoreutil.h"

#include <cstring>
#include <new>

#include "zepmem.h"
#include "zeputility_store.h"

char* duplicateText(const ZEPString& text) {
    char* copy = zep_strdup(text.c_str(), nullptr);
    if (!copy) throw std::bad_alloc();
    return copy;
}

void setAsnObjectFromDER(const ZEPASNCBuffer& der, ZEPASNObject& object) { ZEPASNUtility::setDEREncoding(der, object); }

int findStoreItemByLabel(ZEPDataStore& store, const char* label, std::unique_ptr<ZEPStoreItem>& holder,
                         ZEPCertItem** certItem, ZEPKeyCertItem** keyCertItem, ZEPKeyCertReqItem** keyCertReqItem,
                         ZEPCrlItem** crlItem, ZEPKeyItem** keyItem) {
    return ZEPUtility::findItem(store, ZEPString(label), holder, certItem, keyCertItem, keyCertReqItem, crlItem,
                                keyItem);
}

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
