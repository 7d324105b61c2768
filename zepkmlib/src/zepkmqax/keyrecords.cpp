// Key-database records inserted as a batch, validated with their issuer
// chains or not, with the default settled afterwards; the validation
// manager over a key database and the issuer chain of a record; the
// certificates of a record container; the first key-certificate item of a
// store.
#define KM_TRACE_UNIT "zepkmqax"
#include <memory>
#include <set>
#include <string>

#include "kmcrypto.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmkeydbitems.h"
#include "kmregistry.h"
#include "zepasnutility.h"
#include "zepdbdatastore.h"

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

bool selfIssued(const ZEPASNx509Certificate& certificate) {
    return certificate.tbsCertificate.subject.compare(certificate.tbsCertificate.issuer) == 0;
}

// Adds the record unless the database holds one under its label.
void addWhenAbsent(ZEPDBManager& manager, const ZEPASNKeyRecord& record, Stored& stored) {
    if (std::unique_ptr<ZEPASNKeyRecord> held{manager.getKeyRecord(ZEPDBManager::INDEX_LABEL, record.label)}) return;
    manager.addKeyRecord(record);
    stored.insert(derText(record));
}

// The record's certificate validated against the database, the batch's
// certificates helping to build the path. A self-issued one too: it is
// valid only as a certificate the database already trusts, which a manager
// without sources would never find.
void validateKeyRecord(ZEPDBManager& manager, const ZEPASNKeyRecord& record, const ZEPASNKeyRecordContainer& batch) {
    KM_TRACE_SCOPE("KMQAX_ValidateKeyRecord()");
    ZEPASNCertificateContainer further;
    if (!batch.empty()) KMQAX_GetCertificateContainer(batch, further);
    KM_TRACE_SCOPE("KMQAX_ValidateCert(ZEPDBManager)");
    const ZEPASNx509Certificate* certificate = record.getCertificate();
    if (!certificate) throw static_cast<int>(ZEPKM_ERR_KEYREC_CERTIFICATE_NULL);
    std::unique_ptr<ZEPVALManager> validation = KMQAX_MakeZEPVALManager(&manager);
    if (!validation) throw static_cast<int>(ZEPKM_ERR_NOT_INITIALIZED);
    const int status = validation->validateCertificate(*certificate, batch.empty() ? nullptr : &further);
    if (status != 0) ZEP_THROW(ZEPVALException, status, "");
}

