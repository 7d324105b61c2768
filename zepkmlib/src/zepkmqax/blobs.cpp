// Extension blobs: secret keys and domain parameters kept as the value of an
// extension of a pseudo-certificate.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>

#include "kmblobs.h"
#include "kmcerts.h"
#include "kmcoreutil.h"
#include "kmcrypto.h"
#include "kmframe.h"
#include "kmhandle.h"
#include "kmitems.h"
#include "kmkeydbitems.h"
#include "kmkeypair.h"
#include "kmnames.h"
#include "kmregistry.h"
#include "kmserial.h"
#include "kmsigalg.h"
#include "kmtexts.h"
#include "zepasnutility.h"
#include "zepdberror.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"
#include "zepstoreblob.h"

namespace {

// Keeps secret keys and domain parameters in a key store as an extension of a certificate made for
// the purpose, and reads them back by label. On the way in, KMQAX_InsertExtensionBlob takes or
// draws the bytes, and setExtensionBlob makes a key pair, signs a certificate with the extension
// and stores it. On the way out, getExtensionBlob fetches the value, which
// KMQAX_ExtractExtensionBlob returns as bytes and parametersFromBlob decodes into an ASN.1 object.
// The object identifier decides whether the value is encrypted and its private key kept.
int parametersFromBlob(ZEPDataStore& store, const ZEPString& label, const uint32_t* arcs, size_t count,
                       ZEPASNObject& parameters) {
    ZEPASNObjectID oid(0);
    ZEPASN_CHECK(oid.set_value(arcs, count));
    ZEPBuffer blob;
    const int rc = getExtensionBlob(store, label, oid, blob);
    if (rc != ZEPKM_OK) return rc;
    // Parameters that do not decode are no parameters: the caller makes
    // its own rather than use a half-read object.
    if (ZEPASNUtility::decode(blob.data(), blob.size(), parameters) != 0) return ZEPKM_ERR_ASN;
    return ZEPKM_OK;
}

}  // namespace

int getExtensionBlob(ZEPDataStore& store, const ZEPString& label, const ZEPASNObjectID& oid, ZEPBuffer& out) {
    KM_TRACE_SCOPE("getExtensionBlob");
    try {
        // Owns the fallback factory. The plain pointer below may point into it, so it has to live
        // until the lookup is done.
        std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> held;
        const ZEPKRYAlgorithmFactory* factory = store.getAlgorithmFactory();
        // The store's own factory comes first; the general one is fetched only when the store has
        // none.
        if (!factory) {
            held = KMQAX_GetAlgorithmFactory();
            factory = held.get();
        }
        const int rc = ZEPKRYUtility::getExtensionBlob(store, label, oid, out, factory);
        switch (rc) {
            case 0: return ZEPKM_OK;
            // A key error, a password error and a missing item all become the same code, so the
            // caller cannot tell from it why the label gave no value.
            case ZEPKRY_ERR_KEY:
            case ZEPKRY_ERR_PASSWORD:
            case ZEPDB_ERR_ITEM_NOT_FOUND: return ZEPKM_ERR_KEY_GET_BY_LABEL;
            default: {
                // Never thrown: the object only carries the number to KMQAX_GetErrorCode, so
                // returned and thrown errors are translated by the same rules.
                ZEPException e(__FILE__, __LINE__, rc, "");
                return KMQAX_GetErrorCode(e);
            }
        }
    } catch (ZEPException& e) {
        KMQAX_DumpException(e);
        return KMQAX_GetErrorCode(e);
    }
}

// On any result but ZEPKM_OK the contents of parameters must not be used, since a decode that
// fails may have filled part of them.
int getDSAParmsFromBlob(ZEPDataStore& store, const ZEPString& label, ZEPASNObject& parameters) {
    return parametersFromBlob(store, label, ZEPASNOID::VALUE_ZEP_DSAParms, ZEPASNOID_ARCS(VALUE_ZEP_DSAParms),
                              parameters);
}

