// Certificates and revocation lists made with OpenSSL at run time for the
// validation tests: EC P-256 keys, SHA-256 signatures.
#ifndef ZEPKM_VALFIXTURES_H
#define ZEPKM_VALFIXTURES_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace zepkmtest {

struct PkiKey {
    PkiKey();
    ~PkiKey();
    PkiKey(const PkiKey&) = delete;
    PkiKey& operator=(const PkiKey&) = delete;
    EVP_PKEY* key;
};

struct CertSpec {
    std::string subject;           // CN, or a DN as RFC 4514 text ("CN=x,DC=zep,DC=test")
    std::string issuer;            // the same; empty: self-issued
    bool ca = false;               // basicConstraints cA (critical)
    int pathLen = -1;              // pathLenConstraint when >= 0
    long notBefore = -86400;       // seconds from now
    long notAfter = 86400 * 365;
    long serial = 1;
    bool keyIds = true;            // subject and authority key identifiers
};

// A certificate for subjectKey signed with issuerKey (its DER).
std::string makeCert(const CertSpec& spec, const PkiKey& subjectKey, const PkiKey& issuerKey,
                     const PkiKey* issuerCertKeyForAkid = nullptr);
// A revocation list of issuer (CN or DN text) signed with key, listing the
// serials.
std::string makeCrl(const std::string& issuer, const PkiKey& key, const std::vector<long>& revoked);
// PEM of DER certificates / revocation lists.
std::string certPem(const std::vector<std::string>& ders);
std::string crlPem(const std::vector<std::string>& ders);
// The chain-buffer form: a 3-byte big-endian length before each DER.
std::string chainBuffer(const std::vector<std::string>& ders);

}  // namespace zepkmtest

#endif
