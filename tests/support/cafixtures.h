// Certificate authorities of any key type the layer signs with, their
// certificates, and in-memory key stores registered under a handle, for the
// tests of revocation lists, attribute arrays and extension blobs.
#ifndef ZEPKM_CAFIXTURES_H
#define ZEPKM_CAFIXTURES_H

#include <memory>
#include <string>

#include "memorystore.h"
#include "zepkm.h"
#include "zepkrykey.h"

namespace zepkmtest {

struct TestCA {
    std::string commonName;
    ZEPKRYKeyPair pair;
    ZEPBuffer certificate;  // DER
};

// A v3 CA certificate of CN=<commonName>, O=Revocation Tests for the pair,
// self-signed under the key type's default identifier, with basicConstraints
// cA (critical), keyUsage keyCertSign and cRLSign, and a subject key
// identifier.
TestCA makeCA(const ZEPKRYKeyPair& pair, const std::string& commonName);
// A v3 end-entity certificate for subjectKey issued by the CA (serial as
// given, valid from yesterday for a year).
ZEPBuffer issueCertificate(const TestCA& ca, const ZEPKRYKey& subjectKey, const std::string& commonName, long serial);
// PEM of DER under the armor label ("CERTIFICATE", "CRL", ...).
std::string pemOf(const ZEPBuffer& der, const char* type);

// A MemoryDataStore without a factory of its own (users take the
// process-wide one), registered
// under a handle until the object goes (ZEPKM_Init must have run).
class HandleStore {
public:
    HandleStore();
    ~HandleStore();
    HandleStore(const HandleStore&) = delete;
    HandleStore& operator=(const HandleStore&) = delete;

    ZEPKM_DB_HANDLE handle() const noexcept { return m_handle; }
    MemoryDataStore& store() noexcept { return *m_store; }
    void addKeyCert(const std::string& label, const ZEPKRYKey& privateKey, const ZEPBuffer& certificate);
    void addCert(const std::string& label, const ZEPBuffer& certificate);

private:
    ZEPKM_DB_HANDLE m_handle = 0;
    MemoryDataStore* m_store = nullptr;  // owned by the registry entry
};

}  // namespace zepkmtest

#endif
