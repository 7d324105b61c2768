// Key-database records inserted as a batch, with the default settled
// afterwards; the certificates of a record container; the first
// key-certificate item of a store.
#define KM_TRACE_UNIT "zepkmqax"
#include <memory>
#include <set>
#include <string>

#include "kmfileutil.h"
#include "kmframe.h"
#include "kmkeydbitems.h"
#include "kmregistry.h"
#include "zepasnutility.h"

namespace {

constexpr long kDefault = ZEPASNKeyRecordFlags::DEFAULT;

// The DER of each record this call stored, so that a record is not taken
// for a duplicate of itself.
using Stored = std::set<std::string>;

std::string derText(const ZEPASNObject& object) { return ZEPASNUtility::getDEREncoding(object).toString(); }

bool isDuplicate(const ZEPException& e) {
    const int code = KMQAX_MapErrorNumber(e.getError());
    return code >= ZEPKM_ERR_DATABASE_DUPLICATE_KEY && code <= ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CRL;
}

std::unique_ptr<ZEPASNKeyRecord> copyOf(const ZEPASNKeyRecord& record) {
    auto copy = std::make_unique<ZEPASNKeyRecord>();
    KMQAX_CopyObject(record, *copy);
    return copy;
}

// One record of the batch, without validation: first every batch record the
// database lacks (by label), then the record itself unless this call has
// stored it already. Duplicates among the others are dropped; the record's
// own is raised.
void insertKeyRecord(ZEPDBManager& manager, const ZEPASNKeyRecord& record, const ZEPASNKeyRecordContainer& batch,
                     Stored& stored) {
    KM_TRACE_SCOPE("KMQAX_InsertKeyRecord()");
    for (size_t i = 0; i < batch.size(); ++i) {
        const ZEPASNKeyRecord* other = batch[i];
        if (!other) continue;
        if (std::unique_ptr<ZEPASNKeyRecord> held{manager.getKeyRecord(ZEPDBManager::INDEX_LABEL, other->label)})
            continue;
        try {
            manager.addKeyRecord(*other);
            stored.insert(derText(*other));
        } catch (ZEPException& e) {
            if (!isDuplicate(e)) throw;
        }
    }
    if (stored.count(derText(record))) return;
    manager.addKeyRecord(record);
    stored.insert(derText(record));
}

// The stored record that holds target's certificate under target's label;
// 0 when there is none.
uint64_t storedIdOf(ZEPDBManager& manager, const ZEPASNKeyRecord& target) {
    const uint64_t id = manager.locateRecord(ZEPDBTable::KEYS, target);
    ZEPDBRecord found;
    if (!id || !manager.getConnection().getById(ZEPDBTable::KEYS, id, found)) return 0;
    ZEPASNKeyRecord record;
    ZEPASNUtility::setDEREncoding(found.der, record);
    const ZEPASNx509Certificate* a = record.getCertificate();
    const ZEPASNx509Certificate* b = target.getCertificate();
    return a && b && derText(*a) == derText(*b) ? id : 0;
}

// In one commit: the default bit of every stored record with a key cleared,
// but the target's, which is set as wanted. Only default bits change.
void settleDefault(ZEPDBManager& manager, const ZEPASNKeyRecord* target, bool wanted) {
    KM_TRACE_SCOPE("KMQAX_KeyDbTurnOffDefault()");
    const uint64_t targetId = target ? storedIdOf(manager, *target) : 0;
    auto withDefault = [](const ZEPBuffer& der, bool on) {
        ZEPASNKeyRecord record;
        ZEPASNUtility::setDEREncoding(der, record);
        long flags = 0;
        if (int rc = record.flags.get_value(flags)) ZEP_THROW(ZEPASNException, rc, "");
        if (int rc = record.flags.set_value(on ? flags | kDefault : flags & ~kDefault)) ZEP_THROW(ZEPASNException, rc, "");
        ZEPBuffer out = ZEPASNUtility::getDEREncoding(record);
        out.setSensitiveData();
        return out;
    };
    ZEPDBBatch batch;
    batch.modifyEach(ZEPDBTable::KEYS, [&](uint64_t id, const ZEPBuffer& current, ZEPBuffer& out) {
        if (id == targetId) return false;
        ZEPASNKeyRecord record;
        ZEPASNUtility::setDEREncoding(current, record);
        if (!KMQAX_GetIsDefault(record)) return false;
        KM_TRACE_SCOPE("KMQAX_SetIsDefault()");
        out = withDefault(current, false);
        return true;
    });
    if (targetId)
        batch.modify(ZEPDBTable::KEYS, targetId, [&](const ZEPBuffer& current) { return withDefault(current, wanted); });
    manager.commitBatch(batch);
}

}  // namespace

