// kmcertinsert.h - certificates and keys from the caller into an open key
// store: keys with their certificates and requests with their keys,
// certificates received for pending requests and renewals, CA certificates
// and the built-in trusted sets, and the certificate chain of PKCS #7 data.
//
// Handle operations check their arguments in one order: a handle of 0 gives
// 100, then each null pointer or empty argument 66, and only then is the
// handle resolved (an unknown handle, or an entry without a store, gives
// 100). They are core functions: each traces under its name and catches at
// its boundary (kmframe.h). Certificates, requests and keys from the caller
// are read as strict DER (BER and trailing bytes give 2); PKCS #7 data under
// BER rules, as messages come.
//
// Trust: the certificates of trusted items are the anchors of validation
// (kmvalidation.h). Every operation here that stores a certificate decides
// the trusted flag as told below, and drops the entry's validation manager
// once it has tried to write, so that the next validation sees the change.
//
// Default key: a key made default here becomes so in one store operation
// (ZEPDataStore::setDefaultItem) after it is stored and checked, so that a
// refused write never leaves the store without its old default.
#ifndef KMCERTINSERT_H
#define KMCERTINSERT_H

#include <cstdint>
#include <memory>

#include "zepasn.h"
#include "zepdatastore.h"
#include "kmhandle.h"
#include "zepkm.h"

// Numbers of the ZEPDBException receiving raises.
enum : int {
    KMDB_ERR_NO_REQUEST_FOR_CERT = 574012,  // no stored request has the certificate's key
    KMDB_ERR_RECEIVE_REFUSED = 574014,      // the store refused the change or the default
};
// The one number of a PKCS #7 content that gives no chain (ZEPException).
inline constexpr int KM_ERR_PKCS7_CHAIN = 575031;

// KMQAX_StoreFactory: kmhandle.h.

// ---- keys and requests --------------------------------------------------------------

// Stores the certificate under the label: alone (keyLength 0; the key
// pointer and the default flag are not read) as a certificate item trusted
// as asked, or with its encrypted private key (PKCS #8 DER, stored as it
// is) as a key-certificate item. The certificate must validate against the
// store first (nothing stored otherwise, the validation's code). A
// self-signed certificate handed over with its key is the caller's own: it
// is stored untrusted whatever was asked (it anchors nothing), and it gives
// 147 unless its key matches. With a key, the stored item is read back and
// its private key checked against the certificate: a key that does not
// match (62), or that the store cannot read (its mapped code), takes the item
// out again; an item that cannot be read back gives 5 and stays. isDefault
// makes the new key the store's only default once it passed the check.
// 0, 100, 66, 5 (refused by the store), 62, 147, or the mapped code of a
// failure (13 for one that maps to 1 after the validation).
int KMQAX_InsertKey(ZEPKM_DB_HANDLE handle, const char* label, uint32_t certificateLength,
                    const unsigned char* certificate, uint32_t keyLength, const unsigned char* encryptedKey,
                    unsigned char trusted, unsigned char isDefault);
// Stores the PKCS #10 request with its encrypted private key under the
// label, reads it back and checks the key against the request's public key:
// a mismatch (62, after the information line "checkKeyPair failed:" and the
// label) or a key the store cannot read (its mapped code) takes it out
// again. 0, 100, 66, 5, 62 or a mapped code. The validation manager stays.
int KMQAX_InsertReqKey(ZEPKM_DB_HANDLE handle, const char* label, uint32_t requestLength, const unsigned char* request,
                       uint32_t keyLength, const unsigned char* encryptedKey);

// ---- receiving and renewing ----------------------------------------------------------

// The store's first request (in its order) whose public key is the
// certificate's becomes a key-certificate item holding the certificate,
// under the request's label, untrusted (the holder's own certificate is no
// anchor). A certificate item holding the same certificate gives way to it
// (and is put back when the store refuses the change). isDefault makes it
// the store's only default afterwards. 0 when the certificate was taken.
// Raises ZEPDBException 574012 when no request matches and 574014 when the
// store refuses the change or the default (the certificate is received in
// that last case), and the platform's exceptions, each written to the trace
// first; 79, a thrown int or 1 for other failures.
int KMQAX_ReceiveCert(ZEPDataStore& store, const ZEPASNx509Certificate& certificate, unsigned char isDefault);
// The same for a handle and DER. The certificate is validated first, but a
// failure does not stop it (its issuers may not be stored yet), only the
// ASN.1 layer's 82313236. 0, 100, 66, 108 (no request matches), or the
// mapped code of a failure.
int KMQAX_ReceiveCert(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length,
                      unsigned char isDefault);
// Gives the certificate to every key-certificate item whose certificate has
// its public key; flags, label and key stay. Validated first as receiving
// is. Each item is replaced on its own: a refusal (5, or the mapped code of
// the store's exception; a second item cannot take a certificate the first
// now holds) is the result, and the other items are still renewed. 0, 100,
// 66, 117 (no such item; nothing changed), 5 or a mapped code.
int KMQAX_RenewCert(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length);
// *isRenewal 1 when some key-certificate item with the certificate's public
// key holds another certificate that the new one does not precede: its
// notBefore and notAfter both at or after the stored ones. The search
// stops at the first item that decides: one holding this very certificate
// gives 0. Nothing changes. 0, 100, 66 or a mapped code (*isRenewal 0).
int KMQAX_CheckCertAsRenewal(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length,
                             unsigned char* isRenewal);

// ---- CA certificates -----------------------------------------------------------------

// Stores the certificate under a new label as a certificate item (never
// default). Trusted: a self-signed certificate, which the caller hands over
// as the anchor it is to be; any other only when it validates against the
// store's anchors. A certificate that does not validate is stored untrusted,
// or with requireValid set ends the call with the validation's code. 0,
// 100, 66, 2 (an EC key without a named curve), 23 (the label is in use;
// checked before validation), 5 or a mapped code.
int KMQAX_StoreCACertX(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length, const char* label,
                       int requireValid);
// KMQAX_StoreCACertX with requireValid 0.
int KMQAX_StoreCACert(ZEPKM_DB_HANDLE handle, const unsigned char* certificate, uint32_t length, const char* label);
// Inserts the built-in trusted CA set 1 or 2 (KMQAX_InsertDefaultTrustCACert).
// 65 for a set above 2 before anything else; 100; 65 for a set below 1.
int KMQAX_StoreCATrust(ZEPKM_DB_HANDLE handle, int32_t set);

// ---- PKCS #7 -----------------------------------------------------------------------------

// The certificates of PKCS #7 signed data (its certificates field only) as
// one issuer chain by names, the top-most issuer first; nothing is checked
// against a store or a signature. *list is null first and on every failure.
// 0; 66 (null data or list); 146 content other than signed data, or a
// certificate that fits neither end of the chain; 2 no certificate, or data
// that is not one PKCS #7 ContentInfo; 79.
int KMQAX_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t length, ZEPKM_CertItemList** list);

#endif
