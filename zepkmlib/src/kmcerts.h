// kmcerts.h - certificates and requests made with the keys of an open key
// store: assembly and signing, the key identifier extensions, self-signed
// certificates, new and re-created requests, request key items, and
// certificates issued with a CA key.
//
// Handle operations check their arguments first (a handle of 0 gives 100,
// then null or empty arguments 66), resolve the handle only then (100 for
// an unknown handle or an entry without a store) and hold the entry and its
// store for the whole call. Functions returning an int are core functions:
// they trace under their name and catch at their boundary (kmframe.h).
//
// Keys and signatures go through the store's algorithm factory (the
// process-wide one for a store without its own), and signing always uses the
// key object the store hands out, never its PKCS #8 form: a token's store
// makes its keys on the token and they sign there.
//
// Outputs: a DER copy for the caller comes from the library allocator
// (ZEPKM_Free) with its length; files are written whole or not at all
// (ZEPWriteFileAtomic through the armor and buffer writers). On a failure
// the copy is null and its length 0, no file this call made is left behind
// (issuing is the exception the public header names), and the store is as
// it was.
#ifndef KMCERTS_H
#define KMCERTS_H

#include <cstdint>
#include <memory>

#include "kmregistry.h"
#include "zepasn.h"
#include "zepasnkeyrecord.h"
#include "zepbuffer.h"
#include "zepkm.h"
#include "zepkryfactory.h"
#include "zepkrykey.h"
#include "zepstoreitem.h"

// The signature code of the entry points that take none: SHA-256 with RSA,
// in FIPS mode and outside it (MD5 with RSA is forgeable; callers still ask
// for it, or for any other code, through the ...Sig forms).
inline constexpr int KMQAX_DEFAULT_SIGNATURE_CODE = 4;

// The latest notAfter a certificate gets: 9999-12-31T23:59:59Z (RFC 5280's
// value for a certificate without a well-defined expiry).
inline constexpr int64_t KMQAX_LATEST_NOT_AFTER = 253402300799;

// ---- assembly ---------------------------------------------------------------------

// The validity window: from one day before now to days after now (days 0
// means 365; negative counts are kept), in 64-bit seconds; a notAfter past
// KMQAX_LATEST_NOT_AFTER is written as that. UTCTime through 2049,
// GeneralizedTime from 2050. A time the encoding cannot hold (a notAfter
// before the year 0) raises ZEPASNException.
void KMQAX_MakeCertificateValidity(int64_t days, ZEPASNValidity& validity);

// Fills tbs: the version, serial, signature identifier, issuer, validity of
// days (as above), subject, public key and, when extensions holds bytes,
// the extensions decoded from their DER (strict DER; a list that does not
// decode raises ZEPASNException with its number, an empty list
// ZEPASNException 0). Empty extensions leave the field out. A version code
// above 2 (unsigned) raises the int 45, and so do extensions on a version 1
// or 2 certificate (RFC 5280, 4.1.2.9). No catch frame.
void KMQAX_BuildTBSCertificate(uint32_t version, const ZEPASNInteger& serial, const ZEPASNx500Name& issuer,
                               const ZEPASNx500Name& subject, int64_t days, const ZEPBuffer& extensions,
                               const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                               const ZEPASNAlgorithmID& signatureAlgorithm, ZEPASNTBSCertificate& tbs);

// Builds and signs a certificate (KMQAX_BuildTBSCertificate, then the
// signature). days: the low 32 bits as a signed count. The identifier of
// Diffie-Hellman signs nothing: the signature bits are the serial number's
// content octets and the key is not used. Otherwise signingKey signs the
// TBSCertificate's DER through the factory. certificate is written only once
// everything else has succeeded. Failures raise (45 as an int, the ASN.1 and
// cryptography layers' exceptions); no catch frame.
void KMQAX_MakeCertificate(uint32_t version, const ZEPASNInteger& serial, const ZEPASNx500Name& issuer,
                           const ZEPASNx500Name& subject, int64_t days, const ZEPBuffer& extensions,
                           const ZEPKRYKey& signingKey, const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                           const ZEPASNAlgorithmID& signatureAlgorithm, const ZEPKRYAlgorithmFactory& factory,
                           ZEPASNx509Certificate& certificate);

// ---- shared steps ---------------------------------------------------------------------
//
// No catch frames; failures raise.

// The store's algorithm factory, else the process-wide one (kept alive in
// holder); 77 (thrown) when there is neither.
const ZEPKRYAlgorithmFactory& KMQAX_StoreFactory(const ZEPDataStore& store,
                                                 std::shared_ptr<ZEPKRYCompositeAlgorithmFactory>& holder);
