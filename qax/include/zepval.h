// Certificate path validation.
//
//   ZEPVALMethod::X509  path building by name (key identifiers rank the
//                       candidates), signatures, validity, basicConstraints
//                       and revocation
//   ZEPVALMethod::PKIX  the same with RFC 5280, 6.1: key usage, unknown
//                       critical extensions, certificate policies, name
//                       constraints and the scope of revocation lists
//   ZEPValidator        one method with its own copies of the sources
//   ZEPVALManager       validators in order; a certificate is valid when
//                       every one of them accepts it
//
// TRUST. The anchors are the certificates of the method's trusted sources.
// An anchor is taken as input (RFC 5280, 6.1.1): its own signature is never
// checked, and its validity, basicConstraints and name constraints only
// when the method's options ask for it. A path ends only at an anchor; a
// certificate the caller hands over is never one. A self-signed target is
// valid only when it is an anchor itself (the DER-equal certificate).
//
// SIGNATURES are checked over the bytes received for the signed part, never
// over a re-encoding: a certificate or revocation list whose signed part is
// not DER, or that was decoded from BER, fails. MD2 and MD5 signatures fail.
//
// REVOCATION. Each certificate of the path (not the anchor) is looked up in
// the revocation lists the revocation sources give for its issuer. A list
// counts when it is signed by the issuer or by a cRLSign signer whose own
// path ends at the same anchor, and its thisUpdate has passed. Without a
// usable list the certificate counts as not revoked, unless the method
// requires revocation (575044). A list whose nextUpdate has passed still
// revokes, but does not satisfy the requirement.
//
// STATUS numbers (0 valid):
//   575005 no validator         575009 path ends at a non-anchor self-signed certificate
//   575010 no issuer found      575011 bad signature (or not DER, or MD2/MD5)
//   575016 not yet valid        575017 expired
//   575019 unknown critical extension
//   575021 key usage, policies, name constraints, path too long, anything else
//   575025 an issuer that is no CA   575027 path length exceeded
//   575032 revoked              575044 revocation required and no usable list
// When candidate issuers exist but every path fails, the status is that of
// the best path: one that reached an anchor before one that did not, the
// earlier-ranked before the later.
//
// THREADS. A validator (and a manager) may validate in several threads at
// once. Its texts (getText, getDetailText) are those of the latest
// validation that ended in any thread.
#ifndef ZEPVAL_H
#define ZEPVAL_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "zepasn.h"
#include "zepcommon.h"
#include "zepkryfactory.h"
#include "zepsharedptr.h"
#include "zepvaldatasource.h"

enum : int {
    ZEPVAL_OK = 0,
    ZEPVAL_ERR_NO_VALIDATOR = 575005,
    ZEPVAL_ERR_UNTRUSTED_ROOT = 575009,
    ZEPVAL_ERR_NO_ISSUER = 575010,
    ZEPVAL_ERR_SIGNATURE = 575011,
    ZEPVAL_ERR_NOT_YET_VALID = 575016,
    ZEPVAL_ERR_EXPIRED = 575017,
    ZEPVAL_ERR_CRITICAL_EXTENSION = 575019,
    ZEPVAL_ERR_INVALID = 575021,
    ZEPVAL_ERR_NOT_CA = 575025,
    ZEPVAL_ERR_PATH_LENGTH = 575027,
    ZEPVAL_ERR_REVOKED = 575032,
    ZEPVAL_ERR_NO_CRL = 575044,
};

// Certificates a path holds at most besides its anchor.
inline constexpr size_t ZEPVAL_MAX_PATH_LENGTH = 16;

using ZEPDataSourceSet = ZEPPrioritySet<ZEPDataSource*>;

// A method description: the three source sets (not owned; null for none),
// the algorithm factory (shared), the options, the initial-policy extension
// and two texts.
class ZEPQAX_API ZEPVALMethod {
public:
    class X509;
    class PKIX;

    enum Kind { KIND_X509 = 1, KIND_PKIX = 2 };

