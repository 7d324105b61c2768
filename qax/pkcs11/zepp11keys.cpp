// Token keys: signing, decryption and key agreement on the token; key
// generation on the token (the provider of a PKCS #11 attach); software
// keys written to a token.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstring>

#include "zepkrydigest.h"
#include "zepkrykey.h"
#include "zepkrysign.h"
#include "zepp11internal.h"

namespace zepp11 {

namespace {

using Alg = ZEPKRYSignatureAlgorithm;

// Lets private keys that stay on a token sign, decrypt and agree, writes software keys to a token
// and generates new ones there. TokenKey::sign picks a mechanism through the tables below, hashes
// in software when the token cannot do so itself, and sends the operation through signRaw. Token
// calls run under a lease, and steps that depend on each other share one. A generated key is
// provisional: its objects are hidden from the inventory and destroyed with the TokenKey unless
// adopt keeps them. Provider makes such keys, and connectProvider, installed at static
// initialisation, is how the cryptography service gets a Provider.
[[noreturn]] void unsupported(const std::string& text) {
    throw ZEPKRYException(__FILE__, __LINE__, ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, text);
}

// ---- mechanisms of the signature schemes ---------------------------------------------

CK_MECHANISM_TYPE rsaPkcsWith(ZEPKRYDigest d) {
    // CKM_VENDOR_DEFINED marks a digest without a combined mechanism here and must be tested
    // before asking the token. SHA3_256, for example, ends there, and sign then hashes in software
    // and builds a DigestInfo.
    switch (d) {
        case ZEPKRYDigest::MD2: return CKM_MD2_RSA_PKCS;
        case ZEPKRYDigest::MD5: return CKM_MD5_RSA_PKCS;
        case ZEPKRYDigest::SHA1: return CKM_SHA1_RSA_PKCS;
        case ZEPKRYDigest::SHA224: return CKM_SHA224_RSA_PKCS;
        case ZEPKRYDigest::SHA256: return CKM_SHA256_RSA_PKCS;
        case ZEPKRYDigest::SHA384: return CKM_SHA384_RSA_PKCS;
        case ZEPKRYDigest::SHA512: return CKM_SHA512_RSA_PKCS;
        default: return CKM_VENDOR_DEFINED;
    }
}

// Covers the same five digests as pssParams. Since sign refuses other digests through pssParams
// first, the marker value does not reach the token from there; keep the two lists in step.
CK_MECHANISM_TYPE rsaPssWith(ZEPKRYDigest d) {
    switch (d) {
        case ZEPKRYDigest::SHA1: return CKM_SHA1_RSA_PKCS_PSS;
        case ZEPKRYDigest::SHA224: return CKM_SHA224_RSA_PKCS_PSS;
        case ZEPKRYDigest::SHA256: return CKM_SHA256_RSA_PKCS_PSS;
        case ZEPKRYDigest::SHA384: return CKM_SHA384_RSA_PKCS_PSS;
        case ZEPKRYDigest::SHA512: return CKM_SHA512_RSA_PKCS_PSS;
        default: return CKM_VENDOR_DEFINED;
    }
}

// Other digests still work: sign then hashes in software and uses plain CKM_ECDSA.
CK_MECHANISM_TYPE ecdsaWith(ZEPKRYDigest d) {
    switch (d) {
        case ZEPKRYDigest::SHA1: return CKM_ECDSA_SHA1;
        case ZEPKRYDigest::SHA224: return CKM_ECDSA_SHA224;
        case ZEPKRYDigest::SHA256: return CKM_ECDSA_SHA256;
        case ZEPKRYDigest::SHA384: return CKM_ECDSA_SHA384;
        case ZEPKRYDigest::SHA512: return CKM_ECDSA_SHA512;
        default: return CKM_VENDOR_DEFINED;
    }
}

// As for ECDSA, a digest missing here leads to a software hash and plain CKM_DSA.
CK_MECHANISM_TYPE dsaWith(ZEPKRYDigest d) {
    switch (d) {
        case ZEPKRYDigest::SHA1: return CKM_DSA_SHA1;
        case ZEPKRYDigest::SHA224: return CKM_DSA_SHA224;
        case ZEPKRYDigest::SHA256: return CKM_DSA_SHA256;
        case ZEPKRYDigest::SHA384: return CKM_DSA_SHA384;
        case ZEPKRYDigest::SHA512: return CKM_DSA_SHA512;
        default: return CKM_VENDOR_DEFINED;
    }
}

// The digest mechanism and MGF1 function of RSASSA-PSS parameters.
bool pssParams(ZEPKRYDigest d, CK_MECHANISM_TYPE* hash, CK_RSA_PKCS_MGF_TYPE* mgf) {
    // The outputs are written only when the result is true. Callers need the function twice,
    // because the content digest and the MGF1 digest may differ.
    switch (d) {
        case ZEPKRYDigest::SHA1: *hash = CKM_SHA_1, *mgf = CKG_MGF1_SHA1; return true;
        case ZEPKRYDigest::SHA224: *hash = CKM_SHA224, *mgf = CKG_MGF1_SHA224; return true;
        case ZEPKRYDigest::SHA256: *hash = CKM_SHA256, *mgf = CKG_MGF1_SHA256; return true;
        case ZEPKRYDigest::SHA384: *hash = CKM_SHA384, *mgf = CKG_MGF1_SHA384; return true;
        case ZEPKRYDigest::SHA512: *hash = CKM_SHA512, *mgf = CKG_MGF1_SHA512; return true;
        default: return false;
    }
}

// The DigestInfo of RSASSA-PKCS1-v1_5 (RFC 8017, section 9.2).
ZEPBuffer digestInfo(ZEPKRYDigest d, const ZEPBuffer& hash) {
    static const unsigned char md2[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02};
    static const unsigned char md5[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05};
    static const unsigned char sha1[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};
    // Not static like the tables above, because its last byte is filled in for each call; the
    // SHA-2 and SHA-3 identifiers differ only there.
    unsigned char nist[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x00};
    const unsigned char* oid = nist;
    size_t oidLength = sizeof nist;
    switch (d) {
        case ZEPKRYDigest::MD2: oid = md2, oidLength = sizeof md2; break;
        case ZEPKRYDigest::MD5: oid = md5, oidLength = sizeof md5; break;
        case ZEPKRYDigest::SHA1: oid = sha1, oidLength = sizeof sha1; break;
        case ZEPKRYDigest::SHA224: nist[8] = 0x04; break;
        case ZEPKRYDigest::SHA256: nist[8] = 0x01; break;
        case ZEPKRYDigest::SHA384: nist[8] = 0x02; break;
        case ZEPKRYDigest::SHA512: nist[8] = 0x03; break;
        case ZEPKRYDigest::SHA3_224: nist[8] = 0x07; break;
        case ZEPKRYDigest::SHA3_256: nist[8] = 0x08; break;
        case ZEPKRYDigest::SHA3_384: nist[8] = 0x09; break;
        case ZEPKRYDigest::SHA3_512: nist[8] = 0x0a; break;
        // Must throw: going on would encode the unfinished identifier with its last byte still
        // zero.
        default: unsupported("no DigestInfo for this digest");
    }
    // Content length of the AlgorithmIdentifier: tag and length of the identifier, its bytes, and
    // two bytes of NULL. For SHA-256 that is 2 + 9 + 2 = 13.
    const size_t algorithm = 2 + oidLength + 2;
    ZEPBuffer out;
    out.push_back(0x30);
    // For SHA-256 this is 2 + 13 + 2 + 32 = 49, so the whole DigestInfo has 51 bytes. The largest
    // case, SHA-512, gives 81, still below 128, which is why one length byte is enough throughout.
    out.push_back(static_cast<unsigned char>(2 + algorithm + 2 + hash.size()));
    out.push_back(0x30);
    out.push_back(static_cast<unsigned char>(algorithm));
    out.push_back(0x06);
    out.push_back(static_cast<unsigned char>(oidLength));
    out.append(oid, oidLength);
    // The NULL parameters are part of the encoding that a verifier compares, so they cannot be
    // dropped.
    out.push_back(0x05);
    out.push_back(0x00);
    out.push_back(0x04);
    out.push_back(static_cast<unsigned char>(hash.size()));
    out.append(hash);
    return out;
}

// r || s of a raw DSA or ECDSA signature as DER Dss-Sig-Value / ECDSA-Sig-Value.
ZEPBuffer signatureToDer(const ZEPBuffer& raw) {
    if (raw.empty() || raw.size() % 2 != 0)
        throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_TOKEN, "the token's signature has an odd length");
    // The token gives r and s at equal width, so the split is in the middle: 64 bytes are 32 of r
    // and 32 of s. Their leading zeros vanish in the DER integers.
    const size_t half = raw.size() / 2;
    // ECDSA_SIG serves DSA as well, since both signatures are a SEQUENCE of two INTEGERs.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw.data(), static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, static_cast<int>(half), nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. So the failure branch frees all
    // three, while later ECDSA_SIG_free alone releases them.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        throw std::bad_alloc();
    }
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (n <= 0) throw std::bad_alloc();
    ZEPBuffer out(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

// Returns a number of the key as unsigned big-endian bytes without leading zeros, and throws when
// the key lacks it, so a template never gets a silently missing value.
ZEPBuffer bnParam(const EVP_PKEY* key, const char* name, bool sensitive = false) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1 || !bn)
        throw ZEPKRYException(__FILE__, __LINE__, ZEPKRY_ERR_KEY, std::string("the key has no ") + name);
    ZEPBuffer out;
    // Set before the buffer gets its size, so the memory is already marked when the secret is
    // written into it.
    out.setSensitiveData(sensitive);
    out.resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    // The number may be a private value, so it is wiped when freed.
    BN_clear_free(bn);
    return out;
}

