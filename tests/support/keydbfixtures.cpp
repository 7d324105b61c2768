/*
 * Makes keys, certificates, requests and revocation lists with libcrypto and hands them out as DER
 * buffers, then fits those buffers into key-database records and connections. Certificates all
 * pass through issue(), which reads the issuer's key and certificate back from the DER held in its
 * Credential, so a Credential can be used again without any libcrypto object staying alive.
 * Libcrypto failures that are checked become std::runtime_error. The password-based calls share
 * one algorithm factory, built on first use, and the serial counter is the other state that
 * outlives a call.
 */
#include "keydbfixtures.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

#include "zepasnutility.h"
#include "zepkrypbe.h"

namespace keydbtest {

namespace {

// The first serial handed out is 1000. Taking each with fetch_add keeps them distinct even when
// several threads make credentials.
std::atomic<long> g_serial{1000};

// Libcrypto reports failure as 0 in some calls and as a negative number in others, so both throw;
// lengths such as derOf's n pass as long as they are positive.
void check(int ok, const char* what) {
    if (ok <= 0) throw std::runtime_error(std::string("libcrypto: ") + what);
}

// Owns one libcrypto object and frees it with the function given as template argument, also when a
// later check() throws. A null pointer throws from the constructor, so a Ptr that exists holds an
// object. Copying is deleted because two owners would free it twice.
template <class T, void (*Free)(T*)>
struct Ptr {
    T* p;
    explicit Ptr(T* q) : p(q) {
        if (!p) throw std::runtime_error("libcrypto allocation");
    }
    ~Ptr() { Free(p); }
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
};
using KeyPtr = Ptr<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = Ptr<X509, X509_free>;

template <class T>
ZEPBuffer derOf(const T* object, int (*encode)(const T*, unsigned char**)) {
    // A null out pointer makes the i2d function allocate the buffer itself. The bytes are copied
    // into b before OPENSSL_free, and n is checked first because a negative length would turn into
    // a huge size_t.
    unsigned char* out = nullptr;
    int n = encode(object, &out);
    check(n, "encode");
    ZEPBuffer b(out, size_t(n));
    OPENSSL_free(out);
    return b;
}

EVP_PKEY* readKey(const ZEPBuffer& pkcs8) {
    // The d2i call advances the pointer it is given, so it gets a local one. The caller owns the
    // returned key; the callers here wrap it in a KeyPtr.
    const unsigned char* p = pkcs8.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, long(pkcs8.size()));
    if (!key) throw std::runtime_error("libcrypto: private key");
    return key;
}

X509* readCert(const ZEPBuffer& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, long(der.size()));
    if (!cert) throw std::runtime_error("libcrypto: certificate");
    return cert;
}

// Builds O then CN, in that order, so the same common name gives the same subject in a
// certificate, its renewal and a request. The caller frees the name.
X509_NAME* nameOf(const std::string& commonName) {
    X509_NAME* name = X509_NAME_new();
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zep Test"),
                                     -1, -1, 0),
          "name");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0),
          "name");
    return name;
}

// The one place where certificates are built. Without an issuer the certificate names and signs
// itself with subjectKey, which therefore has to contain the private half too.
ZEPBuffer issue(EVP_PKEY* subjectKey, const std::string& commonName, const Credential* issuer, long days,
                long serial, bool ca = false) {
    CertPtr cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, which the extension added below
    // requires.
    check(X509_set_version(cert.p, 2), "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.p), serial), "serial");
    X509_NAME* subject = nameOf(commonName);
    check(X509_set_subject_name(cert.p, subject), "subject");
    if (issuer) {
        CertPtr issuerCert(readCert(issuer->certificate));
        check(X509_set_issuer_name(cert.p, X509_get_subject_name(issuerCert.p)), "issuer");
    } else {
        check(X509_set_issuer_name(cert.p, subject), "issuer");
    }
    // Both setters store their own copy of the name, so it can be freed here, but not before the
    // self-issued branch has used it.
    X509_NAME_free(subject);
    // Validity starts an hour in the past, so a small clock difference does not make a new
    // certificate not yet valid. With days = 365 it ends 365 * 86400 = 31,536,000 seconds from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(cert.p), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.p), days * 86400L);
    check(X509_set_pubkey(cert.p, subjectKey), "public key");
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.p, cert.p, nullptr, nullptr, 0);
    // Only a certificate with an issuer and without ca gets CA:FALSE. A self-signed one is a CA
    // whatever ca says, so the default arguments of makeCredential give a root that can issue
    // others.
    X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                             issuer && !ca ? "critical,CA:FALSE" : "critical,CA:TRUE");
    check(bc != nullptr, "extension");
    // X509_add_ext adds a duplicate, so the original extension still has to be freed.
    X509_add_ext(cert.p, bc, -1);
    X509_EXTENSION_free(bc);
    // Signing comes last because the signature covers all the fields set above; a later change
    // would invalidate it.
    if (issuer) {
        KeyPtr signer(readKey(issuer->privateKeyInfo));
        check(X509_sign(cert.p, signer.p, EVP_sha256()), "sign");
    } else {
        check(X509_sign(cert.p, subjectKey, EVP_sha256()), "sign");
    }
    return derOf<X509>(cert.p, i2d_X509);
}

