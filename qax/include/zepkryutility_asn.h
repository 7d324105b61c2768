// ZEPKRYUtility on ASN.1 objects: signatures named by an AlgorithmIdentifier,
// keys to and from SubjectPublicKeyInfo and PrivateKeyInfo, password-based
// encryption of PrivateKeyInfo objects, key sizes and key identifiers. Each
// is a thin layer over the byte operations of zepkrysign.h, zepkrykey.h and
// zepkrypbe.h, and raises what they raise; an object that cannot be encoded
// or set raises ZEPASNException with the model's number.
//
// Signature AlgorithmIdentifiers, mapped here (never by OpenSSL's X.509 code):
//   RSASSA-PKCS1-v1_5   md2/md5/sha1/sha224/sha256/sha384/sha512WithRSAEncryption
//                       and the SHA3-224/256/384/512 ones; parameters not read
//   RSASSA-PSS          id-RSASSA-PSS with RSASSA-PSS-params (RFC 4055): the
//                       hash, MGF1 and its hash, and the salt length as given,
//                       trailer field 1. Absent, NULL or empty parameters mean
//                       the defaults: SHA-1, MGF1 over SHA-1, salt 20. Hash
//                       identifiers may carry NULL or no parameters.
//   DSA                 dsaWithSHA1, dsaWithSHA224/256/384/512
//   ECDSA               ecdsa-with-SHA1/224/256/384/512, -SHA3-224/256/384/512
//   ML-DSA              the library's Dilithium with SHA-256/384/512: pure ML-DSA
//                       (empty context) over the SHA-2 digest of the data;
//                       id-ml-dsa-44/65/87 (FIPS 204, parameters absent):
//                       pure ML-DSA over the data, only with a key of that
//                       parameter set
// Any other identifier, and the Diffie-Hellman and Kyber identifiers (which
// name no signature), raise ZEPKRYException 572006; malformed RSASSA-PSS
// parameters raise 572004.
#ifndef ZEPKRYUTILITY_ASN_H
#define ZEPKRYUTILITY_ASN_H

#include "zepasncrl.h"
#include "zepasnpkcs10.h"
#include "zepasnpkcs8.h"
#include "zepasnx509.h"
#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zepkrysign.h"
#include "zepqaxapi.h"