// The domain parameters stored for new DSA (codes 10 to 12) or
// Diffie-Hellman (25) keys, into holder; null for other codes and when
// the store holds none (key generation then makes its own for the size).
const ZEPASNObject* KMQAX_DefaultDomainParameters(ZEPDataStore& store, int algorithmCode,
                                                  std::unique_ptr<ZEPASNObject>& holder);
// True for the identifiers of keys that cannot sign (Diffie-Hellman, Kyber):
// what they "sign" carries a placeholder.
bool KMQAX_NamesNoSignature(const ZEPASNAlgorithmID& algorithm);
// The placeholder signature of a request that cannot be signed: one zero
// bit (DER 03 02 07 00).
void KMQAX_SetPlaceholderSignature(ZEPASNBitString& signature);
// Marks an RSA key as restricted to RSASSA-PSS: id-RSASSA-PSS without
// parameters (RFC 4055 forbids NULL there), as the codes 50 to 52 ask.
void KMQAX_MarkRsaPssKey(int algorithmCode, ZEPASNSubjectPublicKeyInfo& publicKeyInfo);
// setAlgId, a failure raised as ZEPASNException with its number.
void KMQAX_SetSignatureAlgorithm(int algorithmCode, const ZEPKRYKey* key, ZEPASNAlgorithmID& algorithm);
// Signs the request information with key under algorithm (the placeholder
// for the identifiers that name no signature) and assembles the request.
void KMQAX_SignCertificationRequest(const ZEPASNCertificationRequestInfo& info, const ZEPKRYKey& key,
                                    const ZEPASNAlgorithmID& algorithm, const ZEPKRYAlgorithmFactory& factory,
                                    ZEPASNCertificationRequest& request);
// The request information's [0] IMPLICIT form of the DER of a SET OF
// Attribute (what KMQAX_BuildCertificationRequestInfo takes); empty stays
// empty, anything but a SET raises ZEPASNException.
ZEPBuffer KMQAX_RequestAttributes(const unsigned char* set, uint32_t length);
// A copy of der in library memory for the caller (ZEPKM_Free): 0, or 79
// with *out null and *outLen 0. Null out: nothing, 0.
int KMQAX_CopyOut(const ZEPBuffer& der, unsigned char** out, uint32_t* outLen);
// Writes der as a file: DER (armorType 0) or Base64 armor of the type.
// made is set when no file of that name existed before the call. 0 or the
// writer's code (88, 91, 95).
int KMQAX_WriteOutputFile(const char* path, const ZEPBuffer& der, int armorType, bool& made);
// Removes the file named when made is set (a failed call leaves no file of
// its own behind).
void KMQAX_RemoveMadeFile(const char* path, bool made) noexcept;

// The DER of an attribute SET holding one extensionRequest attribute with
// the extensions of the record; empty for a null record. The builder's
// failures raise (kmextbuilder.h).
ZEPBuffer KMQAX_ExtensionRequestAttributes(const ZEPKM_ExtensionRequest* record);

// ---- key identifiers ---------------------------------------------------------------
//
// Key identifiers are RFC 5280's method 1, the SHA-1 of the subjectPublicKey
// bits (ZEPUtility::generateObjectId; what OpenSSL calls "hash"). Added
// extensions are not critical and go at the end. No catch frames; the ASN.1
// layer's failures raise ZEPASNException.

// Adds the subjectKeyIdentifier of the key; one already there stays as it
// is unless replace is set (then its value is rewritten in place).
void setSkid(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo, ZEPASNx509Extensions& extensions, bool replace);
// The subjectKeyIdentifier's key identifier; none raises ZEPException
// 571016 "SKID not found".
void getSkid(const ZEPASNx509Extensions& extensions, ZEPASNOctetString& keyIdentifier);
// Sets the keyIdentifier of the authorityKeyIdentifier (added when absent;
// an existing one keeps its issuer and serial, and becomes not critical).
void setAkid(const ZEPASNOctetString& keyIdentifier, ZEPASNx509Extensions& extensions);
// The issuer's subjectKeyIdentifier as the authorityKeyIdentifier; nothing
// is added when the issuer has no extensions or no subjectKeyIdentifier.
void setAkid(const ZEPASNx509Certificate& issuer, ZEPASNx509Extensions& extensions);
// Removes every authorityKeyIdentifier: one taken from a request or an old
// certificate names another issuer.
void dropAkid(ZEPASNx509Extensions& extensions);

// ---- self-signed certificates --------------------------------------------------------

