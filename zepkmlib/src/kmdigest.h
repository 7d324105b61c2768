// kmdigest.h - digest handles over the process-wide factory.
//
//     KMQAX_Algorithm md;  KMQAX_InitAlgorithm(&md);
//     KMQAX_Make_SHA1_DigestAlgorithm(&md);         // started, ready for data
//     KMQAX_DigestDataUpdate(&md, &bytes);
//     KMQAX_ByteString out;  KMQAX_InitBuffer(&out);
//     KMQAX_DigestDataFinal(&md, &out);
//     KMQAX_FreeBuffer(&out);  KMQAX_FreeAlgorithm(&md);
//
// Each returns 0 or an exported code: 77 without a factory, 65 for a null
// or empty handle, 39 for a digest the factory does not offer, 79 for
// exhausted memory. A digest keeps the factory it was made with alive.
#ifndef KMDIGEST_H
#define KMDIGEST_H

#include <cstdint>

#include "zepbuffer.h"

class KMQAXDigest;

inline constexpr int32_t KMQAX_ALGORITHM_DIGEST = 4;

// {kind, digest}: kind 4 with an owned digest, or {0, null} when empty.
struct KMQAX_Algorithm {
    int32_t kind;
    KMQAXDigest* digest;
};

// {length, data}: data owned by the record, from ZEPKM_Calloc.
struct KMQAX_ByteString {
    uint64_t length;
    unsigned char* data;
};

int KMQAX_Make_SHA1_DigestAlgorithm(KMQAX_Algorithm* handle);
int KMQAX_Make_MD5_DigestAlgorithm(KMQAX_Algorithm* handle);
int KMQAX_Make_MD2_DigestAlgorithm(KMQAX_Algorithm* handle);
int KMQAX_DigestDataInit(KMQAX_Algorithm* handle);
int KMQAX_DigestDataUpdate(KMQAX_Algorithm* handle, const KMQAX_ByteString* data);
int KMQAX_DigestDataFinal(KMQAX_Algorithm* handle, KMQAX_ByteString* out);

void KMQAX_InitAlgorithm(KMQAX_Algorithm* handle);
void KMQAX_FreeAlgorithm(KMQAX_Algorithm* handle);
void KMQAX_InitBuffer(KMQAX_ByteString* bytes);
void KMQAX_FreeBuffer(KMQAX_ByteString* bytes);
// The bytes of a record as a buffer; empty for a null record, null data or 0 length.
ZEPBuffer KMQAX_ConvertBuffer(const KMQAX_ByteString* bytes);

#endif
