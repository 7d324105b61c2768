// kmattributes.h - certificates, public keys, revocation lists and stored
// keys as arrays of attribute records (ZEPKM_ItemAttribute).
//
// The elements are the platform's certificate data (zepasncertdata.h), in
// its order, with the library's own codes added: 1000 a PKCS #1
// RSAPublicKey given as it is, 1003 the DER of a key's PrivateKeyInfo and
// 1002 the contents of its privateKey OCTET STRING. The array and every
// value come from the library allocator; ZEPKM_FreeItemAttributes wipes and
// frees them. On any result but 0 nothing is handed out: *attributes null,
// *count 0 (set first). No trace records; each ends in the catch frame.
#ifndef KMATTRIBUTES_H
#define KMATTRIBUTES_H

#include <cstdint>

#include "kmregistry.h"
#include "zepkm.h"

// The library's element codes.
inline constexpr uint64_t KMQAX_ATTR_RSA_PUBLIC_KEY = 1000;
inline constexpr uint64_t KMQAX_ATTR_PRIVATE_KEY = 1002;
inline constexpr uint64_t KMQAX_ATTR_PRIVATE_KEY_INFO = 1003;

// The certificate elements of the key-certificate item under label, then
// 1003 and 1002. 0; 117 no key-certificate item under the label (a
// certificate without its key included); 1 when the certificate's elements
// cannot all be read; a mapped code.
int KMQAX_ExtractKeyItemAttributes(ZEPKM_DBEntry& entry, const char* label, ZEPKM_ItemAttribute** attributes,
                                   uint32_t* count);
// The elements of the certificate of the certificate or key-certificate
// item under label. 0; 117 nothing under the label, or a pseudo-certificate
// holding a secret key; 2 an item of another kind (no certificate); 1 when
// the elements cannot all be read; a mapped code.
int KMQAX_ExtractCertItemAttributes(ZEPKM_DBEntry& entry, const char* label, ZEPKM_ItemAttribute** attributes,
                                    uint32_t* count);
// The elements of outside DER: the first of a certificate, a
// SubjectPublicKeyInfo (when its key's parts read), a PKCS #1 RSAPublicKey
// (one element 1000, the input) and a revocation list that decodes, strict
// DER; an attempt that fails leaves nothing behind. 0 whether or not the
// input decodes (none: count 0); 79 exhausted memory.
int KMQAX_ExtractAttributesFromEncoding(const unsigned char* der, uint32_t derLength,
                                        ZEPKM_ItemAttribute** attributes, uint32_t* count);

#endif
