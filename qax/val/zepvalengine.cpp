// Path building and the checks of a path (RFC 5280, 6.1 and 6.3).
//
// The builder walks from the target towards an anchor, depth first, trying
// the candidate issuers of each certificate in rank order; a candidate whose
// key does not verify the certificate ends that branch at once. A path that
// reaches an anchor is checked whole; the first that passes is the result.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "zepasnrfc2253.h"
#include "zepasnutility.h"
#include "zepkryutility_asn.h"
#include "zepvalinternal.h"

namespace {

using Info = ZEPVALCertInfo;
using Ref = ZEPVALCertificateRef;

const Info& info(const Ref& c) { return ZEPVALCertificateAccess::info(*c); }

// Compares the encodings byte for byte, so two objects loaded from different sources count as one
// certificate. If either has no stored DER, the decoded structures are compared instead.
bool sameDER(const ZEPVALCertificate& a, const ZEPVALCertificate& b) {
    if (&a == &b) return true;
    const ZEPBuffer& x = a.getDER();
    const ZEPBuffer& y = b.getDER();
    if (x.empty() || y.empty()) return a.getCertificate().compare(b.getCertificate()) == 0;
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
}

// An undisplayable name gives an empty string instead of a ZEPException. The text is used for
// messages and anchorSubject, and validate also calls this outside its try block, where an
// exception would reach the caller.
ZEPString subjectText(const ZEPVALCertificate& c) {
    try {
        return ZEPASNUtility::getRFC2253String(c.getCertificate().tbsCertificate.subject, false, ZEPASN_STRREP_UTF8);
    } catch (const ZEPException&) {
        return ZEPString();
    }
}

// The key of a SubjectPublicKeyInfo given as DER, cached with the record
// that signs with it.
ZEPKRYKey keyFor(ZEPVALKeyCache& cache, const std::string& spki, const ZEPKRYAlgorithmFactory& factory) {
    // A parsed key belongs to the library context of the factory that made it, so the context's
    // address is part of the slot and a key is not handed to a factory with another context.
    const std::string slot = spki + '\0' + std::to_string(reinterpret_cast<uintptr_t>(factory.getLibCtx()));
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        for (const auto& k : cache.keys)
            if (k.first == slot) return k.second;
    }
    ZEPKRYKey key;
    try {
        key = ZEPKRYKey::fromPublicKeyInfo(spki.data(), spki.size(), factory);
    } catch (const ZEPKRYException&) {
        // A key that cannot be parsed comes back as an empty key and is not cached, so the next
        // call parses it again.
        return ZEPKRYKey();
    }
    std::lock_guard<std::mutex> lock(cache.mutex);
    // At most 8 keys are kept and none is evicted; later ones are parsed on each call. Two threads
    // that miss together may both add the same slot, which is harmless because lookup takes the
    // first match.
    if (cache.keys.size() < 8) cache.keys.emplace_back(slot, key);
    return key;
}

// A signed object's signature under a signer's key, remembered with the
// object (its bytes never change).
int verifyCached(const ZEPVALSignedPart& part, ZEPVALKeyCache& objectCache, ZEPVALKeyCache& signerCache,
                 const std::string& signerSpki, const ZEPKRYAlgorithmFactory& factory) {
    // The mode letter keeps results apart because a signature accepted outside FIPS mode may be
    // refused inside it. The signer's whole SPKI is in the slot, so a DSA key with inherited
    // parameters has its own entry, separate from the bare key.
    const std::string slot = signerSpki + (factory.isFIPSMode() ? 'F' : 'N');
    {
        // The lock is released before keyFor runs. selfSigned passes the same cache as object and
        // signer, and std::mutex is not recursive, so holding it across keyFor would lock the same
        // mutex twice.
        std::lock_guard<std::mutex> lock(objectCache.mutex);
        auto it = objectCache.signatureResults.find(slot);
        if (it != objectCache.signatureResults.end()) return it->second ? 0 : ZEPVAL_ERR_SIGNATURE;
    }
    const ZEPKRYKey key = keyFor(signerCache, signerSpki, factory);
    const int status = ZEPVALCheckSignature(part, key, factory);
    std::lock_guard<std::mutex> lock(objectCache.mutex);
    // The map keeps just pass or fail, up to 16 entries, so a remembered failure is reported as
    // ZEPVAL_ERR_SIGNATURE. When two threads compute the same slot, emplace keeps the first
    // result.
    if (objectCache.signatureResults.size() < 16) objectCache.signatureResults.emplace(slot, status == 0);
    return status;
}

// The SubjectPublicKeyInfo of a DSA key without parameters, with the
// parameters it inherits.
std::string withParameters(const Info& key, const ZEPBuffer& parameters) {
    // Works on a decoded copy and leaves the certificate's own data alone. If decoding, setting
    // the parameters or encoding fails, the caller gets the key as it stood, still without
    // parameters.
    ZEPASNSubjectPublicKeyInfo spki(0);
    if (ZEPASNUtility::decode(key.spki.data(), key.spki.size(), spki) != 0) return key.spki;
    if (spki.algorithm.parameters.set_value(parameters.data(), parameters.size()) != 0) return key.spki;
    ZEPBuffer der;
    if (spki.get_encoding(der) != 0) return key.spki;
    return std::string(reinterpret_cast<const char*>(der.data()), der.size());
}

