// Copying items between open stores: the one engine behind every import and
// export. A copy lands whole or not at all (kmtransfer.h).
#define KM_TRACE_UNIT "zepkmqax"
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kmcertinsert.h"
#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmkeydbitems.h"
#include "kmp12store.h"
#include "kmtexts.h"
#include "kmtransfer.h"
#include "zepasnutility.h"
#include "zepkrysign.h"
#include "zepkryutility.h"

namespace {

// The duplicate codes a certificate may be replaced for.
bool isDuplicateCode(int code) {
    switch (code) {
    case ZEPKM_ERR_DATABASE_DUPLICATE_KEY:
    case ZEPKM_ERR_DATABASE_DUPLICATE_KEY_RECORD_ID:
    case ZEPKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE:
    case ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE:
    case ZEPKM_ERR_DATABASE_DUPLICATE_KEY_ISSUER_AND_SERIAL_NUMBER:
    case ZEPKM_ERR_DATABASE_DUPLICATE_KEY_SUBJECT_PUBLIC_KEY_INFO:
    case ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CRL: return true;
    default: return false;
    }
}

ZEPBuffer labelDER(const ZEPASNUTF8String& label) { return ZEPASNUtility::getDEREncoding(label); }
void labelFromDER(const ZEPBuffer& der, ZEPASNUTF8String& label) {
    ZEPASNUtility::setDEREncoding(ZEPASNCBuffer(der), label);
}

ZEPBuffer keyInfoDER(const ZEPKeyItem& item) {
    ZEPASNPrivateKeyInfo info(0);
    item.getKeyInfo(info);
    ZEPBuffer der = ZEPASNUtility::getDEREncoding(info);
    der.setSensitiveData();
    return der;
}

// Holds the destination's changes back so that the copy lands whole or not
// at all: a key database's batch, a PKCS #12 store's uncommitted contents,
// or for any other store a log of what to take out and put back.
class CopyScope {
public:
    explicit CopyScope(ZEPDataStore& store) : m_store(store) {
        if (store.isKindOf("ZEPP12DataStore")) m_p12 = dynamic_cast<ZEPP12DataStore*>(&store);
        if (m_p12) {
            ZEPMutexLock lock(m_p12->getMutex());
            ZEPP12DataStoreImpl* impl = m_p12->getImpl();
            m_wasOn = impl->autoCommit;
            impl->autoCommit = false;
        } else {
            m_batch = store.beginBatch() != 0;
        }
    }
    ~CopyScope() {
        if (!m_done) abandon();
    }
    CopyScope(const CopyScope&) = delete;
    CopyScope& operator=(const CopyScope&) = delete;

    bool holdsBack() const noexcept { return m_p12 || m_batch; }
    // What to do to undo one change, for stores that cannot hold back.
    void onUndo(std::function<void()> undo) {
        if (!holdsBack()) m_undo.push_back(std::move(undo));
    }

    // Writes the copy; raises what the write raises, the store then as before.
    void commit() {
        m_done = true;
        if (m_p12) {
            ZEPMutexLock lock(m_p12->getMutex());
            ZEPP12DataStoreImpl* impl = m_p12->getImpl();
            impl->autoCommit = m_wasOn;
            if (!m_wasOn) return;
            try {
                impl->commitCurrentVersion();
            } catch (...) {
                impl->discardUncommittedChanges();
                throw;
            }
        } else if (m_batch) {
            m_store.commitBatch();
        }
    }

    void abandon() noexcept {
        m_done = true;
        if (m_p12) {
            ZEPMutexLock lock(m_p12->getMutex());
            ZEPP12DataStoreImpl* impl = m_p12->getImpl();
            try {
                if (m_wasOn) impl->discardUncommittedChanges();
            } catch (...) {
                // The contents rebuilt from what was written; nothing else to do.
            }
            impl->autoCommit = m_wasOn;
        } else if (m_batch) {
            m_store.abandonBatch();
        } else {
            for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) {
                try {
                    (*it)();
                } catch (...) {
                    KM_TRACE_TEXT("undo of a copied item failed");
                }
            }
        }
    }

private:
    ZEPDataStore& m_store;
    ZEPP12DataStore* m_p12 = nullptr;
    bool m_wasOn = false;
    bool m_batch = false;
    bool m_done = false;
    std::vector<std::function<void()>> m_undo;
};

