// kmblobs.h - extension blobs: a secret key, DSA or Diffie-Hellman domain
// parameters kept under a label as the value of one private, non-critical
// extension of a self-signed pseudo-certificate (CN=<label>, OU=ZEPIT,
// O=QEV, C=US). The labels "defaultDsaParams" and "defaultDhParams" hold the
// domain parameters new DSA and Diffie-Hellman keys are made on.
//
// A secret key is stored encrypted (RSAES-PKCS1-v1_5) for the
// pseudo-certificate's own RSA-2048 key, which is kept beside it in the
// same key-certificate item; readers get the secret back. Parameters are
// stored as given, in a certificate item whose key is dropped once it has
// signed.
#ifndef KMBLOBS_H
#define KMBLOBS_H

#include <cstdint>

#include "zepasn.h"
#include "zepbuffer.h"
#include "zepdatastore.h"
#include "zepkm.h"
#include "zepstring.h"

// The blob under label with the identifier (ZEPKRYUtility::getExtensionBlob)
// into out: 0; 117 nothing of that kind under the label; a mapped code. Not
// a core function: no catch frame but for the platform's exceptions.
int getExtensionBlob(ZEPDataStore& store, const ZEPString& label, const ZEPASNObjectID& oid, ZEPBuffer& out);

// The parameter blobs decoded into the caller's object (ZEPASNDssParms,
// ZEPASNDHParms or any other record class): getExtensionBlob's result, and
// 2 when the bytes do not decode as the object, so that a caller uses the
// object only on 0.
int getDSAParmsFromBlob(ZEPDataStore& store, const ZEPString& label, ZEPASNObject& parameters);
int getDHParmsFromBlob(ZEPDataStore& store, const ZEPString& label, ZEPASNObject& parameters);

// The blob under label in a new block of the library allocator (ZEPKM_Free).
// 0; 100 handle 0, or not open; 66 a null label, data or length (after the
// handle 0 test); 117 nothing of that kind; 79 no memory; a mapped code.
// *data and *length are written only on success.
int KMQAX_ExtractExtensionBlob(ZEPKM_DB_HANDLE handle, const char* label, const ZEPASNObjectID& oid,
                               unsigned char** data, uint32_t* length);

// Stores blobLen bytes of blob under label as a new pseudo-certificate: v3,
// a random serial, valid from a day ago for 3650 days, self-signed with a
// fresh RSA-2048 key under SHA-256 with RSA in FIPS mode and SHA-1 with RSA
// otherwise, carrying one extension of the identifier. blob null makes a
// random secret key of blobLen bytes (the secret-key identifier only, at
// least 16). The store changes only by the final insertion.
// 0; 100 handle 0, or not open; 66 a null or empty label, blobLen 0, no
// bytes for a kind other than the secret key or for fewer than 16; 23 the
// label names a certificate, key-certificate or request item; 32 a secret
// longer than the 245 bytes the key encrypts, and any secret in FIPS mode,
// whose policy refuses new RSA PKCS #1 v1.5 encryption; a mapped code.
int KMQAX_InsertExtensionBlob(ZEPKM_DB_HANDLE handle, const char* label, const ZEPASNObjectID& oid,
                              const unsigned char* blob, uint32_t blobLen);

#endif
