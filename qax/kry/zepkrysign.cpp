/*
 * Signs, verifies, encrypts and encapsulates with the library's keys, and tests whether two keys
 * form a pair. Signing and verifying share one gate, checkAlgorithm, and then split: token keys
 * sign through their own object, ML-DSA goes to zepkry::pq, MD2 is assembled by hand, and the rest
 * uses OpenSSL's digest-and-sign calls. The public signing and verifying entries apply the policy,
 * while checkKeyPair runs the same internals with it switched off. OpenSSL calls that produce
 * output are made twice: once with a null output for the size, then again into a buffer that is
 * cut to the length written.
 */
#include "zepkrysign.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstring>

#include "zepkrydigest.h"
#include "zepkryinternal.h"
#include "zepkrymd2.h"
#include "zepkrypq.h"

using namespace zepkry;
using Alg = ZEPKRYSignatureAlgorithm;

namespace {

// DigestInfo prefix of MD2 (RFC 8017, section 9.2, note 1).
const unsigned char MD2_DIGEST_INFO[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                         0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};

bool cannotSign(ZEPKRYKeyType t) { return t == ZEPKRYKeyType::DH || t == ZEPKRYKeyType::MLKEM; }

// A scheme outside the listed ones yields NONE, so checkAlgorithm sees a mismatch with the key's
// real type.
ZEPKRYKeyType schemeKeyType(Alg::Scheme s) {
    switch (s) {
        case Alg::RSA_PKCS1:
        case Alg::RSA_PSS: return ZEPKRYKeyType::RSA;
        case Alg::DSA: return ZEPKRYKeyType::DSA;
        case Alg::ECDSA: return ZEPKRYKeyType::EC;
        case Alg::MLDSA: return ZEPKRYKeyType::MLDSA;
    }
    return ZEPKRYKeyType::NONE;
}

// Checks that the algorithm fits the key, and the policy for new or old work.
void checkAlgorithm(const ZEPKRYKey& key, const Alg& alg, const ZEPKRYAlgorithmFactory& factory,
                    ZEPKRYPolicy::Use use, bool enforcePolicy) {
    if (key.isEmpty()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "empty key");
    if (cannotSign(key.getKeyType()))
        ZEP_THROW(ZEPKRYException, ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, key.getAlgorithmName() + " keys cannot sign");
    // A negative parameterSet in the algorithm accepts an ML-DSA key of whichever set. Otherwise
    // the two must agree: an algorithm for set 1 is refused on a key of set 0.
    if (schemeKeyType(alg.scheme) != key.getKeyType() ||
        (alg.scheme == Alg::MLDSA && alg.parameterSet >= 0 && alg.parameterSet != key.getParameterSet()))
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM, "signature scheme does not fit a " + key.getAlgorithmName() + " key");
    // ML-DSA may come without a digest and then signs the data itself; the other schemes work on a
    // hash.
    if (alg.scheme != Alg::MLDSA && alg.digest == ZEPKRYDigest::NONE)
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "signature scheme needs a digest");
    // MD2 is served only by the branches that build the DigestInfo by hand, and those use PKCS #1
    // v1.5 padding.
    if (alg.digest == ZEPKRYDigest::MD2 && alg.scheme != Alg::RSA_PKCS1)
        ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "MD2 is only available with RSA PKCS #1 v1.5");
    // OpenSSL gives negative salt lengths special meanings, such as "as long as the digest".
    // Demanding 0 or more keeps the length explicit.
    if (alg.scheme == Alg::RSA_PSS &&
        (alg.saltLength < 0 || alg.mgf1Digest == ZEPKRYDigest::NONE || alg.mgf1Digest == ZEPKRYDigest::MD2))
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "bad RSASSA-PSS parameters");
    // Only the policy can be skipped; the checks above hold for checkKeyPair as well.
    if (!enforcePolicy) return;
    const ZEPKRYPolicy policy = factory.getPolicy();
    // For ML-DSA without a digest the policy is asked about NONE here.
    policy.checkSignatureDigest(alg.digest, use);
    // The mask digest is judged by the same rule as the message digest, so a barred digest cannot
    // come in through MGF1.
    if (alg.scheme == Alg::RSA_PSS) policy.checkSignatureDigest(alg.mgf1Digest, use);
    policy.checkSignatureKeyType(key.getKeyType(), use);
    policy.checkKey(key.getKeyType(), key.getSizeInBits(), key.getCurveName(), use);
}

