// Item records handed to callers: their layouts, initialisers and
// releasers. Every releaser accepts null and releases what the record owns
// before the record itself; byte strings are wiped before they are freed.
#include <cstddef>
#include <cstdlib>

#define KM_TRACE_UNIT "zepkmdat"
#include "kmdebuglog.h"
#include "kmframe.h"
#include "zepkm.h"
#include "zepkmdat.h"
#include "zepmem.h"

// The layouts are part of the C interface: no change may move a field.
static_assert(sizeof(void*) == 8 && sizeof(long) == 8, "records are laid out for LP64");

// Each use is checked during compilation and costs nothing at run time. The message is built from
// the two names, so a moved field is reported as, say, "ZEPKM_DNItem.commonName".
#define DAT_FIELD(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

// Twelve pointers of 8 bytes come first, 12 x 8 = 96, which is where derNameLen starts.
DAT_FIELD(ZEPKM_DNItem, commonName, 0);
DAT_FIELD(ZEPKM_DNItem, organizationUnit, 8);
DAT_FIELD(ZEPKM_DNItem, organization, 16);
DAT_FIELD(ZEPKM_DNItem, locality, 24);
DAT_FIELD(ZEPKM_DNItem, stateOrProvince, 32);
DAT_FIELD(ZEPKM_DNItem, postalCode, 40);
DAT_FIELD(ZEPKM_DNItem, country, 48);
DAT_FIELD(ZEPKM_DNItem, emailAddress, 56);
DAT_FIELD(ZEPKM_DNItem, domainComponent, 64);
DAT_FIELD(ZEPKM_DNItem, reservedText, 72);
DAT_FIELD(ZEPKM_DNItem, dnString, 80);
DAT_FIELD(ZEPKM_DNItem, derName, 88);
DAT_FIELD(ZEPKM_DNItem, derNameLen, 96);
// A member added at the end moves none of the offsets above; it shows only here, as a larger size,
// unless it fits into padding at the end.
static_assert(sizeof(ZEPKM_DNItem) == 104);

// derCertLen and version share one 8-byte slot, at 8 and 12, so the length cannot be widened to 64
// bits without moving what follows. Pointers need a multiple of 8: after the flags at 112, 116 and
// 120, publicKeyInfo can begin at 128 but not at 124.
DAT_FIELD(ZEPKM_CertItem, derCert, 0);
DAT_FIELD(ZEPKM_CertItem, derCertLen, 8);
DAT_FIELD(ZEPKM_CertItem, version, 12);
DAT_FIELD(ZEPKM_CertItem, keySize, 16);
DAT_FIELD(ZEPKM_CertItem, serialNumber, 24);
DAT_FIELD(ZEPKM_CertItem, issuer, 32);
DAT_FIELD(ZEPKM_CertItem, subject, 40);
DAT_FIELD(ZEPKM_CertItem, notBefore, 48);
DAT_FIELD(ZEPKM_CertItem, notAfter, 56);
DAT_FIELD(ZEPKM_CertItem, signature, 64);
DAT_FIELD(ZEPKM_CertItem, signatureLen, 72);
DAT_FIELD(ZEPKM_CertItem, sigAlgId, 80);
DAT_FIELD(ZEPKM_CertItem, sigAlgIdLen, 88);
DAT_FIELD(ZEPKM_CertItem, sigAlgOid, 96);
DAT_FIELD(ZEPKM_CertItem, sigAlgName, 104);
DAT_FIELD(ZEPKM_CertItem, issuerUniqueIdPresent, 112);
DAT_FIELD(ZEPKM_CertItem, subjectUniqueIdPresent, 116);
DAT_FIELD(ZEPKM_CertItem, extensionsPresent, 120);
DAT_FIELD(ZEPKM_CertItem, publicKeyInfo, 128);
DAT_FIELD(ZEPKM_CertItem, publicKeyInfoLen, 136);
DAT_FIELD(ZEPKM_CertItem, extensions, 144);
static_assert(sizeof(ZEPKM_CertItem) == 152);

