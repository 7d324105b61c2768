// Fixtures of the store tests: labels, and identities (an EC P-256 key with
// a self-signed certificate and a PKCS #10 request) made at run time.
#ifndef ZEPKM_STOREFIXTURES_H
#define ZEPKM_STOREFIXTURES_H

#include <memory>
#include <string>

#include "zepstoreitem.h"

namespace zepkmtest {

// A UTF8String label with a value.
class TestLabel : public ZEPASNUTF8String {
public:
    explicit TestLabel(const std::string& text);
};

struct TestIdentity {
    ZEPKRYKey privateKey;
    ZEPBuffer certificateDer;  // self-signed, subject CN = the name given
    ZEPBuffer requestDer;      // same subject and key

    std::unique_ptr<ZEPASNx509Certificate> certificate() const;
    std::unique_ptr<ZEPASNCertificationRequest> request() const;
};

// A fresh key with a certificate (of the given serial) and a request.
TestIdentity makeIdentity(const std::string& commonName, long serial = 1);

// Items of an identity under a label.
ZEPCertItem certItem(const TestIdentity& identity, const std::string& label);
ZEPKeyCertItem keyCertItem(const TestIdentity& identity, const std::string& label);
ZEPKeyCertReqItem requestItem(const TestIdentity& identity, const std::string& label);

// The software-provider factory of the test program.
const ZEPKRYAlgorithmFactory& testFactory();

}  // namespace zepkmtest

#endif
