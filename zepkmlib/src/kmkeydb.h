// kmkeydb.h - opening and closing key stores, keystore types, and the
// password questions of key-store files.
//
// Every function here is a core function: it traces under its name, catches
// at its boundary (kmframe.h) and returns an exported code.
#ifndef KMKEYDB_H
#define KMKEYDB_H

#include <ctime>
#include <memory>

#include "zepdatastore.h"
#include "zepkm.h"

// Keystore type codes (KMQAX_GetKeystoreType, getKeystoreType).
inline constexpr int KMKEYSTORE_NONE = -1;        // no handle, no store, or a failure while asking
inline constexpr int KMKEYSTORE_KEYDB = 1;        // key database of another format than 6
inline constexpr int KMKEYSTORE_OTHER = 5;        // PKCS #12 in the older format (98), and every other store
inline constexpr int KMKEYSTORE_KEYDB_STRONG = 8; // key database of format 6
inline constexpr int KMKEYSTORE_PKCS12_STRONG = 9;

// Opens a key-store file (a key database with its ".rdb" and ".crl"
// companions, or a PKCS #12 file) and registers it under a new handle.
// mode: null or "rw" read-write, "ro" read-only, anything else 65. password
// may be null. failIfExpired: an expired key-database password gives 70.
// Results, in the order checked: 66 null or empty name; 65 the name cannot
// be made a full path; 65 bad mode; 66 null handle; 77 not initialised; 101
// no such file; 155 busy on both attempts (one pause of a second between
// them); a mapped code; 6 when no store came back; 70; the registration's
// code.
int KMQAX_OpenKeyDb(const char* fileName, const char* password, int failIfExpired, const char* mode,
                    ZEPKM_DB_HANDLE* handle);
// Opens a key store whose bytes the caller hands over (copied; the handle's
// entry keeps the copy, which the store writes its changes into). 65 bad
// mode; 66 null handle, null password, null data or length 0; 77; then as
// the file form (no retry, the expiry check always on).
int KMQAX_OpenKeyDb(const unsigned char* data, unsigned long length, const char* password, const char* mode,
                    ZEPKM_DB_HANDLE* handle);

// Ends a handle: 0; 100 for 0, a handle closed before or one never issued.
int KMQAX_CloseKeyDb(ZEPKM_DB_HANDLE handle);

// The keystore type code of a handle's store (KMKEYSTORE_..., never an
// error code).
int KMQAX_GetKeystoreType(ZEPKM_DB_HANDLE handle);
// The keystore type code of a store; -1 for null. No trace records.
int getKeystoreType(ZEPDataStore* store);

// What the PKCS #12 store service supplies for its stores
// (KMQAX_WirePKCS12Stores registers the library's): the format code of a "ZEPP12DataStore" (98 the older format);
// the PKCS #12 store a "ZEPDataStore_nodupCerts" wraps (raising 571016 when
// it holds none); and the duplicate-suppressing store over a PKCS #12 store
// opened read-only, which the open registers in its place. Without them a
// PKCS #12 store counts as the strong format and is registered unwrapped.
struct KMPKCS12StoreAccess {
    int (*formatCode)(const ZEPDataStore& pkcs12Store) = nullptr;
    const ZEPDataStore* (*wrapped)(const ZEPDataStore& nodupStore) = nullptr;
    std::unique_ptr<ZEPDataStore> (*wrapReadOnly)(std::unique_ptr<ZEPDataStore> pkcs12Store) = nullptr;
};
void KMQAX_SetPKCS12StoreAccess(const KMPKCS12StoreAccess& access);
KMPKCS12StoreAccess KMQAX_GetPKCS12StoreAccess();
// Registers the library's PKCS #12 stores (ZEPP12DataStore,
// ZEPDataStore_nodupCerts) with the platform's store opening and here, once
// per process; the opens and the keystore-type query call it first.
void KMQAX_WirePKCS12Stores();

// Whether the file opens without a password: 66 null argument; 101 no such
// file; else 0 with *required false when a read-only open with the empty
// password (expiry check on) succeeded, true when it failed for any reason.
int KMQAX_IsPasswordRequiredKeyDb(const char* fileName, bool* required);
// The password expiry time of a key database (0 for other stores), read
// from the state the password is checked against: 66 null result; the
// read-only open's code (without the expiry check); 16 when the password
// was changed between the open and the reading; a failure while reading
// that maps to 1 gives 19.
int KMQAX_GetKeyDbPwdExpireTime(const char* fileName, const char* password, time_t* expireTime);
// Re-encrypts the store under the new password and, for a key database,
// records expireTime as its password expiry in the same commit: 66 null new
// password; 69 empty new password; the read-write open's code (old
// password, no expiry check); 100 no store; 66 null old password; a failure
// that maps to 1 gives 19. Once the change is committed it succeeds.
int KMQAX_ChangeKeyDbPwd(const char* fileName, const char* oldPassword, const char* newPassword, time_t expireTime);

#endif
