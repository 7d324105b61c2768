// Extension blobs: secret keys and domain parameters kept as the value of an
// extension of a pseudo-certificate.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>

#include "kmblobs.h"
#include "kmcoreutil.h"
#include "kmcrypto.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmregistry.h"
#include "zepasnutility.h"
#include "zepdberror.h"
#include "zepstoreblob.h"

namespace {

int parametersFromBlob(ZEPDataStore& store, const ZEPString& label, const uint32_t* arcs, size_t count,
                       ZEPASNObject& parameters) {
    ZEPASNObjectID oid(0);
    ZEPASN_CHECK(oid.set_value(arcs, count));
    ZEPBuffer blob;
    const int rc = getExtensionBlob(store, label, oid, blob);
    if (rc != ZEPKM_OK) return rc;
    // Parameters that do not decode are no parameters: the caller makes
    // its own rather than use a half-read object.
    if (ZEPASNUtility::decode(blob.data(), blob.size(), parameters) != 0) return ZEPKM_ERR_ASN;
    return ZEPKM_OK;
}

}  // namespace

int getExtensionBlob(ZEPDataStore& store, const ZEPString& label, const ZEPASNObjectID& oid, ZEPBuffer& out) {
    KM_TRACE_SCOPE("getExtensionBlob");
    try {
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> held;
        const ZEPKRYAlgorithmFactory* factory = store.getAlgorithmFactory();
        if (!factory) {
            held = KMQAX_GetAlgorithmFactory();
            factory = held.get();
        }
        const int rc = ZEPKRYUtility::getExtensionBlob(store, label, oid, out, factory);
        switch (rc) {
            case 0: return ZEPKM_OK;
            case ZEPKRY_ERR_KEY:
            case ZEPKRY_ERR_PASSWORD:
            case ZEPDB_ERR_ITEM_NOT_FOUND: return ZEPKM_ERR_KEY_GET_BY_LABEL;
            default: {
                ZEPException e(__FILE__, __LINE__, rc, "");
                return KMQAX_GetErrorCode(e);
            }
        }
    } catch (ZEPException& e) {
        KMQAX_DumpException(e);
        return KMQAX_GetErrorCode(e);
    }
}

int getDSAParmsFromBlob(ZEPDataStore& store, const ZEPString& label, ZEPASNObject& parameters) {
    return parametersFromBlob(store, label, ZEPASNOID::VALUE_ZEP_DSAParms, ZEPASNOID_ARCS(VALUE_ZEP_DSAParms),
                              parameters);
}

int getDHParmsFromBlob(ZEPDataStore& store, const ZEPString& label, ZEPASNObject& parameters) {
    return parametersFromBlob(store, label, ZEPASNOID::VALUE_ZEP_DiffieHellmanParms,
                              ZEPASNOID_ARCS(VALUE_ZEP_DiffieHellmanParms), parameters);
}

int KMQAX_ExtractExtensionBlob(ZEPKM_DB_HANDLE handle, const char* label, const ZEPASNObjectID& oid,
                               unsigned char** data, uint32_t* length) {
    KM_TRACE_SCOPE("KMQAX_ExtractExtensionBlob");
    KM_TRACE_INFO("keyDbHandle", handle);
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!label || !data || !length) return ZEPKM_ERR_NULL_PARAMETER;
    KM_TRACE_INFO("keyLabel", label);
    return KMQAX_CatchFrame([&]() -> int {
        DB_List::Item entry = DBList_get(handle);
        if (!entry.get()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        const std::shared_ptr<ZEPDataStore> store = entry->getDataStore();
        if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
        ZEPBuffer blob;
        blob.setSensitiveData();  // a secret key in the clear
        const int rc = getExtensionBlob(*store, ZEPString(label), oid, blob);
        if (rc != ZEPKM_OK) return rc;
        const uint32_t n = KMQAX_NarrowLength<uint32_t>(blob.size());
        auto* block = static_cast<unsigned char*>(kmitem::tryAllocate(n > 0 ? n : 1));
        if (!block) return ZEPKM_ERR_MEMORY_ALLOCATE;
        std::memcpy(block, blob.data(), n);
        *data = block;
        *length = n;
        return ZEPKM_OK;
    });
}

