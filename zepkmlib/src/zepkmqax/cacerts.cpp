// CA certificates from the caller, and the built-in trusted sets, into an
// open key store.
#define KM_TRACE_UNIT "zepkmqax"
#include <memory>
#include <string>

#include "kmcertinsert.h"
#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmitems.h"
#include "kmkeydbitems.h"
#include "kmtexts.h"
#include "kmtrustca.h"
#include "kmvalidation.h"
#include "zepasnprimitive.h"
#include "zepdberror.h"
#include "zepkryutility_asn.h"

namespace {

// Puts CA certificates into an open key store, either one DER certificate from the caller or a
// numbered built-in set. A single certificate is decoded, checked for a named EC curve and a free
// label, and given its trust flag before the insert. A built-in set is stored by
// KMQAX_InsertDefaultTrustCACert, and this count, taken before and after, shows whether the
// certificates changed and the entry's validation manager has to go. Both routes keep the store
// held while they work.
size_t certificateCount(ZEPDataStore& store) {
    ZEPASNNull all;
    std::unique_ptr<ZEPCertItemContainer> items = store.getItems(ZEPDataStore::CERT_MULTI_INDEX_ALL, all);
    return items ? items->size() : 0;
}

}  // namespace

// With requireValid zero, a certificate that fails validation is still stored, but untrusted. With
// it nonzero the failure is thrown on and nothing is stored. A self-signed certificate is not
// path-checked here, so requireValid makes no difference to it.
int KMQAX_StoreCACertX(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length, const char* label,
                       int requireValid) {
    KM_TRACE_SCOPE("KMQAX_StoreCACertX()");
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!label || !*label || !certificate || length == 0) return ZEPKM_ERR_NULL_PARAMETER;
    if (KMTraceWants(ZEPTrace::LEVEL_INFO)) KM_TRACE_TEXT((std::string("keyLabel:") + label).c_str());
    return KMQAX_CatchFrame([&]() -> int {
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPDataStore& store = *held.store;
        ZEPASNx509Certificate cert(0);
        setAsnObjectFromDER(ZEPASNCBuffer(certificate, length), cert);
        KMQAX_CheckECNamedCurve(cert);
        // Before validation: a label in use is refused whatever the certificate.
        if (KMQAX_IsKeyLabelUsed(&store, label)) ZEP_THROW(ZEPDBException, ZEPDB_ERR_DUP_LABEL, "");
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        ZEPCertItem item(cert, key);

        // A self-signed certificate is handed over as the anchor it is to be;
        // any other is trusted only when the store's anchors lead to it.
        bool trusted = ZEPKRYUtility::isSelfSigned(cert, *KMQAX_StoreFactory(store));
        if (!trusted) {
            try {
                KMQAX_ValidateCert(held.entry, cert, nullptr);
                trusted = true;
            } catch (ZEPException& e) {
                // Leaves before insertItem, so the store is unchanged.
                if (requireValid) throw;
                KMQAX_DumpException(e);
            }
        }
        item.setTrusted(trusted);
        // Declared ahead of the insert so that its scope covers the write, whether that succeeds,
        // returns false or throws.
        KMValManagerDrop drop(*held.entry);
        if (store.insertItem(item)) return ZEPKM_OK;
        KM_TRACE_TEXT("insertItem: failed");
        return ZEPKM_ERR_DATABASE;
    });
}

int KMQAX_StoreCACert(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length, const char* label) {
    KM_TRACE_SCOPE("KMQAX_StoreCACert()");
    return KMQAX_StoreCACertX(handle, certificate, length, label, 0);
}

// The two range checks stand on either side of the handle check, which decides the code returned:
// with handle 0, set 3 gives ZEPKM_ERR_PARAMETER but set 0 gives ZEPKM_ERR_INVALID_DB_HANDLE.
int KMQAX_StoreCATrust(ZEPKM_DB_HANDLE handle, int32_t set) {
    KM_TRACE_SCOPE("KMQAX_StoreCATrust()");
    if (set > 2) return ZEPKM_ERR_PARAMETER;
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    return KMQAX_CatchFrame([&]() -> int {
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        if (set < 1) return ZEPKM_ERR_PARAMETER;
        const size_t before = certificateCount(*held.store);
        int rc;
        try {
            rc = KMQAX_InsertDefaultTrustCACert(held.store.get(), set);
        } catch (...) {
            // Rows stored before a failure are trust all the same.
            if (certificateCount(*held.store) != before) held.entry->dropValManager();
            throw;
        }
        // Compares counts, not rc, because rows may have been added even when rc reports an error.
        // Going from 10 to 12 drops the manager; staying at 10 keeps it.
        if (certificateCount(*held.store) != before) held.entry->dropValManager();
        return rc;
    });
}
