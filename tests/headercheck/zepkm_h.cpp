// The public header on its own in a C++ unit: the codes are constant ints,
// so a thrown code is caught as int.
#include "zepkm.h"

#include <type_traits>

static_assert(ZEPKM_ERR_UNKNOWN == 1 && ZEPKM_ERR_INVALID_CERT_DATE == ZEPKM_ERROR_COUNT, "codes");
static_assert(std::is_same<std::decay<decltype(ZEPKM_ERR_INVALID_DB_HANDLE)>::type, int>::value, "int codes");

int zepkm_header_check(int rc);

int zepkm_header_check(int rc) {
    try {
        if (rc == ZEPKM_OK) throw ZEPKM_ERR_NULL_PARAMETER;
    } catch (int thrown) {
        return thrown;
    }
    switch (rc) {
        case ZEPKM_ERR_INVALID_DB_HANDLE:
            return ZEPKM_ERR_UNKNOWN;
        default:
            return ZEPKM_strerror(rc) != nullptr ? rc : 0;
    }
}