int KMQAX_InsertKeyRecords(ZEPKM_DB_HANDLE handle, const ZEPASNKeyRecordContainer& records, int validate,
                           int duplicates, int preferBatchDefault) {
    KM_TRACE_SCOPE("KMQAX_InsertKeyRecords()");
    return KMQAX_CatchFrame([&]() -> int {
        DB_List::Item entry = DBList_get(handle);
        ZEPDBManager* manager = entry.get() ? entry->getKeyDb() : nullptr;
        if (!manager) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (records.empty()) return ZEPKM_OK;
        // Validating each record against the database and the batch needs
        // the validation manager, which this build does not have.
        if (validate) return ZEPKM_ERR_UNSUPPORTED_OPTION;

        const std::unique_ptr<ZEPASNKeyRecord> oldDefault = KMQAX_KeyDbGetDefaultKeyRec(manager);
        // The batch's copies in container order; the candidate is the first
        // record with a key, default or not.
        ZEPASNKeyRecordContainer batch;
        std::unique_ptr<ZEPASNKeyRecord> candidate;
        int defaults = 0;
        for (size_t i = records.size(); i-- > 0;) {
            const ZEPASNKeyRecord* record = records[i];
            if (!record) continue;
            std::unique_ptr<ZEPASNKeyRecord> copy = copyOf(*record);
            batch.push_front(copy.get());
            copy.release();
            if (KMQAX_IsEncryptedPrivateKeyInfoPresent(*record)) {
                if (KMQAX_GetIsDefault(*record)) ++defaults;
                candidate = copyOf(*record);
            }
        }

        Stored stored;
        for (size_t i = records.size(); i-- > 0;) {
            const ZEPASNKeyRecord* record = records[i];
            if (!record) continue;
            try {
                insertKeyRecord(*manager, *record, batch, stored);
            } catch (ZEPException& e) {
                if (duplicates == 1 && isDuplicate(e)) continue;
                throw;
            }
        }

        if (defaults >= 2 || (defaults == 1 && oldDefault)) {
            if (oldDefault && preferBatchDefault == 0) settleDefault(*manager, oldDefault.get(), true);
            else settleDefault(*manager, candidate.get(), candidate && KMQAX_GetIsDefault(*candidate));
        }
        entry->dropValManager();
        return ZEPKM_OK;
    });
}

void KMQAX_GetCertificateContainer(const ZEPASNKeyRecordContainer& records, ZEPASNCertificateContainer& out) {
    KM_TRACE_SCOPE("KMQAX_GetCertificateContainer()");
    for (size_t i = 0; i < records.size(); ++i) {
        const ZEPASNKeyRecord* record = records[i];
        const ZEPASNx509Certificate* certificate = record ? record->getCertificate() : nullptr;
        if (!certificate) continue;
        auto copy = std::make_unique<ZEPASNx509Certificate>();
        KMQAX_CopyObject(*certificate, *copy);
        out.push_back(copy.get());
        copy.release();
    }
}

std::unique_ptr<ZEPKeyCertItem> KKMQAX_GetFirstKeyCertItem(ZEPDataStore* store) {
    KM_TRACE_SCOPE("KKMQAX_GetFirstKeyCertItem()");
    std::unique_ptr<ZEPDataStore::Iterator> iterator = store->createKeyCertIterator();
    if (!iterator) return nullptr;
    return store->getNextKeyCertItem(*iterator);
}
