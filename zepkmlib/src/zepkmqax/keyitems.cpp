// Stored items as key-item records, the look-ups that hand them out (an
// item with its issuer chain among them), and two questions about
// certificates given as DER.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>
#include <string>
#include <type_traits>

#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmitems.h"
#include "kmkeydb.h"
#include "kmkeydbitems.h"
#include "kmtexts.h"
#include "kmvalidation.h"
#include "zepasnprimitive.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

namespace {

// The record of an item with a certificate: label, flags, key size and the
// one-node certificate list; for a key with its certificate the encrypted
// key too, left out when the item cannot give it.
template <class Item>
ZEPKM_KeyItem* recordWithCertificate(const Item& source) {
    constexpr bool withKey = std::is_same_v<Item, ZEPKeyCertItem>;
    const ZEPASNx509Certificate& certificate = source.getCertificate();
    const auto factory = kmitem::factory();
    auto* item = kmitem::newRecord<ZEPKM_KeyItem>();
    try {
        item->label = kmitem::copyText(source.getLabelAsString().c_str());
        item->hasPrivateKey = withKey ? 1 : 0;
        item->hasCertificate = 1;
        item->isTrusted = source.isTrusted() ? 1 : 0;
        item->isDefault = source.isDefault() ? 1 : 0;
        item->keySize = ZEPKRYUtility::getKeySizeInBits(certificate.tbsCertificate.subjectPublicKeyInfo, *factory);
        item->certList = kmitem::newRecord<ZEPKM_CertItemList>();
        item->certList->item = KMQAX_GetCertItemFromAsnCert(certificate);
        if constexpr (withKey) {
            // A store that cannot give the encrypted form leaves it out.
            try {
                ZEPASNEncryptedPrivateKeyInfo encrypted(0);
                source.getEncKeyInfo(encrypted);
                item->epki = KMQAX_GetEPKIItemFromAsnEPKI(encrypted);
            } catch (const ZEPException&) {
                item->epki = nullptr;
            }
        }
    } catch (...) {
        ZEPKM_FreeKeyItem(item);
        throw;
    }
    return item;
}

// A key-item list built at its tail; released unless it was handed out.
class KeyItemList {
public:
    KeyItemList() = default;
    ~KeyItemList() { ZEPKM_FreeKeyItemList(m_head); }
    KeyItemList(const KeyItemList&) = delete;
    KeyItemList& operator=(const KeyItemList&) = delete;

    void append(ZEPKM_KeyItem* item) {
        ZEPKM_KeyItemList* node;
        try {
            node = kmitem::newRecord<ZEPKM_KeyItemList>();
        } catch (...) {
            ZEPKM_FreeKeyItem(item);
            throw;
        }
        node->item = item;
        (m_tail ? m_tail->next : m_head) = node;
        m_tail = node;
    }
    ZEPKM_KeyItemList* release() noexcept {
        ZEPKM_KeyItemList* head = m_head;
        m_head = m_tail = nullptr;
        return head;
    }

private:
    ZEPKM_KeyItemList* m_head = nullptr;
    ZEPKM_KeyItemList* m_tail = nullptr;
};

// The records of a container's items, in its order; false when it gave none.
template <class Container, class Build>
bool appendAll(const std::unique_ptr<Container>& items, KeyItemList& list, Build build) {
    if (!items || items->empty()) return false;
    for (size_t i = 0; i < items->size(); ++i)
        if (const auto* item = items->at(i)) list.append(build(*item));
    return true;
}

// A lone key's private key wrapped under the empty password, for a store
// that gives no encrypted form of its own.
ZEPKM_EPKIItem* wrappedUnderEmptyPassword(const ZEPKeyItem& item, ZEPDataStore& store) {
    ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
    ZEPKRYUtility::convertPrivateKey(item.getKey(), info);
    const ZEPBuffer none = ZEPKRYUtility::getPasswordAsBuffer("", 0);
    ZEPASNEncryptedPrivateKeyInfo encrypted(0);
    KMQAX_GetEncryptedPrivateKeyInfo(info, none, encrypted, getKeystoreType(&store));
    return KMQAX_GetEPKIItemFromAsnEPKI(encrypted);
}

void decodeCertificate(const unsigned char* der, uint32_t length, ZEPASNx509Certificate& certificate) {
    setAsnObjectFromDER(ZEPASNCBuffer(der, length), certificate);
}

}  // namespace

