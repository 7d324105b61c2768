/* The example program: walks the library's main road. It creates a key
   database with the default trusted CA certificates, stashes its password,
   closes it, opens it again with the password read back from the stash,
   changes the password, looks at the items the database holds (labels, the
   first item, the default key) and renames a CA and back, makes a key store
   in memory and removes the database. It works in the current folder. */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zepkm.h"

static const char* const kTraceFile = "zepkm_example.trc";
static const char* const kKeyDb = "example.kdb";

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

/* Prints a step and the name of its result; returns the result. */
static int step(const char* what, int rc) {
    printf("%-44s %s\n", what, ZEPKM_strerror(rc));
    return rc;
}

static const char* keystoreName(int type) {
    switch (type) {
    case 1: return "key database";
    case 8: return "key database (format 6)";
    case 5: return "PKCS #12 file (older format) or other store";
    case 9: return "PKCS #12 file";
    default: return "none";
    }
}

/* Reads the password out of a stash file (docs/stash-format.md) into out,
   which holds outSize bytes: 0, or -1 when the file is not a sound stash. */
static int readStash(const char* path, char* out, size_t outSize) {
    enum { kMaxFile = 64 + 65536 + 256 };
    unsigned char* file = malloc(kMaxFile);
    unsigned char digest[32], input[20], block[32];
    size_t size, n, area, i, k;
    int rc = -1;
    FILE* f = fopen(path, "rb");
    if (!file || !f) goto done;
    size = fread(file, 1, kMaxFile, f);
    if (size < 64 || memcmp(file, "ZEPSTASH", 8) != 0 || file[8] != 1 || file[10] || file[11]) goto done;
    n = (size_t)file[12] << 24 | (size_t)file[13] << 16 | (size_t)file[14] << 8 | file[15];
    if (file[9] == 1) area = (n / 256 + 1) * 256;
    else if (file[9] == 2) area = n;
    else goto done;
    if (n > 65535 || size != 64 + area || n >= outSize) goto done;
    if (!EVP_Digest(file, 32 + area, digest, NULL, EVP_sha256(), NULL) || memcmp(digest, file + 32 + area, 32) != 0)
        goto done;
    memcpy(input, file + 16, 16);
    for (k = 0; k * 32 < n; ++k) {
        input[16] = (unsigned char)(k >> 24);
        input[17] = (unsigned char)(k >> 16);
        input[18] = (unsigned char)(k >> 8);
        input[19] = (unsigned char)k;
        if (!EVP_Digest(input, sizeof input, block, NULL, EVP_sha256(), NULL)) goto done;
        for (i = 0; i < 32 && k * 32 + i < n; ++i) out[k * 32 + i] = (char)(file[32 + k * 32 + i] ^ block[i]);
    }
    out[n] = '\0';
    rc = 0;
done:
    if (f) fclose(f);
    if (file) OPENSSL_cleanse(file, kMaxFile);
    OPENSSL_cleanse(block, sizeof block);
    free(file);
    return rc;
}

/* The labels (how many, the first three), the first item, the default key,
   and a rename of the first CA and back. */
static void showItems(ZEPKM_DB_HANDLE handle) {
    ZEPKM_LabelList *labels = NULL, *node;
    ZEPKM_KeyItem* item = NULL;
    int count = 0, shown = 0;
    if (step("  list its labels", ZEPKM_GetKeyDbLabelList(handle, &labels)) != ZEPKM_OK) return;
    for (node = labels; node; node = node->next) ++count;
    printf("  %d labels; the first three:\n", count);
    for (node = labels; node && shown < 3; node = node->next, ++shown) printf("    %s\n", node->label);
    if (labels && step("  fetch the first by its label", ZEPKM_GetKeyItemByLabel(handle, labels->label, &item)) == 0) {
        printf("  \"%s\": a %u-bit key, %s\n", item->label, (unsigned)item->keySize,
               item->isTrusted ? "trusted" : "not trusted");
        ZEPKM_FreeKeyItem(item);
        item = NULL;
    }
    if (step("  fetch the default key", ZEPKM_GetDefaultKeyItem(handle, &item)) == ZEPKM_OK) {
        printf("  the default key: %s\n", item ? item->label : "none");
        ZEPKM_FreeKeyItem(item);
    }
    if (labels) {
        step("  rename the first CA \"example CA\"", ZEPKM_SetKeyLabel(handle, labels->label, "example CA"));
        step("  and back", ZEPKM_SetKeyLabel(handle, "example CA", labels->label));
    }
    ZEPKM_FreeLabelList(labels);
}

