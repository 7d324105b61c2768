// The mock PKCS #11 module of the token tests (see mockp11.h). One lock
// guards its state; a counter of the calls inside shows whether a caller
// serialises them.
#include "mockp11.h"

#include <p11-kit/pkcs11.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define MOCK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Bytes = std::vector<unsigned char>;

struct Slot {
    CK_SLOT_ID id;
    bool present;
    std::string label;
    CK_FLAGS flags;
    std::string pin;
    bool labelFails = false;
    bool loggedIn = false;
};

struct Object {
    CK_SLOT_ID slot;
    CK_SESSION_HANDLE owner;  // 0 for token objects
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
    std::shared_ptr<EVP_PKEY> key;  // private RSA keys
};

struct Session {
    CK_SLOT_ID slot;
    CK_FLAGS flags;
    std::vector<CK_OBJECT_HANDLE> found;
    bool finding = false;
    CK_MECHANISM_TYPE signMechanism = 0;
    CK_OBJECT_HANDLE signKey = 0;
    CK_OBJECT_HANDLE decryptKey = 0;
};

struct Fault {
    std::string function;
    CK_RV rv;
    int nth;
    int seen = 0;
};

struct State {
    std::mutex lock;
    bool started = false;  // the default token is made on first use
    bool initialized = false;
    int initMode = 0;
    std::vector<Slot> slots;
    std::map<CK_OBJECT_HANDLE, Object> objects;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_OBJECT_HANDLE nextObject = 1;
    CK_SESSION_HANDLE nextSession = 1;
    std::vector<Fault> faults;
    std::map<std::string, int> calls;
};

State& state() {
    static State s;
    return s;
}

void resetState();

// Makes the default token the first time the module is used.
void start() {
    if (!state().started) resetState();
}

std::atomic<int> g_inside{0};
std::atomic<int> g_maxInside{0};

// Counts a call, tells whether a fault fires, and measures how many calls
// are inside at once.
class Call {
public:
    explicit Call(const char* name) : m_name(name) {
        int now = ++g_inside;
        int seen = g_maxInside.load();
        while (now > seen && !g_maxInside.compare_exchange_weak(seen, now)) {
        }
        // Long enough for overlapping callers to meet here.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        m_hold = std::unique_lock<std::mutex>(state().lock);
        start();
        ++state().calls[name];
    }
    ~Call() {
        m_hold.unlock();
        --g_inside;
    }
    // The fault's value when one fires for this call, else CKR_OK.
    CK_RV fault() {
        for (auto it = state().faults.begin(); it != state().faults.end(); ++it) {
            if (it->function != m_name) continue;
            ++it->seen;
            if (it->nth == 0) return it->rv;
            if (it->seen == it->nth) {
                CK_RV rv = it->rv;
                state().faults.erase(it);
                return rv;
            }
        }
        return CKR_OK;
    }

private:
    const char* m_name;
    std::unique_lock<std::mutex> m_hold;
};

bool gone(CK_RV rv) {
    return rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_REMOVED ||
           rv == CKR_TOKEN_NOT_PRESENT;
}

Slot* slotOf(CK_SLOT_ID id) {
    for (Slot& s : state().slots)
        if (s.id == id) return &s;
    return nullptr;
}

void endSession(CK_SESSION_HANDLE h) {
    State& st = state();
    for (auto it = st.objects.begin(); it != st.objects.end();)
        it = it->second.owner == h ? st.objects.erase(it) : std::next(it);
    st.sessions.erase(h);
}

// A fault on a call that names a session; a session-gone value ends it.
CK_RV sessionFault(Call& call, CK_SESSION_HANDLE h) {
    CK_RV rv = call.fault();
    if (rv != CKR_OK && gone(rv)) endSession(h);
    return rv;
}

Session* sessionOf(CK_SESSION_HANDLE h) {
    auto it = state().sessions.find(h);
    return it == state().sessions.end() ? nullptr : &it->second;
}

Bytes bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return Bytes(b, b + n);
}

template <class T>
Bytes value(T v) {
    return bytes(&v, sizeof v);
}

bool isTrue(const Object& o, CK_ATTRIBUTE_TYPE type) {
    auto it = o.attributes.find(type);
    return it != o.attributes.end() && !it->second.empty() && it->second[0] == CK_TRUE;
}

CK_ULONG ulongOf(const Object& o, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) {
    auto it = o.attributes.find(type);
    if (it == o.attributes.end() || it->second.size() != sizeof(CK_ULONG)) return fallback;
    CK_ULONG v;
    std::memcpy(&v, it->second.data(), sizeof v);
    return v;
}

