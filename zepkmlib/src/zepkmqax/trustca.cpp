// The default trusted CA certificates into a key store.
#define KM_TRACE_UNIT "zepkmtrustca"
#include <cstring>
#include <memory>
#include <string>

#include "kmarmor.h"
#include "kmcoreutil.h"
#include "kmfileutil.h"
#include "kmframe.h"
#include "kmp12store.h"
#include "kmtexts.h"
#include "kmtrustca.h"
#include "zepasnx509.h"
#include "zepkmtrustca.h"
#include "zepmutex.h"

namespace {

// Suspends the automatic commit of a PKCS #12 store for a run of inserts and
// writes the contents once at the end. Other stores, and a PKCS #12 store
// whose automatic commit is already off, are left as they are.
class CommitOnce {
public:
    explicit CommitOnce(ZEPDataStore& store) {
        if (!store.isKindOf("ZEPP12DataStore") || store.getInstanceName() != "ZEPP12DataStore") return;
        auto* p12 = dynamic_cast<ZEPP12DataStore*>(&store);
        if (!p12) return;
        ZEPMutexLock lock(p12->getMutex());
        if (!p12->getImpl()->autoCommit) return;
        p12->getImpl()->autoCommit = false;
        m_store = p12;
    }
    // Automatic commit back on; the contents written (raises as the commit).
    void finish() {
        if (!m_store) return;
        ZEPP12DataStore* p12 = m_store;
        m_store = nullptr;
        ZEPMutexLock lock(p12->getMutex());
        p12->getImpl()->autoCommit = true;
        p12->getImpl()->commitCurrentVersion();
    }
    // Only when the walk itself raised: the same, the commit's failure
    // dropped in favour of the walk's.
    ~CommitOnce() {
        try {
            finish();
        } catch (...) {
        }
    }
    CommitOnce(const CommitOnce&) = delete;
    CommitOnce& operator=(const CommitOnce&) = delete;

private:
    ZEPP12DataStore* m_store = nullptr;
};

// One row: a Base64 row is decoded first (a text that does not decode gives
// no bytes, which the insert then refuses).
int insertRow(ZEPDataStore& store, const DefaultTrustCAEntry& row) {
    if (!row.base64) return KMQAX_InsertCACertToKeyDb(&store, row.der, row.derLen, row.label);
    unsigned char* der = nullptr;
    uint32_t length = 0;
    base64DecodeBufToBuf(&der, &length, reinterpret_cast<const unsigned char*>(row.base64),
                         static_cast<uint32_t>(std::strlen(row.base64)));
    const int rc = KMQAX_InsertCACertToKeyDb(&store, der, length, row.label);
    ZEPKM_Free(der);
    return rc;
}

int insertSomeCAs(ZEPDataStore& store, const DefaultTrustCAEntry* table) {
    KM_TRACE_SCOPE("KMQAX_InsertSomeCAs()");
    for (const DefaultTrustCAEntry* row = table; row->der || row->base64; ++row) {
        const int rc = insertRow(store, *row);
        if (rc != ZEPKM_OK && rc != ZEPKM_ERR_VALIDATION) return rc;
    }
    return ZEPKM_OK;
}

// The item stored under the label holds the same certificate.
bool holdsSameCertificate(ZEPDataStore& store, const ZEPASNUTF8String& label, const ZEPASNx509Certificate& cert) {
    try {
        std::unique_ptr<ZEPCertItem> found = store.getItem(ZEPDataStore::CERT_INDEX_LABEL, label);
        return found && found->getCertificate().compare(cert) == 0;
    } catch (ZEPException& e) {
        KMQAX_DumpException(e);
    } catch (...) {
    }
    return false;
}

}  // namespace

int KMQAX_InsertDefaultTrustCACert(ZEPDataStore* store, int set) {
    KM_TRACE_SCOPE("KMQAX_InsertDefaultTrustCACert()");
    const DefaultTrustCAEntry* table = set == 1 ? defaultTrustCAs1 : set == 2 ? defaultTrustCAs2 : nullptr;
    if (!table) return ZEPKM_ERR_PARAMETER;
    if (!store) return ZEPKM_ERR_NULL_PARAMETER;
    CommitOnce commit(*store);
    const int rc = insertSomeCAs(*store, table);
    commit.finish();
    return rc;
}

int KMQAX_InsertCACertToKeyDb(ZEPDataStore* store, const unsigned char* der, unsigned int length,
                              const char* label) {
    KM_TRACE_SCOPE("KMQAX_InsertCACertToKeyDb()");
    if (!store || !label) return ZEPKM_ERR_NULL_PARAMETER;
    return KMQAX_CatchFrame([&]() -> int {
        ZEPASNx509Certificate certificate;
        ZEPASNUTF8String asnLabel;
        try {
            setAsnObjectFromDER(ZEPASNCBuffer(der, length), certificate);
            if (!KMQAX_Within(certificate.tbsCertificate.validity)) {
                KM_TRACE_TEXT((std::string("expired:") + label).c_str());
                return ZEPKM_OK;
            }
            KMQAX_ConvertToasn_UTF8String(label, asnLabel);
            ZEPCertItem item(certificate, asnLabel);
            item.setTrusted(true);
            // A store that answers 0 did not store it.
            if (store->insertItem(item) == 0) {
                KM_TRACE_TEXT((std::string("not stored:") + label).c_str());
                return ZEPKM_ERR_DATABASE;
            }
            return ZEPKM_OK;
        } catch (ZEPException& e) {
            const int code = KMQAX_GetErrorCode(e);
            if (code == ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL && holdsSameCertificate(*store, asnLabel, certificate)) {
                KM_TRACE_TEXT("Ignoring a duplicate CA Cert");
                return ZEPKM_OK;
            }
            if (code != ZEPKM_OK) {
                KMQAX_DumpException(e);
                KM_TRACE_TEXT((std::string("invalid:") + label).c_str());
            }
            return code;
        }
    });
}
