// Loaded modules: the process-wide registry, the checks of the function
// list, initialisation and finalisation, and the names of CKR_ values.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "zepp11internal.h"

namespace zepp11 {

namespace {

struct RvName {
    CK_RV rv;
    const char* name;
};

// Searched from the top by rvName. A value absent from here still gets a readable text, so a gap
// costs only the symbolic name.
const RvName kRvNames[] = {
    {CKR_OK, "CKR_OK"},
    {CKR_CANCEL, "CKR_CANCEL"},
    {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
    {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
    {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
    {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
    {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
    {CKR_NO_EVENT, "CKR_NO_EVENT"},
    {CKR_NEED_TO_CREATE_THREADS, "CKR_NEED_TO_CREATE_THREADS"},
    {CKR_CANT_LOCK, "CKR_CANT_LOCK"},
    {CKR_ATTRIBUTE_READ_ONLY, "CKR_ATTRIBUTE_READ_ONLY"},
    {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE"},
    {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {CKR_ACTION_PROHIBITED, "CKR_ACTION_PROHIBITED"},
    {CKR_DATA_INVALID, "CKR_DATA_INVALID"},
    {CKR_DATA_LEN_RANGE, "CKR_DATA_LEN_RANGE"},
    {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
    {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
    {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
    {CKR_ENCRYPTED_DATA_INVALID, "CKR_ENCRYPTED_DATA_INVALID"},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, "CKR_ENCRYPTED_DATA_LEN_RANGE"},
    {CKR_FUNCTION_CANCELED, "CKR_FUNCTION_CANCELED"},
    {CKR_FUNCTION_NOT_PARALLEL, "CKR_FUNCTION_NOT_PARALLEL"},
    {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
    {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
    {CKR_KEY_SIZE_RANGE, "CKR_KEY_SIZE_RANGE"},
    {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
    {CKR_KEY_NOT_NEEDED, "CKR_KEY_NOT_NEEDED"},
    {CKR_KEY_CHANGED, "CKR_KEY_CHANGED"},
    {CKR_KEY_NEEDED, "CKR_KEY_NEEDED"},
    {CKR_KEY_INDIGESTIBLE, "CKR_KEY_INDIGESTIBLE"},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {CKR_KEY_NOT_WRAPPABLE, "CKR_KEY_NOT_WRAPPABLE"},
    {CKR_KEY_UNEXTRACTABLE, "CKR_KEY_UNEXTRACTABLE"},
    {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
    {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
    {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
    {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
    {CKR_OPERATION_NOT_INITIALIZED, "CKR_OPERATION_NOT_INITIALIZED"},
    {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
    {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
    {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
    {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
    {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
    {CKR_SESSION_CLOSED, "CKR_SESSION_CLOSED"},
    {CKR_SESSION_COUNT, "CKR_SESSION_COUNT"},
    {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
    {CKR_SESSION_PARALLEL_NOT_SUPPORTED, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"},
    {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY"},
    {CKR_SESSION_EXISTS, "CKR_SESSION_EXISTS"},
    {CKR_SESSION_READ_ONLY_EXISTS, "CKR_SESSION_READ_ONLY_EXISTS"},
    {CKR_SESSION_READ_WRITE_SO_EXISTS, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
    {CKR_SIGNATURE_INVALID, "CKR_SIGNATURE_INVALID"},
    {CKR_SIGNATURE_LEN_RANGE, "CKR_SIGNATURE_LEN_RANGE"},
    {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE"},
    {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
    {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
    {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
    {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED"},
    {CKR_UNWRAPPING_KEY_SIZE_RANGE, "CKR_UNWRAPPING_KEY_SIZE_RANGE"},
    {CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
    {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
    {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
    {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
    {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID"},
    {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
    {CKR_USER_TOO_MANY_TYPES, "CKR_USER_TOO_MANY_TYPES"},
    {CKR_WRAPPED_KEY_INVALID, "CKR_WRAPPED_KEY_INVALID"},
    {CKR_WRAPPED_KEY_LEN_RANGE, "CKR_WRAPPED_KEY_LEN_RANGE"},
    {CKR_WRAPPING_KEY_HANDLE_INVALID, "CKR_WRAPPING_KEY_HANDLE_INVALID"},
    {CKR_WRAPPING_KEY_SIZE_RANGE, "CKR_WRAPPING_KEY_SIZE_RANGE"},
    {CKR_WRAPPING_KEY_TYPE_INCONSISTENT, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"},
    {CKR_RANDOM_SEED_NOT_SUPPORTED, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
    {CKR_RANDOM_NO_RNG, "CKR_RANDOM_NO_RNG"},
    {CKR_DOMAIN_PARAMS_INVALID, "CKR_DOMAIN_PARAMS_INVALID"},
    {CKR_CURVE_NOT_SUPPORTED, "CKR_CURVE_NOT_SUPPORTED"},
    {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
    {CKR_SAVED_STATE_INVALID, "CKR_SAVED_STATE_INVALID"},
    {CKR_INFORMATION_SENSITIVE, "CKR_INFORMATION_SENSITIVE"},
    {CKR_STATE_UNSAVEABLE, "CKR_STATE_UNSAVEABLE"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    {CKR_MUTEX_BAD, "CKR_MUTEX_BAD"},
    {CKR_MUTEX_NOT_LOCKED, "CKR_MUTEX_NOT_LOCKED"},
    {CKR_NEW_PIN_MODE, "CKR_NEW_PIN_MODE"},
    {CKR_NEXT_OTP, "CKR_NEXT_OTP"},
    {CKR_EXCEEDED_MAX_ITERATIONS, "CKR_EXCEEDED_MAX_ITERATIONS"},
    {CKR_FIPS_SELF_TEST_FAILED, "CKR_FIPS_SELF_TEST_FAILED"},
    {CKR_LIBRARY_LOAD_FAILED, "CKR_LIBRARY_LOAD_FAILED"},
    {CKR_PIN_TOO_WEAK, "CKR_PIN_TOO_WEAK"},
    {CKR_PUBLIC_KEY_INVALID, "CKR_PUBLIC_KEY_INVALID"},
    {CKR_FUNCTION_REJECTED, "CKR_FUNCTION_REJECTED"},
};

// Set once by the exit handler and never cleared. It is atomic because other threads may still be
// dropping modules while the process exits.
std::atomic<bool> g_exiting{false};

void markExiting() { g_exiting.store(true); }

// The functions every path of ours may call; a list without one of them is
// refused before anything is called.
bool hasEveryFunction(const CK_FUNCTION_LIST& f, const char** missing) {
// Tests one function pointer and, if it is null, returns from the enclosing function with the
// member's own name as text. *missing is therefore written only when the result is false, and it
// points to a literal that needs no freeing.
#define ZEPP11_NEED(fn)      \
    if (!f.fn) {             \
        *missing = #fn;      \
        return false;        \
    }
    ZEPP11_NEED(C_Initialize)
    ZEPP11_NEED(C_Finalize)
    ZEPP11_NEED(C_GetSlotList)
    ZEPP11_NEED(C_GetSlotInfo)
    ZEPP11_NEED(C_GetTokenInfo)
    ZEPP11_NEED(C_GetMechanismList)
    ZEPP11_NEED(C_OpenSession)
    ZEPP11_NEED(C_CloseSession)
    ZEPP11_NEED(C_Login)
    ZEPP11_NEED(C_Logout)
    ZEPP11_NEED(C_SetPIN)
    ZEPP11_NEED(C_CreateObject)
    ZEPP11_NEED(C_DestroyObject)
    ZEPP11_NEED(C_GetAttributeValue)
    ZEPP11_NEED(C_SetAttributeValue)
    ZEPP11_NEED(C_FindObjectsInit)
    ZEPP11_NEED(C_FindObjects)
    ZEPP11_NEED(C_FindObjectsFinal)
    ZEPP11_NEED(C_SignInit)
    ZEPP11_NEED(C_Sign)
    ZEPP11_NEED(C_DecryptInit)
    ZEPP11_NEED(C_Decrypt)
    ZEPP11_NEED(C_GenerateKeyPair)
    ZEPP11_NEED(C_DeriveKey)
#undef ZEPP11_NEED
    return true;
}

}  // namespace

// Never fails on an unknown code: 0x80000001, if not in the table, becomes "CKR_0x80000001". The
// buffer suffices for a 64-bit value too, which needs 6 + 16 characters and the NUL.
std::string rvName(CK_RV rv) {
    for (const RvName& n : kRvNames)
        if (n.rv == rv) return n.name;
    char text[32];
    std::snprintf(text, sizeof text, "CKR_0x%08lX", static_cast<unsigned long>(rv));
    return text;
}

// Covers only codes that say the PIN itself was not accepted. CKR_PIN_LOCKED and CKR_PIN_EXPIRED
// are left out, since entering another PIN does not cure them.
bool isPinFailure(CK_RV rv) noexcept {
    return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE;
}

// True for codes after which the session handle is of no more use, whether the session was closed
// or the token was taken away.
bool isSessionGone(CK_RV rv) noexcept {
    return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_REMOVED ||
           rv == CKR_TOKEN_NOT_PRESENT;
}

// Always leaves by exception, so callers need no return after it. "C_GetTokenInfo",
// CKR_DEVICE_ERROR and context "m slot 3" give "C_GetTokenInfo: CKR_DEVICE_ERROR (m slot 3)"; an
// empty context drops the brackets.
void raise(const char* file, int line, int number, const char* function, CK_RV rv, const std::string& context) {
    std::string text = std::string(function) + ": " + rvName(rv);
    if (!context.empty()) text += " (" + context + ")";
    throw ZEPPKCS11Exception(file, line, number, text);
}

// ---- the registry -------------------------------------------------------------------

// Keyed by the loader's handle, which is the same for every name of one
// file. Counts are changed, and modules made and finalised, under the one
// lock, so a module is never started while its last user still finalises
// it. Never destroyed: stores closed at process exit still reach it.
struct ModuleRegistry {
    struct Entry {
        Module* module;
        // Counts successful acquire calls still in use, not shared_ptr copies. Each acquire makes
        // a separate shared_ptr group, whose last copy gives back one user through release.
        size_t users;
    };
    std::mutex lock;
    std::map<void*, Entry> modules;

    static ModuleRegistry& get() {
        static ModuleRegistry* registry = new ModuleRegistry;
        return *registry;
    }

    // The deleter gives back a user instead of deleting the module. The entry must already count
    // that user before this is called, or release would take away somebody else's.
    std::shared_ptr<Module> share(Module* module) {
        return std::shared_ptr<Module>(module, [](Module* m) { get().release(m); });
    }

    // Runs when the last copy from one acquire goes. With users at 2 it drops to 1 and the module
    // stays; the next release reaches 0, removes the entry and deletes the module, which finalises
    // and unloads it.
    void release(Module* module) noexcept {
        std::lock_guard<std::mutex> hold(lock);
        auto it = modules.find(module->m_library);
        if (it == modules.end() || --it->second.users > 0) return;
        // The entry goes first, while the handle is still valid. Once the library is unloaded the
        // loader may give the same handle value to another one, and both steps happen under the
        // lock, so acquire can't find a dying module.
        modules.erase(it);
        delete module;
    }
};

std::shared_ptr<Module> Module::acquire(const std::string& name) {
    // Every token's factories reach it through this (also where the token
    // service's objects are linked from a static library).
    if (!ZEPKRYUtility::getTokenConnector()) ZEPKRYUtility::setTokenConnector(connectProvider);
    // Clears an older loader error, so that the text read after a failure belongs to this dlopen.
    dlerror();
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_LOAD,
                                 "module " + name + " cannot be loaded: " + (why ? why : "?"));
    }
    ModuleRegistry& registry = ModuleRegistry::get();
    // Held through the module's construction as well, so two threads asking for the same new
    // library can't both initialise it: the second waits and then finds the entry.
    std::lock_guard<std::mutex> hold(registry.lock);
    auto it = registry.modules.find(library);
    if (it != registry.modules.end()) {
        // dlopen counted one more load of the same file. It is returned here because the
        // destructor calls dlclose just once per module.
        dlclose(library);  // the module holds its own load
        ++it->second.users;
        return registry.share(it->second.module);
    }
    Module* module = new Module(name, library);  // unloads the library when it raises
    try {
        // The entry must exist before share is called, since the deleter finds the module through
        // it. If the insertion fails, no shared_ptr exists yet and the module is deleted by hand.
        registry.modules.emplace(library, ModuleRegistry::Entry{module, 1});
    } catch (...) {
        delete module;
        throw;
    }
    // Registered after the module's own exit handlers, so it runs before them.
    std::atexit(markExiting);
    return registry.share(module);
}

bool Module::exiting() noexcept { return g_exiting.load(); }

// Order matters: the function list is fetched and checked completely before C_Initialize, so a
// refused library has not been initialised and needs only unloading.
Module::Module(std::string name, void* library) : m_name(std::move(name)), m_library(library) {
    try {
        dlerror();
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
        if (!getList) {
            const char* why = dlerror();
            throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_FUNCTION_LIST,
                                     "module " + m_name + " has no C_GetFunctionList: " + (why ? why : "?"));
        }
        CK_FUNCTION_LIST* list = nullptr;
        // A module can report success and still leave the pointer null, so both are checked. In
        // the second case the message reads "C_GetFunctionList: CKR_OK (... gave no list)".
        CK_RV rv = getList(&list);
        if (rv != CKR_OK) ZEPP11_RAISE(ZEPP11_ERR_FUNCTION_LIST, "C_GetFunctionList", rv, m_name);
        if (!list) ZEPP11_RAISE(ZEPP11_ERR_FUNCTION_LIST, "C_GetFunctionList", rv, m_name + " gave no list");
        // Checked before the function pointers are looked at, because the layout of the structure
        // depends on the major version. Any 2.x is accepted, whatever the minor number.
        if (list->version.major != 2)
            throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_FUNCTION_LIST,
                                     "module " + m_name + " has a function list of version " +
                                         std::to_string(list->version.major) + "." +
                                         std::to_string(list->version.minor) + ", not 2.x");
        const char* missing = nullptr;
        if (!hasEveryFunction(*list, &missing))
            throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_FUNCTION_LIST,
                                     "module " + m_name + " lacks " + missing);
        // The table belongs to the library and is not copied, so it may be used only until
        // dlclose.
        m_functions = list;

        CK_C_INITIALIZE_ARGS args{};
        // The mutex callbacks stay null, which together with this flag asks the module to lock
        // with the operating system's own primitives.
        args.flags = CKF_OS_LOCKING_OK;
        rv = list->C_Initialize(&args);
        if (rv == CKR_CANT_LOCK) {
            // Null arguments tell the module that it will not be entered by several threads at
            // once. The module is therefore marked as serialised, also when this second attempt
            // finds it already initialised.
            rv = list->C_Initialize(nullptr);
            if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) m_serialise = true;
        }
        // Somebody else in the process has initialised the library. That counts as success, but
        // m_finalize is cleared, because C_Finalize here would end the sessions of the other user
        // as well.
        if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            m_finalize = false;
            rv = CKR_OK;
        }
        if (rv != CKR_OK) ZEPP11_RAISE(ZEPP11_ERR_INITIALIZE, "C_Initialize", rv, m_name);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the load taken by
        // acquire is given back here.
        dlclose(library);
        throw;
    }
}

Module::~Module() {
    // During process exit neither C_Finalize nor dlclose is called; the operating system reclaims
    // what is left.
    if (exiting()) return;  // the module's own state may be gone already
    // Must come before dlclose: the function table and its code live in the library.
    if (m_finalize) m_functions->C_Finalize(nullptr);
    dlclose(m_library);
}

// Takes the shared_ptr and not just the module, because a new Token is constructed with it.
std::shared_ptr<Token> Module::token(const std::shared_ptr<Module>& module, CK_SLOT_ID slot) {
    std::lock_guard<std::mutex> hold(module->m_tokensLock);
    // Creates an empty entry on first use of a slot. The map holds weak pointers, so it does not
    // keep a Token alive; an expired entry is simply filled again. The lock spans lookup and
    // creation, so two threads asking for one slot share one Token.
    std::weak_ptr<Token>& known = module->m_tokens[slot];
    if (auto token = known.lock()) return token;
    auto token = std::make_shared<Token>(module, slot);
    known = token;
    return token;
}

}  // namespace zepp11