// DER of the named curve of an EC key (its ECParameters).
ZEPBuffer curveParameters(const EVP_PKEY* key) {
    char name[80];
    size_t length = 0;
    // A key with explicit curve parameters has no group name and is refused here.
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length) != 1)
        unsupported("EC keys need a named curve on a token");
    ASN1_OBJECT* oid = OBJ_txt2obj(name, 0);
    unsigned char* der = nullptr;
    // An unknown name leaves oid null; n is then 0, and both failures end in the same error.
    int n = oid ? i2d_ASN1_OBJECT(oid, &der) : 0;
    ASN1_OBJECT_free(oid);
    if (n <= 0) unsupported(std::string("no identifier for the curve ") + name);
    ZEPBuffer out(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

// The EC point as CKA_EC_POINT holds it: a DER OCTET STRING.
ZEPBuffer ecPointAttribute(const EVP_PKEY* key) {
    // The first call asks only for the length, the second fetches the point.
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) != 1 || length == 0)
        throw ZEPKRYException(__FILE__, __LINE__, ZEPKRY_ERR_KEY, "the EC key has no public point");
    ZEPBuffer point(length);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), length, &length);
    ZEPBuffer out;
    out.push_back(0x04);
    // DER length in its shortest form. A 65-byte P-256 point gets the header 04 41, and a 133-byte
    // P-521 point gets 04 81 85.
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
    } else if (length < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(length >> 8));
        out.push_back(static_cast<unsigned char>(length));
    }
    out.append(point.data(), length);
    return out;
}

