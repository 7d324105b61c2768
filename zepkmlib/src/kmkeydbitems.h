// kmkeydbitems.h - the items of an open key store: label lists, the default
// key and the record flags, renaming and trust, key records, deletion,
// key-item queries, key sizes, unsigned certificates and certificate
// export; and the assembly of certificates and requests from their parts.
//
// Handle operations check their arguments in one order: a handle of 0 gives
// 100, then each null pointer 66, and only then is the handle resolved (an
// unknown handle, or an entry without a store, gives 100). They hold the
// registry entry and its store for the whole call. Unless a line says
// otherwise, a function returning an int is a core function: it traces
// under its name and catches at its boundary (kmframe.h). Every operation
// that changes certificates or trust drops the entry's validation manager.
//
// Outputs: records, lists and buffers handed out are the caller's, released
// with the matching ZEPKM_Free... function (ZEPKM_Free for a buffer). On a
// failure nothing stays allocated and the outputs are null (0 for lengths
// and sizes).
//
// With a secondary attached, reads give the primary's items before the
// secondary's within each kind, and a change goes to the store that holds
// the item.
#ifndef KMKEYDBITEMS_H
#define KMKEYDBITEMS_H

#include <cstdint>
#include <memory>

#include "kmregistry.h"
#include "zepasn.h"
#include "zepbuffer.h"
#include "zepdatastore.h"
#include "zepdbmanager.h"
#include "zepkm.h"
#include "zepval.h"

// ---- label lists -------------------------------------------------------------------

// The labels of every certificate, key-certificate, key and revocation-list
// item of the store, in that order of kinds and in the store's order within
// each; neither sorted nor made unique. No items: 0 and a null list. A store
// that cannot list revocation lists (574029) gives the other kinds' labels.
int KMQAX_GetLabelListDataStore(ZEPDataStore* store, ZEPKM_LabelList** list);
// The labels of the request items of the store.
int KMQAX_GetReqLabelListDataStore(ZEPDataStore* store, ZEPKM_LabelList** list);
// The same for a handle: 100, 66, then the store's listing.
int KMQAX_GetKeyDbLabelList(ZEPKM_DB_HANDLE handle, ZEPKM_LabelList** list);
int KMQAX_GetReqKeyDbLabelList(ZEPKM_DB_HANDLE handle, ZEPKM_LabelList** list);

// ---- the default key and record flags ------------------------------------------------

// Makes the certificate item, else the key-certificate item, under the
// label the default, and every other key-certificate item not (one store
// operation, ZEPDataStore::setDefaultItem). A null label leaves no default.
// 0, 100, 117 (no such item; nothing changed), 5 (refused) or a mapped code.
int KMQAX_SetDefaultKeyByLabel(ZEPKM_DB_HANDLE handle, const char* label);
// Clears the default flag of every key-certificate item of the store in one
// store operation. No catch frame.
void KMQAX_KeyDbTurnOffDefault(ZEPDataStore* store);

// The flags of a key-database record (no catch frame; a flags value that
// cannot be read raises ZEPASNException). A record counts as default only
// when it holds an encrypted private key; trust is read from any record.
bool KMQAX_IsEncryptedPrivateKeyInfoPresent(const ZEPASNKeyRecord& record);
bool KMQAX_GetIsDefault(const ZEPASNKeyRecord& record);
bool KMQAX_GetIsTrusted(const ZEPASNKeyRecord& record);
// The first default record in the manager's order, a copy the caller owns;
// null when none. No catch frame.
std::unique_ptr<ZEPASNKeyRecord> KMQAX_KeyDbGetDefaultKeyRec(ZEPDBManager* manager);
// Sets label to the default record's label; unchanged when there is none.
void KMQAX_KeyDbGetDefaultKeyRecLabel(ZEPDBManager* manager, ZEPASNUTF8String& label);

// ---- renaming, trust and label questions --------------------------------------------