namespace ZEPKRYUtility {

// ---- Signatures -------------------------------------------------------------

// The signature scheme an AlgorithmIdentifier names (see above).
ZEPQAX_API ZEPKRYSignatureAlgorithm getSignatureAlgorithm(const ZEPASNAlgorithmID& algorithm);

// Signs data with the private key under the scheme the identifier names and
// sets the signature BIT STRING to the signature's bytes.
ZEPQAX_API void signData(const ZEPKRYKey& privateKey, const ZEPASNAlgorithmID& algorithm, const void* data,
                         size_t length,
                         ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory);
ZEPQAX_API void signData(const ZEPKRYKey& privateKey, const ZEPASNAlgorithmID& algorithm, const ZEPBuffer& data,
                         ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory);
// The same with the private key given as a PrivateKeyInfo.
ZEPQAX_API void signData(const ZEPASNPrivateKeyInfo& privateKey, const ZEPASNAlgorithmID& algorithm,
                         const ZEPBuffer& data,
                         ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory);

// True when signature holds a valid signature of data under the key, by the
// scheme the identifier names. A BIT STRING that is not a whole number of
// octets is no signature (false).
ZEPQAX_API bool verifySignature(const ZEPKRYKey& key, const ZEPASNAlgorithmID& algorithm, const void* data,
                                size_t length,
                                const ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory);
ZEPQAX_API bool verifySignature(const ZEPKRYKey& key, const ZEPASNAlgorithmID& algorithm, const ZEPBuffer& data,
                                const ZEPASNBitString& signature, const ZEPKRYAlgorithmFactory& factory);

// ---- Signed objects ------------------------------------------------------------
//
// verifySignedBytes is the one signature check of certificates, requests
// and revocation lists; every verifier of a signed object goes through it,
// directly or through verifySignedPart. It verifies over the exact bytes
// received for the signed part, never a re-encoding of them, and answers
// false when those bytes are not DER (ZEPASNCodec::isDERForm: an indefinite
// length, a constructed string, length octets longer than needed, a BOOLEAN
// other than 00 or FF, a padded INTEGER, at any depth): such a signature does
// not verify, whatever the key would say of the bytes. The exported
// interface reports a signature that does not verify as
// ZEPKM_ERR_VALIDATION_KEY_SIGNATURE (53). Raises as verifySignature does.
ZEPQAX_API bool verifySignedBytes(const ZEPKRYKey& key, const unsigned char* signedBytes, size_t length,
                                  const ZEPASNAlgorithmID& algorithm, const ZEPASNBitString& signature,
                                  const ZEPKRYAlgorithmFactory& factory);
// verifySignedBytes over a decoded object's signed part
// (ZEPASNSignedPart::signed_bytes: the bytes the part was read from while it
// is unchanged; its DER only for an object built or changed since). A part
// that cannot be encoded raises ZEPASNException.
ZEPQAX_API bool verifySignedPart(const ZEPKRYKey& key, const ZEPASNSignedPart& part,
                                 const ZEPASNAlgorithmID& algorithm, const ZEPASNBitString& signature,
                                 const ZEPKRYAlgorithmFactory& factory);
// verifySignedPart on a certificate and a revocation list with the issuer's
// public key, and on a request with the public key it carries.
ZEPQAX_API bool verifySigned(const ZEPASNx509Certificate& certificate, const ZEPKRYKey& issuerKey,
                             const ZEPKRYAlgorithmFactory& factory);
ZEPQAX_API bool verifySigned(const ZEPASNCertificateList& crl, const ZEPKRYKey& issuerKey,
                             const ZEPKRYAlgorithmFactory& factory);
ZEPQAX_API bool verifySigned(const ZEPASNCertificationRequest& request, const ZEPKRYAlgorithmFactory& factory);

// True when the request's signature verifies with the request's own public
// key over its request information as received (verifySigned).
ZEPQAX_API bool isCertReqSigned(const ZEPASNCertificationRequest& request, const ZEPKRYAlgorithmFactory& factory);
// True when the certificate's issuer matches its subject (ZEPASNx500Name
// comparison), its two signature identifiers are the same, and its signature
// verifies with its own public key over its TBSCertificate as received
// (verifySigned).
//
// Both answer false, rather than raise, when the identifier or the key's
// algorithm is one this layer has no signature for, or the two do not fit
// (for instance the placeholder signatures of Diffie-Hellman and Kyber keys,
// or an Ed25519 key). A malformed key and a refusal of the FIPS-restricted
// policy raise.
ZEPQAX_API bool isSelfSigned(const ZEPASNx509Certificate& certificate, const ZEPKRYAlgorithmFactory& factory);

// checkKeyPair (zepkrysign.h) on a public-key information and a private-key
// information.
ZEPQAX_API bool checkKeyPair(const ZEPASNSubjectPublicKeyInfo& publicKey, const ZEPASNPrivateKeyInfo& privateKey,
                             const ZEPKRYAlgorithmFactory& factory);

// The identifier to sign with when the caller names none: RSA
// sha256WithRSAEncryption (NULL parameters), an RSA key restricted to
// RSASSA-PSS id-RSASSA-PSS with SHA-256, MGF1 over SHA-256 and salt 32; DSA
// dsaWithSHA256; EC ecdsa-with-SHA256, -SHA384 or -SHA512 as the curve is up
// to 256, up to 384 or larger (DSA and ECDSA without parameters); ML-DSA
// Dilithium with SHA-256 (NULL parameters). Keys that cannot sign raise
// 572006, an empty key 572007.
ZEPQAX_API void selectDefaultSigAlg(const ZEPKRYKey& key, ZEPASNAlgorithmID& algorithm);

// ---- Key conversions ----------------------------------------------------------

// A key's public part as a SubjectPublicKeyInfo, and back. An id-RSASSA-PSS
// key whose parameters are NULL is read as one without parameters.
ZEPQAX_API void convertPublicKey(const ZEPKRYKey& key, ZEPASNSubjectPublicKeyInfo& publicKeyInfo);
ZEPQAX_API ZEPKRYKey convertPublicKey(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                                      const ZEPKRYAlgorithmFactory& factory);
// A private key as a PKCS #8 PrivateKeyInfo, and back. The DER passes
// through sensitive buffers only.
ZEPQAX_API void convertPrivateKey(const ZEPKRYKey& privateKey, ZEPASNPrivateKeyInfo& privateKeyInfo);
ZEPQAX_API ZEPKRYKey convertPrivateKey(const ZEPASNPrivateKeyInfo& privateKeyInfo,
                                       const ZEPKRYAlgorithmFactory& factory);

// Key sizes in bits, as ZEPKRYKey::getSizeInBits counts them. A public-key
// information of an algorithm this layer does not handle counts the bits of
// its subjectPublicKey.
ZEPQAX_API unsigned getKeySizeInBits(const ZEPKRYKey& key) noexcept;
ZEPQAX_API unsigned getKeySizeInBits(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                                     const ZEPKRYAlgorithmFactory& factory);
ZEPQAX_API unsigned getKeySizeInBits(const ZEPASNPrivateKeyInfo& privateKeyInfo, const ZEPKRYAlgorithmFactory& factory);

// ---- Private-key encryption -----------------------------------------------------

// getEncryptedPrivateKeyInfo and getPrivateKeyInfo (zepkrypbe.h) on objects.
ZEPQAX_API void getEncryptedPrivateKeyInfo(int algorithmType, const ZEPASNPrivateKeyInfo& privateKeyInfo,
                                           const ZEPBuffer& password, ZEPASNEncryptedPrivateKeyInfo& encrypted,
                                           const ZEPKRYAlgorithmFactory& factory);
ZEPQAX_API void getPrivateKeyInfo(const ZEPASNEncryptedPrivateKeyInfo& encrypted, const ZEPBuffer& password,
                                  ZEPASNPrivateKeyInfo& privateKeyInfo, const ZEPKRYAlgorithmFactory& factory);

// ---- Key identifiers -----------------------------------------------------------

// SHA-1 of the subjectPublicKey bits (RFC 5280, 4.2.1.2, method 1).
ZEPQAX_API ZEPBuffer generateObjectId(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                                      const ZEPKRYAlgorithmFactory& factory);

}  // namespace ZEPKRYUtility

namespace ZEPUtility {

// The key identifier of a public-key information, as
// ZEPKRYUtility::generateObjectId computes it, in OpenSSL's default library
// context (a plain digest: no provider choice or policy applies).
ZEPQAX_API ZEPBuffer generateObjectId(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo);

}  // namespace ZEPUtility

#endif
