/* The item records as a C caller sees them: layouts (LP64), the exported
   initialisers and releasers, and which of them the library exports. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zepkm.h"

/* Counts over all three groups of checks; failed alone decides the exit status. */
static int passed;
static int failed;

/* Reports and goes on, so a single wrong offset does not hide the others. The text is printed only
   on failure. */
static void check(int ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

/* One row of the layout table: the compiler's figure for a field or record beside the figure
   written down by hand. */
struct Layout {
    const char* name;
    size_t actual;
    size_t expected;
};

/* Expands to a braced initialiser, so it is usable only inside the table. The stringised parts
   join into one name, such as "ZEPKM_DNItem.commonName". */
#define OFF(type, field, offset) {#type "." #field, offsetof(type, field), offset}
/* The size row catches what the offsets cannot: a field added at the end, or changed padding after
   the last one. */
#define SIZE(type, size) {"sizeof " #type, sizeof(type), size}

/* The expected figures are literals on purpose, since computing them from the header would make
   the test agree with any change. A field inserted in a record shifts those behind it, so several
   rows fail together. Pointers take 8 bytes: with 4-byte pointers organizationUnit would sit at 4
   instead of 8. In ZEPKM_CertExtensions the offsets 16, 36 and 56 leave 20 bytes each for present
   and critical. */
static const struct Layout kLayouts[] = {
    OFF(ZEPKM_DNItem, commonName, 0), OFF(ZEPKM_DNItem, organizationUnit, 8),
    OFF(ZEPKM_DNItem, organization, 16), OFF(ZEPKM_DNItem, locality, 24),
    OFF(ZEPKM_DNItem, stateOrProvince, 32), OFF(ZEPKM_DNItem, postalCode, 40),
    OFF(ZEPKM_DNItem, country, 48), OFF(ZEPKM_DNItem, emailAddress, 56),
    OFF(ZEPKM_DNItem, domainComponent, 64), OFF(ZEPKM_DNItem, reservedText, 72),
    OFF(ZEPKM_DNItem, dnString, 80), OFF(ZEPKM_DNItem, derName, 88),
    OFF(ZEPKM_DNItem, derNameLen, 96), SIZE(ZEPKM_DNItem, 104),

    OFF(ZEPKM_CertItem, derCert, 0), OFF(ZEPKM_CertItem, derCertLen, 8),
    OFF(ZEPKM_CertItem, version, 12), OFF(ZEPKM_CertItem, keySize, 16),
    OFF(ZEPKM_CertItem, serialNumber, 24), OFF(ZEPKM_CertItem, issuer, 32),
    OFF(ZEPKM_CertItem, subject, 40), OFF(ZEPKM_CertItem, notBefore, 48),
    OFF(ZEPKM_CertItem, notAfter, 56), OFF(ZEPKM_CertItem, signature, 64),
    OFF(ZEPKM_CertItem, signatureLen, 72), OFF(ZEPKM_CertItem, sigAlgId, 80),
    OFF(ZEPKM_CertItem, sigAlgIdLen, 88), OFF(ZEPKM_CertItem, sigAlgOid, 96),
    OFF(ZEPKM_CertItem, sigAlgName, 104), OFF(ZEPKM_CertItem, issuerUniqueIdPresent, 112),
    OFF(ZEPKM_CertItem, subjectUniqueIdPresent, 116), OFF(ZEPKM_CertItem, extensionsPresent, 120),
    OFF(ZEPKM_CertItem, publicKeyInfo, 128), OFF(ZEPKM_CertItem, publicKeyInfoLen, 136),
    OFF(ZEPKM_CertItem, extensions, 144), SIZE(ZEPKM_CertItem, 152),

    OFF(ZEPKM_CertExtensions, derExtensions, 0), OFF(ZEPKM_CertExtensions, derExtensionsLen, 8),
    OFF(ZEPKM_CertExtensions, count, 12), OFF(ZEPKM_CertExtensions, present, 16),
    OFF(ZEPKM_CertExtensions, critical, 36), OFF(ZEPKM_CertExtensions, extList, 56),
    SIZE(ZEPKM_CertExtensions, 64),

    OFF(ZEPKM_CertExtItem, derExtension, 0), OFF(ZEPKM_CertExtItem, derExtensionLen, 8),
    OFF(ZEPKM_CertExtItem, value, 16), OFF(ZEPKM_CertExtItem, valueLen, 24),
    OFF(ZEPKM_CertExtItem, oid, 32), OFF(ZEPKM_CertExtItem, oidName, 40),
    OFF(ZEPKM_CertExtItem, critical, 48), SIZE(ZEPKM_CertExtItem, 56),

    OFF(ZEPKM_CertReqItem, derCertReq, 0), OFF(ZEPKM_CertReqItem, derCertReqLen, 8),
    OFF(ZEPKM_CertReqItem, signature, 16), OFF(ZEPKM_CertReqItem, signatureLen, 24),
    OFF(ZEPKM_CertReqItem, sigAlgId, 32), OFF(ZEPKM_CertReqItem, sigAlgIdLen, 40),
    OFF(ZEPKM_CertReqItem, sigAlgOid, 48), OFF(ZEPKM_CertReqItem, sigAlgName, 56),
    OFF(ZEPKM_CertReqItem, certReqInfo, 64), SIZE(ZEPKM_CertReqItem, 72),

    OFF(ZEPKM_CertReqInfoItem, derCertReqInfo, 0), OFF(ZEPKM_CertReqInfoItem, derCertReqInfoLen, 8),
    OFF(ZEPKM_CertReqInfoItem, keySize, 12), OFF(ZEPKM_CertReqInfoItem, subject, 16),
    OFF(ZEPKM_CertReqInfoItem, publicKeyInfo, 24), OFF(ZEPKM_CertReqInfoItem, publicKeyInfoLen, 32),
    OFF(ZEPKM_CertReqInfoItem, attributes, 40), OFF(ZEPKM_CertReqInfoItem, attributesLen, 48),
    SIZE(ZEPKM_CertReqInfoItem, 56),

    OFF(ZEPKM_EPKIItem, derEpki, 0), OFF(ZEPKM_EPKIItem, derEpkiLen, 8),
    OFF(ZEPKM_EPKIItem, algId, 16), OFF(ZEPKM_EPKIItem, algIdLen, 24),
    OFF(ZEPKM_EPKIItem, algParams, 32), OFF(ZEPKM_EPKIItem, algParamsLen, 40),
    OFF(ZEPKM_EPKIItem, algOid, 48), OFF(ZEPKM_EPKIItem, algName, 56), SIZE(ZEPKM_EPKIItem, 64),

    OFF(ZEPKM_PrivKeyInfoItem, derPrivKeyInfo, 0), OFF(ZEPKM_PrivKeyInfoItem, derPrivKeyInfoLen, 8),
    OFF(ZEPKM_PrivKeyInfoItem, infoType, 12), OFF(ZEPKM_PrivKeyInfoItem, version, 16),
    OFF(ZEPKM_PrivKeyInfoItem, keySize, 24), OFF(ZEPKM_PrivKeyInfoItem, algId, 32),
    OFF(ZEPKM_PrivKeyInfoItem, algIdLen, 40), OFF(ZEPKM_PrivKeyInfoItem, algOid, 48),
    OFF(ZEPKM_PrivKeyInfoItem, algName, 56), OFF(ZEPKM_PrivKeyInfoItem, privateKey, 64),
    OFF(ZEPKM_PrivKeyInfoItem, privateKeyLen, 72), OFF(ZEPKM_PrivKeyInfoItem, extra, 80),
    OFF(ZEPKM_PrivKeyInfoItem, extraLen, 88), OFF(ZEPKM_PrivKeyInfoItem, reserved, 96),
    SIZE(ZEPKM_PrivKeyInfoItem, 104),

    OFF(ZEPKM_KeyItem, reserved, 0), OFF(ZEPKM_KeyItem, label, 8), OFF(ZEPKM_KeyItem, keySize, 16),
    OFF(ZEPKM_KeyItem, hasPrivateKey, 20), OFF(ZEPKM_KeyItem, hasCertificate, 24),
    OFF(ZEPKM_KeyItem, isCrl, 28), OFF(ZEPKM_KeyItem, isTrusted, 32), OFF(ZEPKM_KeyItem, isDefault, 36),
    OFF(ZEPKM_KeyItem, epki, 40), OFF(ZEPKM_KeyItem, crl, 48), OFF(ZEPKM_KeyItem, crlLen, 56),
    OFF(ZEPKM_KeyItem, certList, 64), SIZE(ZEPKM_KeyItem, 72),

    OFF(ZEPKM_ReqKeyItem, recordVersion, 0), OFF(ZEPKM_ReqKeyItem, label, 8),
    OFF(ZEPKM_ReqKeyItem, keySize, 16), OFF(ZEPKM_ReqKeyItem, reqFlags, 20),
    OFF(ZEPKM_ReqKeyItem, certReq, 24), OFF(ZEPKM_ReqKeyItem, epki, 32),
    OFF(ZEPKM_ReqKeyItem, extra, 40), OFF(ZEPKM_ReqKeyItem, extraLen, 48), SIZE(ZEPKM_ReqKeyItem, 56),

    OFF(ZEPKM_CertItemList, item, 0), OFF(ZEPKM_CertItemList, next, 8), SIZE(ZEPKM_CertItemList, 16),
    OFF(ZEPKM_CertExtItemList, item, 0), OFF(ZEPKM_CertExtItemList, next, 8),
    SIZE(ZEPKM_CertExtItemList, 16),
    OFF(ZEPKM_KeyItemList, item, 0), OFF(ZEPKM_KeyItemList, next, 8), SIZE(ZEPKM_KeyItemList, 16),
    OFF(ZEPKM_ReqKeyItemList, item, 0), OFF(ZEPKM_ReqKeyItemList, next, 8),
    SIZE(ZEPKM_ReqKeyItemList, 16),
    OFF(ZEPKM_LabelList, label, 0), OFF(ZEPKM_LabelList, next, 8), SIZE(ZEPKM_LabelList, 16),

    OFF(ZEPKM_ItemAttribute, type, 0), OFF(ZEPKM_ItemAttribute, value, 8),
    OFF(ZEPKM_ItemAttribute, length, 16), SIZE(ZEPKM_ItemAttribute, 24),

    OFF(ZEPKM_ExtensionRequest, ca, 0), OFF(ZEPKM_ExtensionRequest, san_emailaddr, 8),
    OFF(ZEPKM_ExtensionRequest, san_ipaddr, 16), OFF(ZEPKM_ExtensionRequest, san_dnsaddr, 24),
    OFF(ZEPKM_ExtensionRequest, ku, 32), OFF(ZEPKM_ExtensionRequest, eku, 40),
    OFF(ZEPKM_ExtensionRequest, policy, 48), OFF(ZEPKM_ExtensionRequest, reserved, 56),
    OFF(ZEPKM_ExtensionRequest, der, 64), OFF(ZEPKM_ExtensionRequest, derLen, 72),
    SIZE(ZEPKM_ExtensionRequest, 80), SIZE(ZEPKM_CertExtReqItem, 80),
};

static void checkLayouts(void) {
    char what[160];
    size_t i;
    /* The count comes from the table itself, so a new row is checked without touching this loop. */
    for (i = 0; i < sizeof kLayouts / sizeof kLayouts[0]; ++i) {
        /* The message is built for passing rows too, because check takes a finished text. snprintf
           cuts a long one to the buffer and still terminates it. */
        snprintf(what, sizeof what, "%s is %zu, expected %zu", kLayouts[i].name, kLayouts[i].actual,
                 kLayouts[i].expected);
        check(kLayouts[i].actual == kLayouts[i].expected, what);
    }
}

/* Every call returns a separate heap block, so each pointer field set from it is one more block
   the releasers have to free. The fill makes the contents defined and non-zero. */
static unsigned char* bytes(size_t n) {
    unsigned char* p = malloc(n);
    memset(p, 0xA5, n);
    return p;
}

/* A record built by a C caller from the C heap is released whole by the
   exported releasers (the sanitizer build reports any leak). */
static void checkReleasers(void) {
    /* The records themselves come from malloc, not the stack, because the releasers free the
       record along with what it points at. Nothing in this function calls free. */
    ZEPKM_KeyItem* key = malloc(sizeof *key);
    ZEPKM_KeyItemList* keys = malloc(sizeof *keys);
    ZEPKM_ReqKeyItem* req = malloc(sizeof *req);
    ZEPKM_LabelList* labels = malloc(sizeof *labels);

    /* Fills the record with non-zero bytes first. Fresh heap memory may happen to be zero, and
       then the check below would pass even if the initialiser did nothing. */
    memset(key, 0x5A, sizeof *key);
    /* Takes the address of the pointer, not the record. */
    ZEPKM_InitKeyItem(&key);
    check(key->label == NULL && key->epki == NULL && key->certList == NULL && key->crlLen == 0,
          "ZEPKM_InitKeyItem zeroes the record");
    /* The strings are duplicated because a literal could not be passed to free. */
    key->label = strdup("key");
    /* calloc leaves the fields not set here, such as algId and algName, null, so the releaser
       meets a partly filled record and no stray pointers. */
    key->epki = calloc(1, sizeof *key->epki);
    key->epki->derEpki = bytes(32);
    key->epki->derEpkiLen = 32;
    key->epki->algOid = strdup("1.2.840.113549.1.5.13");
    key->crl = bytes(8);
    key->crlLen = 8;
    key->certList = calloc(1, sizeof *key->certList);
    key->certList->item = calloc(1, sizeof(ZEPKM_CertItem));
    key->certList->item->derCert = bytes(64);
    key->certList->item->derCertLen = 64;
    key->certList->item->serialNumber = strdup("01");
    keys->item = key;
    keys->next = NULL;
    /* One call has to release the list node, the key item and everything nested in it: the
       encrypted key, the revocation list bytes and the certificate list with its item. Both key
       and keys dangle afterwards. */
    ZEPKM_FreeKeyItemList(keys);

    /* Zeroed by hand this time, so the releaser is also tried on a record that never went through
       an initialiser. epki stays null and covers the absent case. */
    memset(req, 0, sizeof *req);
    req->label = strdup("request");
    req->extra = bytes(4);
    req->extraLen = 4;
    req->certReq = calloc(1, sizeof *req->certReq);
    req->certReq->derCertReq = bytes(16);
    req->certReq->derCertReqLen = 16;
    /* Puts an allocation two records below the request, reached only through certReq and
       certReqInfo. A releaser that stopped one level early would leak the attributes. */
    req->certReq->certReqInfo = calloc(1, sizeof *req->certReq->certReqInfo);
    req->certReq->certReqInfo->attributes = bytes(2);
    req->certReq->certReqInfo->attributesLen = 2;
    ZEPKM_FreeReqKeyItem(req);

    labels->label = strdup("one");
    labels->next = malloc(sizeof *labels);
    /* The second node has no label, so the list releaser is tried both on a list longer than one
       and on a null label. */
    labels->next->label = NULL;
    labels->next->next = NULL;
    ZEPKM_FreeLabelList(labels);

    /* Null arguments must be accepted; a crash here would end the program before the summary. */
    ZEPKM_FreeKeyItem(NULL);
    ZEPKM_FreeLabelList(NULL);
    ZEPKM_InitKeyItem(NULL);
    /* This check cannot fail. It counts a pass for having got this far, since the releasers return
       nothing that could be compared. */
    check(1, "releasers from C");
}

static void checkExports(void) {
    /* Looked up by name at run time, so a missing export is a counted failure and not a link error
       that stops the whole test from being built. */
    static const char* const exported[] = {
        "ZEPKM_InitDNItem", "ZEPKM_InitCertItem", "ZEPKM_InitPrivKeyInfoItem", "ZEPKM_InitKeyItem",
        "ZEPKM_InitEPKIItem", "ZEPKM_InitReqKeyItem", "ZEPKM_FreeDNItem", "ZEPKM_FreeCertItem",
        "ZEPKM_FreeCertReqInfoItem", "ZEPKM_FreeCertReqItem", "ZEPKM_FreeEPKIItem",
        "ZEPKM_FreePrivKeyInfoItem", "ZEPKM_FreeKeyItem", "ZEPKM_FreeReqKeyItem",
        "ZEPKM_FreeCertItemList", "ZEPKM_FreeKeyItemList", "ZEPKM_FreeReqKeyItemList",
        "ZEPKM_FreeLabelList"};
    /* These must stay hidden, so the test cannot call them directly. ZEPKM_FreeCertReqInfoItem and
       ZEPKM_FreeCertReqItem are exported while their initialisers are listed here, which is why a
       C caller zeroes those two records itself, as checkReleasers does with calloc. A function
       whose visibility changes has to move from one list to the other. */
    static const char* const internal[] = {
        "ZEPKM_InitCertReqInfoItem", "ZEPKM_InitCertReqItem", "ZEPKM_InitCertExtensions",
        "ZEPKM_InitCertExtItem", "ZEPKM_FreeCertExtensions", "ZEPKM_FreeCertExtItem",
        "ZEPKM_FreeCertExtItemList"};
    char what[160];
    size_t i;
    for (i = 0; i < sizeof exported / sizeof exported[0]; ++i) {
        snprintf(what, sizeof what, "%s is exported", exported[i]);
        /* RTLD_DEFAULT searches the program and the libraries loaded with it, so the library has
           to be linked in as a shared object for its names to be found. */
        check(dlsym(RTLD_DEFAULT, exported[i]) != NULL, what);
    }
    for (i = 0; i < sizeof internal / sizeof internal[0]; ++i) {
        snprintf(what, sizeof what, "%s is not exported", internal[i]);
        /* The search covers every object in the global scope, so this also fails if some other
           loaded library exports the same name. */
        check(dlsym(RTLD_DEFAULT, internal[i]) == NULL, what);
    }
}

int main(void) {
    checkLayouts();
    checkReleasers();
    checkExports();
    printf("%d passed, %d failed\n", passed, failed);
    /* Returns 1 and not the count: an exit status keeps only 8 bits, so 256 failures would read as
       success. */
    return failed ? 1 : 0;
}
