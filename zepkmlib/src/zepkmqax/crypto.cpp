// The process-wide algorithm factory, the provider selector and the two
// capability queries.
#define KM_TRACE_UNIT "zepkmqax"
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "kmcrypto.h"
#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmglobals.h"
#include "kmmutex.h"

namespace {

using FactoryPtr = std::shared_ptr<ZEPKRYCompositeAlgorithmFactory>;

// The holder is read and replaced only through std::atomic_load and
// std::atomic_store. (libstdc++ 12's std::atomic<std::shared_ptr> guards
// itself with a lock bit that ThreadSanitizer cannot follow; these functions
// give the same guarantee and it can.) The factory is deleted when the last
// copy goes: at process exit, or after a replacement once no call uses it.
struct FactoryHolder {
    FactoryPtr kryAlgFactoryPtr;
};

FactoryHolder& holder() {
    static FactoryHolder h;
    return h;
}

// Every factory that was ever current, one per provider and FIPS mode, kept
// until process exit. OpenSSL keeps per-thread random-generator state for
// each library context that a thread drew from and releases it when that
// thread ends; a context freed while such a thread lives on makes the thread
// crash as it exits. So a factory other threads may have used is never
// freed early, and one made again for the same choice is replaced by the one
// kept (the new one was used by this thread alone, which may free it).
struct Retained {
    std::mutex lock;
    std::map<std::pair<int, bool>, FactoryPtr> byChoice;
};

Retained& retained() {
    static Retained r;
    return r;
}

FactoryPtr retain(FactoryPtr fresh) {
    Retained& r = retained();
    std::lock_guard<std::mutex> hold(r.lock);
    auto key = std::make_pair(static_cast<int>(fresh->getProvider()), fresh->isFIPSMode());
    auto [it, added] = r.byChoice.emplace(key, fresh);
    return it->second;
}

std::atomic<bool> g_factoryReady{false};   // a factory is set; ZEPKM_Init keeps it
std::atomic<int> kryProviderMode{KMQAX_PROVIDER_NONE};
std::atomic<int> g_kmMutexNumber{0};

void publish(FactoryPtr factory) {
    std::atomic_store(&holder().kryAlgFactoryPtr, retain(std::move(factory)));
    g_factoryReady.store(true);
}

}  // namespace

void KMFactoryHolderLoad() {
    retained();
    holder();
}

std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> KMQAX_GetAlgorithmFactory() noexcept {
    return std::atomic_load(&holder().kryAlgFactoryPtr);
}

int KMQAX_GetProviderMode() noexcept { return kryProviderMode.load(); }

int KMQAX_GetKMMutexNumber() noexcept { return g_kmMutexNumber.load(); }

int KMQAX_InitAlgorithmFactory() {
    KM_TRACE_SCOPE("KMQAX_InitAlgorithmFactory()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!g_factoryReady.load()) {
            auto factory = std::make_shared<ZEPKRYCompositeAlgorithmFactory>();
            factory->attachImpl(ZEPKRYAttachInfo::SOFTWARE(false, false, 0));
            publish(factory);
            debugLogNote("KMQAX_InitAlgorithmFactory 0100, AlgFactoryImpl is ZEPKRYAttachInfo::SOFTWARE()");
        }
        if (g_kmMutexNumber.load() == 0) g_kmMutexNumber.store(ZEPKM_CreateMutexSem());
        return ZEPKM_OK;
    });
}

int KMQAX_SetCryptoInfo(const ZEPKM_CryptoInfo* info) {
    KM_TRACE_SCOPE("KMQAX_SetCryptoInfo()");
    if (!info) return ZEPKM_ERR_NULL_PARAMETER;
    const bool fips = info->fips == 1;
    // A failed FIPS request gives 152 without the dump; any other failure is
    // dumped after its mapping.
    auto onException = [fips](ZEPException& e) noexcept {
        if (fips) return ZEPKM_ERR_FIPS_NOT_SUPPORTED;
        try {
            const int code = KMQAX_GetErrorCode(e);
            KMQAX_DumpException(e);
            return code;
        } catch (...) {
            return KMQAX_MapErrorNumber(e.getError());
        }
    };
    return KMQAX_CatchFrame([&]() -> int {
        // Build and attach aside; the working factory stays until this one works.
        auto factory = std::make_shared<ZEPKRYCompositeAlgorithmFactory>();
        int mode;
        switch (info->provider) {
            case 2:
                debugLogNote("KMQAX_SetCryptoInfo(1 args) 0010 attach NUX");
                if (fips) {
                    factory->attachImpl(ZEPKRYAttachInfo::NUX(false, true, false, 0, nullptr));
                    mode = KMQAX_PROVIDER_FIPS;
                } else {
                    try {
                        factory->attachImpl(ZEPKRYAttachInfo::NUX(false, false, false, 0, nullptr));
                    } catch (...) {
                        // Should attaching NUX alone be refused, the
                        // fallback to the default provider stands in, still
                        // without FIPS restrictions.
                        factory->attachImpl(ZEPKRYAttachInfo::NUX(true, false, false, 0, nullptr));
                    }
                    mode = KMQAX_PROVIDER_NUX;
                }
                break;
            case 1:
                debugLogNote("KMQAX_SetCryptoInfo(1 args) 0020 attach BSAFE");
                factory->attachImpl(ZEPKRYAttachInfo::BSAFE(false));
                mode = KMQAX_PROVIDER_BSAFE;
                break;
            case 0:
                debugLogNote("KMQAX_SetCryptoInfo(1 args) 0030 attach SOFTWARE (system default)");
                if (fips) {
                    factory->attachImpl(ZEPKRYAttachInfo::NUX(true, true, false, 0, nullptr));
                    mode = KMQAX_PROVIDER_FIPS;
                } else {
                    factory->attachImpl(ZEPKRYAttachInfo::SOFTWARE(false, false, 0));
                    mode = KMQAX_PROVIDER_SOFTWARE;
                }
                break;
            default:
                return ZEPKM_ERR_PARAMETER;
        }
        publish(factory);
        kryProviderMode.store(mode);
        return ZEPKM_OK;
    }, onException);
}

int KMQAX_IsKRBGenerationAllowed(ZEPKM_CryptoAlgorithm) {
    KM_TRACE_SCOPE("KMQAX_IsKRBGenerationAllowed()");
    return 0;
}

uint32_t KMQAX_GetMaxCryptoKeySize(ZEPKM_CryptoAlgorithm algorithm) {
    KM_TRACE_SCOPE("KMQAX_GetMaxCryptoKeySize()");
    const uint32_t code = static_cast<uint32_t>(algorithm);
    const bool unlimited = code == 1 || code == 2 || (code >= 4 && code <= 7);
    const uint32_t size = unlimited ? 0xFFFFFFFFu : 0u;
    debugLogNotef("alg=%d, returnValue=%u", algorithm, size);
    return size;
}
