// Password-based encryption of private keys: a DER PKCS #8 PrivateKeyInfo
// becomes a DER EncryptedPrivateKeyInfo under a password, and back.
//
// Algorithm types (numbers of the object model's identifier table):
//   79  PBES2 (RFC 8018): PBKDF2 with HMAC-SHA-256, 16-byte salt and
//       ZEPKRY_PBE_ITERATIONS iterations; AES-256-CBC with a random IV.
//   85  PKCS #12 pbeWithSHAAnd3-KeyTripleDES-CBC (1.2.840.113549.1.12.1.3):
//       PKCS #12 key derivation with SHA-1, 8-byte salt, ZEPKRY_PBE_ITERATIONS
//       iterations; the password as a BMPString (UTF-8 text converted, as
//       OpenSSL does).
//   72  PKCS #5 pbeWithMD2AndDES-CBC (1.2.840.113549.1.5.1): PBKDF1 with MD2,
//       8-byte salt, ZEPKRY_PBE_ITERATIONS iterations; DES-CBC from OpenSSL's
//       legacy provider. Used by the legacy keyring.
// The FIPS-restricted policy encrypts 85 requests with 79 and refuses 72
// (see zepkrypolicy.h).
//
// Decryption takes the scheme from the EncryptedPrivateKeyInfo: the three
// above, and PBES2 with PBKDF2 over HMAC-SHA-1, -SHA-224, -SHA-256, -SHA-384,
// -SHA-512, -SHA-512/224 or -SHA-512/256 and AES-128/192/256-CBC (what
// "openssl pkcs8 -topk8 -v2 ..." writes).
//
// Errors (ZEPKRYException):
//   572017 ZEPKRY_ERR_PASSWORD   wrong password: the decrypted data has bad
//                                padding or is not a PrivateKeyInfo (damaged
//                                ciphertext cannot be told apart from it)
//   572016 ZEPKRY_ERR_ENCODING   the EncryptedPrivateKeyInfo (or the input
//                                PrivateKeyInfo) is not well-formed DER, or
//                                its iteration count is 0 or beyond
//                                ZEPKRY_MAX_ITERATIONS (refused before any
//                                derivation)
//   572006 ZEPKRY_ERR_UNSUPPORTED_ALGORITHM  unknown scheme, PRF or cipher
//   572018 ZEPKRY_ERR_POLICY     refused by the FIPS-restricted policy
//   572002 ZEPKRY_ERR_PROVIDER   the cipher is missing (DES without the
//                                legacy provider)
// Nothing is returned on failure. Decrypted material, keys and IVs are held
// only in sensitive buffers.
#ifndef ZEPKRYPBE_H
#define ZEPKRYPBE_H

#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepqaxapi.h"

enum : int {
    ZEPKRY_PBE_MD2_DES_CBC = 72,
    ZEPKRY_PBE_PBES2_AES256_CBC = 79,
    ZEPKRY_PBE_SHA1_3DES_CBC = 85,
};

// The most iterations of any one password-based key derivation, whatever
// asks for it: keys, PKCS #12 files and key databases. A count read from
// outside is checked against it before any derivation starts, so a file or
// key cannot make an open run for hours. Fuzz builds define
// ZEPKRY_FUZZ_MAX_ITERATIONS to lower it, so that a single input stays fast.
#ifdef ZEPKRY_FUZZ_MAX_ITERATIONS
inline constexpr int ZEPKRY_MAX_ITERATIONS = ZEPKRY_FUZZ_MAX_ITERATIONS;
#else
inline constexpr int ZEPKRY_MAX_ITERATIONS = 10000000;
#endif

// A count the library chooses itself for what it writes, kept within the
// cap (which only the low cap of fuzz builds changes).
constexpr int zepkryWithinCap(int iterations) {
    return iterations < ZEPKRY_MAX_ITERATIONS ? iterations : ZEPKRY_MAX_ITERATIONS;
}

// Iteration count of every newly encrypted private key.
inline constexpr unsigned ZEPKRY_PBE_ITERATIONS = zepkryWithinCap(10000);

namespace ZEPKRYUtility {

ZEPQAX_API ZEPBuffer getEncryptedPrivateKeyInfo(int algorithmType, const void* privateKeyInfoDer, size_t length,
                                                const ZEPBuffer& password, const ZEPKRYAlgorithmFactory& factory);
inline ZEPBuffer getEncryptedPrivateKeyInfo(int algorithmType, const ZEPBuffer& privateKeyInfoDer,
                                            const ZEPBuffer& password, const ZEPKRYAlgorithmFactory& factory) {
    return getEncryptedPrivateKeyInfo(algorithmType, privateKeyInfoDer.data(), privateKeyInfoDer.size(),
                                      password, factory);
}

// The DER PrivateKeyInfo, in a sensitive buffer.
ZEPQAX_API ZEPBuffer getPrivateKeyInfo(const void* encryptedPrivateKeyInfoDer, size_t length, const ZEPBuffer& password,
                                       const ZEPKRYAlgorithmFactory& factory);
inline ZEPBuffer getPrivateKeyInfo(const ZEPBuffer& encryptedPrivateKeyInfoDer, const ZEPBuffer& password,
                                   const ZEPKRYAlgorithmFactory& factory) {
    return getPrivateKeyInfo(encryptedPrivateKeyInfoDer.data(), encryptedPrivateKeyInfoDer.size(), password,
                             factory);
}

}  // namespace ZEPKRYUtility

#endif