ZEPKM_KeyItem* KMQAX_GetKeyItemFromCertItem(const ZEPCertItem& item) {
    KM_TRACE_SCOPE("KMQAX_GetKeyItemFromCertItem()");
    return recordWithCertificate(item);
}

ZEPKM_KeyItem* KMQAX_GetKeyItemFromKeyCertItem(const ZEPKeyCertItem& item) {
    KM_TRACE_SCOPE("KMQAX_GetKeyItemFromKeyCertItem()");
    return recordWithCertificate(item);
}

int KMQAX_IsSelfSignedCert(const unsigned char* der, uint32_t length, unsigned char* isSelfSigned) {
    KM_TRACE_SCOPE("KMQAX_IsSelfSignedCert()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!isSelfSigned || !der || length == 0) return ZEPKM_ERR_NULL_PARAMETER;
        *isSelfSigned = 0;
        const auto factory = kmitem::factory();
        ZEPASNx509Certificate certificate;
        decodeCertificate(der, length, certificate);
        KMQAX_CheckECNamedCurve(certificate);
        *isSelfSigned = ZEPKRYUtility::isSelfSigned(certificate, *factory) ? 1 : 0;
        return ZEPKM_OK;
    });
}

int KMQAX_ExtractCertItem(const unsigned char* der, uint32_t length, ZEPKM_CertItem** item) {
    KM_TRACE_SCOPE("KMQAX_ExtractCertItem");
    return KMQAX_CatchFrame([&]() -> int {
        if (!der || !item) return ZEPKM_ERR_NULL_PARAMETER;
        ZEPASNx509Certificate certificate;
        decodeCertificate(der, length, certificate);
        *item = KMQAX_GetCertItemFromAsnCert(certificate);
        return ZEPKM_OK;
    });
}

int KMQAX_GetKeyItemsByPublicKey(ZEPKM_DB_HANDLE handle, uint32_t length, const unsigned char* spki,
                                 ZEPKM_KeyItemList** list) {
    KM_TRACE_SCOPE("KMQAX_GetKeyItemsByPublicKey()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!list || !spki) return ZEPKM_ERR_NULL_PARAMETER;
        *list = nullptr;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPASNSubjectPublicKeyInfo key;
        setAsnObjectFromDER(ZEPASNCBuffer(spki, length), key);
        KeyItemList found;
        // Certificates alone only when no key with its certificate has it.
        if (!appendAll(held.store->getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_SPKI, key), found,
                       KMQAX_GetKeyItemFromKeyCertItem))
            appendAll(held.store->getItems(ZEPDataStore::CERT_MULTI_INDEX_SPKI, key), found,
                      KMQAX_GetKeyItemFromCertItem);
        *list = found.release();
        return ZEPKM_OK;
    });
}

int KMQAX_GetKeyItemByDSLabel(ZEPDataStore* store, const char* label, ZEPKM_KeyItem** item) {
    KM_TRACE_SCOPE("KMQAX_GetKeyItemByDSLabel()");
    return KMQAX_CatchFrame([&]() -> int {
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        if (auto keyCert = store->getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key)) {
            *item = KMQAX_GetKeyItemFromKeyCertItem(*keyCert);
        } else if (auto cert = store->getItem(ZEPDataStore::CERT_INDEX_LABEL, key)) {
            *item = KMQAX_GetKeyItemFromCertItem(*cert);
        } else if (auto keyOnly = store->getItem(ZEPDataStore::KEY_INDEX_LABEL, key)) {
            ZEPKM_KeyItem* record = KMQAX_GetKeyItemFromKeyItem(*keyOnly);
            try {
                if (!record->epki) record->epki = wrappedUnderEmptyPassword(*keyOnly, *store);
            } catch (...) {
                ZEPKM_FreeKeyItem(record);
                throw;
            }
            *item = record;
        } else if (auto crl = store->getItem(ZEPDataStore::CRL_INDEX_LABEL, key)) {
            *item = KMQAX_GetKeyItem(*crl);
        } else {
            return ZEPKM_ERR_KEY_GET_BY_LABEL;
        }
        return ZEPKM_OK;
    });
}

