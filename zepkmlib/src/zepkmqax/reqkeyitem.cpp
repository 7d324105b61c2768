// Pending requests with their keys handed out as request key items.
#define KM_TRACE_UNIT "zepkmqax"
#include <memory>
#include <string>

#include "kmcerts.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmitems.h"
#include "kmtexts.h"
#include "zepdbmanager.h"

namespace {

// Releases a partly filled item unless it is handed on.
struct ItemGuard {
    ZEPKM_ReqKeyItem* item;
    ~ItemGuard() {
        if (item) ZEPKM_FreeReqKeyItem(item);
    }
    ZEPKM_ReqKeyItem* release() { return std::exchange(item, nullptr); }
};

void setRequest(ZEPKM_ReqKeyItem& item, const ZEPASNCertificationRequest& request) {
    item.certReq = KMQAX_GetCertReqItemFromAsnCertReq(request);
    if (item.certReq && item.certReq->certReqInfo) item.keySize = item.certReq->certReqInfo->keySize;
}

// The item of a key database's request record, as stored.
ZEPKM_ReqKeyItem* itemFromKeyPairRecord(const ZEPASNKeyPairRecord& record) {
    KM_TRACE_SCOPE("KMQAX_GetReqKeyItemFromKeyPairRec()");
    const ZEPASNKeyPair* pair = record.getKeyPair();
    if (!pair) throw int(ZEPKM_ERR_KEY_GET_BY_LABEL);
    ItemGuard guard{kmitem::newRecord<ZEPKM_ReqKeyItem>()};
    long version = 0;
    ZEPASN_CHECK(record.version.get_value(version));
    guard.item->recordVersion = version;
    guard.item->label = KMQAX_GetStringFromZEPASNLabelString(record.label);
    guard.item->reqFlags = 0;
    setRequest(*guard.item, pair->certificationRequest);
    guard.item->epki = KMQAX_GetEPKIItemFromAsnEPKI(pair->encryptedPrivateKeyInfo);
    return guard.release();
}

}  // namespace

ZEPKM_ReqKeyItem* KMQAX_GetReqKeyItemFromKeyCertReqItem(const ZEPKeyCertReqItem& item) {
    KM_TRACE_SCOPE("KMQAX_GetReqKeyItemFromKeyCertReqItem()");
    ItemGuard guard{kmitem::newRecord<ZEPKM_ReqKeyItem>()};
    guard.item->label = kmitem::copyText(item.getLabelAsString().c_str());
    guard.item->reqFlags = 0;
    setRequest(*guard.item, item.getCertificationRequest());
    try {
        ZEPASNEncryptedPrivateKeyInfo encrypted(0);
        item.getEncKeyInfo(encrypted);
        guard.item->epki = KMQAX_GetEPKIItemFromAsnEPKI(encrypted);
    } catch (const ZEPException&) {
        // A store that cannot give the encrypted key (a token's) gives the
        // item without it.
        KM_TRACE_TEXT("no encrypted key");
    }
    return guard.release();
}

int KMQAX_GetReqKeyItemByLabel(ZEPKM_DB_HANDLE handle, const char* label, ZEPKM_ReqKeyItem** reqKeyItem) {
    KM_TRACE_SCOPE("KMQAX_GetReqKeyItemByLabel()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!reqKeyItem || !label) return ZEPKM_ERR_NULL_PARAMETER;
        if (KMTraceWants(ZEPTrace::LEVEL_INFO)) KM_TRACE_TEXT((std::string("label:") + label).c_str());
        *reqKeyItem = nullptr;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        std::unique_ptr<ZEPKeyCertReqItem> item = held.store->getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, key);
        if (!item) return ZEPKM_ERR_KEY_GET_BY_LABEL;
        if (held.entry->getKind() == KMDB_KIND_KEYDB) {
            ZEPDBManager* manager = held.entry->getKeyDb();
            if (!manager) return ZEPKM_ERR_INVALID_DB_HANDLE;
            std::unique_ptr<ZEPASNKeyPairRecord> record(manager->getKeyPairRecord(ZEPString(label)));
            // The store shows a request the manager holds no record of.
            if (!record) return ZEPKM_ERR_KEY_GET_BY_LABEL;
            *reqKeyItem = itemFromKeyPairRecord(*record);
            return ZEPKM_OK;
        }
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> holder;
        item->signCertificationRequest(KMQAX_StoreFactory(*held.store, holder));
        *reqKeyItem = KMQAX_GetReqKeyItemFromKeyCertReqItem(*item);
        return ZEPKM_OK;
    });
}