// The offsets 16, 36 and 56 leave 20 bytes for present and 20 for critical. Neither can grow
// beyond that without moving the fields after it.
DAT_FIELD(ZEPKM_CertExtensions, derExtensions, 0);
DAT_FIELD(ZEPKM_CertExtensions, derExtensionsLen, 8);
DAT_FIELD(ZEPKM_CertExtensions, count, 12);
DAT_FIELD(ZEPKM_CertExtensions, present, 16);
DAT_FIELD(ZEPKM_CertExtensions, critical, 36);
DAT_FIELD(ZEPKM_CertExtensions, extList, 56);
static_assert(sizeof(ZEPKM_CertExtensions) == 64);

DAT_FIELD(ZEPKM_CertExtItem, derExtension, 0);
DAT_FIELD(ZEPKM_CertExtItem, derExtensionLen, 8);
DAT_FIELD(ZEPKM_CertExtItem, value, 16);
DAT_FIELD(ZEPKM_CertExtItem, valueLen, 24);
DAT_FIELD(ZEPKM_CertExtItem, oid, 32);
DAT_FIELD(ZEPKM_CertExtItem, oidName, 40);
DAT_FIELD(ZEPKM_CertExtItem, critical, 48);
static_assert(sizeof(ZEPKM_CertExtItem) == 56);

DAT_FIELD(ZEPKM_CertReqItem, derCertReq, 0);
DAT_FIELD(ZEPKM_CertReqItem, derCertReqLen, 8);
DAT_FIELD(ZEPKM_CertReqItem, signature, 16);
DAT_FIELD(ZEPKM_CertReqItem, signatureLen, 24);
DAT_FIELD(ZEPKM_CertReqItem, sigAlgId, 32);
DAT_FIELD(ZEPKM_CertReqItem, sigAlgIdLen, 40);
DAT_FIELD(ZEPKM_CertReqItem, sigAlgOid, 48);
DAT_FIELD(ZEPKM_CertReqItem, sigAlgName, 56);
DAT_FIELD(ZEPKM_CertReqItem, certReqInfo, 64);
static_assert(sizeof(ZEPKM_CertReqItem) == 72);

// keySize sits at 12, directly behind the length at 8, so that length has 4 bytes and no more.
DAT_FIELD(ZEPKM_CertReqInfoItem, derCertReqInfo, 0);
DAT_FIELD(ZEPKM_CertReqInfoItem, derCertReqInfoLen, 8);
DAT_FIELD(ZEPKM_CertReqInfoItem, keySize, 12);
DAT_FIELD(ZEPKM_CertReqInfoItem, subject, 16);
DAT_FIELD(ZEPKM_CertReqInfoItem, publicKeyInfo, 24);
DAT_FIELD(ZEPKM_CertReqInfoItem, publicKeyInfoLen, 32);
DAT_FIELD(ZEPKM_CertReqInfoItem, attributes, 40);
DAT_FIELD(ZEPKM_CertReqInfoItem, attributesLen, 48);
static_assert(sizeof(ZEPKM_CertReqInfoItem) == 56);

DAT_FIELD(ZEPKM_EPKIItem, derEpki, 0);
DAT_FIELD(ZEPKM_EPKIItem, derEpkiLen, 8);
DAT_FIELD(ZEPKM_EPKIItem, algId, 16);
DAT_FIELD(ZEPKM_EPKIItem, algIdLen, 24);
DAT_FIELD(ZEPKM_EPKIItem, algParams, 32);
DAT_FIELD(ZEPKM_EPKIItem, algParamsLen, 40);
DAT_FIELD(ZEPKM_EPKIItem, algOid, 48);
DAT_FIELD(ZEPKM_EPKIItem, algName, 56);
static_assert(sizeof(ZEPKM_EPKIItem) == 64);

// infoType uses the 4 bytes behind derPrivKeyInfoLen, as keySize does in the request info record.
DAT_FIELD(ZEPKM_PrivKeyInfoItem, derPrivKeyInfo, 0);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, derPrivKeyInfoLen, 8);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, infoType, 12);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, version, 16);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, keySize, 24);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, algId, 32);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, algIdLen, 40);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, algOid, 48);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, algName, 56);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, privateKey, 64);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, privateKeyLen, 72);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, extra, 80);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, extraLen, 88);
DAT_FIELD(ZEPKM_PrivKeyInfoItem, reserved, 96);
static_assert(sizeof(ZEPKM_PrivKeyInfoItem) == 104);

