// kmhooks.h - calls from the library frame into units that come later.
//
// Each is defined in zepkmhooks.cpp with an empty body until its unit
// exists; the unit then fills the body with the call named here.
#ifndef KMHOOKS_H
#define KMHOOKS_H

// KMPKCS11_CleanAll(): the token module's clean-up; called first by
// ZEPKM_CleanAll, before the handle registry is emptied.
void zepkm_token_cleanAll();

#endif