// Makes a key pair of the code's kind and a self-signed certificate of it,
// and stores both under label as a trusted key-certificate item (the only
// default when makeDefault is non-zero). Optionally writes the certificate
// (DER, or "CERTIFICATE" armor when base64 is non-zero) and hands out a DER
// copy. Checked before any key is made: 100, 66 (null or empty label, null
// name, days 0, derOut without derLengthOut), 77, 23 (label in use), 45
// (version above 2, or extensions on a version 1 or 2 certificate), 2
// (extensions that do not decode). Then 41 for a refused key size, 1 for an
// unassigned code, 39 for a code that cannot sign (56), 53 when the
// certificate does not verify as self-signed, 88/91/95 for the file, 79 for
// the copy, 5 or the store's code for a refused item. A failed call changes
// nothing: the file, the copy and the item come in that order, and each is
// undone when a later one fails.
int KMQAX_CreateSelfSignedCertSigExt(ZEPKM_DB_HANDLE handle, const char* label, int makeDefault, int version,
                                     int keySize, const ZEPKM_DNItem* subjectName, int validityDays,
                                     int algorithmCode, const unsigned char* extensionsDer,
                                     uint32_t extensionsDerLength, const char* certFileName, unsigned char base64,
                                     unsigned char** derOut, uint32_t* derLengthOut);
// With the default signature code, no extensions and no copy.
int KMQAX_CreateSelfSignedCert(ZEPKM_DB_HANDLE handle, const char* label, int makeDefault, int version,
                               int keySize, const ZEPKM_DNItem* subjectName, int validityDays,
                               const char* certFileName, unsigned char base64);
// With the extensions of the record (none for a null record), never made
// default, no file.
int KMQAX_CreateSelfSignedCertWithExtensions(ZEPKM_DB_HANDLE handle, const char* label, int version, int keySize,
                                             const ZEPKM_DNItem* subjectName, int validityDays, int algorithmCode,
                                             const ZEPKM_ExtensionRequest* extensionRequest, unsigned char** derOut,
                                             uint32_t* derLengthOut);
// The key pair and the certificate (the caller's extensions, then a
// subjectKeyIdentifier and an authorityKeyIdentifier with the same key
// identifier, for version 3 only). 0, or the key generation's code; other
// failures raise. domainParameters: DSA or Diffie-Hellman parameters, or
// null.
int KMQAX_MakeSelfSignedCertSigExt(const ZEPKRYAlgorithmFactory& factory, int algorithmCode, int keySize,
                                   const ZEPASNObject* domainParameters, int version, const ZEPASNx500Name& name,
                                   int validityDays, const ZEPBuffer& extensionsDer,
                                   ZEPASNx509Certificate& certificate, ZEPKRYKey& privateKey);

// ---- new requests -----------------------------------------------------------------

// Makes a key pair of the code's kind and a PKCS #10 request for it, checks
// that the request verifies (53), and stores the key with the request under
// label. Optionally writes the request as "NEW CERTIFICATE REQUEST" armor and
// hands out a DER copy. attributes: the DER of a SET OF Attribute, or null.
// Diffie-Hellman and Kyber requests carry the placeholder signature
// 03 02 07 00 and are not checked. Before any key is made: 100, 66, 23. A
// failed call changes nothing (79 for the copy, which is made before the
// item is stored; a file this call made is removed when the store refuses
// the item).
int KMQAX_CreateNewCertReqSigExt(ZEPKM_DB_HANDLE handle, const char* label, int keySize,
                                 const ZEPKM_DNItem* subject, int algorithm, const unsigned char* attributes,
                                 uint32_t attributesLen, const char* fileName, unsigned char** request,
                                 uint32_t* requestLen);
int KMQAX_CreateNewCertReq(ZEPKM_DB_HANDLE handle, const char* label, int keySize, const ZEPKM_DNItem* subject,
                           const char* fileName, unsigned char** request, uint32_t* requestLen);
int KMQAX_CreateNewCertReqWithExtensions(ZEPKM_DB_HANDLE handle, const char* label, int keySize,
                                         const ZEPKM_DNItem* subject, int algorithm,
                                         const ZEPKM_ExtensionRequest* extensions, unsigned char** request,
                                         uint32_t* requestLen);

// ---- re-created requests -------------------------------------------------------------

// A request again for the key stored under label: a pending request is
// signed again by its item (its content, identifier where the key can sign
// by it, attributes kept; the code and attributes given are not used); for
// a key with its certificate a new request for the certificate's subject
// and key, signed under the code with the attributes given, and checked
// (53). The store is only read. 100, 66 (no output asked for), 106 (neither
// item under the label), 79 (the copy), the file's codes.
int KMQAX_ReCreateCertReqSig(ZEPKM_DB_HANDLE handle, const char* label, int algorithm,
                             const unsigned char* attributes, uint32_t attributesLen, const char* fileName,
                             unsigned char** request, uint32_t* requestLen);
int KMQAX_ReCreateCertReq(ZEPKM_DB_HANDLE handle, const char* label, const char* fileName, unsigned char** request,
                          uint32_t* requestLen);