// Used for error texts; a mechanism outside the list appears as its number.
std::string mechanismName(CK_MECHANISM_TYPE m) {
    switch (m) {
        case CKM_RSA_PKCS_KEY_PAIR_GEN: return "CKM_RSA_PKCS_KEY_PAIR_GEN";
        case CKM_EC_KEY_PAIR_GEN: return "CKM_EC_KEY_PAIR_GEN";
        case CKM_DSA_KEY_PAIR_GEN: return "CKM_DSA_KEY_PAIR_GEN";
        case CKM_DH_PKCS_KEY_PAIR_GEN: return "CKM_DH_PKCS_KEY_PAIR_GEN";
        default: return "mechanism " + std::to_string(m);
    }
}

}  // namespace

// ---- token keys --------------------------------------------------------------------

TokenKey::TokenKey(std::shared_ptr<Token> token, CK_OBJECT_HANDLE privateKey, CK_OBJECT_HANDLE publicKey,
                   CK_KEY_TYPE type, size_t signatureLength, bool provisional)
    : m_token(std::move(token)),
      m_private(privateKey),
      m_public(publicKey),
      m_type(type),
      m_signatureLength(signatureLength),
      m_provisional(provisional) {
    // Marking the handles on the token makes Inventory::read pass over them, so a key still in the
    // making does not appear as an item.
    if (provisional) {
        m_token->setProvisional(m_private, true);
        m_token->setProvisional(m_public, true);
    }
}

// Only a provisional key touches the token here; one read from the inventory or adopted leaves its
// objects alone. The marks are cleared first, so they are gone even when the process is exiting or
// no lease can be had.
TokenKey::~TokenKey() {
    if (!isProvisional()) return;
    m_token->setProvisional(m_private, false);
    m_token->setProvisional(m_public, false);
    if (Module::exiting()) return;
    // A key made for an item that was never stored leaves nothing behind.
    try {
        Token::Lease lease = m_token->lease(ZEPP11_ERR_OBJECT);
        for (CK_OBJECT_HANDLE h : {m_private, m_public})
            if (h != CK_INVALID_HANDLE)
                m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) { return f.C_DestroyObject(s, h); });
    } catch (...) {
        // The objects stay; nothing else can be done from a destructor.
    }
}

bool TokenKey::isProvisional() const {
    std::lock_guard<std::mutex> hold(m_state);
    return m_provisional;
}

