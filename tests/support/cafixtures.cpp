/*
 * Builds and signs X.509 certificates with the library's own ASN.1 and crypto classes, and keeps
 * an in-memory store registered under a handle. makeCA and issueCertificate let fillCommon set the
 * shared fields, add the issuer and extensions, and call sign last, because the signature covers
 * all of tbsCertificate. Signing uses the process-wide algorithm factory, so ZEPKM_Init must have
 * run before. HandleStore ties a registry entry to its own lifetime and inserts items through a
 * plain pointer to the store.
 */
#include "cafixtures.h"

#include <ctime>
#include <sstream>
#include <stdexcept>

#include "kmcrypto.h"
#include "kmregistry.h"
#include "storefixtures.h"
#include "zepasn.h"
#include "zepkryutility_asn.h"
#include "zeputility_text.h"

namespace zepkmtest {

namespace {

void check(int status) { ZEPASN_CHECK(status); }

// Subjects and issuers are both written here, with the same attribute order and string type, so an
// issued certificate's issuer matches its CA's subject.
void setName(ZEPASNx500Name& name, const std::string& commonName) {
    check(name.add_attribute(ZEPASNOID::VALUE_OrganizationName, ZEPASNOID_ARCS(VALUE_OrganizationName),
                             ZEPASN_TAG_UTF8_STRING, "Revocation Tests"));
    check(name.add_attribute(ZEPASNOID::VALUE_CommonName, ZEPASNOID_ARCS(VALUE_CommonName), ZEPASN_TAG_UTF8_STRING,
                             commonName.c_str()));
}

void addExtension(ZEPASNx509Extensions& list, const ZEPASNObject& value, const uint32_t* arcs, size_t count,
                  bool critical) {
    ZEPASNx509Extension* e = list.add_child();
    if (!e) throw std::runtime_error("extension");
    check(ZEPASNUtility::setExtension(*e, value, arcs, count, critical));
}

// The factory is fetched once, at the first call, and held for the rest of the process. ZEPKM_Init
// has to come before that first call, as a null result would be kept too.
const ZEPKRYAlgorithmFactory& processFactory() {
    static const auto held = KMQAX_GetAlgorithmFactory();
    if (!held) throw std::runtime_error("ZEPKM_Init has not run");
    return *held;
}

// The algorithm is chosen from the signer's key, not the subject's, which may be of another type.
// It must be in tbs before tbs is encoded, because the signed bytes include it. X.509 requires the
// outer identifier to equal the inner one, hence the copy of its encoding.
ZEPBuffer sign(ZEPASNx509Certificate& certificate, const ZEPKRYKey& signer) {
    ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    ZEPKRYUtility::selectDefaultSigAlg(signer, tbs.signature);
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(tbs.signature), certificate.signatureAlgorithm);
    ZEPKRYUtility::signData(signer, certificate.signatureAlgorithm, ZEPASNUtility::getDEREncoding(tbs),
                            certificate.signature, processFactory());
    return ZEPASNUtility::getDEREncoding(certificate);
}

void fillCommon(ZEPASNTBSCertificate& tbs, const ZEPKRYKey& subjectKey, const std::string& subject, long serial) {
    // X.509 counts versions from zero, so 2 means v3, which extensions require.
    check(tbs.version.set_value(2L));
    check(tbs.serialNumber.set_value(serial));
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Starting a day back, the certificate is already valid on a clock that runs somewhat behind.
    // With the 365 days ahead the whole span is 366 days.
    check(tbs.validity.notBefore.set_value(now - 86400));
    check(tbs.validity.notAfter.set_value(now + 365 * 86400));
    setName(tbs.subject, subject);
    ZEPKRYUtility::convertPublicKey(subjectKey, tbs.subjectPublicKeyInfo);
}

}  // namespace

// Subject and issuer get the same name and the pair's own private key signs. The serial is fixed
// at 1, so certificates issued by this CA need other serials to stay distinguishable by issuer and
// serial.
TestCA makeCA(const ZEPKRYKeyPair& pair, const std::string& commonName) {
    ZEPASNx509Certificate certificate(0);
    ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    fillCommon(tbs, pair.getPublicKey(), commonName, 1);
    setName(tbs.issuer, commonName);
    ZEPASNx509Extensions& list = tbs.extensions.value;
    ZEPASNXBasicConstraints bc(0);
    check(bc.cA.set_value(true));
    addExtension(list, bc, ZEPASNOID::VALUE_BasicConstraints, ZEPASNOID_ARCS(VALUE_BasicConstraints), true);
    ZEPASNXKeyUsage ku(0);
    check(ku.set_bit(ZEPASNXKeyUsage::KEY_CERT_SIGN));
    check(ku.set_bit(ZEPASNXKeyUsage::CRL_SIGN));
    addExtension(list, ku, ZEPASNOID::VALUE_KeyUsage, ZEPASNOID_ARCS(VALUE_KeyUsage), true);
    ZEPASNOctetString skid(0);
    // The identifier is derived from the subject's public key, so fillCommon must have stored the
    // key by now.
    check(skid.set_value(ZEPUtility::generateObjectId(tbs.subjectPublicKeyInfo)));
    addExtension(list, skid, ZEPASNOID::VALUE_SubjectKeyIdentifier, ZEPASNOID_ARCS(VALUE_SubjectKeyIdentifier),
                 false);
    return TestCA{commonName, pair, sign(certificate, pair.getPrivateKey())};
}

// The issuer name is rebuilt from ca.commonName rather than read from the CA's DER, so that field
// has to stay the name makeCA was given.
ZEPBuffer issueCertificate(const TestCA& ca, const ZEPKRYKey& subjectKey, const std::string& commonName,
                           long serial) {
    ZEPASNx509Certificate certificate(0);
    ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    fillCommon(tbs, subjectKey, commonName, serial);
    setName(tbs.issuer, ca.commonName);
    ZEPASNXBasicConstraints bc(0);
    check(bc.cA.set_value(false));
    addExtension(tbs.extensions.value, bc, ZEPASNOID::VALUE_BasicConstraints, ZEPASNOID_ARCS(VALUE_BasicConstraints),
                 true);
    return sign(certificate, ca.pair.getPrivateKey());
}

std::string pemOf(const ZEPBuffer& der, const char* type) {
    std::ostringstream out;
    ZEPUtility::pemdump(out, der, type);
    return out.str();
}

HandleStore::HandleStore() {
    auto store = std::make_unique<MemoryDataStore>();
    // The plain pointer is taken before the move, since store is empty afterwards.
    m_store = store.get();
    std::unique_ptr<ZEPDataStore> holder(std::move(store));
    if (DBList_add(KMDB_KIND_OTHER, holder, &m_handle, ZEPSharedPtr<ZEPString>()) != 0)
        throw std::runtime_error("registry");
}

// Ends the registration. References obtained from store() must not be used after this.
HandleStore::~HandleStore() { DBList_delete(m_handle); }

void HandleStore::addKeyCert(const std::string& label, const ZEPKRYKey& privateKey, const ZEPBuffer& certificate) {
    if (!m_store->insertItem(ZEPKeyCertItem(ZEPKeyItem(privateKey, TestLabel(label)), ZEPCertItem(certificate, TestLabel(label)))))
        throw std::runtime_error("insert " + label);
}

void HandleStore::addCert(const std::string& label, const ZEPBuffer& certificate) {
    if (!m_store->insertItem(ZEPCertItem(certificate, TestLabel(label)))) throw std::runtime_error("insert " + label);
}

}  // namespace zepkmtest
