// Utilities shared by the core functions. They write no trace records and
// catch nothing: platform exceptions pass to the calling core function.
#ifndef KMCOREUTIL_H
#define KMCOREUTIL_H

#include <memory>
#include <utility>

#include "zepasn.h"
#include "zepdatastore.h"
#include "zepkm.h"

// A length for a narrower field or argument (a record's 32-bit length, a
// signed count): the same value when it fits; otherwise the thrown int 65
// (ZEPKM_ERR_PARAMETER), which the catch frame returns. A length is refused,
// never cut.
template <class To, class From>
To KMQAX_NarrowLength(From length) {
    if (!std::in_range<To>(length)) throw int(ZEPKM_ERR_PARAMETER);
    return static_cast<To>(length);
}

// A copy of the text from zep_malloc (released with zep_free); raises
// std::bad_alloc when there is no memory for it.
char* duplicateText(const ZEPString& text);

// Decodes DER bytes into an ASN.1 object (raises ZEPASNException).
void setAsnObjectFromDER(const ZEPASNCBuffer& der, ZEPASNObject& object);

// Finds the item stored under label (UTF-8 text) with ZEPUtility::findItem:
// the holder receives it and the pointer of its kind is set (the others
// null); 1 when found, else 0.
int findStoreItemByLabel(ZEPDataStore& store, const char* label, std::unique_ptr<ZEPStoreItem>& holder,
                         ZEPCertItem** certItem, ZEPKeyCertItem** keyCertItem, ZEPKeyCertReqItem** keyCertReqItem,
                         ZEPCrlItem** crlItem, ZEPKeyItem** keyItem);

// Prepares name as the subject of an extension-blob pseudo-certificate:
// the record zeroed, CN the caller's text (not a copy; null leaves it
// empty), OU "ZEPIT", O "QEV", C "US". The record borrows its texts: it is
// read (KMQAX_BuildName) and dropped, never passed to ZEPKM_FreeDNItem.
void initBlobSubjectRecord(const char* commonName, ZEPKM_DNItem* name);

#endif