// The failure to report if no path passes. A status of 0 means nothing has been recorded yet, and
// reachedAnchor ranks failures: one on a path that got to an anchor says more than one on a branch
// that ended early.
struct Failure {
    int status = 0;
    bool reachedAnchor = false;
    std::vector<Ref> path;  // target first
    ZEPString detail;
};

const char* reasonOf(int status) {
    switch (status) {
        case ZEPVAL_ERR_UNTRUSTED_ROOT: return "self-signed certificate not trusted";
        case ZEPVAL_ERR_NO_ISSUER: return "issuer certificate not found";
        case ZEPVAL_ERR_SIGNATURE: return "signature does not verify";
        case ZEPVAL_ERR_NOT_YET_VALID: return "certificate not yet valid";
        case ZEPVAL_ERR_EXPIRED: return "certificate expired";
        case ZEPVAL_ERR_CRITICAL_EXTENSION: return "unknown critical extension";
        case ZEPVAL_ERR_NOT_CA: return "issuer is not a CA";
        case ZEPVAL_ERR_PATH_LENGTH: return "path length constraint exceeded";
        case ZEPVAL_ERR_REVOKED: return "certificate revoked";
        case ZEPVAL_ERR_NO_CRL: return "no usable revocation list";
        default: return "certificate not valid";
    }
}

// The state of one validation. It keeps references to the method, sources, further certificates
// and required anchor, so these must outlive it, and the method's algorithm factory must not be
// null. m_budget counts down and is never reset, so a new validation needs a new Run.
class Run {
public:
    Run(const ZEPVALMethod& method, const ZEPVALSources& sources, const std::vector<Ref>& further, int64_t now,
        unsigned crlDepth, const Ref* requiredAnchor)
        : m_method(method), m_sources(sources), m_further(further), m_options(method.options()),
          m_factory(*method.getAlgorithmFactory()), m_pkix(method.getKind() == ZEPVALMethod::KIND_PKIX), m_now(now),
          m_crlDepth(crlDepth), m_requiredAnchor(requiredAnchor) {}

    ZEPVALResult validate(const Ref& target);

private:
    struct Candidate {
        Ref cert;
        bool anchor;
        int rank;
    };

    // Looks up trusted certificates by subject name, then demands the same certificate. A
    // certificate that merely shares an anchor's name is not an anchor.
    bool isAnchorCert(const Ref& c) {
        std::vector<Ref> found;
        for (const auto& s : m_sources.trusted) s->findCertificates(c->getCertificate().tbsCertificate.subject, found);
        for (const auto& a : found)
            if (sameDER(*a, *c)) return allowedAnchor(a);
        return false;
    }
    // Without a required anchor any trusted certificate may end the path. A nested run for the
    // signer of a revocation list sets one, which ties that signer to the anchor of the path being
    // checked.
    bool allowedAnchor(const Ref& a) const { return !m_requiredAnchor || sameDER(**m_requiredAnchor, *a); }

    // Equal subject and issuer names are not enough, since a CA may issue a certificate to itself
    // under a new key. The cheap name test comes first, and the signature is verified only when it
    // passes.
    bool selfSigned(const Ref& c) {
        const Info& i = info(c);
        if (!i.selfIssued) return false;
        return verifyCached(i.signedPart, i.cache, i.cache, i.spki, m_factory) == 0;
    }

    std::vector<Candidate> candidates(const std::vector<Ref>& path);
    bool build(std::vector<Ref>& path, Failure& best);
    void offer(Failure& best, int status, bool reached, const std::vector<Ref>& path, const Ref& at);
    int checkPath(const std::vector<Ref>& path, ZEPString& detail);
    int checkRevocation(const Ref& cert, const Ref& issuer, const std::string& issuerSpki, const Ref& anchor,
                        ZEPString& detail);
    bool crlInScope(const ZEPVALCrl& crl, const Ref& cert);
    bool crlSigned(const ZEPVALCrl& crl, const Ref& issuer, const std::string& issuerSpki, const Ref& anchor);
    int checkPolicies(const std::vector<Ref>& path);
    int checkNameConstraints(const std::vector<Ref>& path);

    const ZEPVALMethod& m_method;
    const ZEPVALSources& m_sources;
    const std::vector<Ref>& m_further;
    const ZEPVALMethod::Options& m_options;
    const ZEPKRYAlgorithmFactory& m_factory;
    bool m_pkix;
    int64_t m_now;
    unsigned m_crlDepth;
    const Ref* m_requiredAnchor;
    int m_budget = 512;  // signature checks of candidates per validation
};

// The first failure stays, with one exception: a failure that reached an anchor replaces one that
// did not. Example: "issuer certificate not found" on one branch gives way to "signature does not
// verify" against an anchor, and after that nothing replaces it.
void Run::offer(Failure& best, int status, bool reached, const std::vector<Ref>& path, const Ref& at) {
    if (best.status != 0 && (best.reachedAnchor || !reached)) return;
    best.status = status;
    best.reachedAnchor = reached;
    best.path = path;
    best.detail = ZEPString(reasonOf(status)) + ": " + subjectText(*at);
}