bool visible(const Object& o, const Session& s) {
    if (o.slot != s.slot) return false;
    if (isTrue(o, CKA_PRIVATE)) {
        Slot* slot = slotOf(s.slot);
        return slot && slot->loggedIn;
    }
    return true;
}

bool sensitiveAttribute(CK_ATTRIBUTE_TYPE t) {
    return t == CKA_PRIVATE_EXPONENT || t == CKA_PRIME_1 || t == CKA_PRIME_2 || t == CKA_EXPONENT_1 ||
           t == CKA_EXPONENT_2 || t == CKA_COEFFICIENT || t == CKA_VALUE;
}

Bytes bn(const EVP_PKEY* key, const char* name) {
    BIGNUM* b = nullptr;
    EVP_PKEY_get_bn_param(key, name, &b);
    Bytes out(static_cast<size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, out.data());
    BN_clear_free(b);
    return out;
}

// The private and public objects of an RSA key.
void addKeyObjects(CK_SLOT_ID slot, CK_SESSION_HANDLE owner, std::shared_ptr<EVP_PKEY> key, const std::string& label,
                   const Bytes& id, bool tokenObjects, CK_OBJECT_HANDLE* pub, CK_OBJECT_HANDLE* priv) {
    State& st = state();
    const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    Object pubObject{slot, tokenObjects ? 0 : owner, {}, nullptr};
    pubObject.attributes[CKA_CLASS] = value<CK_ULONG>(CKO_PUBLIC_KEY);
    pubObject.attributes[CKA_KEY_TYPE] = value<CK_ULONG>(CKK_RSA);
    pubObject.attributes[CKA_TOKEN] = value(tokenObjects ? yes : no);
    pubObject.attributes[CKA_PRIVATE] = value(no);
    pubObject.attributes[CKA_LABEL] = bytes(label.data(), label.size());
    pubObject.attributes[CKA_ID] = id;
    pubObject.attributes[CKA_MODULUS] = bn(key.get(), OSSL_PKEY_PARAM_RSA_N);
    pubObject.attributes[CKA_PUBLIC_EXPONENT] = bn(key.get(), OSSL_PKEY_PARAM_RSA_E);
    pubObject.attributes[CKA_VERIFY] = value(yes);
    Object privObject = pubObject;
    privObject.attributes[CKA_CLASS] = value<CK_ULONG>(CKO_PRIVATE_KEY);
    privObject.attributes[CKA_PRIVATE] = value(yes);
    privObject.attributes[CKA_SENSITIVE] = value(yes);
    privObject.attributes[CKA_EXTRACTABLE] = value(no);
    privObject.attributes[CKA_SIGN] = value(yes);
    privObject.attributes[CKA_DECRYPT] = value(yes);
    privObject.attributes.erase(CKA_VERIFY);
    privObject.key = std::move(key);
    *pub = st.nextObject++;
    st.objects[*pub] = std::move(pubObject);
    *priv = st.nextObject++;
    st.objects[*priv] = std::move(privObject);
}

