// Item conversion: certificates, requests, keys, revocation lists and
// private-key information between the ASN.1 objects and the exported records.
//
// Records returned are new and owned by the caller, who releases them with
// the matching ZEPKM_Free... function. A conversion that fails releases what
// it had built and raises: ZEPASNException with the object model's number
// for ASN.1 failures, std::bad_alloc for exhausted memory, the cryptography
// layer's exceptions, or an exported code as a thrown int. No caller ever
// receives a partly built record. The functions returning an int code catch
// at their boundary (KMQAX_CatchFrame) instead.
//
// Functions that need cryptography use the process-wide algorithm factory;
// before ZEPKM_Init there is none and they raise ZEPKM_ERR_NOT_INITIALIZED.
//
// Private keys in the clear pass only through ASN.1 objects and sensitive
// buffers, which wipe their bytes when released, and the records handed out
// are wiped by their releasers.
#ifndef KMITEMS_H
#define KMITEMS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "zepasn.h"
#include "zepbuffer.h"
#include "zepkm.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zepstoreitem.h"

// Validation error of a certificate whose EC key names no curve
// ("EC_namedCurve_CHOICE"; exported code 2).
inline constexpr int KMQAX_ERR_EC_NAMED_CURVE = 575002;

// ---- certificates ------------------------------------------------------------------

// Returns when the certificate's key is not an EC key or its parameters are
// a named curve; raises ZEPVALException 575002 "EC_namedCurve_CHOICE" for
// implicit or specified curve parameters, ZEPASNException when they do not
// decode.
void KMQAX_CheckECNamedCurve(const ZEPASNx509Certificate& certificate);

// A new certificate item (ZEPKM_FreeCertItem) with its names and extensions.
// Writes the numbered checkpoints of the debug call log while it is open.
ZEPKM_CertItem* KMQAX_GetCertItemFromAsnCert(const ZEPASNx509Certificate& certificate);

// A new extensions record (ZEPKM_FreeCertExtensions): the DER, the count, the
// flags of the well-known kinds and every extension in order.
ZEPKM_CertExtensions* KMQAX_GetCertExtensionsFromAsnExtensions(const ZEPASNx509Extensions& extensions);

// ---- private-key information ---------------------------------------------------------

// Decrypts epki under the password into out.
void KMQAX_GetPrivateKeyInfo(const ZEPASNEncryptedPrivateKeyInfo& epki, const ZEPBuffer& password,
                             ZEPASNPrivateKeyInfo& out);
// Encrypts info under the password with the older scheme (algorithm type 85).
void KMQAX_GetEncryptedPrivateKeyInfoDeprecated(const ZEPASNPrivateKeyInfo& info, const ZEPBuffer& password,
                                                ZEPASNEncryptedPrivateKeyInfo& out);
// Encrypts info under the password with the scheme of the key-store type:
// types 7, 8 and 9 the current one (algorithm type 79), any other the older.
void KMQAX_GetEncryptedPrivateKeyInfo(const ZEPASNPrivateKeyInfo& info, const ZEPBuffer& password,
                                      ZEPASNEncryptedPrivateKeyInfo& out, int32_t keystoreType);

// A new encrypted private-key record (ZEPKM_FreeEPKIItem); never null.
ZEPKM_EPKIItem* KMQAX_GetEPKIItemFromAsnEPKI(const ZEPASNEncryptedPrivateKeyInfo& epki);
// A new private-key information record (ZEPKM_FreePrivKeyInfoItem).
ZEPKM_PrivKeyInfoItem* KMQAX_GetPrivKeyInfoItemFromAsnPrivKeyInfo(const ZEPASNPrivateKeyInfo& info);

// DER PrivateKeyInfo and password text to a new encrypted record, under the
// older scheme (Deprecated) or the current one. 0; 66 for a null argument or
// a length of 0 (*out untouched); otherwise *out is null unless 0 is returned.
int KMQAX_GetEPKIItemFromPrivateKeyDeprecated(const unsigned char* data, uint32_t length, const char* password,
                                              ZEPKM_EPKIItem** out);
