// Building and signing revocation lists.
#include "zepkrycrl.h"

#include "zepasnutility.h"
#include "zepkryutility_asn.h"

namespace {

// The copy goes through DER: the source's encoding is taken and then set on the target, so what
// arrives is exactly what the encoding carries.
void copyByDER(const ZEPASNObject& from, ZEPASNObject& to) {
    const ZEPASNCBuffer der = from.get_encoding();
    ZEPASNUtility::setDEREncoding(der, to);
}

}  // namespace

void ZEPASNUtility::buildCRL(ZEPASNCertificateList& crl, const ZEPKRYKey& privateKey, const ZEPASNx500Name& issuer,
                             const ZEPASNCorviTime& thisUpdate, const ZEPKRYAlgorithmFactory& factory, long version,
                             const ZEPASNCorviTime* nextUpdate, const ZEPASNAlgorithmID& tbsSignature,
                             const ZEPASNAlgorithmID& signatureAlgorithm, const ZEPASNRevokedCertificates& revoked,
                             const ZEPASNx509Extensions& crlExtensions) {
    // The list must arrive empty, so that no field of an earlier use ends up under the new
    // signature.
    ZEPASN_CHECK(crl.empty());
    ZEPASNTBSCertList& tbs = crl.tbsCertList;
    // Version 0 leaves the optional field absent; 1, the X.509 value for v2, is written.
    if (version != 0) ZEPASN_CHECK(tbs.version.set_value(version));
    copyByDER(tbsSignature, tbs.signature);
    copyByDER(issuer, tbs.issuer);
    copyByDER(thisUpdate, tbs.thisUpdate);
    if (nextUpdate) copyByDER(*nextUpdate, tbs.nextUpdate);
    // The entries keep the encodings they were read with, so an earlier
    // list's entries go over as their bytes.
    if (revoked.size() > 0) ZEPASN_CHECK(tbs.revokedCertificates.set_value(revoked));
    // With no extensions the optional field stays absent instead of becoming an empty sequence.
    if (crlExtensions.size() > 0) copyByDER(crlExtensions, tbs.crlExtensions.value);
    copyByDER(signatureAlgorithm, crl.signatureAlgorithm);
    // Taken only after the last change to tbs: the signature covers these bytes, so a field set
    // later would not match it.
    const ZEPASNCBuffer signedPart = tbs.get_encoding();
    ZEPKRYUtility::signData(privateKey, signatureAlgorithm, signedPart.get_data(), signedPart.get_remaining(),
                            crl.signature, factory);
}
