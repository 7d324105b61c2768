/* The public header from C, against the shared library. */
#include <stdio.h>
#include <string.h>

#include "zepkm.h"

/* A failed CHECK only counts here and the run goes on, so one run reports all failures. */
static int failures = 0;

/* The do-while makes the macro a single statement, so it can be the body of an unbraced for, as
   below. */
#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

int main(void) {
    /* Room for 32 characters and the terminating NUL, which the strlen check relies on. */
    char text[33];
    ZEPKM_CryptoInfo info = {1, ZEPKM_PROVIDER_BSAFE};
    char* copy;
    int i;

    CHECK(ZEPKM_OK == 0 && ZEPKM_ERR_INVALID_DB_HANDLE == 100 && ZEPKM_ERR_INVALID_CERT_DATE == 178);
    CHECK(strcmp(ZEPKM_strerror(ZEPKM_ERR_NULL_PARAMETER), "ZEPKM_ERR_NULL_PARAMETER") == 0);
    /* A code without a name gives a printable string, not NULL. */
    CHECK(strcmp(ZEPKM_strerror(-5), "?") == 0);

    CHECK(ZEPKM_Init() == ZEPKM_OK);
    /* A repeated initialisation must succeed as well. */
    CHECK(ZEPKM_Init() == ZEPKM_OK);

    CHECK(ZEPKM_GenerateRandomData(32, text) == ZEPKM_OK);
    CHECK(strlen(text) == 32);
    /* The data must be printable ASCII, from space to tilde. */
    for (i = 0; i < 32; ++i) CHECK(text[i] >= 0x20 && text[i] <= 0x7E);
    CHECK(ZEPKM_GenerateRandomData(4, NULL) == ZEPKM_ERR_NULL_PARAMETER);
    CHECK(ZEPKM_GenerateRandomData(-1, text) == ZEPKM_ERR_PARAMETER);

    CHECK(ZEPKM_CheckPasswordStrength("short") == ZEPKM_ERR_PWD_TOO_SHORT);
    CHECK(ZEPKM_CheckPasswordStrength("Correct-Horse-9") == ZEPKM_OK);
    CHECK(ZEPKM_CheckPasswordStrength(NULL) == ZEPKM_OK);

    CHECK(ZEPKM_SetCryptoInfo(NULL) == ZEPKM_ERR_PARAMETER);
    CHECK(ZEPKM_SetCryptoInfo(&info) == ZEPKM_ERR_FIPS_CONFLICT_SETTING);
    CHECK(ZEPKM_GetMaxCryptoKeySize(4) == 0xFFFFFFFFu);
    CHECK(ZEPKM_IsKRBGenerationAllowed(1) == 0);

    copy = ZEPKM_Strdup("c");
    CHECK(copy != NULL && strcmp(copy, "c") == 0);
    /* The copy came from the library, so it goes back through the library's own release function. */
    ZEPKM_Free(copy);
    CHECK(strstr(zepkm2_SCCSInfo, "@(#)FileVersion:") != NULL);

    CHECK(ZEPKM_StopTrace() == 0);
    ZEPKM_CleanAll();
    /* After the cleanup the library must be able to start again. */
    CHECK(ZEPKM_Init() == ZEPKM_OK);

    printf("C interface: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