// Borrows the key, which stays with the caller. The serial is taken once and stored in c before
// issue() uses it, so the field and the certificate agree.
Credential credentialOf(EVP_PKEY* key, const std::string& commonName, const Credential* issuer, bool ca) {
    Credential c;
    c.commonName = commonName;
    c.serial = g_serial.fetch_add(1);
    c.certificate = issue(key, commonName, issuer, 365, c.serial, ca);
    Ptr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> p8(EVP_PKEY2PKCS8(key));
    c.privateKeyInfo = derOf<PKCS8_PRIV_KEY_INFO>(p8.p, i2d_PKCS8_PRIV_KEY_INFO);
    c.privateKeyInfo.setSensitiveData();
    c.publicKeyInfo = derOf<EVP_PKEY>(key, i2d_PUBKEY);
    return c;
}

}  // namespace

Credential makeCredential(const std::string& commonName, const Credential* issuer, bool ca) {
    KeyPtr key(EVP_EC_gen("P-256"));
    return credentialOf(key.p, commonName, issuer, ca);
}

Credential makeRsaCredential(const std::string& commonName, const Credential* issuer) {
    KeyPtr key(EVP_RSA_gen(2048));
    return credentialOf(key.p, commonName, issuer, false);
}

// Reissues for the stored key with 730 days instead of the 365 of a first certificate. A serial of
// 0 means "take the next from the counter", so 0 itself cannot be requested.
ZEPBuffer renewCertificate(const Credential& subject, const Credential* issuer, long serial) {
    KeyPtr key(readKey(subject.privateKeyInfo));
    return issue(key.p, subject.commonName, issuer, 730, serial ? serial : g_serial.fetch_add(1));
}

ZEPBuffer makeRequest(const Credential& subject) {
    KeyPtr key(readKey(subject.privateKeyInfo));
    Ptr<X509_REQ, X509_REQ_free> req(X509_REQ_new());
    X509_NAME* name = nameOf(subject.commonName);
    check(X509_REQ_set_subject_name(req.p, name), "request subject");
    X509_NAME_free(name);
    check(X509_REQ_set_pubkey(req.p, key.p), "request key");
    // The request is signed with the subject's own key, which proves possession of it, and only
    // after name and key are in place.
    check(X509_REQ_sign(req.p, key.p, EVP_sha256()), "request sign");
    return derOf<X509_REQ>(req.p, i2d_X509_REQ);
}

ZEPBuffer makeCrl(const Credential& issuer, long number) {
    KeyPtr key(readKey(issuer.privateKeyInfo));
    CertPtr cert(readCert(issuer.certificate));
    Ptr<X509_CRL, X509_CRL_free> crl(X509_CRL_new());
    // Here 1 means a version 2 list, the first version that allows extensions such as the CRL
    // number added below.
    check(X509_CRL_set_version(crl.p, 1), "crl version");
    check(X509_CRL_set_issuer_name(crl.p, X509_get_subject_name(cert.p)), "crl issuer");
    ASN1_TIME* t = ASN1_TIME_adj(nullptr, time(nullptr), 0, 0);
    X509_CRL_set1_lastUpdate(crl.p, t);
    // The same ASN1_TIME is reused for the second date, now plus 7 days. That works because the
    // set1 call above copied the first value.
    ASN1_TIME_adj(t, time(nullptr), 7, 0);
    X509_CRL_set1_nextUpdate(crl.p, t);
    ASN1_TIME_free(t);
    ASN1_INTEGER* n = ASN1_INTEGER_new();
    ASN1_INTEGER_set(n, number);
    X509_CRL_add1_ext_i2d(crl.p, NID_crl_number, n, 0, 0);
    ASN1_INTEGER_free(n);
    check(X509_CRL_sign(crl.p, key.p, EVP_sha256()), "crl sign");
    return derOf<X509_CRL>(crl.p, i2d_X509_CRL);
}

