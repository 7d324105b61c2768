/*
 * Encrypts and decrypts DER private keys under a password with PBES2 (PBKDF2 and AES-CBC), PKCS
 * #12 SHA-1 with triple DES, or PBES1 MD2 with DES. Encryption lets the policy settle the scheme,
 * draws a fresh salt, derives the key, runs the cipher and records salt and count in the algorithm
 * identifier. Decryption reads that identifier, asks the policy, derives the same key from the
 * recorded values and runs the cipher backwards. Both directions require the plaintext to have the
 * outline of a PrivateKeyInfo, and failures leave as exceptions.
 */
#include "zepkrypbe.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <cstring>

#include "zepkryder.h"
#include "zepkrydigest.h"
#include "zepkryinternal.h"
#include "zepkrymd2.h"

using namespace zepkry;

namespace {

// Object identifiers (DER contents).
const unsigned char OID_PBES2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
const unsigned char OID_PBKDF2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
const unsigned char OID_PBE_MD2_DES[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x01};
const unsigned char OID_PBE_SHA1_3DES[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x03};

// Ties the last identifier octet after OID_HMAC_PREFIX to the digest name passed to pbkdf2; an
// identifier ending in 9 selects SHA256.
struct Prf {
    unsigned char last;  // 1.2.840.113549.2.<last>
    const char* digest;
};
const unsigned char OID_HMAC_PREFIX[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02};
const Prf PRFS[] = {{7, "SHA1"},   {8, "SHA224"},  {9, "SHA256"},        {10, "SHA384"},
                    {11, "SHA512"}, {12, "SHA512-224"}, {13, "SHA512-256"}};

// keyLength sets how many bytes PBKDF2 derives and must equal what the fetched cipher expects, or
// runCipher throws.
struct Aes {
    unsigned char last;  // 2.16.840.1.101.3.4.1.<last>
    const char* cipher;
    size_t keyLength;
};
const unsigned char OID_AES_PREFIX[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01};
const Aes AES_CBC[] = {{2, "AES-128-CBC", 16}, {22, "AES-192-CBC", 24}, {42, "AES-256-CBC", 32}};

// The salt lengths are those written on encryption. On decryption only the PBES1 length is
// enforced.
constexpr size_t PBES2_SALT_LENGTH = 16;
constexpr size_t PBES1_SALT_LENGTH = 8;
constexpr size_t PKCS12_SALT_LENGTH = 8;
constexpr size_t AES_IV_LENGTH = 16;

// Demands exactly one octet after the prefix, so callers may read the last octet as the table key,
// and identifiers with longer tails match nothing.
bool hasPrefix(der::Span oid, const unsigned char* prefix, size_t n) {
    return oid.size == n + 1 && std::memcmp(oid.data, prefix, n) == 0;
}

// Marks the buffer before it grows, so that secrets are never written to an unmarked one.
ZEPBuffer sensitive(size_t length) {
    ZEPBuffer b;
    b.setSensitiveData();
    b.resize(length);
    return b;
}

// Runs a CBC cipher with PKCS #7 padding. On decryption a bad final block
// means the wrong password.
ZEPBuffer runCipher(const char* name, bool encrypt, const ZEPBuffer& key, const unsigned char* iv,
                    const unsigned char* in, size_t length, const ZEPKRYAlgorithmFactory& factory) {
    Cipher cipher(EVP_CIPHER_fetch(factory.getLibCtx(), name, nullptr));
    if (!cipher) ZEPKRY_THROW_SSL(ZEPKRY_ERR_PROVIDER, std::string("cipher not available: ") + name);
    // EVP_CipherInit_ex2 gets the key as a bare pointer without a length, so a short key would be
    // read past its end.
    if (static_cast<size_t>(EVP_CIPHER_get_key_length(cipher.get())) != key.size())
        ZEPKRY_THROW(ZEPKRY_ERR_INTERNAL, "cipher key length mismatch");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::bad_alloc();
    // OpenSSL counts in int; the margin of 64 leaves room for the padding block in n1 + n2.
    if (length > static_cast<size_t>(INT_MAX) - 64) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "data too long");
    // Padding can add a whole block: 32 bytes under AES become 48.
    ZEPBuffer out = sensitive(length + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher.get())));
    int n1 = 0, n2 = 0;
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n1, in, static_cast<int>(length)) != 1)
        ZEPKRY_THROW_SSL(encrypt ? ZEPKRY_ERR_ENCRYPT : ZEPKRY_ERR_DECRYPT, std::string(name) + " failed");
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        if (encrypt) ZEPKRY_THROW_SSL(ZEPKRY_ERR_ENCRYPT, std::string(name) + " failed");
        // A failed unpadding is an expected outcome here, so its entries are not left in OpenSSL's
        // error queue for a later call to report.
        ERR_clear_error();
        ZEPKRY_THROW(ZEPKRY_ERR_PASSWORD, "wrong password or damaged encrypted private key");
    }
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// PKCS #12 key derivation (id 1 key, 2 IV) with SHA-1.
ZEPBuffer pkcs12Kdf(const ZEPBuffer& password, const ZEPBuffer& salt, unsigned iterations, int id, size_t n,
                    const ZEPKRYAlgorithmFactory& factory) {
    // OpenSSL expands the password to two-byte characters plus a two-byte terminator, and that
    // length has to fit an int as well.
    if (password.size() > static_cast<size_t>(INT_MAX / 2 - 2)) ZEPKRY_THROW(ZEPKRY_ERR_PASSWORD, "password too long");
    Md sha1 = fetchMd(ZEPKRYDigest::SHA1, factory);
    ZEPBuffer out = sensitive(n);
    // An empty password must reach OpenSSL as a non-null pointer of length 0. It then counts as an
    // empty string, which still contributes its two-byte terminator; a null pointer would mean no
    // password and derive a different key.
    static const char empty = 0;
    const char* pass = password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
    if (PKCS12_key_gen_utf8_ex(pass, static_cast<int>(password.size()), const_cast<unsigned char*>(salt.data()),
                               static_cast<int>(salt.size()), id, static_cast<int>(iterations), static_cast<int>(n),
                               out.data(), sha1.get(), factory.getLibCtx(), nullptr) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_ALGORITHM, "PKCS #12 key derivation failed");
    return out;
}

