// Label lists: the labels of a store's items in the order of their kinds,
// and the labels of its requests apart.
#define KM_TRACE_UNIT "zepkmqax"
#include <memory>
#include <vector>

#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmitems.h"
#include "kmkeydbitems.h"

namespace {

// The store that keeps no revocation lists says so when asked for them.
constexpr int kNoRevocationLists = 574029;

// A label list built at its tail; released unless it was handed out.
class LabelList {
public:
    LabelList() = default;
    ~LabelList() { ZEPKM_FreeLabelList(m_head); }
    LabelList(const LabelList&) = delete;
    LabelList& operator=(const LabelList&) = delete;

    void append(const ZEPString& label) {
        auto* node = kmitem::newRecord<ZEPKM_LabelList>();
        (m_tail ? m_tail->next : m_head) = node;
        m_tail = node;
        node->label = kmitem::copyText(label.c_str());
    }
    ZEPKM_LabelList* release() noexcept {
        ZEPKM_LabelList* head = m_head;
        m_head = m_tail = nullptr;
        return head;
    }

private:
    ZEPKM_LabelList* m_head = nullptr;
    ZEPKM_LabelList* m_tail = nullptr;
};

using Iterators = std::vector<std::unique_ptr<ZEPDataStore::Iterator>>;

// Appends the labels of one kind; its iterator is kept with the others until
// the listing ends.
template <class Next>
void appendKind(ZEPDataStore& store, std::unique_ptr<ZEPDataStore::Iterator> iterator, Next next, LabelList& list,
                Iterators& kept) {
    if (!iterator) return;
    for (auto item = next(store, *iterator); item; item = next(store, *iterator)) list.append(item->getLabelAsString());
    kept.push_back(std::move(iterator));
}

// Resolves the handle and runs the store's listing on it.
int listOfHandle(ZEPKM_DB_HANDLE handle, ZEPKM_LabelList** list, int (*listing)(ZEPDataStore*, ZEPKM_LabelList**)) {
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!list) return ZEPKM_ERR_NULL_PARAMETER;
    *list = nullptr;
    return KMQAX_CatchFrame([&]() -> int {
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        return listing(&*held.store, list);
    });
}

}  // namespace

int KMQAX_GetLabelListDataStore(ZEPDataStore* store, ZEPKM_LabelList** list) {
    KM_TRACE_SCOPE("KMQAX_GetLabelListDataStore()");
    *list = nullptr;
    const int rc = KMQAX_CatchFrame([&]() -> int {
        LabelList labels;
        Iterators kept;
        appendKind(*store, store->createCertIterator(),
                   [](ZEPDataStore& s, ZEPDataStore::Iterator& it) { return s.getNextCertItem(it); }, labels, kept);
        appendKind(*store, store->createKeyCertIterator(),
                   [](ZEPDataStore& s, ZEPDataStore::Iterator& it) { return s.getNextKeyCertItem(it); }, labels, kept);
        appendKind(*store, store->createKeyIterator(),
                   [](ZEPDataStore& s, ZEPDataStore::Iterator& it) { return s.getNextKeyItem(it); }, labels, kept);
        std::unique_ptr<ZEPDataStore::Iterator> crls;
        try {
            crls = store->createCrlIterator();
        } catch (ZEPException& e) {
            if (e.getError() != kNoRevocationLists) throw;
        }
        appendKind(*store, std::move(crls),
                   [](ZEPDataStore& s, ZEPDataStore::Iterator& it) { return s.getNextCrlItem(it); }, labels, kept);
        *list = labels.release();
        return ZEPKM_OK;
    });
    if (rc != ZEPKM_OK) debugLogNote("KMQAX_GetLabelListDataStore() 8080");
    return rc;
}

int KMQAX_GetReqLabelListDataStore(ZEPDataStore* store, ZEPKM_LabelList** list) {
    KM_TRACE_SCOPE("KMQAX_GetReqLabelListDataStore()");
    *list = nullptr;
    return KMQAX_CatchFrame([&]() -> int {
        LabelList labels;
        Iterators kept;
        appendKind(*store, store->createKeyCertReqIterator(),
                   [](ZEPDataStore& s, ZEPDataStore::Iterator& it) { return s.getNextKeyCertReqItem(it); }, labels,
                   kept);
        *list = labels.release();
        return ZEPKM_OK;
    });
}

int KMQAX_GetKeyDbLabelList(ZEPKM_DB_HANDLE handle, ZEPKM_LabelList** list) {
    KM_TRACE_SCOPE("KMQAX_GetKeyDbLabelList()");
    return listOfHandle(handle, list, KMQAX_GetLabelListDataStore);
}

int KMQAX_GetReqKeyDbLabelList(ZEPKM_DB_HANDLE handle, ZEPKM_LabelList** list) {
    KM_TRACE_SCOPE("KMQAX_GetReqKeyDbLabelList()");
    return listOfHandle(handle, list, KMQAX_GetReqLabelListDataStore);
}
