// Method descriptions, validators, the validation manager and the initial
// policy of a stored certificate.
#include "zepval.h"

#include "zepasnutility.h"
#include "zeputility_store.h"
#include "zepvalinternal.h"

// ---- ZEPVALMethod ------------------------------------------------------------------------------

ZEPVALMethod::ZEPVALMethod(Kind kind, const ZEPDataSourceSet* trusted, const ZEPDataSourceSet* intermediate,
                           const ZEPDataSourceSet* revocation, const ZEPKRYAlgorithmFactory* factory)
    : m_kind(kind), m_trusted(trusted), m_intermediate(intermediate), m_revocation(revocation),
      m_initialPolicy(std::make_unique<ZEPASNx509Extension>(0)) {
    // A method never exists without a factory: the throw ends construction, so code that holds a
    // method can use m_factory without a null test.
    if (!factory) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "no algorithm factory");
    // The method keeps its own clone, so the caller's factory need not outlive it. Copies of the
    // method share this one const clone.
    m_factory = std::shared_ptr<const ZEPKRYAlgorithmFactory>(factory->clone());
}

// The source sets are copied as bare pointers, so both methods refer to the same sets and those
// must outlive both. The factory is shared. The texts are not taken over, since they belong to the
// last validation run with the other method.
ZEPVALMethod::ZEPVALMethod(const ZEPVALMethod& other)
    : m_kind(other.m_kind), m_trusted(other.m_trusted), m_intermediate(other.m_intermediate),
      m_revocation(other.m_revocation), m_factory(other.m_factory), m_options(other.m_options),
      m_initialPolicy(std::make_unique<ZEPASNx509Extension>(0)) {
    // The policy is copied by a DER round trip. When the other method has none there is nothing to
    // encode, and the new extension stays absent.
    if (other.m_initialPolicy->is_present())
        ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(*other.m_initialPolicy), *m_initialPolicy);
}

ZEPVALMethod::~ZEPVALMethod() = default;

ZEPString ZEPVALMethod::getText() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_text;
}

ZEPString ZEPVALMethod::getDetailText() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_detail;
}

// Both texts change under one lock, but the two getters lock separately, so a getText followed by
// a getDetailText is not one snapshot while another thread validates.
void ZEPVALMethod::setTexts(const ZEPString& text, const ZEPString& detail) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_text = text;
    m_detail = detail;
}

ZEPVALMethod::X509::X509(const ZEPDataSourceSet* trusted, const ZEPDataSourceSet* intermediate,
                         const ZEPDataSourceSet* revocation, const ZEPKRYAlgorithmFactory* factory)
    : ZEPVALMethod(KIND_X509, trusted, intermediate, revocation, factory) {}
// Keeps the concrete type when the caller knows only the base class, as ZEPValidator::create does.
// X509 here is the nested class, not the OpenSSL type.
std::unique_ptr<ZEPVALMethod> ZEPVALMethod::X509::clone() const { return std::make_unique<X509>(*this); }

ZEPVALMethod::PKIX::PKIX(const ZEPDataSourceSet* trusted, const ZEPDataSourceSet* intermediate,
                         const ZEPDataSourceSet* revocation, const ZEPKRYAlgorithmFactory* factory)
    : ZEPVALMethod(KIND_PKIX, trusted, intermediate, revocation, factory) {}
std::unique_ptr<ZEPVALMethod> ZEPVALMethod::PKIX::clone() const { return std::make_unique<PKIX>(*this); }

// ---- ZEPValidator ----------------------------------------------------------------------------------

struct ZEPValidator::Sources : ZEPVALSources {
    // The sets of the validator's own description point here.
    ZEPDataSourceSet trustedSet, intermediateSet, revocationSet;
};

// Defaulted below the definition of Sources, so that the type is complete where the members are
// built and destroyed.
ZEPValidator::ZEPValidator() = default;
ZEPValidator::~ZEPValidator() = default;

