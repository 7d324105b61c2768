// Certificate and chain validation against a key store's trust, the issuer
// chain of a certificate, and the validation attributes.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>

#include "kmcoreutil.h"
#include "kmcrypto.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmkeypair.h"
#include "kmvalidation.h"
#include "zepasnrfc2253.h"
#include "zepkryutility_asn.h"

namespace {

// Sizes are compared first, and two empty buffers count as equal without calling memcmp, so a data
// pointer that may be null is never handed to it.
bool sameBytes(const ZEPBuffer& a, const ZEPBuffer& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The stored item (certificate or key-certificate) holding exactly these
// certificate bytes, or null. *trusted tells its trust.
bool storeHolds(ZEPDataStore& store, const ZEPASNx509Certificate& certificate, const ZEPBuffer& der,
                bool* trusted) {
    // The index finds an item by its to-be-signed part alone. Two certificates can share that part
    // and differ in the signature, so the full DER is compared before the item counts as a match.
    if (auto item = store.getItem(ZEPDataStore::CERT_INDEX_TBS, certificate.tbsCertificate))
        if (sameBytes(item->getCertificateDER(), der)) {
            if (trusted) *trusted = item->isTrusted();
            return true;
        }
    // Reached also when a plain certificate was found but its bytes differ, so a key-certificate
    // can still supply the match. The trust reported is that of the item whose bytes matched.
    if (auto item = store.getItem(ZEPDataStore::KEYCERT_INDEX_TBS, certificate.tbsCertificate))
        if (sameBytes(item->getCertificateDER(), der)) {
            if (trusted) *trusted = item->isTrusted();
            return true;
        }
    // *trusted is left as it was, so a caller that reads it must initialize it or test the result
    // first.
    return false;
}

// Works on the options inside the method, so it has to run before the validator is created from
// that method.
void switchOnAnchorChecks(ZEPVALMethod& method) {
    ZEPVALMethod::Options& o = method.options();
    o.checkAnchorValidity = true;
    o.requireKeyIdMatch = true;
    o.applyAnchorConstraints = true;
}

// An X.509 validator, then a PKIX validator with the anchor checks, over the
// given sets.
std::unique_ptr<ZEPVALManager> makeManager(const ZEPDataSourceSet* trusted, const ZEPDataSourceSet* intermediate,
                                           const ZEPDataSourceSet* revocation, const ZEPKRYAlgorithmFactory& factory) {
    auto validators = std::make_unique<ZEPValidatorContainer>(1);
    ZEPVALMethod::X509 x509(trusted, intermediate, revocation, &factory);
    // The container takes over each validator through release(), and the manager in turn owns the
    // container. The X.509 validator goes in first, which fixes the order seen by code that walks
    // getValidators().
    validators->add(ZEPValidator::create(x509).release());
    ZEPVALMethod::PKIX pkix(trusted, intermediate, revocation, &factory);
    switchOnAnchorChecks(pkix);
    validators->add(ZEPValidator::create(pkix).release());
    return std::make_unique<ZEPVALManager>(validators.release(), ZEPVALManager::OWNED);
}

}  // namespace

// Returns the manager kept by the entry, or builds one on first use and offers it to the entry.
// Null means that the entry has no data store or the store has no algorithm factory. The shared
// pointer keeps the manager alive for the caller even if the entry drops it meanwhile.
std::shared_ptr<UVOVALManager> KMQAX_GetValMgr(ZEPKM_DBEntry& entry) {
    KM_TRACE_SCOPE("KMQAX_GetValMgr");
    auto store = entry.getDataStore();
    if (!store) return nullptr;
    const ZEPKRYAlgorithmFactory* factory = store->getAlgorithmFactory();
    if (!factory) return nullptr;
    if (auto held = entry.getValManager()) return held;
    // Read before the build starts. If the entry's manager is dropped during the build, the
    // generation no longer fits and the new manager, made from the older store contents, is not
    // kept.
    const uint64_t generation = entry.getValManagerGeneration();
    // In FIPS mode only the PKIX method is used; in other modes the X.509 method is added to it.
    const int flags = KMQAX_GetProviderMode() == KMQAX_PROVIDER_FIPS ? UVOVAL_METHOD_PKIX
                                                                       : UVOVAL_METHOD_PKIX | UVOVAL_METHOD_X509;
    auto made = std::make_shared<UVOVALManager>(*store, flags, true, factory);
    // A drop while it was being built (the store changed meanwhile): this
    // call uses it, the entry does not keep it.
    if (!entry.setValManagerIfCurrent(made, generation))
        if (auto held = entry.getValManager()) return held;
    return made;
}

// Looks up a certificate by label for its initial policy extension and puts that extension into
// every validator of the entry's manager. Only id 270 is accepted. The manager is fetched before
// the id is checked, so an entry without one answers with the handle error whatever the id.
int KMQAX_attribute_set_buffer(ZEPKM_DBEntry& entry, int id, const char* value, uint32_t length) {
    KM_TRACE_SCOPE("KMQAX_attribute_set_buffer");
    std::shared_ptr<UVOVALManager> manager = KMQAX_GetValMgr(entry);
    if (!manager || !manager->getVALManager()) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (id != 270) return ZEPKM_ERR_UNKNOWN;
    if (!value) return ZEPKM_ERR_NULL_PARAMETER;
    // A length of 0 means that value is a zero-terminated string; otherwise exactly length bytes
    // are taken and no terminator is needed.
    const ZEPString label = length ? ZEPString(value, length) : ZEPString(value);
    auto store = entry.getDataStore();
    ZEPASNx509Extension extension(0);
    const bool found = store && ZEPUtility::FindInitialPolicyCert(extension, *store, label);
    KM_TRACE_TEXT(found ? "InitialPolicy found" : "InitialPolicy not found");
    // A label without such an extension is not an error: the validators stay unchanged and only
    // the trace tells the difference.
    if (!found) return ZEPKM_OK;
    // Encoded once here, then decoded into each validator's own policy object, so the validators
    // do not share one extension.
    const ZEPBuffer der = ZEPASNUtility::getDEREncoding(extension);
    // Validations under way keep the set without it.
    manager->changeValidators([&der](ZEPVALManager& validators) {
        for (ZEPValidator* v : validators.getValidators())
            ZEPASNUtility::setDEREncoding(der, v->getMethod().getInitialPolicy());
    });
    return ZEPKM_OK;
}

int KMQAX_attribute_set_enum(ZEPKM_DBEntry& entry, int id, int value) {
    KM_TRACE_SCOPE("KMQAX_attribute_set_enum");
    std::shared_ptr<UVOVALManager> manager = KMQAX_GetValMgr(entry);
    if (!manager) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (id != 4000) return ZEPKM_ERR_PARAMETER;
    // Any nonzero value switches the flag on. It is set on the manager object, not on the entry.
    manager->flag4000 = value != 0;
    return ZEPKM_OK;
}

// Builds a separate manager on each call and does not store it in the entry. Trust comes from the
// store's trust points, intermediates from the store as a data source, and the revocation set
// stays empty.
std::unique_ptr<ZEPVALManager> KMQAX_MakeZEPVALManager(ZEPKM_DBEntry& entry) {
    KM_TRACE_SCOPE("KMQAX_MakeZEPVALManager(ZEPKM_DBEntry)");
    auto factory = KMQAX_GetAlgorithmFactory();
    if (!factory) return nullptr;
    auto store = entry.getDataStore();
    ZEPDataSourceSet trusted, intermediate, revocation;
    std::unique_ptr<ZEPP12DataSource> data;
    std::unique_ptr<ZEPTrustPoints> points;
    // Without a store the sets stay empty and a manager is still returned, one that knows no
    // anchors. Null is returned only when there is no algorithm factory.
    if (store) {
        data = std::make_unique<ZEPP12DataSource>(*store);
        points = std::make_unique<ZEPTrustPoints>(*store);
        trusted.add(points.get());
        intermediate.add(data.get());
    }
    return makeManager(&trusted, &intermediate, &revocation, *factory);
}

// Validates the certificate and returns the store items for its chain. Null means a self-issued
// certificate or an empty chain, while an empty container means a valid chain with nothing to
// list. A failed validation raises.
std::unique_ptr<ZEPKeyCertItemContainer> KMQAX_GetIssuerChainKey(ZEPKM_DBEntry& entry,
                                                                 const ZEPASNx509Certificate& certificate) {
    KM_TRACE_SCOPE("KMQAX_GetIssuerChainKey");
    const ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    // Compares names only, without checking a signature, and answers before the cost of building a
    // manager.
    if (tbs.subject.compare(tbs.issuer) == 0) return nullptr;
    std::unique_ptr<ZEPVALManager> manager = KMQAX_MakeZEPVALManager(entry);
    if (!manager) throw static_cast<int>(ZEPKM_ERR_NOT_INITIALIZED);
    auto [chain, status] = manager->validateCertificateChain(certificate, nullptr);
    if (status != 0) ZEP_THROW(ZEPVALException, status, "");
    chain.checkValid();
    const size_t n = chain->size();
    if (n == 0) return nullptr;
    // A chain of one (the certificate is an anchor itself): valid, with no
    // issuer above it.
    auto out = std::make_unique<ZEPKeyCertItemContainer>();
    auto store = entry.getDataStore();
    if (n == 1 || !store) return out;
    // The last chain element is left out: a chain of 3 gives the items for elements 0 and 1. Each
    // of these gets one add, even if null, so positions in the result match those in the chain.
    for (size_t k = 0; k + 1 < n; ++k) {
        const ZEPASNx509Certificate* element = (*chain)[k];
        if (!element) {
            out->add(nullptr);
            continue;
        }
        ZEPASNIssuerAndSerialNumber key(0);
        ZEPASNUtility::getIssuerAndSerialNumber(element->tbsCertificate.issuer, element->tbsCertificate.serialNumber,
                                                key);
        // A key-certificate with this issuer and serial number is preferred. A plain certificate
        // is wrapped with an empty key item so that the result has one item type, and if neither
        // is stored the item stays null.
        std::unique_ptr<ZEPKeyCertItem> item = store->getItem(ZEPDataStore::KEYCERT_INDEX_ISSUER_SERIAL, key);
        if (!item)
            if (auto cert = store->getItem(ZEPDataStore::CERT_INDEX_ISSUER_SERIAL, key))
                item = std::make_unique<ZEPKeyCertItem>(ZEPKeyItem(), *cert);
        out->add(std::move(item));
    }
    return out;
}

// Returns normally if the certificate is accepted and raises otherwise. The result of the
// validators is also recorded as the entry's validation status, on success as well as on failure.
void KMQAX_ValidateCert(DB_List::Item& entryItem, const ZEPASNx509Certificate& certificate,
                        const ZEPASNCertificateContainer* further) {
    KM_TRACE_SCOPE("KMQAX_ValidateCert(ZEPKM_DBEntry)");
    entryItem.checkValid();
    ZEPKM_DBEntry& entry = *entryItem;
    auto store = entry.getDataStore();
    // The Diffie-Hellman marker names no signature. The store's own such
    // certificate (its placeholder verifies nothing) is not validated; one
    // arriving from outside is no more than a certificate whose signature
    // does not verify.
    if (certificate.signatureAlgorithm.algorithm.is_equal(ZEPASNOID::VALUE_DiffieHellman,
                                                          ZEPASNOID_ARCS(VALUE_DiffieHellman))) {
        // The trust flag is not asked for, so an untrusted stored item is accepted too. This path
        // leaves the entry's validation status untouched.
        if (store && storeHolds(*store, certificate, ZEPASNUtility::getDEREncoding(certificate), nullptr)) return;
        entry.setValidationStatus(ZEPVAL_ERR_SIGNATURE);
        ZEP_THROW(ZEPVALException, ZEPVAL_ERR_SIGNATURE, "Diffie-Hellman marker in place of a signature");
    }

    // The validators that stand now, held for the whole validation.
    std::shared_ptr<UVOVALManager> held = KMQAX_GetValMgr(entry);
    // Holding the validators by their own shared pointer matters because
    // KMQAX_attribute_set_buffer can change the manager's set while this validation runs.
    std::shared_ptr<ZEPVALManager> validators = held ? held->getVALManager() : nullptr;
    std::unique_ptr<ZEPVALManager> temporary;
    // A plain pointer to whichever object is used; validators or temporary owns it and lives to
    // the end of the function.
    ZEPVALManager* manager = validators.get();
    if (!manager) {
        // Self-issued or not, over the store's trust points: a self-signed
        // certificate is valid only as a trusted item of the store, and a
        // manager without sources would find no anchor at all.
        KM_TRACE_SCOPE("KMQAX_MakeZEPVALManager(DB_List::Item)");
        temporary = KMQAX_MakeZEPVALManager(entry);
        if (!temporary) throw static_cast<int>(ZEPKM_ERR_NOT_INITIALIZED);
        manager = temporary.get();
    }
    KMQAX_CheckECNamedCurve(certificate);
    const int status = manager->validateCertificate(certificate, further);
    // Recorded before the status is tested, so a success replaces an earlier failure.
    entry.setValidationStatus(status);
    if (status == 0) return;
    // The subject name is the fallback text. If validators give details, the last one that is not
    // empty replaces it.
    ZEPString text = ZEPASNUtility::getRFC2253String(certificate.tbsCertificate.subject, false, ZEPASN_STRREP_UTF8);
    for (const ZEPValidator* v : manager->getValidators()) {
        const ZEPString detail = v->getMethod().getDetailText();
        if (!detail.empty()) text = detail;
    }
    ZEP_THROW(ZEPVALException, status, text);
}

// Validates the item stored under a label. *valid becomes 1 only after every check has passed, so
// a failure past the argument checks leaves it at 0.
int KMQAX_ValidateCert(ZEPKM_DB_HANDLE handle, const char* label, unsigned char* valid) {
    KM_TRACE_SCOPE("KMQAX_ValidateCert(ZEPKM_DB_HANDLE)");
    KM_TRACE_INFO("keyDbHandle", handle);
    if (handle == 0 || !label || !valid) return ZEPKM_ERR_INVALID_DB_HANDLE;
    *valid = 0;
    return KMQAX_CatchFrame([&]() -> int {
        DB_List::Item entry = DBList_get(handle);
        if (!entry.get() || !entry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        auto store = entry->getDataStore();
        std::unique_ptr<ZEPStoreItem> holder;
        ZEPCertItem* certItem = nullptr;
        ZEPKeyCertItem* keyCertItem = nullptr;
        if (!findStoreItemByLabel(*store, label, holder, &certItem, &keyCertItem, nullptr, nullptr, nullptr))
            return ZEPKM_ERR_KEY_GET_BY_LABEL;
        const ZEPASNx509Certificate* certificate = nullptr;
        // For a key-certificate the key must belong to the certificate before the chain is
        // considered; a mismatch is returned at once with its own code.
        if (keyCertItem) {
            certificate = &keyCertItem->getCertificate();
            const int rc = KMQAX_ValidateKeyPair(*store, *certificate, keyCertItem->getKeyItem());
            if (rc != 0) return rc;
        } else if (certItem) {
            certificate = &certItem->getCertificate();
        } else {
            // A request or another item without certificate.
            return ZEPKM_ERR_KEYREC_CERTIFICATE_NULL;
        }
        // A rejected certificate leaves by exception, so the next line is reached only on
        // acceptance.
        KMQAX_ValidateCert(entry, *certificate, nullptr);
        *valid = 1;
        return ZEPKM_OK;
    });
}

// Splits a run of entries, each a 3-byte length, high byte first, followed by that many bytes. The
// bytes 00 01 02 announce 258 bytes. Since length must be positive and an empty entry is refused,
// a normal return holds at least one part.
std::vector<ZEPBuffer> KMQAX_SplitChainBuffer(const unsigned char* buffer, long length) {
    std::vector<ZEPBuffer> out;
    if (!buffer || length <= 0) throw static_cast<int>(ZEPKM_ERR_PARAMETER);
    const size_t total = static_cast<size_t>(length);
    size_t at = 0;
    while (at < total) {
        if (total - at < 3) throw static_cast<int>(ZEPKM_ERR_PARAMETER);
        const size_t entry = (size_t{buffer[at]} << 16) | (size_t{buffer[at + 1]} << 8) | buffer[at + 2];
        at += 3;
        // Compared with the bytes left rather than by adding to at, so the test cannot overflow.
        // With 10 bytes in total and at = 3, an entry of 7 fits and one of 8 is refused.
        if (entry == 0 || entry > total - at) throw static_cast<int>(ZEPKM_ERR_PARAMETER);
        out.emplace_back(buffer + at, entry);
        at += entry;
    }
    return out;
}

// The first certificate in the buffer is the one validated, the rest only help to build its chain.
// All are decoded before validation starts, so one malformed entry fails the whole call.
int KMQAX_ValidateCertChain(ZEPKM_DB_HANDLE handle, const unsigned char* buffer, long length, unsigned char* valid) {
    KM_TRACE_SCOPE("KMQAX_ValidateCertChain()");
    KM_TRACE_INFO("keyDbHandle", handle);
    if (!valid) return ZEPKM_ERR_NULL_PARAMETER;
    *valid = 0;
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!buffer || length == 0) return ZEPKM_ERR_NULL_PARAMETER;
    if (length < 0) return ZEPKM_ERR_PARAMETER;
    return KMQAX_CatchFrame([&]() -> int {
        DB_List::Item entry = DBList_get(handle);
        if (!entry.get() || !entry->getDataStore()) return ZEPKM_ERR_INVALID_DB_HANDLE;
        auto factory = KMQAX_GetAlgorithmFactory();
        if (!factory) return ZEPKM_ERR_NOT_INITIALIZED;
        const std::vector<ZEPBuffer> parts = KMQAX_SplitChainBuffer(buffer, length);
        ZEPASNCertificateContainer further(ZEP_OWNED);
        for (size_t i = 1; i < parts.size(); ++i) {
            auto c = std::make_unique<ZEPASNx509Certificate>(0);
            setAsnObjectFromDER(ZEPASNCBuffer(parts[i]), *c);
            KMQAX_CheckECNamedCurve(*c);
            // Ownership passes to the container only here; if decoding or the curve check raises,
            // the unique_ptr still frees the certificate.
            further.push_back(c.release());
        }
        ZEPASNx509Certificate certificate(0);
        // parts[0] exists because the split raises rather than return an empty list.
        setAsnObjectFromDER(ZEPASNCBuffer(parts[0]), certificate);
        KMQAX_CheckECNamedCurve(certificate);
        // The Diffie-Hellman marker names no signature: from outside, such a
        // certificate is no more than one whose signature does not verify,
        // even when the store holds the same bytes.
        if (certificate.signatureAlgorithm.algorithm.is_equal(ZEPASNOID::VALUE_DiffieHellman,
                                                              ZEPASNOID_ARCS(VALUE_DiffieHellman))) {
            // Tested here as well because KMQAX_ValidateCert would accept such a certificate if
            // the store holds it.
            entry->setValidationStatus(ZEPVAL_ERR_SIGNATURE);
            ZEP_THROW(ZEPVALException, ZEPVAL_ERR_SIGNATURE, "Diffie-Hellman marker in place of a signature");
        }
        // A self-signed certificate stands only as the stored one itself:
        // the same bytes, trusted.
        if (ZEPKRYUtility::isSelfSigned(certificate, *factory)) {
            auto store = entry->getDataStore();
            bool trusted = false;
            // Absent from the store, or stored with different bytes, gives one code; stored but
            // not trusted gives the other.
            if (!storeHolds(*store, certificate, parts[0], &trusted)) return ZEPKM_ERR_VALIDATION_KEY_ROOT_KEY_NOT_TRUSTED;
            if (!trusted) return ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED;
        }
        KMQAX_ValidateCert(entry, certificate, &further);
        *valid = 1;
        return ZEPKM_OK;
    });
}
