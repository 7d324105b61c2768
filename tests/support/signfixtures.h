// Requests and certificates built and signed at run time with the ASN.1
// model and the signing layer (zepkryutility_asn.h).
#ifndef ZEPKM_SIGNFIXTURES_H
#define ZEPKM_SIGNFIXTURES_H

#include <string>

#include "zepasn.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

namespace zepkmtest {

// Reads an AlgorithmIdentifier from hex DER.
void setIdentifier(const std::string& hexDer, ZEPASNAlgorithmID& out);

// A PKCS #10 request for CN=<commonName> with the pair's public key, signed
// with its private key under the identifier.
void buildRequest(const ZEPKRYKeyPair& pair, const char* commonName, const ZEPASNAlgorithmID& algorithm,
                  ZEPASNCertificationRequest& out, const ZEPKRYAlgorithmFactory& factory);

// A v3 certificate (serial 1, valid from yesterday for a year) for
// CN=<subject> with the subject's public key, issued by CN=<issuer> and
// signed with signer under the identifier.
void buildCertificate(const ZEPKRYKey& subjectKey, const char* subject, const ZEPKRYKey& signer,
                      const char* issuer, const ZEPASNAlgorithmID& algorithm, ZEPASNx509Certificate& out,
                      const ZEPKRYAlgorithmFactory& factory);

// Copies an object into another through DER.
void copyByDER(const ZEPASNObject& from, ZEPASNObject& to);

}  // namespace zepkmtest

#endif
