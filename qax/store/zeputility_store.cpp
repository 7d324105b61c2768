// ZEPUtility::findItem: the item stored under a label, whatever its kind.
#include "zeputility_store.h"

#include "zepasnerrors.h"

namespace {

// Resolves one label against five indexes of a store and returns the hit as an owner plus typed
// pointers to the same object. setView fills a typed pointer by dynamic cast, so one that does not
// fit the item becomes null, and a null argument means the caller does not want that view. The
// typed pointers own nothing and live as long as the item in holder.
template <class T>
void setView(T** view, ZEPStoreItem* item) {
    if (view) *view = dynamic_cast<T*>(item);
}

}  // namespace

int ZEPUtility::findItem(ZEPDataStore& store, const ZEPString& label, std::unique_ptr<ZEPStoreItem>& holder,
                         ZEPCertItem** certItem, ZEPKeyCertItem** keyCertItem,
                         ZEPKeyCertReqItem** keyCertReqItem, ZEPCrlItem** crlItem, ZEPKeyItem** keyItem) {
    // Outputs are cleared before the label is converted or looked up, so no earlier result
    // survives a failure or a miss.
    setView(certItem, nullptr);
    setView(keyCertItem, nullptr);
    setView(keyCertReqItem, nullptr);
    setView(crlItem, nullptr);
    setView(keyItem, nullptr);
    holder.reset();

    ZEPASNUTF8String key(0);
    ZEPASN_CHECK(key.set_value_UTF8(reinterpret_cast<const unsigned char*>(label.data()), label.size()));

    std::unique_ptr<ZEPStoreItem> found;
    // The first hit wins: a label shared by a key-certificate item and a revocation list gives the
    // key-certificate item.
    if (auto item = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key)) {
        found = std::move(item);
    } else if (auto cert = store.getItem(ZEPDataStore::CERT_INDEX_LABEL, key)) {
        found = std::move(cert);
    } else if (auto request = store.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, key)) {
        found = std::move(request);
    } else if (auto keyOnly = store.getItem(ZEPDataStore::KEY_INDEX_LABEL, key)) {
        found = std::move(keyOnly);
    } else if (auto crl = store.getItem(ZEPDataStore::CRL_INDEX_LABEL, key)) {
        found = std::move(crl);
    }
    if (!found) return 0;

    ZEPStoreItem* item = found.get();
    setView(certItem, item);
    setView(keyCertItem, item);
    setView(keyCertReqItem, item);
    setView(crlItem, item);
    setView(keyItem, item);
    holder = std::move(found);
    return 1;
}
