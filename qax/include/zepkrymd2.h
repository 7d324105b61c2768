// MD2 (RFC 1319). OpenSSL 3 here has no MD2; the legacy keyring's
// pbeWithMD2AndDES-CBC and old MD2 signatures need it, so it is written out
// here, the one primitive of the layer not taken from OpenSSL. The state is
// wiped on destruction and after final().
#ifndef ZEPKRYMD2_H
#define ZEPKRYMD2_H

#include <cstddef>

#include "zepqaxapi.h"

class ZEPQAX_API ZEPKRYMD2 {
public:
    static constexpr size_t DIGEST_LENGTH = 16;
    static constexpr size_t BLOCK_LENGTH = 16;

    ZEPKRYMD2() noexcept { init(); }
    ~ZEPKRYMD2();
    ZEPKRYMD2(const ZEPKRYMD2&) = default;
    ZEPKRYMD2& operator=(const ZEPKRYMD2&) = default;

    void init() noexcept;
    void update(const void* data, size_t length) noexcept;
    // Writes the 16-byte digest and starts over.
    void final(unsigned char out[DIGEST_LENGTH]) noexcept;

    // One-shot digest.
    static void digest(const void* data, size_t length, unsigned char out[DIGEST_LENGTH]) noexcept;

private:
    void block(const unsigned char* in) noexcept;
    unsigned char m_state[48];
    unsigned char m_checksum[16];
    unsigned char m_buffer[16];
    size_t m_used;
};

#endif
