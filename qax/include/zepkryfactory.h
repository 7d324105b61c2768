// The algorithm factory: every cryptographic operation runs through one,
// which owns an OpenSSL 3 library context with the providers attached.
//
// Every provider a caller can name runs on OpenSSL 3:
//   SOFTWARE          OpenSSL's default provider;
//   NUX (no FIPS)     the same default provider;
//   BSAFE             the same default provider;
//   NUX in FIPS mode  the default provider under a FIPS-restricted policy of
//                     ours, which refuses what FIPS 140-3 disallows for new
//                     work (see ZEPKRYPolicy). It is not a validated module;
//   PKCS11            a token's key generation (zepkrytoken.h), attached
//                     before a software provider that does everything else.
// SOFTWARE attaches share one library context for the whole process: it is
// never freed before exit, so a factory dropped with a closed key store
// frees no context that other threads have drawn random data from.
// The legacy provider is loaded beside the default one, for DES, RC2 and the
// old PKCS #12 and password-based schemes; the FIPS-restricted policy allows
// none of the schemes that need it.
#ifndef ZEPKRYFACTORY_H
#define ZEPKRYFACTORY_H

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zepexception.h"
#include "zepkrypolicy.h"
#include "zepkrytoken.h"
#include "zepqaxapi.h"
#include "zepstring.h"

class ZEPPasswordEncryptor;

// Cryptography error numbers (572xxx).
enum : int {
    ZEPKRY_ERR_GENERAL = 572001,
    ZEPKRY_ERR_PROVIDER = 572002,          // provider missing or refused
    ZEPKRY_ERR_ALGORITHM = 572003,
    ZEPKRY_ERR_ALGORITHM_PARAMETER = 572004,
    ZEPKRY_ERR_ALGORITHM_MODE = 572005,
    ZEPKRY_ERR_UNSUPPORTED_ALGORITHM = 572006,
    ZEPKRY_ERR_KEY = 572007,
    ZEPKRY_ERR_KEY_GENERATION = 572008,
    ZEPKRY_ERR_ENCRYPT = 572009,
    ZEPKRY_ERR_DECRYPT = 572010,
    ZEPKRY_ERR_RANDOM = 572011,
    ZEPKRY_ERR_DIGEST = 572012,
    ZEPKRY_ERR_DIGEST_STATE = 572013,
    ZEPKRY_ERR_SIGN = 572014,
    ZEPKRY_ERR_VERIFY = 572015,
    ZEPKRY_ERR_ENCODING = 572016,
    ZEPKRY_ERR_PASSWORD = 572017,          // wrong password (or damaged encrypted data)
    ZEPKRY_ERR_POLICY = 572018,            // refused by the FIPS-restricted policy
    ZEPKRY_ERR_INTERNAL = 572019,
    ZEPKRY_ERR_KEY_MISMATCH = 572020,      // a key's public part is not its private part's
};

// What to attach to a factory.
class ZEPQAX_API ZEPKRYAttachInfo {
public:
    enum Provider { PROVIDER_SOFTWARE, PROVIDER_NUX, PROVIDER_BSAFE, PROVIDER_PKCS11 };

    // The system's software provider; the arguments are accepted and unused.
    static ZEPKRYAttachInfo SOFTWARE(bool = false, bool = false, int = 0);
    // OpenSSL's default provider, under the FIPS-restricted policy when
    // fipsMode is set. systemFallback is accepted and needs no effect: the
    // default provider is the one NUX attaches. The remaining arguments are
    // accepted and unused.
    static ZEPKRYAttachInfo NUX(bool systemFallback, bool fipsMode, bool = false, int = 0,
                                const char* = nullptr);
    static ZEPKRYAttachInfo BSAFE(bool = false);
    // The token in the slot of a PKCS #11 module. The provider works under
    // the login of the token's store; the password holder is not read (an
    // empty one is what callers pass).
    static ZEPKRYAttachInfo PKCS11(const ZEPString& moduleName, unsigned long slotId,
                                   const ZEPPasswordEncryptor& password);

    Provider getProvider() const noexcept { return m_provider; }
    bool isFIPSMode() const noexcept { return m_fips; }
    const char* getName() const noexcept;
    const ZEPString& getModuleName() const noexcept { return m_module; }
    unsigned long getSlotId() const noexcept { return m_slot; }
    // Confirms the slot in 32 bits: a value other than the low 32 bits of
    // the slot the info was made with raises 571002 (the slot stays).
    void setSlotId(uint32_t slotId);

private:
    ZEPKRYAttachInfo(Provider p, bool fips) : m_provider(p), m_fips(fips) {}
    Provider m_provider;
    bool m_fips;
    ZEPString m_module;
    unsigned long m_slot = 0;
};

