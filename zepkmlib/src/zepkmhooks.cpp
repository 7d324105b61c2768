// Bodies of the frame's hooks into later units (see kmhooks.h).
#include "kmhooks.h"
#include "kmpkcs11.h"

void zepkm_token_cleanAll() { KMPKCS11_CleanAll(); }
