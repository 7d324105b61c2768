/* The Keccak front of the ML-DSA and ML-KEM code: SHAKE128, SHAKE256 and
 * SHA3-256/384/512 with PQClean's function names, found by PQClean's
 * #include "fips202.h" in place of its own common header.
 *
 * Each context holds its Keccak state itself, so no call allocates and no
 * call can fail: PQClean's own front takes the state from malloc and ends
 * the process when that fails, which a library must never do to its caller.
 * Releasing a context wipes its state; a released context may be set up
 * again with its init or absorb call. Contexts are copied only with the
 * clone functions (a plain copy is a copy too, but PQClean never makes one).
 *
 * The permutation and sponge steps are PQClean's, taken unchanged from the
 * pinned sources at configure time (see cmake/PQClean.cmake), so every
 * output is the one PQClean's front gives. */
#ifndef FIPS202_H
#define FIPS202_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHAKE128_RATE 168
#define SHAKE256_RATE 136
#define SHA3_256_RATE 136
#define SHA3_384_RATE 104
#define SHA3_512_RATE 72

/* 25 words of Keccak state; the incremental form adds the count of bytes
 * absorbed but not yet permuted, or left to squeeze. */
#define PQC_SHAKEINCCTX_BYTES (sizeof(uint64_t) * 26)
#define PQC_SHAKECTX_BYTES (sizeof(uint64_t) * 25)

typedef struct {
    uint64_t ctx[26];
} shake128incctx;

typedef struct {
    uint64_t ctx[25];
} shake128ctx;

typedef struct {
    uint64_t ctx[26];
} shake256incctx;

typedef struct {
    uint64_t ctx[25];
} shake256ctx;

typedef struct {
    uint64_t ctx[26];
} sha3_256incctx;

typedef struct {
    uint64_t ctx[26];
} sha3_384incctx;

typedef struct {
    uint64_t ctx[26];
} sha3_512incctx;

/* SHAKE128: absorb once, then squeeze whole blocks as often as needed. */
void shake128_absorb(shake128ctx *state, const uint8_t *input, size_t inlen);
void shake128_squeezeblocks(uint8_t *output, size_t nblocks, shake128ctx *state);
void shake128_ctx_release(shake128ctx *state);
void shake128_ctx_clone(shake128ctx *dest, const shake128ctx *src);

/* SHAKE128, incremental: init, absorb (any number of times), finalize,
 * squeeze (any number of bytes, any number of times). */
void shake128_inc_init(shake128incctx *state);
void shake128_inc_absorb(shake128incctx *state, const uint8_t *input, size_t inlen);
void shake128_inc_finalize(shake128incctx *state);
void shake128_inc_squeeze(uint8_t *output, size_t outlen, shake128incctx *state);
void shake128_inc_ctx_clone(shake128incctx *dest, const shake128incctx *src);
void shake128_inc_ctx_release(shake128incctx *state);

/* SHAKE256, in the same two forms. */
void shake256_absorb(shake256ctx *state, const uint8_t *input, size_t inlen);
void shake256_squeezeblocks(uint8_t *output, size_t nblocks, shake256ctx *state);
void shake256_ctx_release(shake256ctx *state);
void shake256_ctx_clone(shake256ctx *dest, const shake256ctx *src);

void shake256_inc_init(shake256incctx *state);
void shake256_inc_absorb(shake256incctx *state, const uint8_t *input, size_t inlen);
void shake256_inc_finalize(shake256incctx *state);
void shake256_inc_squeeze(uint8_t *output, size_t outlen, shake256incctx *state);
void shake256_inc_ctx_clone(shake256incctx *dest, const shake256incctx *src);
void shake256_inc_ctx_release(shake256incctx *state);

/* One call each. */
void shake128(uint8_t *output, size_t outlen, const uint8_t *input, size_t inlen);
void shake256(uint8_t *output, size_t outlen, const uint8_t *input, size_t inlen);

/* SHA3: init, absorb, then finalize, which writes the digest and releases
 * the context. */
void sha3_256_inc_init(sha3_256incctx *state);
void sha3_256_inc_absorb(sha3_256incctx *state, const uint8_t *input, size_t inlen);
void sha3_256_inc_finalize(uint8_t *output, sha3_256incctx *state);
void sha3_256_inc_ctx_clone(sha3_256incctx *dest, const sha3_256incctx *src);
void sha3_256_inc_ctx_release(sha3_256incctx *state);
void sha3_256(uint8_t *output, const uint8_t *input, size_t inlen);

void sha3_384_inc_init(sha3_384incctx *state);
void sha3_384_inc_absorb(sha3_384incctx *state, const uint8_t *input, size_t inlen);
void sha3_384_inc_finalize(uint8_t *output, sha3_384incctx *state);
void sha3_384_inc_ctx_clone(sha3_384incctx *dest, const sha3_384incctx *src);
void sha3_384_inc_ctx_release(sha3_384incctx *state);
void sha3_384(uint8_t *output, const uint8_t *input, size_t inlen);

void sha3_512_inc_init(sha3_512incctx *state);
void sha3_512_inc_absorb(sha3_512incctx *state, const uint8_t *input, size_t inlen);
void sha3_512_inc_finalize(uint8_t *output, sha3_512incctx *state);
void sha3_512_inc_ctx_clone(sha3_512incctx *dest, const sha3_512incctx *src);
void sha3_512_inc_ctx_release(sha3_512incctx *state);
void sha3_512(uint8_t *output, const uint8_t *input, size_t inlen);

#ifdef __cplusplus
}
#endif

#endif