// Every operation takes the factory whose context and policy it runs under.
// Keys and other objects made through a factory keep its library context
// alive (shareLibCtx), so a factory may be replaced while they are in use.
class ZEPQAX_API ZEPKRYCompositeAlgorithmFactory {
public:
    ZEPKRYCompositeAlgorithmFactory();
    virtual ~ZEPKRYCompositeAlgorithmFactory();
    ZEPKRYCompositeAlgorithmFactory(const ZEPKRYCompositeAlgorithmFactory&) = delete;
    ZEPKRYCompositeAlgorithmFactory& operator=(const ZEPKRYCompositeAlgorithmFactory&) = delete;

    // Attaches a provider; raises ZEPKRYException (572002) on failure.
    // A software provider replaces the one attached before (a failure leaves
    // none), except after a PKCS #11 attach, to which it is added; a PKCS #11
    // attach replaces the token (a failure leaves none) and keeps the
    // software provider.
    virtual void attachImpl(const ZEPKRYAttachInfo& info);
    // A software provider is attached (every operation but token key
    // generation needs one).
    bool isAttached() const noexcept { return m_ctx != nullptr; }
    bool isFIPSMode() const noexcept { return m_fips; }
    // The software provider's kind.
    ZEPKRYAttachInfo::Provider getProvider() const noexcept { return m_provider; }
    // The token provider, null when none is attached; it lives as long as
    // the factory (or the shares taken of it).
    const ZEPKRYTokenProvider* getTokenProvider() const noexcept { return m_token.get(); }
    std::shared_ptr<const ZEPKRYTokenProvider> shareTokenProvider() const noexcept { return m_token; }
    // The policy of the attached provider: FIPS-restricted in FIPS mode.
    ZEPKRYPolicy getPolicy() const noexcept { return ZEPKRYPolicy(m_fips); }

    // A new factory attached like this one (same providers and mode; the
    // token provider is shared); raises 572002 when this one has no software
    // provider.
    std::unique_ptr<ZEPKRYCompositeAlgorithmFactory> clone() const;

    // The library context of the attached provider; raises 572002 when none.
    OSSL_LIB_CTX* getLibCtx() const;
    // The same context, held: it stays valid while the pointer lives, also
    // after this factory is detached or destroyed.
    std::shared_ptr<OSSL_LIB_CTX> shareLibCtx() const;

    // Fills data with length random bytes from the factory's generator.
    void generateRandomData(void* data, size_t length) const;
    // The same, mixing the caller's bytes into the generation as additional
    // input (they never replace the generator's own entropy).
    void generateRandomData(void* data, size_t length, const void* additional,
                            size_t additionalLength) const;

    // A digest by OpenSSL name ("SHA256", "MD5", ...), fetched from the
    // context; the caller frees it with EVP_MD_free. Raises 572012 when
    // unknown. (MD2 is not an OpenSSL digest; see zepkrymd2.h.)
    EVP_MD* fetchDigest(const char* name) const;

    // The factory of code that is given none: the software provider, made
    // at first use and kept for the life of the process.
    static std::shared_ptr<const ZEPKRYCompositeAlgorithmFactory> getDefault();

#ifdef ZEP_TEST_HOOKS
    // Test hook: the next attachImpl on any factory fails once.
    static void failNextAttachForTest();
    // Test hook: while set, generateRandomData of every factory takes its
    // bytes from fn (arg passed through); null restores the generator.
    using RandomSourceForTest = void (*)(void* data, size_t length, void* arg);
    static void setRandomSourceForTest(RandomSourceForTest fn, void* arg = nullptr);
#endif

private:
    void detach() noexcept;
    std::shared_ptr<OSSL_LIB_CTX> m_lib;   // context with its providers
    OSSL_LIB_CTX* m_ctx = nullptr;         // m_lib.get()
    bool m_fips = false;
    ZEPKRYAttachInfo::Provider m_provider = ZEPKRYAttachInfo::PROVIDER_SOFTWARE;
    std::shared_ptr<const ZEPKRYTokenProvider> m_token;
};

// The factory type the callers name.
using ZEPKRYAlgorithmFactory = ZEPKRYCompositeAlgorithmFactory;

#endif
