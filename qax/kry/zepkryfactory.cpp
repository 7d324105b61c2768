/*
 * Attaches crypto providers to a factory and hands out its OpenSSL library context, digests and
 * random bytes. A factory can hold two things side by side: a library context from a software-type
 * attach and a token provider from a PKCS11 attach. Software attaches share one context for the
 * whole process, while NUX and BSAFE attaches each make their own. Operations that need a context
 * raise when none is attached.
 */
#include "zepkryfactory.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <atomic>
#include <mutex>

namespace {

// Our static destructors free keys; keep OpenSSL alive until they ran.
void initOpenSSL() {
    // The initializer of a local static runs once even when several threads arrive together; later
    // calls find it done.
    static const bool done = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        return true;
    }();
    (void)done;
}

// A library context with its providers, freed when the last holder goes.
struct LibContext {
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* def = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    // The providers were loaded into ctx, so they are unloaded before it is freed. The null checks
    // serve a context whose setup stopped halfway.
    ~LibContext() {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (def) OSSL_PROVIDER_unload(def);
        if (ctx) OSSL_LIB_CTX_free(ctx);
    }
};

std::shared_ptr<OSSL_LIB_CTX> makeContext() {
    // Owned from the start, so a throw further down releases whatever was already made.
    auto lib = std::make_shared<LibContext>();
    lib->ctx = OSSL_LIB_CTX_new();
    if (!lib->ctx) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "library context could not be made");
    lib->def = OSSL_PROVIDER_load(lib->ctx, "default");
    if (!lib->def) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "default provider could not be loaded");
    // The legacy provider is optional: without it only old schemes fail.
    lib->legacy = OSSL_PROVIDER_load(lib->ctx, "legacy");
    // The result points at the OpenSSL context but counts references on the LibContext, so the
    // last holder to go also unloads the providers.
    return std::shared_ptr<OSSL_LIB_CTX>(lib, lib->ctx);
}

// The software provider's context, one for the process, made on first use
// and kept until exit (a share is held here, never released): OpenSSL
// keeps per-thread state per context, and threads crash as they end when a
// context they used was freed.
std::shared_ptr<OSSL_LIB_CTX> softwareContext() {
    static std::mutex lock;
    static std::shared_ptr<OSSL_LIB_CTX>* shared = nullptr;
    // Covers both the test and the creation, so two threads cannot each make a context. If
    // makeContext throws, shared stays null and the next call tries again.
    std::lock_guard<std::mutex> hold(lock);
    if (!shared) shared = new std::shared_ptr<OSSL_LIB_CTX>(makeContext());
    return *shared;
}

std::atomic<ZEPKRYTokenConnector> g_tokenConnector{nullptr};

#ifdef ZEP_TEST_HOOKS
std::atomic<bool> g_failNextAttach{false};
std::atomic<ZEPKRYCompositeAlgorithmFactory::RandomSourceForTest> g_randomSource{nullptr};
std::atomic<void*> g_randomSourceArg{nullptr};
#endif

}  // namespace

ZEPKRYAttachInfo ZEPKRYAttachInfo::SOFTWARE(bool, bool, int) { return {PROVIDER_SOFTWARE, false}; }

// Of the arguments only fipsMode is kept, and getName shows it.
ZEPKRYAttachInfo ZEPKRYAttachInfo::NUX(bool, bool fipsMode, bool, int, const char*) {
    return {PROVIDER_NUX, fipsMode};
}

ZEPKRYAttachInfo ZEPKRYAttachInfo::BSAFE(bool) { return {PROVIDER_BSAFE, false}; }

ZEPKRYAttachInfo ZEPKRYAttachInfo::PKCS11(const ZEPString& moduleName, unsigned long slotId,
                                          const ZEPPasswordEncryptor&) {
    ZEPKRYAttachInfo info(PROVIDER_PKCS11, false);
    info.m_module = moduleName;
    info.m_slot = slotId;
    return info;
}

