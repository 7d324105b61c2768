// Internals of the token service: loaded modules, the shared state of one
// token (sessions, mechanisms, the login record), raising failed calls, and
// the attribute helpers of object reads and writes.
#ifndef ZEPP11INTERNAL_H
#define ZEPP11INTERNAL_H

#include <p11-kit/pkcs11.h>

#include <openssl/types.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zepbuffer.h"
#include "zepexception.h"
#include "zepkrytoken.h"

class ZEPKRYKey;

namespace zepp11 {

// ---- failures -------------------------------------------------------------------

// "CKR_PIN_INCORRECT"; "CKR_0x..." for a value we have no name for.
std::string rvName(CK_RV rv);
// A PIN the token refused: incorrect, invalid or of a bad length.
bool isPinFailure(CK_RV rv) noexcept;
// The session can no longer be used: invalid, closed, device removed, token gone.
bool isSessionGone(CK_RV rv) noexcept;

// Raises ZEPPKCS11Exception number: "<function>: <CKR name>[ (context)]".
[[noreturn]] void raise(const char* file, int line, int number, const char* function, CK_RV rv,
                        const std::string& context = {});
#define ZEPP11_RAISE(number, function, rv, ...) \
    ::zepp11::raise(__FILE__, __LINE__, (number), (function), (rv), ##__VA_ARGS__)

// ---- modules ----------------------------------------------------------------------

class Token;

// One loaded module, shared process-wide by every manager, slot manager,
// store, provider and key that uses it (two names of one file share it).
// The last share finalises the module (unless it was initialised before we
// came) and unloads it. Calls go through call(), which serialises them when
// the module cannot lock for itself.
class Module {
public:
    // Loads the module, or shares the one loaded from the same file. Raises
    // 577901 (cannot be loaded), 577902 (no function list, version not 2,
    // a function we call missing) or 577904 (C_Initialize refused), each
    // with the loader's or the module's own text.
    static std::shared_ptr<Module> acquire(const std::string& name);
    // True once the process has begun to exit: modules are no longer
    // called then (their own static objects may be gone already).
    static bool exiting() noexcept;

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& name() const noexcept { return m_name; }
    CK_FUNCTION_LIST& functions() const noexcept { return *m_functions; }
    bool serialised() const noexcept { return m_serialise; }
    bool finalizes() const noexcept { return m_finalize; }

    template <class F>
    CK_RV call(F&& f) const {
        if (!m_serialise) return f(*m_functions);
        std::lock_guard<std::mutex> hold(m_serial);
        return f(*m_functions);
    }

    // The state of a slot's token, shared while anyone holds it.
    static std::shared_ptr<Token> token(const std::shared_ptr<Module>& module, CK_SLOT_ID slot);

private:
    friend struct ModuleRegistry;
    Module(std::string name, void* library);
    ~Module();

    std::string m_name;
    void* m_library;
    CK_FUNCTION_LIST* m_functions = nullptr;
    bool m_finalize = true;    // false when the module was initialised before us
    bool m_serialise = false;  // the module cannot lock: every call under m_serial
    mutable std::mutex m_serial;
    std::mutex m_tokensLock;
    std::map<CK_SLOT_ID, std::weak_ptr<Token>> m_tokens;
};

// ---- one token --------------------------------------------------------------------

// What every store, provider and key of one token shares: the sessions, the
// mechanism list and the login record of this process.
class Token : public std::enable_shared_from_this<Token> {
public:
    Token(std::shared_ptr<Module> module, CK_SLOT_ID slot);
    ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    const std::shared_ptr<Module>& module() const noexcept { return m_module; }
    CK_SLOT_ID slot() const noexcept { return m_slot; }
    std::string describe() const;

    // The token's information; a failed call raises number.
    CK_TOKEN_INFO info(int number) const;
    // Write-protected tokens get read-only sessions and stores.
    bool readOnly() const noexcept { return m_readOnly; }

    // A session of the pool for one call sequence, returned when the lease
    // ends; one the token reported gone is dropped instead. At most
    // maxLeases sessions are leased at once (further callers wait).
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        CK_SESSION_HANDLE handle() const noexcept { return m_session; }
        const Module& module() const noexcept { return *m_token->m_module; }
        // Raises number for a failed call (577910 when the session or the
        // token went away, which also drops the session).
        void check(CK_RV rv, const char* function, int number);
        // Whether the session was reported gone; drop() marks it so.
        bool dead() const noexcept { return m_dead; }
        void drop() noexcept { m_dead = true; }

    private:
        friend class Token;
        Lease(Token* token, CK_SESSION_HANDLE session) noexcept : m_token(token), m_session(session) {}
        Token* m_token;
        CK_SESSION_HANDLE m_session;
        bool m_dead = false;
    };
    Lease lease(int number);
    template <class F>
    CK_RV call(Lease& lease, F&& f) const {
        return m_module->call([&](CK_FUNCTION_LIST& fl) { return f(fl, lease.handle()); });
    }

    // A session outside the pool (a store's own), closed by the caller.
    CK_SESSION_HANDLE openSession(int number);
    void closeSession(CK_SESSION_HANDLE session) noexcept;

    // Whether the token has the mechanism (the list is read once).
    bool hasMechanism(CK_MECHANISM_TYPE mechanism);

    // The login record. login() logs the user in on session with the PIN
    // (null: through the protected authentication path) unless this process
    // is logged in already; then the PIN must match the one that logged in
    // (compared by a keyed digest, never kept in the clear), else 577014
    // without a call. Each successful login() is matched by one logout(),
    // and the last one logs out. A refused PIN raises 577014, another
    // failure 577903.
    void login(CK_SESSION_HANDLE session, const ZEPBuffer* pin);
    void logout(CK_SESSION_HANDLE session) noexcept;
    // For a second store of the same login (a clone): counts one more
    // login without a call; false when this process is not logged in.
    bool shareLogin();
    // Compares the PIN with the record of the login (577014 on a mismatch).
    void checkPin(const ZEPBuffer* pin) const;
    // C_SetPIN on session; the record follows the new PIN.
    void changePin(CK_SESSION_HANDLE session, const ZEPBuffer& oldPin, const ZEPBuffer& newPin);
    bool loggedIn() const;

    // Objects of keys made for items not stored yet: listings leave them out.
    void setProvisional(CK_OBJECT_HANDLE object, bool provisional);
    bool isProvisional(CK_OBJECT_HANDLE object) const;

    // Store writes of this token are serialised under this lock.
    std::mutex& writeLock() noexcept { return m_write; }

private:
    void giveBack(CK_SESSION_HANDLE session, bool dead) noexcept;
    void closeIdle() noexcept;
    ZEPBuffer pinDigest(const ZEPBuffer* pin) const;

    std::shared_ptr<Module> m_module;
    CK_SLOT_ID m_slot;
    bool m_readOnly = false;
    bool m_protectedPath = false;

    mutable std::mutex m_sessions;
    std::condition_variable m_released;
    std::vector<CK_SESSION_HANDLE> m_idle;
    size_t m_leased = 0;
    size_t m_maxLeases = 32;

    std::mutex m_mechanismsLock;
    std::optional<std::set<CK_MECHANISM_TYPE>> m_mechanisms;

    mutable std::mutex m_login;
    int m_logins = 0;
    ZEPBuffer m_pinDigest;  // of the PIN that logged in, while m_logins > 0

    mutable std::mutex m_provisionalLock;
    std::set<CK_OBJECT_HANDLE> m_provisional;

    std::mutex m_write;
};

// ---- attributes -------------------------------------------------------------------

// Builds attribute templates whose values live as long as the builder.
class Template {
public:
    Template() = default;
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;
    Template& add(CK_ATTRIBUTE_TYPE type, const void* value, size_t length);
    Template& add(CK_ATTRIBUTE_TYPE type, const ZEPBuffer& value) { return add(type, value.data(), value.size()); }
    Template& add(CK_ATTRIBUTE_TYPE type, const std::string& value) { return add(type, value.data(), value.size()); }
    Template& addBool(CK_ATTRIBUTE_TYPE type, bool value);
    Template& addULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    CK_ATTRIBUTE* data() noexcept { return m_attributes.data(); }
    CK_ULONG size() const noexcept { return static_cast<CK_ULONG>(m_attributes.size()); }

private:
    std::vector<std::unique_ptr<ZEPBuffer>> m_values;
    std::vector<CK_ATTRIBUTE> m_attributes;
};

// One attribute of an object: nullopt when the object has no such
// attribute or keeps it secret; other failures raise 577905.
std::optional<ZEPBuffer> readAttribute(Token& token, Token::Lease& lease, CK_OBJECT_HANDLE object,
                                       CK_ATTRIBUTE_TYPE type);
std::optional<CK_ULONG> readULong(Token& token, Token::Lease& lease, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
// Every object matching the template (raises 577905).
std::vector<CK_OBJECT_HANDLE> findObjects(Token& token, Token::Lease& lease, Template& match);

// ---- keys ----------------------------------------------------------------------------

// The public key of token attributes, in the factory's context (RSA modulus
// and exponent; EC parameters and point; DSA and DH domain and value).
// Null when the attributes are not there.
EVP_PKEY* publicKeyOf(Token& token, Token::Lease& lease, CK_OBJECT_HANDLE object, CK_KEY_TYPE type,
                      OSSL_LIB_CTX* context);

// The private key of a token object pair, with the public key in pub.
class TokenKey : public ZEPKRYTokenKey {
public:
    // provisional: made for an item not yet stored; its objects are
    // destroyed when the last share goes unless adopt() was called.
    TokenKey(std::shared_ptr<Token> token, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey, CK_KEY_TYPE type,
             size_t signatureLength, bool provisional);
    ~TokenKey() override;

    ZEPBuffer sign(const ZEPKRYSignatureAlgorithm& algorithm, const void* data, size_t length,
                   const ZEPKRYCompositeAlgorithmFactory& factory) const override;
    ZEPBuffer decrypt(const void* data, size_t length) const override;
    ZEPBuffer derive(const EVP_PKEY* peerPublicKey) const override;
    std::string describe() const override;

    const std::shared_ptr<Token>& token() const noexcept { return m_token; }
    CK_OBJECT_HANDLE privateHandle() const noexcept { return m_private; }
    CK_OBJECT_HANDLE publicHandle() const noexcept { return m_public; }
    CK_KEY_TYPE keyType() const noexcept { return m_type; }
    bool isProvisional() const;
    // Before the key is shared: the raw signature's length (0: asked of the token).
    void setSignatureLength(size_t length) noexcept { m_signatureLength = length; }
    // The key now belongs to a stored item (or, with false, no longer).
    void adopt(bool adopted = true) const;

private:
    ZEPBuffer signRaw(CK_MECHANISM& mechanism, const void* data, size_t length) const;

    std::shared_ptr<Token> m_token;
    CK_OBJECT_HANDLE m_private;
    CK_OBJECT_HANDLE m_public;
    CK_KEY_TYPE m_type;
    size_t m_signatureLength;
    mutable std::mutex m_state;
    mutable bool m_provisional;
};

// The size of a raw signature of the key: the modulus for RSA, twice the
// order for EC and DSA.
size_t signatureLengthOf(const EVP_PKEY* publicKey);
CK_KEY_TYPE keyTypeOf(const EVP_PKEY* key);

// A software private key written to the token as a private and a public
// key object under the label and identifier: private, sensitive, never
// extractable. ML-DSA and ML-KEM keys raise 572006; a failure leaves
// neither object.
struct KeyObjects {
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
};
KeyObjects writeKey(Token& token, Token::Lease& lease, const ZEPKRYKey& key, const ZEPBuffer& label,
                    const ZEPBuffer& id);

// Makes the token provider of a PKCS #11 attach (installed as the
// cryptography service's connector).
std::shared_ptr<ZEPKRYTokenProvider> connectProvider(const ZEPKRYAttachInfo& info);

}  // namespace zepp11

#endif
