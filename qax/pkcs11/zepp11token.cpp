// The shared state of one token: the session pool, the mechanism list and
// the login record of this process.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

#include "zepp11internal.h"

namespace zepp11 {

namespace {

// Sessions kept open between calls; more are opened while calls overlap
// and closed when they end.
constexpr size_t kIdleSessions = 8;
// Cap on leases held at one time. The constructor lowers it for a token that reports a smaller
// session limit: a reported 10 gives 9 leases, a reported 100 still gives 32.
constexpr size_t kMaxLeases = 32;

// The key of the login record's digests: random, made once per process.
const unsigned char* recordKey() {
    static unsigned char key[32];
    // A function-local static is initialised by one thread while others wait, so all digests of
    // the process use the same key. If RAND_bytes fails, the throw leaves the static uninitialised
    // and the next call tries again.
    static const bool made = [] {
        if (RAND_bytes(key, sizeof key) != 1)
            throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_FUNCTION, "no random key for the login record");
        return true;
    }();
    (void)made;
    return key;
}

}  // namespace

// The flags are read from the token once, here, and openSession() later relies on m_readOnly.
// Module and slot are set in the initialiser list because info() and describe() use both.
Token::Token(std::shared_ptr<Module> module, CK_SLOT_ID slot) : m_module(std::move(module)), m_slot(slot) {
    CK_TOKEN_INFO ti = info(ZEPP11_ERR_FUNCTION);
    m_readOnly = (ti.flags & CKF_WRITE_PROTECTED) != 0;
    m_protectedPath = (ti.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    // The two special values mean "no limit" and "unknown", so neither can be used as a count. A
    // reported 1 also takes the else branch: less the store's own session it would leave 0 leases,
    // and lease() would wait for ever.
    if (ti.ulMaxSessionCount != CK_EFFECTIVELY_INFINITE && ti.ulMaxSessionCount != CK_UNAVAILABLE_INFORMATION &&
        ti.ulMaxSessionCount > 1)
        m_maxLeases = std::min<size_t>(kMaxLeases, ti.ulMaxSessionCount - 1);  // one for the store's own
    else
        m_maxLeases = kMaxLeases;
}

// Closes the pooled sessions, not leased ones. A Lease keeps a plain pointer to its Token, so it
// must end before the Token does.
Token::~Token() { closeIdle(); }

std::string Token::describe() const { return "PKCS11 " + m_module->name() + " slot " + std::to_string(m_slot); }

// The caller passes the error number a failure is raised under, since the same query serves
// different operations.
CK_TOKEN_INFO Token::info(int number) const {
    CK_TOKEN_INFO ti{};
    CK_RV rv = m_module->call([&](CK_FUNCTION_LIST& f) { return f.C_GetTokenInfo(m_slot, &ti); });
    if (rv != CKR_OK) ZEPP11_RAISE(number, "C_GetTokenInfo", rv, describe());
    return ti;
}

// ---- sessions -----------------------------------------------------------------------

CK_SESSION_HANDLE Token::openSession(int number) {
    // PKCS#11 requires the serial flag on every session. The read-write flag is left out for a
    // write-protected token, which would refuse such a session.
    CK_FLAGS flags = CKF_SERIAL_SESSION | (m_readOnly ? 0 : CKF_RW_SESSION);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV rv = m_module->call(
        [&](CK_FUNCTION_LIST& f) { return f.C_OpenSession(m_slot, flags, nullptr, nullptr, &session); });
    if (rv != CKR_OK) ZEPP11_RAISE(number, "C_OpenSession", rv, describe());
    return session;
}

void Token::closeSession(CK_SESSION_HANDLE session) noexcept {
    // During process exit the module is not called any more. Otherwise the result of closing is
    // dropped, because this runs from destructors and noexcept paths.
    if (session == CK_INVALID_HANDLE || Module::exiting()) return;
    m_module->call([&](CK_FUNCTION_LIST& f) { return f.C_CloseSession(session); });
}

Token::Lease Token::lease(int number) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (number == ZEPP11_ERR_OBJECT) number = ZEPP11_ERR_TOKEN;  // opening a session is a token call
    {
        std::unique_lock<std::mutex> hold(m_sessions);
        // Blocks without a time limit until another lease ends. A thread that holds leases while
        // asking for more can therefore wait on itself once the cap is reached.
        m_released.wait(hold, [&] { return m_leased < m_maxLeases; });
        // The place is counted before the session exists, so threads opening sessions at the same
        // time cannot pass the cap together. The opening itself runs outside the lock and does not
        // hold up threads that return or reuse a session.
        ++m_leased;
        if (!m_idle.empty()) {
            // The session returned last is reused first.
            session = m_idle.back();
            m_idle.pop_back();
        }
    }
    if (session == CK_INVALID_HANDLE) {
        try {
            session = openSession(number);
        } catch (...) {
            // Undoes the count taken above and wakes a waiter. The invalid handle keeps anything
            // from being pooled, and closeSession() ignores it.
            giveBack(CK_INVALID_HANDLE, true);
            throw;
        }
    }
    return Lease(this, session);
}

