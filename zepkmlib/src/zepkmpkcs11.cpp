// Cryptographic tokens: the module list of one operation, the token search
// by label, and the token operations with their debug notes and failure
// table.
#define KM_TRACE_UNIT "zepkmpkcs11"
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmpkcs11.h"
#include "kmregistry.h"
#include "zepkryutility.h"
#include "zepmem.h"
#include "zeppasswordencryptor.h"
#include "zeppkcs11store.h"

namespace {

// The debug notes of a function's failure rows (0: the row is not caught
// there and falls to the last).
struct FailureNotes {
    const char* prefix;
    int other;     // another ZEPException
    int memory;    // exhausted memory
    int integer;   // a thrown int
    int unknown;   // anything else
};

void note(const char* prefix, int number) { debugLogNotef("%s %04d", prefix, number); }

// The code of a token-layer failure: 16, 142 or 140 by its number, with
// notes 8010, 8020 or 8030.
int tokenFailureCode(const char* prefix, const ZEPException& e) {
    switch (e.getError()) {
        case ZEPP11_ERR_PIN: note(prefix, 8010); return ZEPKM_ERR_DATABASE_INVALID_PASSWORD;
        case ZEPP11_ERR_FUNCTION: note(prefix, 8020); return ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED;
        default: note(prefix, 8030); return ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED;
    }
}

// The catch frame of the token functions (rows in the order of the table):
// the token layer's exceptions after note 8000 (written by note8000 with
// the number), other platform exceptions mapped, exhausted memory 79, a
// thrown int itself, anything else 1. onFailure runs first on every failure.
template <class F, class N, class C>
int tokenFrame(const FailureNotes& notes, N&& note8000, C&& onFailure, F&& body) noexcept {
    try {
        return body();
    } catch (ZEPPKCS11Exception& e) {
        try {
            onFailure();
            note8000(e.getError());
            KMQAX_DumpException(e);
            return tokenFailureCode(notes.prefix, e);
        } catch (...) {
            return ZEPKM_ERR_UNKNOWN;
        }
    } catch (ZEPException& e) {
        onFailure();
        if (notes.other) note(notes.prefix, notes.other);
        return KMQAX_HandleException(e);
    } catch (const std::bad_alloc&) {
        onFailure();
        if (!notes.memory) return note(notes.prefix, notes.unknown), ZEPKM_ERR_UNKNOWN;
        note(notes.prefix, notes.memory);
        return ZEPKM_ERR_MEMORY_ALLOCATE;
    } catch (int code) {
        onFailure();
        if (!notes.integer) return note(notes.prefix, notes.unknown), ZEPKM_ERR_UNKNOWN;
        note(notes.prefix, notes.integer);
        return code;
    } catch (...) {
        onFailure();
        note(notes.prefix, notes.unknown);
        return ZEPKM_ERR_UNKNOWN;
    }
}

template <class F, class N>
int tokenFrame(const FailureNotes& notes, N&& note8000, F&& body) noexcept {
    return tokenFrame(notes, std::forward<N>(note8000), [] {}, std::forward<F>(body));
}

// Note 8000 with ", errCode=%d".
auto errCodeNote(const char* prefix) {
    return [prefix](int number) { debugLogNotef("%s 8000, errCode=%d", prefix, number); };
}

// A numbering of the managers made, for note 8500.
std::atomic<int> g_managers{0};

// The caller's password as a buffer; a null password is an empty one.
ZEPBuffer passwordBuffer(const char* password) {
    if (!password) {
        ZEPBuffer empty;
        empty.setSensitiveData();
        return empty;
    }
    return ZEPKRYUtility::getPasswordAsBuffer(password, 0);
}

}  // namespace

// ---- the module list ---------------------------------------------------------------------

UVOPKCS11MgrList::UVOPKCS11MgrList() { KM_TRACE_SCOPE("UVOPKCS11MgrList::UVOPKCS11MgrList()"); }

UVOPKCS11MgrList::~UVOPKCS11MgrList() {
    KM_TRACE_SCOPE("UVOPKCS11MgrList::~UVOPKCS11MgrList()");
    for (ZEPPKCS11Manager*& manager : *this) {
        if (!manager) continue;
        if (debugLogEnabled()) debugLogNotef("before delete (*tmpitr);  DLLName=%s", manager->getModuleName().c_str());
        delete manager;
        manager = nullptr;
    }
}

ZEPPKCS11Manager* UVOPKCS11MgrList::findByModuleName(const char* moduleName) {
    KM_TRACE_SCOPE("UVOPKCS11MgrList::findByModuleName()");
    if (!moduleName) return nullptr;
    for (ZEPPKCS11Manager* manager : *this)
        if (manager && manager->getModuleName() == moduleName) return manager;
    return nullptr;
}