// adopt(true) hands the objects over to a store: they show up in the inventory and outlive this
// TokenKey. adopt(false) makes the key provisional again, so the destructor would remove them. The
// state and both marks change under one lock.
void TokenKey::adopt(bool adopted) const {
    std::lock_guard<std::mutex> hold(m_state);
    m_provisional = !adopted;
    m_token->setProvisional(m_private, !adopted);
    m_token->setProvisional(m_public, !adopted);
}

std::string TokenKey::describe() const { return m_token->describe() + " key object " + std::to_string(m_private); }

// Runs one signature, from C_SignInit to the trimmed output. Both calls need the same lease,
// because a signing operation belongs to its session.
ZEPBuffer TokenKey::signRaw(CK_MECHANISM& mechanism, const void* data, size_t length) const {
    Token::Lease lease = m_token->lease(ZEPP11_ERR_TOKEN);
    CK_RV rv = m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_SignInit(s, &mechanism, m_private);
    });
    lease.check(rv, "C_SignInit", ZEPP11_ERR_TOKEN);
    // Without a known signature length the first attempt offers 1024 bytes; n carries the capacity
    // in and the real length out.
    CK_ULONG n = m_signatureLength ? static_cast<CK_ULONG>(m_signatureLength) : 1024;
    ZEPBuffer out(static_cast<size_t>(n));
    auto* in = static_cast<CK_BYTE*>(const_cast<void*>(data));
    rv = m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_Sign(s, in, static_cast<CK_ULONG>(length), out.data(), &n);
    });
    // This code leaves the signing operation active and n holding the size needed, so C_Sign is
    // repeated without another C_SignInit.
    if (rv == CKR_BUFFER_TOO_SMALL) {
        out.resize(static_cast<size_t>(n));
        rv = m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
            return f.C_Sign(s, in, static_cast<CK_ULONG>(length), out.data(), &n);
        });
    }
    lease.check(rv, "C_Sign", ZEPP11_ERR_TOKEN);
    // Cuts the buffer to the bytes the token reported.
    out.resize(static_cast<size_t>(n));
    return out;
}

ZEPBuffer TokenKey::sign(const ZEPKRYSignatureAlgorithm& alg, const void* data, size_t length,
                         const ZEPKRYCompositeAlgorithmFactory& factory) const {
    // Evaluated only on the fallback paths, so data is not hashed here when the token does it.
    auto hashOf = [&] { return ZEPKRYUtility::digestData(alg.digest, data, length, factory); };
    CK_MECHANISM mechanism{CKM_VENDOR_DEFINED, nullptr, 0};
    switch (alg.scheme) {
        case Alg::RSA_PKCS1: {
            // With a combined mechanism the token hashes, builds the DigestInfo and pads.
            const CK_MECHANISM_TYPE combined = rsaPkcsWith(alg.digest);
            if (combined != CKM_VENDOR_DEFINED && m_token->hasMechanism(combined)) {
                mechanism.mechanism = combined;
                return signRaw(mechanism, data, length);
            }
            // CKM_RSA_PKCS only pads what it gets, so the DigestInfo has to be built here: 51
            // bytes for SHA-256, whatever the length of the data.
            ZEPBuffer info = digestInfo(alg.digest, hashOf());
            mechanism.mechanism = CKM_RSA_PKCS;
            return signRaw(mechanism, info.data(), info.size());
        }
        case Alg::RSA_PSS: {
            CK_RSA_PKCS_PSS_PARAMS params{};
            CK_RSA_PKCS_MGF_TYPE unusedMgf = 0;
            CK_MECHANISM_TYPE unusedHash = 0;
            // Each call supplies one half: the first the content hash, the second the mask
            // function. SHA-256 with MGF1 over SHA-1 gives CKM_SHA256 and CKG_MGF1_SHA1.
            if (!pssParams(alg.digest, &params.hashAlg, &unusedMgf) ||
                !pssParams(alg.mgf1Digest, &unusedHash, &params.mgf))
                unsupported("RSASSA-PSS with this digest has no token mechanism");
            params.sLen = static_cast<CK_ULONG>(alg.saltLength);
            // The mechanism only points to params, which therefore has to live until signRaw
            // returns.
            mechanism.pParameter = &params;
            mechanism.ulParameterLen = sizeof params;
            const CK_MECHANISM_TYPE combined = rsaPssWith(alg.digest);
            if (m_token->hasMechanism(combined)) {
                mechanism.mechanism = combined;
                return signRaw(mechanism, data, length);
            }
            // Unlike the PKCS #1 v1.5 path, the bare PSS mechanism takes the hash itself, without
            // a DigestInfo.
            ZEPBuffer hash = hashOf();
            mechanism.mechanism = CKM_RSA_PKCS_PSS;
            return signRaw(mechanism, hash.data(), hash.size());
        }
        case Alg::ECDSA:
        case Alg::DSA: {
            const bool ec = alg.scheme == Alg::ECDSA;
            const CK_MECHANISM_TYPE combined = ec ? ecdsaWith(alg.digest) : dsaWith(alg.digest);
            if (combined != CKM_VENDOR_DEFINED && m_token->hasMechanism(combined)) {
                mechanism.mechanism = combined;
                // Tokens return r and s joined as raw bytes; callers get DER on both paths of this
                // case.
                return signatureToDer(signRaw(mechanism, data, length));
            }
            ZEPBuffer hash = hashOf();
            // DSA takes the leftmost bits of the digest that fit the order.
            size_t use = hash.size();
            // A raw signature is two numbers of the order's width, so half its length is that
            // width. With 40-byte signatures, a 32-byte SHA-256 hash is cut to 20 bytes. ECDSA
            // passes the hash whole.
            if (!ec && m_signatureLength / 2 < use) use = m_signatureLength / 2;
            mechanism.mechanism = ec ? CKM_ECDSA : CKM_DSA;
            return signatureToDer(signRaw(mechanism, hash.data(), use));
        }
        // Leaves the switch for the error below.
        case Alg::MLDSA: break;
    }
    unsupported("the token has no mechanism for this signature scheme");
}

