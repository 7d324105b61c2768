/*
 * Shared groundwork of the codec: it turns errors into exceptions and passwords into checked C
 * strings, and vets the algorithm identifier of encrypted data. The fail functions pick the
 * exception class and leave the OpenSSL error queue empty. checkPbe derives no key and decrypts
 * nothing; it parses the parameters, bounds the iteration count and makes sure that the cipher and
 * digest can be fetched, so that each problem gets its own error code.
 */
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstring>
#include <memory>

#include "zepkryfactory.h"
#include "zepp12.h"
#include "zepp12der.h"
#include "zepp12internal.h"

namespace zepp12 {

// Does not return, and callers rely on that: they use a pointer right after the check that calls
// this. Code 572010 would give a ZEPKRYException, 574010 a ZEPDBException, and codes outside both
// ranges a plain ZEPException.
void fail(int error, const std::string& text) {
    ERR_clear_error();
    if (error >= 572000 && error < 573000) throw ZEPKRYException(__FILE__, __LINE__, error, text);
    if (error >= 574000 && error < 575000) throw ZEPDBException(__FILE__, __LINE__, error, text);
    throw ZEPException(__FILE__, __LINE__, error, text);
}

// Takes the oldest queued OpenSSL error, so it must run before anything clears the queue. With an
// empty queue the text goes out unchanged.
void failSsl(int error, const std::string& text) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string full = text;
    if (code) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        full += " (";
        full += reason;
        full += ")";
    }
    fail(error, full);
}

// The returned Pass points into storage, so storage must outlive it and must not be resized
// meanwhile. A null password gives a default Pass, which differs from an empty password.
Pass makePass(const ZEPBuffer* password, ZEPBuffer& storage) {
    Pass pass;
    if (!password) return pass;
    size_t length = password->size();
    // One closing NUL counts as a terminator: four bytes "abc\0" give length 3. A second one stays
    // in the text and is refused below.
    if (length && (*password)[length - 1] == 0) --length;
    if (length > 65535) fail(ZEP_ERR_BAD_ARGUMENT, "password too long");
    storage.setSensitiveData();
    storage.resize(length + 1);
    if (length) std::memcpy(storage.data(), password->data(), length);
    storage[length] = 0;
    std::string_view text(reinterpret_cast<const char*>(storage.data()), length);
    if (text.find('\0') != std::string_view::npos)
        fail(ZEP_ERR_BAD_ARGUMENT, "password holds a NUL character");
    if (!isUtf8(text)) fail(ZEP_ERR_BAD_ARGUMENT, "password is not UTF-8 text");
    pass.text = reinterpret_cast<const char*>(storage.data());
    pass.length = static_cast<int>(length);
    return pass;
}

namespace {

template <typename T>
struct Freer;
template <>
struct Freer<PBEPARAM> {
    void operator()(PBEPARAM* p) const { PBEPARAM_free(p); }
};
template <>
struct Freer<PBE2PARAM> {
    void operator()(PBE2PARAM* p) const { PBE2PARAM_free(p); }
};
template <>
struct Freer<PBKDF2PARAM> {
    void operator()(PBKDF2PARAM* p) const { PBKDF2PARAM_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freer<T>>;

// A count that does not fit 64 bits fails the conversion and is reported as damaged, as are zero
// and negative ones. A count equal to the limit passes.
void checkIterations(const ASN1_INTEGER* iter, const char* what) {
    int64_t n = 0;
    if (!iter || ASN1_INTEGER_get_int64(&n, iter) != 1 || n < 1) {
        ERR_clear_error();
        fail(ZEPP12_ERR_DAMAGED, std::string("bad iteration count in ") + what);
    }
    if (n > ZEPKRY_MAX_ITERATIONS)
        fail(ZEPP12_ERR_LIMIT, std::string("iteration count of ") + what + " beyond the limit");
}

std::string nameOf(int nid) {
    const char* sn = OBJ_nid2sn(nid);
    return sn ? sn : std::to_string(nid);
}

// The fetch is a probe: the cipher is freed at once, and a failure becomes an error that names the
// algorithm.
void needCipher(int nid, OSSL_LIB_CTX* libCtx, const char* propq) {
    const char* name = OBJ_nid2sn(nid);
    EVP_CIPHER* cipher = name ? EVP_CIPHER_fetch(libCtx, name, propq) : nullptr;
    if (!cipher) {
        ERR_clear_error();
        fail(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM,
             "cipher " + nameOf(nid) + " not available (RC2 and RC4 need the legacy provider)");
    }
    EVP_CIPHER_free(cipher);
}

void needDigest(int nid, OSSL_LIB_CTX* libCtx, const char* propq) {
    const char* name = OBJ_nid2sn(nid);
    EVP_MD* md = name ? EVP_MD_fetch(libCtx, name, propq) : nullptr;
    if (!md) {
        ERR_clear_error();
        fail(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "digest " + nameOf(nid) + " not available");
    }
    EVP_MD_free(md);
}

}  // namespace

// pbes2 is set before the parameters are checked, but stays untouched when the algorithm is
// missing.
void checkPbe(const X509_ALGOR* algorithm, OSSL_LIB_CTX* libCtx, const char* propq, bool& pbes2) {
    if (!algorithm || !algorithm->algorithm) fail(ZEPP12_ERR_DAMAGED, "missing encryption algorithm");
    int nid = OBJ_obj2nid(algorithm->algorithm);
    pbes2 = nid == NID_pbes2;
    if (pbes2) {
        Owned<PBE2PARAM> p2(static_cast<PBE2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
        if (!p2 || !p2->keyfunc || !p2->encryption) {
            ERR_clear_error();
            fail(ZEPP12_ERR_DAMAGED, "bad PBES2 parameters");
        }
        int kdf = OBJ_obj2nid(p2->keyfunc->algorithm);
        if (kdf != NID_id_pbkdf2)
            fail(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "PBES2 key derivation " + nameOf(kdf) + " not supported");
        Owned<PBKDF2PARAM> kp(static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), p2->keyfunc->parameter)));
        if (!kp) {
            ERR_clear_error();
            fail(ZEPP12_ERR_DAMAGED, "bad PBKDF2 parameters");
        }
        checkIterations(kp->iter, "PBKDF2");
        // The PRF field has a default, HMAC with SHA-1, which DER leaves out, so an absent field
        // is valid here.
        int prf = kp->prf ? OBJ_obj2nid(kp->prf->algorithm) : NID_hmacWithSHA1;
        int mdNid = NID_undef;
        if (!EVP_PBE_find(EVP_PBE_TYPE_PRF, prf, nullptr, &mdNid, nullptr))
            fail(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "PBKDF2 PRF " + nameOf(prf) + " not supported");
        needDigest(mdNid, libCtx, propq);
        needCipher(OBJ_obj2nid(p2->encryption->algorithm), libCtx, propq);
        return;
    }
    int cipherNid = NID_undef, mdNid = NID_undef;
    if (nid == NID_undef || !EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &cipherNid, &mdNid, nullptr))
        fail(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "encryption algorithm " + nameOf(nid) + " not supported");
    Owned<PBEPARAM> pp(static_cast<PBEPARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
    if (!pp) {
        ERR_clear_error();
        fail(ZEPP12_ERR_DAMAGED, "bad PBE parameters");
    }
    checkIterations(pp->iter, "PBE");
    if (cipherNid != NID_undef) needCipher(cipherNid, libCtx, propq);
    if (mdNid != NID_undef) needDigest(mdNid, libCtx, propq);
}

}  // namespace zepp12