// Gives the 18-byte prefix followed by the 16-byte hash, 34 bytes in all. The prefix already
// announces these sizes: 0x30 0x20 opens a sequence of 32 bytes, and 0x04 0x10 an octet string of
// 16.
ZEPBuffer md2DigestInfo(const void* data, size_t length) {
    ZEPBuffer info(MD2_DIGEST_INFO, sizeof MD2_DIGEST_INFO);
    unsigned char d[ZEPKRYMD2::DIGEST_LENGTH];
    ZEPKRYMD2::digest(data, length, d);
    info.append(d, sizeof d);
    return info;
}

// The padding mode has to be set first, because OpenSSL refuses a PSS salt length while the
// context is in another mode. pctx must already be initialised for signing or verifying.
void setPss(EVP_PKEY_CTX* pctx, const Alg& alg) {
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, ZEPKRYUtility::digestName(alg.mgf1Digest), nullptr) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, alg.saltLength) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_ALGORITHM_PARAMETER, "RSASSA-PSS parameters refused");
}

// What "ML-DSA with a digest" signs: the digest of the data.
ZEPBuffer mldsaMessage(const Alg& alg, const void* data, size_t length, const ZEPKRYAlgorithmFactory& factory) {
    // The digest then goes in as an ordinary ML-DSA message, without an identifier of the hash.
    // This is not the HashML-DSA variant of FIPS 204, so the other side has to hash first and
    // verify in the same way.
    return ZEPKRYUtility::digestData(alg.digest, data, length, factory);
}

ZEPBuffer signImpl(const ZEPKRYKey& key, const Alg& alg, const void* data, size_t length,
                   const ZEPKRYAlgorithmFactory& factory, bool enforcePolicy) {
    checkAlgorithm(key, alg, factory, ZEPKRYPolicy::NEW_DATA, enforcePolicy);
    if (!key.isPrivate()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "signing needs a private key");
    if (!data && length) ZEPKRY_THROW(ZEPKRY_ERR_SIGN, "no data to sign");
    // Null data with length 0 is a valid empty message. It is replaced by the address of a static
    // byte so that the calls below get a non-null pointer; length stays 0.
    static const unsigned char empty = 0;
    if (!data) data = &empty;
    // The token gets the unhashed data together with the algorithm, after the same checks as other
    // keys. The code below works with the private key itself, so this return has to come before
    // it.
    if (key.isTokenKey()) return key.getTokenKey()->sign(alg, data, length, factory);

    if (alg.scheme == Alg::MLDSA) {
        if (alg.digest == ZEPKRYDigest::NONE) return pq::sign(*pqParamsOf(key), key.getRawPrivateKey(), data, length, factory);
        ZEPBuffer message = mldsaMessage(alg, data, length, factory);
        return pq::sign(*pqParamsOf(key), key.getRawPrivateKey(), message.data(), message.size(), factory);
    }

    // The hash comes from ZEPKRYMD2 rather than OpenSSL. No signature digest is set on the
    // context, so OpenSSL pads the finished DigestInfo as it is and adds no prefix of its own.
    if (alg.digest == ZEPKRYDigest::MD2) {
        ZEPBuffer info = md2DigestInfo(data, length);
        PKeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(factory.getLibCtx(), key.getEVP(), nullptr));
        size_t n = 0;
        if (!pctx || EVP_PKEY_sign_init(pctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_sign(pctx.get(), nullptr, &n, info.data(), info.size()) != 1)
            ZEPKRY_THROW_SSL(ZEPKRY_ERR_SIGN, "RSA signing failed");
        ZEPBuffer sig(n);
        if (EVP_PKEY_sign(pctx.get(), sig.data(), &n, info.data(), info.size()) != 1)
            ZEPKRY_THROW_SSL(ZEPKRY_ERR_SIGN, "RSA signing failed");
        sig.resize(n);
        return sig;
    }

    MdCtx mctx(EVP_MD_CTX_new());
    if (!mctx) throw std::bad_alloc();
    // Owned by mctx and freed with it, hence a bare pointer that must not be freed here.
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestSignInit_ex(mctx.get(), &pctx, ZEPKRYUtility::digestName(alg.digest), factory.getLibCtx(),
                              nullptr, key.getEVP(), nullptr) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_SIGN, "signing could not be started");
    // Padding can be set only after the init call, which creates pctx. DSA and ECDSA have no
    // padding and pass both branches.
    if (alg.scheme == Alg::RSA_PSS) setPss(pctx, alg);
    else if (alg.scheme == Alg::RSA_PKCS1 && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_SIGN, "PKCS #1 v1.5 padding refused");
    size_t n = 0;
    const auto* in = static_cast<const unsigned char*>(data);
    if (EVP_DigestSign(mctx.get(), nullptr, &n, in, length) != 1) ZEPKRY_THROW_SSL(ZEPKRY_ERR_SIGN, "signing failed");
    ZEPBuffer sig(n);
    if (EVP_DigestSign(mctx.get(), sig.data(), &n, in, length) != 1) ZEPKRY_THROW_SSL(ZEPKRY_ERR_SIGN, "signing failed");
    // The size query gives an upper bound, while DSA and ECDSA signatures are DER with varying
    // length. On P-256 the bound is 72 bytes and a signature often takes 70 or 71, so the unused
    // tail is cut off.
    sig.resize(n);
    return sig;
}

