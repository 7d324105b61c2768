// kmkeyring.h - key-database records built from their parts, private keys
// re-encrypted under a new password, and the conversions between key
// databases and legacy keyrings (zepkmwebdb.h holds the keyring itself).
#ifndef KMKEYRING_H
#define KMKEYRING_H

#include "zepasnkeyrecord.h"

// ---- record builders ----------------------------------------------------------------
//
// Each fills a record the caller constructed: version 0, the record choice,
// copies (through DER) of the parts and the label, the flags, and the
// trailing extension left absent. A failing ASN.1 step raises
// ZEPASNException with its status; nothing is caught.

// Certificate with its encrypted private key (choice 2); flags 1 trusted,
// 2 default.
void KMQAX_BuildKeyRecord(const ZEPASNx509Certificate& certificate, const ZEPASNEncryptedPrivateKeyInfo& key,
                          const char* label, ZEPASNKeyRecord& record, int trusted, int isDefault);
// Certificate alone (choice 1).
void KMQAX_BuildKeyRecord(const ZEPASNx509Certificate& certificate, const char* label, ZEPASNKeyRecord& record,
                          int trusted, int isDefault);
// Request with its encrypted private key (choice 0), flags 0.
void KMQAX_BuildKeyPairRecord(const ZEPASNCertificationRequest& request, const ZEPASNEncryptedPrivateKeyInfo& key,
                              const char* label, ZEPASNKeyPairRecord& record);
void KMQAX_BuildCRLRecord(const ZEPASNCertificateList& crl, const char* label, ZEPASNCRLRecord& record);

// ---- re-encryption -------------------------------------------------------------------
//
// Copies every record of in (null places skipped) to out, each private key
// decrypted under oldPassword and encrypted under newPassword with the
// current scheme (PBES2), also when the two passwords are equal, so that no
// key keeps an older scheme. Certificate-only records are copied unchanged.
// 0; 66 a null password; a mapped code (records appended before the failure
// stay in out). Core functions.
int KMQAX_UpdateKeysWithPasswd(ZEPASNKeyRecordContainer& out, const char* newPassword,
                               const ZEPASNKeyRecordContainer& in, const char* oldPassword);
int KMQAX_UpdateKeypairsWithPasswd(ZEPASNKeyPairRecordContainer& out, const char* newPassword,
                                   const ZEPASNKeyPairRecordContainer& in, const char* oldPassword);

// ---- conversions ----------------------------------------------------------------------

// Writes the key database (with its request and revocation-list companions)
// as a legacy keyring under keyringPassword (null: the empty password),
// every private key under pbeWithMD2AndDES-CBC. The keyring holds the
// requests, the default key, the other keys and certificates, then the
// revocation lists. The password expiry carries over: 0 stays, a future
// time stays, any other becomes now plus 60 days. The database is opened
// read-only and not changed. 66 no keyring name or database password; 65 no
// full path; 77 not initialised; 101 no such database; 6 busy twice; a
// failure reading any kind of record or converting a key ends the
// conversion with its code and nothing written (in FIPS mode a key gives
// 572018's code); else the keyring writer's code.
int KMQAX_Kdb2Kyr(const char* keyDbFileName, const char* keyDbPassword, const char* keyringFileName,
                  const char* keyringPassword);
// Creates a new key database (store type 1, no default CAs) holding the
// keyring's records, every key re-encrypted under the database password,
// the first key record (when it has a key) made the default, and the
// password expiry carried over as above. The database is closed again. A
// failure after the database was made removes its files. 66 a null
// argument; 65 a PKCS #12 name (".p12", ".pfx"), before anything is read;
// the keyring reader's and the creation's codes; a mapped code.
int KMQAX_Kyr2Kdb(const char* keyringFileName, const char* keyringPassword, const char* keyDbFileName,
                  const char* keyDbPassword);

// The expiry carry-over of both conversions.
int64_t KMQAX_CarryOverExpiry(int64_t expiry, int64_t now);

#endif