int UVOPKCS11MgrList::addMgrByModuleName(const char* moduleName, ZEPPKCS11Manager** manager) {
    KM_TRACE_SCOPE("UVOPKCS11MgrList::addMgrByModuleName");
    static const FailureNotes notes{"UVOPKCS11MgrList::addMgrByModuleName", 8040, 8050, 8060, 8070};
    if (!moduleName || !manager) return ZEPKM_ERR_NULL_PARAMETER;
    *manager = findByModuleName(moduleName);
    if (*manager) return -1;
    int id = 0;
    const int rc = tokenFrame(
        notes,
        [&](int number) {
            debugLogNotef("UVOPKCS11MgrList::addMgrByModuleName 8000, module name=%s, errCode=%d", moduleName, number);
        },
        [&]() -> int {
            std::unique_ptr<ZEPPKCS11Manager> made = ZEPPKCS11Manager::connectPKCS11(moduleName);
            id = ++g_managers;
            push_back(made.get());
            *manager = made.release();
            return ZEPKM_OK;
        });
    debugLogNotef("UVOPKCS11MgrList::addMgrByModuleName 8500, pkcs11Mgr=%d", rc == ZEPKM_OK ? id : 0);
    return rc;
}

int UVOPKCS11MgrList::GetSlotManager(const char* moduleName, const char* tokenLabel,
                                     std::unique_ptr<ZEPSlotManager>& slot) {
    KM_TRACE_SCOPE("UVOPKCS11MgrList::GetSlotManager()");
    static const FailureNotes notes{"UVOPKCS11MgrList::GetSlotManager()", 8100, 0, 0, 8200};
    if (!moduleName || !tokenLabel) return ZEPKM_ERR_NULL_PARAMETER;
    ZEPPKCS11Manager* manager = nullptr;
    const int loaded = addMgrByModuleName(moduleName, &manager);
    if (loaded != ZEPKM_OK && loaded != -1) return loaded;
    slot.reset();
    return tokenFrame(notes, errCodeNote(notes.prefix), [&]() -> int {
        std::vector<uint64_t> slots;
        manager->getSlotList(slots);
        for (uint64_t id : slots) {
            std::unique_ptr<ZEPSlotManager> candidate = manager->getSlotManager(id, 1, 0, 0);
            if (!candidate || !candidate->isTokenPresent()) continue;
            if (std::strcmp(candidate->getTokenLabel().c_str(), tokenLabel) == 0) {
                slot = std::move(candidate);
                return ZEPKM_OK;
            }
        }
        note(notes.prefix, 500);
        return ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST;
    });
}

// ---- the operations -----------------------------------------------------------------------

void KMPKCS11_CleanAll() { KM_TRACE_SCOPE("KMPKCS11_CleanAll(void)"); }

int KMPKCS11_IsPasswordRequiredCryptoToken(const char* moduleName, const char* tokenLabel, unsigned char* required) {
    KM_TRACE_SCOPE("KMPKCS11_IsPasswordRequiredCryptoToken");
    static const FailureNotes notes{"KMPKCS11_IsPasswordRequiredCryptoToken()", 8040, 8050, 8060, 8070};
    if (!moduleName || !tokenLabel || !required) return ZEPKM_ERR_NULL_PARAMETER;
    *required = 0;
    std::unique_ptr<ZEPSlotManager> slot;
    auto list = std::make_unique<UVOPKCS11MgrList>();
    const int rc = tokenFrame(
        notes, [&](int) { note(notes.prefix, 8000); },
        [&] {
            if (slot) note(notes.prefix, 8080);
        },
        [&]() -> int {
            if (int found = list->GetSlotManager(moduleName, tokenLabel, slot)) return found;
            note(notes.prefix, 120);
            if (slot->isLoginRequired()) {
                note(notes.prefix, 130);
                *required = 1;
            }
            return ZEPKM_OK;
        });
    slot.reset();
    list.reset();
    return rc;
}

int KMPKCS11_GetCryptoTokenLabelList(const char* moduleName, ZEPKM_LabelList** list) {
    KM_TRACE_SCOPE("KMPKCS11_GetCryptoTokenLabelList");
    static const FailureNotes notes{"KMPKCS11_GetCryptoTokenLabelList()", 8100, 8110, 8120, 8130};
    if (!moduleName || !list) return ZEPKM_ERR_NULL_PARAMETER;
    *list = nullptr;
    ZEPKM_LabelList* head = nullptr;
    ZEPKM_LabelList** tail = &head;
    auto modules = std::make_unique<UVOPKCS11MgrList>();
    const int rc = tokenFrame(
        notes,
        [&](int number) {
            debugLogNotef("KMPKCS11_GetCryptoTokenLabelList() 8000, module=%s, errCode=%d", moduleName, number);
        },
        [&] {
            ZEPKM_FreeLabelList(head);
            head = nullptr;
        },
        [&]() -> int {
            ZEPPKCS11Manager* manager = nullptr;
            const int loaded = modules->addMgrByModuleName(moduleName, &manager);
            if (loaded != ZEPKM_OK && loaded != -1) return loaded;
            std::vector<uint64_t> slots;
            manager->getSlotList(slots);
            if (slots.empty()) return ZEPKM_ERR_NO_TOKEN_PRESENT;
            for (uint64_t id : slots) {
                std::unique_ptr<ZEPSlotManager> slot = manager->getSlotManager(id, 0, 0, 0);
                if (!slot || !slot->isTokenPresent()) continue;
                std::string label;
                try {
                    label = slot->getTokenLabel();
                } catch (ZEPException& e) {
                    KMQAX_DumpException(e);
                    label = "! Token Error !";
                }
                auto* node = static_cast<ZEPKM_LabelList*>(zep_malloc(sizeof(ZEPKM_LabelList), nullptr));
                if (!node) throw std::bad_alloc();
                node->next = nullptr;
                node->label = zep_strdup(label.c_str(), nullptr);
                *tail = node;
                tail = &node->next;
                if (!node->label) throw std::bad_alloc();
            }
            return head ? ZEPKM_OK : ZEPKM_ERR_NO_TOKEN_PRESENT;
        });
    modules.reset();
    if (rc == ZEPKM_OK) *list = head;
    else ZEPKM_FreeLabelList(head);
    return rc;
}