// One record of the batch. Validated: the record's issuer chain first, then
// the record. Not validated: first every batch record the database lacks
// (by label; duplicates among them dropped), then the record. The record's
// own duplicate is raised, unless this very call stored it already.
void insertKeyRecord(ZEPDBManager& manager, const ZEPASNKeyRecord& record, const ZEPASNKeyRecordContainer& batch,
                     int validate, Stored& stored) {
    KM_TRACE_SCOPE("KMQAX_InsertKeyRecord()");
    if (validate) {
        validateKeyRecord(manager, record, batch);
        if (std::unique_ptr<ZEPASNKeyRecordContainer> chain = KMQAX_GetIssuerChain(&manager, record, &batch))
            for (size_t i = 0; i < chain->size(); ++i)
                if (const ZEPASNKeyRecord* issuer = (*chain)[i]) addWhenAbsent(manager, *issuer, stored);
    } else {
        for (size_t i = 0; i < batch.size(); ++i) {
            const ZEPASNKeyRecord* other = batch[i];
            if (!other) continue;
            try {
                addWhenAbsent(manager, *other, stored);
            } catch (ZEPException& e) {
                if (!isDuplicate(e)) throw;
            }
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
    auto withDefault = [](std::string_view der, bool on) {
        ZEPASNKeyRecord record;
        ZEPASNUtility::setDEREncoding(der.data(), der.size(), record);
        long flags = 0;
        if (int rc = record.flags.get_value(flags)) ZEP_THROW(ZEPASNException, rc, "");
        if (int rc = record.flags.set_value(on ? flags | kDefault : flags & ~kDefault)) ZEP_THROW(ZEPASNException, rc, "");
        ZEPBuffer out = ZEPASNUtility::getDEREncoding(record);
        out.setSensitiveData();
        return out;
    };
    ZEPDBBatch batch;
    batch.modifyEach(ZEPDBTable::KEYS, [&](uint64_t id, std::string_view current, ZEPBuffer& out) {
        if (id == targetId) return false;
        ZEPASNKeyRecord record;
        ZEPASNUtility::setDEREncoding(current.data(), current.size(), record);
        if (!KMQAX_GetIsDefault(record)) return false;
        KM_TRACE_SCOPE("KMQAX_SetIsDefault()");
        out = withDefault(current, false);
        return true;
    });
    if (targetId)
        batch.modify(ZEPDBTable::KEYS, targetId,
                     [&](const ZEPBuffer& current) { return withDefault(current.view(), wanted); });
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
                insertKeyRecord(*manager, *record, batch, validate, stored);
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

std::unique_ptr<ZEPVALManager> KMQAX_MakeZEPVALManager(ZEPDBManager* manager) {
    KM_TRACE_SCOPE("KMQAX_MakeZEPVALManager(ZEPDBManager*)");
    const auto factory = KMQAX_GetAlgorithmFactory();
    if (!factory) return nullptr;
    // The validators take copies of the sources, which read the database
    // once, now: its certificates, no keys (the store needs no password).
    ZEPDataSourceSet trusted, intermediate, revocation;
    std::unique_ptr<ZEPDataStore> database;
    std::unique_ptr<ZEPDataSource> points, issuers, crls;
    if (manager) {
        database = std::make_unique<ZEPDBDataStore>(manager, ZEPPasswordEncryptor(), true);
        points = std::make_unique<ZEPDBTrustPoints>(*database);
        issuers = std::make_unique<ZEPDBDataSource>(*database);
        crls = std::make_unique<ZEPDBDataSource>(*database);
        trusted.add(points.get());
        intermediate.add(issuers.get());
        revocation.add(crls.get());
    }
    const ZEPDataSourceSet* t = manager ? &trusted : nullptr;
    const ZEPDataSourceSet* i = manager ? &intermediate : nullptr;
    const ZEPDataSourceSet* r = manager ? &revocation : nullptr;
    auto validators = std::make_unique<ZEPValidatorContainer>(1);
    ZEPVALMethod::PKIX pkix(t, i, r, factory.get());
    ZEPVALMethod::Options& o = pkix.options();
    o.checkAnchorValidity = true;
    o.requireKeyIdMatch = true;
    o.applyAnchorConstraints = true;
    validators->add(ZEPValidator::create(pkix).release());
    ZEPVALMethod::X509 x509(t, i, r, factory.get());
    validators->add(ZEPValidator::create(x509).release());
    return std::make_unique<ZEPVALManager>(validators.release(), ZEPVALManager::OWNED);
}

std::unique_ptr<ZEPASNKeyRecordContainer> KMQAX_GetIssuerChain(ZEPDBManager* manager, const ZEPASNKeyRecord& record,
                                                               const ZEPASNKeyRecordContainer* batch) {
    KM_TRACE_SCOPE("KMQAX_GetIssuerChain()");
    const ZEPASNx509Certificate* certificate = record.getCertificate();
    if (!certificate) throw static_cast<int>(ZEPKM_ERR_KEYREC_CERTIFICATE_NULL);
    if (selfIssued(*certificate)) return nullptr;
    std::unique_ptr<ZEPVALManager> validation = KMQAX_MakeZEPVALManager(manager);
    if (!validation) throw static_cast<int>(ZEPKM_ERR_NOT_INITIALIZED);
    // The batch's certificates help build the chain, as they helped to
    // validate the record: its issuers may come with it.
    ZEPASNCertificateContainer further;
    if (batch && !batch->empty()) KMQAX_GetCertificateContainer(*batch, further);
    auto [chain, status] = validation->validateCertificateChain(*certificate, further.empty() ? nullptr : &further);
    if (status != 0) ZEP_THROW(ZEPVALException, status, "");
    chain.checkValid();
    const size_t n = chain->size();
    if (n < 2) return nullptr;
    auto out = std::make_unique<ZEPASNKeyRecordContainer>();
    for (size_t k = 0; k + 1 < n; ++k) {
        const ZEPASNx509Certificate* element = (*chain)[k];
        if (!element) continue;
        ZEPASNIssuerAndSerialNumber key(0);
        ZEPASNUtility::getIssuerAndSerialNumber(element->tbsCertificate.issuer, element->tbsCertificate.serialNumber,
                                                key);
        std::unique_ptr<ZEPASNKeyRecord> found(manager->getKeyRecord(ZEPDBManager::INDEX_ISSUER_AND_SERIAL, key));
        if (!found && batch) {
            KM_TRACE_SCOPE("KMQAX_GetKeyByCertificate()");
            for (size_t b = 0; b < batch->size() && !found; ++b) {
                const ZEPASNKeyRecord* candidate = (*batch)[b];
                const ZEPASNx509Certificate* held = candidate ? candidate->getCertificate() : nullptr;
                if (held && held->compare(*element) == 0) found = copyOf(*candidate);
            }
        }
        out->push_back(found.get());
        found.release();
    }
    return out;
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