// Counterpart of lease(): each counted place comes back through here once, from the Lease's
// destructor or from a failed opening.
void Token::giveBack(CK_SESSION_HANDLE session, bool dead) noexcept {
    bool close = dead;
    {
        std::lock_guard<std::mutex> hold(m_sessions);
        --m_leased;
        if (!dead && session != CK_INVALID_HANDLE) {
            // With 8 sessions already idle, a ninth one returned is closed instead of pooled.
            if (m_idle.size() < kIdleSessions) m_idle.push_back(session);
            else close = true;
        }
    }
    // One ended lease frees one place, so waking one waiter is enough.
    m_released.notify_one();
    if (close) closeSession(session);
}

void Token::closeIdle() noexcept {
    std::vector<CK_SESSION_HANDLE> idle;
    {
        std::lock_guard<std::mutex> hold(m_sessions);
        // The list is taken out under the lock and closed after it, so module calls do not block
        // lease() and giveBack().
        idle.swap(m_idle);
    }
    for (CK_SESSION_HANDLE s : idle) closeSession(s);
}

Token::Lease::Lease(Lease&& other) noexcept
    : m_token(other.m_token), m_session(other.m_session), m_dead(other.m_dead) {
    // The moved-from lease must forget its token, or its destructor would give the same session
    // back a second time and lower m_leased twice.
    other.m_token = nullptr;
}

Token::Lease::~Lease() {
    if (m_token) m_token->giveBack(m_session, m_dead);
}

void Token::Lease::check(CK_RV rv, const char* function, int number) {
    if (rv == CKR_OK) return;
    if (isSessionGone(rv)) {
        // Set before the throw: as the exception unwinds the Lease, giveBack() sees the mark and
        // closes the session instead of handing a dead one to the next caller.
        m_dead = true;
        ZEPP11_RAISE(ZEPP11_ERR_TOKEN_GONE, function, rv, m_token->describe());
    }
    ZEPP11_RAISE(number, function, rv, m_token->describe());
}

// ---- mechanisms ---------------------------------------------------------------------

bool Token::hasMechanism(CK_MECHANISM_TYPE mechanism) {
    // Held across both module calls, so that concurrent first callers fetch the list once. If
    // fetching fails, m_mechanisms stays unset and the next call asks again.
    std::lock_guard<std::mutex> hold(m_mechanismsLock);
    if (!m_mechanisms) {
        CK_ULONG count = 0;
        // A null list asks for the number of entries; the second call then fills a list of that
        // size.
        CK_RV rv = m_module->call([&](CK_FUNCTION_LIST& f) { return f.C_GetMechanismList(m_slot, nullptr, &count); });
        std::vector<CK_MECHANISM_TYPE> list(count);
        if (rv == CKR_OK && count)
            rv = m_module->call([&](CK_FUNCTION_LIST& f) { return f.C_GetMechanismList(m_slot, list.data(), &count); });
        if (rv != CKR_OK) ZEPP11_RAISE(ZEPP11_ERR_TOKEN, "C_GetMechanismList", rv, describe());
        // The second call may report fewer entries than the first; the unused tail would otherwise
        // enter the set as mechanism 0.
        list.resize(count);
        m_mechanisms.emplace(list.begin(), list.end());
    }
    return m_mechanisms->count(mechanism) != 0;
}

// ---- the login record -----------------------------------------------------------------

ZEPBuffer Token::pinDigest(const ZEPBuffer* pin) const {
    ZEPBuffer digest;
    digest.setSensitiveData();
    // HMAC writes straight into the buffer, so it starts at the largest digest size and is cut to
    // the real length afterwards, 32 bytes for SHA-256.
    digest.resize(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // The protected path has no PIN of ours: it digests as a marker no PIN
    // can give (a PIN's digest covers its bytes after a 1).
    static const unsigned char kPath[] = {0};
    ZEPBuffer input;
    input.setSensitiveData();
    if (pin) {
        static const unsigned char one = 1;
        // An empty PIN thus digests as the single byte 1 and still differs from the protected
        // path's single 0.
        input.append(&one, 1);
        input.append(pin->data(), pin->size());
    } else {
        input.append(kPath, sizeof kPath);
    }
    if (!HMAC(EVP_sha256(), recordKey(), 32, input.data(), input.size(), digest.data(), &length))
        throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_FUNCTION, "the login record could not be made");
    digest.resize(length);
    return digest;
}

namespace {

void matchRecord(const ZEPBuffer& digest, const ZEPBuffer& record, const std::string& token) {
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time does not depend on where the digests differ.
    if (digest.size() != record.size() || CRYPTO_memcmp(digest.data(), record.data(), digest.size()) != 0)
        throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_PIN,
                                 "C_Login: the PIN is not the one this process is logged in with (" + token + ")");
}

}  // namespace

