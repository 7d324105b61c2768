// kmpkcs11.h - cryptographic tokens: the token labels of a PKCS #11
// module, whether a token needs a login, its password change, and opening
// it as a key store under a handle (registry kind 2).
//
// Every operation loads the module anew through its own module list and
// releases it at its end; an open token's store keeps the module loaded by
// itself until its handle is closed. Labels are the tokens' labels without
// their blank padding, in the list and in the search alike.
//
// Codes: 66 a null argument (in the order the functions list them), 137 no
// token with the label, 139 a token that needs no login (password change),
// 151 a module without slots or tokens (label list); failures of the token
// layer by its number: 16 a refused PIN (577014), 142 any other failed call
// of a loaded module (577903), 140 a module that cannot be loaded or started
// (every other number of a ZEPPKCS11Exception); other platform failures as
// KMQAX_GetErrorCode maps them, 79 exhausted memory.
#ifndef KMPKCS11_H
#define KMPKCS11_H

#include <deque>
#include <memory>

#include "zepkm.h"
#include "zeppkcs11.h"

// The modules loaded by one operation.
class UVOPKCS11MgrList : public std::deque<ZEPPKCS11Manager*> {
public:
    UVOPKCS11MgrList();
    // Releases every manager, front to back.
    virtual ~UVOPKCS11MgrList();
    UVOPKCS11MgrList(const UVOPKCS11MgrList&) = delete;
    UVOPKCS11MgrList& operator=(const UVOPKCS11MgrList&) = delete;

    // The listed manager loaded under exactly this name; null when none.
    virtual ZEPPKCS11Manager* findByModuleName(const char* moduleName);
    // Loads the module and lists its manager: 0; -1 when it was listed
    // already (manager is that one); 66 for a null name; a failure's code.
    virtual int addMgrByModuleName(const char* moduleName, ZEPPKCS11Manager** manager);
    // The slot manager of the first slot whose token has exactly this label:
    // 0; 137 when no token has it; 66 for a null name or label; a failure's
    // code (a failed query ends the search).
    virtual int GetSlotManager(const char* moduleName, const char* tokenLabel, std::unique_ptr<ZEPSlotManager>& slot);
};

void KMPKCS11_CleanAll();
int KMPKCS11_IsPasswordRequiredCryptoToken(const char* moduleName, const char* tokenLabel, unsigned char* required);
int KMPKCS11_GetCryptoTokenLabelList(const char* moduleName, ZEPKM_LabelList** list);
int KMPKCS11_ChangeCryptoTokenPassword(const char* moduleName, const char* tokenLabel, const char* oldPassword,
                                       const char* newPassword);
// Opens the token as a store logged in with the password and registers it:
// 0 with the new handle; *handle is 0 after every failure (nothing stays
// registered). A null password counts as an empty one.
int KMPKCS11_OpenCryptoToken(const char* moduleName, const char* tokenLabel, const char* password,
                             ZEPKM_DB_HANDLE* handle);

#endif