int KMPKCS11_ChangeCryptoTokenPassword(const char* moduleName, const char* tokenLabel, const char* oldPassword,
                                       const char* newPassword) {
    KM_TRACE_SCOPE("KMPKCS11_ChangeCryptoTokenPassword()");
    static const FailureNotes notes{"KMPKCS11_ChangeCryptoTokenPassword()", 8100, 8150, 8200, 8250};
    if (!moduleName || !tokenLabel || !oldPassword || !newPassword) return ZEPKM_ERR_NULL_PARAMETER;
    std::unique_ptr<ZEPSlotManager> slot;
    auto list = std::make_unique<UVOPKCS11MgrList>();
    bool found = false;
    const int rc = tokenFrame(notes, errCodeNote(notes.prefix), [&]() -> int {
        if (int searched = list->GetSlotManager(moduleName, tokenLabel, slot)) return searched;
        found = true;
        if (!slot->isLoginRequired()) {
            note(notes.prefix, 30);
            return ZEPKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_NOT_REQUIRED;
        }
        note(notes.prefix, 40);
        auto store = std::make_unique<ZEPSlotDataStore>(*slot);
        note(notes.prefix, 50);
        ZEPBuffer oldBuffer = ZEPKRYUtility::getPasswordAsBuffer(oldPassword, 0);
        ZEPBuffer newBuffer = ZEPKRYUtility::getPasswordAsBuffer(newPassword, 0);
        note(notes.prefix, 60);
        ZEPPasswordEncryptor oldPin(oldBuffer), newPin(newBuffer);
        store->login(oldPin);
        note(notes.prefix, 70);
        store->changePassword(oldPin, newPin);
        return ZEPKM_OK;
    });
    if (found) note(notes.prefix, 500);
    slot.reset();
    list.reset();
    return rc;
}

int KMPKCS11_OpenCryptoToken(const char* moduleName, const char* tokenLabel, const char* password,
                             ZEPKM_DB_HANDLE* handle) {
    KM_TRACE_SCOPE("KMPKCS11_OpenCryptoToken");
    static const FailureNotes notes{"KMPKCS11_OpenCryptoToken()", 8040, 8050, 8060, 8070};
    if (!moduleName || !tokenLabel || !handle) return ZEPKM_ERR_NULL_PARAMETER;
    *handle = 0;
    std::unique_ptr<ZEPSlotManager> slot;
    auto list = std::make_unique<UVOPKCS11MgrList>();
    const int rc = tokenFrame(notes, errCodeNote(notes.prefix), [&]() -> int {
        if (int searched = list->GetSlotManager(moduleName, tokenLabel, slot)) return searched;
        ZEPBuffer buffer = passwordBuffer(password);
        std::unique_ptr<ZEPDataStore> store;
        {
            ZEPPasswordEncryptor pin(buffer);
            store = std::make_unique<ZEPSlotDataStore>(pin, *slot);
        }
        note(notes.prefix, 200);
        // The store gets its factory before it is registered: a failure
        // then leaves nothing registered and no login behind.
        auto factory = std::make_unique<ZEPKRYCompositeAlgorithmFactory>();
        ZEPKRYAttachInfo token = ZEPKRYAttachInfo::PKCS11(moduleName, slot->getSlotId(), ZEPPasswordEncryptor());
        token.setSlotId(static_cast<uint32_t>(slot->getSlotId()));
        factory->attachImpl(token);
        factory->attachImpl(ZEPKRYAttachInfo::SOFTWARE(false, false, 0));
        store->setAlgorithmFactory(std::move(factory));
        const int added = DBList_add(KMDB_KIND_TOKEN, store, handle, ZEPSharedPtr<ZEPString>());
        if (added != ZEPKM_OK) {
            note(notes.prefix, 220);
            *handle = 0;
            return added;
        }
        return ZEPKM_OK;
    });
    if (rc != ZEPKM_OK) *handle = 0;
    slot.reset();
    list.reset();
    return rc;
}