ZEPBuffer TokenKey::decrypt(const void* data, size_t length) const {
    // Refused before a lease is taken. The only padding offered is that of PKCS #1 v1.5, through
    // CKM_RSA_PKCS.
    if (m_type != CKK_RSA) unsupported("only RSA keys decrypt");
    Token::Lease lease = m_token->lease(ZEPP11_ERR_TOKEN);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_DecryptInit(s, &mechanism, m_private);
    });
    lease.check(rv, "C_DecryptInit", ZEPP11_ERR_TOKEN);
    // The plaintext cannot be longer than the modulus, so a buffer of that size is enough; without
    // a known length the ciphertext's own length serves.
    CK_ULONG n = static_cast<CK_ULONG>(m_signatureLength ? m_signatureLength : length);
    ZEPBuffer out;
    // Marked before it is sized, so the plaintext never lands in unmarked memory.
    out.setSensitiveData();
    out.resize(static_cast<size_t>(n));
    auto* in = static_cast<CK_BYTE*>(const_cast<void*>(data));
    rv = m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_Decrypt(s, in, static_cast<CK_ULONG>(length), out.data(), &n);
    });
    // Codes that blame the ciphertext become a decryption error; all other failures are reported
    // as token errors below.
    if (rv == CKR_ENCRYPTED_DATA_INVALID || rv == CKR_ENCRYPTED_DATA_LEN_RANGE)
        throw ZEPKRYException(__FILE__, __LINE__, ZEPKRY_ERR_DECRYPT, "C_Decrypt: " + rvName(rv));
    lease.check(rv, "C_Decrypt", ZEPP11_ERR_TOKEN);
    // Removes the unused tail, as the plaintext is shorter than the modulus.
    out.resize(static_cast<size_t>(n));
    return out;
}

