// Fixtures shared by the PKCS #12 store tests: identities made once per
// test program, password holders, listings of a store, and PKCS #12 bytes
// built from bags.
#ifndef TEST_P12STORE_FIXTURES_H
#define TEST_P12STORE_FIXTURES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storefixtures.h"
#include "zepasnutility.h"
#include "zepdatastore.h"
#include "zepp12codec.h"
#include "zeppasswordencryptor.h"

namespace p12store {

using zepkmtest::TestIdentity;
using zepkmtest::TestLabel;

// Identity n (an EC key, a self-signed certificate "CN=identity <n>" with
// serial 100 + n, a request), made once.
inline const TestIdentity& identity(int n) {
    static std::vector<TestIdentity>* made = new std::vector<TestIdentity>();
    while (static_cast<int>(made->size()) <= n) {
        long k = static_cast<long>(made->size());
        made->push_back(zepkmtest::makeIdentity("identity " + std::to_string(k), 100 + k));
    }
    return (*made)[static_cast<size_t>(n)];
}

inline ZEPBuffer bytes(const std::string& s) { return ZEPBuffer(std::string_view(s)); }

inline ZEPPasswordEncryptor holder(const std::string& password, bool legacy = false) {
    ZEPBuffer b = bytes(password);
    return ZEPPasswordEncryptor(b, legacy);
}

// The labels a store serves, kind by kind, in iteration order.
struct Listing {
    std::vector<std::string> certs, keyCerts, requests, keys, crls;
};

inline Listing listing(ZEPDataStore& store) {
    Listing out;
    auto walk = [&](std::vector<std::string>& into, auto create, auto next) {
        auto it = (store.*create)();
        if (!it) return;
        while (auto item = (store.*next)(*it)) into.push_back(item->getLabelAsString());
    };
    walk(out.certs, &ZEPDataStore::createCertIterator, &ZEPDataStore::getNextCertItem);
    walk(out.keyCerts, &ZEPDataStore::createKeyCertIterator, &ZEPDataStore::getNextKeyCertItem);
    walk(out.requests, &ZEPDataStore::createKeyCertReqIterator, &ZEPDataStore::getNextKeyCertReqItem);
    walk(out.keys, &ZEPDataStore::createKeyIterator, &ZEPDataStore::getNextKeyItem);
    walk(out.crls, &ZEPDataStore::createCrlIterator, &ZEPDataStore::getNextCrlItem);
    return out;
}

using Labels = std::vector<std::string>;

// A bag of a kind with optional friendlyName and localKeyId.
inline ZEPP12Bag bag(ZEPP12BagKind kind, const ZEPBuffer& value, const char* name = nullptr,
                     const char* localKeyId = nullptr) {
    ZEPP12Bag b(kind, value);
    if (name) b.friendlyName = name;
    if (localKeyId) b.localKeyId = bytes(localKeyId);
    return b;
}
inline ZEPP12Bag certBag(int n, const char* name = nullptr, const char* id = nullptr) {
    return bag(ZEPP12BagKind::CERTIFICATE, identity(n).certificateDer, name, id);
}
inline ZEPP12Bag keyBag(int n, const char* name = nullptr, const char* id = nullptr) {
    return bag(ZEPP12BagKind::KEY, identity(n).privateKey.getPrivateKeyInfo(), name, id);
}
inline ZEPP12Bag requestBag(int n, const char* name = nullptr, const char* id = nullptr) {
    return bag(ZEPP12BagKind::REQUEST, identity(n).requestDer, name, id);
}

// PKCS #12 bytes of the bags under the password (few iterations: fast).
inline ZEPString encodeBags(std::vector<ZEPP12Bag> bags, const std::string& password) {
    ZEPP12Contents contents;
    contents.bags = std::move(bags);
    ZEPBuffer pw = bytes(password);
    ZEPP12Options options;
    options.iterations = 1;
    ZEPBuffer der = ZEPP12Codec::encode(contents, &pw, 9, options);
    return ZEPString(der.view());
}

// The ZEPException number a call raises; 0 when it returns.
template <class F>
int errorOf(F&& call) {
    try {
        call();
    } catch (const ZEPException& e) {
        return e.getError();
    }
    return 0;
}

}  // namespace p12store

#endif
