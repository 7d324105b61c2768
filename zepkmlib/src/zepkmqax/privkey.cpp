// Private-key information: password-based encryption and decryption, the
// encrypted and plain records, and the private key of a stored item.
#define KM_TRACE_UNIT "zepkmqax"
#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmtexts.h"
#include "zepkryutility.h"
#include "zepkryutility_asn.h"

namespace {

void checkASN(int rc) {
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
}

// A version 2 key carries its public key, which must be its own (raises
// 572020, 62 at the interface). A key the crypto layer cannot read is
// encrypted as it stands, as one without a public key would be.
void refuseForeignPublicKey(const ZEPASNPrivateKeyInfo& info) {
    try {
        // The converted key is dropped; the call is made for its comparison of the public key with
        // the private one. Exceptions other than ZEPKRYException are not caught here and stop the
        // encryption.
        ZEPKRYUtility::convertPrivateKey(info, *kmitem::factory());
    } catch (const ZEPKRYException& e) {
        if (e.getError() == ZEPKRY_ERR_KEY_MISMATCH) throw;
    }
}

// Shared body of the two public calls, which differ only in the encryption scheme picked by
// deprecated. Once the parameters are accepted, out is null until the finished item is stored, so
// a failure on the way leaves null there.
int epkiItemFromPrivateKey(const unsigned char* data, uint32_t length, const char* password, ZEPKM_EPKIItem** out,
                           bool deprecated) {
    return KMQAX_CatchFrame([&]() -> int {
        if (!out || !data || length == 0 || !password) return ZEPKM_ERR_NULL_PARAMETER;
        *out = nullptr;
        // Holds the key in plain form and is therefore created as sensitive, unlike the encrypted
        // record below.
        ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
        setAsnObjectFromDER(ZEPASNCBuffer(data, length), info);
        // Done before anything is encrypted, so that a mismatched pair yields no item. A key
        // without a public part has nothing to compare and skips the check.
        if (info.publicKey.is_present()) refuseForeignPublicKey(info);
        const ZEPBuffer passwordBytes = ZEPKRYUtility::getPasswordAsBuffer(password, 0);
        ZEPASNEncryptedPrivateKeyInfo encrypted(0);
        // The store type 7 passed on the other branch lies in the range 7 to 9 and so selects
        // PBES2 with AES-256.
        if (deprecated) KMQAX_GetEncryptedPrivateKeyInfoDeprecated(info, passwordBytes, encrypted);
        else KMQAX_GetEncryptedPrivateKeyInfo(info, passwordBytes, encrypted, 7);
        *out = KMQAX_GetEPKIItemFromAsnEPKI(encrypted);
        return ZEPKM_OK;
    });
}

}  // namespace

// Decrypts into a record that the caller supplies, so the caller decides whether it is created as
// sensitive. Nothing is caught here: an exception goes on to the caller, which needs a frame of
// its own if it must return a code.
void KMQAX_GetPrivateKeyInfo(const ZEPASNEncryptedPrivateKeyInfo& epki, const ZEPBuffer& password,
                             ZEPASNPrivateKeyInfo& out) {
    KM_TRACE_SCOPE("KMQAX_GetPrivateKeyInfo()");
    const auto factory = kmitem::factory();
    ZEPKRYUtility::getPrivateKeyInfo(epki, password, out, *factory);
}

void KMQAX_GetEncryptedPrivateKeyInfoDeprecated(const ZEPASNPrivateKeyInfo& info, const ZEPBuffer& password,
                                                ZEPASNEncryptedPrivateKeyInfo& out) {
    KM_TRACE_SCOPE("KMQAX_GetEncryptedPrivateKeyInfoDeprecated()");
    const auto factory = kmitem::factory();
    ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_SHA1_3DES_CBC, info, password, out, *factory);
}

// The store type decides the scheme: 7, 8 and 9 get PBES2 with AES-256, any other number gets the
// SHA-1 and triple DES scheme of the deprecated function.
void KMQAX_GetEncryptedPrivateKeyInfo(const ZEPASNPrivateKeyInfo& info, const ZEPBuffer& password,
                                      ZEPASNEncryptedPrivateKeyInfo& out, int32_t keystoreType) {
    KM_TRACE_SCOPE("KMQAX_GetEncryptedPrivateKeyInfo()");
    // Key-store types 7, 8 and 9 are the newer stores.
    if (static_cast<uint32_t>(keystoreType) - 7u > 2u) {
        // The unsigned subtraction tests both ends of the range at once: 7, 8 and 9 give 0, 1 and
        // 2, while 10 gives 3 and 6 wraps round to 4294967295, so both of these come here.
        // Negative types wrap to large values too.
        KMQAX_GetEncryptedPrivateKeyInfoDeprecated(info, password, out);
        return;
    }
    const auto factory = kmitem::factory();
    ZEPKRYUtility::getEncryptedPrivateKeyInfo(ZEPKRY_PBE_PBES2_AES256_CBC, info, password, out, *factory);
}

