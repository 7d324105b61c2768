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
// name; 91 not written (the previous stash, if any, is left whole).
int KMQAX_StashKeyDbPwd(const char* fileName, const char* password, int alternativeForm);

// After a password change: rewrites the stash under the new password in the
// form it had (KMQAX_StashKeyDbPwd's codes). A missing or unreadable stash
// is left as it is, with 0.
int KMQAX_RestashKeyDbPwd(const char* fileName, const char* newPassword);

#endif