// Changes nothing: it confirms the slot already chosen, comparing the low 32 bits. Passing 3 for
// an attach to slot 5 raises.
void ZEPKRYAttachInfo::setSlotId(uint32_t slotId) {
    if (static_cast<uint32_t>(m_slot) != slotId)
        ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT,
                  "slot " + std::to_string(slotId) + " is not the slot " + std::to_string(m_slot) + " of the attach");
}

const char* ZEPKRYAttachInfo::getName() const noexcept {
    switch (m_provider) {
        case PROVIDER_SOFTWARE: return "SOFTWARE";
        case PROVIDER_NUX: return m_fips ? "NUX (FIPS)" : "NUX";
        case PROVIDER_BSAFE: return "BSAFE";
        case PROVIDER_PKCS11: return "PKCS11";
    }
    return "?";
}

ZEPKRYTokenKey::~ZEPKRYTokenKey() = default;
ZEPKRYTokenProvider::~ZEPKRYTokenProvider() = default;

void ZEPKRYUtility::setTokenConnector(ZEPKRYTokenConnector connector) noexcept { g_tokenConnector.store(connector); }

ZEPKRYTokenConnector ZEPKRYUtility::getTokenConnector() noexcept { return g_tokenConnector.load(); }

ZEPKRYCompositeAlgorithmFactory::ZEPKRYCompositeAlgorithmFactory() { initOpenSSL(); }

ZEPKRYCompositeAlgorithmFactory::~ZEPKRYCompositeAlgorithmFactory() { detach(); }

// Drops the factory's own share only; a context handed out by shareLibCtx lives on with its
// holders. m_ctx is a plain copy of the pointer in m_lib, so the two must change together.
void ZEPKRYCompositeAlgorithmFactory::detach() noexcept {
    m_lib.reset();
    m_ctx = nullptr;
    m_fips = false;
    m_token.reset();
}

void ZEPKRYCompositeAlgorithmFactory::attachImpl(const ZEPKRYAttachInfo& info) {
    if (info.getProvider() == ZEPKRYAttachInfo::PROVIDER_PKCS11) {
        // Dropped first, so a failed attach leaves no earlier token behind. The library context
        // and m_provider are not touched on this path.
        m_token.reset();
#ifdef ZEP_TEST_HOOKS
        // Reading and clearing in one step makes the flag fail a single attach.
        if (g_failNextAttach.exchange(false))
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "provider attach failed (injected)");
#endif
        // Loaded once, so the pointer tested is the pointer called even if another thread replaces
        // the connector meanwhile.
        ZEPKRYTokenConnector connect = g_tokenConnector.load();
        if (!connect) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "no token service for a PKCS11 attach");
        m_token = connect(info);
        if (!m_token) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "the token provider could not be made");
        return;
    }
    // A software provider added to a token keeps the token.
    std::shared_ptr<const ZEPKRYTokenProvider> token = std::move(m_token);
    // detach would drop the token too, which is why it was moved aside. A throw before it is put
    // back leaves the factory with neither context nor token.
    detach();
#ifdef ZEP_TEST_HOOKS
    if (g_failNextAttach.exchange(false))
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "provider attach failed (injected)");
#endif
    m_lib = info.getProvider() == ZEPKRYAttachInfo::PROVIDER_SOFTWARE ? softwareContext() : makeContext();
    m_ctx = m_lib.get();
    m_fips = info.isFIPSMode();
    m_provider = info.getProvider();
    m_token = std::move(token);
}

// Attaches the copy afresh, so a NUX or BSAFE clone gets its own context while a software clone
// shares the process one. A factory holding only a token raises, because m_ctx is null.
std::unique_ptr<ZEPKRYCompositeAlgorithmFactory> ZEPKRYCompositeAlgorithmFactory::clone() const {
    if (!m_ctx) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "no provider attached");
    auto copy = std::make_unique<ZEPKRYCompositeAlgorithmFactory>();
    switch (m_provider) {
        case ZEPKRYAttachInfo::PROVIDER_SOFTWARE: copy->attachImpl(ZEPKRYAttachInfo::SOFTWARE()); break;
        case ZEPKRYAttachInfo::PROVIDER_NUX: copy->attachImpl(ZEPKRYAttachInfo::NUX(false, m_fips)); break;
        case ZEPKRYAttachInfo::PROVIDER_BSAFE: copy->attachImpl(ZEPKRYAttachInfo::BSAFE()); break;
        case ZEPKRYAttachInfo::PROVIDER_PKCS11: break;
    }
    // The token provider is shared with the original, with no second call to the connector.
    copy->m_token = m_token;
    return copy;
}