// Gives false for what concerns the signature (null, empty, malformed or not matching) and raises
// for what concerns the call: an unusable key, an algorithm that does not fit, missing data or a
// failed setup. The policy is asked with OLD_DATA, so it can treat existing signatures differently
// from new ones.
bool verifyImpl(const ZEPKRYKey& key, const Alg& alg, const void* data, size_t length, const void* signature,
                size_t signatureLength, const ZEPKRYAlgorithmFactory& factory, bool enforcePolicy) {
    checkAlgorithm(key, alg, factory, ZEPKRYPolicy::OLD_DATA, enforcePolicy);
    if (!key.hasPublic()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "verifying needs a public key");
    if (!signature || signatureLength == 0) return false;
    if (!data && length) ZEPKRY_THROW(ZEPKRY_ERR_VERIFY, "no data to verify");
    static const unsigned char empty = 0;
    if (!data) data = &empty;
    const auto* sig = static_cast<const unsigned char*>(signature);

    if (alg.scheme == Alg::MLDSA) {
        if (alg.digest == ZEPKRYDigest::NONE)
            return pq::verify(*pqParamsOf(key), key.getRawPublicKey(), data, length, sig, signatureLength);
        ZEPBuffer message = mldsaMessage(alg, data, length, factory);
        return pq::verify(*pqParamsOf(key), key.getRawPublicKey(), message.data(), message.size(), sig,
                          signatureLength);
    }

    int rc;
    if (alg.digest == ZEPKRYDigest::MD2) {
        // Rebuilds the same DigestInfo that signImpl signs, so prefix and hash both have to match
        // what RSA recovers from the signature.
        ZEPBuffer info = md2DigestInfo(data, length);
        PKeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(factory.getLibCtx(), key.getEVP(), nullptr));
        if (!pctx || EVP_PKEY_verify_init(pctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) != 1)
            ZEPKRY_THROW_SSL(ZEPKRY_ERR_VERIFY, "RSA verification could not be started");
        rc = EVP_PKEY_verify(pctx.get(), sig, signatureLength, info.data(), info.size());
    } else {
        MdCtx mctx(EVP_MD_CTX_new());
        if (!mctx) throw std::bad_alloc();
        EVP_PKEY_CTX* pctx = nullptr;
        if (EVP_DigestVerifyInit_ex(mctx.get(), &pctx, ZEPKRYUtility::digestName(alg.digest), factory.getLibCtx(),
                                    nullptr, key.getEVP(), nullptr) != 1)
            ZEPKRY_THROW_SSL(ZEPKRY_ERR_VERIFY, "verification could not be started");
        if (alg.scheme == Alg::RSA_PSS) setPss(pctx, alg);
        else if (alg.scheme == Alg::RSA_PKCS1 && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
            ZEPKRY_THROW_SSL(ZEPKRY_ERR_VERIFY, "PKCS #1 v1.5 padding refused");
        rc = EVP_DigestVerify(mctx.get(), sig, signatureLength, static_cast<const unsigned char*>(data), length);
    }
    // OpenSSL returns 0 for a mismatch and may return a negative value for a malformed signature;
    // both become false. Clearing the queue keeps a later failure on this thread from reporting
    // these errors.
    if (rc != 1) ERR_clear_error();
    return rc == 1;
}

