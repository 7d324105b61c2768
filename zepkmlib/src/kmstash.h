// kmstash.h - the password stash of a key database (the platform's stash
// file, zepdbstash.h): writing it, and keeping it up to date after a
// password change. Nothing here traces a password.
#ifndef KMSTASH_H
#define KMSTASH_H

// Writes the stash of the key database fileName with the password. The form
// is the alternative one when alternativeForm is non-zero and the existing
// stash is not in the standard form (or there is none), else the standard
// one. A write that fails with a password over 128 bytes is tried once more
// with its first 128 bytes. 0; 66 null name or password; 101 no file of that
// name; 91 not written (the previous stash, if any, is left whole), among
// them a password longer than the stash holds (ZEPDB_STASH_MAX_PASSWORD
// bytes), which is never stashed in part.
int KMQAX_StashKeyDbPwd(const char* fileName, const char* password, int alternativeForm);

// Before a password change: 91 when the key database has a stash that a
// change to newPassword would have to rewrite and that cannot hold it; 0
// otherwise (also without a stash).
int KMQAX_CheckRestash(const char* fileName, const char* newPassword);

// After a password change: rewrites the stash under the new password in the
// form it had (KMQAX_StashKeyDbPwd's codes). A missing or unreadable stash
// is left as it is, with 0.
int KMQAX_RestashKeyDbPwd(const char* fileName, const char* newPassword);

#endif