// Collects the possible issuers of the last certificate in path from trusted sources, intermediate
// sources and the further certificates, and sorts them by how likely they are to fit. No signature
// is checked here; build does that.
std::vector<Run::Candidate> Run::candidates(const std::vector<Ref>& path) {
    const Ref& cur = path.back();
    const Info& ci = info(cur);
    const ZEPASNx500Name& issuerName = cur->getCertificate().tbsCertificate.issuer;
    std::vector<Candidate> out;
    auto consider = [&](const Ref& c, bool anchor) {
        // Sources are asked by name, but m_further is added unfiltered, so the name comparison
        // here is what keeps unrelated certificates out.
        if (info(c).subjectKey != ci.issuerKey) return;
        // A certificate already in the path is not used again. Without this, two CAs that certify
        // each other would send build round in circles until the length limit.
        for (const Ref& p : path)
            if (sameDER(*p, *c)) return;
        for (Candidate& o : out)
            if (sameDER(*o.cert, *c)) {
                o.anchor = o.anchor || anchor;
                return;
            }
        if (anchor && !allowedAnchor(c)) anchor = false;
        // Rank 0 is a matching key identifier, 1 means that one side has none to compare, and 2 is
        // a mismatch. A mismatch is still tried, last, unless requireKeyIdMatch drops it, because
        // the signature decides in the end.
        int rank = 1;
        if (ci.hasAkidKeyId && info(c).hasSkid) rank = ci.akidKeyId == info(c).skid ? 0 : 2;
        if (rank == 2 && m_options.requireKeyIdMatch) return;
        out.push_back({c, anchor, rank});
    };
    std::vector<Ref> found;
    for (const auto& s : m_sources.trusted) s->findCertificates(issuerName, found);
    for (const Ref& c : found) consider(c, true);
    found.clear();
    for (const auto& s : m_sources.intermediate) s->findCertificates(issuerName, found);
    for (const Ref& c : m_further) found.push_back(c);
    for (const Ref& c : found) consider(c, false);
    // Used for ordering alone. A candidate outside its validity period stays in the list, and
    // checkPath rejects it if it ends up in a path whose dates are checked.
    auto timely = [this](const Ref& c) {
        const Info& i = info(c);
        return i.timesOk && i.notBefore <= m_now && m_now <= i.notAfter;
    };
    // Example: an anchor of rank 1 comes after an intermediate of rank 0, but before an
    // intermediate of rank 1. With equal rank and kind, timely certificates go first, and the
    // stable sort keeps source order for the rest.
    std::stable_sort(out.begin(), out.end(), [&](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.anchor != b.anchor) return a.anchor;
        return timely(a.cert) && !timely(b.cert);
    });
    return out;
}

// Extends path by one issuer and recurses. On success path holds the whole chain, target first and
// anchor last; on failure it is back to what the caller passed, and best may hold a reason.
bool Run::build(std::vector<Ref>& path, Failure& best) {
    // This is a copy on purpose: path grows below, and a reference into the vector could dangle
    // once it reallocates.
    const Ref cur = path.back();
    if (path.size() > ZEPVAL_MAX_PATH_LENGTH) {
        offer(best, ZEPVAL_ERR_INVALID, false, path, cur);
        return false;
    }
    std::vector<Candidate> cands = candidates(path);
    if (cands.empty()) {
        offer(best, info(cur).selfIssued ? ZEPVAL_ERR_UNTRUSTED_ROOT : ZEPVAL_ERR_NO_ISSUER, false, path, cur);
        return false;
    }
    for (const Candidate& cand : cands) {
        // The budget is shared by all recursion levels of this run. Once it is below zero, the
        // callers' loops stop at their next candidate too, so a dense web of cross-certificates
        // cannot make the search explode.
        if (--m_budget < 0) {
            offer(best, ZEPVAL_ERR_INVALID, false, path, cur);
            return false;
        }
        const Info& ki = info(cand.cert);
        // A DSA key without parameters inherits them from its own issuer:
        // its signatures are checked once the whole path is known.
        if (!(ki.dsaKey && ki.keyWithoutParameters)) {
            const Info& ci = info(cur);
            const int st = verifyCached(ci.signedPart, ci.cache, ki.cache, ki.spki, m_factory);
            if (st != 0) {
                std::vector<Ref> tried = path;
                tried.push_back(cand.cert);
                offer(best, st, cand.anchor, tried, cur);
                continue;
            }
        }
        path.push_back(cand.cert);
        if (cand.anchor) {
            ZEPString detail;
            const int st = checkPath(path, detail);
            if (st == 0) return true;
            // The same precedence as in offer, written out because checkPath has already composed
            // a detail that names the certificate at fault. The search then goes on, as another
            // issuer may still give a path that passes.
            if (best.status == 0 || !best.reachedAnchor) {
                best.status = st;
                best.reachedAnchor = true;
                best.path = path;
                best.detail = detail;
            }
        } else if (selfSigned(cand.cert)) {
            offer(best, ZEPVAL_ERR_UNTRUSTED_ROOT, false, path, cand.cert);
        } else if (build(path, best)) {
            return true;
        }
        path.pop_back();
    }
    return false;
}

