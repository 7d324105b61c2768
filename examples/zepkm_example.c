/* The example program: walks the library's main road. */
#include <stdio.h>

#include "zepkm.h"

int main(void) {
    printf("%d %s\n", 0, ZEPKM_strerror(0));
    printf("%d %s\n", ZEPKM_ERR_INVALID_DB_HANDLE, ZEPKM_strerror(ZEPKM_ERR_INVALID_DB_HANDLE));
    return 0;
}
