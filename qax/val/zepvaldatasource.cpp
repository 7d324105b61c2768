// Data sources: the abstract source, the memory source and the sources
// over a data store.
#include "zepvaldatasource.h"

#include <cstring>

#include "zepasnutility.h"
#include "zepvalinternal.h"

namespace {

// Supplies certificates and revocation lists by name, either from a source that implements the
// abstract getters or from an index in memory. In the base class the find methods call the getters
// and convert their answers into prepared records; the memory source turns this round, with its
// getters built on its own find methods, so removing those overrides would make the two call each
// other endlessly. The store sources read their store once, during construction, and then work as
// memory sources, so later changes to the store are not seen. The data is const once built and is
// shared between duplicates.
std::unique_ptr<ZEPASNx509Certificate> copyCertificate(const ZEPVALCertificate& c) {
    auto out = std::make_unique<ZEPASNx509Certificate>(0);
    // Decoding from the received bytes lets the copy start from the original encoding. A record
    // without them is encoded anew.
    if (!c.getDER().empty()) ZEPASNUtility::setDEREncoding(c.getDER(), *out);
    else ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(c.getCertificate()), *out);
    return out;
}

std::unique_ptr<ZEPASNCertificateList> copyCrl(const ZEPVALCrl& c) {
    auto out = std::make_unique<ZEPASNCertificateList>(0);
    if (!c.getDER().empty()) ZEPASNUtility::setDEREncoding(c.getDER(), *out);
    else ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(c.getCrl()), *out);
    return out;
}

// Decides between the CA and the user answer. Basic constraints settle it when they were readable.
// Otherwise the version does: 0 and 1, that is v1 and v2, cannot carry extensions and count as CA,
// while a v3 certificate (2) without them counts as a user certificate.
bool isCA(const ZEPVALCertificate& c) {
    const ZEPVALCertInfo& info = ZEPVALCertificateAccess::info(c);
    return info.hasBasicConstraints ? info.cA : info.version < 2;
}

enum class Trust { ALL, TRUSTED_ONLY };

// The store's certificates (certificate items, then key-certificate items)
// and, when wanted, its revocation lists.
std::shared_ptr<const ZEPVALSourceData> readStore(ZEPDataStore& store, Trust trust, bool withCrls) {
    auto data = std::make_shared<ZEPVALSourceData>();
    // A store that gives no iterator for a kind of item is treated as having none of that kind.
    if (auto it = store.createCertIterator()) {
        while (auto item = store.getNextCertItem(*it)) {
            if (trust == Trust::TRUSTED_ONLY && !item->isTrusted()) continue;
            // The reference belongs to the item, which lives until the end of this pass, so the
            // record must be built within the loop body.
            const ZEPBuffer& der = item->getCertificateDER();
            data->addCertificate(ZEPVALCertificate::fromDER(der.data(), der.size()));
        }
    }
    // A certificate stored both alone and with its key is kept once, since addCertificate compares
    // the bytes. Trust is tested per item, so one trusted item is enough for it to be included.
    if (auto it = store.createKeyCertIterator()) {
        while (auto item = store.getNextKeyCertItem(*it)) {
            if (trust == Trust::TRUSTED_ONLY && !item->isTrusted()) continue;
            const ZEPBuffer& der = item->getCertificateDER();
            data->addCertificate(ZEPVALCertificate::fromDER(der.data(), der.size()));
        }
    }
    if (withCrls) {
        if (auto it = store.createCrlIterator()) {
            while (auto item = store.getNextCrlItem(*it)) {
                const ZEPBuffer& der = item->getCrlDER();
                data->addCrl(ZEPVALCrl::fromDER(der.data(), der.size()));
            }
        }
    }
    return data;
}

// Hands the same store back, so the check fits into a base class initialiser and runs before the
// store is read.
ZEPDataStore& requireKeyDatabase(ZEPDataStore& store) {
    if (!store.isKindOf("ZEPDBDataStore"))
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "the store is no key database");
    return store;
}

}  // namespace

// ---- ZEPDataSource ---------------------------------------------------------------------

ZEPDataSource::~ZEPDataSource() = default;

ZEPString ZEPDataSource::getText() const { return ZEPString(); }
// A null name gives false. Each derived class tests its own name and then asks its base, so the
// chain ends here.
int ZEPDataSource::isKindOf(const char* className) const {
    return className && std::strcmp(className, "ZEPDataSource") == 0;
}
ZEPString ZEPDataSource::getInstanceName() const { return "ZEPDataSource"; }

// Appends to out without clearing it, CA certificates before user certificates. Missing answers
// and null elements are skipped. A certificate that a source returns from both getters appears
// twice.
void ZEPDataSource::findCertificates(const ZEPASNx500Name& subject, std::vector<ZEPVALCertificateRef>& out) {
    auto add = [&out](const std::unique_ptr<ZEPASNCertificateContainer>& answer) {
        if (!answer) return;
        for (size_t i = 0; i < answer->size(); ++i)
            if (const ZEPASNx509Certificate* c = (*answer)[i]) out.push_back(ZEPVALCertificate::fromObject(*c));
    };
    add(getCACertificates(subject));
    add(getUserCertificates(subject));
}