int getDHParmsFromBlob(ZEPDataStore& store, const ZEPString& label, ZEPASNObject& parameters) {
    return parametersFromBlob(store, label, ZEPASNOID::VALUE_ZEP_DiffieHellmanParms,
                              ZEPASNOID_ARCS(VALUE_ZEP_DiffieHellmanParms), parameters);
}

// Returns the value in a new block for the caller. The outputs are written only on success and are
// not cleared on failure, so the return code has to be checked first.
int KMQAX_ExtractExtensionBlob(ZEPKM_DB_HANDLE handle, const char* label, const ZEPASNObjectID& oid,
                               unsigned char** data, uint32_t* length) {
    KM_TRACE_SCOPE("KMQAX_ExtractExtensionBlob");
    KM_TRACE_INFO("keyDbHandle", handle);
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    if (!label || !data || !length) return ZEPKM_ERR_NULL_PARAMETER;
    KM_TRACE_INFO("keyLabel", label);
    return KMQAX_CatchFrame([&]() -> int {
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        const auto& store = held.store;
        ZEPBuffer blob;
        blob.setSensitiveData();  // a secret key in the clear
        const int rc = getExtensionBlob(*store, ZEPString(label), oid, blob);
        if (rc != ZEPKM_OK) return rc;
        const uint32_t n = KMQAX_NarrowLength<uint32_t>(blob.size());
        // An empty value still gets one byte, so that null means only a failed allocation.
        auto* block = static_cast<unsigned char*>(kmitem::tryAllocate(n > 0 ? n : 1));
        if (!block) return ZEPKM_ERR_MEMORY_ALLOCATE;
        std::memcpy(block, blob.data(), n);
        *data = block;
        *length = n;
        return ZEPKM_OK;
    });
}

// ---- writing blobs ---------------------------------------------------------------

namespace {

// The pseudo-certificate is signed with SHA-1 with RSA, which the
// FIPS-restricted policy refuses for new signatures: SHA-256 with RSA while
// FIPS mode is on.
int blobSignatureCode() { return KMQAX_GetProviderMode() == KMQAX_PROVIDER_FIPS ? 4 : 2; }

int setExtensionBlob(ZEPDataStore& store, const ZEPKRYAlgorithmFactory& factory, const char* label,
                     const ZEPASNObjectID& oid, const ZEPBuffer& blob) {
    KM_TRACE_SCOPE("setExtensionBlob");
    return KMQAX_CatchFrame([&]() -> int {
        // True for secret keys only. It decides two things that must agree: whether the value is
        // encrypted, and whether the private key that can decrypt it is stored as well.
        const bool wrapped = oid.is_equal(ZEPASNOID::VALUE_ZEP_EncryptedSymmetricKey);
        // Tested before the key pair is made, so a label in use costs no key generation and gets
        // its own error, not the general refusal at the insert.
        if (KMQAX_IsKeyLabelUsed(&store, label)) ZEP_THROW(ZEPDBException, ZEPDB_ERR_DUP_LABEL, label);

        const int code = blobSignatureCode();
        ZEPKRYKey privateKey, publicKey;
        // Every blob gets a fresh pair, made for the same signature code that setAlgId is given
        // below.
        if (int rc = KMQAX_MakeKeyPair(factory, code, 2048, nullptr, privateKey, publicKey)) return rc;

        // A secret goes in encrypted for the pseudo-certificate's own key.
        const ZEPBuffer stored =
            wrapped ? ZEPKRYUtility::encryptData_RSAPKCS(publicKey, blob.data(), blob.size(), factory) : blob;

        ZEPASNx509Extensions extensions(0);
        ZEPASNx509Extension* extension = extensions.add_child();
        if (!extension) return ZEPKM_ERR_UNKNOWN;
        // The identifier is copied through its encoding. The extension is marked not critical, so
        // X.509 software that does not know it need not reject the certificate for it.
        if (ZEPASNUtility::decode(oid.get_encoding().get_data(), oid.get_encoding().get_remaining(),
                                  extension->extnID) != 0 ||
            extension->extnValue.set_value(stored) != 0 || extension->critical.set_value(false) != 0)
            return ZEPKM_ERR_UNKNOWN;
        const ZEPBuffer extensionsDer = ZEPASNUtility::getDEREncoding(extensions);

        ZEPASNSubjectPublicKeyInfo publicKeyInfo(0);
        ZEPKRYUtility::convertPublicKey(publicKey, publicKeyInfo);
        ZEPASNAlgorithmID algorithm(0);
        // Must use the code the key pair was made for; otherwise the certificate would name an
        // algorithm that does not fit its key.
        if (int rc = setAlgId(code, &privateKey, algorithm)) ZEP_THROW(ZEPASNException, rc, "setAlgId");
        ZEPASNInteger serial(0);
        KMQAX_MakeRandSerial(serial);
        ZEPKM_DNItem subject;
        initBlobSubjectRecord(label, &subject);
        ZEPASNx500Name name(0);
        KMQAX_BuildName(&subject, name);

        ZEPASNx509Certificate certificate(0);
        // The same name is passed twice, for issuer and subject, and the signature is made with
        // the private half of the certified key: the certificate is self-signed.
        KMQAX_MakeCertificate(2, serial, name, name, 3650, extensionsDer, privateKey, publicKeyInfo, algorithm,
                              factory, certificate);

        ZEPASNUTF8String itemLabel(0);
        KMQAX_ConvertToasn_UTF8String(label, itemLabel);
        // Key and certificate items share this label, the one under which the blob is looked up
        // later.
        const ZEPCertItem certItem(certificate, itemLabel);
        // Parameters keep no key: it served only to sign.
        const int added = wrapped ? store.insertItem(ZEPKeyCertItem(ZEPKeyItem(privateKey, itemLabel), certItem))
                                  : store.insertItem(certItem);
        if (!added) ZEP_THROW(ZEPASNException, ZEPKM_ERR_DATABASE, "the store refused the blob");
        return ZEPKM_OK;
    });
}

}  // namespace

