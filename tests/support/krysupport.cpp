/*
 * Supplies factories and key pairs that are built on first use and then shared by the whole test
 * program, plus hex conversion and OpenSSL readers for checking encoded keys independently. The
 * key pairs all come from factory(), not from fipsFactory().
 */
#include "krysupport.h"

#include <openssl/x509.h>

#include <stdexcept>

namespace krytest {

const ZEPKRYAlgorithmFactory& factory() {
    // The factory is never deleted, so the reference stays valid even in destructors that run at
    // exit.
    static ZEPKRYAlgorithmFactory* f = [] {
        auto* made = new ZEPKRYAlgorithmFactory();
        made->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
        return made;
    }();
    return *f;
}

const ZEPKRYAlgorithmFactory& fipsFactory() {
    static ZEPKRYAlgorithmFactory* f = [] {
        auto* made = new ZEPKRYAlgorithmFactory();
        made->attachImpl(ZEPKRYAttachInfo::NUX(false, true));
        return made;
    }();
    return *f;
}

std::string hex(const unsigned char* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

std::string hex(const ZEPBuffer& b) { return hex(b.data(), b.size()); }

ZEPBuffer unhex(const std::string& text) {
    // Each byte needs two digits: "3a" gives the single byte 58, while "3a4" throws.
    if (text.size() % 2) throw std::invalid_argument("odd hex");
    ZEPBuffer out;
    for (size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

ZEPBuffer bytes(const std::string& text) { return ZEPBuffer(text.data(), text.size()); }

// expr is evaluated on the first call only. If it throws, the static stays uninitialised and the
// next call tries again.
#define KRYTEST_KEY(name, expr)                                                  \
    const ZEPKRYKeyPair& name() {                                                \
        static const ZEPKRYKeyPair* pair = new ZEPKRYKeyPair(expr);              \
        return *pair;                                                            \
    }

KRYTEST_KEY(rsa2048, ZEPKRYUtility::generateKeyPair_RSA(2048, factory()))
KRYTEST_KEY(rsa1024, ZEPKRYUtility::generateKeyPair_RSA(1024, factory()))
KRYTEST_KEY(dsa2048, ZEPKRYUtility::generateKeyPair_DSA(2048, factory()))
KRYTEST_KEY(ecP256, ZEPKRYUtility::generateKeyPair_ECDSA(256u, factory()))
KRYTEST_KEY(dh2048, ZEPKRYUtility::generateKeyPair_DH(2048u, factory()))
KRYTEST_KEY(mldsa65, ZEPKRYUtility::generateKeyPair_Dilithium(0, factory()))
KRYTEST_KEY(mlkem768, ZEPKRYUtility::generateKeyPair_Kyber(0, factory()))

EVP_PKEY* opensslPublic(const ZEPBuffer& spki) {
    const unsigned char* p = spki.data();
    EVP_PKEY* k = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    // d2i_PUBKEY leaves p just past what it read. Bytes left over make the result null, so a key
    // is returned only when the encoding fills the buffer exactly. The caller frees it.
    if (k && p != spki.data() + spki.size()) {
        EVP_PKEY_free(k);
        return nullptr;
    }
    return k;
}

EVP_PKEY* opensslPrivate(int evpType, const ZEPBuffer& pkcs8) {
    const unsigned char* p = pkcs8.data();
    return d2i_PrivateKey(evpType, nullptr, &p, static_cast<long>(pkcs8.size()));
}

}  // namespace krytest
