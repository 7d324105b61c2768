// kmcreate.h - creating key stores, and the files of a key database: its
// companion names and its removal.
//
// Every function here is a core function: it traces under its name, catches
// at its boundary (kmframe.h) and returns an exported code.
#ifndef KMCREATE_H
#define KMCREATE_H

#include <cstdint>
#include <ctime>

#include "zepkm.h"

// Creates a key-store file and registers it under a new handle (0 in
// *handle on every failure; no handle stays registered).
//
// The file is a PKCS #12 file when the name's extension is ".p12" or ".pfx"
// (exact case) or dbType is 5 or 9; otherwise a key database (format 6,
// with its ".rdb" and ".crl" companions) for dbType 0, -1, 1, 7 or 8. Types
// 7, 8 and 9 ask for the strong format (a PKCS #12 file is otherwise in the
// older one). fipsMode non-zero records the database as created in FIPS
// mode. expireTime above 0 is recorded as the key database's password
// expiry; the handle's entry keeps it as given. insertDefaultCAs non-zero
// puts the first set of default trusted CA certificates into the new store.
// The new store works on the process-wide algorithm factory (shared).
//
// A key database appears whole or not at all: its content (expiry, default
// CAs) is built in memory first and its files are written in one commit. A
// process killed before that commit leaves the name free (temporary files
// at most, which the next create of the name clears).
//
// Nothing that exists is touched: a name whose file (or one of whose
// companions) exists is refused with 9 before anything is written, and a
// failure after the files were made removes exactly the files this call
// made (never a stash or another database of the same stem).
//
// Results, in the order checked: 66 null handle or password; 66 null or
// empty name; 65 the name cannot be made a full path; 77 not initialised;
// 66 an empty password for a PKCS #12 file; 121 a key database of another
// type; 9 the file exists; a mapped code; the registration's code; the
// default CAs' code.
int KMQAX_CreateNewKeyDb(const char* fileName, const char* password, time_t expireTime, int dbType,
                         int insertDefaultCAs, int fipsMode, ZEPKM_DB_HANDLE* handle);

// Creates an empty key store held in memory (the handle's entry keeps its
// bytes) and registers it; dbType only selects the strong format (7, 8, 9).
// 66 null handle or password; 77 not initialised; 574006 no store came
// back; 66 an empty password; the registration's code; the default CAs'
// code. 0 in *handle on every failure.
int KMQAX_CreateNewKeyDb(const char* password, int insertDefaultCAs, ZEPKM_DB_HANDLE* handle, int dbType);

#ifdef ZEP_TEST_HOOKS
// Test hook: the PBKDF2 iteration count of the key databases created, and
// of the passwords changed, from now on (0, the default: the engine's own,
// ZEPDB_PBKDF2_ITERATIONS).
void KMQAX_SetCreateIterationCountForTest(uint32_t iterations);
#endif
// The iteration count of new passwords: 0 (the engine's) unless the test
// hook set one.
uint32_t KMQAX_NewPasswordIterationCount();

// The companion name of a key-database file for extension (".sth", ".crl",
// ".rdb", ".kdb"), copied with its 0 byte into buffer, whose capacity is
// taken to be strlen(name) + 5 bytes and never written past: 0; 66 null
// buffer or name; 65 when the derived name does not fit (buffer untouched).
int KMQAX_GetCompanionFileName(const char* name, const char* extension, char* buffer);

// Removes the key-database file name (made a full path) and its ".rdb",
// ".crl" and ".sth" companions, under the database's exclusive lock, so that
// no change of another process in flight brings it back; the stash and its
// writer's stale temporaries go first, the key table last but for the
// temporary files (ZEPDBConnection::removeFiles). Missing files are not
// errors: 0; 66 null or empty name; 65 no full path (nothing removed); 155
// when another process holds the database past the bounded wait (nothing
// removed); 10 when a file that exists, or may (a folder that cannot be
// searched), could not be removed (the others are still tried; the line
// "remove(<file>) error" is traced for each).
int KMQAX_RemoveKeyDb(const char* name);

#endif