// Stores the given bytes under the label or, for a secret key, draws random ones when blob is
// null.
int KMQAX_InsertExtensionBlob(ZEPKM_DB_HANDLE handle, const char* label, const ZEPASNObjectID& oid,
                              const unsigned char* blob, uint32_t blobLen) {
    KM_TRACE_SCOPE("KMQAX_InsertExtensionBlob");
    KM_TRACE_INFO("keyDbHandle", handle);
    if (handle == 0) return ZEPKM_ERR_INVALID_DB_HANDLE;
    // The length is needed even without a blob, as it then says how many bytes to draw. An empty
    // label is refused here, while KMQAX_ExtractExtensionBlob refuses only a null one.
    if (!label || !*label || blobLen == 0) return ZEPKM_ERR_NULL_PARAMETER;
    KM_TRACE_INFO("keyLabel", label);
    return KMQAX_CatchFrame([&]() -> int {
        KMHeldStore held;
        if (int rc = KMQAX_HoldStore(handle, held)) return rc;
        const auto& store = held.store;
        const std::shared_ptr<const ZEPKRYAlgorithmFactory> factory = KMQAX_StoreFactory(*store);  // 77 without one
        ZEPBuffer bytes;
        if (blob) {
            bytes.setSensitiveData();  // may be a secret key
            bytes.assign(blob, blobLen);
        } else if (oid.is_equal(ZEPASNOID::VALUE_ZEP_EncryptedSymmetricKey) && blobLen >= 16) {
            // Without bytes from the caller a new key is made, but only under the secret key
            // identifier and from 16 bytes up. A null blob with length 32 gives 32 random bytes;
            // with length 8, or under a parameter identifier, it ends in the error below.
            bytes = ZEPKRYUtility::generateRandomData(blobLen, nullptr, *factory);
        } else {
            return ZEPKM_ERR_NULL_PARAMETER;
        }
        const int rc = setExtensionBlob(*store, *factory, label, oid, bytes);
        // A new certificate in the store: the next validation looks again.
        if (rc == ZEPKM_OK) held.entry->dropValManager();
        return rc;
    });
}