// A stop of the copy with its code.
struct Stop {
    int code;
};

class Copier {
public:
    Copier(ZEPDataStore& destination, CopyScope& scope, int checkLabel, const ZEPKRYAlgorithmFactory* factory)
        : m_dest(destination), m_scope(scope), m_checkLabel(checkLabel), m_factory(factory) {}

    // One label's turn; the result of the copy so far.
    void copy(ZEPDataStore& source, const char* label, bool listedBySelf, std::string& pendingLabel);
    int result() const noexcept { return m_result; }

private:
    const ZEPKRYAlgorithmFactory& factory() const {
        if (!m_factory) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "no algorithm factory for the key check");
        return *m_factory;
    }
    void checkPair(const ZEPASNSubjectPublicKeyInfo& spki, const ZEPKRYKey& privateKey, const char* label) const;
    template <class Item>
    void add(const Item& item, const ZEPASNUTF8String& effective);
    int whyRefused(const ZEPStoreItem& item, const ZEPASNUTF8String& sourceLabel) const;
    template <class Item>
    void duplicate(const Item& item, int code, const ZEPASNUTF8String& effective, const char* label);
    bool heldWithKey(const ZEPCertItem& item) const;

    ZEPDataStore& m_dest;
    CopyScope& m_scope;
    int m_checkLabel;
    const ZEPKRYAlgorithmFactory* m_factory;
    int m_result = 0;
};

void Copier::checkPair(const ZEPASNSubjectPublicKeyInfo& spki, const ZEPKRYKey& privateKey, const char* label) const {
    ZEPKRYKeyPair pair(ZEPKRYKey::fromPublicKeyInfo(ZEPASNUtility::getDEREncoding(spki), factory()), privateKey);
    if (ZEPKRYUtility::checkKeyPair(pair, factory())) return;
    KM_TRACE_TEXT((std::string("checkKeyPair failed ") + label).c_str());
    throw Stop{ZEPKM_ERR_VALIDATION_KEY_PAIR};
}

// The undo of an insert of this kind, by its label (lone keys cannot be
// taken out through the store interface).
template <class Item>
std::function<void()> undoInsert(ZEPDataStore& store, const ZEPASNUTF8String& effective) {
    return [&store, der = labelDER(effective)]() {
        ZEPASNUTF8String label(0);
        labelFromDER(der, label);
        (void)store;  // lone keys have no deletion
        if constexpr (std::is_same_v<Item, ZEPCertItem>) {
            if (auto held = store.getItem(ZEPDataStore::CERT_INDEX_LABEL, label)) store.deleteItem(*held);
        } else if constexpr (std::is_same_v<Item, ZEPKeyCertItem>) {
            if (auto held = store.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, label)) store.deleteItem(*held);
        } else if constexpr (std::is_same_v<Item, ZEPKeyCertReqItem>) {
            if (auto held = store.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, label)) store.deleteItem(*held);
        }
    };
}

template <class Item>
void Copier::add(const Item& item, const ZEPASNUTF8String& effective) {
    if (!m_dest.insertItem(item)) throw 0;  // answered as refused: the reason is looked up
    m_scope.onUndo(undoInsert<Item>(m_dest, effective));
}