std::shared_ptr<EVP_PKEY> generateRsa(unsigned bits) {
    EVP_PKEY* key = EVP_RSA_gen(bits);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The default token's key, fixed so that a fresh module starts at once.
const char kDefaultKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQCULmEyFn81i5Vo\n"
    "tDqxh9e0KAAFABE9O63W4wDyJ9u5u14/M/+T6lqE7fzRiScp3LjZCtROpwey90rk\n"
    "rSIj4iYjg/NG8wTHJ5rImupNXm5m8IkeDkhKxpCfcy39DBnBLKD1J1pMjeMONSwT\n"
    "C/FjArw+UGmBTyWFHNwgv5RaoMtvNdqyhTslqiCqAch+Tep25US19v1zdcTUgAQI\n"
    "APvEp3MklTg0q481Kx4F37y9e3LqGj1xH9yCJ+4AGVrKW54n9J1F6vdLDWPeefXz\n"
    "EN3se5AjYTa5/RcmXDMfVVLzBj2yls12jMpW8rpp4I/RzXrskIchp8QftJWdU4oP\n"
    "U3iuS3UBAgMBAAECggEACJdiz8RhpkFcTYiLkaD6ZundzGxrU3VLGDcrph6c/PkJ\n"
    "1xjE8/bFvkjNHHn7ARCY0A6ybgf9qIjxeO432URCqVL8byvmZkSb0w82T/uOY54F\n"
    "GS7DTsCSAIitTStfL+XOREB+mgss87UuA8GwwmiVcPh5EYP8/SmF8skgyRtjCCTM\n"
    "3jcxA9sgrOxjQEN/M7g/1QSWjhVFN3NfrG+4gWUvHiB6ce5jkR6iajepwRplYbHT\n"
    "7tZJTxONMCZwljdeoWfwggKgMRupoWc98iGKypXkywMh+wbwgwLVJqjEC6ve8zd3\n"
    "nvLCMBkzhGyp0qPkAhWM45Qo3FlFDY64AP7HTBwY9QKBgQDDY/83ZiMA9o/EONx9\n"
    "fjeikoGv8AitvbmJoXnsoDCsLpnlf8YgzR8Xa/Uua1xzyxQd++j6W6xI/UdJIm46\n"
    "oH7gCOzM2XvdlbGO4tnn1HyDI7lA0rssU3nvAYH398q+4ztLytTjGh347l/2ZfW9\n"
    "fGok44VrREnqQgOsPTqp1P4f5QKBgQDCJXj6sz1Qk5cx2wts7FGQmoLsjWRpn2a/\n"
    "8SvSyQ9XluUz/Z6bDqV/snOYH1hzJeG/8hvft6FfVXp8MhQJlau+ji9Z6K03LyOi\n"
    "trXuQMcwpS3qRVC8l6xw64VBp0ZM7mwByTO+A9ujCcxpKW6yGrNLv5IsW1UD/1AZ\n"
    "IMlFf/1W7QKBgA3Q0kj+hdcZmAzN4HlXJWPvbBAert5qHeZnbpGWuhpSqTsbD81d\n"
    "86baUVnY6Y6ee2urVkvtk38Nua6oKpcmphH9T5Ekh6ehYA60Z6gG1E8JhZ3ZyLZX\n"
    "qLWHq8L22HUq6BRx4R+1xwzE/jAUAY5Gb9Lv640sJPXVeSECq1U65EUpAoGBAJjS\n"
    "7nxJg0ZeJ3HzPvcqvrnZJp4WXqhV9Ye5zAlMg2srOJjIV4Uu7k+qpRtl8TYS57U0\n"
    "W4SrA7gLjTMeKG+zBVImkldvtInv7Vk0Adnd2+4K2C3FClyp9++bNXYMumXsd9Cg\n"
    "FL7KQqYAHIvbNWu1YNWLowCPlEhlPSPKjyTKLx2xAoGAXH4q9rw2rLchWNGljc5/\n"
    "DZ57pYjSryp6TU0YhqCsbDN04lzGhP7idoq6qY9CfZs8/tRWN8UIervAZu4ivXaM\n"
    "TlQ0/OWSH7El9chPWWQNxylrjnNAWZWccQGiGHYrmpWjtExxkIPWvz2gjdNQr+dL\n"
    "kGqEJQpvagC5DWOIP8/qiBg=\n"
    "-----END PRIVATE KEY-----\n";

std::shared_ptr<EVP_PKEY> defaultKey() {
    BIO* bio = BIO_new_mem_buf(kDefaultKey, -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The RSA key of private-key attributes written by a caller.
std::shared_ptr<EVP_PKEY> rsaFromAttributes(const Object& o) {
    auto get = [&](CK_ATTRIBUTE_TYPE t) -> const Bytes* {
        auto it = o.attributes.find(t);
        return it == o.attributes.end() ? nullptr : &it->second;
    };
    const Bytes *n = get(CKA_MODULUS), *e = get(CKA_PUBLIC_EXPONENT), *d = get(CKA_PRIVATE_EXPONENT);
    if (!n || !e || !d) return nullptr;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM*> numbers;
    auto push = [&](const char* name, const Bytes* b) {
        if (!b) return;
        BIGNUM* v = BN_bin2bn(b->data(), static_cast<int>(b->size()), nullptr);
        numbers.push_back(v);
        OSSL_PARAM_BLD_push_BN(bld, name, v);
    };
    push(OSSL_PKEY_PARAM_RSA_N, n);
    push(OSSL_PKEY_PARAM_RSA_E, e);
    push(OSSL_PKEY_PARAM_RSA_D, d);
    push(OSSL_PKEY_PARAM_RSA_FACTOR1, get(CKA_PRIME_1));
    push(OSSL_PKEY_PARAM_RSA_FACTOR2, get(CKA_PRIME_2));
    push(OSSL_PKEY_PARAM_RSA_EXPONENT1, get(CKA_EXPONENT_1));
    push(OSSL_PKEY_PARAM_RSA_EXPONENT2, get(CKA_EXPONENT_2));
    push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, get(CKA_COEFFICIENT));
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* b : numbers) BN_clear_free(b);
    return key ? std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free) : nullptr;
}

