// PKCS #12 files: error numbers, format codes, iteration counts and limits.
// The format itself is described in docs/pkcs12-store.md.
#ifndef ZEPP12_H
#define ZEPP12_H

#include <cstddef>
#include <cstdint>

#include "zepkrypbe.h"

// Error numbers raised by the PKCS #12 codec and storage, as ZEPDBException
// (ZEPKRYException for an algorithm that is not available). The first two
// share their meaning with the key-database files.
enum : int {
    ZEPP12_ERR_PASSWORD = 574016,        // wrong password: the MAC does not verify,
                                         // or contents do not decrypt under it
    ZEPP12_ERR_DAMAGED = 574019,         // malformed or inconsistent data
    ZEPP12_ERR_ALREADY_EXISTS = 574030,  // creating over an existing file
    ZEPP12_ERR_NOT_FOUND = 574031,       // the file does not exist
    ZEPP12_ERR_READ = 574008,            // reading the file failed
    ZEPP12_ERR_WRITE = 574009,           // writing or replacing the file failed
    ZEPP12_ERR_NO_INTEGRITY = 574017,    // no MAC (refused unless allowed), or
                                         // public-key integrity, which is not supported:
                                         // not a file this store accepts
    ZEPP12_ERR_LIMIT = 574019,           // a size, count, depth or iteration count beyond
                                         // the limits below: treated as damage
    ZEPP12_ERR_READ_ONLY = 574009,       // a change to a store opened read-only (the
                                         // key-database number for a refused write)
};
// Also raised: 572006 (ZEPKRY_ERR_UNSUPPORTED_ALGORITHM) for an encryption,
// key derivation or MAC algorithm the library context does not offer (the
// RC2 and RC4 schemes need OpenSSL's legacy provider there); 571004
// (ZEP_ERR_UNSUPPORTED) for a PFX version other than 3 or public-key privacy
// (enveloped data); 571002 (ZEP_ERR_BAD_ARGUMENT) for unusable arguments.

// Format codes of a PKCS #12 store. 7, 8 and 9 are the strong format (PBES2
// with PBKDF2-HMAC-SHA256 and AES-256-CBC, HMAC-SHA256 MAC); 98 the older
// one (pbeWithSHAAnd3-KeyTripleDES-CBC, HMAC-SHA1 MAC). A file read is
// given 9 when its MAC uses a SHA-2 digest and all its encryption is PBES2,
// else 98.
enum : int {
    ZEPP12_FORMAT_STRONG = 9,
    ZEPP12_FORMAT_OLDER = 98,
};
inline constexpr bool zepp12IsStrongFormat(int code) { return code >= 7 && code <= 9; }
inline constexpr bool zepp12IsKnownFormat(int code) {
    return zepp12IsStrongFormat(code) || code == ZEPP12_FORMAT_OLDER;
}

// Iteration counts used when writing (key derivation of the keys and of the
// encrypted contents, and the MAC key), by format.
inline constexpr int ZEPP12_ITERATIONS_STRONG = zepkryWithinCap(10000);
inline constexpr int ZEPP12_ITERATIONS_OLDER = zepkryWithinCap(10000);

// Limits applied when reading (iteration counts: ZEPKRY_MAX_ITERATIONS of
// zepkrypbe.h, before any derivation).
inline constexpr size_t ZEPP12_MAX_INPUT = 64u * 1024 * 1024;  // bytes of one PKCS #12 file
inline constexpr size_t ZEPP12_MAX_BAGS = 200000;             // bags in one file
inline constexpr int ZEPP12_MAX_NESTING = 4;                  // safeContents bags inside one another

// Certificate type (certBag certId) under which a pending PKCS #10
// certificate request is stored: the bag holds the request's DER in an
// OCTET STRING, as x509Certificate bags hold a certificate; its private key
// is a key bag with the same localKeyId. The identifier sits below the
// library's private arc; earlier files used a UUID-based one, read still,
// whose 128-bit arc GnuTLS's parser refuses (the whole bag then fails).
inline constexpr const char* ZEPP12_OID_REQUEST_CERT_TYPE = "1.3.6.1.4.1.32473.90.1.1.3.1";
inline constexpr const char* ZEPP12_OID_REQUEST_CERT_TYPE_UUID = "2.25.23703982563459004998553680545507713193.1";

// Bag attribute under which a store keeps the trusted (1) and default (2)
// flags of an item: SET { INTEGER flags } on the item's certificate,
// request or key bag. A bag without it reads as trusted, not default.
// Written under the private arc; the UUID-based form is read as well.
inline constexpr const char* ZEPP12_OID_ITEM_FLAGS = "1.3.6.1.4.1.32473.90.1.1.3.2";
inline constexpr const char* ZEPP12_OID_ITEM_FLAGS_UUID = "2.25.23703982563459004998553680545507713193.2";

#endif
