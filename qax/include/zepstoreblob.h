// Extension blobs: data kept in a key store as the value of one private
// extension of a small certificate made for it (a secret key, domain
// parameters), read back by the certificate's label.
#ifndef ZEPSTOREBLOB_H
#define ZEPSTOREBLOB_H

#include "zepasnprimitive.h"
#include "zepbuffer.h"
#include "zepdatastore.h"
#include "zepqaxapi.h"
#include "zepstring.h"

namespace ZEPKRYUtility {

// The value (extnValue's contents) of the first extension with the
// identifier in the certificate stored under label (UTF-8 text): that of
// the key-certificate item, else of the certificate item. A value of the
// encrypted-symmetric-key identifier (ZEPASNOID::VALUE_ZEP_EncryptedSymmetricKey)
// is a secret key encrypted for the item's own RSA key (RSAES-PKCS1-v1_5):
// it is decrypted with the item's private key, and out, a sensitive
// buffer, holds the secret, decrypted in factory (null: the store's). out
// is replaced only on success.
//
// Returns 0; 574012 (ZEPDB_ERR_ITEM_NOT_FOUND) when no certificate or
// key-certificate item carries the label or its certificate has no such
// extension; 572007 (ZEPKRY_ERR_KEY) for an encrypted key under a
// certificate stored without its private key. Other failures raise: a
// stored certificate that does not decode (ZEPASNException), a value that
// does not decrypt (ZEPKRYException 572010; 572002 without a factory), the
// store's own exceptions.
ZEPQAX_API int getExtensionBlob(ZEPDataStore& store, const ZEPString& label, const ZEPASNObjectID& oid,
                                ZEPBuffer& out, const ZEPKRYAlgorithmFactory* factory = nullptr);

}  // namespace ZEPKRYUtility

#endif