// Handles the two cases that need no search, a target that is itself an anchor and a self-signed
// target that is not, and leaves the rest to build. ZEPExceptions from this part become a result
// and do not reach the caller.
ZEPVALResult Run::validate(const Ref& target) {
    ZEPVALResult result;
    std::vector<Ref> path{target};
    Failure best;
    bool ok = false;
    try {
        if (isAnchorCert(target)) {
            ZEPString detail;
            const int st = checkPath(path, detail);
            if (st == 0) ok = true;
            else best = Failure{st, true, path, detail};
        } else if (selfSigned(target)) {
            offer(best, ZEPVAL_ERR_UNTRUSTED_ROOT, false, path, target);
        } else {
            ok = build(path, best);
        }
    } catch (const ZEPException& e) {
        // A source that fails fails the validation with its number.
        result.status = e.getError() ? e.getError() : ZEPVAL_ERR_INVALID;
        result.detail = e.getText();
        result.path = {target};
        return result;
    }
    if (ok) {
        result.status = 0;
        // Inside Run a path starts with the target; the result is turned round so that it starts
        // with the anchor. Failed paths are reversed in the same way.
        result.path.assign(path.rbegin(), path.rend());
        result.anchorSubject = subjectText(*path.back());
        return result;
    }
    result.status = best.status ? best.status : ZEPVAL_ERR_INVALID;
    result.path.assign(best.path.rbegin(), best.path.rend());
    result.detail = best.detail;
    return result;
}

// ---- the checks of a whole path ------------------------------------------------------------

int Run::checkPath(const std::vector<Ref>& path, ZEPString& detail) {
    const size_t last = path.size() - 1;  // the anchor
    const Ref& anchor = path[last];
    const Info& ai = info(anchor);
    auto fail = [&detail](int status, const Ref& at) {
        detail = ZEPString(reasonOf(status)) + ": " + subjectText(*at);
        return status;
    };
    auto validity = [this](const Info& i) -> int {
        if (!i.timesOk) return ZEPVAL_ERR_INVALID;
        if (m_now < i.notBefore) return ZEPVAL_ERR_NOT_YET_VALID;
        if (m_now > i.notAfter) return ZEPVAL_ERR_EXPIRED;
        return 0;
    };

    // A target that is itself an anchor stands on its own trust: it has no
    // issuer to check, and it need not be a CA; only its validity counts.
    if (m_options.checkAnchorValidity || last == 0)
        if (int st = validity(ai)) return fail(st, anchor);
    if (last == 0) return 0;

    // The keys that sign each level, with inherited DSA parameters.
    std::vector<std::string> signerSpki(path.size());
    // Empty parameters mean that there is nothing to inherit. An anchor that lacks its own DSA
    // parameters therefore leaves the keys below it without any, until a certificate brings its
    // own.
    ZEPBuffer working = ai.keyWithoutParameters ? ZEPBuffer() : ai.keyParameters;
    bool workingDsa = ai.dsaKey;
    signerSpki[last] = ai.spki;
    // Goes from the certificate below the anchor down to the target, since each key may depend on
    // the one above. Example: anchor with DSA parameters P, CA without, target: signerSpki[1]
    // becomes the CA key with P, and the next round verifies the target with it.
    for (size_t k = last; k-- > 0;) {
        const Info& ci = info(path[k]);
        const Info& ii = info(path[k + 1]);
        // This is the signature check that build put off. Other signatures were already verified
        // there, before the path reached this point.
        if (ii.dsaKey && ii.keyWithoutParameters) {
            if (!workingDsa || working.empty()) return fail(ZEPVAL_ERR_SIGNATURE, path[k]);
            const int st = verifyCached(ci.signedPart, ci.cache, ii.cache, signerSpki[k + 1], m_factory);
            if (st) return fail(st, path[k]);
        }
        if (ci.dsaKey && ci.keyWithoutParameters) {
            // working and workingDsa stay unchanged in this branch, so several keys in a row
            // without parameters all inherit from the same certificate above them.
            signerSpki[k] = workingDsa && !working.empty() ? withParameters(ci, working) : ci.spki;
        } else {
            signerSpki[k] = ci.spki;
            working = ci.keyWithoutParameters ? ZEPBuffer() : ci.keyParameters;
            workingDsa = ci.dsaKey;
        }
    }

    // The number of further non-self-issued CAs allowed, starting at the number of certificates
    // below the anchor, which can never run out by itself. From here it is only lowered.
    size_t maxPath = last;
    // An anchor is trusted for its name and key, so its own constraints bind the path only when
    // the option asks for it. An anchor without basic constraints passes even then.
    if (m_options.applyAnchorConstraints && ai.hasBasicConstraints) {
        if (!ai.cA) return fail(ZEPVAL_ERR_NOT_CA, anchor);
        if (ai.pathLen >= 0 && static_cast<size_t>(ai.pathLen) < maxPath) maxPath = static_cast<size_t>(ai.pathLen);
    }
    for (size_t k = last; k-- > 0;) {
        const Ref& c = path[k];
        const Info& ci = info(c);
        if (int st = validity(ci)) return fail(st, c);
        if (ci.badExtension) return fail(ZEPVAL_ERR_INVALID, c);
        if (m_pkix && ci.unknownCritical) return fail(ZEPVAL_ERR_CRITICAL_EXTENSION, c);
        // The target issues nothing in this path, so the CA, key usage and path length checks
        // below do not apply to it.
        if (k == 0) break;
        // c issues path[k - 1].
        if (!ci.hasBasicConstraints || !ci.cA) return fail(ZEPVAL_ERR_NOT_CA, c);
        if (m_pkix && ci.hasKeyUsage && !(ci.keyUsage & (1u << ZEPASNXKeyUsage::KEY_CERT_SIGN)))
            return fail(ZEPVAL_ERR_INVALID, c);
        // Example: target, CA2, CA1, anchor gives maxPath 3. CA1 takes it to 2, and its pathLen of
        // 0 lowers it to 0; CA2 then fails with ZEPVAL_ERR_PATH_LENGTH. If CA2 were self-issued,
        // it would not count and would pass.
        if (!ci.selfIssued) {
            if (maxPath == 0) return fail(ZEPVAL_ERR_PATH_LENGTH, c);
            --maxPath;
        }
        if (ci.pathLen >= 0 && static_cast<size_t>(ci.pathLen) < maxPath) maxPath = static_cast<size_t>(ci.pathLen);
    }
    if (m_pkix) {
        if (int st = checkNameConstraints(path)) return fail(st, path[0]);
        if (int st = checkPolicies(path)) return fail(st, path[0]);
    }
    // Revocation comes last, as it may look up lists and start nested runs. It goes from the top
    // down, so a CA is cleared before the certificates it issued, and the anchor itself is not
    // checked. checkRevocation fills detail, so fail is not used.
    for (size_t k = last; k-- > 0;)
        if (int st = checkRevocation(path[k], path[k + 1], signerSpki[k + 1], anchor, detail)) return st;
    return 0;
}

