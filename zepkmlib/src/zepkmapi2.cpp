// Exports: crypto provider, FIPS switch, capability queries, random text and
// password strength.
#define KM_TRACE_UNIT "zepkmapi2"
#include "kmcrypto.h"
#include "kmframe.h"
#include "kmrandom.h"
#include "zepmutex.h"

namespace {

// Directions of ZEPKM_SetFIPSOn that last succeeded; guarded by its lock.
bool g_fipsOnDone = false;
// At most one of the two flags is true, since a success in one direction clears the other; both
// are false until the first success.
bool g_fipsOffDone = false;

ZEPMutex& fipsLock() {
    static ZEPMutex lock;
    return lock;
}

// Goes through the exported function, so its parameter checks apply to these settings as well.
int setCrypto(unsigned char fips, unsigned char provider) {
    ZEPKM_CryptoInfo info{fips, provider};
    return ZEPKM_SetCryptoInfo(&info);
}

}  // namespace

extern "C" ZEPKM_API int ZEPKM_SetCryptoInfo(const ZEPKM_CryptoInfo* info) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_SetCryptoInfo");
        // The range test relies on ZEPKM_PROVIDER_NUX being the highest provider value accepted.
        if (!info || info->provider > ZEPKM_PROVIDER_NUX) return ZEPKM_ERR_PARAMETER;
        if (info->fips == 1 && info->provider == ZEPKM_PROVIDER_BSAFE) return ZEPKM_ERR_FIPS_CONFLICT_SETTING;
        return KMQAX_SetCryptoInfo(info);
    });
}

// A direction counts as done only once it succeeded and while the selector
// still shows it, so on, off, on ends with FIPS on.
extern "C" ZEPKM_API int ZEPKM_SetFIPSOn(int on) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_SetFIPSOn");
        KM_TRACE_INFO("on", on != 0);
        int rc = KMQAX_CatchFrame([&]() -> int {
            ZEPMutexLock hold(fipsLock());
            // ZEPKM_SetCryptoInfo can change the provider without touching the flags, so the live
            // mode is read too: after a successful on and a direct switch away from FIPS, the next
            // on finds g_fipsOnDone true but fipsNow false and sets FIPS again.
            const bool fipsNow = KMQAX_GetProviderMode() == KMQAX_PROVIDER_FIPS;
            if (on) {
                if (g_fipsOnDone && fipsNow) return ZEPKM_OK;
                int r = setCrypto(1, ZEPKM_PROVIDER_NUX);
                if (r == 0) {
                    g_fipsOnDone = true;
                    g_fipsOffDone = false;
                }
                return r;
            }
            // The first off call sets the provider even when the mode is already not FIPS, because
            // g_fipsOffDone is still false.
            if (g_fipsOffDone && !fipsNow) return ZEPKM_OK;
            int r = setCrypto(0, ZEPKM_PROVIDER_NUX);
            // BSAFE is the second choice for off; if it fails too, its code is the one returned.
            // The on branch has no such fallback because ZEPKM_SetCryptoInfo refuses BSAFE with
            // FIPS.
            if (r != 0) r = setCrypto(0, ZEPKM_PROVIDER_BSAFE);
            if (r == 0) {
                g_fipsOffDone = true;
                g_fipsOnDone = false;
            }
            return r;
        });
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

extern "C" ZEPKM_API int ZEPKM_IsKRBGenerationAllowed(ZEPKM_CryptoAlgorithm algorithm) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_IsKRBGenerationAllowed(ZEPKM_CryptoAlgorithm alg)");
        return KMQAX_IsKRBGenerationAllowed(algorithm);
    });
}

extern "C" ZEPKM_API uint32_t ZEPKM_GetMaxCryptoKeySize(ZEPKM_CryptoAlgorithm algorithm) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GetMaxCryptoKeySize(ZEPKM_CryptoAlgorithm alg)");
        return KMQAX_GetMaxCryptoKeySize(algorithm);
    });
}

extern "C" ZEPKM_API int ZEPKM_GenerateRandomData(int length, char* text) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_GenerateRandomData");
        if (!text) return ZEPKM_ERR_NULL_PARAMETER;
        // Checked before the cast below, which would turn -1 into the largest size_t value; a
        // length of 0 is passed on.
        if (length < 0) return ZEPKM_ERR_PARAMETER;
        return KMQAX_CatchFrame([&]() -> int {
            KMQAX_GenerateRandomText(static_cast<size_t>(length), text);
            return ZEPKM_OK;
        });
    });
}

extern "C" ZEPKM_API int ZEPKM_CheckPasswordStrength(const char* password) {
    return KMExportGuard([&] {
        KM_TRACE_SCOPE("ZEPKM_CheckPasswordStrength");
        // A null password gives ZEPKM_OK without a strength check.
        if (!password) return ZEPKM_OK;
        return KMQAX_CheckPasswordStrength(password);
    });
}
