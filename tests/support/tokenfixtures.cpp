/*
 * Makes certificates and requests in two stages: OpenSSL builds and encodes the part to be signed,
 * then the platform signs those bytes with the real key, which may live on a token, and the pieces
 * are joined into the final DER. Around that it sets up provider factories, finds slots by label
 * and wraps PINs. A separate class calls a PKCS #11 module directly, so that tests can look at or
 * create token objects without going through the library.
 */
#include "tokenfixtures.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <vector>

#include "testsupport.h"
#include "zepkrysign.h"
#include "zeppasswordencryptor.h"

namespace zepkmtest {

namespace {

// DER of sha256WithRSAEncryption and ecdsa-with-SHA256.
const unsigned char kRsaSha256[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                    0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00};
const unsigned char kEcdsaSha256[] = {0x30, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};

// Appends a DER length: one byte below 128, otherwise a count byte followed by the big-endian
// digits. For 300 the digits are 01 2C, so 82 01 2C is written.
void putLength(std::vector<unsigned char>& out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
        return;
    }
    std::vector<unsigned char> digits;
    for (; n; n >>= 8) digits.insert(digits.begin(), static_cast<unsigned char>(n));
    out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

// SEQUENCE { body, algorithm, BIT STRING signature }
ZEPBuffer signedObject(const ZEPBuffer& body, bool ec, const ZEPBuffer& signature) {
    // The body goes in byte for byte, because the signature covers exactly this encoding.
    std::vector<unsigned char> inner(body.begin(), body.end());
    if (ec) inner.insert(inner.end(), kEcdsaSha256, kEcdsaSha256 + sizeof kEcdsaSha256);
    else inner.insert(inner.end(), kRsaSha256, kRsaSha256 + sizeof kRsaSha256);
    inner.push_back(0x03);
    // The extra byte is the count of unused bits that opens a BIT STRING, zero here. A 256-byte
    // signature therefore gets length 257, written 82 01 01.
    putLength(inner, signature.size() + 1);
    inner.push_back(0x00);
    inner.insert(inner.end(), signature.begin(), signature.end());
    std::vector<unsigned char> out{0x30};
    // The outer length depends on the finished content, which is why inner is built first.
    putLength(out, inner.size());
    out.insert(out.end(), inner.begin(), inner.end());
    return ZEPBuffer(out.data(), out.size());
}

// Goes through the encoded public key, so the private key need not leave its token. The caller
// frees the result.
EVP_PKEY* publicOf(const ZEPKRYKey& key) {
    ZEPBuffer spki = key.getPublicKeyInfo();
    // d2i_PUBKEY moves the pointer it is given, hence the separate variable.
    const unsigned char* p = spki.data();
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (!pub) throw std::runtime_error("public key does not decode");
    return pub;
}

// A throwaway key of the same kind: it makes OpenSSL fill in the
// signature identifiers, then the real signature replaces its own.
EVP_PKEY* placeholderKey(bool ec) {
    return ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(1024);
}

X509_NAME* nameOf(const std::string& cn) {
    X509_NAME* name = X509_NAME_new();
    // A length of -1 makes OpenSSL measure the text as a C string; the other -1 appends the entry,
    // and 0 gives it an RDN of its own.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    return name;
}

// Turns an encoding allocated by OpenSSL into a buffer and frees the original. A length of zero or
// less, OpenSSL's sign of failure, throws.
ZEPBuffer take(unsigned char* der, int n) {
    if (n <= 0) throw std::runtime_error("DER encoding failed");
    ZEPBuffer out(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

ZEPKRYSignatureAlgorithm algorithmFor(bool ec) {
    return ec ? ZEPKRYSignatureAlgorithm::ecdsa(ZEPKRYDigest::SHA256)
              : ZEPKRYSignatureAlgorithm::rsaPkcs1(ZEPKRYDigest::SHA256);
}

}  // namespace

ZEPBuffer issuedCertificate(const ZEPKRYKey& subjectKey, const std::string& subjectName, const ZEPKRYKey& issuerKey,
                            const std::string& issuerName, long serial, const ZEPKRYAlgorithmFactory& factory) {
    // The issuer's key chooses the algorithm, not the subject's: an RSA subject under an EC issuer
    // gets an ECDSA signature.
    const bool ec = issuerKey.getKeyType() == ZEPKRYKeyType::EC;
    X509* x = X509_new();
    // Versions are encoded from zero, so 2 means X.509 v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME* subject = nameOf(subjectName);
    X509_NAME* issuer = nameOf(issuerName);
    X509_set_subject_name(x, subject);
    X509_set_issuer_name(x, issuer);
    // The setters copied both names, so they can go at once.
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    // Starting an hour back keeps the certificate valid under small clock differences; it ends 365
    // days from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
    EVP_PKEY* pub = publicOf(subjectKey);
    X509_set_pubkey(x, pub);
    EVP_PKEY_free(pub);
    EVP_PKEY* placeholder = placeholderKey(ec);
    // Has to come before the encoding below, since the signed part of a certificate itself names
    // the signature algorithm. The signature made here is dropped.
    X509_sign(x, placeholder, EVP_sha256());
    EVP_PKEY_free(placeholder);
    unsigned char* der = nullptr;
    ZEPBuffer tbs = take(der, i2d_re_X509_tbs(x, &der));
    X509_free(x);
    ZEPBuffer signature = ZEPKRYUtility::signData(issuerKey, algorithmFor(ec), tbs, factory);
    return signedObject(tbs, ec, signature);
}

ZEPBuffer selfSignedCertificate(const ZEPKRYKey& privateKey, const std::string& commonName, long serial,
                                const ZEPKRYAlgorithmFactory& factory) {
    // One key and one name in both roles make it self-signed.
    return issuedCertificate(privateKey, commonName, privateKey, commonName, serial, factory);
}

ZEPBuffer certificationRequest(const ZEPKRYKey& privateKey, const std::string& commonName,
                               const ZEPKRYAlgorithmFactory& factory) {
    // The key in the request also signs it, so its own type picks the algorithm.
    const bool ec = privateKey.getKeyType() == ZEPKRYKeyType::EC;
    X509_REQ* r = X509_REQ_new();
    X509_NAME* subject = nameOf(commonName);
    X509_REQ_set_subject_name(r, subject);
    X509_NAME_free(subject);
    EVP_PKEY* pub = publicOf(privateKey);
    X509_REQ_set_pubkey(r, pub);
    EVP_PKEY_free(pub);
    EVP_PKEY* placeholder = placeholderKey(ec);
    X509_REQ_sign(r, placeholder, EVP_sha256());
    EVP_PKEY_free(placeholder);
    unsigned char* der = nullptr;
    ZEPBuffer info = take(der, i2d_re_X509_REQ_tbs(r, &der));
    X509_REQ_free(r);
    ZEPBuffer signature = ZEPKRYUtility::signData(privateKey, algorithmFor(ec), info, factory);
    return signedObject(info, ec, signature);
}

std::unique_ptr<ZEPKRYAlgorithmFactory> tokenFactory(const std::string& module, unsigned long slot) {
    auto factory = std::make_unique<ZEPKRYAlgorithmFactory>();
    ZEPKRYAttachInfo token = ZEPKRYAttachInfo::PKCS11(module, slot, ZEPPasswordEncryptor());
    token.setSlotId(static_cast<uint32_t>(slot));
    // The software provider must stay second; swapping the two calls changes the order in which
    // the factory holds them.
    factory->attachImpl(token);
    factory->attachImpl(ZEPKRYAttachInfo::SOFTWARE(false, false, 0));
    return factory;
}

std::unique_ptr<ZEPSlotManager> slotWithLabel(const ZEPPKCS11Manager& manager, const std::string& label) {
    std::vector<uint64_t> slots;
    manager.getSlotList(slots);
    for (uint64_t id : slots) {
        auto slot = manager.getSlotManager(id, 1);
        // The label is asked for only once a token is known to be present, and it must match
        // exactly. If two tokens share a label, the first in the slot list wins.
        if (slot && slot->isTokenPresent() && slot->getTokenLabel() == label) return slot;
    }
    return nullptr;
}

ZEPPasswordEncryptor pin(const std::string& text) {
    ZEPBuffer b(text.data(), text.size());
    return ZEPPasswordEncryptor(b);
}

// Returning the path lets a call stand directly inside an expression that needs the file name.
std::string writeTo(const std::string& path, const ZEPBuffer& bytes) {
    writeFile(path, bytes.toString());
    return path;
}

RawToken::RawToken(const std::string& module, unsigned long slot, const std::string& userPin) {
    // Loading a module the process already has gives the same instance, so its Cryptoki state may
    // be shared with the library under test.
    m_library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) throw std::runtime_error("cannot load " + module);
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_library, "C_GetFunctionList"));
    if (!getList || getList(&m_f) != CKR_OK) throw std::runtime_error("no function list in " + module);
    CK_C_INITIALIZE_ARGS args{};
    // Allows the module to use the system's own locks when several threads call it.
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = m_f->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) throw std::runtime_error("C_Initialize failed");
    // Only the one that initialised the module may finalise it; otherwise the destructor would end
    // Cryptoki for its other users in the process.
    m_finalize = rv == CKR_OK;
    // PKCS #11 requires the serial flag, and creating token objects needs the read-write one.
    if (m_f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m_session) != CKR_OK)
        throw std::runtime_error("C_OpenSession failed");
    if (!userPin.empty()) {
        rv = m_f->C_Login(m_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(userPin.data())),
                          userPin.size());
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) throw std::runtime_error("C_Login failed");
        // Login state is shared by all sessions of the process on a token, so a login found in
        // place is left in place.
        m_logout = rv == CKR_OK;
    }
}