// PBKDF1 (RFC 8018, section 5.1) with MD2: 16 bytes, key then IV of DES.
ZEPBuffer pbkdf1Md2(const ZEPBuffer& password, const ZEPBuffer& salt, unsigned iterations) {
    ZEPBuffer t = sensitive(ZEPKRYMD2::DIGEST_LENGTH);
    ZEPKRYMD2 md;
    md.update(password.data(), password.size());
    md.update(salt.data(), salt.size());
    md.final(t.data());
    // Starts at 1 because the hash of password and salt is already the first iteration: a count of
    // 3 runs this loop twice. md can be reused since final resets it.
    for (unsigned i = 1; i < iterations; ++i) {
        md.update(t.data(), t.size());
        md.final(t.data());
    }
    return t;
}

// Checks that plaintext is a PrivateKeyInfo: one SEQUENCE starting with an
// INTEGER and an AlgorithmIdentifier.
bool looksLikePrivateKeyInfo(const ZEPBuffer& plain) {
    // Filters out wrong passwords whose last block happens to unpad. Only the leading fields are
    // read and info is not closed with end(), because optional attributes may follow the key
    // octets.
    try {
        der::Reader outer(plain.data(), plain.size());
        der::Reader info(outer.read(der::SEQUENCE));
        outer.end();
        info.read(der::INTEGER);
        info.read(der::SEQUENCE);
        info.read(der::OCTET_STRING);
        return true;
    } catch (const ZEPKRYException&) {
        return false;
    }
}

// Parameters shared by the two older schemes: a SEQUENCE of salt and iteration count, which
// pbeSaltAndIterations reads back.
ZEPBuffer pbeParameters(const ZEPBuffer& salt, unsigned iterations) {
    ZEPBuffer body, out;
    der::put(body, der::OCTET_STRING, salt);
    der::putUnsigned(body, iterations);
    der::put(out, der::SEQUENCE, body);
    return out;
}

