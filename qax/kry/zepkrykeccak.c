/* The Keccak front of the ML-DSA and ML-KEM code over PQClean's permutation
 * and sponge steps, with the state in the caller's context (fips202.h). */
#include "fips202.h"

#include <string.h>

/* PQClean's load64, store64, KeccakF1600_StatePermute, keccak_absorb,
 * keccak_squeezeblocks and keccak_inc_init/absorb/finalize/squeeze: the part
 * of its fips202.c before the first allocating function, extracted at
 * configure time from the checked sources. */
#include "zep_keccak_sponge.inc"

/* Wiped so that nothing absorbed (keys, seeds) stays behind in the caller's
 * stack. */
static void wipe(uint64_t *state, size_t words) {
    /* A plain memset just before the memory goes out of use may be removed by the compiler;
       explicit_bzero is not. */
    explicit_bzero(state, words * sizeof(uint64_t));
}

/* SHAKE128 and SHAKE256, incremental. */

void shake128_inc_init(shake128incctx *state) { keccak_inc_init(state->ctx); }

/* May be called repeatedly between init and finalize. Pieces of any length give the same result as
   one joined input, because the context counts the bytes already in the current block. */
void shake128_inc_absorb(shake128incctx *state, const uint8_t *input, size_t inlen) {
    keccak_inc_absorb(state->ctx, SHAKE128_RATE, input, inlen);
}

/* 0x1F joins the SHAKE domain bits to the first padding bit. It ends the input: absorbing more
   afterwards would not continue the message. */
void shake128_inc_finalize(shake128incctx *state) { keccak_inc_finalize(state->ctx, SHAKE128_RATE, 0x1F); }

/* Continues where the last call stopped, so 10 bytes and then 22 equal one request for 32. */
void shake128_inc_squeeze(uint8_t *output, size_t outlen, shake128incctx *state) {
    keccak_inc_squeeze(output, outlen, state->ctx, SHAKE128_RATE);
}

/* Copies the position along with the state, so both contexts go on independently from a shared
   prefix. Each needs its own release. */
void shake128_inc_ctx_clone(shake128incctx *dest, const shake128incctx *src) {
    memcpy(dest->ctx, src->ctx, sizeof dest->ctx);
}

/* 26 words are the 25 of the Keccak state and the byte counter of the incremental form. */
void shake128_inc_ctx_release(shake128incctx *state) { wipe(state->ctx, 26); }

void shake256_inc_init(shake256incctx *state) { keccak_inc_init(state->ctx); }

void shake256_inc_absorb(shake256incctx *state, const uint8_t *input, size_t inlen) {
    keccak_inc_absorb(state->ctx, SHAKE256_RATE, input, inlen);
}

/* Same padding byte as SHAKE128; the two functions differ only in the rate. */
void shake256_inc_finalize(shake256incctx *state) { keccak_inc_finalize(state->ctx, SHAKE256_RATE, 0x1F); }

void shake256_inc_squeeze(uint8_t *output, size_t outlen, shake256incctx *state) {
    keccak_inc_squeeze(output, outlen, state->ctx, SHAKE256_RATE);
}

void shake256_inc_ctx_clone(shake256incctx *dest, const shake256incctx *src) {
    memcpy(dest->ctx, src->ctx, sizeof dest->ctx);
}

void shake256_inc_ctx_release(shake256incctx *state) { wipe(state->ctx, 26); }

/* SHAKE128 and SHAKE256, absorbed once and squeezed by blocks. */

void shake128_absorb(shake128ctx *state, const uint8_t *input, size_t inlen) {
    keccak_absorb(state->ctx, SHAKE128_RATE, input, inlen, 0x1F);
}

/* Writes whole blocks only: output needs room for nblocks times the rate, so three SHAKE128 blocks
   take 504 bytes. A later call carries on with the next block. */
void shake128_squeezeblocks(uint8_t *output, size_t nblocks, shake128ctx *state) {
    keccak_squeezeblocks(output, nblocks, state->ctx, SHAKE128_RATE);
}

void shake128_ctx_clone(shake128ctx *dest, const shake128ctx *src) { memcpy(dest->ctx, src->ctx, sizeof dest->ctx); }

/* 25 words here, because the block form keeps no byte counter. */
void shake128_ctx_release(shake128ctx *state) { wipe(state->ctx, 25); }

void shake256_absorb(shake256ctx *state, const uint8_t *input, size_t inlen) {
    /* Takes the complete input and pads it in one go, so it is called once per context, before any
       squeeze. */
    keccak_absorb(state->ctx, SHAKE256_RATE, input, inlen, 0x1F);
}

void shake256_squeezeblocks(uint8_t *output, size_t nblocks, shake256ctx *state) {
    keccak_squeezeblocks(output, nblocks, state->ctx, SHAKE256_RATE);
}

void shake256_ctx_clone(shake256ctx *dest, const shake256ctx *src) { memcpy(dest->ctx, src->ctx, sizeof dest->ctx); }

void shake256_ctx_release(shake256ctx *state) { wipe(state->ctx, 25); }

/* One call each: whole blocks straight into the output, the rest through
 * one more block. */

void shake128(uint8_t *output, size_t outlen, const uint8_t *input, size_t inlen) {
    /* With a rate of 168, a request for 200 bytes gives one whole block and leaves 32 bytes for
       the step through t. */
    const size_t nblocks = outlen / SHAKE128_RATE;
    uint8_t t[SHAKE128_RATE];
    shake128ctx s;
    /* All input is absorbed before any output is written, so the two buffers may overlap. */
    shake128_absorb(&s, input, inlen);
    shake128_squeezeblocks(output, nblocks, &s);
    output += nblocks * SHAKE128_RATE;
    outlen -= nblocks * SHAKE128_RATE;
    if (outlen) {
        shake128_squeezeblocks(t, 1, &s);
        memcpy(output, t, outlen);
        /* The unused end of the block is output the caller did not ask for, so it is wiped with
           the rest. */
        explicit_bzero(t, sizeof t);
    }
    shake128_ctx_release(&s);
}

