// Fixtures shared by the PKCS #12 tests: keys, certificates and a request
// made once per test program with the openssl command line, and helpers to
// compare what the codec reads with what went in.
#ifndef TEST_P12_FIXTURES_H
#define TEST_P12_FIXTURES_H

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

#include "testsupport.h"
#include "zepexception.h"
#include "zepkryfactory.h"
#include "zepp12codec.h"

namespace p12test {

// Runs a command with its standard error joined to the output.
struct Result {
    int status;
    std::string output;
};
inline Result sh(const std::string& command) {
    int status = -1;
    std::string out = zepkmtest::capture("(" + command + ") 2>&1", &status);
    return {status, out};
}

// Empty when the tool is there, else the reason to fail with.
inline std::string missingTool(const std::string& tool, const std::string& package) {
    if (zepkmtest::run("command -v " + tool + " >/dev/null 2>&1") == 0) return {};
    return "required tool '" + tool + "' is missing: install the Debian package " + package +
           " (scripts/setup.sh does)";
}
#define P12_REQUIRE_TOOL(tool, package)                                   \
    do {                                                                  \
        std::string why_ = p12test::missingTool(tool, package);           \
        ASSERT_TRUE(why_.empty()) << why_;                                \
    } while (0)

// The ZEPException number a call raises; 0 when it returns.
inline int errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ZEPException& e) {
        return e.getError();
    }
    return 0;
}

inline std::string str(const ZEPBuffer& b) { return b.toString(); }
inline ZEPBuffer buf(const std::string& s) { return ZEPBuffer(std::string_view(s)); }

// A library context with the default and legacy providers.
inline OSSL_LIB_CTX* legacyCtx() {
    static ZEPKRYCompositeAlgorithmFactory* factory = [] {
        auto* f = new ZEPKRYCompositeAlgorithmFactory();
        f->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
        return f;
    }();
    return factory->getLibCtx();
}

// Key pairs, certificates and a request made with the openssl command line.
struct Material {
    std::string dir;
    std::string keyPem, certPem, caKeyPem, caPem, reqKeyPem;
    std::string certDer, caDer, reqDer, keyDer, reqKeyDer;  // keys as PKCS #8 DER
};

inline const Material& material() {
    static zepkmtest::TempDir* folder = new zepkmtest::TempDir();
    static Material* m = [] {
        auto* mm = new Material();
        mm->dir = folder->path();
        std::string d = mm->dir;
        std::string script =
            "cd " + d +
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key"
            " && openssl req -x509 -new -key ca.key -subj /CN=Test-CA -days 30 -out ca.pem"
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out alice.key"
            " && openssl req -new -key alice.key -subj /CN=Alice -out alice.csr"
            " && openssl x509 -req -in alice.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
            "    -out alice.pem"
            " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out bob.key"
            " && openssl req -new -key bob.key -subj /CN=Bob -outform DER -out bob.csr.der"
            " && openssl x509 -in alice.pem -outform DER -out alice.der"
            " && openssl x509 -in ca.pem -outform DER -out ca.der"
            " && openssl pkcs8 -topk8 -nocrypt -in alice.key -outform DER -out alice.p8"
            " && openssl pkcs8 -topk8 -nocrypt -in bob.key -outform DER -out bob.p8";
        Result r = sh(script);
        if (r.status != 0) {
            ADD_FAILURE() << "fixture creation failed: " << r.output;
            return mm;
        }
        mm->keyPem = d + "/alice.key";
        mm->certPem = d + "/alice.pem";
        mm->caKeyPem = d + "/ca.key";
        mm->caPem = d + "/ca.pem";
        mm->reqKeyPem = d + "/bob.key";
        mm->certDer = zepkmtest::readFile(d + "/alice.der");
        mm->caDer = zepkmtest::readFile(d + "/ca.der");
        mm->reqDer = zepkmtest::readFile(d + "/bob.csr.der");
        mm->keyDer = zepkmtest::readFile(d + "/alice.p8");
        mm->reqKeyDer = zepkmtest::readFile(d + "/bob.p8");
        return mm;
    }();
    return *m;
}

// True when the PKCS #8 DER holds the same private key as the PEM file.
inline bool sameKey(const std::string& pkcs8, const std::string& pemPath) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pkcs8.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size())), PKCS8_PRIV_KEY_INFO_free);
    if (!p8) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> a(EVP_PKCS82PKEY(p8.get()), EVP_PKEY_free);
    FILE* f = std::fopen(pemPath.c_str(), "r");
    if (!f) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> b(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr),
                                                         EVP_PKEY_free);
    std::fclose(f);
    if (!a || !b || EVP_PKEY_eq(a.get(), b.get()) != 1) return false;
    for (const char* name : {OSSL_PKEY_PARAM_PRIV_KEY, OSSL_PKEY_PARAM_RSA_D}) {
        BIGNUM *x = nullptr, *y = nullptr;
        bool have = EVP_PKEY_get_bn_param(a.get(), name, &x) == 1 && EVP_PKEY_get_bn_param(b.get(), name, &y) == 1;
        bool equal = have && BN_cmp(x, y) == 0;
        BN_clear_free(x);
        BN_clear_free(y);
        if (have) return equal;
    }
    return false;
}

// The DER of every PEM block of one label ("CERTIFICATE", "PRIVATE KEY") in text.
inline std::vector<std::string> pemBlocks(const std::string& text, const std::string& label) {
    std::vector<std::string> out;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                  BIO_free);
    char *name = nullptr, *header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    while (PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1) {
        if (label == name) out.emplace_back(reinterpret_cast<char*>(data), static_cast<size_t>(length));
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, static_cast<size_t>(length));
    }
    ERR_clear_error();
    return out;
}

// Options that write quickly: few iterations for the key derivations.
inline ZEPP12Options fast() {
    ZEPP12Options o;
    o.iterations = 50;
    return o;
}

// A key bag and a certificate bag that share a name and a localKeyId, and
// a CA certificate bag.
inline ZEPP12Contents sampleContents() {
    const Material& m = material();
    ZEPP12Contents c;
    ZEPP12Bag key(ZEPP12BagKind::KEY, buf(m.keyDer));
    key.friendlyName = "Alice";
    key.localKeyId = buf("\x01\x02\x03\x04");
    ZEPP12Bag cert(ZEPP12BagKind::CERTIFICATE, buf(m.certDer));
    cert.friendlyName = "Alice";
    cert.localKeyId = buf("\x01\x02\x03\x04");
    ZEPP12Bag ca(ZEPP12BagKind::CERTIFICATE, buf(m.caDer));
    ca.friendlyName = "Test CA";
    c.bags.push_back(std::move(cert));
    c.bags.push_back(std::move(ca));
    c.bags.push_back(std::move(key));
    return c;
}

// The bags of one kind, in order.
inline std::vector<const ZEPP12Bag*> bagsOf(const ZEPP12Contents& c, ZEPP12BagKind kind) {
    std::vector<const ZEPP12Bag*> out;
    for (const ZEPP12Bag& b : c.bags)
        if (b.kind == kind) out.push_back(&b);
    return out;
}

}  // namespace p12test

#endif
