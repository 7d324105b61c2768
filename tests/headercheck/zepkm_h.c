/* The public header on its own in a C unit: the codes are constants. */
#include "zepkm.h"

int zepkm_header_check(int rc);

int zepkm_header_check(int rc) {
    static const int codes[] = {ZEPKM_OK, ZEPKM_ERR_UNKNOWN, ZEPKM_ERR_INVALID_CERT_DATE};
    switch (rc) {
        case ZEPKM_ERR_INVALID_DB_HANDLE:
            return codes[1];
        default:
            return (int)sizeof codes + ZEPKM_ERROR_COUNT;
    }
}
