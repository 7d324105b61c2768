// The mock PKCS #11 module of the token tests, and the test side of its
// control functions.
//
// The module (libmockp11.so) keeps its tokens in process memory. By default
// (mockp11_reset) it has one slot, 1, holding the token "mock" with the
// user PIN "1234", needing a login, and one RSA key pair labelled "mockkey"
// (private, sensitive, signing with CKM_RSA_PKCS and CKM_SHA256_RSA_PKCS).
// Tests steer it through the functions below:
//   mockp11_clear_slots / mockp11_add_slot   slots with or without a token,
//                                            their labels, flags and PINs
//   mockp11_set_label_fails                  C_GetTokenInfo fails for a slot
//   mockp11_set_init                         C_Initialize answers
//                                            CKR_CANT_LOCK to OS locking (1)
//                                            or CKR_CRYPTOKI_ALREADY_INITIALIZED (2)
//   mockp11_fail                             the nth call of a function from
//                                            now (0: every call) returns rv;
//                                            a session-gone value also ends
//                                            the session it was called on
//   mockp11_count ...                        calls made, sessions open, the
//                                            most calls inside at once
// Variants of the same source: built without C_GetFunctionList
// (libmockp11_nolist.so), with a version 1 list (libmockp11_v1.so) and with
// null entries (libmockp11_null.so).
#ifndef ZEPKM_MOCKP11_H
#define ZEPKM_MOCKP11_H

#ifdef __cplusplus
#include <dlfcn.h>

#include <stdexcept>
#include <string>
#endif

#ifdef __cplusplus
extern "C" {
#endif

void mockp11_reset(void);
void mockp11_clear_slots(void);
/* tokenFlags: CKF_ flags of CK_TOKEN_INFO (CKF_TOKEN_INITIALIZED is added
   for a present token); pin: the user PIN. */
void mockp11_add_slot(unsigned long slotId, int tokenPresent, const char* label, unsigned long tokenFlags,
                      const char* pin);
void mockp11_set_label_fails(unsigned long slotId, int fails);
void mockp11_set_init(int mode);
void mockp11_fail(const char* function, unsigned long rv, int nth);
void mockp11_clear_faults(void);
int mockp11_count(const char* function);
int mockp11_open_sessions(void);
int mockp11_initialized(void);
int mockp11_max_inside(void);
int mockp11_object_count(unsigned long slotId);
void mockp11_add_rsa_key(unsigned long slotId, const char* label);

#ifdef __cplusplus
}

namespace zepkmtest {

// The control functions of a mock module, resolved in the loaded module
// (the same one the library loads: the loader shares it). Holding the
// control keeps the module loaded, so its state outlives the library's
// load and unload.
class MockP11 {
public:
    explicit MockP11(const std::string& path) : m_path(path) {
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) throw std::runtime_error("cannot load " + path + ": " + dlerror());
#define ZEPKM_MOCK_RESOLVE(name) name = reinterpret_cast<decltype(&::name)>(sym(#name))
        ZEPKM_MOCK_RESOLVE(mockp11_reset);
        ZEPKM_MOCK_RESOLVE(mockp11_clear_slots);
        ZEPKM_MOCK_RESOLVE(mockp11_add_slot);
        ZEPKM_MOCK_RESOLVE(mockp11_set_label_fails);
        ZEPKM_MOCK_RESOLVE(mockp11_set_init);
        ZEPKM_MOCK_RESOLVE(mockp11_fail);
        ZEPKM_MOCK_RESOLVE(mockp11_clear_faults);
        ZEPKM_MOCK_RESOLVE(mockp11_count);
        ZEPKM_MOCK_RESOLVE(mockp11_open_sessions);
        ZEPKM_MOCK_RESOLVE(mockp11_initialized);
        ZEPKM_MOCK_RESOLVE(mockp11_max_inside);
        ZEPKM_MOCK_RESOLVE(mockp11_object_count);
        ZEPKM_MOCK_RESOLVE(mockp11_add_rsa_key);
#undef ZEPKM_MOCK_RESOLVE
    }
    ~MockP11() { dlclose(m_handle); }
    MockP11(const MockP11&) = delete;
    MockP11& operator=(const MockP11&) = delete;
    const std::string& path() const { return m_path; }

    decltype(&::mockp11_reset) mockp11_reset;
    decltype(&::mockp11_clear_slots) mockp11_clear_slots;
    decltype(&::mockp11_add_slot) mockp11_add_slot;
    decltype(&::mockp11_set_label_fails) mockp11_set_label_fails;
    decltype(&::mockp11_set_init) mockp11_set_init;
    decltype(&::mockp11_fail) mockp11_fail;
    decltype(&::mockp11_clear_faults) mockp11_clear_faults;
    decltype(&::mockp11_count) mockp11_count;
    decltype(&::mockp11_open_sessions) mockp11_open_sessions;
    decltype(&::mockp11_initialized) mockp11_initialized;
    decltype(&::mockp11_max_inside) mockp11_max_inside;
    decltype(&::mockp11_object_count) mockp11_object_count;
    decltype(&::mockp11_add_rsa_key) mockp11_add_rsa_key;

private:
    void* sym(const char* name) {
        void* p = dlsym(m_handle, name);
        if (!p) throw std::runtime_error(std::string("mock module lacks ") + name);
        return p;
    }
    std::string m_path;
    void* m_handle;
};

}  // namespace zepkmtest
#endif

#endif