// parameters is appended as it stands, so it must already be a complete DER element.
ZEPBuffer algorithmIdentifier(const unsigned char* oid, size_t oidLength, const ZEPBuffer& parameters) {
    ZEPBuffer body, out;
    der::put(body, der::OID, oid, oidLength);
    body.append(parameters);
    der::put(out, der::SEQUENCE, body);
    return out;
}

unsigned iterationsOf(der::Span integer) {
    // The range is checked on the 64-bit value, because narrowing first would turn 4294967297 into
    // 1.
    uint64_t v = der::toUnsigned(integer);
    // Refused before any derivation: the count comes with the key.
    if (v == 0 || v > ZEPKRY_MAX_ITERATIONS) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "bad iteration count");
    return static_cast<unsigned>(v);
}

ZEPBuffer decryptPbes2(der::Span parameters, const ZEPBuffer& password, const unsigned char* data, size_t length,
                       const ZEPKRYAlgorithmFactory& factory) {
    der::Reader params(parameters);
    der::Reader pbes2(params.read(der::SEQUENCE));
    params.end();
    der::Reader kdfId(pbes2.read(der::SEQUENCE));
    der::Reader encId(pbes2.read(der::SEQUENCE));
    pbes2.end();

    if (!kdfId.read(der::OID).equals(OID_PBKDF2, sizeof OID_PBKDF2))
        ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "PBES2 key derivation is not PBKDF2");
    der::Reader kdfParams(kdfId.read(der::SEQUENCE));
    kdfId.end();
    der::Span salt = kdfParams.read(der::OCTET_STRING);
    unsigned iterations = iterationsOf(kdfParams.read(der::INTEGER));
    uint64_t keyLength = 0;
    // The key length is optional. Zero stands for nothing to compare; any other value must match
    // the cipher's key length below.
    if (kdfParams.peek(der::INTEGER)) keyLength = der::toUnsigned(kdfParams.read(der::INTEGER));
    // PBKDF2 defines HMAC with SHA-1 as the default, and DER leaves defaults out, so a missing
    // field means SHA1.
    const char* prf = "SHA1";
    if (!kdfParams.atEnd()) {
        der::Reader prfId(kdfParams.read(der::SEQUENCE));
        der::Span oid = prfId.read(der::OID);
        // The NULL parameters are accepted both present and absent.
        if (prfId.peek(der::NULL_TAG)) prfId.read(der::NULL_TAG);
        prfId.end();
        // Drops the default, so that an unknown identifier ends in the error below instead of
        // being derived with SHA1.
        prf = nullptr;
        if (hasPrefix(oid, OID_HMAC_PREFIX, sizeof OID_HMAC_PREFIX))
            for (const Prf& p : PRFS)
                if (oid.data[oid.size - 1] == p.last) prf = p.digest;
        if (!prf) ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "unsupported PBKDF2 pseudo-random function");
    }
    kdfParams.end();

    der::Span encOid = encId.read(der::OID);
    // The last octet picks the row: 22 gives AES-192-CBC with a 24-byte key.
    const Aes* aes = nullptr;
    if (hasPrefix(encOid, OID_AES_PREFIX, sizeof OID_AES_PREFIX))
        for (const Aes& a : AES_CBC)
            if (encOid.data[encOid.size - 1] == a.last) aes = &a;
    if (!aes) ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "unsupported PBES2 encryption scheme");
    der::Span iv = encId.read(der::OCTET_STRING);
    encId.end();
    // runCipher receives the IV as a pointer only and OpenSSL reads 16 bytes from it, so the size
    // has to be settled here.
    if (iv.size != AES_IV_LENGTH) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "bad AES-CBC IV");
    if (keyLength != 0 && keyLength != aes->keyLength) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "PBKDF2 key length mismatch");

    // Derivation is the slow step and comes after every parameter check, so a malformed key fails
    // early.
    ZEPBuffer key = pbkdf2(prf, password, salt.data, salt.size, iterations, aes->keyLength, factory);
    return runCipher(aes->cipher, false, key, iv.data, data, length, factory);
}

// Serves both older schemes and leaves the salt length to the caller: the MD2 branch insists on 8
// bytes, the PKCS #12 branch takes the length as found.
ZEPBuffer pbeSaltAndIterations(der::Span parameters, unsigned* iterations) {
    der::Reader params(parameters);
    der::Reader seq(params.read(der::SEQUENCE));
    params.end();
    der::Span salt = seq.read(der::OCTET_STRING);
    *iterations = iterationsOf(seq.read(der::INTEGER));
    seq.end();
    return ZEPBuffer(salt.data, salt.size);
}

}  // namespace