void Token::login(CK_SESSION_HANDLE session, const ZEPBuffer* pin) {
    ZEPBuffer digest = pinDigest(pin);
    // Held through C_Login itself, so two stores logging in together cannot both find the count at
    // 0.
    std::lock_guard<std::mutex> hold(m_login);
    // A PKCS#11 login covers all sessions the process has with the token. A later login is
    // therefore compared with the record and counted, without a call to the token.
    if (m_logins > 0) {
        matchRecord(digest, m_pinDigest, describe());
        ++m_logins;
        return;
    }
    auto doLogin = [&] {
        return m_module->call([&](CK_FUNCTION_LIST& f) {
            // A null PIN of length 0 tells the token to ask for the PIN through its own protected
            // path.
            return f.C_Login(session, CKU_USER, pin ? const_cast<unsigned char*>(pin->data()) : nullptr,
                             pin ? static_cast<CK_ULONG>(pin->size()) : 0);
        });
    };
    CK_RV rv = doLogin();
    if (rv == CKR_USER_ALREADY_LOGGED_IN) {
        // Logged in by no store of ours: the token took no PIN, so the one
        // given is checked by logging in anew.
        m_module->call([&](CK_FUNCTION_LIST& f) { return f.C_Logout(session); });
        rv = doLogin();
    }
    if (isPinFailure(rv)) ZEPP11_RAISE(ZEPP11_ERR_PIN, "C_Login", rv, describe());
    if (rv != CKR_OK) ZEPP11_RAISE(ZEPP11_ERR_FUNCTION, "C_Login", rv, describe());
    // The record is written after the token has accepted the PIN, so a failed login leaves the
    // count at 0 and no digest behind.
    m_pinDigest = std::move(digest);
    m_logins = 1;
}

void Token::logout(CK_SESSION_HANDLE session) noexcept {
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(m_login);
        // Three logins need three logouts before the token is logged out. A logout with the count
        // at 0 does nothing.
        if (m_logins > 0 && --m_logins == 0) {
            last = true;
            m_pinDigest.clear();
        }
    }
    if (!last || Module::exiting()) return;
    m_module->call([&](CK_FUNCTION_LIST& f) { return f.C_Logout(session); });
    closeIdle();
}

void Token::changePin(CK_SESSION_HANDLE session, const ZEPBuffer& oldPin, const ZEPBuffer& newPin) {
    // Computed before the token is touched: if the digest cannot be made, the exception comes
    // while the old PIN is still in force.
    ZEPBuffer digest = pinDigest(&newPin);
    std::lock_guard<std::mutex> hold(m_login);
    CK_RV rv = m_module->call([&](CK_FUNCTION_LIST& f) {
        return f.C_SetPIN(session, const_cast<unsigned char*>(oldPin.data()), static_cast<CK_ULONG>(oldPin.size()),
                          const_cast<unsigned char*>(newPin.data()), static_cast<CK_ULONG>(newPin.size()));
    });
    if (isPinFailure(rv)) ZEPP11_RAISE(ZEPP11_ERR_PIN, "C_SetPIN", rv, describe());
    if (rv != CKR_OK) ZEPP11_RAISE(ZEPP11_ERR_FUNCTION, "C_SetPIN", rv, describe());
    // Later logins of this process must match the new PIN. With nobody logged in there is no
    // record to replace; the next login makes one.
    if (m_logins > 0) m_pinDigest = std::move(digest);
}

bool Token::shareLogin() {
    std::lock_guard<std::mutex> hold(m_login);
    if (m_logins == 0) return false;
    // Takes a share of an existing login without a PIN. Each true result needs its own logout(),
    // or the token stays logged in.
    ++m_logins;
    return true;
}

void Token::checkPin(const ZEPBuffer* pin) const {
    ZEPBuffer digest = pinDigest(pin);
    std::lock_guard<std::mutex> hold(m_login);
    // With no login on record this returns without judging the PIN; the token is not asked.
    if (m_logins > 0) matchRecord(digest, m_pinDigest, describe());
}

void Token::setProvisional(CK_OBJECT_HANDLE object, bool provisional) {
    if (object == CK_INVALID_HANDLE) return;
    std::lock_guard<std::mutex> hold(m_provisionalLock);
    // Setting or clearing a mark twice has no further effect, since the handles are kept in a set.
    if (provisional) m_provisional.insert(object);
    else m_provisional.erase(object);
}

bool Token::isProvisional(CK_OBJECT_HANDLE object) const {
    std::lock_guard<std::mutex> hold(m_provisionalLock);
    return m_provisional.count(object) != 0;
}

bool Token::loggedIn() const {
    std::lock_guard<std::mutex> hold(m_login);
    // Tells whether a login made through this object is on record, at the moment of the call; the
    // token itself is not queried.
    return m_logins > 0;
}

}  // namespace zepp11