// Renames the key-certificate, certificate or request item under label to
// newLabel; content, key and flags stay. 0, 100, 66 (a null label, a null or
// empty new label), 23 (newLabel taken, the item's own included), 117 (no
// such item, or a revocation list or lone key), 5 or a mapped code.
int KMQAX_SetKeyLabel(ZEPKM_DB_HANDLE handle, const char* label, const char* newLabel);
// Sets the trusted flag of the certificate or key-certificate item under
// label (status exactly 1) or clears it (any other status). Nothing is
// written when the flag has the value already. 0, 100, 66, 117, 5 or a
// mapped code.
int KMQAX_SetTrustStatus(ZEPKM_DB_HANDLE handle, const char* label, int32_t status);
// *present 1 only for a key-certificate item. 0, 100, 66, 117 or a mapped code.
int KMQAX_IsPrivateKeyPresent(ZEPKM_DB_HANDLE handle, const char* label, unsigned char* present);
// *trusted the trusted flag of the item under label, of any kind. 0, 100,
// 66, 117. No catch frame: a platform exception passes to the caller.
int KMQAX_IsTrusted(ZEPKM_DB_HANDLE handle, const char* label, unsigned char* trusted);
// True when a certificate, key-certificate or request item carries the
// label; false for a null store or label. No catch frame.
bool KMQAX_IsKeyLabelUsed(ZEPDataStore* store, const char* label);

// ---- assembling certificates and requests --------------------------------------------

// Put the signed parts into the target through DER copies; the pieces may
// go right after. No catch frame; a partly filled target is the caller's to
// discard.
void KMQAX_BuildCertificate(const ZEPASNTBSCertificate& tbsCertificate, const ZEPASNAlgorithmID& signatureAlgorithm,
                            const ZEPASNBitString& signature, ZEPASNx509Certificate& certificate);
void KMQAX_BuildCertificationRequest(const ZEPASNCertificationRequestInfo& info,
                                     const ZEPASNAlgorithmID& signatureAlgorithm, const ZEPASNBitString& signature,
                                     ZEPASNCertificationRequest& request);
// Version 0, the subject, the public key, and the attributes decoded from
// their DER when there are any (an empty buffer leaves them as they were).
void KMQAX_BuildCertificationRequestInfo(const ZEPASNx500Name& subject, const ZEPASNSubjectPublicKeyInfo& publicKey,
                                         const ZEPBuffer& attributes, ZEPASNCertificationRequestInfo& info);

// ---- key records ----------------------------------------------------------------------

// Inserts the records of a key database's container (never changed) and
// settles which one stays default, in one commit of default bits. validate
// non-zero validates each record's certificate against the database (the
// batch's certificates helping to build paths) and stores its issuer chain
// ahead of it; 0 stores every record of the batch the database lacks.
// duplicates exactly 1 tolerates a record the database held before the
// call (codes 21 to 28); preferBatchDefault non-zero lets the batch's first
// record with a key take the default over the database's. 0, 100 (no entry
// or no key-database manager), or the code of the first failure not
// tolerated (records stored before it stay).
int KMQAX_InsertKeyRecords(ZEPKM_DB_HANDLE handle, const ZEPASNKeyRecordContainer& records, int validate,
                           int duplicates, int preferBatchDefault);
// A validation manager over a key database: its trust points the anchors,
// its certificates the issuers, its revocation lists; a PKIX validator
// (anchor validity, key identifiers and anchor constraints checked), then
// an X.509 one. A null manager gives one without sources. Null without the
// process-wide algorithm factory.
std::unique_ptr<ZEPVALManager> KMQAX_MakeZEPVALManager(ZEPDBManager* manager);
// The records holding the issuers of the record's certificate, in chain
// order without the certificate itself (the batch's certificates, when a
// batch is given, helping to build the chain): each found by issuer and
// serial number in the database, else the batch's record with an equal
// certificate, else a null place. Null for a self-issued certificate
// or a chain of one. A chain that cannot be built raises ZEPVALException
// with its status; 77 (thrown) without the algorithm factory.
std::unique_ptr<ZEPASNKeyRecordContainer> KMQAX_GetIssuerChain(ZEPDBManager* manager, const ZEPASNKeyRecord& record,
                                                               const ZEPASNKeyRecordContainer* batch);
// Appends a copy of each record's certificate, in order (null records and
// records without a certificate are skipped).
void KMQAX_GetCertificateContainer(const ZEPASNKeyRecordContainer& records, ZEPASNCertificateContainer& out);
// The store's first key-certificate item; null when it has none.
std::unique_ptr<ZEPKeyCertItem> KKMQAX_GetFirstKeyCertItem(ZEPDataStore* store);

