// ZEPKeyCertReqItem: signing the stored request again, and the tag that
// marks a certificate standing for a request.
#include <cstring>
#include <iterator>
#include <optional>

#include "zepasnoid.h"
#include "zepasntemplates.h"
#include "zepasnutility.h"
#include "zepkrysign.h"
#include "zepstoreitem.h"

namespace {

using Alg = ZEPKRYSignatureAlgorithm;
using ZEPKRYDigest::SHA224, ZEPKRYDigest::SHA256, ZEPKRYDigest::SHA384, ZEPKRYDigest::SHA512,
    ZEPKRYDigest::SHA3_224, ZEPKRYDigest::SHA3_256, ZEPKRYDigest::SHA3_384, ZEPKRYDigest::SHA3_512;

#define ARCS(name) ZEPASNOID::VALUE_##name, ZEPASNOID_ARCS(VALUE_##name)

// Signature identifiers without parameters to read, kept when they fit the
// key. Weaker digests than SHA-224 are not kept: such a request is signed
// anew with the key type's default.
struct PlainScheme {
    const uint32_t* arcs;
    size_t count;
    ZEPKRYKeyType keyType;
    Alg algorithm;
    int parameterSet;  // ML-DSA: the set the identifier names; -1 any
};

const PlainScheme kPlainSchemes[] = {
    {ARCS(SHA224WithRSASignature), ZEPKRYKeyType::RSA, Alg::rsaPkcs1(SHA224), -1},
    {ARCS(SHA256WithRSASignature), ZEPKRYKeyType::RSA, Alg::rsaPkcs1(SHA256), -1},
    {ARCS(SHA384WithRSASignature), ZEPKRYKeyType::RSA, Alg::rsaPkcs1(SHA384), -1},
    {ARCS(SHA512WithRSASignature), ZEPKRYKeyType::RSA, Alg::rsaPkcs1(SHA512), -1},
    {ARCS(SHA3_224WithRSASignature), ZEPKRYKeyType::RSA, Alg::rsaPkcs1(SHA3_224), -1},
    {ARCS(SHA3_256WithRSASignature), ZEPKRYKeyType::RSA, Alg::rsaPkcs1(SHA3_256), -1},
    {ARCS(SHA3_384WithRSASignature), ZEPKRYKeyType::RSA, Alg::rsaPkcs1(SHA3_384), -1},
    {ARCS(SHA3_512WithRSASignature), ZEPKRYKeyType::RSA, Alg::rsaPkcs1(SHA3_512), -1},
    {ARCS(SHA224WithDSASignature), ZEPKRYKeyType::DSA, Alg::dsa(SHA224), -1},
    {ARCS(SHA256WithDSASignature), ZEPKRYKeyType::DSA, Alg::dsa(SHA256), -1},
    {ARCS(SHA384WithDSASignature), ZEPKRYKeyType::DSA, Alg::dsa(SHA384), -1},
    {ARCS(SHA512WithDSASignature), ZEPKRYKeyType::DSA, Alg::dsa(SHA512), -1},
    {ARCS(EC_ecdsa_with_SHA224), ZEPKRYKeyType::EC, Alg::ecdsa(SHA224), -1},
    {ARCS(EC_ecdsa_with_SHA256), ZEPKRYKeyType::EC, Alg::ecdsa(SHA256), -1},
    {ARCS(EC_ecdsa_with_SHA384), ZEPKRYKeyType::EC, Alg::ecdsa(SHA384), -1},
    {ARCS(EC_ecdsa_with_SHA512), ZEPKRYKeyType::EC, Alg::ecdsa(SHA512), -1},
    {ARCS(EC_ecdsa_with_SHA3_224), ZEPKRYKeyType::EC, Alg::ecdsa(SHA3_224), -1},
    {ARCS(EC_ecdsa_with_SHA3_256), ZEPKRYKeyType::EC, Alg::ecdsa(SHA3_256), -1},
    {ARCS(EC_ecdsa_with_SHA3_384), ZEPKRYKeyType::EC, Alg::ecdsa(SHA3_384), -1},
    {ARCS(EC_ecdsa_with_SHA3_512), ZEPKRYKeyType::EC, Alg::ecdsa(SHA3_512), -1},
    {ARCS(ML_DSA_65), ZEPKRYKeyType::MLDSA, Alg::mlDsa(), 0},
    {ARCS(ML_DSA_44), ZEPKRYKeyType::MLDSA, Alg::mlDsa(), 1},
    {ARCS(ML_DSA_87), ZEPKRYKeyType::MLDSA, Alg::mlDsa(), 2},
    {ARCS(ZEP_Dilithium_with_SHA256), ZEPKRYKeyType::MLDSA, Alg::mlDsa(SHA256), -1},
    {ARCS(ZEP_Dilithium_with_SHA384), ZEPKRYKeyType::MLDSA, Alg::mlDsa(SHA384), -1},
    {ARCS(ZEP_Dilithium_with_SHA512), ZEPKRYKeyType::MLDSA, Alg::mlDsa(SHA512), -1},
};

struct DigestId {
    const uint32_t* arcs;
    size_t count;
    ZEPKRYDigest digest;
};

const DigestId kDigests[] = {
    {ARCS(SHA1DigestAlgorithm), ZEPKRYDigest::SHA1}, {ARCS(SHA224DigestAlgorithm), SHA224},
    {ARCS(SHA256DigestAlgorithm), SHA256},           {ARCS(SHA384DigestAlgorithm), SHA384},
    {ARCS(SHA512DigestAlgorithm), SHA512},           {ARCS(SHA3_224DigestAlgorithm), SHA3_224},
    {ARCS(SHA3_256DigestAlgorithm), SHA3_256},       {ARCS(SHA3_384DigestAlgorithm), SHA3_384},
    {ARCS(SHA3_512DigestAlgorithm), SHA3_512},
};

#undef ARCS

// RSASSA-PSS-params (RFC 4055): every member defaults (SHA-1, MGF1 over
// SHA-1, salt 20, trailer 1).
class PssParameters : public ZEPASNSequence {
public:
    ZEPASNExplicit<ZEPASNAlgorithmID, 2, 0u> hashAlgorithm;
    ZEPASNExplicit<ZEPASNAlgorithmID, 2, 1u> maskGenAlgorithm;
    ZEPASNExplicit<ZEPASNInteger, 2, 2u> saltLength;
    ZEPASNExplicit<ZEPASNInteger, 2, 3u> trailerField;