    // RFC 5280's inputs and this layer's own switches; all off as
    // constructed.
    struct Options {
        bool initialExplicitPolicy = false;
        bool initialPolicyMappingInhibit = false;
        bool initialAnyPolicyInhibit = false;
        bool revocationRequired = false;
        // The anchor's notBefore and notAfter are checked.
        bool checkAnchorValidity = false;
        // An issuer whose subjectKeyIdentifier differs from the
        // authorityKeyIdentifier's key identifier is no candidate.
        bool requireKeyIdMatch = false;
        // The anchor's basicConstraints (cA, pathLenConstraint) and name
        // constraints apply to the path.
        bool applyAnchorConstraints = false;
        // Seconds since 1970 (UTC); unset: the time of each validation.
        std::optional<int64_t> validationTime;
    };

    virtual ~ZEPVALMethod();
    virtual std::unique_ptr<ZEPVALMethod> clone() const = 0;
    Kind getKind() const noexcept { return m_kind; }

    const ZEPDataSourceSet* getTrustedSources() const noexcept { return m_trusted; }
    const ZEPDataSourceSet* getIntermediateSources() const noexcept { return m_intermediate; }
    const ZEPDataSourceSet* getRevocationSources() const noexcept { return m_revocation; }
    const std::shared_ptr<const ZEPKRYAlgorithmFactory>& getAlgorithmFactory() const noexcept { return m_factory; }

    Options& options() noexcept { return m_options; }
    const Options& options() const noexcept { return m_options; }

    // The initial policy set: the policy identifiers of a
    // certificatePolicies extension; without a value, any-policy.
    ZEPASNx509Extension& getInitialPolicy() noexcept { return *m_initialPolicy; }
    const ZEPASNx509Extension& getInitialPolicy() const noexcept { return *m_initialPolicy; }

    // The RFC 2253 subject of the anchor the latest success reached.
    ZEPString getText() const;
    // The failure text of the latest validation (empty after a success).
    ZEPString getDetailText() const;
    void setTexts(const ZEPString& text, const ZEPString& detail);

protected:
    ZEPVALMethod(Kind kind, const ZEPDataSourceSet* trusted, const ZEPDataSourceSet* intermediate,
                 const ZEPDataSourceSet* revocation, const ZEPKRYAlgorithmFactory* factory);
    ZEPVALMethod(const ZEPVALMethod& other);
    ZEPVALMethod& operator=(const ZEPVALMethod&) = delete;

private:
    friend class ZEPValidator;
    Kind m_kind;
    const ZEPDataSourceSet* m_trusted;
    const ZEPDataSourceSet* m_intermediate;
    const ZEPDataSourceSet* m_revocation;
    std::shared_ptr<const ZEPKRYAlgorithmFactory> m_factory;
    Options m_options;
    std::unique_ptr<ZEPASNx509Extension> m_initialPolicy;
    mutable std::mutex m_textMutex;
    ZEPString m_text;
    ZEPString m_detail;
};

// The sets are read when a validator is made from the description; the
// factory is cloned. A null factory raises ZEPException 571002.
class ZEPQAX_API ZEPVALMethod::X509 : public ZEPVALMethod {
public:
    X509(const ZEPDataSourceSet* trusted, const ZEPDataSourceSet* intermediate, const ZEPDataSourceSet* revocation,
         const ZEPKRYAlgorithmFactory* factory);
    std::unique_ptr<ZEPVALMethod> clone() const override;
    X509(const X509& other) = default;
};

class ZEPQAX_API ZEPVALMethod::PKIX : public ZEPVALMethod {
public:
    PKIX(const ZEPDataSourceSet* trusted, const ZEPDataSourceSet* intermediate, const ZEPDataSourceSet* revocation,
         const ZEPKRYAlgorithmFactory* factory);
    std::unique_ptr<ZEPVALMethod> clone() const override;
    PKIX(const PKIX& other) = default;
};

// The outcome of one validation.
struct ZEPQAX_API ZEPVALResult {
    int status = ZEPVAL_ERR_INVALID;
    // The path, anchor first, target last (on success; on failure the best
    // path tried, possibly without anchor).
    std::vector<ZEPVALCertificateRef> path;
    ZEPString anchorSubject;  // RFC 2253, on success
    ZEPString detail;         // failure text
};

class ZEPQAX_API ZEPValidator {
public:
    // A validator over its own duplicates of the method's sources.
    static std::unique_ptr<ZEPValidator> create(const ZEPVALMethod& method);
    ~ZEPValidator();
    ZEPValidator(const ZEPValidator&) = delete;
    ZEPValidator& operator=(const ZEPValidator&) = delete;
    std::unique_ptr<ZEPValidator> clone() const;