void resetState() {
    State& st = state();
    st.started = true;
    st.slots.clear();
    st.objects.clear();
    st.sessions.clear();
    st.faults.clear();
    st.calls.clear();
    st.initMode = 0;
    st.slots.push_back({1, true, "mock", CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED, "1234"});
    CK_OBJECT_HANDLE pub, priv;
    static const std::shared_ptr<EVP_PKEY> key = defaultKey();
    addKeyObjects(1, 0, key, "mockkey", Bytes{0x01, 0x02}, true, &pub, &priv);
    g_maxInside.store(0);
}

const CK_MECHANISM_TYPE kMechanisms[] = {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_RSA_PKCS_KEY_PAIR_GEN};

const unsigned char kSha256Info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

void padded(CK_UTF8CHAR* out, size_t size, const std::string& text) {
    std::memset(out, ' ', size);
    std::memcpy(out, text.data(), std::min(size, text.size()));
}

}  // namespace

// ---- control ----------------------------------------------------------------------

MOCK_EXPORT void mockp11_reset(void) {
    std::lock_guard<std::mutex> hold(state().lock);
    resetState();
}

MOCK_EXPORT void mockp11_clear_slots(void) {
    std::lock_guard<std::mutex> hold(state().lock);
    start();
    state().slots.clear();
    state().objects.clear();
}

MOCK_EXPORT void mockp11_add_slot(unsigned long slotId, int tokenPresent, const char* label, unsigned long tokenFlags,
                                  const char* pin) {
    std::lock_guard<std::mutex> hold(state().lock);
    start();
    state().slots.push_back({slotId, tokenPresent != 0, label ? label : "",
                             tokenFlags | (tokenPresent ? CKF_TOKEN_INITIALIZED : 0), pin ? pin : ""});
}

MOCK_EXPORT void mockp11_set_label_fails(unsigned long slotId, int fails) {
    std::lock_guard<std::mutex> hold(state().lock);
    start();
    if (Slot* s = slotOf(slotId)) s->labelFails = fails != 0;
}

MOCK_EXPORT void mockp11_set_init(int mode) {
    std::lock_guard<std::mutex> hold(state().lock);
    start();
    state().initMode = mode;
}

MOCK_EXPORT void mockp11_fail(const char* function, unsigned long rv, int nth) {
    std::lock_guard<std::mutex> hold(state().lock);
    start();
    state().faults.push_back({function, rv, nth});
}

MOCK_EXPORT void mockp11_clear_faults(void) {
    std::lock_guard<std::mutex> hold(state().lock);
    state().faults.clear();
}

MOCK_EXPORT int mockp11_count(const char* function) {
    std::lock_guard<std::mutex> hold(state().lock);
    auto it = state().calls.find(function);
    return it == state().calls.end() ? 0 : it->second;
}

MOCK_EXPORT int mockp11_open_sessions(void) {
    std::lock_guard<std::mutex> hold(state().lock);
    return static_cast<int>(state().sessions.size());
}

MOCK_EXPORT int mockp11_initialized(void) {
    std::lock_guard<std::mutex> hold(state().lock);
    return state().initialized ? 1 : 0;
}

MOCK_EXPORT int mockp11_max_inside(void) { return g_maxInside.load(); }

MOCK_EXPORT int mockp11_object_count(unsigned long slotId) {
    std::lock_guard<std::mutex> hold(state().lock);
    start();
    int n = 0;
    for (const auto& [h, o] : state().objects)
        if (o.slot == slotId && o.owner == 0) ++n;
    return n;
}

MOCK_EXPORT void mockp11_add_rsa_key(unsigned long slotId, const char* label) {
    auto key = generateRsa(2048);
    std::lock_guard<std::mutex> hold(state().lock);
    start();
    CK_OBJECT_HANDLE pub, priv;
    addKeyObjects(slotId, 0, key, label ? label : "", Bytes{0x0a}, true, &pub, &priv);
}

// ---- the module -----------------------------------------------------------------------