    PssParameters() : ZEPASNSequence(0), hashAlgorithm(0), maskGenAlgorithm(0), saltLength(0), trailerField(0) {
        hashAlgorithm.set_optional();
        maskGenAlgorithm.set_optional();
        saltLength.set_optional();
        trailerField.set_optional();
        register_child(&hashAlgorithm);
        register_child(&maskGenAlgorithm);
        register_child(&saltLength);
        register_child(&trailerField);
    }
    ~PssParameters() override = default;
};

std::optional<ZEPKRYDigest> digestOf(const ZEPASNAlgorithmID& id) {
    for (const DigestId& d : kDigests)
        if (id.algorithm.is_equal(d.arcs, d.count)) return d.digest;
    return std::nullopt;
}

const uint32_t* digestArcs(ZEPKRYDigest digest, size_t& count) {
    for (const DigestId& d : kDigests)
        if (d.digest == digest) {
            count = d.count;
            return d.arcs;
        }
    count = 0;
    return nullptr;
}

// The scheme of stored RSASSA-PSS parameters; none when they cannot be read.
std::optional<Alg> readPss(const ZEPASNAlgorithmID& id) {
    ZEPKRYDigest hash = ZEPKRYDigest::SHA1, mgf1 = ZEPKRYDigest::SHA1;
    long salt = 20;
    if (id.parameters.is_present()) {
        const unsigned char* der = nullptr;
        size_t length = 0;
        if (id.parameters.get_value(der, length) != 0) return std::nullopt;
        // NULL parameters stand for the defaults.
        if (!(length == 2 && der[0] == 0x05 && der[1] == 0x00)) {
            PssParameters params;
            if (ZEPASNUtility::decode(der, length, params) != 0) return std::nullopt;
            if (params.hashAlgorithm.is_present()) {
                auto d = digestOf(params.hashAlgorithm.value);
                if (!d) return std::nullopt;
                hash = *d;
            }
            if (params.maskGenAlgorithm.is_present()) {
                const ZEPASNAlgorithmID& mgf = params.maskGenAlgorithm.value;
                if (!mgf.algorithm.is_equal(ZEPASNOID::VALUE_MGF1)) return std::nullopt;
                ZEPASNAlgorithmID inner(0);
                if (!mgf.parameters.is_present() || mgf.parameters.get_value(inner) != 0) return std::nullopt;
                auto d = digestOf(inner);
                if (!d) return std::nullopt;
                mgf1 = *d;
            }
            if (params.saltLength.is_present() && params.saltLength.value.get_value(salt) != 0) return std::nullopt;
            long trailer = 1;
            if (params.trailerField.is_present() &&
                (params.trailerField.value.get_value(trailer) != 0 || trailer != 1))
                return std::nullopt;
        }
    }
    if (salt < 0 || salt > 1024) return std::nullopt;
    return Alg::rsaPss(hash, mgf1, static_cast<int>(salt));
}

// RSASSA-PSS with SHA-256, MGF1 over SHA-256 and a 32-byte salt.
void setPssSha256(ZEPASNAlgorithmID& id) {
    size_t count = 0;
    const uint32_t* sha256 = digestArcs(SHA256, count);
    PssParameters params;
    ZEPASN_CHECK(params.hashAlgorithm.value.set_value(sha256, count));
    ZEPASNAlgorithmID inner(0);
    ZEPASN_CHECK(inner.set_value(sha256, count));
    ZEPASN_CHECK(params.maskGenAlgorithm.value.set_value(ZEPASNOID::VALUE_MGF1, ZEPASNOID_ARCS(VALUE_MGF1), &inner));
    ZEPASN_CHECK(params.saltLength.value.set_value(32L));
    ZEPASN_CHECK(id.set_value(ZEPASNOID::VALUE_RSASSAPSSSignature, ZEPASNOID_ARCS(VALUE_RSASSAPSSSignature), &params));
}

// Chooses the scheme: the stored identifier when it fits the key, else the
// key type's default (written into id). False for keys that cannot sign.
bool chooseScheme(const ZEPKRYKey& key, const ZEPASNAlgorithmID& stored, ZEPASNAlgorithmID& id, Alg& scheme) {
    const ZEPKRYKeyType type = key.getKeyType();
    if (type == ZEPKRYKeyType::DH || type == ZEPKRYKeyType::MLKEM || type == ZEPKRYKeyType::NONE) return false;

    if (stored.is_valid()) {
        for (const PlainScheme& s : kPlainSchemes) {
            if (s.keyType != type || !stored.algorithm.is_equal(s.arcs, s.count)) continue;
            if (s.parameterSet >= 0 && s.parameterSet != key.getParameterSet()) break;
            if (type == ZEPKRYKeyType::RSA && key.isRsaPss()) break;  // a PSS-only key
            ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(stored), id);
            scheme = s.algorithm;
            return true;
        }
        if (type == ZEPKRYKeyType::RSA && stored.algorithm.is_equal(ZEPASNOID::VALUE_RSASSAPSSSignature)) {
            if (auto pss = readPss(stored)) {
                ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(stored), id);
                scheme = *pss;
                return true;
            }
        }
    }

    switch (type) {
        case ZEPKRYKeyType::RSA:
            if (key.isRsaPss()) {
                setPssSha256(id);
                scheme = Alg::rsaPss(SHA256, SHA256, 32);
            } else {
                ZEPASN_CHECK(id.set_value_null_params(ZEPASNOID::VALUE_SHA256WithRSASignature,
                                                      ZEPASNOID_ARCS(VALUE_SHA256WithRSASignature)));
                scheme = Alg::rsaPkcs1(SHA256);
            }
            return true;
        case ZEPKRYKeyType::DSA:
            ZEPASN_CHECK(id.set_value(ZEPASNOID::VALUE_SHA256WithDSASignature,
                                      ZEPASNOID_ARCS(VALUE_SHA256WithDSASignature)));
            scheme = Alg::dsa(SHA256);
            return true;
        case ZEPKRYKeyType::EC: {
            const unsigned bits = key.getSizeInBits();
            if (bits > 384) {
                ZEPASN_CHECK(id.set_value(ZEPASNOID::VALUE_EC_ecdsa_with_SHA512,
                                          ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA512)));
                scheme = Alg::ecdsa(SHA512);
            } else if (bits > 256) {
                ZEPASN_CHECK(id.set_value(ZEPASNOID::VALUE_EC_ecdsa_with_SHA384,
                                          ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA384)));
                scheme = Alg::ecdsa(SHA384);
            } else {
                ZEPASN_CHECK(id.set_value(ZEPASNOID::VALUE_EC_ecdsa_with_SHA256,
                                          ZEPASNOID_ARCS(VALUE_EC_ecdsa_with_SHA256)));
                scheme = Alg::ecdsa(SHA256);
            }
            return true;
        }
        case ZEPKRYKeyType::MLDSA:
            switch (key.getParameterSet()) {
                case 1: ZEPASN_CHECK(id.set_value(ZEPASNOID::VALUE_ML_DSA_44, ZEPASNOID_ARCS(VALUE_ML_DSA_44))); break;
                case 2: ZEPASN_CHECK(id.set_value(ZEPASNOID::VALUE_ML_DSA_87, ZEPASNOID_ARCS(VALUE_ML_DSA_87))); break;
                default: ZEPASN_CHECK(id.set_value(ZEPASNOID::VALUE_ML_DSA_65, ZEPASNOID_ARCS(VALUE_ML_DSA_65))); break;
            }
            scheme = Alg::mlDsa();
            return true;
        default:
            return false;
    }
}

}  // namespace

