// New certification requests with a new key pair, stored with the key as a
// request item.
#define KM_TRACE_UNIT "zepkmqax"
#include <string>

#include "kmcerts.h"
#include "kmcoreutil.h"
#include "kmextbuilder.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmitems.h"
#include "kmkeydbitems.h"
#include "kmkeypair.h"
#include "kmnames.h"
#include "kmtexts.h"
#include "zepasnutility.h"
#include "zepkryutility_asn.h"
#include "zepmem.h"

ZEPBuffer KMQAX_ExtensionRequestAttributes(const ZEPKM_ExtensionRequest* record) {
    if (!record) return ZEPBuffer();
    ZEPASNx509Extensions extensions(0);
    KMQAX_BuildExtensionsFromRequest(extensions, record);
    ZEPASNAttributes attributes(0);
    KMQAX_BuildExtensionRequestAttribute(attributes, extensions);
    ZEPBuffer der = ZEPASNUtility::getDEREncoding(attributes);
    // An empty SET is no attributes.
    if (der.size() <= 2) return ZEPBuffer();
    return der;
}

int KMQAX_CreateNewCertReqSigExt(ZEPKM_DB_HANDLE handle, const char* label, int keySize,
                                 const ZEPKM_DNItem* subject, int algorithm, const unsigned char* attributes,
                                 uint32_t attributesLen, const char* fileName, unsigned char** request,
                                 uint32_t* requestLen) {
    KM_TRACE_SCOPE("KMQAX_CreateNewCertReqSigExt()");
    return KMQAX_CatchFrame([&]() -> int {
        if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
        if (!label || !*label || !subject || (request && !requestLen)) return ZEPKM_ERR_NULL_PARAMETER;
        if (KMTraceWants(ZEPTrace::LEVEL_INFO)) KM_TRACE_TEXT((std::string("keyLabel:") + label).c_str());
        if (request) {
            *request = nullptr;
            *requestLen = 0;
        }
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        if (KMQAX_IsKeyLabelUsed(held.store.get(), label)) return ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL;
        ZEPASNx500Name name(0);
        KMQAX_BuildName(subject, name);
        const ZEPBuffer attributeDer = KMQAX_RequestAttributes(attributes, attributesLen);

        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> holder;
        const ZEPKRYAlgorithmFactory& factory = KMQAX_StoreFactory(*held.store, holder);
        std::unique_ptr<ZEPASNObject> parameters;
        const ZEPASNObject* domain = KMQAX_DefaultDomainParameters(*held.store, algorithm, parameters);
        ZEPKRYKey privateKey, publicKey;
        if (int rc = KMQAX_MakeKeyPair(factory, algorithm, static_cast<unsigned long>(static_cast<unsigned>(keySize)),
                                       domain, privateKey, publicKey))
            return rc;
        ZEPASNSubjectPublicKeyInfo publicKeyInfo(0);
        ZEPKRYUtility::convertPublicKey(publicKey, publicKeyInfo);
        KMQAX_MarkRsaPssKey(algorithm, publicKeyInfo);

        ZEPASNCertificationRequestInfo info(0);
        KMQAX_BuildCertificationRequestInfo(name, publicKeyInfo, attributeDer, info);
        ZEPASNAlgorithmID signatureAlgorithm(0);
        KMQAX_SetSignatureAlgorithm(algorithm, &privateKey, signatureAlgorithm);
        ZEPASNCertificationRequest certificationRequest(0);
        KMQAX_SignCertificationRequest(info, privateKey, signatureAlgorithm, factory, certificationRequest);
        if (!KMQAX_NamesNoSignature(signatureAlgorithm) &&
            !ZEPKRYUtility::isCertReqSigned(certificationRequest, factory))
            return ZEPKM_ERR_VALIDATION_KEY_SIGNATURE;
        const ZEPBuffer der = ZEPASNUtility::getDEREncoding(certificationRequest);

        bool fileMade = false;
        if (fileName) {
            if (int rc = KMQAX_WriteOutputFile(fileName, der, 3, fileMade)) {
                KMQAX_RemoveMadeFile(fileName, fileMade);
                return rc;
            }
        }
        unsigned char* copy = nullptr;
        uint32_t copyLength = 0;
        if (request) {
            if (int rc = KMQAX_CopyOut(der, &copy, &copyLength)) {
                KMQAX_RemoveMadeFile(fileName, fileMade);
                return rc;
            }
        }
        try {
            ZEPASNUTF8String labelString(0);
            KMQAX_ConvertToasn_UTF8String(label, labelString);
            ZEPKeyCertReqItem item(privateKey, certificationRequest, labelString);
            if (!held.store->insertItem(item)) throw int(ZEPKM_ERR_DATABASE);
        } catch (...) {
            zep_free(copy, nullptr);
            KMQAX_RemoveMadeFile(fileName, fileMade);
            throw;
        }
        if (request) {
            *request = copy;
            *requestLen = copyLength;
        }
        return ZEPKM_OK;
    });
}

int KMQAX_CreateNewCertReq(ZEPKM_DB_HANDLE handle, const char* label, int keySize, const ZEPKM_DNItem* subject,
                           const char* fileName, unsigned char** request, uint32_t* requestLen) {
    KM_TRACE_SCOPE("KMQAX_CreateNewCertReq()");
    return KMQAX_CreateNewCertReqSigExt(handle, label, keySize, subject, KMQAX_DEFAULT_SIGNATURE_CODE, nullptr, 0,
                                        fileName, request, requestLen);
}

int KMQAX_CreateNewCertReqWithExtensions(ZEPKM_DB_HANDLE handle, const char* label, int keySize,
                                         const ZEPKM_DNItem* subject, int algorithm,
                                         const ZEPKM_ExtensionRequest* extensions, unsigned char** request,
                                         uint32_t* requestLen) {
    KM_TRACE_SCOPE("KMQAX_CreateNewCertReqWithExtensions()");
    ZEPBuffer attributes;
    if (int rc = KMQAX_CatchFrame([&]() -> int {
            attributes = KMQAX_ExtensionRequestAttributes(extensions);
            return ZEPKM_OK;
        }))
        return rc;
    return KMQAX_CreateNewCertReqSigExt(handle, label, keySize, subject, algorithm,
                                        attributes.empty() ? nullptr : attributes.data(),
                                        KMQAX_NarrowLength<uint32_t>(attributes.size()), nullptr, request,
                                        requestLen);
}