// ---- revocation ------------------------------------------------------------------------------

bool matchesAny(const ZEPVALNameKeys& a, const ZEPVALNameKeys& b) {
    for (const auto& x : a)
        for (const auto& y : b)
            if (x == y) return true;
    return false;
}

// Decides whether a list speaks for this certificate at all. A list out of scope must neither
// clear nor revoke it.
bool Run::crlInScope(const ZEPVALCrl& crl, const Ref& cert) {
    const Info& ci = info(cert);
    const bool isCA = ci.hasBasicConstraints && ci.cA;
    if (crl.onlyUserCerts && isCA) return false;
    if (crl.onlyCACerts && !isCA) return false;
    // A list that names no distribution point covers all certificates of its kind from the issuer,
    // so the certificate's own distribution points do not matter.
    if (!crl.hasIdp || !crl.idp.hasName) return true;
    // The list covers one distribution point: the certificate must name it.
    const ZEPVALNameKeys idpNames = ZEPVALResolveNames(crl.idp, crl.getCrl().tbsCertList.issuer);
    const ZEPASNx500Name& issuer = cert->getCertificate().tbsCertificate.issuer;
    for (const ZEPVALDistPoint& dp : ci.distributionPoints) {
        if (dp.hasCrlIssuer || dp.hasReasons) continue;  // indirect and partitioned lists are not read
        if (!dp.hasName) return true;
        if (matchesAny(ZEPVALResolveNames(dp, issuer), idpNames)) return true;
    }
    return false;
}

// Tries the key of the certificate's issuer first, with any inherited DSA parameters. If that
// fails, it looks for another certificate under the list issuer's name, which happens when a CA
// signs lists with a separate key or has renewed its key.
bool Run::crlSigned(const ZEPVALCrl& crl, const Ref& issuer, const std::string& issuerSpki, const Ref& anchor) {
    auto canSign = [this](const Info& i) {
        return !(m_pkix && i.hasKeyUsage && !(i.keyUsage & (1u << ZEPASNXKeyUsage::CRL_SIGN)));
    };
    const Info& ii = info(issuer);
    if (canSign(ii) && verifyCached(crl.signedPart, crl.cache, ii.cache, issuerSpki, m_factory) == 0) return true;
    // Another key of the issuer's name, whose own path ends at the same anchor.
    std::vector<Ref> found;
    const ZEPASNx500Name& name = crl.getCrl().tbsCertList.issuer;
    for (const auto& s : m_sources.trusted) s->findCertificates(name, found);
    for (const auto& s : m_sources.intermediate) s->findCertificates(name, found);
    for (const Ref& c : m_further)
        if (info(c).subjectKey == crl.issuerKey) found.push_back(c);
    for (const Ref& signer : found) {
        const Info& si = info(signer);
        // A DSA key without parameters is skipped here because its parameters are known only
        // within a path, and none has been built for this signer yet.
        if (sameDER(*signer, *issuer) || !canSign(si) || (si.dsaKey && si.keyWithoutParameters)) continue;
        if (verifyCached(crl.signedPart, crl.cache, si.cache, si.spki, m_factory) != 0) continue;
        if (sameDER(*signer, *anchor)) return true;
        // Validating a signer can need lists whose signers need validating in turn. The outer run
        // has depth 0 and nested runs 1 and 2; at depth 2 a signer counts only if it is the issuer
        // or the anchor itself.
        if (m_crlDepth >= 2) continue;
        // The signature alone proves nothing about the signer's standing, so the signer gets a
        // full validation, revocation included, at the same time and against the same anchor.
        Run sub(m_method, m_sources, m_further, m_now, m_crlDepth + 1, &anchor);
        if (sub.validate(signer).status == 0) return true;
    }
    return false;
}

