/*
 * Makes identities for the store tests: a 256-bit EC key pair from the library's own generator,
 * with a self-signed certificate and a request for it made by OpenSSL. makeIdentity keeps both as
 * DER; certificate() and request() decode a fresh object on each call, and the item helpers
 * combine the key, certificate or request with a label.
 */
#include "storefixtures.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "krysupport.h"
#include "zepasnutility.h"
#include "zepkrykeygen.h"

namespace zepkmtest {

namespace {

// Takes over a buffer that i2d allocated and frees it with OPENSSL_free; a zero or negative length
// means the encoding failed.
ZEPBuffer derOf(unsigned char* der, int length) {
    if (length <= 0 || !der) throw std::runtime_error("DER encoding failed");
    ZEPBuffer out(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

X509_NAME* subjectName(const std::string& commonName) {
    X509_NAME* name = X509_NAME_new();
    // Length -1 means up to the terminating NUL; location -1 and set 0 append the attribute as a
    // new RDN. The caller frees the name.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    return name;
}

}  // namespace

TestLabel::TestLabel(const std::string& text) : ZEPASNUTF8String(0) {
    ZEPASN_CHECK(set_value_UTF8(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

const ZEPKRYAlgorithmFactory& testFactory() { return krytest::factory(); }

TestIdentity makeIdentity(const std::string& commonName, long serial) {
    TestIdentity identity;
    ZEPKRYKeyPair pair = ZEPKRYUtility::generateKeyPair_ECDSA(256u, testFactory());
    identity.privateKey = pair.getPrivateKey();
    EVP_PKEY* pkey = krytest::opensslPrivate(EVP_PKEY_EC, identity.privateKey.getPrivateKeyInfo());
    if (!pkey) throw std::runtime_error("key conversion failed");

    X509* cert = X509_new();
    X509_NAME* name = subjectName(commonName);
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_set_subject_name(cert, name);
    // Issuer equals subject and the certificate is signed with its own key, which makes it
    // self-signed. The setters copy name, so it serves the request too and is freed once at the
    // end.
    X509_set_issuer_name(cert, name);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 30);
    X509_set_pubkey(cert, pkey);
    if (X509_sign(cert, pkey, EVP_sha256()) <= 0) throw std::runtime_error("certificate signing failed");
    unsigned char* der = nullptr;
    int length = i2d_X509(cert, &der);
    identity.certificateDer = derOf(der, length);

    X509_REQ* req = X509_REQ_new();
    X509_REQ_set_version(req, 0);
    X509_REQ_set_subject_name(req, name);
    X509_REQ_set_pubkey(req, pkey);
    if (X509_REQ_sign(req, pkey, EVP_sha256()) <= 0) throw std::runtime_error("request signing failed");
    // i2d allocates only when the pointer is null; otherwise it would write into the buffer derOf
    // has just freed.
    der = nullptr;
    length = i2d_X509_REQ(req, &der);
    identity.requestDer = derOf(der, length);

    X509_REQ_free(req);
    X509_NAME_free(name);
    X509_free(cert);
    EVP_PKEY_free(pkey);
    return identity;
}

std::unique_ptr<ZEPASNx509Certificate> TestIdentity::certificate() const {
    auto c = std::make_unique<ZEPASNx509Certificate>(0);
    ZEPASNUtility::setDEREncoding(certificateDer, *c);
    return c;
}

std::unique_ptr<ZEPASNCertificationRequest> TestIdentity::request() const {
    auto r = std::make_unique<ZEPASNCertificationRequest>(0);
    ZEPASNUtility::setDEREncoding(requestDer, *r);
    return r;
}

ZEPCertItem certItem(const TestIdentity& identity, const std::string& label) {
    return ZEPCertItem(identity.certificateDer, TestLabel(label));
}

ZEPKeyCertItem keyCertItem(const TestIdentity& identity, const std::string& label) {
    TestLabel text(label);
    return ZEPKeyCertItem(ZEPKeyItem(identity.privateKey, text), ZEPCertItem(identity.certificateDer, text));
}

ZEPKeyCertReqItem requestItem(const TestIdentity& identity, const std::string& label) {
    // The temporary request lives until the end of the full expression, so it outlasts the
    // constructor call.
    return ZEPKeyCertReqItem(identity.privateKey, *identity.request(), TestLabel(label));
}

}  // namespace zepkmtest
