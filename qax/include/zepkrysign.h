// Public-key operations on bytes: signatures, key-pair checks, key
// identifiers, RSA PKCS #1 v1.5 encryption and ML-KEM encapsulation. Each
// runs in the factory's context and under its policy (zepkrypolicy.h:
// signing is new work, verifying old work).
//
// Errors (ZEPKRYException):
//   572006 ZEPKRY_ERR_UNSUPPORTED_ALGORITHM  a Diffie-Hellman or ML-KEM key
//          asked to sign or verify; a digest the scheme cannot use
//   572003 ZEPKRY_ERR_ALGORITHM   the scheme does not fit the key's type
//   572004 ZEPKRY_ERR_ALGORITHM_PARAMETER  bad PSS parameters
//   572007 ZEPKRY_ERR_KEY         a public key where a private one is needed
//                                 (or the reverse part is missing)
//   572014 ZEPKRY_ERR_SIGN        signing failed
//   572018 ZEPKRY_ERR_POLICY      refused by the FIPS-restricted policy
// A signature that does not verify is a false result, not an exception.
#ifndef ZEPKRYSIGN_H
#define ZEPKRYSIGN_H

#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zepkrytypes.h"
#include "zepqaxapi.h"

// How a signature is made, as explicit as the signature's AlgorithmIdentifier.
struct ZEPQAX_API ZEPKRYSignatureAlgorithm {
    enum Scheme {
        RSA_PKCS1,  // RSASSA-PKCS1-v1_5 over digest (MD2 to SHA3-512)
        RSA_PSS,    // RSASSA-PSS: digest, MGF1 over mgf1Digest, saltLength; trailer 1
        DSA,        // DSA, DER Dss-Sig-Value
        ECDSA,      // ECDSA, DER ECDSA-Sig-Value
        MLDSA,      // pure ML-DSA, empty context, over the data (digest NONE)
                    // or over the digest of the data ("Dilithium with SHA-2")
    };
    Scheme scheme = RSA_PKCS1;
    ZEPKRYDigest digest = ZEPKRYDigest::SHA256;
    ZEPKRYDigest mgf1Digest = ZEPKRYDigest::SHA1;
    int saltLength = 20;
    // ML-DSA: the parameter set the identifier names (ZEPKRYKey::
    // getParameterSet numbering); -1 when any set fits. A key of another
    // set does not fit the scheme (572003).
    int parameterSet = -1;

    static ZEPKRYSignatureAlgorithm rsaPkcs1(ZEPKRYDigest d) { return {RSA_PKCS1, d, ZEPKRYDigest::SHA1, 20}; }
    static ZEPKRYSignatureAlgorithm rsaPss(ZEPKRYDigest d, ZEPKRYDigest mgf1, int salt) { return {RSA_PSS, d, mgf1, salt}; }
    // The RFC 4055 defaults: SHA-1, MGF1 over SHA-1, salt 20 (absent, NULL or
    // empty RSASSA-PSS parameters).
    static ZEPKRYSignatureAlgorithm rsaPssDefaults() { return rsaPss(ZEPKRYDigest::SHA1, ZEPKRYDigest::SHA1, 20); }
    static ZEPKRYSignatureAlgorithm dsa(ZEPKRYDigest d) { return {DSA, d, ZEPKRYDigest::SHA1, 20}; }
    static ZEPKRYSignatureAlgorithm ecdsa(ZEPKRYDigest d) { return {ECDSA, d, ZEPKRYDigest::SHA1, 20}; }
    static ZEPKRYSignatureAlgorithm mlDsa(ZEPKRYDigest d = ZEPKRYDigest::NONE) { return {MLDSA, d, ZEPKRYDigest::SHA1, 20}; }
};

// The result of ML-KEM encapsulation; the shared secret is sensitive.
struct ZEPQAX_API ZEPKRYEncapsulation {
    ZEPBuffer ciphertext;
    ZEPBuffer sharedSecret;
};

namespace ZEPKRYUtility {

ZEPQAX_API ZEPBuffer signData(const ZEPKRYKey& privateKey, const ZEPKRYSignatureAlgorithm& algorithm, const void* data,
                              size_t length, const ZEPKRYAlgorithmFactory& factory);
inline ZEPBuffer signData(const ZEPKRYKey& privateKey, const ZEPKRYSignatureAlgorithm& algorithm,
                          const ZEPBuffer& data, const ZEPKRYAlgorithmFactory& factory) {
    return signData(privateKey, algorithm, data.data(), data.size(), factory);
}

// True when signature is a valid signature of data under the key (a
// private key verifies with its public part).
ZEPQAX_API bool verifySignature(const ZEPKRYKey& key, const ZEPKRYSignatureAlgorithm& algorithm, const void* data,
                                size_t length, const void* signature, size_t signatureLength,
                                const ZEPKRYAlgorithmFactory& factory);
inline bool verifySignature(const ZEPKRYKey& key, const ZEPKRYSignatureAlgorithm& algorithm, const ZEPBuffer& data,
                            const ZEPBuffer& signature, const ZEPKRYAlgorithmFactory& factory) {
    return verifySignature(key, algorithm, data.data(), data.size(), signature.data(), signature.size(), factory);
}

// True when the pair's private key belongs to its public key, by a real
// operation (on the token for a token key): a signature of random data made
// with the private key verifies with the public key (RSA, DSA, EC, ML-DSA;
// RSASSA-PSS when either half is restricted to it, the other half being a
// plain RSA key of the same modulus); both sides of a key agreement
// with a fresh key in the same group agree (DH); a decapsulation recovers an
// encapsulated secret (ML-KEM). Keys of different types give false.
ZEPQAX_API bool checkKeyPair(const ZEPKRYKeyPair& pair, const ZEPKRYAlgorithmFactory& factory);

// SHA-1 of the public key bits (the SubjectPublicKeyInfo's BIT STRING contents).
ZEPQAX_API ZEPBuffer generateObjectId(const ZEPKRYKey& key, const ZEPKRYAlgorithmFactory& factory);

// RSAES-PKCS1-v1_5 encryption (RFC 8017) of data under an RSA public key;
// refused (572018) by the FIPS-restricted policy.
ZEPQAX_API ZEPBuffer encryptData_RSAPKCS(const ZEPKRYKey& publicKey, const void* data, size_t length,
                                         const ZEPKRYAlgorithmFactory& factory);

// RSAES-PKCS1-v1_5 decryption with an RSA private key (on its token for a
// token key); the plaintext comes in a sensitive buffer. 572010 when the
// data does not decrypt.
ZEPBuffer decryptData_RSAPKCS(const ZEPKRYKey& privateKey, const void* data, size_t length,
                              const ZEPKRYAlgorithmFactory& factory);

// ML-KEM encapsulation under a public key, and decapsulation of its
// ciphertext with the private key (the 32-byte shared secret, sensitive).
ZEPQAX_API ZEPKRYEncapsulation encapsulate(const ZEPKRYKey& publicKey, const ZEPKRYAlgorithmFactory& factory);
ZEPQAX_API ZEPBuffer decapsulate(const ZEPKRYKey& privateKey, const void* ciphertext, size_t length,
                                 const ZEPKRYAlgorithmFactory& factory);

}  // namespace ZEPKRYUtility

#endif