// From keySize at 16 to isDefault at 36 six fields follow each other in steps of 4 bytes, 16 + 6 x
// 4 = 40, so epki starts there without a gap and no further flag fits in between.
DAT_FIELD(ZEPKM_KeyItem, reserved, 0);
DAT_FIELD(ZEPKM_KeyItem, label, 8);
DAT_FIELD(ZEPKM_KeyItem, keySize, 16);
DAT_FIELD(ZEPKM_KeyItem, hasPrivateKey, 20);
DAT_FIELD(ZEPKM_KeyItem, hasCertificate, 24);
DAT_FIELD(ZEPKM_KeyItem, isCrl, 28);
DAT_FIELD(ZEPKM_KeyItem, isTrusted, 32);
DAT_FIELD(ZEPKM_KeyItem, isDefault, 36);
DAT_FIELD(ZEPKM_KeyItem, epki, 40);
DAT_FIELD(ZEPKM_KeyItem, crl, 48);
DAT_FIELD(ZEPKM_KeyItem, crlLen, 56);
DAT_FIELD(ZEPKM_KeyItem, certList, 64);
static_assert(sizeof(ZEPKM_KeyItem) == 72);

DAT_FIELD(ZEPKM_ReqKeyItem, recordVersion, 0);
DAT_FIELD(ZEPKM_ReqKeyItem, label, 8);
DAT_FIELD(ZEPKM_ReqKeyItem, keySize, 16);
DAT_FIELD(ZEPKM_ReqKeyItem, reqFlags, 20);
DAT_FIELD(ZEPKM_ReqKeyItem, certReq, 24);
DAT_FIELD(ZEPKM_ReqKeyItem, epki, 32);
DAT_FIELD(ZEPKM_ReqKeyItem, extra, 40);
DAT_FIELD(ZEPKM_ReqKeyItem, extraLen, 48);
static_assert(sizeof(ZEPKM_ReqKeyItem) == 56);

// All five list nodes have the same shape, one payload pointer followed by the link, 16 bytes in
// total.
DAT_FIELD(ZEPKM_CertItemList, item, 0);
DAT_FIELD(ZEPKM_CertItemList, next, 8);
static_assert(sizeof(ZEPKM_CertItemList) == 16);
DAT_FIELD(ZEPKM_CertExtItemList, item, 0);
DAT_FIELD(ZEPKM_CertExtItemList, next, 8);
static_assert(sizeof(ZEPKM_CertExtItemList) == 16);
DAT_FIELD(ZEPKM_KeyItemList, item, 0);
DAT_FIELD(ZEPKM_KeyItemList, next, 8);
static_assert(sizeof(ZEPKM_KeyItemList) == 16);
DAT_FIELD(ZEPKM_ReqKeyItemList, item, 0);
DAT_FIELD(ZEPKM_ReqKeyItemList, next, 8);
static_assert(sizeof(ZEPKM_ReqKeyItemList) == 16);
DAT_FIELD(ZEPKM_LabelList, label, 0);
DAT_FIELD(ZEPKM_LabelList, next, 8);
static_assert(sizeof(ZEPKM_LabelList) == 16);

// These records are handed out as an array, so the size is as binding as the offsets: with 24
// bytes each, element 2 starts at byte 48, and a caller built with another size would read the
// wrong place.
DAT_FIELD(ZEPKM_ItemAttribute, type, 0);
DAT_FIELD(ZEPKM_ItemAttribute, value, 8);
DAT_FIELD(ZEPKM_ItemAttribute, length, 16);
static_assert(sizeof(ZEPKM_ItemAttribute) == 24);

DAT_FIELD(ZEPKM_ExtensionRequest, ca, 0);
DAT_FIELD(ZEPKM_ExtensionRequest, san_emailaddr, 8);
DAT_FIELD(ZEPKM_ExtensionRequest, san_ipaddr, 16);
DAT_FIELD(ZEPKM_ExtensionRequest, san_dnsaddr, 24);
DAT_FIELD(ZEPKM_ExtensionRequest, ku, 32);
DAT_FIELD(ZEPKM_ExtensionRequest, eku, 40);
DAT_FIELD(ZEPKM_ExtensionRequest, policy, 48);
DAT_FIELD(ZEPKM_ExtensionRequest, reserved, 56);
DAT_FIELD(ZEPKM_ExtensionRequest, der, 64);
DAT_FIELD(ZEPKM_ExtensionRequest, derLen, 72);
static_assert(sizeof(ZEPKM_ExtensionRequest) == 80);