// Returns ZEPVAL_ERR_REVOKED as soon as one usable list names the serial. Otherwise the
// certificate passes if a current list covers it, or if the method does not require revocation
// information.
int Run::checkRevocation(const Ref& cert, const Ref& issuer, const std::string& issuerSpki, const Ref& anchor,
                         ZEPString& detail) {
    const Info& ci = info(cert);
    const bool isCA = ci.hasBasicConstraints && ci.cA;
    std::vector<ZEPVALCrlRef> crls;
    const ZEPASNx500Name& issuerName = cert->getCertificate().tbsCertificate.issuer;
    for (const auto& s : m_sources.revocation) s->findCrls(issuerName, isCA, crls);
    bool current = false;
    std::set<const ZEPVALCrl*> seen;
    for (const ZEPVALCrlRef& crl : crls) {
        // Several sources may return the same list object; it is examined once.
        if (!seen.insert(crl.get()).second) continue;
        if (crl->issuerKey != ci.issuerKey || !crl->timesOk || crl->thisUpdate > m_now) continue;
        if (crl->isDelta || crl->unsupportedScope) continue;
        if (m_pkix && (crl->unknownCritical || crl->entryUnknownCritical)) continue;
        if (m_pkix && !crlInScope(*crl, cert)) continue;
        // The costliest test stands last, after the cheap ones have dropped lists that cannot
        // count.
        if (!crlSigned(*crl, issuer, issuerSpki, anchor)) continue;
        if (crl->revoked.count(ci.serial)) {
            detail = ZEPString(reasonOf(ZEPVAL_ERR_REVOKED)) + ": " + subjectText(*cert);
            return ZEPVAL_ERR_REVOKED;
        }
        // An outdated list can still revoke but cannot clear. With nextUpdate 1000 and now 1500, a
        // listed serial has already returned revoked above, while an unlisted one leaves current
        // false. A list without nextUpdate counts as current.
        if (!crl->nextUpdate || m_now <= *crl->nextUpdate) current = true;
    }
    if (!current && m_options.revocationRequired) {
        detail = ZEPString(reasonOf(ZEPVAL_ERR_NO_CRL)) + ": " + subjectText(*cert);
        return ZEPVAL_ERR_NO_CRL;
    }
    return 0;
}

// ---- policies and name constraints (OpenSSL's checks, on copies) ----------------------------

// RFC 5280, 6.1.2 to 6.1.5: the valid policy tree.
namespace {

const std::string kAnyPolicy = "2.5.29.32.0";

// Nodes live in one vector and refer to their parents by index, because references would not
// survive its growth. Nodes are never erased, just marked dead, so indices stay valid.
class PolicyTree {
public:
    PolicyTree() { m_nodes.push_back({kAnyPolicy, {kAnyPolicy}, -1, 0, true}); }
    // Looking at the root is enough as long as every change that kills nodes is followed by prune,
    // which carries the loss of the last leaf up to the root.
    bool empty() const { return !m_nodes[0].alive; }

    // 6.1.3 (d): the policies of the certificate at depth i.
    void addCertificate(size_t i, const std::vector<std::string>& policies, bool anyAllowed) {
        bool asserted = false;
        for (const std::string& p : policies) {
            if (p == kAnyPolicy) {
                asserted = true;
                continue;
            }
            // A policy hangs below the nodes that expect it, and below an anyPolicy node only if
            // there is none. Example: after a mapping of A to B, node A expects B, so B in the
            // next certificate becomes a child of A.
            bool matched = false;
            for (int n : level(i - 1))
                if (m_nodes[n].expected.count(p)) {
                    add(p, {p}, n, i);
                    matched = true;
                }
            if (!matched)
                for (int n : level(i - 1))
                    if (m_nodes[n].policy == kAnyPolicy) add(p, {p}, n, i);
        }
        if (asserted && anyAllowed) {
            for (int n : level(i - 1)) {
                // Copied because add may reallocate m_nodes and would invalidate a set that is
                // being iterated in place.
                const std::set<std::string> expected = m_nodes[n].expected;
                for (const std::string& e : expected)
                    if (!hasChild(n, e)) add(e, {e}, n, i);
            }
        }
        prune(i);
    }
    void clear() { m_nodes[0].alive = false; }

    // 6.1.4 (b): mappings of the certificate at depth i.
    void map(size_t i, const std::vector<std::pair<std::string, std::string>>& mappings, bool allowed) {
        // Mappings are grouped first because one issuer policy may map to several subject
        // policies. A to X and A to Y must leave node A expecting both; handled one by one, the
        // second would overwrite the first.
        std::map<std::string, std::set<std::string>> byIssuer;
        for (const auto& m : mappings) byIssuer[m.first].insert(m.second);
        for (const auto& [issuerPolicy, subjects] : byIssuer) {
            if (allowed) {
                bool found = false;
                for (int n : level(i))
                    if (m_nodes[n].policy == issuerPolicy) {
                        m_nodes[n].expected = subjects;
                        found = true;
                    }
                // No node for the issuer policy, but anyPolicy covers it: the new node becomes a
                // sibling of the anyPolicy node, under the same parent, so that the next
                // certificate can match the mapped policies.
                if (!found)
                    for (int n : level(i))
                        if (m_nodes[n].policy == kAnyPolicy) {
                            add(issuerPolicy, subjects, m_nodes[n].parent, i);
                            break;
                        }
            } else {
                for (int n : level(i))
                    if (m_nodes[n].policy == issuerPolicy) kill(n);
                prune(i);
            }
        }
    }