void ZEPKeyCertReqItem::signCertificationRequest(const ZEPKRYAlgorithmFactory& factory) {
    ZEPKRYKey key = getKey();
    auto request = std::make_unique<ZEPASNCertificationRequest>(0);
    ZEPASNUtility::setDEREncoding(m_der, *request);

    ZEPASNAlgorithmID id(0);
    Alg scheme;
    if (!chooseScheme(key, request->signatureAlgorithm, id, scheme)) return;

    ZEPBuffer toBeSigned = ZEPASNUtility::getDEREncoding(request->certificationRequestInfo);
    ZEPBuffer signature = ZEPKRYUtility::signData(key, scheme, toBeSigned, factory);
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(id), request->signatureAlgorithm);
    ZEPASN_CHECK(request->signature.set_value(signature.data(), signature.size() * 8));

    ZEPBuffer der = ZEPASNUtility::getDEREncoding(*request);
    m_der = std::move(der);
    m_decoded = std::move(request);
}

const ZEPBuffer& ZEPKeyCertReqItem::getCertificateRequestTag() {
    static const ZEPBuffer tag("ZEP-CERT-REQUEST-TAG", 20);
    return tag;
}

bool ZEPKeyCertReqItem::isCertRequestCertificate(const ZEPASNx509Certificate& certificate) {
    const ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    if (!tbs.extensions.is_present()) return false;
    const ZEPASNx509Extension* extension = ZEPASNUtility::getExtension(
        tbs.extensions.value, ZEPASNOID::VALUE_SubjectKeyIdentifier, ZEPASNOID_ARCS(VALUE_SubjectKeyIdentifier));
    if (!extension) return false;
    ZEPASNOctetString keyId(0);
    if (ZEPASNUtility::getExtensionValue(*extension, keyId) != 0) return false;
    ZEPBuffer value;
    if (keyId.get_value(value) != 0) return false;
    return value == getCertificateRequestTag();
}
