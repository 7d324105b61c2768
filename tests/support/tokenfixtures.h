// Fixtures of the token tests: certificates and requests signed through
// the platform (so that a token key signs them on its token), factories
// with a token provider, and slots found by label.
#ifndef ZEPKM_TOKENFIXTURES_H
#define ZEPKM_TOKENFIXTURES_H

#include <memory>
#include <string>

#include "zepbuffer.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zeppasswordencryptor.h"
#include "zeppkcs11.h"

#include <p11-kit/pkcs11.h>

#include <vector>

namespace zepkmtest {

// A self-signed certificate (subject and issuer CN = commonName) for the
// private key, signed with SHA-256 (RSA PKCS #1 v1.5 or ECDSA) by
// ZEPKRYUtility::signData. Its DER.
ZEPBuffer selfSignedCertificate(const ZEPKRYKey& privateKey, const std::string& commonName, long serial,
                                const ZEPKRYAlgorithmFactory& factory);
// A certificate for subjectKey issued by the issuer key under issuerName.
ZEPBuffer issuedCertificate(const ZEPKRYKey& subjectKey, const std::string& subjectName, const ZEPKRYKey& issuerKey,
                            const std::string& issuerName, long serial, const ZEPKRYAlgorithmFactory& factory);
// A PKCS #10 request of the private key, signed the same way.
ZEPBuffer certificationRequest(const ZEPKRYKey& privateKey, const std::string& commonName,
                               const ZEPKRYAlgorithmFactory& factory);

// A factory with the token of the slot attached before the software
// provider, as a token handle's store has.
std::unique_ptr<ZEPKRYAlgorithmFactory> tokenFactory(const std::string& module, unsigned long slot);

// The slot manager of the first slot holding a token with the label; null
// when none does.
std::unique_ptr<ZEPSlotManager> slotWithLabel(const ZEPPKCS11Manager& manager, const std::string& label);

// A password holder of a C string.
ZEPPasswordEncryptor pin(const std::string& text);

// Writes bytes to a file; the file's path.
std::string writeTo(const std::string& path, const ZEPBuffer& bytes);

// The module's own calls, beside the library: a session on one slot,
// logged in when a PIN is given. The module is initialised here unless it
// is already (then it is left initialised).
class RawToken {
public:
    RawToken(const std::string& module, unsigned long slot, const std::string& userPin = "");
    ~RawToken();
    RawToken(const RawToken&) = delete;
    RawToken& operator=(const RawToken&) = delete;

    CK_FUNCTION_LIST& functions() { return *m_f; }
    CK_SESSION_HANDLE session() const { return m_session; }
    // Token objects, of a class or all.
    std::vector<CK_OBJECT_HANDLE> objects(CK_OBJECT_CLASS cls);
    std::vector<CK_OBJECT_HANDLE> objects();
    std::vector<CK_OBJECT_HANDLE> find(CK_ATTRIBUTE* match, CK_ULONG count);
    // An attribute's bytes ("" when it cannot be read), a boolean one.
    std::string attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    bool flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> attributes);

private:
    void* m_library = nullptr;
    CK_FUNCTION_LIST* m_f = nullptr;
    bool m_finalize = false;
    bool m_logout = false;
    CK_SESSION_HANDLE m_session = 0;
};

}  // namespace zepkmtest

#endif
