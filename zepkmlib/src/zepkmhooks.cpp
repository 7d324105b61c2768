// Bodies of the frame's hooks into later units (see kmhooks.h). Replace each
// body with the call its comment names when that unit is built.
#include "kmhooks.h"

void zepkm_token_cleanAll() {}  // KMPKCS11_CleanAll();