namespace {

CK_RV M_Initialize(CK_VOID_PTR args) {
    Call call("C_Initialize");
    if (CK_RV rv = call.fault()) return rv;
    State& st = state();
    const auto* a = static_cast<const CK_C_INITIALIZE_ARGS*>(args);
    if (st.initMode == 1 && a && (a->flags & CKF_OS_LOCKING_OK) && !a->CreateMutex) return CKR_CANT_LOCK;
    if (st.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    st.initialized = true;
    if (st.initMode == 2) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    return CKR_OK;
}

CK_RV M_Finalize(CK_VOID_PTR) {
    Call call("C_Finalize");
    State& st = state();
    if (!st.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    st.initialized = false;
    for (auto it = st.sessions.begin(); it != st.sessions.end();) {
        CK_SESSION_HANDLE h = (it++)->first;
        endSession(h);
    }
    for (Slot& s : st.slots) s.loggedIn = false;
    return CKR_OK;
}

CK_RV M_GetInfo(CK_INFO_PTR info) {
    Call call("C_GetInfo");
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 40};
    padded(info->manufacturerID, sizeof info->manufacturerID, "zepkm tests");
    padded(info->libraryDescription, sizeof info->libraryDescription, "mock module");
    return CKR_OK;
}

CK_RV M_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    Call call("C_GetSlotList");
    if (!state().initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (CK_RV rv = call.fault()) return rv;
    std::vector<CK_SLOT_ID> ids;
    for (const Slot& s : state().slots)
        if (!tokenPresent || s.present) ids.push_back(s.id);
    if (!list) {
        *count = ids.size();
        return CKR_OK;
    }
    if (*count < ids.size()) {
        *count = ids.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(ids.begin(), ids.end(), list);
    *count = ids.size();
    return CKR_OK;
}

CK_RV M_GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
    Call call("C_GetSlotInfo");
    if (CK_RV rv = call.fault()) return rv;
    Slot* s = slotOf(id);
    if (!s) return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    padded(info->slotDescription, sizeof info->slotDescription, "mock slot");
    padded(info->manufacturerID, sizeof info->manufacturerID, "zepkm tests");
    info->flags = CKF_REMOVABLE_DEVICE | (s->present ? CKF_TOKEN_PRESENT : 0);
    return CKR_OK;
}

CK_RV M_GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
    Call call("C_GetTokenInfo");
    if (CK_RV rv = call.fault()) return rv;
    Slot* s = slotOf(id);
    if (!s) return CKR_SLOT_ID_INVALID;
    if (!s->present) return CKR_TOKEN_NOT_PRESENT;
    if (s->labelFails) return CKR_FUNCTION_FAILED;
    std::memset(info, 0, sizeof *info);
    padded(info->label, sizeof info->label, s->label);
    padded(info->manufacturerID, sizeof info->manufacturerID, "zepkm tests");
    padded(info->model, sizeof info->model, "mock");
    padded(info->serialNumber, sizeof info->serialNumber, std::to_string(s->id));
    info->flags = s->flags;
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxPinLen = 64;
    info->ulMinPinLen = 1;
    return CKR_OK;
}

CK_RV M_GetMechanismList(CK_SLOT_ID, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    Call call("C_GetMechanismList");
    if (CK_RV rv = call.fault()) return rv;
    const CK_ULONG n = sizeof kMechanisms / sizeof kMechanisms[0];
    if (!list) {
        *count = n;
        return CKR_OK;
    }
    if (*count < n) return *count = n, CKR_BUFFER_TOO_SMALL;
    std::memcpy(list, kMechanisms, sizeof kMechanisms);
    *count = n;
    return CKR_OK;
}

CK_RV M_SetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
               CK_ULONG newLength) {
    Call call("C_SetPIN");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    Slot* slot = slotOf(s->slot);
    if (std::string(reinterpret_cast<char*>(oldPin), oldLength) != slot->pin) return CKR_PIN_INCORRECT;
    if (newLength == 0) return CKR_PIN_LEN_RANGE;
    slot->pin.assign(reinterpret_cast<char*>(newPin), newLength);
    return CKR_OK;
}

CK_RV M_OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR out) {
    Call call("C_OpenSession");
    if (CK_RV rv = call.fault()) return rv;
    Slot* s = slotOf(id);
    if (!s) return CKR_SLOT_ID_INVALID;
    if (!s->present) return CKR_TOKEN_NOT_PRESENT;
    if ((flags & CKF_RW_SESSION) && (s->flags & CKF_WRITE_PROTECTED)) return CKR_TOKEN_WRITE_PROTECTED;
    *out = state().nextSession++;
    state().sessions[*out] = Session{id, flags, {}, false, 0, 0, 0};
    return CKR_OK;
}

CK_RV M_CloseSession(CK_SESSION_HANDLE h) {
    Call call("C_CloseSession");
    if (!sessionOf(h)) return CKR_SESSION_HANDLE_INVALID;
    CK_SLOT_ID slot = sessionOf(h)->slot;
    endSession(h);
    bool any = false;
    for (const auto& [k, s] : state().sessions) any = any || s.slot == slot;
    if (!any)
        if (Slot* sl = slotOf(slot)) sl->loggedIn = false;
    return CKR_OK;
}