// Both sides of an agreement between the pair and a fresh key of its group.
bool dhPairAgrees(const ZEPKRYKey& pub, const ZEPKRYKey& priv, const ZEPKRYAlgorithmFactory& factory) {
    // Built from pub, so the fresh key takes over its group. Example with p = 23, g = 5, private 6
    // and ephemeral 15: the public values are 8 and 19, and both 19^6 and 8^15 give 2 modulo 23. A
    // private key that does not belong to the 8 would normally arrive at another value.
    PKeyCtx gen(EVP_PKEY_CTX_new_from_pkey(factory.getLibCtx(), pub.getEVP(), nullptr));
    EVP_PKEY* eph = nullptr;
    if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 || EVP_PKEY_generate(gen.get(), &eph) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY_GENERATION, "DH key generation failed");
    // Takes ownership at once, so the key is freed on each later return or exception.
    PKey ephemeral(eph);
    // Reports a failed step as false instead of raising, for instance when the peer's group does
    // not fit: to the caller this simply means that the keys are no pair.
    auto derive = [&](EVP_PKEY* own, EVP_PKEY* peer, ZEPBuffer& out) {
        PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(factory.getLibCtx(), own, nullptr));
        size_t n = 0;
        if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
            EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1) {
            ERR_clear_error();
            return false;
        }
        out.setSensitiveData();
        out.resize(n);
        if (EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1) {
            ERR_clear_error();
            return false;
        }
        out.resize(n);
        return true;
    };
    ZEPBuffer a, b;
    // A token key derives through its own object; the ephemeral side still runs in OpenSSL, so the
    // two results remain comparable.
    if (priv.isTokenKey()) a = priv.getTokenKey()->derive(ephemeral.get());
    else if (!derive(priv.getEVP(), ephemeral.get(), a)) return false;
    return derive(ephemeral.get(), pub.getEVP(), b) && a == b;
}

}  // namespace

ZEPBuffer ZEPKRYUtility::signData(const ZEPKRYKey& privateKey, const ZEPKRYSignatureAlgorithm& algorithm,
                                  const void* data, size_t length, const ZEPKRYAlgorithmFactory& factory) {
    return signImpl(privateKey, algorithm, data, length, factory, true);
}

bool ZEPKRYUtility::verifySignature(const ZEPKRYKey& key, const ZEPKRYSignatureAlgorithm& algorithm, const void* data,
                                    size_t length, const void* signature, size_t signatureLength,
                                    const ZEPKRYAlgorithmFactory& factory) {
    return verifyImpl(key, algorithm, data, length, signature, signatureLength, factory, true);
}

