/*
 * Carries data between the library's C interface and OpenSSL for the tests: library buffers become
 * strings, DER becomes PEM files or OpenSSL objects. x509 and x509Req return owning pointers, and
 * the functions after them read from the raw pointers those hold. Identifiers and names come back
 * as copies, so they outlive the certificate.
 */
#include "certsupport.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "testsupport.h"

namespace certtest {

ZEPKM_DNItem dn(const char* text) {
    ZEPKM_DNItem item;
    // Clears every other field, so the item carries only the text.
    std::memset(&item, 0, sizeof item);
    item.dnString = const_cast<char*>(text);
    return item;
}

// The bytes are copied before the release. data must come from the library, because ZEPKM_Free
// releases it; for null the length is ignored.
std::string take(unsigned char* data, uint32_t length) {
    std::string out = data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
    ZEPKM_Free(data);
    return out;
}

std::string writePem(const std::string& path, const std::string& kind, const std::string& der) {
    unsigned char* b64 = nullptr;
    uint32_t n = 0;
    ZEPKM_Base64EncodeBufToBuf(reinterpret_cast<const unsigned char*>(der.data()), static_cast<uint32_t>(der.size()),
                               &b64, &n);
    const std::string text = take(b64, n);
    std::string pem = "-----BEGIN " + kind + "-----\n";
    // Cuts the text into PEM lines of 64 characters: 100 characters give one line of 64 and one of
    // 36.
    for (size_t i = 0; i < text.size(); i += 64) pem += text.substr(i, 64) + "\n";
    pem += "-----END " + kind + "-----\n";
    zepkmtest::writeFile(path, pem);
    return path;
}

X509Ptr x509(const std::string& der) {
    // d2i_X509 moves the pointer it is given, so it gets a separate variable. Bytes after the
    // certificate are not reported.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

X509ReqPtr x509Req(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509ReqPtr(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
}

// Hashes only the contents of the bit string, without tag, length or unused-bits byte. SHA-1 gives
// 20 bytes, the size of md.
std::string hashKeyId(X509* certificate) {
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(certificate);
    unsigned char md[20];
    unsigned int n = 0;
    EVP_Digest(bits->data, static_cast<size_t>(bits->length), md, &n, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(md), n);
}

// The identifier still belongs to the certificate, so it is copied and not freed. A certificate
// without the extension gives "".
std::string subjectKeyId(X509* certificate) {
    const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(certificate);
    return id ? std::string(reinterpret_cast<const char*>(id->data), static_cast<size_t>(id->length)) : "";
}

std::string authorityKeyId(X509* certificate) {
    const ASN1_OCTET_STRING* id = X509_get0_authority_key_id(certificate);
    return id ? std::string(reinterpret_cast<const char*>(id->data), static_cast<size_t>(id->length)) : "";
}

// OBJ_nid2ln gives OpenSSL's long name: "sha256WithRSAEncryption", where the short one would be
// "RSA-SHA256".
std::string signatureName(X509* certificate) {
    return OBJ_nid2ln(X509_get_signature_nid(certificate));
}

std::string signatureName(X509_REQ* request) {
    const X509_ALGOR* alg = nullptr;
    X509_REQ_get0_signature(request, nullptr, &alg);
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    return OBJ_nid2ln(OBJ_obj2nid(obj));
}

}  // namespace certtest