// Agrees on a secret in three steps: the token derives a temporary secret object, its value is
// read out, and the object is destroyed. The result is a plain byte string in a sensitive buffer.
ZEPBuffer TokenKey::derive(const EVP_PKEY* peer) const {
    if (m_type != CKK_DH) unsupported("only Diffie-Hellman keys agree here");
    ZEPBuffer peerValue = bnParam(peer, OSSL_PKEY_PARAM_PUB_KEY);
    Token::Lease lease = m_token->lease(ZEPP11_ERR_TOKEN);
    // The peer's public value is the mechanism's parameter and is only pointed to, so peerValue
    // must outlive C_DeriveKey.
    CK_MECHANISM mechanism{CKM_DH_PKCS_DERIVE, peerValue.data(), static_cast<CK_ULONG>(peerValue.size())};
    Template secret;
    // A session object that is extractable and not sensitive, since its value has to be read back
    // at once. The length is the prime's size rounded up to bytes: 2048 bits give 256.
    secret.addULong(CKA_CLASS, CKO_SECRET_KEY)
        .addULong(CKA_KEY_TYPE, CKK_GENERIC_SECRET)
        .addULong(CKA_VALUE_LEN, static_cast<CK_ULONG>((EVP_PKEY_get_bits(peer) + 7) / 8))
        .addBool(CKA_TOKEN, false)
        .addBool(CKA_SENSITIVE, false)
        .addBool(CKA_EXTRACTABLE, true);
    CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
    CK_RV rv = m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_DeriveKey(s, &mechanism, m_private, secret.data(), secret.size(), &made);
    });
    lease.check(rv, "C_DeriveKey", ZEPP11_ERR_TOKEN);
    std::optional<ZEPBuffer> value;
    // The temporary secret is destroyed whether reading it succeeds or throws; a failure is passed
    // on afterwards.
    try {
        value = readAttribute(*m_token, lease, made, CKA_VALUE);
    } catch (...) {
        m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) { return f.C_DestroyObject(s, made); });
        throw;
    }
    m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) { return f.C_DestroyObject(s, made); });
    // Checked only after the object is gone, so this error leaves nothing behind in the session.
    if (!value) throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_OBJECT, "the agreed secret cannot be read");
    // Without leading zeros, as the software side gives it.
    size_t skip = 0;
    while (skip + 1 < value->size() && (*value)[skip] == 0) ++skip;
    // The loop above stops before the last byte: 00 00 12 34 becomes 12 34, and an all-zero value
    // keeps a single 00.
    ZEPBuffer out;
    out.setSensitiveData();
    out.assign(value->data() + skip, value->size() - skip);
    value->setSensitiveData();
    return out;
}

// ---- writing keys to a token -----------------------------------------------------------

KeyObjects writeKey(Token& token, Token::Lease& lease, const ZEPKRYKey& key, const ZEPBuffer& label,
                    const ZEPBuffer& id) {
    if (key.getKeyType() == ZEPKRYKeyType::MLDSA || key.getKeyType() == ZEPKRYKeyType::MLKEM)
        unsupported(key.getAlgorithmName() + " keys cannot be kept on " + token.describe());
    const EVP_PKEY* pkey = key.getEVP();
    // A key holding only a public part, or no EVP key at all, is refused here, before anything is
    // written.
    if (!pkey || !key.isPrivate()) throw ZEPKRYException(__FILE__, __LINE__, ZEPKRY_ERR_KEY, "no private key to store");
    const CK_KEY_TYPE type = keyTypeOf(pkey);
    Template priv, pub;
    // Both objects carry the same label and identifier. The shared CKA_ID is what lets
    // Inventory::read join them again.
    for (Template* t : {&priv, &pub}) {
        t->addULong(CKA_KEY_TYPE, type).addBool(CKA_TOKEN, true).add(CKA_LABEL, label).add(CKA_ID, id);
    }
    // Once written, the private values cannot be read back from the token in the clear; only
    // operations with the key remain.
    priv.addULong(CKA_CLASS, CKO_PRIVATE_KEY)
        .addBool(CKA_PRIVATE, true)
        .addBool(CKA_SENSITIVE, true)
        .addBool(CKA_EXTRACTABLE, false);
    pub.addULong(CKA_CLASS, CKO_PUBLIC_KEY).addBool(CKA_PRIVATE, false);
    switch (type) {
        case CKK_RSA:
            priv.addBool(CKA_SIGN, true).addBool(CKA_DECRYPT, true);
            pub.addBool(CKA_VERIFY, true).addBool(CKA_ENCRYPT, true);
            // Modulus and public exponent go into both objects, so the public key can be rebuilt
            // even from the private object alone.
            for (Template* t : {&priv, &pub})
                t->add(CKA_MODULUS, bnParam(pkey, OSSL_PKEY_PARAM_RSA_N))
                    .add(CKA_PUBLIC_EXPONENT, bnParam(pkey, OSSL_PKEY_PARAM_RSA_E));
            // All factors and CRT values are required: bnParam throws for a key that has only its
            // modulus and exponents.
            priv.add(CKA_PRIVATE_EXPONENT, bnParam(pkey, OSSL_PKEY_PARAM_RSA_D, true))
                .add(CKA_PRIME_1, bnParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, true))
                .add(CKA_PRIME_2, bnParam(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, true))
                .add(CKA_EXPONENT_1, bnParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, true))
                .add(CKA_EXPONENT_2, bnParam(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, true))
                .add(CKA_COEFFICIENT, bnParam(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, true));
            break;
        case CKK_EC:
            priv.addBool(CKA_SIGN, true);
            pub.addBool(CKA_VERIFY, true);
            // The private object gets the curve and the scalar but no point, so reading the key
            // back depends on the public object or another source of the public key.
            priv.add(CKA_EC_PARAMS, curveParameters(pkey)).add(CKA_VALUE, bnParam(pkey, OSSL_PKEY_PARAM_PRIV_KEY, true));
            pub.add(CKA_EC_PARAMS, curveParameters(pkey)).add(CKA_EC_POINT, ecPointAttribute(pkey));
            break;
        case CKK_DSA:
        case CKK_DH:
            // DSA and DH differ in use, sign and verify against derive, and in the subprime, which
            // only DSA adds below.
            if (type == CKK_DSA) {
                priv.addBool(CKA_SIGN, true);
                pub.addBool(CKA_VERIFY, true);
            } else {
                priv.addBool(CKA_DERIVE, true);
                pub.addBool(CKA_DERIVE, true);
            }
            for (Template* t : {&priv, &pub}) {
                t->add(CKA_PRIME, bnParam(pkey, OSSL_PKEY_PARAM_FFC_P)).add(CKA_BASE, bnParam(pkey, OSSL_PKEY_PARAM_FFC_G));
                if (type == CKK_DSA) t->add(CKA_SUBPRIME, bnParam(pkey, OSSL_PKEY_PARAM_FFC_Q));
            }
            priv.add(CKA_VALUE, bnParam(pkey, OSSL_PKEY_PARAM_PRIV_KEY, true));
            pub.add(CKA_VALUE, bnParam(pkey, OSSL_PKEY_PARAM_PUB_KEY));
            break;
        // All attributes are collected before the first C_CreateObject, so an unsupported or
        // incomplete key leaves the token unchanged.
        default: unsupported("this key type cannot be kept on a token");
    }
    KeyObjects made;
    // The public object is made first, as it can be removed again if the private one is refused.
    CK_RV rv = token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_CreateObject(s, pub.data(), pub.size(), &made.publicKey);
    });
    lease.check(rv, "C_CreateObject", ZEPP11_ERR_OBJECT);
    rv = token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_CreateObject(s, priv.data(), priv.size(), &made.privateKey);
    });
    if (rv != CKR_OK) {
        // Avoids a public key left without its private key. The result of this call is not kept,
        // so the check below still reports why the private key failed.
        token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) { return f.C_DestroyObject(s, made.publicKey); });
        lease.check(rv, "C_CreateObject", ZEPP11_ERR_OBJECT);
    }
    return made;
}