int KMQAX_GetEPKIItemFromPrivateKey(const unsigned char* data, uint32_t length, const char* password,
                                    ZEPKM_EPKIItem** out);
// Decrypts the record's derEpki under the password bytes into a new record.
// 0; 66 for a null record or out; a wrong password gives the mapped code of
// the cryptography layer's error and a null *out.
int KMQAX_GetPrivKeyInfoItemFromEPKIItem(const ZEPKM_EPKIItem* item, const ZEPBuffer& password,
                                         ZEPKM_PrivKeyInfoItem** out);

// The private key of a key-certificate or request item into out; any other
// item leaves out as it was. Returns 0.
int KMQAX_getPrivateKRYKeyFromStoreItem(ZEPKRYKey& out, const ZEPStoreItem& item);

// ---- requests, keys and revocation lists --------------------------------------------

// A new request record (ZEPKM_FreeCertReqItem) with its information record.
ZEPKM_CertReqItem* KMQAX_GetCertReqItemFromAsnCertReq(const ZEPASNCertificationRequest& request);
// A new request-information record (ZEPKM_FreeCertReqInfoItem).
ZEPKM_CertReqInfoItem* KMQAX_GetCertReqInfoItemFromAsnCertReqInfo(const ZEPASNCertificationRequestInfo& info);

// A new key record (ZEPKM_FreeKeyItem) of a private key alone: label, key
// size, hasPrivateKey 1 and the encrypted key, which stays null when the
// item cannot give it (a platform exception there is dropped).
ZEPKM_KeyItem* KMQAX_GetKeyItemFromKeyItem(const ZEPKeyItem& item);
// A new key record of a revocation list: label, isCrl 1 and the list's DER.
ZEPKM_KeyItem* KMQAX_GetKeyItem(const ZEPCrlItem& item);

// Appends a PKCS #9 extensionRequest attribute holding a copy of extensions.
// On failure nothing stays appended: ZEPException 571001 when no attribute
// or element could be added, the object model's number otherwise.
void KMQAX_BuildExtensionRequestAttribute(ZEPASNAttributes& attributes, const ZEPASNx509Extensions& extensions);

// The DER of the record's certificate in new library memory (ZEPKM_Free)
// with its length: 0; 66 for a null out; 112 when the record holds no
// certificate (nothing allocated).
int KMQAX_ExtractDERCertFromKeyRec(unsigned char** data, uint32_t* length, const ZEPASNKeyRecord& record);

// ---- shared by the conversions -------------------------------------------------------

namespace kmitem {

// size bytes of library memory for a record or one of its parts, or null
// when there is none.
void* tryAllocate(size_t size) noexcept;
// The same, raising std::bad_alloc when there is none.
void* allocate(size_t size);
// A new record of library memory, zeroed.
template <class Record>
Record* newRecord() {
    auto* record = static_cast<Record*>(allocate(sizeof(Record)));
    std::memset(record, 0, sizeof(Record));
    return record;
}
// Sets a record's byte string to a copy of count bytes; no bytes leave it
// null and 0 (a releaser frees only what has a length).
void setBytes(unsigned char*& data, uint32_t& length, const void* bytes, size_t count);
// Sets a record's byte string to the object's complete DER.
void setDER(unsigned char*& data, uint32_t& length, const ZEPASNObject& object);
// The same through a sensitive buffer only, for private keys in the clear.
void setSensitiveDER(unsigned char*& data, uint32_t& length, const ZEPASNObject& object);
// A copy of text in library memory.
char* copyText(const char* text);
// The process-wide algorithm factory (held for the caller's use); raises
// ZEPKM_ERR_NOT_INITIALIZED before ZEPKM_Init.
std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory();

}  // namespace kmitem

#ifdef ZEP_TEST_HOOKS
// Test hook: asked before every allocation the conversions make for a
// record (records, byte strings, texts, list nodes); a true answer fails
// that allocation. Null: allocations are not interfered with.
extern bool (*kmitems_test_fail_alloc)(size_t size);
#endif

#endif