ZEPBuffer ZEPKRYUtility::getEncryptedPrivateKeyInfo(int algorithmType, const void* privateKeyInfoDer, size_t length,
                                                    const ZEPBuffer& password, const ZEPKRYAlgorithmFactory& factory) {
    // The policy may return another scheme than the one asked for, so everything below, including
    // the identifier written, must follow scheme and not algorithmType.
    const int scheme = factory.getPolicy().keyEncryptionFor(algorithmType);
    ZEPBuffer plain;
    plain.setSensitiveData();
    plain.assign(privateKeyInfoDer, length);
    if (!privateKeyInfoDer || !looksLikePrivateKeyInfo(plain))
        ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "not a DER PrivateKeyInfo");

    ZEPBuffer algId, encrypted;
    const unsigned iterations = ZEPKRY_PBE_ITERATIONS;
    if (scheme == ZEPKRY_PBE_PBES2_AES256_CBC) {
        ZEPBuffer salt(PBES2_SALT_LENGTH), iv(AES_IV_LENGTH);
        // Salt and IV are drawn anew on each call, so encrypting one key twice under the same
        // password gives different output.
        factory.generateRandomData(salt.data(), salt.size());
        factory.generateRandomData(iv.data(), iv.size());
        // Digest and key length here must agree with the hmacSha256 and aes256cbc identifiers
        // written below, or decryptPbes2 would derive another key.
        ZEPBuffer key = derivePBKDF2(ZEPKRYDigest::SHA256, password, salt.data(), salt.size(), iterations, 32, factory);
        encrypted = runCipher("AES-256-CBC", true, key, iv.data(), plain.data(), plain.size(), factory);

        const unsigned char hmacSha256[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09};
        const unsigned char aes256cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
        // Built from the inside out, since a DER element needs its content's length first. No key
        // length is written; the reader takes it from the cipher.
        ZEPBuffer null, prf, kdfBody, kdfParams, ivOctets, pbes2Body, pbes2Params;
        der::put(null, der::NULL_TAG, nullptr, 0);
        prf = algorithmIdentifier(hmacSha256, sizeof hmacSha256, null);
        der::put(kdfBody, der::OCTET_STRING, salt);
        der::putUnsigned(kdfBody, iterations);
        kdfBody.append(prf);
        der::put(kdfParams, der::SEQUENCE, kdfBody);
        der::put(ivOctets, der::OCTET_STRING, iv);
        pbes2Body.append(algorithmIdentifier(OID_PBKDF2, sizeof OID_PBKDF2, kdfParams));
        pbes2Body.append(algorithmIdentifier(aes256cbc, sizeof aes256cbc, ivOctets));
        der::put(pbes2Params, der::SEQUENCE, pbes2Body);
        algId = algorithmIdentifier(OID_PBES2, sizeof OID_PBES2, pbes2Params);
    } else if (scheme == ZEPKRY_PBE_SHA1_3DES_CBC) {
        ZEPBuffer salt(PKCS12_SALT_LENGTH);
        factory.generateRandomData(salt.data(), salt.size());
        // Key and IV come from the same password, salt and count; only the id separates them. 24
        // bytes make three DES keys, and 8 make the IV.
        ZEPBuffer key = pkcs12Kdf(password, salt, iterations, 1, 24, factory);
        ZEPBuffer iv = pkcs12Kdf(password, salt, iterations, 2, 8, factory);
        encrypted = runCipher("DES-EDE3-CBC", true, key, iv.data(), plain.data(), plain.size(), factory);
        algId = algorithmIdentifier(OID_PBE_SHA1_3DES, sizeof OID_PBE_SHA1_3DES, pbeParameters(salt, iterations));
    } else {
        // Only MD2 with DES gets here, because keyEncryptionFor throws for unknown types.
        ZEPBuffer salt(PBES1_SALT_LENGTH);
        factory.generateRandomData(salt.data(), salt.size());
        ZEPBuffer dk = pbkdf1Md2(password, salt, iterations);
        // The key needs a buffer of its own: runCipher compares its size with the 8 bytes DES
        // takes, and dk holds 16, the second half being the IV.
        ZEPBuffer key = sensitive(8);
        std::memcpy(key.data(), dk.data(), 8);
        encrypted = runCipher("DES-CBC", true, key, dk.data() + 8, plain.data(), plain.size(), factory);
        algId = algorithmIdentifier(OID_PBE_MD2_DES, sizeof OID_PBE_MD2_DES, pbeParameters(salt, iterations));
    }
    ZEPBuffer body, out;
    body.append(algId);
    der::put(body, der::OCTET_STRING, encrypted);
    der::put(out, der::SEQUENCE, body);
    return out;
}

