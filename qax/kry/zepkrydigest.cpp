/*
 * Computes digests, HMACs and PBKDF2 keys through OpenSSL, with MD2 handled by a separate
 * implementation. ZEPKRYMessageDigest takes a message in pieces, while the utility functions do
 * the whole job in one call. Algorithms are fetched from the library context of the factory passed
 * in, by the names digestName gives. Failures are raised as exceptions, and the OpenSSL ones carry
 * the library's own error text.
 */
#include "zepkrydigest.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "zepkryinternal.h"
#include "zepkrypbe.h"
#include "zepkrymd2.h"

using namespace zepkry;

// These are the names OpenSSL fetches by. Null means there is nothing to fetch, for NONE as for a
// value outside the enumeration, and fetchMd turns it into an exception.
const char* ZEPKRYUtility::digestName(ZEPKRYDigest digest) noexcept {
    switch (digest) {
        case ZEPKRYDigest::NONE: return nullptr;
        case ZEPKRYDigest::MD2: return "MD2";
        case ZEPKRYDigest::MD5: return "MD5";
        case ZEPKRYDigest::SHA1: return "SHA1";
        case ZEPKRYDigest::SHA224: return "SHA224";
        case ZEPKRYDigest::SHA256: return "SHA256";
        case ZEPKRYDigest::SHA384: return "SHA384";
        case ZEPKRYDigest::SHA512: return "SHA512";
        case ZEPKRYDigest::SHA3_224: return "SHA3-224";
        case ZEPKRYDigest::SHA3_256: return "SHA3-256";
        case ZEPKRYDigest::SHA3_384: return "SHA3-384";
        case ZEPKRYDigest::SHA3_512: return "SHA3-512";
    }
    return nullptr;
}

// The output buffers below are sized from this before OpenSSL writes into them, so a new digest
// needs an entry here as well as in digestName. SHA256, for example, gives 32 bytes.
size_t ZEPKRYUtility::digestLength(ZEPKRYDigest digest) noexcept {
    switch (digest) {
        case ZEPKRYDigest::NONE: return 0;
        case ZEPKRYDigest::MD2:
        case ZEPKRYDigest::MD5: return 16;
        case ZEPKRYDigest::SHA1: return 20;
        case ZEPKRYDigest::SHA224:
        case ZEPKRYDigest::SHA3_224: return 28;
        case ZEPKRYDigest::SHA256:
        case ZEPKRYDigest::SHA3_256: return 32;
        case ZEPKRYDigest::SHA384:
        case ZEPKRYDigest::SHA3_384: return 48;
        case ZEPKRYDigest::SHA512:
        case ZEPKRYDigest::SHA3_512: return 64;
    }
    return 0;
}

// Holds a share of the factory's library context, so the digest can outlive the factory it was
// made with.
ZEPKRYMessageDigest::ZEPKRYMessageDigest(ZEPKRYDigest digest, const ZEPKRYAlgorithmFactory& factory)
    : m_digest(digest), m_lib(factory.shareLibCtx()) {
    if (digest == ZEPKRYDigest::MD2) {
        m_md2 = std::make_unique<ZEPKRYMD2>();
        return;
    }
    // Both objects stay in local handles until the start has succeeded. A constructor that throws
    // does not run its destructor, so raw members set earlier would leak.
    Md md = fetchMd(digest, factory);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) throw std::bad_alloc();
    if (EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_DIGEST, "digest could not be started");
    m_md = md.release();
    m_ctx = ctx.release();
}

// The members are destroyed after this body, so the OpenSSL objects are freed while the share in
// m_lib still keeps their library context alive.
ZEPKRYMessageDigest::~ZEPKRYMessageDigest() {
    EVP_MD_CTX_free(m_ctx);
    EVP_MD_free(m_md);
}

// Starts a new message with the same algorithm and drops whatever was fed in so far.
void ZEPKRYMessageDigest::init() {
    if (m_md2) {
        m_md2->init();
        return;
    }
    if (EVP_DigestInit_ex2(m_ctx, m_md, nullptr) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_DIGEST_STATE, "digest could not be started");
}

void ZEPKRYMessageDigest::update(const void* data, size_t length) {
    // Comes before the null check, so a null pointer with length 0 is accepted as an empty piece.
    if (length == 0) return;
    if (!data) ZEPKRY_THROW(ZEPKRY_ERR_DIGEST, "no data to digest");
    if (m_md2) {
        m_md2->update(data, length);
        return;
    }
    if (EVP_DigestUpdate(m_ctx, data, length) != 1) ZEPKRY_THROW_SSL(ZEPKRY_ERR_DIGEST_STATE, "digest failed");
}