CK_RV M_Login(CK_SESSION_HANDLE h, CK_USER_TYPE, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    Call call("C_Login");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    Slot* slot = slotOf(s->slot);
    if (slot->loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
    if (!pin) {
        if (!(slot->flags & CKF_PROTECTED_AUTHENTICATION_PATH)) return CKR_ARGUMENTS_BAD;
    } else if (std::string(reinterpret_cast<char*>(pin), length) != slot->pin) {
        return CKR_PIN_INCORRECT;
    }
    slot->loggedIn = true;
    return CKR_OK;
}

CK_RV M_Logout(CK_SESSION_HANDLE h) {
    Call call("C_Logout");
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    Slot* slot = slotOf(s->slot);
    if (!slot->loggedIn) return CKR_USER_NOT_LOGGED_IN;
    slot->loggedIn = false;
    return CKR_OK;
}

CK_RV M_CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR out) {
    Call call("C_CreateObject");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    Object o{s->slot, 0, {}, nullptr};
    for (CK_ULONG i = 0; i < n; ++i) o.attributes[t[i].type] = bytes(t[i].pValue, t[i].ulValueLen);
    if (!isTrue(o, CKA_TOKEN)) o.owner = h;
    if (ulongOf(o, CKA_CLASS, ~0UL) == CKO_PRIVATE_KEY) {
        if (!slotOf(s->slot)->loggedIn) return CKR_USER_NOT_LOGGED_IN;
        o.key = rsaFromAttributes(o);
        if (!o.key) return CKR_TEMPLATE_INCOMPLETE;
    }
    *out = state().nextObject++;
    state().objects[*out] = std::move(o);
    return CKR_OK;
}

CK_RV M_DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object) {
    Call call("C_DestroyObject");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    if (!sessionOf(h)) return CKR_SESSION_HANDLE_INVALID;
    if (!state().objects.erase(object)) return CKR_OBJECT_HANDLE_INVALID;
    return CKR_OK;
}

CK_RV M_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    Call call("C_GetAttributeValue");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    auto it = state().objects.find(object);
    if (it == state().objects.end() || !visible(it->second, *s)) return CKR_OBJECT_HANDLE_INVALID;
    const Object& o = it->second;
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < n; ++i) {
        auto a = o.attributes.find(t[i].type);
        const bool secret = sensitiveAttribute(t[i].type) && isTrue(o, CKA_SENSITIVE);
        if (secret || a == o.attributes.end()) {
            t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = secret ? CKR_ATTRIBUTE_SENSITIVE : CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        if (!t[i].pValue) {
            t[i].ulValueLen = a->second.size();
        } else if (t[i].ulValueLen < a->second.size()) {
            t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_BUFFER_TOO_SMALL;
        } else {
            std::memcpy(t[i].pValue, a->second.data(), a->second.size());
            t[i].ulValueLen = a->second.size();
        }
    }
    return result;
}

CK_RV M_SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    Call call("C_SetAttributeValue");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    auto it = state().objects.find(object);
    if (it == state().objects.end() || !visible(it->second, *s)) return CKR_OBJECT_HANDLE_INVALID;
    for (CK_ULONG i = 0; i < n; ++i) it->second.attributes[t[i].type] = bytes(t[i].pValue, t[i].ulValueLen);
    return CKR_OK;
}

CK_RV M_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    Call call("C_FindObjectsInit");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (s->finding) return CKR_OPERATION_ACTIVE;
    s->found.clear();
    for (const auto& [handle, o] : state().objects) {
        if (!visible(o, *s)) continue;
        bool match = true;
        for (CK_ULONG i = 0; i < n && match; ++i) {
            auto a = o.attributes.find(t[i].type);
            match = a != o.attributes.end() && a->second == bytes(t[i].pValue, t[i].ulValueLen);
        }
        if (match) s->found.push_back(handle);
    }
    s->finding = true;
    return CKR_OK;
}

CK_RV M_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count) {
    Call call("C_FindObjects");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!s->finding) return CKR_OPERATION_NOT_INITIALIZED;
    CK_ULONG n = std::min<CK_ULONG>(max, s->found.size());
    std::copy(s->found.begin(), s->found.begin() + static_cast<long>(n), out);
    s->found.erase(s->found.begin(), s->found.begin() + static_cast<long>(n));
    *count = n;
    return CKR_OK;
}

CK_RV M_FindObjectsFinal(CK_SESSION_HANDLE h) {
    Call call("C_FindObjectsFinal");
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    s->finding = false;
    s->found.clear();
    return CKR_OK;
}

