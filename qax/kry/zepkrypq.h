// ML-DSA and ML-KEM over PQClean's clean implementations: the parameter
// sets, their object identifiers, and calls that draw randomness from the
// factory of the operation.
#ifndef ZEPKRYPQ_H
#define ZEPKRYPQ_H

#include <cstddef>
#include <cstdint>

#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrytypes.h"

namespace zepkry::pq {

struct Params {
    ZEPKRYKeyType type;
    int parameterSet;          // 0, 1, 2 as callers number them
    const char* name;          // "ML-DSA-65", ...
    const unsigned char* oid;  // DER contents of the object identifier
    size_t oidLength;
    size_t publicKeyLength;
    size_t privateKeyLength;   // the expanded private key
    size_t outputLength;       // signature (ML-DSA) or ciphertext (ML-KEM)
};

// Parameter set 0 is ML-DSA-65 / ML-KEM-768, 1 is ML-DSA-44 / ML-KEM-512,
// 2 is ML-DSA-87 / ML-KEM-1024. Null when unknown.
const Params* byParameterSet(ZEPKRYKeyType type, int parameterSet) noexcept;
const Params* byOid(const unsigned char* oid, size_t length) noexcept;

// Each call raises ZEPKRYException: 572011 when the random source failed,
// 572014 / 572009 / 572010 when PQClean refused.
void generate(const Params& p, ZEPBuffer& publicKey, ZEPBuffer& privateKey,
              const ZEPKRYCompositeAlgorithmFactory& factory);
ZEPBuffer sign(const Params& p, const ZEPBuffer& privateKey, const void* data, size_t length,
               const ZEPKRYCompositeAlgorithmFactory& factory);
bool verify(const Params& p, const ZEPBuffer& publicKey, const void* data, size_t length,
            const void* signature, size_t signatureLength);
void encapsulate(const Params& p, const ZEPBuffer& publicKey, ZEPBuffer& ciphertext,
                 ZEPBuffer& sharedSecret, const ZEPKRYCompositeAlgorithmFactory& factory);
ZEPBuffer decapsulate(const Params& p, const ZEPBuffer& privateKey, const void* ciphertext,
                      size_t length);

// The public key held inside an expanded ML-KEM private key.
ZEPBuffer kemPublicFromPrivate(const Params& p, const ZEPBuffer& privateKey);

// Whether publicKey belongs to the expanded privateKey: for ML-KEM the copy
// inside it; for ML-DSA its seed rho and its tr, the SHAKE256 of the public
// key.
bool publicKeyMatches(const Params& p, const ZEPBuffer& publicKey, const ZEPBuffer& privateKey);

}  // namespace zepkry::pq

#endif
