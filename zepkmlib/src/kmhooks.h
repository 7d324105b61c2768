// kmhooks.h - calls from the library frame into units that come later.
//
// Each is defined in zepkmhooks.cpp with an empty body until its unit
// exists; the unit then fills the body with the call named here.
#ifndef KMHOOKS_H
#define KMHOOKS_H

// Builds the handle registry at load time, in its place in the load order
// (the registry's holder, built on first use).
void zepkm_registry_load();
// DBList_checkInit(): the registry's start-up check, tested by ZEPKM_Init.
int zepkm_registry_checkInit();
// DBList_Final(): empties the registry; called by ZEPKM_CleanAll.
int zepkm_registry_final();
// KMPKCS11_CleanAll(): the token module's clean-up; called by ZEPKM_CleanAll.
void zepkm_token_cleanAll();

#endif