namespace {

// Copies the sources in order: the vector owns the duplicates and the set only points at them, so
// the two must live together. A null set gives none, and null entries are skipped.
void duplicateInto(const ZEPDataSourceSet* from, std::vector<std::unique_ptr<ZEPDataSource>>& to,
                   ZEPDataSourceSet& set) {
    if (!from) return;
    for (ZEPDataSource* s : *from) {
        if (!s) continue;
        to.push_back(s->duplicate());
        // The source itself does not move when the vector grows, only its unique_ptr does, so the
        // pointer in the set stays valid.
        set.add(to.back().get());
    }
}

}  // namespace

// Gives the validator its own sources and its own method description, so that the caller's sets
// and method are not read again after the return.
std::unique_ptr<ZEPValidator> ZEPValidator::create(const ZEPVALMethod& method) {
    std::unique_ptr<ZEPValidator> v(new ZEPValidator());
    v->m_sources = std::make_unique<Sources>();
    Sources& s = *v->m_sources;
    duplicateInto(method.getTrustedSources(), s.trusted, s.trustedSet);
    duplicateInto(method.getIntermediateSources(), s.intermediate, s.intermediateSet);
    duplicateInto(method.getRevocationSources(), s.revocation, s.revocationSet);
    // The clone still points at the caller's sets, so the three assignments below must follow it.
    // They also turn a null set of the caller into an empty one.
    v->m_method = method.clone();
    v->m_method->m_trusted = &s.trustedSet;
    v->m_method->m_intermediate = &s.intermediateSet;
    v->m_method->m_revocation = &s.revocationSet;
    return v;
}

// m_method points at this validator's own sets, so create duplicates those sources again and the
// copy shares none of these source objects.
std::unique_ptr<ZEPValidator> ZEPValidator::clone() const { return create(*m_method); }

ZEPVALResult ZEPValidator::validate(const ZEPVALCertificateRef& certificate,
                                    const std::vector<ZEPVALCertificateRef>& further) const {
    ZEPVALResult result = ZEPVALRunValidation(*m_method, *m_sources, certificate, further);
    // Although validate is const, it replaces the texts of the method. With several threads the
    // texts are those of the run that stored them last; the returned result belongs to its caller
    // alone.
    m_method->setTexts(result.status == 0 ? result.anchorSubject : ZEPString(), result.detail);
    return result;
}

namespace {

// Null entries are dropped, so positions may shift: a container of A, null, B gives two
// references.
std::vector<ZEPVALCertificateRef> wrapFurther(const ZEPASNCertificateContainer* further) {
    std::vector<ZEPVALCertificateRef> out;
    if (!further) return out;
    for (size_t i = 0; i < further->size(); ++i)
        if (const ZEPASNx509Certificate* c = (*further)[i]) out.push_back(ZEPVALCertificate::fromObject(*c));
    return out;
}

}  // namespace

ZEPVALResult ZEPValidator::validate(const ZEPASNx509Certificate& certificate,
                                    const ZEPASNCertificateContainer* further) const {
    return validate(ZEPVALCertificate::fromObject(certificate), wrapFurther(further));
}

// ---- ZEPVALManager -------------------------------------------------------------------------------------

ZEPVALManager::ZEPVALManager(ZEPValidatorContainer* validators, Ownership ownership) : m_validators(validators) {
    // m_validators is never null after construction. Without a container the manager owns an empty
    // one, whatever ownership says.
    if (!validators) {
        m_owned = std::make_unique<ZEPValidatorContainer>(1);
        m_validators = m_owned.get();
    } else if (ownership == OWNED) {
        // Only OWNED hands the container over; otherwise it is borrowed and must outlive the
        // manager.
        m_owned.reset(validators);
    }
}

ZEPVALManager::~ZEPVALManager() = default;

std::unique_ptr<ZEPVALManager> ZEPVALManager::clone() const {
    auto copies = std::make_unique<ZEPValidatorContainer>(1);
    // The copy owns its container even when this manager merely borrows one.
    for (const ZEPValidator* v : *m_validators) copies->add(v->clone().release());
    return std::make_unique<ZEPVALManager>(copies.release(), OWNED);
}

