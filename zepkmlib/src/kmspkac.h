// kmspkac.h - taking a signed public key and challenge (SPKAC) apart.
#ifndef KMSPKAC_H
#define KMSPKAC_H

#include <cstdint>

// The pieces of the DER of a SignedPublicKeyAndChallenge, each in a new
// block of the library allocator (ZEPKM_Free), each only when asked for:
// the SubjectPublicKeyInfo's DER (spki and spkiLen both given), the
// challenge as text up to its first zero byte (challenge given), and the
// signature's whole bytes (signature and signatureLen both given; a last
// partial byte is dropped, and fewer than 8 bits give null and 0). Nothing
// is verified. 0; 66 no DER or length 0 (outputs untouched); on any other
// failure every output asked for is null (lengths 0): 2 for DER that is no
// SPKAC (a challenge byte above 0x7F included), 79 exhausted memory.
int KMQAX_DecodeSignedPublicKeyAndChallenge(const unsigned char* der, uint32_t derLen, unsigned char** spki,
                                            uint32_t* spkiLen, char** challenge, unsigned char** signature,
                                            uint32_t* signatureLen);

#endif