// Undoes the constructor in reverse. The library is unloaded last because m_f points into it.
RawToken::~RawToken() {
    if (m_logout) m_f->C_Logout(m_session);
    m_f->C_CloseSession(m_session);
    if (m_finalize) m_f->C_Finalize(nullptr);
    dlclose(m_library);
}

// Handles arrive in batches of up to 32: 70 matches come as 32, 32 and 6, and a batch of 0 ends
// the loop. An error in mid-search also ends it, with the handles found so far.
std::vector<CK_OBJECT_HANDLE> RawToken::find(CK_ATTRIBUTE* match, CK_ULONG count) {
    std::vector<CK_OBJECT_HANDLE> out;
    if (m_f->C_FindObjectsInit(m_session, match, count) != CKR_OK) throw std::runtime_error("C_FindObjectsInit failed");
    CK_OBJECT_HANDLE batch[32];
    CK_ULONG n = 0;
    while (m_f->C_FindObjects(m_session, batch, 32, &n) == CKR_OK && n > 0) out.insert(out.end(), batch, batch + n);
    // A session holds one search at a time, so without this the next C_FindObjectsInit would be
    // refused.
    m_f->C_FindObjectsFinal(m_session);
    return out;
}

std::vector<CK_OBJECT_HANDLE> RawToken::objects(CK_OBJECT_CLASS cls) {
    CK_BBOOL yes = CK_TRUE;
    // Asking for CKA_TOKEN true keeps session objects out of the result.
    CK_ATTRIBUTE match[] = {{CKA_TOKEN, &yes, sizeof yes}, {CKA_CLASS, &cls, sizeof cls}};
    return find(match, 2);
}

