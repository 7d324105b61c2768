// Certificates that answer a stored request or renew a stored key: taking
// them into the store, and the question whether one would renew.
#define KM_TRACE_UNIT "zepkmqax"
#include <memory>

#include "kmcertinsert.h"
#include "kmcoreutil.h"
#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmvalidation.h"
#include "zepasnerrors.h"
#include "zepasnprimitive.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

namespace {

// Validation only informs receiving and renewing (the issuers may not be
// stored yet); only the ASN.1 layer's unknown-name failure ends the call.
void validateLeniently(DB_List::Item& entry, const ZEPASNx509Certificate& certificate) {
    try {
        KMQAX_ValidateCert(entry, certificate, nullptr);
    } catch (ZEPException& e) {
        if (e.getError() == ZEPASN_ERR_NOT_FOUND) throw;
        KMQAX_DumpException(e);
    }
}

void decodeCertificate(const unsigned char* der, uint32_t length, ZEPASNx509Certificate& certificate) {
    setAsnObjectFromDER(ZEPASNCBuffer(der, length), certificate);
}

// Hands the certificate item back to the store after a refused change; a
// failure to do so is only traced (the refusal is what the caller learns).
void putBack(ZEPDataStore& store, const ZEPCertItem& item) {
    try {
        if (store.insertItem(item)) return;
    } catch (ZEPException& e) {
        KMQAX_DumpException(e);
    }
    KM_TRACE_TEXT("insertItem: failed");
}

int receive(ZEPDataStore& store, const ZEPASNx509Certificate& certificate, unsigned char isDefault) {
    std::unique_ptr<ZEPKeyCertReqItemContainer> requests =
        store.getItems(ZEPDataStore::KEYCERTREQ_MULTI_INDEX_ALL, ZEPASNNull());
    if (!requests) ZEP_THROW(ZEPDBException, KMDB_ERR_NO_REQUEST_FOR_CERT, "");
    const std::shared_ptr<const ZEPKRYAlgorithmFactory> factory = KMQAX_StoreFactory(store);
    const ZEPBuffer wanted =
        ZEPKRYUtility::convertPublicKey(certificate.tbsCertificate.subjectPublicKeyInfo, *factory).getKeyBlob();
    const ZEPKeyCertReqItem* request = nullptr;
    for (size_t i = 0; i < requests->size() && !request; ++i) {
        const ZEPKeyCertReqItem* candidate = requests->at(i);
        if (candidate && candidate->getPublicKeyItem().getKey().getKeyBlob() == wanted) request = candidate;
    }
    if (!request) ZEP_THROW(ZEPDBException, KMDB_ERR_NO_REQUEST_FOR_CERT, "");

    // The holder's own certificate is no trust anchor.
    ZEPCertItem item(certificate, request->getLabel());
    item.setTrusted(false);
    // A copy stored as a plain certificate (a CA import, say) gives way.
    std::unique_ptr<ZEPCertItem> plain = store.getItem(ZEPDataStore::CERT_INDEX_TBS, certificate.tbsCertificate);
    if (plain) store.deleteItem(*plain);
    int updated = 0;
    try {
        updated = store.updateItem(*request, item);
    } catch (...) {
        if (plain) putBack(store, *plain);
        throw;
    }
    if (!updated) {
        if (plain) putBack(store, *plain);
        ZEP_THROW(ZEPDBException, KMDB_ERR_RECEIVE_REFUSED, "");
    }
    if (isDefault) {
        // One store operation: the old default goes only when this one comes.
        std::unique_ptr<ZEPKeyCertItem> received =
            store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, request->getLabel());
        if (!received || !store.setDefaultItem(received.get()))
            ZEP_THROW(ZEPDBException, KMDB_ERR_RECEIVE_REFUSED, "the default key stays");
    }
    return ZEPKM_OK;
}

}  // namespace

int KMQAX_ReceiveCert(ZEPDataStore& store, const ZEPASNx509Certificate& certificate, unsigned char isDefault) {
    KM_TRACE_SCOPE("KMQAX_ReceiveCert()");
    try {
        return receive(store, certificate, isDefault);
    } catch (ZEPException& e) {
        KMQAX_DumpException(e);
        throw;
    } catch (const std::bad_alloc&) {
        return ZEPKM_ERR_MEMORY_ALLOCATE;
    } catch (int code) {
        return code;
    } catch (...) {
        return ZEPKM_ERR_UNKNOWN;
    }
}