// Builds the C record with the whole DER, the algorithm's DER and its names. The caller owns the
// result and releases it with ZEPKM_FreeEPKIItem.
ZEPKM_EPKIItem* KMQAX_GetEPKIItemFromAsnEPKI(const ZEPASNEncryptedPrivateKeyInfo& epki) {
    KM_TRACE_SCOPE("KMQAX_GetEPKIItemFromAsnEPKI()");
    auto* item = kmitem::newRecord<ZEPKM_EPKIItem>();
    try {
        const ZEPASNAlgorithmID& algorithm = epki.encryptionAlgorithm;
        kmitem::setDER(item->derEpki, item->derEpkiLen, epki);
        kmitem::setDER(item->algId, item->algIdLen, algorithm);
        item->algOid = KMQAX_GetOIDString(algorithm.algorithm);
        item->algName = KMQAX_GetOIDNameString(algorithm.algorithm);
        // The parameters are optional in an algorithm identifier; without them the two fields stay
        // as newRecord left them.
        if (algorithm.parameters.is_present()) kmitem::setDER(item->algParams, item->algParamsLen, algorithm.parameters);
    } catch (...) {
        // The item is still a raw pointer, so a failure in any step above must release it, with
        // whatever was filled in, before the exception goes on.
        ZEPKM_FreeEPKIItem(item);
        throw;
    }
    return item;
}

// The item carries the private key in plain form. It belongs to the caller, who releases it with
// ZEPKM_FreePrivKeyInfoItem.
ZEPKM_PrivKeyInfoItem* KMQAX_GetPrivKeyInfoItemFromAsnPrivKeyInfo(const ZEPASNPrivateKeyInfo& info) {
    KM_TRACE_SCOPE("KMQAX_GetPrivKeyInfoItemFromAsnPrivKeyInfo()");
    const auto factory = kmitem::factory();
    auto* item = kmitem::newRecord<ZEPKM_PrivKeyInfoItem>();
    try {
        // Uses the sensitive variant because this DER contains the private key; the algorithm
        // identifier below is public and uses the plain one.
        kmitem::setSensitiveDER(item->derPrivKeyInfo, item->derPrivKeyInfoLen, info);
        item->infoType = 1;
        long version = 0;
        // The return code is turned into an exception, so that an unreadable version ends in the
        // cleanup below instead of being stored.
        checkASN(info.version.get_value(version));
        item->version = static_cast<uint32_t>(version);
        item->keySize = ZEPKRYUtility::getKeySizeInBits(info, *factory);
        kmitem::setDER(item->algId, item->algIdLen, info.privateKeyAlgorithm);
        item->algOid = KMQAX_GetOIDString(info.privateKeyAlgorithm.algorithm);
        item->algName = KMQAX_GetOIDNameString(info.privateKeyAlgorithm.algorithm);
        // The OCTET STRING whole: tag, length and the key.
        ZEPASNBuffer octets;
        checkASN(info.privateKey.write(octets));
        // The length therefore counts the header as well: contents of 32 bytes are stored as 34,
        // with 04 and 20 hex in front.
        kmitem::setBytes(item->privateKey, item->privateKeyLen, octets.data(), octets.size());
    } catch (...) {
        ZEPKM_FreePrivKeyInfoItem(item);
        throw;
    }
    return item;
}

int KMQAX_GetEPKIItemFromPrivateKeyDeprecated(const unsigned char* data, uint32_t length, const char* password,
                                              ZEPKM_EPKIItem** out) {
    KM_TRACE_SCOPE("KMQAX_GetEPKIItemFromPrivateKeyDeprecated()");
    return epkiItemFromPrivateKey(data, length, password, out, true);
}

int KMQAX_GetEPKIItemFromPrivateKey(const unsigned char* data, uint32_t length, const char* password,
                                    ZEPKM_EPKIItem** out) {
    KM_TRACE_SCOPE("KMQAX_GetEPKIItemFromPrivateKey()");
    return epkiItemFromPrivateKey(data, length, password, out, false);
}

// The way back from an encrypted item to a plain one. Only derEpki and its length are read from
// the item; the algorithm fields beside it have no influence on the decryption.
int KMQAX_GetPrivKeyInfoItemFromEPKIItem(const ZEPKM_EPKIItem* item, const ZEPBuffer& password,
                                         ZEPKM_PrivKeyInfoItem** out) {
    KM_TRACE_SCOPE("KMQAX_GetPrivKeyInfoItemFromEPKIItem()");
    return KMQAX_CatchFrame([&]() -> int {
        if (!item || !out) return ZEPKM_ERR_NULL_PARAMETER;
        *out = nullptr;
        ZEPASNEncryptedPrivateKeyInfo encrypted(0);
        setAsnObjectFromDER(ZEPASNCBuffer(item->derEpki, item->derEpkiLen), encrypted);
        ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
        KMQAX_GetPrivateKeyInfo(encrypted, password, info);
        *out = KMQAX_GetPrivKeyInfoItemFromAsnPrivKeyInfo(info);
        return ZEPKM_OK;
    });
}

// Sets out only for a pending request or a certificate with its key. For other kinds out keeps
// what the caller put there, and the result is 0 in either case.
int KMQAX_getPrivateKRYKeyFromStoreItem(ZEPKRYKey& out, const ZEPStoreItem& item) {
    KM_TRACE_SCOPE("KMQAX_getPrivateKRYKeyFromStoreItem()");
    const ZEPString kind = item.getInstanceName();
    if (kind == "ZEPKeyCertReqItem") {
        if (const auto* request = dynamic_cast<const ZEPKeyCertReqItem*>(&item))
            out = request->getPrivateKeyItem().getKey();
    } else if (kind == "ZEPKeyCertItem") {
        if (const auto* keyCert = dynamic_cast<const ZEPKeyCertItem*>(&item)) out = keyCert->getKey();
    }
    return 0;
}
