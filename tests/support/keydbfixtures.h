// Fixtures of the key-database manager, store and open tests: EC P-256 keys
// with certificates, requests and revocation lists made at run time with
// libcrypto, private keys encrypted under a password, and the records and
// connections built from them.
#ifndef ZEPKM_KEYDBFIXTURES_H
#define ZEPKM_KEYDBFIXTURES_H

#include <cstdint>
#include <memory>
#include <string>

#include "zepasnkeyrecord.h"
#include "zepdbconnectinfo.h"
#include "zepkryfactory.h"

namespace keydbtest {

// Iteration count of the databases the tests make (the engine's default is
// far too slow for a test suite).
inline constexpr uint32_t kTestIterations = 2;

// A key with its certificate, as DER.
struct Credential {
    std::string commonName;
    long serial = 0;
    ZEPBuffer certificate;     // X.509 certificate
    ZEPBuffer privateKeyInfo;  // PKCS #8 PrivateKeyInfo
    ZEPBuffer publicKeyInfo;   // SubjectPublicKeyInfo
};

// A new EC P-256 key and a certificate for it: self-signed (a CA), or issued
// by issuer (a CA itself when ca is set). Serial numbers come from a
// counter, so that no two repeat.
Credential makeCredential(const std::string& commonName, const Credential* issuer = nullptr, bool ca = false);
// The same with an RSA 2048 key (never a CA).
Credential makeRsaCredential(const std::string& commonName, const Credential* issuer = nullptr);
// A certificate for an existing key (a renewal): same subject and key,
// another validity, and a new serial number (or the one given).
ZEPBuffer renewCertificate(const Credential& subject, const Credential* issuer = nullptr, long serial = 0);
// A PKCS #10 request for the credential's key.
ZEPBuffer makeRequest(const Credential& subject);
// A revocation list signed by the issuer, with the given CRL number.
ZEPBuffer makeCrl(const Credential& issuer, long number);

// The software factory shared by the tests.
const std::shared_ptr<const ZEPKRYAlgorithmFactory>& factory();
// A password holder for the text.
ZEPPasswordEncryptor password(const std::string& text);
ZEPBuffer bytes(const std::string& text);
// The key encrypted under the password (PBES2), and decrypted back: the
// PrivateKeyInfo, or the 572xxx error number as a negative value.
ZEPBuffer encryptKey(const ZEPBuffer& privateKeyInfo, const std::string& password);
ZEPBuffer decryptKey(const ZEPBuffer& encryptedPrivateKeyInfo, const std::string& password, int* error = nullptr);

// Records. An empty encryptedKey makes a certificate-only record.
void makeKeyRecord(ZEPASNKeyRecordBase& out, const std::string& label, const ZEPBuffer& certificate,
                   const ZEPBuffer& encryptedKey, long flags = 0);
void makeKeyPairRecord(ZEPASNKeyRecordBase& out, const std::string& label, const ZEPBuffer& request,
                       const ZEPBuffer& encryptedKey);
void makeCrlRecord(ZEPASNCRLRecord& out, const std::string& label, const ZEPBuffer& crl);

// A file connection to folder/name.kdb (with .rdb and .crl) at the test
// iteration count; create makes the database.
ZEPDBConnectInfo::FILE fileConnection(const std::string& path, const std::string& pw, bool create,
                                      bool readOnly = false);

// The label of a record as text, and its flags.
std::string labelOf(const ZEPASNKeyRecordBase& record);
long flagsOf(const ZEPASNKeyRecordBase& record);

}  // namespace keydbtest

#endif
