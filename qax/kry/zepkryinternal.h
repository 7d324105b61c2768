// Internal helpers of the cryptography service: owning handles for OpenSSL
// objects and the raising of OpenSSL failures.
#ifndef ZEPKRYINTERNAL_H
#define ZEPKRYINTERNAL_H

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <string>

#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"

namespace zepkry {

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { F(p); }
};
template <typename T, void (*F)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, F>>;

using PKey = Handle<EVP_PKEY, EVP_PKEY_free>;
using PKeyCtx = Handle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = Handle<EVP_MD_CTX, EVP_MD_CTX_free>;
using Md = Handle<EVP_MD, EVP_MD_free>;
using Cipher = Handle<EVP_CIPHER, EVP_CIPHER_free>;
using CipherCtx = Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Mac = Handle<EVP_MAC, EVP_MAC_free>;
using MacCtx = Handle<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using Kdf = Handle<EVP_KDF, EVP_KDF_free>;
using KdfCtx = Handle<EVP_KDF_CTX, EVP_KDF_CTX_free>;

// Raises ZEPKRYException number with text, followed by OpenSSL's first
// queued error when there is one; the error queue is cleared.
[[noreturn]] void throwOpenSSL(const char* file, int line, int number, const std::string& text);
#define ZEPKRY_THROW_SSL(number, text) ::zepkry::throwOpenSSL(__FILE__, __LINE__, (number), (text))
#define ZEPKRY_THROW(number, text) ZEP_THROW(ZEPKRYException, (number), (text))

// The digest fetched from the factory's context (MD2 is not one: raises 572006).
Md fetchMd(ZEPKRYDigest digest, const ZEPKRYCompositeAlgorithmFactory& factory);

// PBKDF2 with HMAC over the digest of that OpenSSL name; sensitive result.
ZEPBuffer pbkdf2(const char* digest, const ZEPBuffer& password, const void* salt, size_t saltLength,
                 unsigned iterations, size_t keyLength, const ZEPKRYCompositeAlgorithmFactory& factory);

// Copies OpenSSL-allocated bytes into a buffer and frees them (cleansed when sensitive).
ZEPBuffer takeOpenSSLBytes(unsigned char* data, size_t length, bool sensitive);

namespace pq {
struct Params;
}

// The raw parameter-set description of an ML-DSA / ML-KEM key; null otherwise.
const pq::Params* pqParamsOf(const ZEPKRYKey& key) noexcept;

}  // namespace zepkry

// Builds keys from their parts (used by generation and decoding).
struct ZEPKRYKeyAccess {
    // Takes ownership of pkey.
    static ZEPKRYKey fromEVP(zepkry::PKey pkey, bool isPrivate, std::shared_ptr<OSSL_LIB_CTX> lib);
    static ZEPKRYKey fromPQ(const zepkry::pq::Params& params, ZEPBuffer publicKey, ZEPBuffer privateKey,
                            std::shared_ptr<OSSL_LIB_CTX> lib);
};

#endif
