// ZEPUtility helpers of the store service. Opening a store of a file or of
// bytes, which takes the key-database engine, is in zeputility_keydb.h.
#ifndef ZEPUTILITY_STORE_H
#define ZEPUTILITY_STORE_H

#include <memory>

#include "zepdatastore.h"
#include "zepqaxapi.h"
#include "zepstring.h"
#include "zeputility.h"

namespace ZEPUtility {

// Finds the item stored under a label (UTF-8 text), looking at the kinds in
// this order: key-certificate, certificate, request, key, revocation list;
// the first hit wins. The holder receives the item (an earlier one is
// deleted); each typed pointer that is given is set to the item when the
// item is of its kind and to null otherwise, and does not own it. Nothing
// found: the holder is emptied, the pointers are null and the result is 0;
// otherwise 1. A label that is not valid UTF-8 raises ZEPASNException.
ZEPQAX_API int findItem(ZEPDataStore& store, const ZEPString& label, std::unique_ptr<ZEPStoreItem>& holder,
                        ZEPCertItem** certItem, ZEPKeyCertItem** keyCertItem, ZEPKeyCertReqItem** keyCertReqItem,
                        ZEPCrlItem** crlItem, ZEPKeyItem** keyItem);

}  // namespace ZEPUtility

#endif
