#include "zepkryfactory.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <atomic>

namespace {

// Our static destructors free keys; keep OpenSSL alive until they ran.
void initOpenSSL() {
    static const bool done = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        return true;
    }();
    (void)done;
}

#ifdef ZEP_TEST_HOOKS
std::atomic<bool> g_failNextAttach{false};
#endif

}  // namespace

ZEPKRYAttachInfo ZEPKRYAttachInfo::SOFTWARE(bool, bool, int) { return {PROVIDER_SOFTWARE, false}; }

ZEPKRYAttachInfo ZEPKRYAttachInfo::NUX(bool, bool fipsMode, bool, int, const char*) {
    return {PROVIDER_NUX, fipsMode};
}

ZEPKRYAttachInfo ZEPKRYAttachInfo::BSAFE(bool) { return {PROVIDER_BSAFE, false}; }

const char* ZEPKRYAttachInfo::getName() const noexcept {
    switch (m_provider) {
        case PROVIDER_SOFTWARE: return "SOFTWARE";
        case PROVIDER_NUX: return m_fips ? "NUX (FIPS)" : "NUX";
        case PROVIDER_BSAFE: return "BSAFE";
    }
    return "?";
}

ZEPKRYCompositeAlgorithmFactory::ZEPKRYCompositeAlgorithmFactory() { initOpenSSL(); }

ZEPKRYCompositeAlgorithmFactory::~ZEPKRYCompositeAlgorithmFactory() { detach(); }

void ZEPKRYCompositeAlgorithmFactory::detach() noexcept {
    if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
    if (m_default) OSSL_PROVIDER_unload(m_default);
    if (m_ctx) OSSL_LIB_CTX_free(m_ctx);
    m_legacy = m_default = nullptr;
    m_ctx = nullptr;
    m_fips = false;
}

void ZEPKRYCompositeAlgorithmFactory::attachImpl(const ZEPKRYAttachInfo& info) {
    detach();
#ifdef ZEP_TEST_HOOKS
    if (g_failNextAttach.exchange(false))
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "provider attach failed (injected)");
#endif
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "library context could not be made");
    OSSL_PROVIDER* def = OSSL_PROVIDER_load(ctx, "default");
    if (!def) {
        OSSL_LIB_CTX_free(ctx);
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "default provider could not be loaded");
    }
    // The legacy provider is optional: without it only old schemes fail.
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
    m_ctx = ctx;
    m_default = def;
    m_legacy = legacy;
    m_fips = info.isFIPSMode();
    m_provider = info.getProvider();
}

OSSL_LIB_CTX* ZEPKRYCompositeAlgorithmFactory::getLibCtx() const {
    if (!m_ctx) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "no provider attached");
    return m_ctx;
}

void ZEPKRYCompositeAlgorithmFactory::generateRandomData(void* data, size_t length) const {
    if (length == 0) return;
    if (!data) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "no output for random data");
    if (RAND_bytes_ex(getLibCtx(), static_cast<unsigned char*>(data), length, 0) != 1)
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "random generator failed");
}

EVP_MD* ZEPKRYCompositeAlgorithmFactory::fetchDigest(const char* name) const {
    EVP_MD* md = EVP_MD_fetch(getLibCtx(), name, nullptr);
    if (!md) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST, std::string("digest not available: ") + (name ? name : "?"));
    return md;
}

#ifdef ZEP_TEST_HOOKS
void ZEPKRYCompositeAlgorithmFactory::failNextAttachForTest() { g_failNextAttach.store(true); }
#endif
