// kmcrypto.h - the process-wide algorithm factory and the provider selector.
//
// Every core function that needs cryptography takes the factory once, at its
// start, and works with that copy: a provider change meanwhile replaces the
// process-wide factory but keeps the copy (and its OpenSSL library context)
// alive until the function lets go of it. (Factories that were current are
// in fact kept until process exit, one per provider choice: OpenSSL's
// per-thread state for a library context must not outlive the context.)
//
//     auto factory = KMQAX_GetAlgorithmFactory();
//     if (!factory) ZEP_THROW(ZEPException, ZEP_ERR_BAD_ARGUMENT, "");   // before ZEPKM_Init
//     OSSL_LIB_CTX* ctx = factory->getLibCtx();
//
// The provider selector (kryProviderMode) tells which provider the caller
// chose; the key-database, validation and certificate code tests it for
// KMQAX_PROVIDER_FIPS:
//     0 none chosen yet (ZEPKM_Init's software factory)
//     1 NUX in FIPS mode      2 NUX      3 BSAFE      4 the software provider
#ifndef KMCRYPTO_H
#define KMCRYPTO_H

#include <cstdint>
#include <memory>

#include "zepkm.h"
#include "zepkryfactory.h"

inline constexpr int KMQAX_PROVIDER_NONE = 0;
inline constexpr int KMQAX_PROVIDER_FIPS = 1;
inline constexpr int KMQAX_PROVIDER_NUX = 2;
inline constexpr int KMQAX_PROVIDER_BSAFE = 3;
inline constexpr int KMQAX_PROVIDER_SOFTWARE = 4;

// A copy of the current process-wide factory; null before the first
// ZEPKM_Init or ZEPKM_SetCryptoInfo.
std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> KMQAX_GetAlgorithmFactory() noexcept;
// The provider selector kryProviderMode.
int KMQAX_GetProviderMode() noexcept;
// The numbered mutex of the key-management state (0 until ZEPKM_Init made it).
int KMQAX_GetKMMutexNumber() noexcept;

// Builds the software factory unless a factory is already set, and makes the
// key-management mutex number: 0, or a mapped code.
int KMQAX_InitAlgorithmFactory();
// Builds a new factory with the chosen provider and swaps it in only when the
// provider attached; on failure the previous factory and selector stay.
int KMQAX_SetCryptoInfo(const ZEPKM_CryptoInfo* info);
int KMQAX_IsKRBGenerationAllowed(ZEPKM_CryptoAlgorithm algorithm);
uint32_t KMQAX_GetMaxCryptoKeySize(ZEPKM_CryptoAlgorithm algorithm);

#endif
