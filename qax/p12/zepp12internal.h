// Shared pieces of the PKCS #12 reader and writer (internal to qax/p12).
#ifndef ZEPP12INTERNAL_H
#define ZEPP12INTERNAL_H

#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

#include "zepbuffer.h"
#include "zepexception.h"

namespace zepp12 {

// Object identifiers used by name.
inline constexpr const char* OID_DATA = "1.2.840.113549.1.7.1";
inline constexpr const char* OID_SIGNED_DATA = "1.2.840.113549.1.7.2";
inline constexpr const char* OID_FRIENDLY_NAME = "1.2.840.113549.1.9.20";
inline constexpr const char* OID_LOCAL_KEY_ID = "1.2.840.113549.1.9.21";
inline constexpr const char* OID_X509_CERTIFICATE = "1.2.840.113549.1.9.22.1";
inline constexpr const char* OID_X509_CRL = "1.2.840.113549.1.9.23.1";
inline constexpr const char* OID_KEY_BAG = "1.2.840.113549.1.12.10.1.1";
inline constexpr const char* OID_SHROUDED_KEY_BAG = "1.2.840.113549.1.12.10.1.2";
inline constexpr const char* OID_CERT_BAG = "1.2.840.113549.1.12.10.1.3";
inline constexpr const char* OID_CRL_BAG = "1.2.840.113549.1.12.10.1.4";
inline constexpr const char* OID_SECRET_BAG = "1.2.840.113549.1.12.10.1.5";
inline constexpr const char* OID_SAFE_CONTENTS_BAG = "1.2.840.113549.1.12.10.1.6";

// A password as OpenSSL's PKCS #12 functions take it: null for absent.
struct Pass {
    const char* text = nullptr;
    int length = 0;
};

// The password of a buffer: null buffer is absent; one trailing NUL is
// dropped; an inner NUL, non-UTF-8 text or an oversize password gives 571002.
// The returned text points into storage, which must outlive it.
Pass makePass(const ZEPBuffer* password, ZEPBuffer& storage);

// Checks a password-based encryption algorithm before it is used: known to
// OpenSSL, its cipher and digests available in the library context (572006),
// its iteration count within bounds (574019), its parameters well-formed
// (574019). pbes2 is set when it is PBES2.
void checkPbe(const X509_ALGOR* algorithm, OSSL_LIB_CTX* libCtx, const char* propq, bool& pbes2);

[[noreturn]] void fail(int error, const std::string& text);
// The same, with the reason of OpenSSL's last error appended; clears the queue.
[[noreturn]] void failSsl(int error, const std::string& text);

}  // namespace zepp12

#endif
