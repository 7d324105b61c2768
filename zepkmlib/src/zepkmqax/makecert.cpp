// Certificate assembly: the validity window, the TBSCertificate and the
// signature.
#define KM_TRACE_UNIT "zepkmqax"
#include "asntemplates.h"
#include "kmcerts.h"
#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmkeydbitems.h"
#include "zepasnoid.h"
#include "zepkryutility_asn.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

void setTime(ZEPASNCorviTime& time, int64_t seconds) {
    ZEPASN_CHECK(time.set_value(ZEPVariantTime(seconds)));
}

}  // namespace

void KMQAX_MakeCertificateValidity(int64_t days, ZEPASNValidity& validity) {
    KM_TRACE_SCOPE("KMQAX_MakeCertificateValidity()");
    if (days == 0) days = 365;
    const int64_t now = ZEPVariantTime::now().get_value();
    int64_t notAfter = now + days * kSecondsPerDay;
    if (notAfter > KMQAX_LATEST_NOT_AFTER) notAfter = KMQAX_LATEST_NOT_AFTER;
    setTime(validity.notBefore, now - kSecondsPerDay);
    setTime(validity.notAfter, notAfter);
}

void KMQAX_BuildTBSCertificate(uint32_t version, const ZEPASNInteger& serial, const ZEPASNx500Name& issuer,
                               const ZEPASNx500Name& subject, int64_t days, const ZEPBuffer& extensions,
                               const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                               const ZEPASNAlgorithmID& signatureAlgorithm, ZEPASNTBSCertificate& tbs) {
    KM_TRACE_SCOPE("KMQAX_BuildTBSCertificate()");
    if (version > 2) throw int(ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION);
    // Extensions exist from version 3 on; peers refuse them on older ones.
    if (version < 2 && !extensions.empty()) throw int(ZEPKM_ERR_VALIDATION_KEY_WRONG_VERSION);
    ZEPASN_CHECK(tbs.version.set_value(static_cast<long>(version)));
    copyAsnObjectByDER(tbs.serialNumber, serial);
    copyAsnObjectByDER(tbs.signature, signatureAlgorithm);
    copyAsnObjectByDER(tbs.issuer, issuer);
    KMQAX_MakeCertificateValidity(days, tbs.validity);
    copyAsnObjectByDER(tbs.subject, subject);
    copyAsnObjectByDER(tbs.subjectPublicKeyInfo, publicKeyInfo);
    if (extensions.empty()) {
        ZEPASN_CHECK(tbs.extensions.empty());
        return;
    }
    setAsnObjectFromDER(ZEPASNCBuffer(extensions), tbs.extensions.value);
    if (tbs.extensions.value.get_child_count() == 0) ZEP_THROW(ZEPASNException, 0, "empty extensions");
}

void KMQAX_MakeCertificate(uint32_t version, const ZEPASNInteger& serial, const ZEPASNx500Name& issuer,
                           const ZEPASNx500Name& subject, int64_t days, const ZEPBuffer& extensions,
                           const ZEPKRYKey& signingKey, const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                           const ZEPASNAlgorithmID& signatureAlgorithm, const ZEPKRYAlgorithmFactory& factory,
                           ZEPASNx509Certificate& certificate) {
    KM_TRACE_SCOPE("KMQAX_MakeCertificate()");
    ZEPASNTBSCertificate tbs(0);
    KMQAX_BuildTBSCertificate(version, serial, issuer, subject, static_cast<int32_t>(days), extensions,
                              publicKeyInfo, signatureAlgorithm, tbs);
    ZEPASNBitString signature(0);
    if (signatureAlgorithm.algorithm.is_equal(ZEPASNOID::VALUE_DiffieHellman,
                                              ZEPASNOID_ARCS(VALUE_DiffieHellman))) {
        // A Diffie-Hellman key cannot sign: the serial's octets stand in.
        const unsigned char* octets = nullptr;
        size_t length = 0;
        ZEPASN_CHECK(tbs.serialNumber.get_value(octets, length));
        ZEPASN_CHECK(signature.set_value(octets, length * 8));
    } else {
        ZEPKRYUtility::signData(signingKey, signatureAlgorithm, ZEPASNUtility::getDEREncoding(tbs), signature,
                                factory);
    }
    KMQAX_BuildCertificate(tbs, signatureAlgorithm, signature, certificate);
}