int ZEPVALManager::validateCertificate(const ZEPVALCertificateRef& certificate,
                                       const std::vector<ZEPVALCertificateRef>& further) {
    // Without this test an empty manager would fall through the loop and return 0, accepting every
    // certificate.
    if (m_validators->empty()) return ZEPVAL_ERR_NO_VALIDATOR;
    for (const ZEPValidator* v : *m_validators) {
        const int status = v->validate(certificate, further).status;
        // Every validator must accept. Statuses 0, 5, 7 would give 5, and the third validator
        // would not run.
        if (status != 0) return status;
    }
    return 0;
}

int ZEPVALManager::validateCertificate(const ZEPASNx509Certificate& certificate,
                                       const ZEPASNCertificateContainer* further) {
    return validateCertificate(ZEPVALCertificate::fromObject(certificate), wrapFurther(further));
}

std::pair<ZEPSharedPtr<ZEPASNCertificateContainer>, int> ZEPVALManager::validateCertificateChain(
    const ZEPASNx509Certificate& certificate, const ZEPASNCertificateContainer* further) {
    if (m_validators->empty()) return {ZEPSharedPtr<ZEPASNCertificateContainer>(), ZEPVAL_ERR_NO_VALIDATOR};
    // Wrapped once, outside the loop, so that all validators work on the same wrapped objects and
    // the caches in them.
    const ZEPVALCertificateRef target = ZEPVALCertificate::fromObject(certificate);
    const std::vector<ZEPVALCertificateRef> more = wrapFurther(further);
    int status = 0;
    ZEPVALResult first;
    bool haveFirst = false;
    for (const ZEPValidator* v : *m_validators) {
        ZEPVALResult r = v->validate(target, more);
        // The chain comes from the first validator alone; later ones can only change the status.
        // If the first returns 0 and the second 7, the caller gets the first one's path together
        // with 7.
        if (!haveFirst) {
            first = std::move(r);
            haveFirst = true;
            status = first.status;
        } else if (status == 0) {
            status = r.status;
        }
        if (status != 0) break;
    }
    ZEPSharedPtr<ZEPASNCertificateContainer> chain(new ZEPASNCertificateContainer(ZEP_OWNED));
    for (const ZEPVALCertificateRef& c : first.path) {
        auto copy = std::make_unique<ZEPASNx509Certificate>(0);
        // The received bytes are preferred, so the copy is decoded from exactly what arrived. A
        // certificate without them is encoded first.
        if (!c->getDER().empty()) ZEPASNUtility::setDEREncoding(c->getDER(), *copy);
        else ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(c->getCertificate()), *copy);
        chain->push_back(copy.release());
    }
    return {chain, status};
}

// ---- the initial policy of a stored certificate ------------------------------------------------------------

bool ZEPUtility::FindInitialPolicyCert(ZEPASNx509Extension& extension, ZEPDataStore& store, const ZEPString& label) {
    // Declared at function level so that whatever findItem places in it lives until the extension
    // has been copied out below.
    std::unique_ptr<ZEPStoreItem> holder;
    ZEPCertItem* certItem = nullptr;
    ZEPKeyCertItem* keyCertItem = nullptr;
    if (!ZEPUtility::findItem(store, label, holder, &certItem, &keyCertItem, nullptr, nullptr, nullptr)) return false;
    const ZEPASNx509Certificate* certificate = certItem ? &certItem->getCertificate()
                                               : keyCertItem ? &keyCertItem->getCertificate()
                                                             : nullptr;
    // Both item pointers stay null when the label names another kind of item. The extensions are
    // optional, so their value is read only after is_present.
    if (!certificate || !certificate->tbsCertificate.extensions.is_present()) return false;
    const ZEPASNx509Extension* found =
        ZEPASNUtility::getExtension(certificate->tbsCertificate.extensions.value, ZEPASNOID::VALUE_CertificatePolicies,
                                    ZEPASNOID_ARCS(VALUE_CertificatePolicies));
    if (!found) return false;
    // The only write to the caller's extension: on every return of false before this it is
    // untouched.
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(*found), extension);
    return true;
}
