// Fixtures of the cryptography tests: factories, hex, and keys made once
// per test program (key generation is slow).
#ifndef ZEPKM_KRYSUPPORT_H
#define ZEPKM_KRYSUPPORT_H

#include <openssl/evp.h>

#include <string>

#include "zepkryutility.h"

namespace krytest {

// A factory with the software provider, and one in FIPS-restricted mode.
const ZEPKRYAlgorithmFactory& factory();
const ZEPKRYAlgorithmFactory& fipsFactory();

std::string hex(const unsigned char* data, size_t length);
std::string hex(const ZEPBuffer& b);
ZEPBuffer unhex(const std::string& text);
ZEPBuffer bytes(const std::string& text);

// Key pairs made once: RSA-2048, RSA-1024, DSA-2048, EC P-256, DH-2048
// (ffdhe2048), ML-DSA-65, ML-KEM-768.
const ZEPKRYKeyPair& rsa2048();
const ZEPKRYKeyPair& rsa1024();
const ZEPKRYKeyPair& dsa2048();
const ZEPKRYKeyPair& ecP256();
const ZEPKRYKeyPair& dh2048();
const ZEPKRYKeyPair& mldsa65();
const ZEPKRYKeyPair& mlkem768();

// OpenSSL's reading of a DER SubjectPublicKeyInfo / PKCS #8 PrivateKeyInfo
// (d2i_PUBKEY, d2i_PrivateKey with the given EVP type; null on failure).
EVP_PKEY* opensslPublic(const ZEPBuffer& spki);
EVP_PKEY* opensslPrivate(int evpType, const ZEPBuffer& pkcs8);

// The number of a ZEPException raised by fn, or 0 when none was.
template <typename F>
int errorOf(F&& fn) {
    try {
        fn();
    } catch (const ZEPException& e) {
        return e.getError();
    }
    return 0;
}

}  // namespace krytest

#endif
