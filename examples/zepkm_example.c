/* The example program: walks the library's main road. */
#include <stdio.h>

#include "zepkm.h"

static const char* const kTraceFile = "zepkm_example.trc";

static long countLines(const char* path) {
    FILE* f = fopen(path, "r");
    long lines = 0;
    int c;
    if (!f) return -1;
    while ((c = fgetc(f)) != EOF)
        if (c == '\n') ++lines;
    fclose(f);
    return lines;
}

int main(void) {
    static const int codes[] = {ZEPKM_OK, ZEPKM_ERR_PARAMETER, ZEPKM_ERR_NULL_PARAMETER,
                                ZEPKM_ERR_INVALID_DB_HANDLE, ZEPKM_ERR_FIPS_NOT_SUPPORTED};
    char text[17];
    size_t i;
    int rc;

    rc = ZEPKM_Init();
    printf("initialise:            %s\n", ZEPKM_strerror(rc));
    if (rc != ZEPKM_OK) return 1;

    /* Every component and level, to a file of our choice. */
    rc = ZEPKM_StartTrace("example", kTraceFile, 3, 0);
    printf("trace to %s: %s\n", kTraceFile, ZEPKM_strerror(rc));

    rc = ZEPKM_GenerateRandomData(16, text);
    printf("random text:           \"%s\" (%s)\n", rc == ZEPKM_OK ? text : "", ZEPKM_strerror(rc));
    printf("password \"example\":    %s\n", ZEPKM_strerror(ZEPKM_CheckPasswordStrength("example")));
    printf("password \"Ex4mple-pw\": %s\n", ZEPKM_strerror(ZEPKM_CheckPasswordStrength("Ex4mple-pw")));

    printf("some error names:\n");
    for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) printf("  %3d %s\n", codes[i], ZEPKM_strerror(codes[i]));

    ZEPKM_StopTrace();
    printf("trace records written: %ld\n", countLines(kTraceFile));
    ZEPKM_CleanAll();
    return 0;
}