int main(void) {
    static const int codes[] = {ZEPKM_OK, ZEPKM_ERR_PARAMETER, ZEPKM_ERR_NULL_PARAMETER,
                                ZEPKM_ERR_INVALID_DB_HANDLE, ZEPKM_ERR_FIPS_NOT_SUPPORTED};
    char text[17], password[33], newPassword[33], stashed[129];
    char stashFile[64];
    ZEPKM_DB_HANDLE handle = 0, memory = 0;
    time_t expiry = 0;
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

    /* The key database's passwords are random texts of 32 characters. */
    printf("key database %s:\n", kKeyDb);
    if (step("  make a password", ZEPKM_GenerateRandomData(32, password)) != ZEPKM_OK) return 1;
    if (step("  create it with the default CAs", ZEPKM_CreateNewKeyDb(kKeyDb, password, 0, &handle)) != ZEPKM_OK)
        return 1;
    printf("  handle %u, %s\n", (unsigned)handle, keystoreName(ZEPKM_GetKeystoreType(handle)));
    step("  stash its password", ZEPKM_StashKeyDbPwd(kKeyDb, password));
    if (ZEPKM_GetKeyDbPwdStashFileName(kKeyDb, stashFile) == ZEPKM_OK) printf("  the stash is %s\n", stashFile);
    step("  close it", ZEPKM_CloseKeyDb(handle));

    if (readStash(stashFile, stashed, sizeof stashed) != 0) {
        printf("  the stash could not be read\n");
        return 1;
    }
    printf("  read the password back from the stash: %s\n", strcmp(stashed, password) == 0 ? "the same" : "another");
    if (step("  open it with the stashed password", ZEPKM_OpenKeyDb2(kKeyDb, stashed, &handle)) == ZEPKM_OK) {
        printf("  handle %u, %s\n", (unsigned)handle, keystoreName(ZEPKM_GetKeystoreType(handle)));
        step("  close it", ZEPKM_CloseKeyDb(handle));
    }

    ZEPKM_GenerateRandomData(32, newPassword);
    rc = step("  change the password, expiry in 90 days",
              ZEPKM_ChangeKeyDbPwd2(kKeyDb, stashed, newPassword, time(NULL) + 90L * 24 * 3600));
    if (rc == ZEPKM_OK && step("  read the expiry", ZEPKM_GetKeyDbPwdExpireTime(kKeyDb, newPassword, &expiry)) == 0) {
        char day[32];
        struct tm parts;
        strftime(day, sizeof day, "%Y-%m-%d", gmtime_r(&expiry, &parts));
        printf("  the password expires on %s (UTC)\n", day);
    }
    if (readStash(stashFile, stashed, sizeof stashed) == 0)
        printf("  the stash holds the new password: %s\n", strcmp(stashed, newPassword) == 0 ? "yes" : "no");
    step("  the old password opens it no more", ZEPKM_OpenKeyDb2(kKeyDb, password, &handle));
    if (step("  open it with the new password", ZEPKM_OpenKeyDb2(kKeyDb, newPassword, &handle)) == ZEPKM_OK) {
        showItems(handle);
        step("  close it", ZEPKM_CloseKeyDb(handle));
    }

    printf("key store in memory:\n");
    if (step("  create it with the default CAs", ZEPKM_CreateNewKeyDbData(newPassword, 1, &memory)) == ZEPKM_OK) {
        printf("  handle %u, %s\n", (unsigned)memory, keystoreName(ZEPKM_GetKeystoreType(memory)));
        step("  close it (its contents go)", ZEPKM_CloseKeyDb(memory));
    }

    step("remove the key database and its companions", ZEPKM_RemoveKeyDb(kKeyDb));
    printf("  %s is %s, %s is %s\n", kKeyDb, ZEPKM_IsFilePresent(kKeyDb) ? "still there" : "gone", stashFile,
           ZEPKM_IsFilePresent(stashFile) ? "still there" : "gone");

    OPENSSL_cleanse(password, sizeof password);
    OPENSSL_cleanse(newPassword, sizeof newPassword);
    OPENSSL_cleanse(stashed, sizeof stashed);
    ZEPKM_StopTrace();
    printf("trace records written: %ld\n", countLines(kTraceFile));
    ZEPKM_CleanAll();
    return 0;
}
