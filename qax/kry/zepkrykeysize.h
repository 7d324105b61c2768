// Key sizes read from the DER of a SubjectPublicKeyInfo, without building a
// key: what listing certificates and requests needs of every key.
#ifndef ZEPKRYKEYSIZE_H
#define ZEPKRYKEYSIZE_H

#include <cstddef>

namespace zepkry {

// The size ZEPKRYKey::getSizeInBits would report for the key of spki (RSA
// modulus, DSA prime, EC group order, ML-DSA and ML-KEM public-key bits,
// X25519/X448/Ed25519/Ed448 key bits), read from the DER alone. False when
// the key is of another kind or not in the plain form this reader takes;
// the caller then builds the key, which also reports what is wrong with it.
bool publicKeySizeOf(const void* spki, size_t length, unsigned& bits) noexcept;

}  // namespace zepkry

#endif