// Lists for CA certificates are asked for in addition to the ordinary ones, because a source may
// file the revocation of a CA under either.
void ZEPDataSource::findCrls(const ZEPASNx500Name& issuer, bool forCA, std::vector<ZEPVALCrlRef>& out) {
    auto add = [&out](const std::unique_ptr<ZEPASNCRLContainer>& answer) {
        if (!answer) return;
        for (size_t i = 0; i < answer->size(); ++i)
            if (const ZEPASNCertificateList* c = (*answer)[i]) out.push_back(ZEPVALCrl::fromObject(*c));
    };
    add(getCRLs(issuer));
    if (forCA) add(getARLs(issuer));
}

// ---- ZEPMemoryDataSource -------------------------------------------------------------------

ZEPMemoryDataSource::ZEPMemoryDataSource(std::shared_ptr<const ZEPVALSourceData> data) noexcept
    : m_data(std::move(data)) {}

// Takes the containers over and keeps prepared records instead of their objects, so the containers
// are gone when construction ends. A null container counts as empty.
ZEPMemoryDataSource::ZEPMemoryDataSource(std::unique_ptr<ZEPASNCertificateContainer> certificates,
                                         std::unique_ptr<ZEPASNCRLContainer> crls) {
    auto data = std::make_shared<ZEPVALSourceData>();
    if (certificates) {
        for (size_t i = 0; i < certificates->size(); ++i) {
            const ZEPASNx509Certificate* c = (*certificates)[i];
            if (!c) continue;
            // The try block encloses a single element, so one that fails is left out and the rest
            // are still added.
            try {
                data->addCertificate(ZEPVALCertificate::fromObject(*c));
            } catch (const ZEPASNException&) {
                // An object that cannot be encoded cannot be validated against.
            }
        }
    }
    if (crls) {
        for (size_t i = 0; i < crls->size(); ++i) {
            const ZEPASNCertificateList* c = (*crls)[i];
            if (!c) continue;
            // Lists are treated like the certificates above: one that raises an ASN.1 error is
            // skipped.
            try {
                data->addCrl(ZEPVALCrl::fromObject(*c));
            } catch (const ZEPASNException&) {
            }
        }
    }
    // From here on the data is reached through a pointer to const, which is what lets duplicates
    // share it.
    m_data = std::move(data);
}

// Starts from raw encodings, so the signatures remain checkable. In contrast to the container
// constructor nothing is caught: an exception for one buffer ends the construction.
ZEPMemoryDataSource::ZEPMemoryDataSource(const std::vector<ZEPBuffer>& certificates,
                                         const std::vector<ZEPBuffer>& crls) {
    auto data = std::make_shared<ZEPVALSourceData>();
    for (const ZEPBuffer& c : certificates) data->addCertificate(ZEPVALCertificate::fromDER(c.data(), c.size()));
    for (const ZEPBuffer& c : crls) data->addCrl(ZEPVALCrl::fromDER(c.data(), c.size()));
    m_data = std::move(data);
}

ZEPMemoryDataSource::~ZEPMemoryDataSource() = default;

// The copy shares the prepared records through m_data, so duplicating does not decode anything
// again.
std::unique_ptr<ZEPDataSource> ZEPMemoryDataSource::duplicate() const {
    return std::unique_ptr<ZEPDataSource>(new ZEPMemoryDataSource(*this));
}

// The returned container is never null and owns its elements; release() passes each copy to it.
// Callers may therefore change or keep the result without touching the shared records.
std::unique_ptr<ZEPASNCertificateContainer> ZEPMemoryDataSource::getCACertificates(const ZEPASNx500Name& subject) {
    auto out = std::make_unique<ZEPASNCertificateContainer>(ZEP_OWNED);
    std::vector<ZEPVALCertificateRef> found;
    findCertificates(subject, found);
    for (const auto& c : found)
        if (isCA(*c)) out->push_back(copyCertificate(*c).release());
    return out;
}

// The exact complement of getCACertificates: isCA puts every certificate found into one of the two
// answers and not into both.
std::unique_ptr<ZEPASNCertificateContainer> ZEPMemoryDataSource::getUserCertificates(const ZEPASNx500Name& subject) {
    auto out = std::make_unique<ZEPASNCertificateContainer>(ZEP_OWNED);
    std::vector<ZEPVALCertificateRef> found;
    findCertificates(subject, found);
    for (const auto& c : found)
        if (!isCA(*c)) out->push_back(copyCertificate(*c).release());
    return out;
}

// Always empty, because this source does not separate lists for CAs; getCRLs returns all lists of
// an issuer.
std::unique_ptr<ZEPASNCRLContainer> ZEPMemoryDataSource::getARLs(const ZEPASNx500Name&) {
    return std::make_unique<ZEPASNCRLContainer>(ZEP_OWNED);
}

std::unique_ptr<ZEPASNCRLContainer> ZEPMemoryDataSource::getCRLs(const ZEPASNx500Name& issuer) {
    auto out = std::make_unique<ZEPASNCRLContainer>(ZEP_OWNED);
    std::vector<ZEPVALCrlRef> found;
    findCrls(issuer, false, found);
    for (const auto& c : found) out->push_back(copyCrl(*c).release());
    return out;
}