std::vector<CK_OBJECT_HANDLE> RawToken::objects() {
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE match[] = {{CKA_TOKEN, &yes, sizeof yes}};
    return find(match, 1);
}

std::string RawToken::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    // A null value pointer asks only for the length; the second call then fills a string of that
    // size.
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (m_f->C_GetAttributeValue(m_session, object, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return "";
    std::string value(a.ulValueLen, '\0');
    a.pValue = value.data();
    if (m_f->C_GetAttributeValue(m_session, object, &a, 1) != CKR_OK) return "";
    // The module reports the length it really wrote, which may be smaller than first announced.
    value.resize(a.ulValueLen);
    return value;
}

// An attribute that is missing or unreadable gives false, the same as one set to CK_FALSE.
bool RawToken::flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    std::string v = attribute(object, type);
    return v.size() == 1 && v[0] == CK_TRUE;
}

// The pointers inside the attributes must stay valid until the call returns. Without CKA_TOKEN set
// to true the object belongs to the session and vanishes with it.
CK_OBJECT_HANDLE RawToken::create(std::vector<CK_ATTRIBUTE> attributes) {
    CK_OBJECT_HANDLE h = 0;
    if (m_f->C_CreateObject(m_session, attributes.data(), attributes.size(), &h) != CKR_OK)
        throw std::runtime_error("C_CreateObject failed");
    return h;
}

}  // namespace zepkmtest
