// kmkeypair.h - new key pairs by signature-algorithm code, and the check that
// a private key belongs to a certificate.
#ifndef KMKEYPAIR_H
#define KMKEYPAIR_H

#include "zepasnx509.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"

// Makes a key pair of the kind the code names (kmsigalg.h):
//   10, 11, 12           DSA; size 0 means 2048, others pass unchecked;
//                        parameters (ZEPASNDssParms) replace the size
//   20-24, 41-43         EC; size 0 means 256 (20, 21, 22, 41), 384 (23, 42)
//                        or 512 (24, 43), else it must be 256, 384 or 512
//                        (P-256, P-384, P-521); parameters
//                        (ZEPASNECParameters) replace it after that check
//   25                   Diffie-Hellman; size 0 means 2048, others pass
//                        unchecked; parameters replace it: ZEPASNDHParms
//                        (PKCS #3) make a dhKeyAgreement key,
//                        ZEPASNX942DHParms a dhpublicnumber key
//   53, 54, 55           ML-DSA by the parameters' set (ZEPASNDilithiumParms;
//                        0 without them); the size is ignored
//   56                   ML-KEM likewise (ZEPASNKyberParms)
//   any other code       RSA; size 0 means 2048, else 512 to 4096; parameters
//                        are ignored
// Returns 0 with both keys set (the public one first), or 41
// (ZEPKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE) for a refused size, with
// neither key touched. No catch frame: failures of the crypto layer (for
// instance its FIPS-restricted policy) reach the caller as they are.
int KMQAX_MakeKeyPair(const ZEPKRYAlgorithmFactory& factory, int code, unsigned long keySize,
                      const ZEPASNObject* parameters, ZEPKRYKey& privateKey, ZEPKRYKey& publicKey);

// 0 when the private key belongs to the certificate's public key, else 62
// (ZEPKM_ERR_VALIDATION_KEY_PAIR) with the information line
// "checkKeyPair failed:<subject>". A check that cannot be made raises. No
// catch frame. The store form (the store's factory, the key item's key)
// comes down to this one.
int KMQAX_ValidateKeyPair(const ZEPKRYAlgorithmFactory& factory, const ZEPASNx509Certificate& certificate,
                          const ZEPKRYKey& privateKey);

// The store form: the store's algorithm factory (the process-wide one when the
// store has none) and the key item's private key.
class ZEPDataStore;
class ZEPKeyItem;
int KMQAX_ValidateKeyPair(const ZEPDataStore& store, const ZEPASNx509Certificate& certificate,
                          const ZEPKeyItem& keyItem);

// True when the size is above 0 as a signed number.
bool IsSupportedKeySize(int keySize);

#endif
