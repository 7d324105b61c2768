#include "namesupport.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "zepasnutility.h"

namespace nametest {

std::string opensslPrint(const X509_NAME* name, unsigned long flags) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, flags);
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio, &mem);
    std::string text(mem->data, mem->length);
    BIO_free(bio);
    return text;
}

std::string opensslPrint(const ZEPBuffer& der, unsigned long flags) {
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (!name) return "<d2i failed>";
    std::string text = opensslPrint(name, flags);
    X509_NAME_free(name);
    return text;
}

X509_NAME* opensslName(const std::vector<Entry>& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const Entry& e : entries) {
        if (!X509_NAME_add_entry_by_txt(name, e.field.c_str(), e.type,
                                        reinterpret_cast<const unsigned char*>(e.value.data()),
                                        static_cast<int>(e.value.size()), -1, e.set))
            throw std::runtime_error("X509_NAME_add_entry_by_txt refused " + e.field);
    }
    return name;
}

ZEPBuffer opensslNameDER(const std::vector<Entry>& entries) {
    X509_NAME* name = opensslName(entries);
    unsigned char* p = nullptr;
    const int n = i2d_X509_NAME(name, &p);
    ZEPBuffer out(p, n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(p);
    X509_NAME_free(name);
    return out;
}

namespace {

EVP_PKEY* signingKey() {
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    return key;
}

}  // namespace

ZEPBuffer opensslCertificate(const X509_NAME* subject) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_subject_name(cert, subject);
    X509_set_issuer_name(cert, subject);
    X509_set_pubkey(cert, signingKey());
    X509_sign(cert, signingKey(), EVP_sha256());
    unsigned char* p = nullptr;
    const int n = i2d_X509(cert, &p);
    ZEPBuffer out(p, n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(p);
    X509_free(cert);
    return out;
}

ZEPBuffer der(const ZEPASNObject& object) { return ZEPASNUtility::getDEREncoding(object); }

void decodeName(const ZEPBuffer& der, ZEPASNx500Name& name) { ZEPASNUtility::setDEREncoding(der, name); }

}  // namespace nametest