ZEPBuffer ZEPKRYMessageDigest::final() {
    ZEPBuffer out(getLength());
    if (m_md2) {
        m_md2->final(out.data());
        return out;
    }
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(m_ctx, out.data(), &n) != 1) ZEPKRY_THROW_SSL(ZEPKRY_ERR_DIGEST_STATE, "digest failed");
    out.resize(n);
    // Finalizing ends the OpenSSL operation. Starting again here lets the next update begin a new
    // message without a call to init.
    init();
    return out;
}

ZEPBuffer ZEPKRYUtility::digestData(ZEPKRYDigest digest, const void* data, size_t length,
                                    const ZEPKRYAlgorithmFactory& factory) {
    if (!data && length) ZEPKRY_THROW(ZEPKRY_ERR_DIGEST, "no data to digest");
    // For NONE this is an empty buffer, but nothing is written to it: fetchMd raises first because
    // the digest has no name.
    ZEPBuffer out(digestLength(digest));
    if (digest == ZEPKRYDigest::MD2) {
        ZEPKRYMD2::digest(data, length, out.data());
        return out;
    }
    Md md = fetchMd(digest, factory);
    unsigned int n = 0;
    // An empty message may come as a null pointer, so OpenSSL is handed a valid address with
    // length 0 instead.
    if (EVP_Digest(data ? data : "", length, out.data(), &n, md.get(), nullptr) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_DIGEST, "digest failed");
    out.resize(n);
    return out;
}

ZEPBuffer ZEPKRYUtility::computeHMAC(ZEPKRYDigest digest, const void* key, size_t keyLength, const void* data,
                                     size_t length, const ZEPKRYAlgorithmFactory& factory) {
    // MD2 has a name and a length above, so without this test it would get as far as the OpenSSL
    // call.
    if (digest == ZEPKRYDigest::MD2 || digest == ZEPKRYDigest::NONE)
        ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "HMAC needs an OpenSSL digest");
    Mac mac(EVP_MAC_fetch(factory.getLibCtx(), "HMAC", nullptr));
    if (!mac) ZEPKRY_THROW_SSL(ZEPKRY_ERR_ALGORITHM, "HMAC not available");
    MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) throw std::bad_alloc();
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName(digest)), 0),
        OSSL_PARAM_construct_end()};
    // Stands in for a null key or null data, which must come with length 0. EVP_MAC_init reads a
    // null key as no key being supplied, which is not the same as an empty key.
    static const unsigned char empty = 0;
    ZEPBuffer out(digestLength(digest));
    size_t n = 0;
    if (EVP_MAC_init(ctx.get(), static_cast<const unsigned char*>(key ? key : &empty), keyLength, params) != 1 ||
        EVP_MAC_update(ctx.get(), static_cast<const unsigned char*>(data ? data : &empty), length) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &n, out.size()) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_DIGEST, "HMAC failed");
    out.resize(n);
    return out;
}

ZEPBuffer zepkry::pbkdf2(const char* digest, const ZEPBuffer& password, const void* salt, size_t saltLength,
                        unsigned iterations, size_t keyLength, const ZEPKRYAlgorithmFactory& factory) {
    // Refuses zero iterations, an empty key and counts above the limit before any work is done.
    // The limit bounds the time that parameters read from a message can cost.
    if (iterations == 0 || keyLength == 0 || iterations > ZEPKRY_MAX_ITERATIONS)
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "bad PBKDF2 parameters");
    Kdf kdf(EVP_KDF_fetch(factory.getLibCtx(), "PBKDF2", nullptr));
    if (!kdf) ZEPKRY_THROW_SSL(ZEPKRY_ERR_ALGORITHM, "PBKDF2 not available");
    KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) throw std::bad_alloc();
    static unsigned char empty = 0;
    // The value 1 switches off OpenSSL's own minimums for salt length, iteration count and key
    // length, so that older parameters still derive.
    int noLowerBounds = 1;  // SP 800-132 lower bounds are the callers' concern
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          password.empty() ? &empty : const_cast<unsigned char*>(password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt ? const_cast<void*>(salt) : &empty, saltLength),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &noLowerBounds),
        OSSL_PARAM_construct_end()};
    ZEPBuffer key;
    // Marked before it is sized, so the buffer is already sensitive when the key bytes are
    // written.
    key.setSensitiveData();
    key.resize(keyLength);
    if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_ALGORITHM, "PBKDF2 failed");
    return key;
}

ZEPBuffer ZEPKRYUtility::derivePBKDF2(ZEPKRYDigest prf, const ZEPBuffer& password, const void* salt,
                                      size_t saltLength, unsigned iterations, size_t keyLength,
                                      const ZEPKRYAlgorithmFactory& factory) {
    // Checked before digestName is used, since NONE would pass a null name on and MD2 a name this
    // path does not support.
    if (prf == ZEPKRYDigest::MD2 || prf == ZEPKRYDigest::NONE)
        ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "PBKDF2 needs an OpenSSL digest");
    return zepkry::pbkdf2(digestName(prf), password, salt, saltLength, iterations, keyLength, factory);
}
