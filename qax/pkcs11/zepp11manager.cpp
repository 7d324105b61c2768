// ZEPPKCS11Manager and ZEPSlotManager: a loaded module and its slots.
#include <cstring>

#include "zeppkcs11.h"
#include "zepp11internal.h"

using zepp11::Module;

namespace {

// The slot's information; 577903 when the call fails.
CK_SLOT_INFO slotInfo(const Module& module, CK_SLOT_ID slot, CK_RV* rvOut = nullptr) {
    CK_SLOT_INFO si{};
    CK_RV rv = module.call([&](CK_FUNCTION_LIST& f) { return f.C_GetSlotInfo(slot, &si); });
    // With rvOut the caller judges the code itself and nothing is raised, so si may be relied on
    // only when that code is CKR_OK. Without it any other code raises.
    if (rvOut) {
        *rvOut = rv;
        return si;
    }
    if (rv != CKR_OK) ZEPP11_RAISE(ZEPP11_ERR_FUNCTION, "C_GetSlotInfo", rv, module.name() + " slot " + std::to_string(slot));
    return si;
}

// Every code but CKR_OK raises, so the login, write-protection and label queries below throw on a
// slot without a token. isTokenPresent reads the slot's flags instead, so it can answer false
// there.
CK_TOKEN_INFO tokenInfo(const Module& module, CK_SLOT_ID slot) {
    CK_TOKEN_INFO ti{};
    CK_RV rv = module.call([&](CK_FUNCTION_LIST& f) { return f.C_GetTokenInfo(slot, &ti); });
    if (rv != CKR_OK)
        ZEPP11_RAISE(ZEPP11_ERR_FUNCTION, "C_GetTokenInfo", rv, module.name() + " slot " + std::to_string(slot));
    return ti;
}

}  // namespace

// ---- ZEPPKCS11Manager ----------------------------------------------------------------

ZEPPKCS11Manager::ZEPPKCS11Manager(std::shared_ptr<Module> module, ZEPString name)
    : m_module(std::move(module)), m_name(std::move(name)) {}

ZEPPKCS11Manager::~ZEPPKCS11Manager() = default;

std::unique_ptr<ZEPPKCS11Manager> ZEPPKCS11Manager::connectPKCS11(const ZEPString& moduleName) {
    // The manager keeps this share of the module and hands it on to its slot managers, so a slot
    // manager may outlive the manager that made it.
    std::shared_ptr<Module> module = Module::acquire(moduleName);
    return std::unique_ptr<ZEPPKCS11Manager>(new ZEPPKCS11Manager(std::move(module), moduleName));
}

void ZEPPKCS11Manager::getSlotList(std::vector<uint64_t>& slots) const {
    slots.clear();
    // The list may grow between the two calls: ask again while it does.
    for (;;) {
        CK_ULONG count = 0;
        // A null buffer asks for the count alone. CK_FALSE includes slots without a token.
        CK_RV rv = m_module->call([&](CK_FUNCTION_LIST& f) { return f.C_GetSlotList(CK_FALSE, nullptr, &count); });
        if (rv != CKR_OK) ZEPP11_RAISE(ZEPP11_ERR_FUNCTION, "C_GetSlotList", rv, m_name);
        std::vector<CK_SLOT_ID> ids(count);
        if (count)
            rv = m_module->call([&](CK_FUNCTION_LIST& f) { return f.C_GetSlotList(CK_FALSE, ids.data(), &count); });
        // With no slots the second call is skipped and rv is still CKR_OK, so the caller gets an
        // empty list. If 2 slots were counted and a third appears, the module answers
        // CKR_BUFFER_TOO_SMALL and the next round counts 3.
        if (rv == CKR_BUFFER_TOO_SMALL) continue;
        if (rv != CKR_OK) ZEPP11_RAISE(ZEPP11_ERR_FUNCTION, "C_GetSlotList", rv, m_name);
        // The second call may also report fewer slots than were counted; the unused tail must not
        // reach the caller as slot numbers.
        ids.resize(count);
        slots.assign(ids.begin(), ids.end());
        return;
    }
}

std::unique_ptr<ZEPSlotManager> ZEPPKCS11Manager::getSlotManager(uint64_t slotId, int, int, int) const {
    CK_RV rv = CKR_OK;
    // Only the return code is wanted here: an unknown slot becomes a null result, while other
    // failures raise. The three unnamed arguments have no effect.
    slotInfo(*m_module, static_cast<CK_SLOT_ID>(slotId), &rv);
    if (rv == CKR_SLOT_ID_INVALID) return nullptr;
    if (rv != CKR_OK) ZEPP11_RAISE(ZEPP11_ERR_FUNCTION, "C_GetSlotInfo", rv, m_name + " slot " + std::to_string(slotId));
    return std::unique_ptr<ZEPSlotManager>(new ZEPSlotManager(m_module, static_cast<unsigned long>(slotId), m_name));
}

bool ZEPPKCS11Manager::isFinalizedByUs() const noexcept { return m_module->finalizes(); }

bool ZEPPKCS11Manager::isSerialised() const noexcept { return m_module->serialised(); }

// ---- ZEPSlotManager --------------------------------------------------------------------

ZEPSlotManager::ZEPSlotManager(std::shared_ptr<Module> module, unsigned long slot, ZEPString moduleName)
    : m_module(std::move(module)), m_slot(slot), m_moduleName(std::move(moduleName)) {}

ZEPSlotManager::~ZEPSlotManager() = default;

bool ZEPSlotManager::isTokenPresent() const { return (slotInfo(*m_module, m_slot).flags & CKF_TOKEN_PRESENT) != 0; }

bool ZEPSlotManager::isLoginRequired() const {
    return (tokenInfo(*m_module, m_slot).flags & CKF_LOGIN_REQUIRED) != 0;
}

bool ZEPSlotManager::hasProtectedAuthenticationPath() const {
    return (tokenInfo(*m_module, m_slot).flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
}

bool ZEPSlotManager::isWriteProtected() const {
    return (tokenInfo(*m_module, m_slot).flags & CKF_WRITE_PROTECTED) != 0;
}

ZEPString ZEPSlotManager::getTokenLabel() const {
    CK_TOKEN_INFO ti = tokenInfo(*m_module, m_slot);
    const char* label = reinterpret_cast<const char*>(ti.label);
    // The field is a fixed array padded with blanks and need not end in NUL, so the scan is
    // bounded by its size. "Card A" followed by 26 blanks gives n = 32, then 6 once the blanks are
    // dropped; a label of blanks alone gives an empty string.
    size_t n = 0;
    while (n < sizeof ti.label && label[n] != '\0') ++n;
    while (n > 0 && label[n - 1] == ' ') --n;
    return ZEPString(label, n);
}

// Slot managers of one module and slot get the same Token as long as somebody still holds it.
std::shared_ptr<zepp11::Token> ZEPSlotManager::getToken() const { return Module::token(m_module, m_slot); }
