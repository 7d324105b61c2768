// Keys: one public or private key of any type the layer handles.
//
//   RSA, DSA, EC, DH    an OpenSSL EVP_PKEY from the factory's context;
//   ML-DSA, ML-KEM      PQClean's raw keys (parameter sets 44/65/87 and
//                       512/768/1024).
//
// Encodings (all DER):
//   public key    SubjectPublicKeyInfo. ML-DSA and ML-KEM use the NIST
//                 identifiers (2.16.840.1.101.3.4.3.17/18/19 for ML-DSA-44/
//                 65/87, 2.16.840.1.101.3.4.4.1/2/3 for ML-KEM-512/768/1024)
//                 with absent parameters, and the raw public key as the
//                 BIT STRING.
//   private key   PKCS #8 PrivateKeyInfo, as OpenSSL writes it for RSA, DSA,
//                 EC and DH. For ML-DSA and ML-KEM:
//                   SEQUENCE { INTEGER 0, AlgorithmIdentifier { NIST OID },
//                              OCTET STRING { OCTET STRING expandedKey } }
//                 where expandedKey is the FIPS 204 / FIPS 203 private key
//                 (the "expandedKey" choice of the IETF key formats). On
//                 reading, the "both" choice (SEQUENCE { seed, expandedKey })
//                 and a version 1 structure carrying [1] publicKey are also
//                 accepted; a seed-only key is refused (572007).
//
// An ML-KEM private key contains its public key; an ML-DSA private key does
// not, so an ML-DSA private key read without [1] publicKey has no public
// part (getPublicKeyInfo raises 572007).
//
// Token keys (zepkrytoken.h): a private key whose private part lives on a
// token. Its public part is an OpenSSL key (getEVP), so that the public
// encodings, sizes and comparisons work as for any key; the private
// operations go to the token, and getPrivateKeyInfo raises 577905.
//
// Copies share the underlying key, which is never changed after creation.
// Private parts live only in OpenSSL's key objects, in sensitive buffers or
// on a token.
#ifndef ZEPKRYKEY_H
#define ZEPKRYKEY_H

#include <openssl/types.h>

#include <memory>
#include <string>

