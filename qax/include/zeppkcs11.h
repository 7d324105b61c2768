// PKCS #11 modules and their slots.
//
// MODULES. A module is loaded once per process (dlopen with RTLD_NOW |
// RTLD_LOCAL; two names of one file share it), asked for its function list
// (version 2.x, every function we call present) and initialised with
// CKF_OS_LOCKING_OK. A module that cannot lock (CKR_CANT_LOCK) is
// initialised without and every call to it is serialised; one already
// initialised in the process (CKR_CRYPTOKI_ALREADY_INITIALIZED) is used and
// never finalised by us. Managers, slot managers, token stores, token
// providers and token keys each hold the module; the last to go finalises
// and unloads it. No module is linked.
//
// LABELS. A token's label is its CK_TOKEN_INFO label up to a NUL (32 bytes
// at most) without trailing blanks; an uninitialised token's blank label
// reads "".
//
// ERRORS (ZEPPKCS11Exception, numbers in zepkrytoken.h): 577901 a module
// that cannot be loaded, 577902 one without a usable function list, 577904
// one that refuses to initialise; 577014 a refused PIN; 577903 any other
// failed call. Texts name the call and its CKR_ value (the loader's text
// for 577901).
//
// OWNERSHIP. connectPKCS11 and getSlotManager hand out new objects that the
// caller owns; a slot manager keeps its module loaded by itself.
//
// THREADS. Managers and slot managers may be used by several threads at
// once.
#ifndef ZEPPKCS11_H
#define ZEPPKCS11_H

#include <cstdint>
#include <memory>
#include <vector>

#include "zepqaxapi.h"
#include "zepkrytoken.h"
#include "zepstring.h"

namespace zepp11 {
class Module;
class Token;
}  // namespace zepp11

// One slot of a loaded module.
class ZEPQAX_API ZEPSlotManager {
public:
    ~ZEPSlotManager();
    ZEPSlotManager(const ZEPSlotManager&) = delete;
    ZEPSlotManager& operator=(const ZEPSlotManager&) = delete;

    bool isTokenPresent() const;
    // The token needs a login before its private objects can be used.
    bool isLoginRequired() const;
    // The token has a protected authentication path (a PIN pad): a login
    // without a PIN asks the token.
    bool hasProtectedAuthenticationPath() const;
    bool isWriteProtected() const;
    ZEPString getTokenLabel() const;
    unsigned long getSlotId() const noexcept { return m_slot; }
    const ZEPString& getModuleName() const noexcept { return m_moduleName; }

    // The token's shared state (for the token store).
    std::shared_ptr<zepp11::Token> getToken() const;

private:
    friend class ZEPPKCS11Manager;
    ZEPSlotManager(std::shared_ptr<zepp11::Module> module, unsigned long slot, ZEPString moduleName);
    std::shared_ptr<zepp11::Module> m_module;
    unsigned long m_slot;
    ZEPString m_moduleName;
};

// One loaded module.
class ZEPQAX_API ZEPPKCS11Manager {
public:
    // Loads the module of that name (a path, or a name the loader finds).
    static std::unique_ptr<ZEPPKCS11Manager> connectPKCS11(const ZEPString& moduleName);
    ~ZEPPKCS11Manager();
    ZEPPKCS11Manager(const ZEPPKCS11Manager&) = delete;
    ZEPPKCS11Manager& operator=(const ZEPPKCS11Manager&) = delete;

    // The name the module was loaded under.
    const ZEPString& getModuleName() const noexcept { return m_name; }
    // Fills slots with the module's slots (with or without a token), in the
    // module's order.
    void getSlotList(std::vector<uint64_t>& slots) const;
    // The slot's manager; null for a slot the module does not know. The
    // flag and the two further arguments have no effect.
    std::unique_ptr<ZEPSlotManager> getSlotManager(uint64_t slotId, int flag = 0, int = 0, int = 0) const;

    // Whether the module was initialised by us and will be finalised by the
    // last user; whether its calls are serialised (it cannot lock).
    bool isFinalizedByUs() const noexcept;
    bool isSerialised() const noexcept;

private:
    ZEPPKCS11Manager(std::shared_ptr<zepp11::Module> module, ZEPString name);
    std::shared_ptr<zepp11::Module> m_module;
    ZEPString m_name;
};

#endif