// Tests the pair by using it: a DH agreement, an ML-KEM round trip, or a signature over a random
// challenge made with one half and verified with the other. A missing half or differing types or
// parameter sets give false, while a failure inside the operations can still raise.
bool ZEPKRYUtility::checkKeyPair(const ZEPKRYKeyPair& pair, const ZEPKRYAlgorithmFactory& factory) {
    const ZEPKRYKey& pub = pair.getPublicKey();
    const ZEPKRYKey& priv = pair.getPrivateKey();
    if (pub.isEmpty() || priv.isEmpty() || !priv.isPrivate() || !pub.hasPublic()) return false;
    if (pub.getKeyType() != priv.getKeyType() || pub.getParameterSet() != priv.getParameterSet()) return false;

    switch (pub.getKeyType()) {
        case ZEPKRYKeyType::DH: return dhPairAgrees(pub, priv, factory);
        case ZEPKRYKeyType::MLKEM: {
            // Decapsulating with a foreign key of the same set gives another secret rather than an
            // error, so the comparison of the two secrets is what decides.
            ZEPKRYEncapsulation e = encapsulate(pub, factory);
            return decapsulate(priv, e.ciphertext.data(), e.ciphertext.size(), factory) == e.sharedSecret;
        }
        default: break;
    }
    // The check itself is no new signature: the policy does not apply.
    Alg alg;
    switch (pub.getKeyType()) {
        case ZEPKRYKeyType::RSA:
            // One modulus is one pair, whichever half is restricted to
            // RSASSA-PSS (a request or certificate may mark its public key
            // so while the private key stays rsaEncryption): both halves
            // then take part in RSASSA-PSS.
            alg = priv.isRsaPss() || pub.isRsaPss() ? Alg::rsaPss(ZEPKRYDigest::SHA256, ZEPKRYDigest::SHA256, 32)
                                                    : Alg::rsaPkcs1(ZEPKRYDigest::SHA256);
            break;
        case ZEPKRYKeyType::DSA: alg = Alg::dsa(ZEPKRYDigest::SHA256); break;
        case ZEPKRYKeyType::EC: alg = Alg::ecdsa(ZEPKRYDigest::SHA256); break;
        // Types not named above are tried as ML-DSA; should the key be of another kind,
        // checkAlgorithm raises for the mismatch.
        default: alg = Alg::mlDsa(); break;
    }
    unsigned char challenge[32];
    factory.generateRandomData(challenge, sizeof challenge);
    // false leaves out the policy in both calls, so a pair whose key type or size is barred for
    // new signatures can still be tested.
    ZEPBuffer sig = signImpl(priv, alg, challenge, sizeof challenge, factory, false);
    return verifyImpl(pub, alg, challenge, sizeof challenge, sig.data(), sig.size(), factory, false);
}

// The identifier depends on the public key bits alone, so equal public keys share the same 20
// bytes. Another digest here would change the identifiers of existing keys.
ZEPBuffer ZEPKRYUtility::generateObjectId(const ZEPKRYKey& key, const ZEPKRYAlgorithmFactory& factory) {
    ZEPBuffer bits = key.getPublicKeyBits();
    return digestData(ZEPKRYDigest::SHA1, bits.data(), bits.size(), factory);
}

// Keys restricted to RSASSA-PSS are refused because they are for signatures only. Empty data is
// allowed. The padding takes at least 11 bytes, so a 2048-bit key accepts up to 256 - 11 = 245
// bytes, and longer data raises.
ZEPBuffer ZEPKRYUtility::encryptData_RSAPKCS(const ZEPKRYKey& publicKey, const void* data, size_t length,
                                             const ZEPKRYAlgorithmFactory& factory) {
    if (publicKey.getKeyType() != ZEPKRYKeyType::RSA || publicKey.isRsaPss())
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM, "RSA PKCS #1 encryption needs an RSA key");
    if (!data && length) ZEPKRY_THROW(ZEPKRY_ERR_ENCRYPT, "no data to encrypt");
    // decryptData_RSAPKCS makes no such query, so existing data can still be read under a policy
    // that bars new encryption of this kind.
    factory.getPolicy().checkRsaPkcs1Encryption();
    static const unsigned char empty = 0;
    PKeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(factory.getLibCtx(), publicKey.getEVP(), nullptr));
    size_t n = 0;
    const auto* in = static_cast<const unsigned char*>(data ? data : &empty);
    if (!pctx || EVP_PKEY_encrypt_init(pctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(pctx.get(), nullptr, &n, in, length) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_ENCRYPT, "RSA encryption could not be started");
    ZEPBuffer out(n);
    if (EVP_PKEY_encrypt(pctx.get(), out.data(), &n, in, length) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_ENCRYPT, "RSA encryption failed (data too long?)");
    out.resize(n);
    return out;
}