#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrytypes.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPKRYKey {
public:
    ZEPKRYKey() noexcept = default;
    ZEPKRYKey(const ZEPKRYKey& other);
    ZEPKRYKey(ZEPKRYKey&& other) noexcept;
    ZEPKRYKey& operator=(const ZEPKRYKey& other);
    ZEPKRYKey& operator=(ZEPKRYKey&& other) noexcept;
    ~ZEPKRYKey();

    // From DER SubjectPublicKeyInfo / PKCS #8 PrivateKeyInfo; raise 572016
    // (bad encoding), 572006 (unknown algorithm) or 572007 (bad key).
    static ZEPKRYKey fromPublicKeyInfo(const void* der, size_t length,
                                       const ZEPKRYAlgorithmFactory& factory);
    static ZEPKRYKey fromPublicKeyInfo(const ZEPBuffer& der, const ZEPKRYAlgorithmFactory& factory) {
        return fromPublicKeyInfo(der.data(), der.size(), factory);
    }
    static ZEPKRYKey fromPrivateKeyInfo(const void* der, size_t length,
                                        const ZEPKRYAlgorithmFactory& factory);
    static ZEPKRYKey fromPrivateKeyInfo(const ZEPBuffer& der, const ZEPKRYAlgorithmFactory& factory) {
        return fromPrivateKeyInfo(der.data(), der.size(), factory);
    }
    // Wraps an OpenSSL key of a supported type (a reference is taken; the
    // caller keeps its own). Private when the key holds its private part.
    static ZEPKRYKey fromEVP(EVP_PKEY* pkey, const ZEPKRYAlgorithmFactory& factory);
    // A private key on a token: tokenKey does its private operations,
    // publicKey (RSA, DSA, EC or DH; a reference is taken) is its public
    // part. Raises 572007 for a missing part, 572006 for another key type.
    static ZEPKRYKey fromToken(std::shared_ptr<const ZEPKRYTokenKey> tokenKey, EVP_PKEY* publicKey,
                               const ZEPKRYAlgorithmFactory& factory);

    // DER SubjectPublicKeyInfo (the key blob); raises 572007 when there is no
    // public part.
    ZEPBuffer getPublicKeyInfo() const;
    ZEPBuffer getKeyBlob() const { return getPublicKeyInfo(); }
    // DER PKCS #8 PrivateKeyInfo, in a sensitive buffer; raises 572007 for a
    // public key, ZEPPKCS11Exception 577905 for a token key.
    ZEPBuffer getPrivateKeyInfo() const;
    // The contents of the SubjectPublicKeyInfo's BIT STRING (no unused-bits byte).
    ZEPBuffer getPublicKeyBits() const;
    // The same key without its private part.
    ZEPKRYKey getPublicKey() const;

    bool isEmpty() const noexcept { return m_type == ZEPKRYKeyType::NONE; }
    // The private part lives on a token.
    bool isTokenKey() const noexcept { return m_token != nullptr; }
    // The token's side of a token key; null for other keys.
    const std::shared_ptr<const ZEPKRYTokenKey>& getTokenKey() const noexcept { return m_token; }
    bool isPrivate() const noexcept { return m_private; }
    bool hasPublic() const noexcept;
    ZEPKRYKeyType getKeyType() const noexcept { return m_type; }
    // An RSA key restricted to RSASSA-PSS (identifier id-RSASSA-PSS).
    bool isRsaPss() const noexcept { return m_rsaPss; }
    // Bits of the RSA modulus, the DSA or DH prime, the EC group order; for
    // ML-DSA and ML-KEM the parameter set's public-key length in bits.
    unsigned getSizeInBits() const noexcept;
    // ML-DSA / ML-KEM parameter set (0: 65/768, 1: 44/512, 2: 87/1024); -1 otherwise.
    int getParameterSet() const noexcept { return m_parameterSet; }
    // The curve of an EC key by its NIST name where it has one ("P-256"),
    // else OpenSSL's name; empty for other keys.
    std::string getCurveName() const;
    // "RSA", "RSA-PSS", "DSA", "DH", "EC", "ML-DSA-65", "ML-KEM-768", ...; "" when empty.
    std::string getAlgorithmName() const;
    // The type for traces: "RSA 2048", "EC P-256", "ML-DSA-65".
    std::string dumpAlgorithm() const;

    // The public parts (and domain parameters) are the same.
    bool equalsPublic(const ZEPKRYKey& other) const;

    // The OpenSSL key (RSA, DSA, EC, DH), owned by this object; null otherwise.
    // For a token key only its public part.
    EVP_PKEY* getEVP() const noexcept { return m_pkey; }
    // The raw ML-DSA / ML-KEM keys; empty for other keys.
    const ZEPBuffer& getRawPublicKey() const noexcept { return m_rawPublic; }
    const ZEPBuffer& getRawPrivateKey() const noexcept { return m_rawPrivate; }

private:
    friend struct ZEPKRYKeyAccess;
    void reset() noexcept;
    std::shared_ptr<OSSL_LIB_CTX> m_lib;  // keeps the key's context alive
    EVP_PKEY* m_pkey = nullptr;
    ZEPKRYKeyType m_type = ZEPKRYKeyType::NONE;
    bool m_private = false;
    bool m_rsaPss = false;
    int m_parameterSet = -1;
    ZEPBuffer m_rawPublic;
    ZEPBuffer m_rawPrivate;  // sensitive
    std::shared_ptr<const ZEPKRYTokenKey> m_token;
};

// A public key and its private key.
class ZEPQAX_API ZEPKRYKeyPair {
public:
    ZEPKRYKeyPair() = default;
    ZEPKRYKeyPair(ZEPKRYKey publicKey, ZEPKRYKey privateKey)
        : m_public(std::move(publicKey)), m_private(std::move(privateKey)) {}
    const ZEPKRYKey& getPublicKey() const noexcept { return m_public; }
    const ZEPKRYKey& getPrivateKey() const noexcept { return m_private; }
    void setPublicKey(ZEPKRYKey key) { m_public = std::move(key); }
    void setPrivateKey(ZEPKRYKey key) { m_private = std::move(key); }

private:
    ZEPKRYKey m_public;
    ZEPKRYKey m_private;
};

namespace ZEPKRYUtility {

// Size in bits of the key in a DER PrivateKeyInfo (as ZEPKRYKey::getSizeInBits).
ZEPQAX_API unsigned getKeySizeInBits(const void* privateKeyInfoDer, size_t length,
                                     const ZEPKRYAlgorithmFactory& factory);

}  // namespace ZEPKRYUtility

#endif