OSSL_LIB_CTX* ZEPKRYCompositeAlgorithmFactory::getLibCtx() const {
    if (!m_ctx) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "no provider attached");
    return m_ctx;
}

// For objects that may outlive the factory, such as a running message digest; getLibCtx gives a
// bare pointer without a share.
std::shared_ptr<OSSL_LIB_CTX> ZEPKRYCompositeAlgorithmFactory::shareLibCtx() const {
    if (!m_ctx) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_PROVIDER, "no provider attached");
    return m_lib;
}

void ZEPKRYCompositeAlgorithmFactory::generateRandomData(void* data, size_t length) const {
    generateRandomData(data, length, nullptr, 0);
}

void ZEPKRYCompositeAlgorithmFactory::generateRandomData(void* data, size_t length,
                                                         const void* additional,
                                                         size_t additionalLength) const {
    if (length == 0) return;
    if (!data) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "no output for random data");
    // Asked for before the test source is consulted, so a missing provider raises in test builds
    // as well.
    OSSL_LIB_CTX* ctx = getLibCtx();
#ifdef ZEP_TEST_HOOKS
    if (auto fn = g_randomSource.load()) {
        fn(data, length, g_randomSourceArg.load());
        return;
    }
#endif
    auto* out = static_cast<unsigned char*>(data);
    if (!additional || additionalLength == 0) {
        if (RAND_bytes_ex(ctx, out, length, 0) != 1)
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "random generator failed");
        return;
    }
    // The public DRBG takes additional input per request, in bounded chunks.
    EVP_RAND_CTX* drbg = RAND_get0_public(ctx);
    if (!drbg) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "random generator not available");
    const size_t maxRequest = 4096;  // well below any DRBG's request limit
    // A request for 10000 bytes is served as 4096, 4096 and 1808, each with the same additional
    // input.
    while (length > 0) {
        size_t n = length < maxRequest ? length : maxRequest;
        if (EVP_RAND_generate(drbg, out, n, 0, 0, static_cast<const unsigned char*>(additional),
                              additionalLength) != 1)
            ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_RANDOM, "random generator failed");
        out += n;
        length -= n;
    }
}

// The caller owns the result and must free it; fetchMd does so by wrapping it in a handle.
EVP_MD* ZEPKRYCompositeAlgorithmFactory::fetchDigest(const char* name) const {
    EVP_MD* md = EVP_MD_fetch(getLibCtx(), name, nullptr);
    if (!md) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_DIGEST, std::string("digest not available: ") + (name ? name : "?"));
    return md;
}

std::shared_ptr<const ZEPKRYCompositeAlgorithmFactory> ZEPKRYCompositeAlgorithmFactory::getDefault() {
    // Never freed: OpenSSL keeps per-thread state for every library context a
    // thread used, which must not outlive the context.
    static const auto* factory = [] {
        auto f = std::make_shared<ZEPKRYCompositeAlgorithmFactory>();
        f->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
        return new std::shared_ptr<const ZEPKRYCompositeAlgorithmFactory>(std::move(f));
    }();
    return *factory;
}

#ifdef ZEP_TEST_HOOKS
void ZEPKRYCompositeAlgorithmFactory::failNextAttachForTest() { g_failNextAttach.store(true); }

void ZEPKRYCompositeAlgorithmFactory::setRandomSourceForTest(RandomSourceForTest fn, void* arg) {
    // The argument is stored before the function, so a thread that sees the new function does not
    // pair it with the earlier argument.
    g_randomSourceArg.store(arg);
    g_randomSource.store(fn);
}
#endif