int KMQAX_GetKeyItemByLabel(ZEPKM_DB_HANDLE handle, const char* label, ZEPKM_KeyItem** item) {
    KM_TRACE_SCOPE("KMQAX_GetKeyItemByLabel()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!item || !label) return ZEPKM_ERR_NULL_PARAMETER;
        if (KMTraceWants(ZEPTrace::LEVEL_INFO)) KM_TRACE_TEXT((std::string("keyLabel:") + label).c_str());
        *item = nullptr;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        return KMQAX_GetKeyItemByDSLabel(&*held.store, label, item);
    });
}

int KMQAX_GetDefaultKeyItem(ZEPKM_DB_HANDLE handle, ZEPKM_KeyItem** item) {
    KM_TRACE_SCOPE("KMQAX_GetDefaultKeyItem()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!item) return ZEPKM_ERR_NULL_PARAMETER;
        *item = nullptr;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        ZEPASNNull all;
        std::unique_ptr<ZEPKeyCertItemContainer> keys = held.store->getItems(ZEPDataStore::KEYCERT_MULTI_INDEX_ALL, all);
        for (size_t i = 0; keys && i < keys->size(); ++i) {
            const ZEPKeyCertItem* candidate = keys->at(i);
            if (!candidate || !candidate->isDefault()) continue;
            *item = KMQAX_GetKeyItemFromKeyCertItem(*candidate);
            break;
        }
        return ZEPKM_OK;
    });
}

int KMQAX_GetMSKeyItemListByLabel(ZEPKM_DBEntry& entry, ZEPDataStore& store, const char* label,
                                  ZEPKM_KeyItemList** list) {
    KM_TRACE_SCOPE("KMQAX_GetMSKeyItemListByLabel()");
    return KMQAX_CatchFrame([&]() -> int {
        ZEPASNUTF8String key(0);
        KMQAX_ConvertToasn_UTF8String(label, key);
        std::unique_ptr<ZEPKeyCertItem> keyCert = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, key);
        std::unique_ptr<ZEPCertItem> cert;
        if (!keyCert) cert = store.getItem(ZEPDataStore::CERT_INDEX_LABEL, key);
        if (!keyCert && !cert) return ZEPKM_ERR_KEY_GET_BY_LABEL;
        KeyItemList found;
        found.append(keyCert ? KMQAX_GetKeyItemFromKeyCertItem(*keyCert) : KMQAX_GetKeyItemFromCertItem(*cert));
        const ZEPASNx509Certificate& certificate = keyCert ? keyCert->getCertificate() : cert->getCertificate();
        if (std::unique_ptr<ZEPKeyCertItemContainer> chain = KMQAX_GetIssuerChainKey(entry, certificate)) {
            for (size_t i = 0; i < chain->size(); ++i)
                if (const ZEPKeyCertItem* issuer = chain->at(i)) found.append(KMQAX_GetKeyItemFromKeyCertItem(*issuer));
        } else if (certificate.tbsCertificate.subject.compare(certificate.tbsCertificate.issuer) != 0) {
            return ZEPKM_ERR_FIND_ISSUER_CHAIN;
        }
        *list = found.release();
        return ZEPKM_OK;
    });
}

int KMQAX_GetKeyItemListByLabel(ZEPKM_DB_HANDLE handle, const char* label, ZEPKM_KeyItemList** list) {
    KM_TRACE_SCOPE("KMQAX_GetKeyItemListByLabel()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!list || !label) return ZEPKM_ERR_NULL_PARAMETER;
        if (KMTraceWants(ZEPTrace::LEVEL_INFO)) KM_TRACE_TEXT((std::string("label:") + label).c_str());
        *list = nullptr;
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        const int rc = KMQAX_GetMSKeyItemListByLabel(*held.entry, *held.store, label, list);
        if (rc != ZEPKM_OK) *list = nullptr;
        return rc;
    });
}