// Why the destination refused the item when its add answered 0.
int Copier::whyRefused(const ZEPStoreItem& item, const ZEPASNUTF8String& sourceLabel) const {
    if (auto* c = dynamic_cast<const ZEPKeyCertItem*>(&item)) {
        if (m_dest.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, sourceLabel)) return 23;
        if (m_dest.getItem(ZEPDataStore::KEYCERT_INDEX_TBS, c->getCertificate().tbsCertificate)) return 25;
        return ZEPKM_ERR_VALIDATION_KEY;
    }
    if (auto* c = dynamic_cast<const ZEPCertItem*>(&item)) {
        if (m_dest.getItem(ZEPDataStore::CERT_INDEX_LABEL, sourceLabel)) return 23;
        if (m_dest.getItem(ZEPDataStore::CERT_INDEX_TBS, c->getCertificate().tbsCertificate)) return 25;
        return ZEPKM_ERR_UNKNOWN;
    }
    if (dynamic_cast<const ZEPKeyCertReqItem*>(&item)) {
        if (m_dest.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, sourceLabel)) return 23;
    } else if (m_dest.getItem(ZEPDataStore::KEY_INDEX_LABEL, sourceLabel)) {
        return 23;
    }
    return ZEPKM_ERR_VALIDATION_KEY;
}

// A certificate the destination holds, the very same, as a key-certificate.
bool Copier::heldWithKey(const ZEPCertItem& item) const {
    auto held = m_dest.getItem(ZEPDataStore::KEYCERT_INDEX_TBS, item.getCertificate().tbsCertificate);
    return held && held->getCertificateDER() == item.getCertificateDER();
}

// The duplicate policy after a refused add: passes over the item (result
// 0), replaces a certificate, or stops with the code.
template <class Item>
void Copier::duplicate(const Item& item, int code, const ZEPASNUTF8String& effective, const char* label) {
    if constexpr (std::is_same_v<Item, ZEPCertItem>) {
        if (code == ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL) {
            auto like = m_dest.getItem(ZEPDataStore::CERT_INDEX_LABEL, effective);
            if ((like && like->getCertificateDER() == item.getCertificateDER()) || heldWithKey(item)) {
                m_result = 0;
                return;
            }
            throw Stop{code};
        }
        if (!isDuplicateCode(code)) throw Stop{code};
        if (heldWithKey(item)) {
            m_result = 0;
            return;
        }
        auto held = m_dest.getItem(ZEPDataStore::CERT_INDEX_TBS, item.getCertificate().tbsCertificate);
        if (!held || m_checkLabel) throw Stop{code};
        if (held->getCertificateDER() == item.getCertificateDER() && held->getLabelDER() == item.getLabelDER() &&
            held->isTrusted() == item.isTrusted() && held->isDefault() == item.isDefault()) {
            m_result = 0;  // the same item: nothing to write
            return;
        }
        int replaced = 0;
        try {
            replaced = m_dest.updateItem(*held, item);
        } catch (ZEPException& e) {
            KMQAX_GetErrorCode(e);
        }
        if (!replaced) {
            KM_TRACE_TEXT((std::string("delete failed ") + label).c_str());
            throw Stop{code};
        }
        ZEPCertItem old(*held);
        m_scope.onUndo([this, old, now = ZEPCertItem(item)]() { m_dest.updateItem(now, old); });
        m_result = 0;
    } else {
        if (code != ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL) throw Stop{code};
        bool equal = false;
        if constexpr (std::is_same_v<Item, ZEPKeyCertItem>) {
            auto like = m_dest.getItem(ZEPDataStore::KEYCERT_INDEX_LABEL, effective);
            equal = like && like->getCertificateDER() == item.getCertificateDER();
        } else if constexpr (std::is_same_v<Item, ZEPKeyCertReqItem>) {
            auto like = m_dest.getItem(ZEPDataStore::KEYCERTREQ_INDEX_LABEL, effective);
            equal = like && like->getCertificationRequestDER() == item.getCertificationRequestDER();
        } else {
            auto like = m_dest.getItem(ZEPDataStore::KEY_INDEX_LABEL, effective);
            equal = like && keyInfoDER(*like) == keyInfoDER(item);
        }
        if (!equal) throw Stop{code};
        m_result = 0;
    }
}