void shake256(uint8_t *output, size_t outlen, const uint8_t *input, size_t inlen) {
    /* The rate is 136 here, so 200 bytes split into one block and 64 bytes. */
    const size_t nblocks = outlen / SHAKE256_RATE;
    uint8_t t[SHAKE256_RATE];
    shake256ctx s;
    shake256_absorb(&s, input, inlen);
    shake256_squeezeblocks(output, nblocks, &s);
    output += nblocks * SHAKE256_RATE;
    outlen -= nblocks * SHAKE256_RATE;
    if (outlen) {
        shake256_squeezeblocks(t, 1, &s);
        memcpy(output, t, outlen);
        explicit_bzero(t, sizeof t);
    }
    shake256_ctx_release(&s);
}

/* SHA3: the digest is the start of the first block squeezed. */

static void sha3_finalize(uint8_t *output, size_t outlen, uint64_t *state, uint32_t rate) {
    uint8_t t[SHAKE128_RATE]; /* the largest rate */
    /* 0x06 carries the SHA3 domain bits, which keeps these digests apart from SHAKE output over
       the same input. */
    keccak_inc_finalize(state, rate, 0x06);
    /* One block is enough because each digest is shorter than its rate: 32 of 136 bytes, 48 of 104
       and 64 of 72. */
    keccak_squeezeblocks(t, 1, state, rate);
    /* Finalizing also clears the caller's context, so nothing of the message stays there even
       before release is called. */
    wipe(state, 26);
    memcpy(output, t, outlen);
    explicit_bzero(t, sizeof t);
}

static void sha3_once(uint8_t *output, size_t outlen, const uint8_t *input, size_t inlen, uint32_t rate) {
    /* 25 words suffice, since keccak_absorb takes the whole message at once and needs no counter. */
    uint64_t s[25];
    uint8_t t[SHAKE128_RATE];
    keccak_absorb(s, rate, input, inlen, 0x06);
    keccak_squeezeblocks(t, 1, s, rate);
    /* Written only after the input has been read, so output may point into the input buffer. */
    memcpy(output, t, outlen);
    wipe(s, 25);
    explicit_bzero(t, sizeof t);
}

void sha3_256_inc_init(sha3_256incctx *state) { keccak_inc_init(state->ctx); }

void sha3_256_inc_absorb(sha3_256incctx *state, const uint8_t *input, size_t inlen) {
    keccak_inc_absorb(state->ctx, SHA3_256_RATE, input, inlen);
}

void sha3_256_inc_finalize(uint8_t *output, sha3_256incctx *state) {
    sha3_finalize(output, 32, state->ctx, SHA3_256_RATE);
}

/* Lets a common prefix be absorbed once and finished in several ways; finalizing one copy leaves
   the other usable. */
void sha3_256_inc_ctx_clone(sha3_256incctx *dest, const sha3_256incctx *src) {
    memcpy(dest->ctx, src->ctx, sizeof dest->ctx);
}

void sha3_256_inc_ctx_release(sha3_256incctx *state) { wipe(state->ctx, 26); }

void sha3_256(uint8_t *output, const uint8_t *input, size_t inlen) {
    /* The rate is the 200-byte state less twice the digest length: 200 - 64 = 136. */
    sha3_once(output, 32, input, inlen, SHA3_256_RATE);
}

void sha3_384_inc_init(sha3_384incctx *state) { keccak_inc_init(state->ctx); }

void sha3_384_inc_absorb(sha3_384incctx *state, const uint8_t *input, size_t inlen) {
    keccak_inc_absorb(state->ctx, SHA3_384_RATE, input, inlen);
}

void sha3_384_inc_finalize(uint8_t *output, sha3_384incctx *state) {
    /* Length and rate belong together: 48 bytes of digest go with a rate of 200 - 96 = 104. */
    sha3_finalize(output, 48, state->ctx, SHA3_384_RATE);
}

void sha3_384_inc_ctx_clone(sha3_384incctx *dest, const sha3_384incctx *src) {
    memcpy(dest->ctx, src->ctx, sizeof dest->ctx);
}

/* Still needed for a context dropped before finalize, and harmless after it. */
void sha3_384_inc_ctx_release(sha3_384incctx *state) { wipe(state->ctx, 26); }

void sha3_384(uint8_t *output, const uint8_t *input, size_t inlen) {
    sha3_once(output, 48, input, inlen, SHA3_384_RATE);
}

void sha3_512_inc_init(sha3_512incctx *state) { keccak_inc_init(state->ctx); }

void sha3_512_inc_absorb(sha3_512incctx *state, const uint8_t *input, size_t inlen) {
    keccak_inc_absorb(state->ctx, SHA3_512_RATE, input, inlen);
}

void sha3_512_inc_finalize(uint8_t *output, sha3_512incctx *state) {
    sha3_finalize(output, 64, state->ctx, SHA3_512_RATE);
}

void sha3_512_inc_ctx_clone(sha3_512incctx *dest, const sha3_512incctx *src) {
    memcpy(dest->ctx, src->ctx, sizeof dest->ctx);
}

void sha3_512_inc_ctx_release(sha3_512incctx *state) { wipe(state->ctx, 26); }

void sha3_512(uint8_t *output, const uint8_t *input, size_t inlen) {
    /* The longest digest has the smallest rate, 200 - 128 = 72 bytes, so long inputs need the most
       permutations here. */
    sha3_once(output, 64, input, inlen, SHA3_512_RATE);
}
