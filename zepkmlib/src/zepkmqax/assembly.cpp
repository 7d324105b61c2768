// Certificates and requests put together from their signed parts.
#define KM_TRACE_UNIT "zepkmqax"
#include "asntemplates.h"
#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmkeydbitems.h"

// Fills certificates, certification requests and the signed part of a request from pieces that
// were made elsewhere. Parts given as objects are copied through their DER encoding by
// copyAsnObjectByDER, which throws a ZEPASNException when one cannot be encoded. Nothing here
// signs, or checks that a signature belongs to the data beside it, so the caller must pass the
// very parts that were signed.
void KMQAX_BuildCertificate(const ZEPASNTBSCertificate& tbsCertificate, const ZEPASNAlgorithmID& signatureAlgorithm,
                            const ZEPASNBitString& signature, ZEPASNx509Certificate& certificate) {
    KM_TRACE_SCOPE("KMQAX_BuildCertificate()");
    copyAsnObjectByDER(certificate.tbsCertificate, tbsCertificate);
    copyAsnObjectByDER(certificate.signatureAlgorithm, signatureAlgorithm);
    copyAsnObjectByDER(certificate.signature, signature);
}

void KMQAX_BuildCertificationRequest(const ZEPASNCertificationRequestInfo& info,
                                     const ZEPASNAlgorithmID& signatureAlgorithm, const ZEPASNBitString& signature,
                                     ZEPASNCertificationRequest& request) {
    KM_TRACE_SCOPE("KMQAX_BuildCertificationRequest()");
    copyAsnObjectByDER(request.certificationRequestInfo, info);
    copyAsnObjectByDER(request.signatureAlgorithm, signatureAlgorithm);
    copyAsnObjectByDER(request.signature, signature);
}

void KMQAX_BuildCertificationRequestInfo(const ZEPASNx500Name& subject, const ZEPASNSubjectPublicKeyInfo& publicKey,
                                         const ZEPBuffer& attributes, ZEPASNCertificationRequestInfo& info) {
    KM_TRACE_SCOPE("KMQAX_BuildCertificationRequestInfo()");
    // Requests have a single version, which PKCS #10 writes as 0.
    if (int rc = info.version.set_value(0L)) ZEP_THROW(ZEPASNException, rc, "");
    copyAsnObjectByDER(info.subject, subject);
    copyAsnObjectByDER(info.subjectPKInfo, publicKey);
    // The attributes arrive as finished DER. When there are none the field is left untouched, so
    // an info object that is used again would keep its earlier attributes.
    if (!attributes.empty()) setAsnObjectFromDER(ZEPASNCBuffer(attributes), info.attributes);
}
