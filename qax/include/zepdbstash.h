// Password stash files of key databases (docs/stash-format.md).
//
// A stash keeps a key database's password on disk so that the database can
// be opened without asking for it. It is recoverable by design: whoever can
// read the file has the password. Its protection is the file's mode (0600)
// and the folder it lives in; the mask inside only keeps the password out of
// a casual look at the bytes.
//
// Every routine takes the key database's file name, never the stash's: the
// stash is the ".sth" companion ZEPUtility::GetDerivedFileName names, the
// same derivation that names the request and revocation-list companions.
//
// Forms: the standard form pads the password to a multiple of 256 bytes, so
// that the file's size does not tell the password's length; the alternative
// form keeps it at its exact length. Both hold up to
// ZEPDB_STASH_MAX_PASSWORD bytes and both are read back; the quick parse
// recognises the standard form only, which lets a rewrite keep the form of
// the stash it replaces.
//
// Writing is atomic, through the file writer (zepfilewriter.h): a temporary
// file beside the stash (mode 0600 from its creation), written, flushed,
// renamed over the stash and the folder flushed; a symbolic link in the
// stash's name is refused. A failure removes the temporary file and leaves
// the previous stash whole; temporaries left by a writer that was killed are
// cleared at the next write.
// Nothing here writes the password or the stash's bytes to the trace. Test
// builds reach the crash points "tmp-half-written:sth", "tmp-written:sth"
// and "tmp-synced:sth" (zepdbtesthooks.h) while writing the temporary file.
#ifndef ZEPDBSTASH_H
#define ZEPDBSTASH_H

#include <cstddef>

#include "zeppasswordencryptor.h"
#include "zepqaxapi.h"
#include "zepstring.h"
#include "zeputility.h"

inline constexpr size_t ZEPDB_STASH_MAX_PASSWORD = 65535;

namespace ZEPUtility {

// The stash file name of a key database; 571002 for a null name.
ZEPQAX_API ZEPString getStashFileName(const char* keyDbFileName);

// Writes the stash of the key database with the holder's password, in the
// alternative form when alternativeForm is true, else in the standard form.
// 0 on success. Otherwise the platform number of the failure and no stash
// changed: 571002 a null name, a holder without a password or a password
// over ZEPDB_STASH_MAX_PASSWORD bytes; 574009 the file could not be written.
// Never raises.
ZEPQAX_API int constructOIDTable(const char* keyDbFileName, const ZEPPasswordEncryptor& password, bool alternativeForm);

// True when the key database's stash exists and its header and size are
// those of the standard form. Reads only the header; never raises.
ZEPQAX_API bool quickparseOIDTable(const char* keyDbFileName);

// Reads the key database's stash (either form, checked whole) and returns a
// holder of its password. Raises ZEPDBException: 574031 no stash file,
// 574008 it cannot be read, 574017 not a stash (or a version not read),
// 574019 damaged; 571002 for a null name.
ZEPQAX_API ZEPPasswordEncryptor parseOIDTable(const char* keyDbFileName);

}  // namespace ZEPUtility

#endif
