/*
 * Runs ML-DSA signatures and ML-KEM encapsulation through PQClean, with one table tying a
 * parameter set to its sizes, identifier and functions. Callers get a Params pointer from a lookup
 * by number or OID and pass that same object back, since the operations find their functions by
 * its address. Operations that need randomness open a RandomScope, which puts the caller's factory
 * in a thread-local slot; PQClean then calls PQCLEAN_randombytes, which reads that slot. A failed
 * draw is kept in a thread-local flag, and the operation checks it before it hands out a result.
 */
#include "zepkrypq.h"

#include <openssl/rand.h>

#include <cstring>

extern "C" {
#include "crypto_kem/ml-kem-1024/clean/api.h"
#include "crypto_kem/ml-kem-512/clean/api.h"
#include "crypto_kem/ml-kem-768/clean/api.h"
#include "crypto_sign/ml-dsa-44/clean/api.h"
#include "crypto_sign/ml-dsa-65/clean/api.h"
#include "crypto_sign/ml-dsa-87/clean/api.h"
}

#include "fips202.h"
#include "zepkryinternal.h"
#include "zepmem.h"

namespace zepkry::pq {
namespace {

// The factory whose generator PQClean draws from on this thread, and
// whether a draw failed (PQClean does not look at randombytes' result).
thread_local const ZEPKRYCompositeAlgorithmFactory* t_factory = nullptr;
thread_local bool t_failed = false;

// Lends a factory to PQClean for the lifetime of the object. The destructor puts the previous
// factory back, also when an exception unwinds. The factory is held by pointer, so it must outlive
// the scope.
class RandomScope {
public:
    explicit RandomScope(const ZEPKRYCompositeAlgorithmFactory& f) : m_prev(t_factory) {
        f.getLibCtx();  // raises when nothing is attached
        t_factory = &f;
        // A failure left by an earlier operation on this thread would otherwise make check() raise
        // for this one.
        t_failed = false;
    }
    ~RandomScope() { t_factory = m_prev; }
    RandomScope(const RandomScope&) = delete;
    RandomScope& operator=(const RandomScope&) = delete;
    // Has to run after the PQClean call and before its output is used: a failed draw yields zero
    // bytes, and PQClean may still report success with them.
    void check() const {
        if (t_failed) ZEPKRY_THROW(ZEPKRY_ERR_RANDOM, "random generator failed");
    }

private:
    const ZEPKRYCompositeAlgorithmFactory* m_prev;
};

using KeypairFn = int (*)(uint8_t*, uint8_t*);
using SignFn = int (*)(uint8_t*, size_t*, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*);
using VerifyFn = int (*)(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*);
using EncFn = int (*)(uint8_t*, uint8_t*, const uint8_t*);
using DecFn = int (*)(uint8_t*, const uint8_t*, const uint8_t*);

// Joins a parameter set with its PQClean functions. Pointers that do not apply are null, and the
// operations test them to refuse a key of the wrong kind: an ML-KEM entry has no sign or verify,
// an ML-DSA entry no enc or dec.
struct Entry {
    Params params;
    KeypairFn keypair;
    SignFn sign;
    VerifyFn verify;
    EncFn enc;
    DecFn dec;
};

// 2.16.840.1.101.3.4.3.17-19 (ML-DSA) and 2.16.840.1.101.3.4.4.1-3 (ML-KEM).
const unsigned char OID_MLDSA44[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
const unsigned char OID_MLDSA65[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};
const unsigned char OID_MLDSA87[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};
const unsigned char OID_MLKEM512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01};
const unsigned char OID_MLKEM768[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02};
const unsigned char OID_MLKEM1024[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03};

// N is pasted into PQClean's names and also turned into text, so it must be a plain literal: 65
// gives the PQCLEAN_MLDSA65_CLEAN_ names and "ML-DSA-65".
#define ZEP_MLDSA(SET, N, OIDV)                                                                  \
    Entry{{ZEPKRYKeyType::MLDSA, SET, "ML-DSA-" #N, OIDV, sizeof OIDV,                           \
           PQCLEAN_MLDSA##N##_CLEAN_CRYPTO_PUBLICKEYBYTES, PQCLEAN_MLDSA##N##_CLEAN_CRYPTO_SECRETKEYBYTES, \
           PQCLEAN_MLDSA##N##_CLEAN_CRYPTO_BYTES},                                               \
          PQCLEAN_MLDSA##N##_CLEAN_crypto_sign_keypair, PQCLEAN_MLDSA##N##_CLEAN_crypto_sign_signature_ctx, \
          PQCLEAN_MLDSA##N##_CLEAN_crypto_sign_verify_ctx, nullptr, nullptr}
#define ZEP_MLKEM(SET, N, OIDV)                                                                  \
    Entry{{ZEPKRYKeyType::MLKEM, SET, "ML-KEM-" #N, OIDV, sizeof OIDV,                           \
           PQCLEAN_MLKEM##N##_CLEAN_CRYPTO_PUBLICKEYBYTES, PQCLEAN_MLKEM##N##_CLEAN_CRYPTO_SECRETKEYBYTES, \
           PQCLEAN_MLKEM##N##_CLEAN_CRYPTO_CIPHERTEXTBYTES},                                     \
          PQCLEAN_MLKEM##N##_CLEAN_crypto_kem_keypair, nullptr, nullptr,                          \
          PQCLEAN_MLKEM##N##_CLEAN_crypto_kem_enc, PQCLEAN_MLKEM##N##_CLEAN_crypto_kem_dec}

// Static storage keeps the Params addresses stable; the lookups hand them out and entryOf compares
// them.
const Entry ENTRIES[] = {
    ZEP_MLDSA(0, 65, OID_MLDSA65), ZEP_MLDSA(1, 44, OID_MLDSA44), ZEP_MLDSA(2, 87, OID_MLDSA87),
    ZEP_MLKEM(0, 768, OID_MLKEM768), ZEP_MLKEM(1, 512, OID_MLKEM512), ZEP_MLKEM(2, 1024, OID_MLKEM1024),
};

constexpr size_t SHARED_SECRET_LENGTH = 32;

// Compares addresses, not contents: p must be the very object returned by byParameterSet or byOid.
// A copy with equal fields raises ZEPKRY_ERR_INTERNAL.
const Entry& entryOf(const Params& p) {
    for (const Entry& e : ENTRIES)
        if (&e.params == &p) return e;
    ZEPKRY_THROW(ZEPKRY_ERR_INTERNAL, "unknown post-quantum parameter set");
}

// PQClean takes keys as bare pointers without a length, so a short buffer would be read past its
// end; the size has to be settled before the call.
void checkLength(const ZEPBuffer& b, size_t expected, const char* what) {
    if (b.size() != expected) ZEPKRY_THROW(ZEPKRY_ERR_KEY, std::string(what) + " has the wrong length");
}

}  // namespace

// Type and number are matched together, since 0, 1 and 2 occur in both families.
const Params* byParameterSet(ZEPKRYKeyType type, int parameterSet) noexcept {
    for (const Entry& e : ENTRIES)
        if (e.params.type == type && e.params.parameterSet == parameterSet) return &e.params;
    return nullptr;
}

// The length is compared first, so memcmp does not read past a shorter input. oid is the content
// alone, without the DER tag and length bytes: nine bytes for the sets listed here.
const Params* byOid(const unsigned char* oid, size_t length) noexcept {
    for (const Entry& e : ENTRIES)
        if (e.params.oidLength == length && std::memcmp(e.params.oid, oid, length) == 0) return &e.params;
    return nullptr;
}

void generate(const Params& p, ZEPBuffer& publicKey, ZEPBuffer& privateKey,
              const ZEPKRYCompositeAlgorithmFactory& factory) {
    const Entry& e = entryOf(p);
    ZEPBuffer pub(p.publicKeyLength);
    ZEPBuffer priv;
    // Marked sensitive before it is resized, so the mark is in place before a key byte is written.
    priv.setSensitiveData();
    priv.resize(p.privateKeyLength);
    RandomScope scope(factory);
    if (e.keypair(pub.data(), priv.data()) != 0)
        ZEPKRY_THROW(ZEPKRY_ERR_KEY_GENERATION, std::string(p.name) + " key generation failed");
    scope.check();
    // The results stay in locals up to this point, so a refused call or a failed draw leaves the
    // caller's buffers as they were.
    publicKey = std::move(pub);
    privateKey = std::move(priv);
}

ZEPBuffer sign(const Params& p, const ZEPBuffer& privateKey, const void* data, size_t length,
               const ZEPKRYCompositeAlgorithmFactory& factory) {
    const Entry& e = entryOf(p);
    if (!e.sign) ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, std::string(p.name) + " keys cannot sign");
    checkLength(privateKey, p.privateKeyLength, "private key");
    ZEPBuffer sig(p.outputLength);
    size_t sigLength = 0;
    RandomScope scope(factory);
    // The null pointer and 0 are an empty context string. verify passes the same, as a signature
    // made under one context does not verify under another.
    if (e.sign(sig.data(), &sigLength, static_cast<const uint8_t*>(data), length, nullptr, 0,
               privateKey.data()) != 0)
        ZEPKRY_THROW(ZEPKRY_ERR_SIGN, std::string(p.name) + " signing failed");
    scope.check();
    sig.resize(sigLength);
    return sig;
}

bool verify(const Params& p, const ZEPBuffer& publicKey, const void* data, size_t length,
            const void* signature, size_t signatureLength) {
    const Entry& e = entryOf(p);
    if (!e.verify) ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, std::string(p.name) + " keys cannot sign");
    checkLength(publicKey, p.publicKeyLength, "public key");
    // A signature of the wrong size is an ordinary mismatch and gives false, whereas a key of the
    // wrong size raises.
    if (signatureLength != p.outputLength) return false;
    return e.verify(static_cast<const uint8_t*>(signature), signatureLength,
                    static_cast<const uint8_t*>(data), length, nullptr, 0, publicKey.data()) == 0;
}

void encapsulate(const Params& p, const ZEPBuffer& publicKey, ZEPBuffer& ciphertext,
                 ZEPBuffer& sharedSecret, const ZEPKRYCompositeAlgorithmFactory& factory) {
    const Entry& e = entryOf(p);
    if (!e.enc) ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, std::string(p.name) + " keys cannot encapsulate");
    checkLength(publicKey, p.publicKeyLength, "public key");
    ZEPBuffer ct(p.outputLength);
    ZEPBuffer ss;
    ss.setSensitiveData();
    ss.resize(SHARED_SECRET_LENGTH);
    RandomScope scope(factory);
    if (e.enc(ct.data(), ss.data(), publicKey.data()) != 0)
        ZEPKRY_THROW(ZEPKRY_ERR_ENCRYPT, std::string(p.name) + " encapsulation failed");
    scope.check();
    ciphertext = std::move(ct);
    sharedSecret = std::move(ss);
}

// Draws no randomness, hence no factory and no RandomScope. ML-KEM rejects implicitly: an altered
// ciphertext of the right length gives a different secret, not an error, so the caller notices
// only when the secrets turn out to differ.
ZEPBuffer decapsulate(const Params& p, const ZEPBuffer& privateKey, const void* ciphertext, size_t length) {
    const Entry& e = entryOf(p);
    if (!e.dec) ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, std::string(p.name) + " keys cannot decapsulate");
    checkLength(privateKey, p.privateKeyLength, "private key");
    if (length != p.outputLength) ZEPKRY_THROW(ZEPKRY_ERR_DECRYPT, "ciphertext has the wrong length");
    ZEPBuffer ss;
    ss.setSensitiveData();
    ss.resize(SHARED_SECRET_LENGTH);
    if (e.dec(ss.data(), static_cast<const uint8_t*>(ciphertext), privateKey.data()) != 0)
        ZEPKRY_THROW(ZEPKRY_ERR_DECRYPT, std::string(p.name) + " decapsulation failed");
    return ss;
}

ZEPBuffer kemPublicFromPrivate(const Params& p, const ZEPBuffer& privateKey) {
    // dk = dk_PKE (384 k bytes) || ek || H(ek) || z; ek is the public key.
    checkLength(privateKey, p.privateKeyLength, "private key");
    // The 64 bytes are H(ek) and z, 32 each, at the end of the key. For ML-KEM-768 this is 2400 -
    // 1184 - 64 = 1152, which equals 384 * 3, the length of dk_PKE.
    const size_t offset = p.privateKeyLength - p.publicKeyLength - 64;
    return ZEPBuffer(privateKey.data() + offset, p.publicKeyLength);
}

bool publicKeyMatches(const Params& p, const ZEPBuffer& publicKey, const ZEPBuffer& privateKey) {
    // Wrong sizes give false instead of an exception, and the fixed offsets used below rely on
    // this check.
    if (publicKey.size() != p.publicKeyLength || privateKey.size() != p.privateKeyLength) return false;
    if (p.type == ZEPKRYKeyType::MLKEM) return kemPublicFromPrivate(p, privateKey) == publicKey;
    // sk = rho (32) || K (32) || tr (64) || ...; pk = rho || t1 (FIPS 204).
    constexpr size_t SEED = 32, TR = 64;
    unsigned char tr[TR];
    // tr covers the whole public key, so t1 is compared through the hash, which the comparison of
    // rho alone would leave out. 2 * SEED skips rho and K: bytes 64 to 127 of the private key are
    // compared.
    shake256(tr, TR, publicKey.data(), publicKey.size());
    return std::memcmp(privateKey.data(), publicKey.data(), SEED) == 0 &&
           std::memcmp(privateKey.data() + 2 * SEED, tr, TR) == 0;
}

}  // namespace zepkry::pq

// PQClean's random source: the generator of the factory whose operation is
// running on this thread (OpenSSL's default context outside of one).
extern "C" __attribute__((visibility("hidden"))) int PQCLEAN_randombytes(uint8_t* output, size_t n) {
    using namespace zepkry::pq;
    // An exception must not travel through PQClean's C frames, so whatever the factory raises ends
    // in the failure path below.
    try {
        if (t_factory) {
            t_factory->generateRandomData(output, n);
            return 0;
        }
        if (RAND_bytes_ex(nullptr, output, n, 0) == 1) return 0;
    } catch (...) {
    }
    // Zeros keep PQClean from working on uninitialised memory. The flag, not the return value, is
    // what tells the running operation that the draw failed.
    zep_memset(output, 0, n, nullptr);
    t_failed = true;
    return -1;
}
