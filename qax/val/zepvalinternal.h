// Internals of the validation service: what a wrapped certificate and a
// wrapped revocation list know of themselves, the contents of memory
// sources, and the one signature check.
#ifndef ZEPVALINTERNAL_H
#define ZEPVALINTERNAL_H

#include <openssl/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zepasn.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zepval.h"

// The signed part of a certificate or revocation list as received.
struct ZEPVALSignedPart {
    const unsigned char* tbs = nullptr;  // into the received bytes
    size_t tbsLength = 0;
    bool received = false;      // there are received bytes at all
    bool strictDER = false;     // the signed part is DER
    bool algorithmsAgree = false;  // inner and outer signature identifiers are equal
    const ZEPASNAlgorithmID* algorithm = nullptr;
    const ZEPASNBitString* signature = nullptr;
};

// Fills the signed-part view of an object received as der (empty: none).
void ZEPVALLocateSignedPart(const ZEPBuffer& der, const ZEPASNAlgorithmID& inner, const ZEPASNAlgorithmID& outer,
                            const ZEPASNBitString& signature, ZEPVALSignedPart& out);

// True when the element at p (n bytes, exactly one element) is DER
// (ZEPASNCodec::isDERForm): definite minimal lengths, low-tag form where it
// fits, primitive universal strings, minimal INTEGERs and ENUMERATEDs,
// BOOLEANs of 00 or FF.
bool ZEPVALIsStrictDER(const unsigned char* p, size_t n) noexcept;

// The one signature check of validation: the signed part's received bytes
// under the key, by the identifier's scheme (ZEPKRYUtility::verifySignedBytes).
// 0 or ZEPVAL_ERR_SIGNATURE (also for an identifier of no signature scheme,
// MD2 or MD5, a signed part that is not DER or no received bytes). Never
// raises for a bad signature.
int ZEPVALCheckSignature(const ZEPVALSignedPart& signedPart, const ZEPKRYKey& key,
                         const ZEPKRYAlgorithmFactory& factory);

// Names a distribution point or an issuing distribution point stands for:
// one key per general name ("D" + canonical name key for a directory name,
// "G" + DER for any other).
using ZEPVALNameKeys = std::vector<std::string>;

struct ZEPVALDistPoint {
    bool hasName = false;
    ZEPVALNameKeys names;  // full name, or the relative name resolved against the issuer
    bool relative = false;
    ZEPBuffer relativeRDN;  // DER of the RDN when relative
    bool hasReasons = false;
    bool hasCrlIssuer = false;
};

// Keys cached for one SubjectPublicKeyInfo (with inherited parameters).
struct ZEPVALKeyCache {
    std::mutex mutex;
    std::vector<std::pair<std::string, ZEPKRYKey>> keys;     // spki DER + library context
    std::unordered_map<std::string, bool> signatureResults;  // signer key + factory policy
};

struct ZEPVALCertInfo {
    std::string subjectKey;
    std::string issuerKey;
    bool selfIssued = false;
    long version = 0;
    bool timesOk = false;
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    bool hasBasicConstraints = false;
    bool cA = false;
    long pathLen = -1;
    bool hasKeyUsage = false;
    uint32_t keyUsage = 0;
    bool hasSkid = false;
    std::string skid;
    bool hasAkidKeyId = false;
    std::string akidKeyId;
    bool hasPolicyExtensions = false;
    bool hasCertificatePolicies = false;
    std::vector<std::string> policies;  // dotted, anyPolicy included
    std::vector<std::pair<std::string, std::string>> policyMappings;  // issuer domain, subject domain
    long requireExplicitPolicy = -1;
    long inhibitPolicyMapping = -1;
    long inhibitAnyPolicy = -1;
    bool hasNameConstraints = false;
    bool unknownCritical = false;
    bool badExtension = false;  // a known extension whose value does not decode
    bool hasCrlDistributionPoints = false;
    std::vector<ZEPVALDistPoint> distributionPoints;
    std::string serial;   // INTEGER contents
    std::string spki;     // DER SubjectPublicKeyInfo
    bool dsaKey = false;
    bool keyWithoutParameters = false;
    ZEPBuffer keyParameters;  // DER of the key's algorithm parameters
    ZEPVALSignedPart signedPart;
    mutable ZEPVALKeyCache cache;
    // An OpenSSL copy for the policy and name-constraint checks.
    mutable std::mutex x509Mutex;
    mutable X509* x509 = nullptr;
    mutable bool x509Tried = false;
    ~ZEPVALCertInfo();
};

struct ZEPVALCertificateAccess {
    static const ZEPVALCertInfo& info(const ZEPVALCertificate& c) noexcept { return *c.m_info; }
    // The OpenSSL copy of the received bytes; null when there are none.
    static X509* x509(const ZEPVALCertificate& c);
};

// A revocation list prepared for validation.
class ZEPVALCrl {
public:
    static ZEPVALCrlRef fromDER(const void* der, size_t length);
    static ZEPVALCrlRef fromObject(const ZEPASNCertificateList& crl);
    ~ZEPVALCrl();

    const ZEPASNCertificateList& getCrl() const noexcept { return *m_crl; }
    const ZEPBuffer& getDER() const noexcept { return m_der; }

    std::string issuerKey;
    int64_t thisUpdate = 0;
    bool timesOk = false;
    std::optional<int64_t> nextUpdate;
    bool unknownCritical = false;       // CRL extension
    bool entryUnknownCritical = false;  // an entry's extension
    bool isDelta = false;
    bool unsupportedScope = false;  // indirect, reason-partitioned, attribute certificates
    bool onlyUserCerts = false;
    bool onlyCACerts = false;
    ZEPVALDistPoint idp;
    bool hasIdp = false;
    std::unordered_set<std::string> revoked;  // serial contents
    ZEPVALSignedPart signedPart;
    mutable ZEPVALKeyCache cache;

private:
    ZEPVALCrl();
    void prepare();
    ZEPBuffer m_der;
    std::unique_ptr<ZEPASNCertificateList> m_crl;
};

// The immutable contents of a memory source.
struct ZEPVALSourceData {
    std::vector<ZEPVALCertificateRef> certificates;
    std::unordered_multimap<std::string, size_t> bySubject;
    std::vector<ZEPVALCrlRef> crls;
    std::unordered_multimap<std::string, size_t> byIssuer;

    void addCertificate(ZEPVALCertificateRef certificate);
    void addCrl(ZEPVALCrlRef crl);
};

// Resolves the names of a distribution point (relative names against the
// issuer).
ZEPVALNameKeys ZEPVALResolveNames(const ZEPVALDistPoint& point, const ZEPASNx500Name& issuer);
// Parses a DistributionPointName element (DER) into point.
void ZEPVALParseDistPointName(const ZEPASNDistributionPointName& name, ZEPVALDistPoint& point);

// The path checks and the builder (zepvalengine.cpp).
struct ZEPVALSources {
    std::vector<std::unique_ptr<ZEPDataSource>> trusted;
    std::vector<std::unique_ptr<ZEPDataSource>> intermediate;
    std::vector<std::unique_ptr<ZEPDataSource>> revocation;
};

ZEPVALResult ZEPVALRunValidation(const ZEPVALMethod& method, const ZEPVALSources& sources,
                                 const ZEPVALCertificateRef& target, const std::vector<ZEPVALCertificateRef>& further);

#endif
