// The cryptographic policy of a factory. The default policy accepts every
// algorithm the layer implements. The FIPS-restricted policy (a factory
// attached as NUX in FIPS mode) refuses what FIPS 140-3 (with SP 800-131A
// Rev. 2) disallows; it runs on OpenSSL's default provider and is not a
// validated module.
//
// "New" is work that creates protected data: key generation, signing,
// encrypting a private key. "Old" is work that reads data made earlier:
// verifying a signature, decrypting a private key. Reading keys from their
// encodings is never restricted; using them is.
//
// Rules of the FIPS-restricted policy:
//
//   subject                          new                 old
//   -------------------------------  ------------------  ------------------
//   digest of a signature (for RSASSA-PSS also the MGF1 digest)
//     MD2, MD5                       refused             refused
//     SHA-1                          refused             allowed
//     SHA-224/256/384/512, SHA3-*    allowed             allowed
//     none (pure ML-DSA)             allowed             allowed
//   RSA modulus, DSA prime (bits)    >= 2048             >= 1024
//   DH prime (bits)                  >= 2048             >= 2048
//   EC curve                         P-224, P-256, P-384, P-521 (any other
//                                    curve, or explicit parameters, refused)
//   ML-DSA-44/65/87, ML-KEM-*        allowed             allowed
//   signature scheme (FIPS 186-5)
//     DSA                            refused             allowed
//     RSA, ECDSA, ML-DSA             allowed             allowed
//   key transport (SP 800-131A Rev. 2)
//     RSA PKCS #1 v1.5 encryption    refused             -
//   private-key encryption scheme
//     79 PBES2 (PBKDF2, AES-CBC)     allowed             allowed (any AES
//                                                        size, HMAC-SHA-1 or
//                                                        SHA-2 PRF)
//     85 PKCS #12 SHA-1 3-key 3DES   replaced by 79      allowed
//     72 PKCS #5 MD2 and DES         refused             refused
//
// The default policy allows every cell. A refusal raises ZEPKRYException
// ZEPKRY_ERR_POLICY (572018). Plain digests, HMAC, PBKDF2 and key-pair
// checks (no new signature) are not governed by the policy; neither is the
// generation of DSA keys, whose signatures stay verifiable.
#ifndef ZEPKRYPOLICY_H
#define ZEPKRYPOLICY_H

#include <string_view>

#include "zepkrytypes.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPKRYPolicy {
public:
    enum Use { NEW_DATA, OLD_DATA };

    explicit ZEPKRYPolicy(bool fipsRestricted = false) noexcept : m_fips(fipsRestricted) {}
    bool isFIPSRestricted() const noexcept { return m_fips; }

    // The digest of a signature made (NEW_DATA) or verified (OLD_DATA).
    bool allowsSignatureDigest(ZEPKRYDigest digest, Use use) const noexcept;
    // A key of this type and size used for new or old work. curve is the
    // OpenSSL group name of an EC key ("P-256", ...), empty otherwise.
    bool allowsKey(ZEPKRYKeyType type, unsigned bits, std::string_view curve, Use use) const noexcept;
    // A signature made (NEW_DATA) or verified (OLD_DATA) with a key of this type.
    bool allowsSignatureKeyType(ZEPKRYKeyType type, Use use) const noexcept;
    // RSAES-PKCS1-v1_5 encryption (key transport) of new data.
    bool allowsRsaPkcs1Encryption() const noexcept;
    // A private-key encryption scheme (79, 85, 72) used to encrypt (NEW_DATA)
    // or decrypt (OLD_DATA).
    bool allowsKeyEncryption(int algorithmType, Use use) const noexcept;
    // The scheme to encrypt a new private key with when algorithmType is
    // asked for: the same, or 79 where the policy replaces it; raises when
    // the policy refuses it.
    int keyEncryptionFor(int algorithmType) const;

    // The same, raising ZEPKRYException 572018 with a text naming the refusal.
    void checkSignatureDigest(ZEPKRYDigest digest, Use use) const;
    void checkKey(ZEPKRYKeyType type, unsigned bits, std::string_view curve, Use use) const;
    void checkSignatureKeyType(ZEPKRYKeyType type, Use use) const;
    void checkRsaPkcs1Encryption() const;
    void checkKeyEncryption(int algorithmType, Use use) const;

private:
    bool m_fips;
};

#endif