// With an extensionRequest attribute built from the record (none for a null
// record), no file; the builder's code when the record does not read.
int KMQAX_ReCreateCertReqWithExtensions(ZEPKM_DB_HANDLE handle, const char* label, int algorithm,
                                        const ZEPKM_ExtensionRequest* extensions, unsigned char** request,
                                        uint32_t* requestLen);
// The request's DER of one store item into request (see above); a pending
// request's item is signed again in place. 0 or a code.
int KMQAX_ReCreateCertReqFromStoreItemSig(ZEPKM_DBEntry& entry, ZEPStoreItem& item,
                                          const ZEPBuffer& attributes, int algorithm, ZEPBuffer& request);
// From a key-database record with its encrypted key: a request for the
// record's certificate signed under the code with the key decrypted by the
// password. 0, 77, 109, or the mapped code of the failure.
int KMQAX_ReCreateCertReqFromKeyRecordSig(const ZEPASNKeyRecord& keyRecord, const char* password, int algorithm,
                                          ZEPBuffer& request);
int KMQAX_ReCreateCertReqFromKeyRecord(const ZEPASNKeyRecord& keyRecord, const char* password, ZEPBuffer& request);
// The request a request-table record holds, as stored. 0.
int KMQAX_ReCreateCertReqFromKeyPairRecord(const ZEPASNKeyPairRecord& keyPairRecord, ZEPBuffer& request);

// ---- request key items ------------------------------------------------------------------

// The pending request under label as a new request key item
// (ZEPKM_FreeReqKeyItem): for a key database its request-table record as
// stored; for any other store the request item signed again. *reqKeyItem is
// null on every failure after the argument checks. 100, 66 (null label or
// out), 117 (no request under the label, or a key database without its
// record), 79.
int KMQAX_GetReqKeyItemByLabel(ZEPKM_DB_HANDLE handle, const char* label, ZEPKM_ReqKeyItem** reqKeyItem);
// A new request key item of a store item; the encrypted key is left out when
// the store cannot give it. Raises on other failures, nothing left behind.
ZEPKM_ReqKeyItem* KMQAX_GetReqKeyItemFromKeyCertReqItem(const ZEPKeyCertReqItem& item);

// ---- issuing ------------------------------------------------------------------------

// A certificate for the subject and key of a PKCS #10 request (whose
// signature must verify, unless its key is Diffie-Hellman or ML-KEM: 53),
// or of a certificate given in its place, signed with the CA key stored
// under caLabel (or the default key; 111 when there is none) after the CA
// certificate validates. Nothing is stored. See zepkm.h for the arguments.
int KMQAX_IssueCertSigExt(ZEPKM_DB_HANDLE handle, const unsigned char* request, uint32_t requestLen,
                          const char* caLabel, int version, const char* serial, int validityDays, int algorithm,
                          const unsigned char* extensionsDer, uint32_t extensionsDerLength,
                          unsigned char useRequestExtensions, const char* fileName, unsigned char base64,
                          unsigned char** certificate, uint32_t* certificateLen);
int KMQAX_IssueCert(ZEPKM_DB_HANDLE handle, const unsigned char* request, uint32_t requestLen, const char* caLabel,
                    int version, const char* serial, int validityDays, const char* fileName, unsigned char base64,
                    unsigned char** certificate, uint32_t* certificateLen);
int KMQAX_IssueCertWithExtensions(ZEPKM_DB_HANDLE handle, const unsigned char* request, uint32_t requestLen,
                                  const char* caLabel, int version, const char* serial, int validityDays,
                                  int algorithm, const ZEPKM_ExtensionRequest* extensions,
                                  unsigned char useRequestExtensions, unsigned char** certificate,
                                  uint32_t* certificateLen);
// The same for a subject name and a DER SubjectPublicKeyInfo, with the serial
// as the INTEGER's content octets (null or 0 octets: a random serial; octets
// that are not a minimal positive INTEGER: 65).
int KMQAX_IssueCertWithSubjectInfoSig(ZEPKM_DB_HANDLE handle, const ZEPKM_DNItem* subject,
                                      const unsigned char* publicKeyInfo, uint32_t publicKeyInfoLen,
                                      const char* caLabel, int version, const unsigned char* serial,
                                      uint32_t serialLen, int validityDays, int algorithm, const char* fileName,
                                      unsigned char base64, unsigned char** certificate, uint32_t* certificateLen);
int KMQAX_IssueCertWithSubjectInfo(ZEPKM_DB_HANDLE handle, const ZEPKM_DNItem* subject,
                                   const unsigned char* publicKeyInfo, uint32_t publicKeyInfoLen,
                                   const char* caLabel, int version, const unsigned char* serial, uint32_t serialLen,
                                   int validityDays, const char* fileName, unsigned char base64,
                                   unsigned char** certificate, uint32_t* certificateLen);

#endif