// Nothing is fetched. The answer is an empty container and not null.
std::unique_ptr<ZEPASNObjectContainer> ZEPMemoryDataSource::getViaURI(const ZEPString&) {
    return std::make_unique<ZEPASNObjectContainer>(ZEP_OWNED);
}

int ZEPMemoryDataSource::isKindOf(const char* className) const {
    return (className && std::strcmp(className, "ZEPMemoryDataSource") == 0) || ZEPDataSource::isKindOf(className);
}
ZEPString ZEPMemoryDataSource::getInstanceName() const { return "ZEPMemoryDataSource"; }

// Looks up by canonical name, so the spelling of the subject need not match byte for byte. The
// records are handed out as shared references, without copying or decoding.
void ZEPMemoryDataSource::findCertificates(const ZEPASNx500Name& subject, std::vector<ZEPVALCertificateRef>& out) {
    auto range = m_data->bySubject.equal_range(subject.getCanonicalKey());
    for (auto it = range.first; it != range.second; ++it) out.push_back(m_data->certificates[it->second]);
}

// The CA flag is ignored, since the index holds every list under its issuer.
void ZEPMemoryDataSource::findCrls(const ZEPASNx500Name& issuer, bool, std::vector<ZEPVALCrlRef>& out) {
    auto range = m_data->byIssuer.equal_range(issuer.getCanonicalKey());
    for (auto it = range.first; it != range.second; ++it) out.push_back(m_data->crls[it->second]);
}

size_t ZEPMemoryDataSource::getCertificateCount() const noexcept { return m_data->certificates.size(); }
size_t ZEPMemoryDataSource::getCrlCount() const noexcept { return m_data->crls.size(); }

// ---- sources over a store --------------------------------------------------------------------

ZEPP12DataSource::ZEPP12DataSource(ZEPDataStore& store) : ZEPMemoryDataSource(readStore(store, Trust::ALL, true)) {}
// Copies the object and does not go back to the store, which may have changed or be gone by then.
std::unique_ptr<ZEPDataSource> ZEPP12DataSource::duplicate() const {
    return std::unique_ptr<ZEPDataSource>(new ZEPP12DataSource(*this));
}
int ZEPP12DataSource::isKindOf(const char* className) const {
    return (className && std::strcmp(className, "ZEPP12DataSource") == 0) ||
           ZEPMemoryDataSource::isKindOf(className);
}
ZEPString ZEPP12DataSource::getInstanceName() const { return "ZEPP12DataSource"; }

// The kind of store is checked while the argument is evaluated, so a store of another kind throws
// before any item is read.
ZEPDBDataSource::ZEPDBDataSource(ZEPDataStore& keyDatabase) : ZEPP12DataSource(requireKeyDatabase(keyDatabase)) {}
std::unique_ptr<ZEPDataSource> ZEPDBDataSource::duplicate() const {
    return std::unique_ptr<ZEPDataSource>(new ZEPDBDataSource(*this));
}
// Asked for "ZEPMemoryDataSource", this object fails its own test and that of ZEPP12DataSource,
// then matches in ZEPMemoryDataSource and returns true.
int ZEPDBDataSource::isKindOf(const char* className) const {
    return (className && std::strcmp(className, "ZEPDBDataSource") == 0) || ZEPP12DataSource::isKindOf(className);
}
ZEPString ZEPDBDataSource::getInstanceName() const { return "ZEPDBDataSource"; }

// Loads just the items marked as trusted and leaves revocation lists out, so getCrlCount() is 0
// here.
ZEPTrustPoints::ZEPTrustPoints(ZEPDataStore& store)
    : ZEPMemoryDataSource(readStore(store, Trust::TRUSTED_ONLY, false)) {}
std::unique_ptr<ZEPDataSource> ZEPTrustPoints::duplicate() const {
    return std::unique_ptr<ZEPDataSource>(new ZEPTrustPoints(*this));
}
int ZEPTrustPoints::isKindOf(const char* className) const {
    return (className && std::strcmp(className, "ZEPTrustPoints") == 0) || ZEPMemoryDataSource::isKindOf(className);
}
ZEPString ZEPTrustPoints::getInstanceName() const { return "ZEPTrustPoints"; }

// Combines the kind check with the trust filter of the base class; as above, the check comes
// before the reading.
ZEPDBTrustPoints::ZEPDBTrustPoints(ZEPDataStore& keyDatabase) : ZEPTrustPoints(requireKeyDatabase(keyDatabase)) {}
std::unique_ptr<ZEPDataSource> ZEPDBTrustPoints::duplicate() const {
    return std::unique_ptr<ZEPDataSource>(new ZEPDBTrustPoints(*this));
}
int ZEPDBTrustPoints::isKindOf(const char* className) const {
    return (className && std::strcmp(className, "ZEPDBTrustPoints") == 0) || ZEPTrustPoints::isKindOf(className);
}
ZEPString ZEPDBTrustPoints::getInstanceName() const { return "ZEPDBTrustPoints"; }