#undef DAT_FIELD

namespace {

// Zeroes the record *item points to (padding included); allocates nothing.
template <class Record>
void zeroRecord(Record** item) noexcept {
    // The size is taken from the record type and not from the pointer. The caller's pointer itself
    // is not changed, and a null at either level is silently ignored, so an initialiser gives no
    // sign that there was nothing to clear.
    if (item && *item) zep_memset(*item, 0, sizeof(Record), nullptr);
}

// Texts come from the C heap (strdup); free(nullptr) does nothing.
inline void freeText(char* text) noexcept { std::free(text); }

// Releases each node of a list with its element; the next pointer is taken
// before the element and the node go.
template <class Node, class Element>
void releaseList(Node* list, void (*releaseElement)(Element*), void (*releaseNode)(void*)) {
    // The walk is a loop and not a recursion, so a long list needs no more stack than a short one.
    // An empty list does nothing.
    while (list) {
        Node* next = list->next;
        // A node without an element is fine, because the element releasers used with this template
        // return at once on null.
        releaseElement(list->item);
        releaseNode(list);
        list = next;
    }
}

// The two wrappers give both heaps the same one-argument signature. Which one a list uses must
// match how its nodes were allocated: certificate and extension nodes come from the C heap, key
// and request nodes from the zep heap.
void freeNode(void* node) { std::free(node); }
void zepFreeNode(void* node) { zep_free(node, nullptr); }

}  // namespace

