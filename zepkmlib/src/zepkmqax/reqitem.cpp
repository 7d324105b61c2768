// Requests, private-key items and revocation lists to their records; the
// extensionRequest attribute of a request; the certificate of a key record.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>
#include <new>

#include "asntemplates.h"
#include "kmcoreutil.h"
#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmnames.h"
#include "kmtexts.h"
#include "zepkryutility_asn.h"

namespace {

void checkASN(int rc) {
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
}

// Takes out the attribute appended last, so that a failed build leaves the
// set as it was.
void removeAttribute(ZEPASNAttributes& attributes, const ZEPASNAttribute* attribute) noexcept {
    for (uint32_t i = attributes.size(); i > 0; --i) {
        if (attributes.at(i - 1) != attribute) continue;
        attributes.delete_child(i - 1);
        return;
    }
}

}  // namespace

ZEPKM_CertReqInfoItem* KMQAX_GetCertReqInfoItemFromAsnCertReqInfo(const ZEPASNCertificationRequestInfo& info) {
    KM_TRACE_SCOPE("KMQAX_GetCertReqInfoItemFromAsnCertReqInfo()");
    const auto factory = kmitem::factory();
    auto* item = kmitem::newRecord<ZEPKM_CertReqInfoItem>();
    try {
        kmitem::setDER(item->derCertReqInfo, item->derCertReqInfoLen, info);
        item->subject = KMQAX_GetDNFromAsnName(info.subject);
        kmitem::setDER(item->publicKeyInfo, item->publicKeyInfoLen, info.subjectPKInfo);
        item->keySize = ZEPKRYUtility::getKeySizeInBits(info.subjectPKInfo, *factory);
        kmitem::setDER(item->attributes, item->attributesLen, info.attributes);
    } catch (...) {
        ZEPKM_FreeCertReqInfoItem(item);
        throw;
    }
    return item;
}

ZEPKM_CertReqItem* KMQAX_GetCertReqItemFromAsnCertReq(const ZEPASNCertificationRequest& request) {
    KM_TRACE_SCOPE("KMQAX_GetCertReqItemFromAsnCertReq()");
    auto* item = kmitem::newRecord<ZEPKM_CertReqItem>();
    try {
        kmitem::setDER(item->derCertReq, item->derCertReqLen, request);
        item->certReqInfo = KMQAX_GetCertReqInfoItemFromAsnCertReqInfo(request.certificationRequestInfo);
        kmitem::setDER(item->sigAlgId, item->sigAlgIdLen, request.signatureAlgorithm);
        item->sigAlgOid = KMQAX_GetOIDString(request.signatureAlgorithm.algorithm);
        item->sigAlgName = KMQAX_GetOIDNameString(request.signatureAlgorithm.algorithm);
        const unsigned char* bits = nullptr;
        size_t bitCount = 0;
        checkASN(request.signature.get_value(bits, bitCount));
        kmitem::setBytes(item->signature, item->signatureLen, bits, bitCount / 8);
    } catch (...) {
        ZEPKM_FreeCertReqItem(item);
        throw;
    }
    return item;
}

ZEPKM_KeyItem* KMQAX_GetKeyItemFromKeyItem(const ZEPKeyItem& source) {
    KM_TRACE_SCOPE("KMQAX_GetKeyItemFromKeyItem");
    auto* item = kmitem::newRecord<ZEPKM_KeyItem>();
    try {
        item->label = kmitem::copyText(source.getLabelAsString().c_str());
        item->hasPrivateKey = 1;
        {
            // The size of the key the item holds; read from the key itself,
            // so no encoding of it in the clear is made for the purpose.
            const ZEPKRYKey key = source.getKey();
            if (!key.isPrivate()) ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_KEY, "the key item holds no private key");
            item->keySize = ZEPKRYUtility::getKeySizeInBits(key);
        }
        // A store that cannot give the encrypted form leaves it out; the
        // key-item queries then wrap the key themselves.
        try {
            ZEPASNEncryptedPrivateKeyInfo encrypted(0);
            source.getEncKeyInfo(encrypted);
            item->epki = KMQAX_GetEPKIItemFromAsnEPKI(encrypted);
        } catch (const ZEPException&) {
            item->epki = nullptr;
        }
    } catch (...) {
        ZEPKM_FreeKeyItem(item);
        throw;
    }
    return item;
}

ZEPKM_KeyItem* KMQAX_GetKeyItem(const ZEPCrlItem& source) {
    KM_TRACE_SCOPE("KMQAX_GetKeyItem");
    const ZEPASNCertificateList& crl = source.getCrl();
    auto* item = kmitem::newRecord<ZEPKM_KeyItem>();
    try {
        item->label = kmitem::copyText(source.getLabelAsString().c_str());
        item->isCrl = 1;
        const ZEPASNCBuffer der = crl.get_encoding();
        if (der.get_remaining() != 0) {
            auto* p = static_cast<unsigned char*>(kmitem::tryAllocate(der.get_remaining()));
            if (!p) {
                debugLogNote("KMQAX_GetKeyItem bad alloc");
                throw std::bad_alloc();
            }
            std::memcpy(p, der.get_data(), der.get_remaining());
            item->crl = p;
            item->crlLen = KMQAX_NarrowLength<uint32_t>(der.get_remaining());
        }
    } catch (...) {
        ZEPKM_FreeKeyItem(item);
        throw;
    }
    return item;
}

void KMQAX_BuildExtensionRequestAttribute(ZEPASNAttributes& attributes, const ZEPASNx509Extensions& extensions) {
    ZEPASNAttribute* attribute = attributes.add_child();
    if (!attribute) ZEP_THROW(ZEPException, ZEP_ERR_OBJECT_MISSING, "");
    try {
        const int rc =
            attribute->type.set_value(ZEPASNOID::VALUE_PKCS9extensionReq, ZEPASNOID_ARCS(VALUE_PKCS9extensionReq));
        if (rc != 0) ZEP_THROW(ZEPException, rc, "");
        // values: SET OF Extensions, one element.
        ZEPASNx509ExtensionReq values(0);
        ZEPASNx509Extensions* element = values.add_child();
        if (!element) ZEP_THROW(ZEPException, ZEP_ERR_OBJECT_MISSING, "");
        copyAsnObjectByDER(*element, extensions);
        copyAsnObjectByDER(attribute->value, values);
    } catch (...) {
        removeAttribute(attributes, attribute);
        throw;
    }
}

int KMQAX_ExtractDERCertFromKeyRec(unsigned char** data, uint32_t* length, const ZEPASNKeyRecord& record) {
    KM_TRACE_SCOPE("KMQAX_ExtractDERCertFromKeyRec()");
    if (!data || !length) return ZEPKM_ERR_NULL_PARAMETER;
    const ZEPASNx509Certificate* certificate = record.getCertificate();
    if (!certificate) return ZEPKM_ERR_KEYREC_CERTIFICATE_NULL;
    const ZEPBuffer der = ZEPASNUtility::getDEREncoding(*certificate);
    const uint32_t size = KMQAX_NarrowLength<uint32_t>(der.size());
    auto* p = static_cast<unsigned char*>(kmitem::allocate(size));
    std::memcpy(p, der.data(), size);
    *data = p;
    *length = size;
    return ZEPKM_OK;
}
