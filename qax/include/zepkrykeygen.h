// Key-pair generation. Every function runs in the factory's context and
// under its policy (zepkrypolicy.h: new keys), and raises ZEPKRYException:
// 572004 for a size or parameter set the algorithm does not have, 572016 for
// undecodable parameters, 572008 when generation fails, 572018 when the
// policy refuses the key. A factory with a token provider makes RSA, DSA,
// EC and Diffie-Hellman keys on its token (zepkrytoken.h: domain parameters
// are made in software, the key pair on the token) and refuses ML-DSA and
// ML-KEM with 572006.
#ifndef ZEPKRYKEYGEN_H
#define ZEPKRYKEYGEN_H

#include <string_view>

#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zepqaxapi.h"

namespace ZEPKRYUtility {

// RSA with public exponent 65537.
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_RSA(unsigned bits, const ZEPKRYAlgorithmFactory& factory);

// DSA with new FIPS 186-4 domain parameters: L = bits, N = 160 below 2048
// bits, 256 from 2048 on.
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_DSA(unsigned bits, const ZEPKRYAlgorithmFactory& factory);
// DSA over given domain parameters, DER Dss-Parms (SEQUENCE { p, q, g }).
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_DSA(const ZEPBuffer& dssParms, const ZEPKRYAlgorithmFactory& factory);

// EC by size: 256, 384 and 512 mean P-256, P-384 and P-521.
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_ECDSA(unsigned size, const ZEPKRYAlgorithmFactory& factory);
// EC on the curve of DER ECParameters (namedCurve only; explicit curves are refused).
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_ECDSA(const ZEPBuffer& ecParameters, const ZEPKRYAlgorithmFactory& factory);
// EC on a named curve ("P-256", "prime256v1", "secp384r1", ...).
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_ECDSA(std::string_view curveName, const ZEPKRYAlgorithmFactory& factory);

// Diffie-Hellman: 2048, 3072 and 4096 bits take the RFC 7919 groups
// ffdhe2048/3072/4096; other sizes generate safe-prime parameters
// (generator 2), which is slow.
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_DH(unsigned bits, const ZEPKRYAlgorithmFactory& factory);
// Diffie-Hellman over given parameters, DER DHParameter (SEQUENCE { p, g
// [, privateValueLength] }); the key's identifier is dhKeyAgreement.
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_DH(const ZEPBuffer& dhParms, const ZEPKRYAlgorithmFactory& factory);
// Diffie-Hellman over X9.42 parameters, DER DomainParameters (SEQUENCE { p,
// g, q [, j] [, validationParms] }); the key's identifier is dhpublicnumber
// and its public-key information carries the parameters in that form.
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_DHX(const ZEPBuffer& domainParameters, const ZEPKRYAlgorithmFactory& factory);

// ML-DSA and ML-KEM by parameter set: 0 gives ML-DSA-65 / ML-KEM-768, 1
// ML-DSA-44 / ML-KEM-512, 2 ML-DSA-87 / ML-KEM-1024.
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_Dilithium(int parameterSet, const ZEPKRYAlgorithmFactory& factory);
ZEPQAX_API ZEPKRYKeyPair generateKeyPair_Kyber(int parameterSet, const ZEPKRYAlgorithmFactory& factory);

}  // namespace ZEPKRYUtility

#endif
