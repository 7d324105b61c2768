// Certificate lists and the PKCS #7 messages that carry them.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>

#include "kmcertlist.h"
#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmitems.h"
#include "zepasnutility.h"

int KMQAX_AppendCertItem(ZEPKM_CertItemList** list, ZEPKM_CertItem* item) {
    if (!list || !item) return ZEPKM_ERR_NULL_PARAMETER;
    auto* node = static_cast<ZEPKM_CertItemList*>(kmitem::tryAllocate(sizeof(ZEPKM_CertItemList)));
    if (!node) return ZEPKM_ERR_MEMORY_ALLOCATE;
    node->item = item;
    node->next = nullptr;
    ZEPKM_CertItemList** tail = list;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return ZEPKM_OK;
}

int KMQAX_BuildPKCS7Data(const ZEPKM_CertItemList* list, unsigned char** out, uint32_t* outLength) {
    if (!list || !out || !outLength) return ZEPKM_ERR_NULL_PARAMETER;
    *out = nullptr;
    return KMQAX_CatchFrame([&]() -> int {
        ZEPASNSignedData signedData(0);
        ZEPASN_CHECK(signedData.version.set_value(1L));
        ZEPASNExtendedCertsAndCertificates& certificates = signedData.certificates.value;
        for (const ZEPKM_CertItemList* node = list; node; node = node->next) {
            if (!node->item) return ZEPKM_ERR_NULL_PARAMETER;
            ZEPASNx509Certificate* certificate = certificates.add_child();
            if (!certificate) return ZEPKM_ERR_MEMORY_ALLOCATE;
            ZEPASNUtility::setDEREncoding(node->item->derCert, node->item->derCertLen, *certificate);
        }
        // The inner content type is signedData too: openssl and certtool read it.
        ZEPASN_CHECK(signedData.contentInfo.contentType.set_value(ZEPASNOID::VALUE_PKCS7SignedDataID));
        ZEPASNSignedDataContentInfo contentInfo(0);
        ZEPASN_CHECK(contentInfo.contentType.set_value(ZEPASNOID::VALUE_PKCS7SignedDataID));
        ZEPASN_CHECK(contentInfo.content.value.set_value(signedData));
        const ZEPASNCBuffer der = contentInfo.get_encoding();
        const uint32_t length = KMQAX_NarrowLength<uint32_t>(der.get_remaining());
        auto* block = static_cast<unsigned char*>(kmitem::tryAllocate(length));
        if (!block) return ZEPKM_ERR_MEMORY_ALLOCATE;
        std::memcpy(block, der.get_data(), length);
        *out = block;
        *outLength = length;
        return ZEPKM_OK;
    });
}