int KMQAX_ReceiveCert(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length,
                      unsigned char isDefault) {
    KM_TRACE_SCOPE("KMQAX_ReceiveCert()");
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!certificate || length == 0) return ZEPKM_ERR_NULL_PARAMETER;
    return KMQAX_CatchFrame(
        [&]() -> int {
            KMHeldStore held;
            if (int rc = KMQAX_HoldStore(handle, held)) return rc;
            ZEPASNx509Certificate cert(0);
            decodeCertificate(certificate, length, cert);
            validateLeniently(held.entry, cert);
            // Once the store is asked to change, the manager goes, also when
            // the change raised after its write.
            KMValManagerDrop drop(*held.entry);
            return KMQAX_ReceiveCert(*held.store, cert, isDefault);
        },
        [](ZEPException& e) {
            // Already written to the trace where it was raised.
            if (e.getError() == KMDB_ERR_NO_REQUEST_FOR_CERT) return static_cast<int>(ZEPKM_ERR_REQKEY_FOR_CERT_NULL);
            return KMQAX_HandleException(e);
        });
}

int KMQAX_RenewCert(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length) {
    KM_TRACE_SCOPE("KMQAX_RenewCert()");
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!certificate || length == 0) return ZEPKM_ERR_NULL_PARAMETER;
    return KMQAX_CatchFrame([&]() -> int {
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPDataStore& store = *held.store;
        ZEPASNx509Certificate cert(0);
        decodeCertificate(certificate, length, cert);
        std::unique_ptr<ZEPKeyCertItemContainer> items =
            store.getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_SPKI, cert.tbsCertificate.subjectPublicKeyInfo);
        if (!items || items->empty()) return ZEPKM_ERR_KEY_GET_BY_LABEL;
        validateLeniently(held.entry, cert);

        KMValManagerDrop drop(*held.entry);
        int result = ZEPKM_OK;
        for (size_t i = 0; i < items->size(); ++i) {
            const ZEPKeyCertItem* stored = items->at(i);
            if (!stored) continue;
            // Label, flags and key stay; only the certificate changes.
            ZEPKeyCertItem renewed(*stored);
            renewed.setCertificate(cert);
            int rc = ZEPKM_OK;
            try {
                if (!store.updateItem(*stored, renewed)) rc = ZEPKM_ERR_DATABASE;
            } catch (ZEPException& e) {
                rc = KMQAX_HandleException(e);
            }
            if (rc != 0 && result == ZEPKM_OK) result = rc;
        }
        return result;
    });
}

int KMQAX_CheckCertAsRenewal(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length,
                             unsigned char* isRenewal) {
    KM_TRACE_SCOPE("KMQAX_CheckCertAsRenewal()");
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!certificate || length == 0 || !isRenewal) return ZEPKM_ERR_NULL_PARAMETER;
    KMHeldStore held;
    const int found = KMQAX_CatchFrame([&] { return KMQAX_HoldStore(handle, held); });
    if (found != 0) return found;
    *isRenewal = 0;
    const int rc = KMQAX_CatchFrame([&]() -> int {
        ZEPASNx509Certificate cert(0);
        decodeCertificate(certificate, length, cert);
        std::unique_ptr<ZEPKeyCertItemContainer> items =
            held.store->getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_SPKI, cert.tbsCertificate.subjectPublicKeyInfo);
        if (!items) return ZEPKM_OK;
        const ZEPASNValidity& validity = cert.tbsCertificate.validity;
        for (size_t i = 0; i < items->size(); ++i) {
            const ZEPKeyCertItem* stored = items->at(i);
            if (!stored) continue;
            const ZEPASNx509Certificate& old = stored->getCertificate();
            if (cert.compare(old) == 0) break;
            if (validity.notBefore.compare(old.tbsCertificate.validity.notBefore) < 0) continue;
            if (validity.notAfter.compare(old.tbsCertificate.validity.notAfter) < 0) continue;
            *isRenewal = 1;
            break;
        }
        return ZEPKM_OK;
    });
    debugLogNotef("KMQAX_CheckCertAsRenewal() 0500, status=%d", static_cast<int>(*isRenewal));
    return rc;
}