ZEPBuffer ZEPKRYUtility::decryptData_RSAPKCS(const ZEPKRYKey& privateKey, const void* data, size_t length,
                                             const ZEPKRYAlgorithmFactory& factory) {
    if (privateKey.getKeyType() != ZEPKRYKeyType::RSA || privateKey.isRsaPss())
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM, "RSA PKCS #1 decryption needs an RSA key");
    if (!privateKey.isPrivate()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "decryption needs a private key");
    // Empty input is an error here, unlike in encryption: a ciphertext is as long as the modulus,
    // even for an empty message.
    if (!data || length == 0) ZEPKRY_THROW(ZEPKRY_ERR_DECRYPT, "no data to decrypt");
    // The token receives just the ciphertext; the factory's library context plays no part on this
    // path.
    if (privateKey.isTokenKey()) return privateKey.getTokenKey()->decrypt(data, length);
    PKeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(factory.getLibCtx(), privateKey.getEVP(), nullptr));
    size_t n = 0;
    const auto* in = static_cast<const unsigned char*>(data);
    if (!pctx || EVP_PKEY_decrypt_init(pctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(pctx.get(), nullptr, &n, in, length) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_DECRYPT, "RSA decryption could not be started");
    ZEPBuffer out;
    out.setSensitiveData();
    out.resize(n);
    if (EVP_PKEY_decrypt(pctx.get(), out.data(), &n, in, length) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_DECRYPT, "RSA decryption failed");
    // n was the room needed at most and now holds the plaintext length: with a 2048-bit key and a
    // 16-byte message, 16 bytes remain.
    out.resize(n);
    return out;
}

// Both members of the result are filled together, after the random draw has been checked, so an
// exception leaves no half-made pair of ciphertext and secret.
ZEPKRYEncapsulation ZEPKRYUtility::encapsulate(const ZEPKRYKey& publicKey, const ZEPKRYAlgorithmFactory& factory) {
    if (publicKey.getKeyType() != ZEPKRYKeyType::MLKEM)
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM, "encapsulation needs an ML-KEM key");
    if (!publicKey.hasPublic()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "the key has no public part");
    ZEPKRYEncapsulation e;
    pq::encapsulate(*pqParamsOf(publicKey), publicKey.getRawPublicKey(), e.ciphertext, e.sharedSecret, factory);
    return e;
}

// The factory is unnamed because decapsulation needs neither randomness nor a library context
// here. The ciphertext length is checked in pq::decapsulate, which raises when it does not fit the
// parameter set.
ZEPBuffer ZEPKRYUtility::decapsulate(const ZEPKRYKey& privateKey, const void* ciphertext, size_t length,
                                     const ZEPKRYAlgorithmFactory&) {
    if (privateKey.getKeyType() != ZEPKRYKeyType::MLKEM)
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM, "decapsulation needs an ML-KEM key");
    if (!privateKey.isPrivate()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "decapsulation needs a private key");
    if (!ciphertext) ZEPKRY_THROW(ZEPKRY_ERR_DECRYPT, "no ciphertext");
    return pq::decapsulate(*pqParamsOf(privateKey), privateKey.getRawPrivateKey(), ciphertext, length);
}
