// Bodies of the frame's hooks into later units (see kmhooks.h). Replace each
// body with the call its comment names when that unit is built.
#include "kmhooks.h"
#include "kmpkcs11.h"
#include "kmregistry.h"

void zepkm_registry_load() { DBList_registry(); }

int zepkm_registry_checkInit() { return DBList_checkInit(); }

int zepkm_registry_final() { return DBList_Final(); }

void zepkm_token_cleanAll() { KMPKCS11_CleanAll(); }
