/*
 * Wraps the OpenSSL 3 primitives the database needs, each fetched from the caller's library
 * context, and turns failures into ZEPKRYException. A password becomes keys in two stages: PBKDF2
 * stretches it with the salt into a master key, then HKDF expands that into one key for checking
 * the password and one for the table MACs. The digest, random and comparison helpers stand alone
 * and share no state.
 */
#include "zepdbcrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "zepexception.h"
#include "zepkryfactory.h"

namespace zepdb {
namespace {

// One deleter with an overload for each OpenSSL type, so that Owned releases the object on the
// throwing paths too.
struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
    void operator()(EVP_MD* m) const { EVP_MD_free(m); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, KdfFree>;

// A writable array because the OSSL_PARAM constructor takes a non-const char pointer.
char kSha256[] = "SHA256";

// The params hold borrowed pointers, so the values behind them must stay alive until this returns.
void runKdf(OSSL_LIB_CTX* libctx, const char* name, OSSL_PARAM* params, unsigned char* out, size_t outLength) {
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(libctx, name, nullptr));
    if (!kdf) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, std::string("KDF unavailable: ") + name);
    Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) ZEP_THROW(ZEPKRYException, ZEP_ERR_OBJECT_MISSING, "KDF context");
    if (EVP_KDF_derive(ctx.get(), out, outLength, params) != 1)
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_GENERAL, std::string("key derivation failed: ") + name);
}

ZEPBuffer expand(OSSL_LIB_CTX* libctx, const ZEPBuffer& master, const char* info) {
    // The extract step is skipped because the master key is already uniform PBKDF2 output.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    // The label goes in without its terminating zero, so "zepkdb table mac" is 16 bytes. Labels
    // keep the derived keys apart; changing one gives a different key for the same password and
    // salt.
    std::string_view infoView(info);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(master.data()),
                                          master.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(infoView.data()),
                                          infoView.size()),
        OSSL_PARAM_construct_end(),
    };
    ZEPBuffer out(kDigestSize);
    out.setSensitiveData();
    runKdf(libctx, "HKDF", params, out.data(), out.size());
    return out;
}

}  // namespace

Keys deriveKeys(const ZEPBuffer& password, const uint8_t* salt, uint32_t iterations, OSSL_LIB_CTX* libctx) {
    Keys keys;
    // Reads exactly kSaltSize bytes, so salt must point to at least that many.
    std::copy(salt, salt + kSaltSize, keys.salt);
    keys.iterations = iterations;

    static unsigned char empty = 0;
    // An empty password gets a valid pointer with length 0, so the KDF is never handed a null one.
    unsigned char* pw = password.empty() ? &empty : const_cast<unsigned char*>(password.data());
    // The parameter needs the address of a 64-bit value, hence this copy of the 32-bit count.
    uint64_t iter = iterations;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pw, password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, keys.salt, kSaltSize),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256, 0),
        OSSL_PARAM_construct_end(),
    };
    ZEPBuffer master(kDigestSize);
    master.setSensitiveData();
    runKdf(libctx, "PBKDF2", params, master.data(), master.size());
    // Only the two expanded keys leave this function; neither reveals the other or the master key.
    keys.check = expand(libctx, master, "zepkdb password check");
    keys.mac = expand(libctx, master, "zepkdb table mac");
    return keys;
}

void hmacSha256(const ZEPBuffer& key, std::initializer_list<std::string_view> parts, uint8_t out[kDigestSize],
                OSSL_LIB_CTX* libctx) {
    Owned<EVP_MAC> mac(EVP_MAC_fetch(libctx, "HMAC", nullptr));
    if (!mac) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "HMAC unavailable");
    Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) ZEP_THROW(ZEPKRYException, ZEP_ERR_OBJECT_MISSING, "MAC context");
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha256, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1)
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST, "HMAC init failed");
    // Parts are hashed as one run of bytes without separators: "ab", "c" gives the same MAC as
    // "a", "bc". Callers must make the boundaries clear by their layout.
    for (std::string_view part : parts)
        if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(part.data()), part.size()) != 1)
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST, "HMAC update failed");
    size_t length = 0;
    if (EVP_MAC_final(ctx.get(), out, &length, kDigestSize) != 1 || length != kDigestSize)
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST, "HMAC final failed");
}

void sha256(std::string_view data, uint8_t out[kDigestSize], OSSL_LIB_CTX* libctx) {
    Owned<EVP_MD> md(EVP_MD_fetch(libctx, kSha256, nullptr));
    if (!md) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "SHA-256 unavailable");
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, md.get(), nullptr) != 1 || length != kDigestSize)
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST, "SHA-256 failed");
}

// Gets both digests in one pass over the data. With 100 bytes and a prefix of 40, the context
// takes 40 bytes, is copied, and the copy is finished as the prefix digest; the original then
// takes the other 60.
void sha256WithPrefix(std::string_view data, size_t prefix, uint8_t whole[kDigestSize],
                      uint8_t ofPrefix[kDigestSize], OSSL_LIB_CTX* libctx) {
    // Keeps the later subtraction from wrapping; a prefix beyond the end makes both digests equal.
    if (prefix > data.size()) prefix = data.size();
    Owned<EVP_MD> md(EVP_MD_fetch(libctx, kSha256, nullptr));
    if (!md) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "SHA-256 unavailable");
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new()), fork(EVP_MD_CTX_new());
    unsigned int a = 0, b = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // The order of this chain matters: the copy must be taken after the prefix and before the
    // rest. On a throw, ofPrefix may already be written.
    if (!ctx || !fork || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), p, prefix) != 1 || EVP_MD_CTX_copy_ex(fork.get(), ctx.get()) != 1 ||
        EVP_DigestFinal_ex(fork.get(), ofPrefix, &a) != 1 ||
        EVP_DigestUpdate(ctx.get(), p + prefix, data.size() - prefix) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), whole, &b) != 1 || a != kDigestSize || b != kDigestSize)
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST, "SHA-256 failed");
}

void randomBytes(void* out, size_t length, OSSL_LIB_CTX* libctx) {
    if (RAND_bytes_ex(libctx, static_cast<unsigned char*>(out), length, 0) != 1)
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "random generator failed");
}

bool equalBytes(const void* a, const void* b, size_t length) noexcept {
    // The time taken does not depend on where the bytes differ, unlike memcmp. Both sides must
    // have length bytes, so sizes are compared beforehand.
    return CRYPTO_memcmp(a, b, length) == 0;
}

}  // namespace zepdb
