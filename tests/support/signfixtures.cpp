/*
 * Builds PKCS #10 requests and X.509 certificates at run time and signs them. Each builder fills
 * the inner structure, encodes it to DER and signs those bytes into the outer object, so signing
 * has to come last: a field changed afterwards no longer matches the signature.
 */
#include "signfixtures.h"

#include <ctime>

#include "krysupport.h"

namespace zepkmtest {

namespace {

void check(int status) { ZEPASN_CHECK(status); }

void setName(ZEPASNx500Name& name, const char* commonName) {
    check(name.add_attribute(ZEPASNOID::VALUE_CommonName, 4, ZEPASN_TAG_UTF8_STRING, commonName));
}

}  // namespace

void setIdentifier(const std::string& hexDer, ZEPASNAlgorithmID& out) {
    ZEPASNUtility::setDEREncoding(krytest::unhex(hexDer), out);
}

void copyByDER(const ZEPASNObject& from, ZEPASNObject& to) {
    ZEPASNUtility::setDEREncoding(ZEPASNUtility::getDEREncoding(from), to);
}

void buildRequest(const ZEPKRYKeyPair& pair, const char* commonName, const ZEPASNAlgorithmID& algorithm,
                  ZEPASNCertificationRequest& out, const ZEPKRYAlgorithmFactory& factory) {
    ZEPASNCertificationRequestInfo& info = out.certificationRequestInfo;
    // PKCS #10 numbers its versions from 0, so 0 means v1.
    check(info.version.set_value(0L));
    setName(info.subject, commonName);
    ZEPKRYUtility::convertPublicKey(pair.getPublicKey(), info.subjectPKInfo);
    copyByDER(algorithm, out.signatureAlgorithm);
    ZEPKRYUtility::signData(pair.getPrivateKey(), algorithm, ZEPASNUtility::getDEREncoding(info), out.signature,
                            factory);
}

void buildCertificate(const ZEPKRYKey& subjectKey, const char* subject, const ZEPKRYKey& signer,
                      const char* issuer, const ZEPASNAlgorithmID& algorithm, ZEPASNx509Certificate& out,
                      const ZEPKRYAlgorithmFactory& factory) {
    ZEPASNTBSCertificate& tbs = out.tbsCertificate;
    // X.509 counts versions from 0: 2 means v3.
    check(tbs.version.set_value(2L));
    check(tbs.serialNumber.set_value(1L));
    // The identifier goes inside the signed part and again beside the signature at the end; X.509
    // requires the two to be equal.
    copyByDER(algorithm, tbs.signature);
    setName(tbs.issuer, issuer);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // One day (86400 s) back, so a verifier whose clock runs slightly behind still finds the
    // certificate valid.
    check(tbs.validity.notBefore.set_value(now - 86400));
    check(tbs.validity.notAfter.set_value(now + 365 * 86400));
    setName(tbs.subject, subject);
    ZEPKRYUtility::convertPublicKey(subjectKey, tbs.subjectPublicKeyInfo);
    copyByDER(algorithm, out.signatureAlgorithm);
    ZEPKRYUtility::signData(signer, algorithm, ZEPASNUtility::getDEREncoding(tbs), out.signature, factory);
}

}  // namespace zepkmtest
