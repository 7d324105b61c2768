// Small vocabulary shared by the cryptography headers: digests and key types.
#ifndef ZEPKRYTYPES_H
#define ZEPKRYTYPES_H

#include <cstddef>

#include "zepqaxapi.h"

// Message digests. NONE is "no digest" where a scheme allows it (pure ML-DSA).
enum class ZEPKRYDigest {
    NONE,
    MD2,
    MD5,
    SHA1,
    SHA224,
    SHA256,
    SHA384,
    SHA512,
    SHA3_224,
    SHA3_256,
    SHA3_384,
    SHA3_512,
};

// Key types, numbered as the key-algorithm numbers callers test.
enum class ZEPKRYKeyType : int {
    NONE = 0,
    RSA = 1,
    DSA = 2,
    DH = 3,
    EC = 10,
    MLKEM = 12,   // ML-KEM (Kyber)
    MLDSA = 13,   // ML-DSA (Dilithium)
};

namespace ZEPKRYUtility {

// OpenSSL's name of a digest ("SHA256", "SHA3-256", "MD2", ...); null for NONE.
ZEPQAX_API const char* digestName(ZEPKRYDigest digest) noexcept;
// Output length in bytes; 0 for NONE.
ZEPQAX_API size_t digestLength(ZEPKRYDigest digest) noexcept;

}  // namespace ZEPKRYUtility

#endif
