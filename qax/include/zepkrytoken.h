// Keys and key generation on a cryptographic token, as the cryptography
// service sees them. The token service (zeppkcs11.h) implements both
// interfaces and installs its connector at load time; the cryptography
// service only dispatches to them:
//
//   - a factory with a PKCS #11 provider attached (ZEPKRYAttachInfo::PKCS11)
//     generates RSA, DSA, EC and Diffie-Hellman key pairs on the token
//     (zepkrykeygen.h): private, sensitive, never extractable. ML-DSA and
//     ML-KEM have no token mechanism: 572006, never a software key;
//   - a ZEPKRYKey whose private part lives on a token (isTokenKey) signs,
//     decrypts and agrees on the token; its public part is a software key
//     in the factory's context, so verifying, encoding the public key and
//     comparing stay in software. Its PKCS #8 form does not exist: 577905.
//
// THREADS. A token key and a provider may be used by several threads at
// once; each call takes a session of its own.
#ifndef ZEPKRYTOKEN_H
#define ZEPKRYTOKEN_H

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "zepbuffer.h"
#include "zepqaxapi.h"
#include "zepkrytypes.h"

// Token and object error numbers (577xxx). A refused store write of a token
// store raises one of 577009 to 577013; a failed object call 577905, a
// failed token call 577909 (577910 when the token went away meanwhile). The
// module and slot layer raises 577014 for a refused PIN, 577903 for any
// other failed call of a loaded module and 577901, 577902 and 577904 when a
// module cannot be loaded or started.
enum : int {
    ZEPP11_ERR_DUP_LABEL = 577009,              // label in use
    ZEPP11_ERR_DUP_SIGNATURE = 577010,          // the same signed object is held
    ZEPP11_ERR_DUP_PUBLIC_KEY = 577011,         // a key with this public key is held
    ZEPP11_ERR_DUP_UNSIGNED_CERTIFICATE = 577012,
    ZEPP11_ERR_DUP_ISSUER_SERIAL = 577013,
    ZEPP11_ERR_PIN = 577014,                    // PIN refused (incorrect, invalid, bad length)
    ZEPP11_ERR_LOAD = 577901,                   // the module cannot be loaded
    ZEPP11_ERR_FUNCTION_LIST = 577902,          // no usable function list
    ZEPP11_ERR_FUNCTION = 577903,               // a call of a loaded module failed
    ZEPP11_ERR_INITIALIZE = 577904,             // C_Initialize refused
    ZEPP11_ERR_OBJECT = 577905,                 // an object call failed; no such form of a token key
    ZEPP11_ERR_TOKEN = 577909,                  // a token call failed
    ZEPP11_ERR_TOKEN_GONE = 577910,             // the token or its session went away
};

class ZEPKRYCompositeAlgorithmFactory;
class ZEPKRYAttachInfo;
class ZEPKRYKeyPair;
struct ZEPKRYSignatureAlgorithm;

// The private part of a key held on a token. Made by the token service.
class ZEPQAX_API ZEPKRYTokenKey {
public:
    virtual ~ZEPKRYTokenKey();
    ZEPKRYTokenKey(const ZEPKRYTokenKey&) = delete;
    ZEPKRYTokenKey& operator=(const ZEPKRYTokenKey&) = delete;

    // A signature of data by the scheme, made on the token, in the encoding
    // the software side makes (DER for DSA and ECDSA). The scheme and the
    // policy have been checked by the caller.
    virtual ZEPBuffer sign(const ZEPKRYSignatureAlgorithm& algorithm, const void* data, size_t length,
                           const ZEPKRYCompositeAlgorithmFactory& factory) const = 0;
    // RSAES-PKCS1-v1_5 decryption on the token; a sensitive result.
    virtual ZEPBuffer decrypt(const void* data, size_t length) const = 0;
    // The Diffie-Hellman shared secret with the peer's public key, agreed
    // on the token; a sensitive result.
    virtual ZEPBuffer derive(const EVP_PKEY* peerPublicKey) const = 0;
    // For traces: the module, slot and object.
    virtual std::string describe() const = 0;

protected:
    ZEPKRYTokenKey() = default;
};

// Key generation on a token. Made by the token service for a PKCS #11
// attach.
class ZEPQAX_API ZEPKRYTokenProvider {
public:
    virtual ~ZEPKRYTokenProvider();
    ZEPKRYTokenProvider(const ZEPKRYTokenProvider&) = delete;
    ZEPKRYTokenProvider& operator=(const ZEPKRYTokenProvider&) = delete;

    // A new key pair on the token: RSA of bits bits (public exponent 65537;
    // domainParameters null), or DSA, EC or Diffie-Hellman over the domain
    // parameters of domainParameters (bits unused). The public key of the
    // pair is a software key of the factory's context, the private key a
    // token key. Raises 572006 for a type the token has no mechanism for.
    virtual ZEPKRYKeyPair generateKeyPair(ZEPKRYKeyType type, unsigned bits, const EVP_PKEY* domainParameters,
                                          const ZEPKRYCompositeAlgorithmFactory& factory) const = 0;
    // For traces: "PKCS11 <module> slot <n>".
    virtual std::string describe() const = 0;

protected:
    ZEPKRYTokenProvider() = default;
};

// Makes the provider of a PKCS #11 attach; raises on failure.
using ZEPKRYTokenConnector = std::shared_ptr<ZEPKRYTokenProvider> (*)(const ZEPKRYAttachInfo& info);

namespace ZEPKRYUtility {

// Installs the connector of PKCS #11 attaches (the token service does, at
// load time). Without one a PKCS #11 attach raises 572002.
ZEPQAX_API void setTokenConnector(ZEPKRYTokenConnector connector) noexcept;
ZEPQAX_API ZEPKRYTokenConnector getTokenConnector() noexcept;

}  // namespace ZEPKRYUtility

#endif
