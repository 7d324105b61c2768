// Message digests, HMAC and PBKDF2, from the factory's context (MD2 from
// zepkrymd2.h).
#ifndef ZEPKRYDIGEST_H
#define ZEPKRYDIGEST_H

#include <openssl/types.h>

#include <memory>

#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrytypes.h"
#include "zepqaxapi.h"

class ZEPKRYMD2;

// A running digest; init() starts over, final() returns the digest and
// starts over. Raises 572012 when the digest is not available.
class ZEPQAX_API ZEPKRYMessageDigest {
public:
    ZEPKRYMessageDigest(ZEPKRYDigest digest, const ZEPKRYAlgorithmFactory& factory);
    ~ZEPKRYMessageDigest();
    ZEPKRYMessageDigest(const ZEPKRYMessageDigest&) = delete;
    ZEPKRYMessageDigest& operator=(const ZEPKRYMessageDigest&) = delete;

    ZEPKRYDigest getDigest() const noexcept { return m_digest; }
    size_t getLength() const noexcept { return ZEPKRYUtility::digestLength(m_digest); }
    void init();
    void update(const void* data, size_t length);
    void update(const ZEPBuffer& data) { update(data.data(), data.size()); }
    ZEPBuffer final();

private:
    ZEPKRYDigest m_digest;
    std::shared_ptr<OSSL_LIB_CTX> m_lib;
    EVP_MD* m_md = nullptr;
    EVP_MD_CTX* m_ctx = nullptr;
    std::unique_ptr<ZEPKRYMD2> m_md2;
};

namespace ZEPKRYUtility {

ZEPQAX_API ZEPBuffer digestData(ZEPKRYDigest digest, const void* data, size_t length,
                                const ZEPKRYAlgorithmFactory& factory);
inline ZEPBuffer digestData(ZEPKRYDigest digest, const ZEPBuffer& data, const ZEPKRYAlgorithmFactory& factory) {
    return digestData(digest, data.data(), data.size(), factory);
}
inline ZEPBuffer digestData_SHA1(const void* data, size_t length, const ZEPKRYAlgorithmFactory& factory) {
    return digestData(ZEPKRYDigest::SHA1, data, length, factory);
}

// HMAC with any digest but MD2 (572006).
ZEPQAX_API ZEPBuffer computeHMAC(ZEPKRYDigest digest, const void* key, size_t keyLength, const void* data,
                                 size_t length, const ZEPKRYAlgorithmFactory& factory);

// PBKDF2 (RFC 8018) with HMAC over prf; the key comes in a sensitive buffer.
// 0 iterations, more than ZEPKRY_MAX_ITERATIONS or a key length 0: 572004.
ZEPQAX_API ZEPBuffer derivePBKDF2(ZEPKRYDigest prf, const ZEPBuffer& password, const void* salt, size_t saltLength,
                                  unsigned iterations, size_t keyLength, const ZEPKRYAlgorithmFactory& factory);

}  // namespace ZEPKRYUtility

#endif