void Copier::copy(ZEPDataStore& source, const char* label, bool listedBySelf, std::string& pendingLabel) {
    KM_TRACE_TEXT(label);
    std::unique_ptr<ZEPStoreItem> holder;
    ZEPCertItem* cert = nullptr;
    ZEPKeyCertItem* keyCert = nullptr;
    ZEPKeyCertReqItem* request = nullptr;
    ZEPCrlItem* crl = nullptr;
    ZEPKeyItem* key = nullptr;
    findStoreItemByLabel(source, label, holder, &cert, &keyCert, &request, &crl, &key);
    ZEPASNUTF8String sourceLabel(0);
    KMQAX_ConvertToasn_UTF8String(label, sourceLabel);
    if (!keyCert && !cert && !request && !key) {
        // Revocation lists are never copied; a listing of the source's own
        // names them, a caller's list names them on purpose.
        if (crl && listedBySelf) return;
        throw Stop{ZEPKM_ERR_KEY_GET_BY_LABEL};
    }
    ZEPStoreItem& item = keyCert ? static_cast<ZEPStoreItem&>(*keyCert)
                         : cert  ? static_cast<ZEPStoreItem&>(*cert)
                         : request ? static_cast<ZEPStoreItem&>(*request)
                                   : static_cast<ZEPStoreItem&>(*key);
    if (keyCert) checkPair(keyCert->getCertificate().tbsCertificate.subjectPublicKeyInfo, keyCert->getKey(), label);
    if (request) checkPair(request->getCertificationRequestInfo().subjectPKInfo, request->getKey(), label);

    ZEPASNUTF8String effective(0);
    if (!pendingLabel.empty()) {
        KMQAX_ConvertToasn_UTF8String(pendingLabel.c_str(), effective);
        item.setLabel(effective);
        pendingLabel.clear();
    } else {
        KMQAX_ConvertToasn_UTF8String(label, effective);
    }

    if (cert) {
        int received = 1;
        try {
            received = KMQAX_ReceiveCert(m_dest, cert->getCertificate(), 0);
        } catch (ZEPException& e) {
            received = KMQAX_GetErrorCode(e);
        }
        if (received == 0) {
            m_result = 0;
            return;
        }
    }

    int code = 0;
    try {
        if (keyCert) add(*keyCert, effective);
        else if (cert) add(*cert, effective);
        else if (request) add(*request, effective);
        else add(*key, effective);
        if (cert) m_result = 0;
        return;
    } catch (ZEPException& e) {
        code = KMQAX_GetErrorCode(e);
    } catch (int) {
        code = whyRefused(item, sourceLabel);
    }
    if (keyCert) duplicate(*keyCert, code, effective, label);
    else if (cert) duplicate(*cert, code, effective, label);
    else if (request) duplicate(*request, code, effective, label);
    else duplicate(*key, code, effective, label);
}

}  // namespace

int KMQAX_ImportKeysDS(ZEPDataStore* destination, ZEPDataStore* source, const ZEPKM_LabelList* labels,
                       const char* newLabel, int /*skipDuplicates*/, int /*updateDuplicates*/, int checkLabel,
                       const ZEPKRYAlgorithmFactory* factory) {
    KM_TRACE_SCOPE("KMQAX_ImportKeysDS()");
    if (!destination || !source) return ZEPKM_ERR_NULL_PARAMETER;
    ZEPKM_LabelList* own = nullptr;
    if (!labels) {
        if (int rc = KMQAX_GetLabelListDataStore(source, &own)) return rc;
        labels = own;
    }
    struct ListRelease {
        ZEPKM_LabelList* list;
        ~ListRelease() {
            if (list) ZEPKM_FreeLabelList(list);
        }
    } release{own};

    return KMQAX_CatchFrame([&]() -> int {
        CopyScope scope(*destination);
        Copier copier(*destination, scope, checkLabel, factory);
        std::string pending = newLabel ? newLabel : "";
        try {
            for (const ZEPKM_LabelList* node = labels; node && node->label; node = node->next)
                copier.copy(*source, node->label, own != nullptr, pending);
        } catch (const Stop& stop) {
            scope.abandon();
            return stop.code;
        }
        scope.commit();
        return copier.result();
    });
}