// ---- key generation on the token -----------------------------------------------------------

namespace {

// Generates key pairs on one token for the cryptography service; the private halves never leave
// it.
class Provider : public ZEPKRYTokenProvider {
public:
    explicit Provider(std::shared_ptr<Token> token) : m_token(std::move(token)) {}

    std::string describe() const override { return m_token->describe(); }

    // Builds the templates for the type, generates the pair, reads the public key back and only
    // then sets the identifier. RSA uses bits; the other types take their curve or group from
    // domain, which must therefore be given for them.
    ZEPKRYKeyPair generateKeyPair(ZEPKRYKeyType type, unsigned bits, const EVP_PKEY* domain,
                                  const ZEPKRYCompositeAlgorithmFactory& factory) const override {
        CK_MECHANISM mechanism{CKM_VENDOR_DEFINED, nullptr, 0};
        CK_KEY_TYPE keyType;
        Template pub, priv;
        // No CKA_ID yet: it is computed from the public key, which does not exist until the token
        // has made it.
        pub.addBool(CKA_TOKEN, true).addBool(CKA_PRIVATE, false);
        priv.addBool(CKA_TOKEN, true)
            .addBool(CKA_PRIVATE, true)
            .addBool(CKA_SENSITIVE, true)
            .addBool(CKA_EXTRACTABLE, false);
        static const unsigned char f4[] = {0x01, 0x00, 0x01};
        switch (type) {
            case ZEPKRYKeyType::RSA:
                mechanism.mechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;
                keyType = CKK_RSA;
                pub.addULong(CKA_MODULUS_BITS, bits).add(CKA_PUBLIC_EXPONENT, f4, sizeof f4);
                pub.addBool(CKA_VERIFY, true).addBool(CKA_ENCRYPT, true);
                priv.addBool(CKA_SIGN, true).addBool(CKA_DECRYPT, true);
                break;
            case ZEPKRYKeyType::EC:
                mechanism.mechanism = CKM_EC_KEY_PAIR_GEN;
                keyType = CKK_EC;
                // Only the public template names the curve; the token applies it to both keys.
                pub.add(CKA_EC_PARAMS, curveParameters(domain)).addBool(CKA_VERIFY, true);
                priv.addBool(CKA_SIGN, true);
                break;
            case ZEPKRYKeyType::DSA:
                mechanism.mechanism = CKM_DSA_KEY_PAIR_GEN;
                keyType = CKK_DSA;
                // DSA needs prime, subprime and base in the template, while DH below gets by with
                // prime and base.
                pub.add(CKA_PRIME, bnParam(domain, OSSL_PKEY_PARAM_FFC_P))
                    .add(CKA_SUBPRIME, bnParam(domain, OSSL_PKEY_PARAM_FFC_Q))
                    .add(CKA_BASE, bnParam(domain, OSSL_PKEY_PARAM_FFC_G))
                    .addBool(CKA_VERIFY, true);
                priv.addBool(CKA_SIGN, true);
                break;
            case ZEPKRYKeyType::DH:
                mechanism.mechanism = CKM_DH_PKCS_KEY_PAIR_GEN;
                keyType = CKK_DH;
                pub.add(CKA_PRIME, bnParam(domain, OSSL_PKEY_PARAM_FFC_P))
                    .add(CKA_BASE, bnParam(domain, OSSL_PKEY_PARAM_FFC_G))
                    .addBool(CKA_DERIVE, true);
                priv.addBool(CKA_DERIVE, true);
                break;
            default: unsupported("keys of this type cannot be made on " + m_token->describe());
        }
        // Asked before generating, so the error can name the missing mechanism.
        if (!m_token->hasMechanism(mechanism.mechanism))
            unsupported(m_token->describe() + " has no " + mechanismName(mechanism.mechanism));

        Token::Lease lease = m_token->lease(ZEPP11_ERR_TOKEN);
        CK_OBJECT_HANDLE pubHandle = CK_INVALID_HANDLE, privHandle = CK_INVALID_HANDLE;
        CK_RV rv = m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
            return f.C_GenerateKeyPair(s, &mechanism, pub.data(), pub.size(), priv.data(), priv.size(), &pubHandle,
                                       &privHandle);
        });
        lease.check(rv, "C_GenerateKeyPair", ZEPP11_ERR_TOKEN);
        // From here the key removes its objects again unless a store keeps it.
        auto key = std::make_shared<TokenKey>(m_token, privHandle, pubHandle, keyType, 0, true);
        // The public key is read back from the token, since C_GenerateKeyPair returns only
        // handles.
        EVP_PKEY* publicKey = publicKeyOf(*m_token, lease, pubHandle, keyType, factory.getLibCtx());
        if (!publicKey)
            throw ZEPPKCS11Exception(__FILE__, __LINE__, ZEPP11_ERR_OBJECT, "the new public key cannot be read");
        std::shared_ptr<EVP_PKEY> heldPublic(publicKey, EVP_PKEY_free);
        // The key was created with length 0, because the length depends on the public key. It has
        // to be set before use: signRaw sizes its buffer by it, and DSA cuts the hash to half of
        // it.
        key->setSignatureLength(signatureLengthOf(publicKey));
        ZEPKRYKey privateKey = ZEPKRYKey::fromToken(key, publicKey, factory);
        ZEPKRYKey publicPart = privateKey.getPublicKey();
        ZEPBuffer id = ZEPKRYUtility::generateObjectId(publicPart, factory);
        Template ids;
        ids.add(CKA_ID, id);
        // The same identifier goes onto both objects, as the pairing in Inventory::read expects.
        // If either call fails, the pair is not returned.
        for (CK_OBJECT_HANDLE h : {pubHandle, privHandle}) {
            rv = m_token->call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
                return f.C_SetAttributeValue(s, h, ids.data(), ids.size());
            });
            lease.check(rv, "C_SetAttributeValue", ZEPP11_ERR_OBJECT);
        }
        // The private key is still provisional here; until adopt(true) is called, dropping the
        // last reference to its TokenKey removes both objects.
        return ZEPKRYKeyPair(std::move(publicPart), std::move(privateKey));
    }

private:
    std::shared_ptr<Token> m_token;
};

}  // namespace

// Called through the connector for each attach: finds the module by name and the token by slot.
// The Provider shares ownership of the token, as do the keys it makes.
std::shared_ptr<ZEPKRYTokenProvider> connectProvider(const ZEPKRYAttachInfo& info) {
    std::shared_ptr<Module> module = Module::acquire(info.getModuleName());
    return std::make_shared<Provider>(Module::token(module, static_cast<CK_SLOT_ID>(info.getSlotId())));
}

namespace {
// The cryptography service reaches tokens through this connector.
[[maybe_unused]] const bool g_connectorInstalled = (ZEPKRYUtility::setTokenConnector(connectProvider), true);
}  // namespace

}  // namespace zepp11