    // 6.1.5 (g): the intersection with the user's initial set (null: any).
    void intersect(size_t depth, const std::set<std::string>* initial) {
        if (empty() || !initial) return;
        // The nodes directly below an anyPolicy node are where a concrete policy first appears, so
        // they carry the names in the issuers' own domain. The user's set is compared with these
        // and not with leaves that a mapping may have renamed.
        std::vector<int> nodeSet;
        for (size_t k = 0; k < m_nodes.size(); ++k) {
            const Node& n = m_nodes[k];
            if (n.alive && n.parent >= 0 && m_nodes[n.parent].alive && m_nodes[n.parent].policy == kAnyPolicy)
                nodeSet.push_back(static_cast<int>(k));
        }
        for (int k : nodeSet)
            if (m_nodes[k].policy != kAnyPolicy && !initial->count(m_nodes[k].policy)) kill(k);
        // An anyPolicy leaf stands for whatever the user accepts. It is replaced by a node for
        // each initial policy not already present, and then removed.
        for (int n : level(depth)) {
            if (m_nodes[n].policy != kAnyPolicy) continue;
            for (const std::string& p : *initial) {
                bool present = false;
                for (int k : nodeSet)
                    if (m_nodes[k].alive && m_nodes[k].policy == p) present = true;
                if (!present) add(p, {p}, m_nodes[n].parent, depth);
            }
            kill(n);
        }
        prune(depth);
    }

private:
    struct Node {
        std::string policy;
        std::set<std::string> expected;
        int parent;
        size_t depth;
        bool alive;
    };

    // Killing a node does not mark its descendants, so the whole chain to the root is tested here.
    // The result is a copy, so callers may add or kill nodes while they iterate over it.
    std::vector<int> level(size_t depth) const {
        std::vector<int> out;
        for (size_t k = 0; k < m_nodes.size(); ++k)
            if (m_nodes[k].alive && m_nodes[k].depth == depth && aliveChain(static_cast<int>(k)))
                out.push_back(static_cast<int>(k));
        return out;
    }
    bool aliveChain(int k) const {
        for (; k >= 0; k = m_nodes[k].parent)
            if (!m_nodes[k].alive) return false;
        return true;
    }
    bool hasChild(int parent, const std::string& policy) const {
        for (const Node& n : m_nodes)
            if (n.alive && n.parent == parent && n.policy == policy) return true;
        return false;
    }
    // The cap stops certificates with many policies and mappings from growing the tree without
    // bound. Past it new nodes are dropped, which can make a policy unavailable but never adds
    // one.
    void add(const std::string& policy, std::set<std::string> expected, int parent, size_t depth) {
        if (parent < 0 || m_nodes.size() > 4096) return;
        m_nodes.push_back({policy, std::move(expected), parent, depth, true});
    }
    void kill(int k) { m_nodes[k].alive = false; }
    // Removes the nodes above depth that have no children left.
    void prune(size_t depth) {
        // Works from the bottom up, so a node that loses its last child in one round is itself
        // seen as childless by the round above. If no policy survives at depth, the root dies too
        // and the tree is empty.
        for (size_t d = depth; d-- > 0;)
            for (int n : level(d)) {
                bool child = false;
                for (const Node& c : m_nodes)
                    if (c.alive && c.parent == n) child = true;
                if (!child) kill(n);
            }
    }

    std::vector<Node> m_nodes;
};

}  // namespace

