// Helpers of the certificate and request tests: names for the C interface,
// the bytes the library hands out, PEM files for the outside tools, and
// OpenSSL's reading of certificates and requests.
#ifndef ZEPKM_CERTSUPPORT_H
#define ZEPKM_CERTSUPPORT_H

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>

#include "zepkm.h"

namespace certtest {

// A name item built from RFC 2253 text (the text must outlive the item).
ZEPKM_DNItem dn(const char* text);

// The bytes of a library buffer, which is released (empty for null).
std::string take(unsigned char* data, uint32_t length);

// Writes der as a PEM file of the kind ("CERTIFICATE", "CERTIFICATE
// REQUEST"); the file's path.
std::string writePem(const std::string& path, const std::string& kind, const std::string& der);

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct X509ReqFree {
    void operator()(X509_REQ* x) const { X509_REQ_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509ReqPtr = std::unique_ptr<X509_REQ, X509ReqFree>;
// OpenSSL's reading of DER; null when it refuses.
X509Ptr x509(const std::string& der);
X509ReqPtr x509Req(const std::string& der);

// The SHA-1 of the certificate's subjectPublicKey bits (OpenSSL's "hash"
// key identifier) and the certificate's subjectKeyIdentifier, as bytes.
std::string hashKeyId(X509* certificate);
std::string subjectKeyId(X509* certificate);
std::string authorityKeyId(X509* certificate);
// The signature algorithm's short name ("sha256WithRSAEncryption").
std::string signatureName(X509* certificate);
std::string signatureName(X509_REQ* request);

}  // namespace certtest

#endif
