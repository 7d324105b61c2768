/*
 * Turns OpenSSL failures into exceptions, fetches digests into owning handles and moves
 * OpenSSL-allocated bytes into the service's own buffers.
 */
#include "zepkryinternal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace zepkry {

void throwOpenSSL(const char* file, int line, int number, const std::string& text) {
    std::string full = text;
    // Peeks at the oldest queued error, usually the one closest to the cause.
    unsigned long e = ERR_peek_error();
    if (e) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        full += " (";
        full += buf;
        full += ")";
    }
    // Emptied so that a later failure does not report this one's error.
    ERR_clear_error();
    throw ZEPKRYException(file, line, number, full);
}

Md fetchMd(ZEPKRYDigest digest, const ZEPKRYCompositeAlgorithmFactory& factory) {
    // digestName has a name for MD2, so the null test below would not stop it.
    if (digest == ZEPKRYDigest::MD2)
        ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "MD2 is not available for this operation");
    const char* name = ZEPKRYUtility::digestName(digest);
    if (!name) ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "no digest given");
    return Md(factory.fetchDigest(name));
}

ZEPBuffer takeOpenSSLBytes(unsigned char* data, size_t length, bool sensitive) {
    ZEPBuffer out;
    out.setSensitiveData(sensitive);
    // The copy may throw, and the OpenSSL block must be freed then too.
    try {
        out.assign(data, length);
    } catch (...) {
        if (sensitive) OPENSSL_clear_free(data, length);
        else OPENSSL_free(data);
        throw;
    }
    if (sensitive) OPENSSL_clear_free(data, length);
    else OPENSSL_free(data);
    return out;
}

}  // namespace zepkry
