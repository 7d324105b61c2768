/*
 * Builds small PKIs in memory with OpenSSL: P-256 keys, certificates shaped by a spec, and
 * revocation lists, all returned as DER strings. Those strings can then be turned into PEM text or
 * into one length-prefixed chain buffer. Names go through a common helper, so an issuer written
 * the same way in a certificate and a CRL encodes identically.
 */
#include "valfixtures.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <stdexcept>

namespace zepkmtest {

PkiKey::PkiKey() : key(EVP_EC_gen("P-256")) {
    if (!key) throw std::runtime_error("EC key");
}
PkiKey::~PkiKey() { EVP_PKEY_free(key); }

namespace {

// A name given as RFC 4514 text ("CN=Leaf,DC=zep,DC=test", the last RDN
// first; values without escapes), or else O=Validation Tests, CN=text.
X509_NAME* dnName(const std::string& text) {
    X509_NAME* n = X509_NAME_new();
    std::vector<std::string> rdns;
    for (size_t p = 0; p <= text.size();) {
        // Without a further comma the piece runs to the end and p moves past the size, which stops
        // the loop. "CN=Leaf,DC=zep" gives pieces at 0 and 8, then p is 15.
        const size_t comma = std::min(text.find(',', p), text.size());
        rdns.push_back(text.substr(p, comma - p));
        p = comma + 1;
    }
    // The text has the last RDN first while the encoding wants it last, so "CN=Leaf,DC=zep" is
    // added as DC=zep, then CN=Leaf.
    for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
        const size_t eq = it->find('=');
        const std::string type = it->substr(0, eq), value = it->substr(eq + 1);
        X509_NAME_add_entry_by_txt(n, type.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0);
    }
    return n;
}

X509_NAME* cn(const std::string& text) {
    // A single equals sign anywhere makes the text a full name.
    if (text.find('=') != std::string::npos) return dnName(text);
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Validation Tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0);
    return n;
}

void addExt(X509* x, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context is where "hash" finds the subject's public key and "keyid" the issuer's key
    // identifier, so both must be set on the certificates beforehand.
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!e) throw std::runtime_error("extension " + value);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
}

std::string der(X509* x) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(x, &p);
    // A failed encoding gives an empty string instead of throwing.
    std::string out(reinterpret_cast<char*>(p), n > 0 ? n : 0);
    OPENSSL_free(p);
    return out;
}

}  // namespace

std::string makeCert(const CertSpec& spec, const PkiKey& subjectKey, const PkiKey& issuerKey,
                     const PkiKey* issuerCertKeyForAkid) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    X509_NAME* s = cn(spec.subject);
    // An empty issuer means the subject's own name, but the signature still comes from issuerKey.
    X509_NAME* i = cn(spec.issuer.empty() ? spec.subject : spec.issuer);
    X509_set_subject_name(x, s);
    X509_set_issuer_name(x, i);
    // Both limits are offsets in seconds from now, so a negative notAfter makes an expired
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(x), spec.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfter);
    X509_set_pubkey(x, subjectKey.key);
    std::string bc = spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE";
    // A negative pathLen means no limit, and 0 gives "critical,CA:TRUE,pathlen:0". Without ca it
    // is ignored.
    if (spec.ca && spec.pathLen >= 0) bc += ",pathlen:" + std::to_string(spec.pathLen);
    addExt(x, x, NID_basic_constraints, bc);
    addExt(x, x, NID_key_usage, spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (spec.keyIds) {
        addExt(x, x, NID_subject_key_identifier, "hash");
        // The authority key identifier from the issuer's key: a stand-in
        // issuer certificate carrying it.
        X509* stand = X509_new();
        // Passing another key here makes an authority key identifier that does not match the key
        // that really signed.
        X509_set_pubkey(stand, (issuerCertKeyForAkid ? issuerCertKeyForAkid : &issuerKey)->key);
        X509_set_subject_name(stand, i);
        // Must come before the next line, which copies this identifier and fails with "always" if
        // there is none.
        addExt(stand, stand, NID_subject_key_identifier, "hash");
        addExt(x, stand, NID_authority_key_identifier, "keyid:always");
        X509_free(stand);
    }
    // Signing comes last so that it covers every extension.
    X509_sign(x, issuerKey.key, EVP_sha256());
    X509_NAME_free(s);
    X509_NAME_free(i);
    std::string out = der(x);
    X509_free(x);
    return out;
}

std::string makeCrl(const std::string& issuer, const PkiKey& key, const std::vector<long>& revoked) {
    X509_CRL* crl = X509_CRL_new();
    // The value 1 encodes a version 2 CRL.
    X509_CRL_set_version(crl, 1);
    X509_NAME* n = cn(issuer);
    X509_CRL_set_issuer_name(crl, n);
    ASN1_TIME* t = ASN1_TIME_adj(nullptr, time(nullptr), -1, 0);
    X509_CRL_set1_lastUpdate(crl, t);
    // The same time object is rewritten for each date, which works because the setters copy it.
    ASN1_TIME_adj(t, time(nullptr), 30, 0);
    X509_CRL_set1_nextUpdate(crl, t);
    for (long serial : revoked) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* s = ASN1_INTEGER_new();
        ASN1_INTEGER_set(s, serial);
        X509_REVOKED_set_serialNumber(r, s);
        ASN1_TIME_adj(t, time(nullptr), -1, 0);
        X509_REVOKED_set_revocationDate(r, t);
        // The list now owns r, so only the serial is freed here.
        X509_CRL_add0_revoked(crl, r);
        ASN1_INTEGER_free(s);
    }
    // Sorting reorders the entries and so has to precede the signature.
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, key.key, EVP_sha256());
    unsigned char* p = nullptr;
    const int len = i2d_X509_CRL(crl, &p);
    std::string out(reinterpret_cast<char*>(p), len > 0 ? len : 0);
    OPENSSL_free(p);
    ASN1_TIME_free(t);
    X509_NAME_free(n);
    X509_CRL_free(crl);
    return out;
}

std::string certPem(const std::vector<std::string>& ders) {
    std::string out;
    for (const auto& d : ders) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(d.size()));
        BIO* b = BIO_new(BIO_s_mem());
        // Input that does not decode adds nothing to the output.
        if (x) PEM_write_bio_X509(b, x);
        char* data = nullptr;
        const long n = BIO_get_mem_data(b, &data);
        // The bytes belong to the BIO and must be copied before it is freed.
        out.append(data, n);
        BIO_free(b);
        X509_free(x);
    }
    return out;
}

std::string crlPem(const std::vector<std::string>& ders) {
    std::string out;
    for (const auto& d : ders) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
        X509_CRL* x = d2i_X509_CRL(nullptr, &p, static_cast<long>(d.size()));
        BIO* b = BIO_new(BIO_s_mem());
        // Works as in certPem, with undecodable lists skipped.
        if (x) PEM_write_bio_X509_CRL(b, x);
        char* data = nullptr;
        const long n = BIO_get_mem_data(b, &data);
        out.append(data, n);
        BIO_free(b);
        X509_CRL_free(x);
    }
    return out;
}

std::string chainBuffer(const std::vector<std::string>& ders) {
    std::string out;
    for (const auto& d : ders) {
        // A three-byte big-endian length precedes each certificate: 1000 bytes give 00 03 E8.
        // Sizes must stay below 16777216 to fit.
        out.push_back(static_cast<char>((d.size() >> 16) & 0xFF));
        out.push_back(static_cast<char>((d.size() >> 8) & 0xFF));
        out.push_back(static_cast<char>(d.size() & 0xFF));
        out += d;
    }
    return out;
}

}  // namespace zepkmtest