ZEPBuffer ZEPKRYUtility::getPrivateKeyInfo(const void* encryptedPrivateKeyInfoDer, size_t length,
                                           const ZEPBuffer& password, const ZEPKRYAlgorithmFactory& factory) {
    if (!encryptedPrivateKeyInfoDer || length == 0)
        ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "no encrypted private key info");
    der::Reader outer(encryptedPrivateKeyInfoDer, length);
    der::Reader epki(outer.read(der::SEQUENCE));
    outer.end();
    der::Reader algId(epki.read(der::SEQUENCE));
    der::Span data = epki.read(der::OCTET_STRING);
    epki.end();
    der::Span oid = algId.read(der::OID);
    der::Span parameters{nullptr, 0};
    // Takes the whole element with its tag, because the scheme readers open the outer SEQUENCE
    // themselves.
    if (!algId.atEnd()) parameters = algId.readElement();
    algId.end();

    const ZEPKRYPolicy policy = factory.getPolicy();
    ZEPBuffer plain;
    if (oid.equals(OID_PBES2, sizeof OID_PBES2)) {
        // The policy has one constant for PBES2, so keys under AES-128 and AES-192 are checked
        // with it too. OLD_DATA applies since the key was encrypted earlier.
        policy.checkKeyEncryption(ZEPKRY_PBE_PBES2_AES256_CBC, ZEPKRYPolicy::OLD_DATA);
        plain = decryptPbes2(parameters, password, data.data, data.size, factory);
    } else if (oid.equals(OID_PBE_SHA1_3DES, sizeof OID_PBE_SHA1_3DES)) {
        // As old data, triple DES stays readable in FIPS mode, while the MD2 branch below is
        // refused there.
        policy.checkKeyEncryption(ZEPKRY_PBE_SHA1_3DES_CBC, ZEPKRYPolicy::OLD_DATA);
        unsigned iterations = 0;
        ZEPBuffer salt = pbeSaltAndIterations(parameters, &iterations);
        ZEPBuffer key = pkcs12Kdf(password, salt, iterations, 1, 24, factory);
        ZEPBuffer iv = pkcs12Kdf(password, salt, iterations, 2, 8, factory);
        plain = runCipher("DES-EDE3-CBC", false, key, iv.data(), data.data, data.size, factory);
    } else if (oid.equals(OID_PBE_MD2_DES, sizeof OID_PBE_MD2_DES)) {
        policy.checkKeyEncryption(ZEPKRY_PBE_MD2_DES_CBC, ZEPKRYPolicy::OLD_DATA);
        unsigned iterations = 0;
        ZEPBuffer salt = pbeSaltAndIterations(parameters, &iterations);
        if (salt.size() != PBES1_SALT_LENGTH) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "bad PBES1 salt");
        ZEPBuffer dk = pbkdf1Md2(password, salt, iterations);
        ZEPBuffer key = sensitive(8);
        std::memcpy(key.data(), dk.data(), 8);
        plain = runCipher("DES-CBC", false, key, dk.data() + 8, data.data, data.size, factory);
    } else {
        ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "unsupported private-key encryption algorithm");
    }
    // Roughly one wrong password in 256 leaves a final byte of 1 and unpads cleanly. This check
    // catches those and reports the same error code as bad padding.
    if (!looksLikePrivateKeyInfo(plain))
        ZEPKRY_THROW(ZEPKRY_ERR_PASSWORD, "wrong password or damaged encrypted private key");
    return plain;
}