int Run::checkPolicies(const std::vector<Ref>& path) {
    const size_t n = path.size() - 1;
    bool any = m_options.initialExplicitPolicy;
    for (size_t k = 0; k < n && !any; ++k) any = info(path[k]).hasPolicyExtensions;
    // Without policy extensions and without a required explicit policy the
    // outcome is valid whatever the initial set.
    if (!any) return 0;
    std::set<std::string> initial;
    const ZEPASNx509Extension& initialExt = m_method.getInitialPolicy();
    if (initialExt.extnValue.is_present()) {
        ZEPASNSequenceOf<ZEPASNPolicyInformation> policies(0);
        if (ZEPASNUtility::getExtensionValue(initialExt, policies) != 0) return ZEPVAL_ERR_INVALID;
        for (uint32_t i = 0; i < policies.size(); ++i) {
            ZEPBuffer text;
            if (policies.at(i)->policyIdentifier.display(text) == 0)
                initial.insert(std::string(reinterpret_cast<const char*>(text.data()), text.size()));
        }
    }
    const bool anyInitial = initial.empty() || initial.count(kAnyPolicy);
    // The counters hold how many more certificates may pass before a rule applies; 0 means that it
    // applies now. n + 1 is out of reach: with n = 3, two CAs and the final step take 4 down to 1.
    size_t explicitPolicy = m_options.initialExplicitPolicy ? 0 : n + 1;
    size_t inhibitAny = m_options.initialAnyPolicyInhibit ? 0 : n + 1;
    size_t mapping = m_options.initialPolicyMappingInhibit ? 0 : n + 1;
    PolicyTree tree;
    for (size_t i = 1; i <= n; ++i) {
        // i counts from the anchor side as in the RFC, while path starts with the target. With n =
        // 3, i = 1 is path[2], the CA below the anchor, and i = 3 is the target.
        const Info& c = info(path[n - i]);
        if (c.hasCertificatePolicies && !tree.empty())
            tree.addCertificate(i, c.policies, inhibitAny > 0 || (i < n && c.selfIssued));
        else if (!c.hasCertificatePolicies)
            tree.clear();
        // Tested before this certificate's own constraints are applied, so a requireExplicitPolicy
        // of 0 in a CA first bites at the certificate below it.
        if (explicitPolicy == 0 && tree.empty()) return ZEPVAL_ERR_INVALID;
        if (i == n) break;
        for (const auto& m : c.policyMappings)
            if (m.first == kAnyPolicy || m.second == kAnyPolicy) return ZEPVAL_ERR_INVALID;
        if (!c.policyMappings.empty() && !tree.empty()) tree.map(i, c.policyMappings, mapping > 0);
        // Counting down comes before the certificate's own values are taken in; otherwise a new
        // limit would lose one at once. Those values can lower a counter but not raise it, and
        // negative ones are ignored.
        if (!c.selfIssued) {
            if (explicitPolicy) --explicitPolicy;
            if (mapping) --mapping;
            if (inhibitAny) --inhibitAny;
        }
        if (c.requireExplicitPolicy >= 0 && static_cast<size_t>(c.requireExplicitPolicy) < explicitPolicy)
            explicitPolicy = static_cast<size_t>(c.requireExplicitPolicy);
        if (c.inhibitPolicyMapping >= 0 && static_cast<size_t>(c.inhibitPolicyMapping) < mapping)
            mapping = static_cast<size_t>(c.inhibitPolicyMapping);
        if (c.inhibitAnyPolicy >= 0 && static_cast<size_t>(c.inhibitAnyPolicy) < inhibitAny)
            inhibitAny = static_cast<size_t>(c.inhibitAnyPolicy);
    }
    const Info& target = info(path[0]);
    // The closing step for the target, which the loop left before its counters were touched. A
    // requireExplicitPolicy of 0 in the target takes effect here; larger values have no
    // certificate left to act on.
    if (explicitPolicy) --explicitPolicy;
    if (target.requireExplicitPolicy == 0) explicitPolicy = 0;
    tree.intersect(n, anyInitial ? nullptr : &initial);
    return explicitPolicy > 0 || !tree.empty() ? 0 : ZEPVAL_ERR_INVALID;
}

int Run::checkNameConstraints(const std::vector<Ref>& path) {
    const size_t last = path.size() - 1;
    // h runs from the anchor down to 1, as the target at 0 constrains nobody. With last = 2 it
    // takes 2 and then 1, and for each holder the inner loop checks the certificates below it.
    for (size_t h = last + 1; h-- > 1;) {
        if (h == last && !m_options.applyAnchorConstraints) continue;
        if (!info(path[h]).hasNameConstraints) continue;
        X509* holder = ZEPVALCertificateAccess::x509(*path[h]);
        if (!holder) return ZEPVAL_ERR_INVALID;
        NAME_CONSTRAINTS* nc =
            static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(holder, NID_name_constraints, nullptr, nullptr));
        // hasNameConstraints is set, so null here means that OpenSSL could not decode the
        // extension. The path fails, because skipping it would drop a constraint.
        if (!nc) return ZEPVAL_ERR_INVALID;
        int rc = X509_V_OK;
        for (size_t j = h; j-- > 0 && rc == X509_V_OK;) {
            // Self-issued certificates inside the path are exempt (RFC 5280, 6.1.3 (b)).
            if (j > 0 && info(path[j]).selfIssued) continue;
            X509* x = ZEPVALCertificateAccess::x509(*path[j]);
            rc = x ? NAME_CONSTRAINTS_check(x, nc) : X509_V_ERR_UNSPECIFIED;
        }
        // X509_get_ext_d2i returns an object that the caller owns. The inner loop ends by its
        // condition and not by a return, so this line is reached after a violation too.
        NAME_CONSTRAINTS_free(nc);
        if (rc != X509_V_OK) return ZEPVAL_ERR_INVALID;
    }
    return 0;
}

}  // namespace

ZEPVALResult ZEPVALRunValidation(const ZEPVALMethod& method, const ZEPVALSources& sources, const Ref& target,
                                 const std::vector<Ref>& further) {
    // The time is read once and passed to nested runs, so all dates of a validation are compared
    // with the same instant. A validationTime set in the options replaces the clock.
    const int64_t now = method.options().validationTime ? *method.options().validationTime
                                                         : static_cast<int64_t>(std::time(nullptr));
    Run run(method, sources, further, now, 0, nullptr);
    return run.validate(target);
}