// The provider is attached while the factory is still mutable; callers then see it only as const.
// The static is initialised once, even when threads race to the first call.
const std::shared_ptr<const ZEPKRYAlgorithmFactory>& factory() {
    static const std::shared_ptr<const ZEPKRYAlgorithmFactory> f = [] {
        auto made = std::make_shared<ZEPKRYAlgorithmFactory>();
        made->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
        return std::shared_ptr<const ZEPKRYAlgorithmFactory>(made);
    }();
    return f;
}

ZEPBuffer bytes(const std::string& text) { return ZEPBuffer(text.data(), text.size()); }

ZEPPasswordEncryptor password(const std::string& text) {
    ZEPBuffer b = bytes(text);
    return ZEPPasswordEncryptor(b);
}

ZEPBuffer encryptKey(const ZEPBuffer& privateKeyInfo, const std::string& pw) {
    return ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_PBES2_AES256_CBC, privateKeyInfo, bytes(pw),
                                                     *factory());
}

// With an error pointer, a ZEPException gives an empty buffer and its getError() number in *error,
// which is 0 on success. Without one the exception reaches the caller. Other exception types pass
// through in both cases.
ZEPBuffer decryptKey(const ZEPBuffer& encryptedPrivateKeyInfo, const std::string& pw, int* error) {
    if (error) *error = 0;
    try {
        return ZEPKRYUtility::getPrivateKeyInfo(encryptedPrivateKeyInfo, bytes(pw), *factory());
    } catch (const ZEPException& e) {
        if (!error) throw;
        *error = e.getError();
        return ZEPBuffer();
    }
}

namespace {

// The index given to select has to match the member just filled, so the two lines change together.
void setLabel(ZEPASNLabelString& label, const std::string& text) {
    label.visibleString.set_value_C(text.c_str());
    label.select(1);
}

}  // namespace

// The encrypted key decides the form of the record: empty gives CERTIFICATE, anything else
// CERTIFICATE_WITH_KEY. Only the chosen alternative is filled, and select names that same one.
void makeKeyRecord(ZEPASNKeyRecordBase& out, const std::string& label, const ZEPBuffer& certificate,
                   const ZEPBuffer& encryptedKey, long flags) {
    out.version.set_value(0L);
    if (encryptedKey.empty()) {
        ZEPASNUtility::setDEREncoding(certificate, out.record.certificate.value);
        out.record.select(ZEPASNKeyRecordChoice::CERTIFICATE);
    } else {
        ZEPASNUtility::setDEREncoding(certificate, out.record.certificateWithKey.value.certificate);
        ZEPASNUtility::setDEREncoding(encryptedKey, out.record.certificateWithKey.value.encryptedPrivateKeyInfo);
        out.record.select(ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY);
    }
    setLabel(out.label, label);
    out.flags.set_value(flags);
}

// The certificate's place is taken by a request, and the flags are fixed at 0.
void makeKeyPairRecord(ZEPASNKeyRecordBase& out, const std::string& label, const ZEPBuffer& request,
                       const ZEPBuffer& encryptedKey) {
    out.version.set_value(0L);
    ZEPASNUtility::setDEREncoding(request, out.record.keyPair.value.certificationRequest);
    ZEPASNUtility::setDEREncoding(encryptedKey, out.record.keyPair.value.encryptedPrivateKeyInfo);
    out.record.select(ZEPASNKeyRecordChoice::KEY_PAIR);
    setLabel(out.label, label);
    out.flags.set_value(0L);
}

void makeCrlRecord(ZEPASNCRLRecord& out, const std::string& label, const ZEPBuffer& crl) {
    out.version.set_value(0L);
    setLabel(out.label, label);
    ZEPASNUtility::setDEREncoding(crl, out.crl);
}

// The low iteration count applies on opening as well as on creation, and each connection shares
// the one factory.
ZEPDBConnectInfo::FILE fileConnection(const std::string& path, const std::string& pw, bool create, bool readOnly) {
    ZEPDBConnectInfo::FILE info(path, password(pw), ZEPDBConnectInfo::CONNECT_DEFAULT,
                                readOnly ? ZEPDBConnectInfo::ACCESS_READ_ONLY : ZEPDBConnectInfo::ACCESS_READ_WRITE,
                                factory());
    info.setCreate(create);
    info.setIterationCount(kTestIterations);
    return info;
}

std::string labelOf(const ZEPASNKeyRecordBase& record) { return ZEPASNUtility::getAsString(record.label); }

long flagsOf(const ZEPASNKeyRecordBase& record) {
    // This -1 is what the caller gets if get_value leaves v unwritten.
    long v = -1;
    record.flags.get_value(v);
    return v;
}

}  // namespace keydbtest
