// Building and signing revocation lists (RFC 5280, section 5).
#ifndef ZEPKRYCRL_H
#define ZEPKRYCRL_H

#include "zepasncrl.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zepqaxapi.h"

namespace ZEPASNUtility {

// Fills crl with a list of issuer, signed with privateKey under
// signatureAlgorithm over the DER of its to-be-signed part:
//   version             version 1 writes the v2 field (INTEGER 1); 0 leaves
//                       the field out (v1); any other value is written as it is
//   signature           tbsSignature, signatureAlgorithm  copies of the two
//   thisUpdate, nextUpdate (null: none), issuer  copies
//   revokedCertificates the entries in their order; none: the field is left
//                       out (RFC 5280 5.1.2.6)
//   crlExtensions       the list's extensions; none: the field is left out
// What crl held before is replaced. Failures raise: ZEPASNException with the
// model's number, the signing layer's exceptions (zepkrysign.h), among them
// its policy's refusal.
ZEPQAX_API void buildCRL(ZEPASNCertificateList& crl, const ZEPKRYKey& privateKey, const ZEPASNx500Name& issuer,
                         const ZEPASNCorviTime& thisUpdate, const ZEPKRYAlgorithmFactory& factory, long version,
                         const ZEPASNCorviTime* nextUpdate, const ZEPASNAlgorithmID& tbsSignature,
                         const ZEPASNAlgorithmID& signatureAlgorithm, const ZEPASNRevokedCertificates& revoked,
                         const ZEPASNx509Extensions& crlExtensions);

}  // namespace ZEPASNUtility

#endif
