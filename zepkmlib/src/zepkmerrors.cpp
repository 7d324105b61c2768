// Error-code names, from the same list as the constants of zepkm.h.
#include "zepkm.h"

namespace {
#define ZEPKM_X_NAME(n, name) #name,
const char* const kErrorNames[ZEPKM_ERROR_COUNT + 1] = {"ZEPKM_OK", ZEPKM_ERROR_LIST(ZEPKM_X_NAME)};
#undef ZEPKM_X_NAME

#define ZEPKM_X_CHECK(n, name) static_assert(name == n);
ZEPKM_ERROR_LIST(ZEPKM_X_CHECK)
#undef ZEPKM_X_CHECK
}  // namespace

extern "C" ZEPKM_API const char* ZEPKM_strerror(int code) {
    if (code < 0 || code > ZEPKM_ERROR_COUNT) return "?";
    return kErrorNames[code];
}
