// Key derivation, MAC, digest and random bytes of the key-database engine,
// all through OpenSSL on a given library context (null: the default one).
#ifndef ZEPDBCRYPTO_H
#define ZEPDBCRYPTO_H

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "zepbuffer.h"

namespace zepdb {

inline constexpr size_t kSaltSize = 32;
inline constexpr size_t kDigestSize = 32;

// The two keys derived from a password:
//   master = PBKDF2-HMAC-SHA256(password, salt, iterations, 32)
//   check  = HKDF-Expand-SHA256(master, "zepkdb password check", 32)
//   mac    = HKDF-Expand-SHA256(master, "zepkdb table mac", 32)
// The check value is stored in the files; being a separate expansion, it
// tells nothing of the MAC key.
struct Keys {
    uint8_t salt[kSaltSize] = {};
    uint32_t iterations = 0;
    ZEPBuffer check;
    ZEPBuffer mac;
};

Keys deriveKeys(const ZEPBuffer& password, const uint8_t* salt, uint32_t iterations, OSSL_LIB_CTX* libctx);

void hmacSha256(const ZEPBuffer& key, std::initializer_list<std::string_view> parts, uint8_t out[kDigestSize],
                OSSL_LIB_CTX* libctx);
void sha256(std::string_view data, uint8_t out[kDigestSize], OSSL_LIB_CTX* libctx);
// The SHA-256 of data and, from the same pass, that of its first prefix bytes.
void sha256WithPrefix(std::string_view data, size_t prefix, uint8_t whole[kDigestSize],
                      uint8_t ofPrefix[kDigestSize], OSSL_LIB_CTX* libctx);
void randomBytes(void* out, size_t length, OSSL_LIB_CTX* libctx);

// Constant-time comparison of equal-length byte strings.
bool equalBytes(const void* a, const void* b, size_t length) noexcept;

}  // namespace zepdb

#endif