extern "C" {

// ---------------------------------------------------------------- initialisers

ZEPKM_API void ZEPKM_InitDNItem(ZEPKM_DNItem** item) { zeroRecord(item); }

// Initialising releases nothing. Used on a filled record, it would drop the only pointers to what
// the record owns, so such a record has to go through its releaser instead.
ZEPKM_API void ZEPKM_InitCertItem(ZEPKM_CertItem** item) { zeroRecord(item); }

ZEPKM_API void ZEPKM_InitPrivKeyInfoItem(ZEPKM_PrivKeyInfoItem** item) {
    KM_TRACE_SCOPE("ZEPKM_InitPrivKeyInfoItem");
    zeroRecord(item);
}

ZEPKM_API void ZEPKM_InitKeyItem(ZEPKM_KeyItem** item) {
    KM_TRACE_SCOPE("ZEPKM_InitKeyItem");
    zeroRecord(item);
}

ZEPKM_API void ZEPKM_InitEPKIItem(ZEPKM_EPKIItem** item) {
    KM_TRACE_SCOPE("ZEPKM_InitEPKIItem");
    zeroRecord(item);
}

ZEPKM_API void ZEPKM_InitReqKeyItem(ZEPKM_ReqKeyItem** item) {
    KM_TRACE_SCOPE("ZEPKM_InitReqKeyItem");
    zeroRecord(item);
}

// This initialiser and the three after it carry no ZEPKM_API, unlike those above.
void ZEPKM_InitCertReqInfoItem(ZEPKM_CertReqInfoItem** item) { zeroRecord(item); }

void ZEPKM_InitCertReqItem(ZEPKM_CertReqItem** item) { zeroRecord(item); }

void ZEPKM_InitCertExtensions(ZEPKM_CertExtensions** item) { zeroRecord(item); }

void ZEPKM_InitCertExtItem(ZEPKM_CertExtItem** item) { zeroRecord(item); }

// ------------------------------------------------------------------- releasers

ZEPKM_API void ZEPKM_FreeDNItem(ZEPKM_DNItem* item) {
    KM_TRACE_SCOPE("ZEPKM_FreeDNItem");
    // The texts below are freed without being wiped; only the DER name is wiped. A new owned field
    // has to be added to this sequence by hand, or it will leak.
    if (!item) return;
    freeText(item->commonName);
    freeText(item->organizationUnit);
    freeText(item->organization);
    freeText(item->locality);
    freeText(item->stateOrProvince);
    freeText(item->postalCode);
    freeText(item->country);
    freeText(item->emailAddress);
    freeText(item->domainComponent);
    freeText(item->reservedText);
    freeText(item->dnString);
    // The stored length tells how many bytes to wipe, so this must run before the record is
    // zeroed.
    secureFree(item->derName, item->derNameLen);
    // The library's records and a caller's from ZEPKM_Calloc alike.
    ZEPKM_InitDNItem(&item);
    // The initialiser was given the address of the local parameter but cleared only the record
    // behind it, so item still points to the block to be freed.
    zep_free(item, nullptr);
}

// The record itself goes to the C heap, while the two names inside it go back through zep_free in
// their own releaser. Certificate, extension and request records use the first, name and key
// records the second; a record allocated on the other heap must not be passed here.
ZEPKM_API void ZEPKM_FreeCertItem(ZEPKM_CertItem* item) {
    KM_TRACE_SCOPE("ZEPKM_FreeCertItem");
    if (!item) return;
    secureFree(item->derCert, item->derCertLen);
    // Subject and issuer are released separately, so they must be two records even for a
    // self-signed certificate where both names are equal. One shared record would be freed twice.
    ZEPKM_FreeDNItem(item->subject);
    ZEPKM_FreeDNItem(item->issuer);
    freeText(item->serialNumber);
    secureFree(item->signature, item->signatureLen);
    secureFree(item->sigAlgId, item->sigAlgIdLen);
    freeText(item->sigAlgOid);
    freeText(item->sigAlgName);
    secureFree(item->publicKeyInfo, item->publicKeyInfoLen);
    ZEPKM_FreeCertExtensions(item->extensions);
    ZEPKM_InitCertItem(&item);
    std::free(item);
}

void ZEPKM_FreeCertExtensions(ZEPKM_CertExtensions* item) {
    KM_TRACE_SCOPE("ZEPKM_FreeCertExtensions");
    if (!item) return;
    secureFree(item->derExtensions, item->derExtensionsLen);
    // The whole encoding has been freed by this point, so each list element must own its bytes and
    // not point into derExtensions.
    ZEPKM_FreeCertExtItemList(item->extList);
    std::free(item);
}

void ZEPKM_FreeCertExtItem(ZEPKM_CertExtItem* item) {
    KM_TRACE_SCOPE("ZEPKM_FreeCertExtItem");
    if (!item) return;
    // The value is released as a buffer of its own, so it must be a copy and not a position inside
    // derExtension.
    secureFree(item->derExtension, item->derExtensionLen);
    secureFree(item->value, item->valueLen);
    freeText(item->oid);
    freeText(item->oidName);
    std::free(item);
}

ZEPKM_API void ZEPKM_FreeCertReqInfoItem(ZEPKM_CertReqInfoItem* item) {
    KM_TRACE_SCOPE("ZEPKM_FreeCertReqInfoItem");
    if (!item) return;
    // All buffers here are separate allocations: the key info and the attributes may not point
    // into the encoded request info that is freed first.
    secureFree(item->derCertReqInfo, item->derCertReqInfoLen);
    ZEPKM_FreeDNItem(item->subject);
    secureFree(item->publicKeyInfo, item->publicKeyInfoLen);
    secureFree(item->attributes, item->attributesLen);
    ZEPKM_InitCertReqInfoItem(&item);
    std::free(item);
}

ZEPKM_API void ZEPKM_FreeCertReqItem(ZEPKM_CertReqItem* item) {
    KM_TRACE_SCOPE("ZEPKM_FreeCertReqItem");
    if (!item) return;
    secureFree(item->derCertReq, item->derCertReqLen);
    secureFree(item->signature, item->signatureLen);
    secureFree(item->sigAlgId, item->sigAlgIdLen);
    freeText(item->sigAlgOid);
    freeText(item->sigAlgName);
    // Releasing a request reaches down through its info record to the subject name, so a caller
    // who frees the request must not free either of those separately.
    ZEPKM_FreeCertReqInfoItem(item->certReqInfo);
    ZEPKM_InitCertReqItem(&item);
    std::free(item);
}

ZEPKM_API void ZEPKM_FreeEPKIItem(ZEPKM_EPKIItem* item) {
    KM_TRACE_SCOPE("ZEPKM_FreeEPKIItem");
    if (!item) return;
    secureFree(item->derEpki, item->derEpkiLen);
    secureFree(item->algId, item->algIdLen);
    secureFree(item->algParams, item->algParamsLen);
    freeText(item->algOid);
    freeText(item->algName);
    // Zeroing before the release leaves no stale pointers or lengths in the freed block. It must
    // stay after the wipes, which read those lengths.
    ZEPKM_InitEPKIItem(&item);
    zep_free(item, nullptr);
}

ZEPKM_API void ZEPKM_FreePrivKeyInfoItem(ZEPKM_PrivKeyInfoItem* item) {
    KM_TRACE_SCOPE("ZEPKM_FreePrivKeyInfoItem");
    if (!item) return;
    secureFree(item->derPrivKeyInfo, item->derPrivKeyInfoLen);
    secureFree(item->algId, item->algIdLen);
    freeText(item->algOid);
    freeText(item->algName);
    // The key bytes are wiped here in addition to derPrivKeyInfo above. The two are separate
    // buffers, and leaving out either wipe would keep key material in freed memory.
    secureFree(item->privateKey, item->privateKeyLen);
    secureFree(item->extra, item->extraLen);
    ZEPKM_InitPrivKeyInfoItem(&item);
    zep_free(item, nullptr);
}

ZEPKM_API void ZEPKM_FreeKeyItem(ZEPKM_KeyItem* item) {
    KM_TRACE_SCOPE("ZEPKM_FreeKeyItem");
    if (!item) return;
    freeText(item->label);
    // An entry without an encrypted key has null here, which the releaser accepts, so
    // hasPrivateKey need not be consulted.
    ZEPKM_FreeEPKIItem(item->epki);
    secureFree(item->crl, item->crlLen);
    // The entire certificate list goes with the key item. A caller who wants to keep one of its
    // certificates has to take it out of the list first.
    ZEPKM_FreeCertItemList(item->certList);
    zep_free(item, nullptr);
}

ZEPKM_API void ZEPKM_FreeReqKeyItem(ZEPKM_ReqKeyItem* item) {
    KM_TRACE_SCOPE("ZEPKM_FreeReqKeyItem");
    if (!item) return;
    freeText(item->label);
    // The request item owns both the encrypted key and the certificate request, and either may be
    // null.
    ZEPKM_FreeEPKIItem(item->epki);
    secureFree(item->extra, item->extraLen);
    ZEPKM_FreeCertReqItem(item->certReq);
    zep_free(item, nullptr);
}

// -------------------------------------------------------------- list releasers

ZEPKM_API void ZEPKM_FreeCertItemList(ZEPKM_CertItemList* list) {
    KM_TRACE_SCOPE("ZEPKM_FreeCertItemList");
    // Releases the certificates as well as the nodes, so a certificate must not appear in two
    // lists, nor twice in one.
    releaseList(list, ZEPKM_FreeCertItem, freeNode);
}

void ZEPKM_FreeCertExtItemList(ZEPKM_CertExtItemList* list) {
    KM_TRACE_SCOPE("ZEPKM_FreeCertExtItemList");
    releaseList(list, ZEPKM_FreeCertExtItem, freeNode);
}

ZEPKM_API void ZEPKM_FreeKeyItemList(ZEPKM_KeyItemList* list) {
    KM_TRACE_SCOPE("ZEPKM_FreeKeyItemList");
    // Key items and their nodes both go back through zep_free, but the certificate list inside
    // each item uses the C heap; every level picks its own release function.
    releaseList(list, ZEPKM_FreeKeyItem, zepFreeNode);
}

ZEPKM_API void ZEPKM_FreeReqKeyItemList(ZEPKM_ReqKeyItemList* list) {
    KM_TRACE_SCOPE("ZEPKM_FreeReqKeyItemList");
    releaseList(list, ZEPKM_FreeReqKeyItem, zepFreeNode);
}

ZEPKM_API void ZEPKM_FreeLabelList(ZEPKM_LabelList* list) {
    KM_TRACE_SCOPE("ZEPKM_FreeLabelList");
    // The labels are plain texts and not records with a releaser, so this list has its own loop.
    // The link is read before the node is freed, as afterwards it could no longer be used.
    while (list) {
        ZEPKM_LabelList* next = list->next;
        // Labels in this list return through zep_free, unlike the label of a key item, which is a
        // C heap text. Moving a label from one to the other would free it on the wrong heap.
        if (list->label) zep_free(list->label, nullptr);
        zep_free(list, nullptr);
        list = next;
    }
}

}  // extern "C"