// ---- deletion -------------------------------------------------------------------------

// Deletes the request item under label. 0, 100, 66, 117, 5 or a mapped code.
int KMQAX_DeleteRequestKeyPair(ZEPKM_DB_HANDLE handle, const char* label);
// Deletes the key-certificate item under label, else the certificate item.
// Requests, lone keys and revocation lists are never deleted here (117).
// 0, 100, 66, 117, 5 or a mapped code.
int KMQAX_DeleteKey(ZEPKM_DB_HANDLE handle, const char* label);

// ---- key items ------------------------------------------------------------------------

// New key-item records of store items (ZEPKM_FreeKeyItem). They raise on
// failure, having released what they made; a key-certificate item whose
// encrypted key cannot be read gives a record without it.
ZEPKM_KeyItem* KMQAX_GetKeyItemFromCertItem(const ZEPCertItem& item);
ZEPKM_KeyItem* KMQAX_GetKeyItemFromKeyCertItem(const ZEPKeyCertItem& item);

// *isSelfSigned 1 or 0. 66 (null result, bytes or length 0; the result is
// then untouched), 77 before ZEPKM_Init (result 0), 2 for bytes that are
// not exactly one certificate or an EC key without a named curve.
int KMQAX_IsSelfSignedCert(const unsigned char* der, uint32_t length, unsigned char* isSelfSigned);
// A new certificate item of the DER; *item written only on success. 66.
int KMQAX_ExtractCertItem(const unsigned char* der, uint32_t length, ZEPKM_CertItem** item);
// The key-certificate items whose certificate carries the public key, else
// (none) the certificate items; 0 with a null list when neither.
int KMQAX_GetKeyItemsByPublicKey(ZEPKM_DB_HANDLE handle, uint32_t length, const unsigned char* spki,
                                 ZEPKM_KeyItemList** list);
// The key-certificate, certificate, key or revocation-list item under the
// label, in that order of kinds; 117 when none (requests are not looked
// at). A key whose store gives no encrypted form comes wrapped under the
// empty password. No argument checks.
int KMQAX_GetKeyItemByDSLabel(ZEPDataStore* store, const char* label, ZEPKM_KeyItem** item);
int KMQAX_GetKeyItemByLabel(ZEPKM_DB_HANDLE handle, const char* label, ZEPKM_KeyItem** item);
// The first key-certificate item flagged default; 0 and null when none.
int KMQAX_GetDefaultKeyItem(ZEPKM_DB_HANDLE handle, ZEPKM_KeyItem** item);
// The key-certificate (else certificate) item under the label followed by
// the items of its issuers in chain order (the anchor first). 117 no such
// item; 126 no chain for a certificate that is not self-issued; a failed
// validation's mapped code. The store-level body writes the list only on
// success; the handle form sets it to null on a failure.
int KMQAX_GetKeyItemListByLabel(ZEPKM_DB_HANDLE handle, const char* label, ZEPKM_KeyItemList** list);
int KMQAX_GetMSKeyItemListByLabel(ZEPKM_DBEntry& entry, ZEPDataStore& store, const char* label,
                                  ZEPKM_KeyItemList** list);

// ---- key size, unsigned certificates, export -------------------------------------------

// The exact bytes of the certificate's tbsCertificate, as received, in a new
// block. 66, 79, 2.
int KMQAX_GetUnsignedCertFromCert(const unsigned char* der, uint32_t length, unsigned char** unsignedCert,
                                  uint32_t* unsignedCertLength);
// The size in bits of the public key of the certificate, key-certificate or
// request item under the label. 0, 100, 66, 117.
int KMQAX_GetKeySize(ZEPKM_DB_HANDLE handle, const char* label, uint32_t* keySize);
// Writes the certificate of the key-certificate or certificate item under
// label to fileName, as DER (format 0) or Base64 armor (any other). 0, 100,
// 66, 117 (no file made), 88, 91, 95.
int KMQAX_ExportCert(ZEPKM_DB_HANDLE handle, const char* label, const char* fileName, int32_t format);

#endif