    // The validator's own description (options and initial policy may be
    // changed between validations; its sets are the validator's copies).
    ZEPVALMethod& getMethod() noexcept { return *m_method; }
    const ZEPVALMethod& getMethod() const noexcept { return *m_method; }

    // Validates the certificate; further certificates (may be null) only
    // help build the path. Sets the method's texts.
    ZEPVALResult validate(const ZEPASNx509Certificate& certificate, const ZEPASNCertificateContainer* further) const;
    ZEPVALResult validate(const ZEPVALCertificateRef& certificate,
                          const std::vector<ZEPVALCertificateRef>& further) const;

private:
    struct Sources;
    ZEPValidator();
    std::unique_ptr<ZEPVALMethod> m_method;
    std::unique_ptr<Sources> m_sources;
};

using ZEPValidatorContainer = ZEPPtrContainer<ZEPValidator>;

class ZEPQAX_API ZEPVALManager {
public:
    enum Ownership { NOT_OWNED = 0, OWNED = 1 };

    // Takes the container over when ownership is OWNED; otherwise the
    // caller keeps it alive as long as the manager.
    ZEPVALManager(ZEPValidatorContainer* validators, Ownership ownership);
    virtual ~ZEPVALManager();
    ZEPVALManager(const ZEPVALManager&) = delete;
    ZEPVALManager& operator=(const ZEPVALManager&) = delete;

    // A manager over clones of the validators (same sources, options and
    // initial policy), owned by the caller.
    virtual std::unique_ptr<ZEPVALManager> clone() const;
    // 0 when every validator accepts the certificate, else the first
    // refusal's status; 575005 without validators.
    virtual int validateCertificate(const ZEPASNx509Certificate& certificate,
                                    const ZEPASNCertificateContainer* further);
    // The same on certificates already wrapped for validation.
    virtual int validateCertificate(const ZEPVALCertificateRef& certificate,
                                    const std::vector<ZEPVALCertificateRef>& further);
    // The path the first validator builds (anchor first, the certificate
    // last), decoded anew, with the status as validateCertificate gives it.
    virtual std::pair<ZEPSharedPtr<ZEPASNCertificateContainer>, int> validateCertificateChain(
        const ZEPASNx509Certificate& certificate, const ZEPASNCertificateContainer* further);

    const ZEPValidatorContainer& getValidators() const noexcept { return *m_validators; }
    ZEPValidatorContainer& getValidators() noexcept { return *m_validators; }

private:
    ZEPValidatorContainer* m_validators;
    std::unique_ptr<ZEPValidatorContainer> m_owned;
};

// ---- the wrapped certificate ------------------------------------------------

// A certificate prepared for validation: the bytes received, the decoded
// object and what validation reads of it, computed once. Immutable once
// made; shared by sources and validations in any thread.
class ZEPQAX_API ZEPVALCertificate {
public:
    // From the bytes received (copied); raises ZEPASNException when they do
    // not decode.
    static ZEPVALCertificateRef fromDER(const void* der, size_t length);
    // From a decoded object: its bytes are those it was read from. An object
    // decoded from BER, changed since, or built in memory has none, and its
    // signature never verifies. The object is copied.
    static ZEPVALCertificateRef fromObject(const ZEPASNx509Certificate& certificate);

    const ZEPASNx509Certificate& getCertificate() const noexcept { return *m_cert; }
    // The bytes received; empty when there are none.
    const ZEPBuffer& getDER() const noexcept { return m_der; }
    ~ZEPVALCertificate();

private:
    friend struct ZEPVALCertificateAccess;
    ZEPVALCertificate();
    ZEPBuffer m_der;
    std::unique_ptr<ZEPASNx509Certificate> m_cert;
    std::unique_ptr<struct ZEPVALCertInfo> m_info;
};

namespace ZEPUtility {

// Finds the certificate stored under label (UTF-8) in the store and copies
// its certificatePolicies extension into extension: true when found; false
// (extension unchanged) when no item holds a certificate under the label or
// its certificate has no such extension.
ZEPQAX_API bool FindInitialPolicyCert(ZEPASNx509Extension& extension, ZEPDataStore& store, const ZEPString& label);

}  // namespace ZEPUtility

#endif
