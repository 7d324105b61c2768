// ZEPKeyCertReqItem: signing the stored request again, and the tag that
// marks a certificate standing for a request.
#include <optional>

#include "zepasnoid.h"
#include "zepasnutility.h"
#include "zepkryutility_asn.h"
#include "zepstoreitem.h"

namespace {

using Alg = ZEPKRYSignatureAlgorithm;

bool canSign(ZEPKRYKeyType type) {
    return type != ZEPKRYKeyType::DH && type != ZEPKRYKeyType::MLKEM && type != ZEPKRYKeyType::NONE;
}

// Digests weaker than SHA-224 are not kept: such a request is signed anew
// with the key type's default.
bool strongEnough(ZEPKRYDigest digest) {
    return digest != ZEPKRYDigest::MD2 && digest != ZEPKRYDigest::MD5 && digest != ZEPKRYDigest::SHA1;
}

// Whether the key signs by the scheme: one of its type, and only RSASSA-PSS
// for an RSA key restricted to it.
bool fitsKey(const Alg& scheme, const ZEPKRYKey& key) {
    const ZEPKRYKeyType type = key.getKeyType();
    switch (scheme.scheme) {
        case Alg::RSA_PKCS1: return type == ZEPKRYKeyType::RSA && !key.isRsaPss();
        case Alg::RSA_PSS: return type == ZEPKRYKeyType::RSA;
        case Alg::DSA: return type == ZEPKRYKeyType::DSA;
        case Alg::ECDSA: return type == ZEPKRYKeyType::EC;
        case Alg::MLDSA:
            return type == ZEPKRYKeyType::MLDSA && (scheme.parameterSet < 0 || scheme.parameterSet == key.getParameterSet());
    }
    return false;
}

// The scheme of the stored identifier when it is kept; none when the
// identifier names no scheme (or malformed RSASSA-PSS parameters), one too
// weak, or one that does not fit the key.
std::optional<Alg> keptScheme(const ZEPKRYKey& key, const ZEPASNAlgorithmID& stored) {
    if (!stored.is_valid()) return std::nullopt;
    Alg scheme;
    try {
        scheme = ZEPKRYUtility::getSignatureAlgorithm(stored);
    } catch (const ZEPKRYException& e) {
        if (e.getError() == ZEPKRY_ERR_UNSUPPORTED_ALGORITHM || e.getError() == ZEPKRY_ERR_ALGORITHM_PARAMETER)
            return std::nullopt;
        throw;
    }
    if (!strongEnough(scheme.digest) || !fitsKey(scheme, key)) return std::nullopt;
    return scheme;
}

}  // namespace

void ZEPKeyCertReqItem::signCertificationRequest(const ZEPKRYAlgorithmFactory& factory) {
    ZEPKRYKey key = getKey();
    auto request = std::make_unique<ZEPASNCertificationRequest>(0);
    m_request.copyTo(*request);
    if (!canSign(key.getKeyType())) return;

    std::optional<Alg> scheme = keptScheme(key, request->signatureAlgorithm);
    if (!scheme) {
        ZEPASNAlgorithmID id(0);
        ZEPKRYUtility::selectDefaultSigAlg(key, id);
        scheme = ZEPKRYUtility::getSignatureAlgorithm(id);
        ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(id), request->signatureAlgorithm);
    }

    ZEPBuffer toBeSigned = ZEPASNUtility::getDEREncoding(request->certificationRequestInfo);
    ZEPBuffer signature = ZEPKRYUtility::signData(key, *scheme, toBeSigned, factory);
    ZEPASN_CHECK(request->signature.set_value(signature.data(), signature.size() * 8));

    ZEPBuffer der = ZEPASNUtility::getDEREncoding(*request);
    m_request.set(std::move(der), std::move(request));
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