const Object* usableKey(Session& s, CK_OBJECT_HANDLE key) {
    auto it = state().objects.find(key);
    if (it == state().objects.end() || !visible(it->second, s) || !it->second.key) return nullptr;
    return &it->second;
}

CK_RV M_SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Call call("C_SignInit");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!usableKey(*s, key)) return CKR_KEY_HANDLE_INVALID;
    if (mechanism->mechanism != CKM_RSA_PKCS && mechanism->mechanism != CKM_SHA256_RSA_PKCS)
        return CKR_MECHANISM_INVALID;
    s->signMechanism = mechanism->mechanism;
    s->signKey = key;
    return CKR_OK;
}

[[maybe_unused]] CK_RV M_Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    Call call("C_Sign");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!s->signKey) return CKR_OPERATION_NOT_INITIALIZED;
    const Object* key = usableKey(*s, s->signKey);
    if (!key) return CKR_KEY_HANDLE_INVALID;
    const size_t size = static_cast<size_t>(EVP_PKEY_get_size(key->key.get()));
    if (!out) return *outLength = size, CKR_OK;
    if (*outLength < size) return *outLength = size, CKR_BUFFER_TOO_SMALL;
    Bytes input(data, data + length);
    if (s->signMechanism == CKM_SHA256_RSA_PKCS) {
        unsigned char digest[32];
        EVP_Digest(data, length, digest, nullptr, EVP_sha256(), nullptr);
        input.assign(kSha256Info, kSha256Info + sizeof kSha256Info);
        input.insert(input.end(), digest, digest + sizeof digest);
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->key.get(), nullptr);
    size_t n = *outLength;
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_sign(ctx, out, &n, input.data(), input.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    s->signKey = 0;
    if (!ok) return CKR_FUNCTION_FAILED;
    *outLength = n;
    return CKR_OK;
}

CK_RV M_DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    Call call("C_DecryptInit");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (!usableKey(*s, key)) return CKR_KEY_HANDLE_INVALID;
    if (mechanism->mechanism != CKM_RSA_PKCS) return CKR_MECHANISM_INVALID;
    s->decryptKey = key;
    return CKR_OK;
}

CK_RV M_Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    Call call("C_Decrypt");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    const Object* key = s->decryptKey ? usableKey(*s, s->decryptKey) : nullptr;
    if (!key) return CKR_OPERATION_NOT_INITIALIZED;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->key.get(), nullptr);
    size_t n = 0;
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, nullptr, &n, data, length) == 1;
    Bytes plain(n);
    ok = ok && EVP_PKEY_decrypt(ctx, plain.data(), &n, data, length) == 1;
    EVP_PKEY_CTX_free(ctx);
    s->decryptKey = 0;
    if (!ok) return CKR_ENCRYPTED_DATA_INVALID;
    if (!out || *outLength < n) return *outLength = n, out ? CKR_BUFFER_TOO_SMALL : CKR_OK;
    std::memcpy(out, plain.data(), n);
    *outLength = n;
    return CKR_OK;
}

CK_RV M_GenerateKeyPair(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR pub, CK_ULONG pubCount,
                        CK_ATTRIBUTE_PTR priv, CK_ULONG privCount, CK_OBJECT_HANDLE_PTR pubOut,
                        CK_OBJECT_HANDLE_PTR privOut) {
    Call call("C_GenerateKeyPair");
    if (CK_RV rv = sessionFault(call, h)) return rv;
    Session* s = sessionOf(h);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (mechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
    if (!slotOf(s->slot)->loggedIn) return CKR_USER_NOT_LOGGED_IN;
    CK_ULONG bits = 2048;
    bool tokenObjects = false;
    for (CK_ULONG i = 0; i < pubCount; ++i)
        if (pub[i].type == CKA_MODULUS_BITS) std::memcpy(&bits, pub[i].pValue, sizeof bits);
    for (CK_ULONG i = 0; i < privCount; ++i)
        if (priv[i].type == CKA_TOKEN) tokenObjects = *static_cast<CK_BBOOL*>(priv[i].pValue) == CK_TRUE;
    auto key = generateRsa(static_cast<unsigned>(bits));
    addKeyObjects(s->slot, h, key, "", Bytes{}, tokenObjects, pubOut, privOut);
    state().objects[*privOut].attributes[CKA_LOCAL] = value<CK_BBOOL>(CK_TRUE);
    return CKR_OK;
}

// Functions the library never calls.
#define MOCK_UNUSED(name, ...) \
    CK_RV M_##name(__VA_ARGS__) { return CKR_FUNCTION_NOT_SUPPORTED; }
MOCK_UNUSED(GetMechanismInfo, CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR)
MOCK_UNUSED(InitToken, CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR)
MOCK_UNUSED(InitPIN, CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG)
MOCK_UNUSED(CloseAllSessions, CK_SLOT_ID)
MOCK_UNUSED(GetSessionInfo, CK_SESSION_HANDLE, CK_SESSION_INFO_PTR)
MOCK_UNUSED(GetOperationState, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(SetOperationState, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE)
MOCK_UNUSED(CopyObject, CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR)
MOCK_UNUSED(GetObjectSize, CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR)
MOCK_UNUSED(EncryptInit, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
MOCK_UNUSED(Encrypt, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(EncryptUpdate, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(EncryptFinal, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(DecryptUpdate, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(DecryptFinal, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(DigestInit, CK_SESSION_HANDLE, CK_MECHANISM_PTR)
MOCK_UNUSED(Digest, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(DigestUpdate, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG)
MOCK_UNUSED(DigestKey, CK_SESSION_HANDLE, CK_OBJECT_HANDLE)
MOCK_UNUSED(DigestFinal, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(SignUpdate, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG)
MOCK_UNUSED(SignFinal, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(SignRecoverInit, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
MOCK_UNUSED(SignRecover, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(VerifyInit, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
MOCK_UNUSED(Verify, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG)
MOCK_UNUSED(VerifyUpdate, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG)
MOCK_UNUSED(VerifyFinal, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG)
MOCK_UNUSED(VerifyRecoverInit, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
MOCK_UNUSED(VerifyRecover, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(DigestEncryptUpdate, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(DecryptDigestUpdate, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(SignEncryptUpdate, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(DecryptVerifyUpdate, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(GenerateKey, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR)
MOCK_UNUSED(WrapKey, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
MOCK_UNUSED(UnwrapKey, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
            CK_ULONG, CK_OBJECT_HANDLE_PTR)
MOCK_UNUSED(DeriveKey, CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
            CK_OBJECT_HANDLE_PTR)
MOCK_UNUSED(SeedRandom, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG)
MOCK_UNUSED(GenerateRandom, CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG)
MOCK_UNUSED(GetFunctionStatus, CK_SESSION_HANDLE)
MOCK_UNUSED(CancelFunction, CK_SESSION_HANDLE)
MOCK_UNUSED(WaitForSlotEvent, CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR)
#undef MOCK_UNUSED

CK_RV M_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

CK_FUNCTION_LIST g_functions = {
#ifdef MOCKP11_VERSION_1
    {1, 0},
#else
    {2, 40},
#endif
    M_Initialize, M_Finalize, M_GetInfo, M_GetFunctionList, M_GetSlotList, M_GetSlotInfo, M_GetTokenInfo,
    M_GetMechanismList, M_GetMechanismInfo, M_InitToken, M_InitPIN, M_SetPIN, M_OpenSession, M_CloseSession,
    M_CloseAllSessions, M_GetSessionInfo, M_GetOperationState, M_SetOperationState, M_Login, M_Logout,
    M_CreateObject, M_CopyObject, M_DestroyObject, M_GetObjectSize, M_GetAttributeValue, M_SetAttributeValue,
    M_FindObjectsInit, M_FindObjects, M_FindObjectsFinal, M_EncryptInit, M_Encrypt, M_EncryptUpdate,
    M_EncryptFinal, M_DecryptInit, M_Decrypt, M_DecryptUpdate, M_DecryptFinal, M_DigestInit, M_Digest,
    M_DigestUpdate, M_DigestKey, M_DigestFinal, M_SignInit,
#ifdef MOCKP11_NULL_ENTRIES
    nullptr,
#else
    M_Sign,
#endif
    M_SignUpdate, M_SignFinal, M_SignRecoverInit, M_SignRecover, M_VerifyInit, M_Verify, M_VerifyUpdate,
    M_VerifyFinal, M_VerifyRecoverInit, M_VerifyRecover, M_DigestEncryptUpdate, M_DecryptDigestUpdate,
    M_SignEncryptUpdate, M_DecryptVerifyUpdate, M_GenerateKey, M_GenerateKeyPair, M_WrapKey, M_UnwrapKey,
    M_DeriveKey, M_SeedRandom, M_GenerateRandom, M_GetFunctionStatus, M_CancelFunction, M_WaitForSlotEvent,
};

CK_RV M_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &g_functions;
    return CKR_OK;
}

}  // namespace

#ifndef MOCKP11_NO_FUNCTION_LIST
MOCK_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) { return M_GetFunctionList(list); }
#endif
