/*
 * Generates key pairs for RSA, DSA, EC, DH, ML-DSA and ML-KEM, from a size, a curve name, a
 * parameter set or DER domain parameters. The request is checked for range or form, then put to
 * the factory's policy, and only then is a key made. makePair chooses between the factory's token
 * and OpenSSL; an OpenSSL key goes through pairOf, which splits off the public half. ML-DSA and
 * ML-KEM take their own way through pqPair and stay raw bytes. Parameters travel as OSSL_PARAM
 * arrays, which only point at the caller's variables, so these must live until generation returns.
 */
#include "zepkrykeygen.h"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include "zepkryinternal.h"
#include "zepkrypq.h"

using namespace zepkry;

namespace {

// The public key is made from the private one by getPublicKey, which re-encodes it, so the first
// half of the pair holds no private part. This has to happen before priv is moved away.
ZEPKRYKeyPair pairOf(PKey pkey, const ZEPKRYAlgorithmFactory& factory) {
    ZEPKRYKey priv = ZEPKRYKeyAccess::fromEVP(std::move(pkey), true, factory.shareLibCtx());
    ZEPKRYKey pub = priv.getPublicKey();
    return ZEPKRYKeyPair(std::move(pub), std::move(priv));
}

// Generates a key of the named type with the given parameters, or from the
// domain parameters in templ.
PKey keygen(const ZEPKRYAlgorithmFactory& factory, const char* type, const OSSL_PARAM* params,
            EVP_PKEY* templ = nullptr) {
    // With a template, the algorithm and its domain come from templ, and type serves only the
    // error messages.
    PKeyCtx ctx(templ ? EVP_PKEY_CTX_new_from_pkey(factory.getLibCtx(), templ, nullptr)
                      : EVP_PKEY_CTX_new_from_name(factory.getLibCtx(), type, nullptr));
    if (!ctx) ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY_GENERATION, std::string(type) + " key generation not available");
    EVP_PKEY* out = nullptr;
    // The order counts: parameters can be set only after the init call, and the chain stops at the
    // first step that fails.
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || (params && EVP_PKEY_CTX_set_params(ctx.get(), params) != 1) ||
        EVP_PKEY_generate(ctx.get(), &out) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY_GENERATION, std::string(type) + " key generation failed");
    return PKey(out);
}

// DH is the fallback for any other name. makePair is called with RSA, DSA, EC and DH only.
ZEPKRYKeyType keyTypeOf(const char* type) {
    const std::string t(type);
    if (t == "RSA") return ZEPKRYKeyType::RSA;
    if (t == "DSA") return ZEPKRYKeyType::DSA;
    if (t == "EC") return ZEPKRYKeyType::EC;
    return ZEPKRYKeyType::DH;
}

// A key pair on the factory's token: RSA by the bits in params, the others
// over the domain parameters in templ or those that params name.
ZEPKRYKeyPair pairOnToken(const ZEPKRYTokenProvider& token, const ZEPKRYAlgorithmFactory& factory, const char* type,
                          const OSSL_PARAM* params, EVP_PKEY* templ) {
    const ZEPKRYKeyType kind = keyTypeOf(type);
    if (kind == ZEPKRYKeyType::RSA) {
        size_t bits = 0;
        const OSSL_PARAM* p = params ? OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_BITS) : nullptr;
        // generateKeyPair_RSA puts the size into params itself, so a missing one is an internal
        // error and not bad input.
        if (!p || OSSL_PARAM_get_size_t(p, &bits) != 1) ZEPKRY_THROW(ZEPKRY_ERR_INTERNAL, "RSA generation without a size");
        return token.generateKeyPair(kind, static_cast<unsigned>(bits), nullptr, factory);
    }
    // The size is 0 here and below because the domain parameters already fix it.
    if (templ) return token.generateKeyPair(kind, 0, templ, factory);
    // Without a template, params name a curve or a DH group. Parameter generation turns that name
    // into a key object with a domain but no key pair, the form in which the token gets it.
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(factory.getLibCtx(), type, nullptr));
    EVP_PKEY* domain = nullptr;
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 || (params && EVP_PKEY_CTX_set_params(ctx.get(), params) != 1) ||
        EVP_PKEY_paramgen(ctx.get(), &domain) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY_GENERATION, std::string(type) + " domain parameters could not be made");
    // Owns the domain until the token call returns; the token is handed the bare pointer.
    PKey held(domain);
    return token.generateKeyPair(kind, 0, held.get(), factory);
}

// A key pair made by the factory's token when it has one, else in software.
ZEPKRYKeyPair makePair(const ZEPKRYAlgorithmFactory& factory, const char* type, const OSSL_PARAM* params,
                       EVP_PKEY* templ = nullptr) {
    if (const ZEPKRYTokenProvider* token = factory.getTokenProvider())
        return pairOnToken(*token, factory, type, params, templ);
    return pairOf(keygen(factory, type, params, templ), factory);
}

// Domain parameters of the named type from their DER (type-specific form).
PKey paramsFromDer(const ZEPBuffer& der, const char* type, const ZEPKRYAlgorithmFactory& factory, const char* what) {
    if (der.empty()) ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, std::string("no ") + what);
    EVP_PKEY* out = nullptr;
    OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&out, "DER", "type-specific", type,
                                                           EVP_PKEY_KEY_PARAMETERS, factory.getLibCtx(), nullptr);
    const unsigned char* in = der.data();
    size_t left = der.size();
    // All input must be used up: one byte after the structure leaves left at 1, and the parameters
    // are refused.
    bool ok = dctx && OSSL_DECODER_from_data(dctx, &in, &left) == 1 && left == 0;
    OSSL_DECODER_CTX_free(dctx);
    // Takes ownership before the result is tested, so parameters that were decoded but then
    // refused are freed too.
    PKey params(out);
    if (!ok || !params) ZEPKRY_THROW_SSL(ZEPKRY_ERR_ENCODING, std::string(what) + " could not be read");
    return params;
}

// For DSA and DH parameters OpenSSL's key size is that of the prime p. A size it cannot tell
// becomes 0.
unsigned primeBits(const EVP_PKEY* params) {
    int bits = EVP_PKEY_get_bits(params);
    return bits > 0 ? static_cast<unsigned>(bits) : 0;
}

// Gives the policy one spelling per curve. "prime256v1" is found by the first lookup and "P-256"
// by the second, and both return "P-256"; a curve without a NIST name keeps the name it came with.
std::string nistName(const std::string& name) {
    int nid = OBJ_txt2nid(name.c_str());
    if (nid == NID_undef) nid = EC_curve_nist2nid(name.c_str());
    const char* nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
    return nist ? nist : name;
}

// A key pair over domain parameters of the type generated anew from the
// generation parameters given.
ZEPKRYKeyPair pairOverNewDomain(const ZEPKRYAlgorithmFactory& factory, const char* type, const OSSL_PARAM* generation,
                                const char* failure) {
    // OpenSSL makes the domain even when the factory has a token, which then makes only the key
    // pair over it.
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(factory.getLibCtx(), type, nullptr));
    EVP_PKEY* params = nullptr;
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_params(ctx.get(), generation) != 1 ||
        EVP_PKEY_paramgen(ctx.get(), &params) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY_GENERATION, failure);
    PKey held(params);
    // No params are needed: the template already carries the whole domain.
    return makePair(factory, type, nullptr, held.get());
}

ZEPKRYKeyPair pqPair(ZEPKRYKeyType type, int parameterSet, const ZEPKRYAlgorithmFactory& factory) {
    // Tested first, so a factory with a token fails here rather than getting a software key.
    if (const ZEPKRYTokenProvider* token = factory.getTokenProvider())
        ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM,
                     std::string(type == ZEPKRYKeyType::MLDSA ? "ML-DSA" : "ML-KEM") + " keys cannot be made on " +
                         token->describe());
    const pq::Params* p = pq::byParameterSet(type, parameterSet);
    if (!p) ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "unknown parameter set " + std::to_string(parameterSet));
    // The policy sees the public key length in bits, the same number getSizeInBits later reports:
    // 1184 bytes for ML-KEM-768 make 9472.
    factory.getPolicy().checkKey(type, static_cast<unsigned>(p->publicKeyLength * 8), {}, ZEPKRYPolicy::NEW_DATA);
    ZEPBuffer pub, priv;
    pq::generate(*p, pub, priv, factory);
    auto lib = factory.shareLibCtx();
    // This line copies pub and the next one moves it away, so the two cannot change places. The
    // private key keeps the public bytes as well.
    ZEPKRYKey publicKey = ZEPKRYKeyAccess::fromPQ(*p, pub, ZEPBuffer(), lib);
    ZEPKRYKey privateKey = ZEPKRYKeyAccess::fromPQ(*p, std::move(pub), std::move(priv), lib);
    return ZEPKRYKeyPair(std::move(publicKey), std::move(privateKey));
}

}  // namespace

ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_RSA(unsigned bits, const ZEPKRYAlgorithmFactory& factory) {
    // A size out of range is a parameter error; a size within it can still be refused by the
    // policy on the next line.
    if (bits < 512 || bits > 16384) ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "bad RSA key size");
    factory.getPolicy().checkKey(ZEPKRYKeyType::RSA, bits, {}, ZEPKRYPolicy::NEW_DATA);
    size_t b = bits;
    unsigned e = 65537;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_RSA_BITS, &b),
                           OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &e), OSSL_PARAM_construct_end()};
    return makePair(factory, "RSA", params);
}

ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_DSA(unsigned bits, const ZEPKRYAlgorithmFactory& factory) {
    if (bits < 512 || bits > 15360) ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "bad DSA key size");
    factory.getPolicy().checkKey(ZEPKRYKeyType::DSA, bits, {}, ZEPKRYPolicy::NEW_DATA);
    // The size of q follows that of p: 1024 bits give 160, while 2048 and 3072 give 256.
    size_t pbits = bits, qbits = bits < 2048 ? 160 : 256;
    // An array and not a literal, because the OSSL_PARAM constructor takes a non-const char
    // pointer. The length 0 makes it measure the string itself.
    char type[] = "fips186_4";
    OSSL_PARAM pp[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_FFC_TYPE, type, 0),
                       OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_FFC_PBITS, &pbits),
                       OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_FFC_QBITS, &qbits), OSSL_PARAM_construct_end()};
    return pairOverNewDomain(factory, "DSA", pp, "DSA parameter generation failed");
}

ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_DSA(const ZEPBuffer& dssParms, const ZEPKRYAlgorithmFactory& factory) {
    PKey params = paramsFromDer(dssParms, "DSA", factory, "DSA parameters");
    // The size is known only once the DER has been decoded, so the policy is asked after that and
    // before the key is made.
    factory.getPolicy().checkKey(ZEPKRYKeyType::DSA, primeBits(params.get()), {}, ZEPKRYPolicy::NEW_DATA);
    return makePair(factory, "DSA", nullptr, params.get());
}

ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_ECDSA(unsigned size, const ZEPKRYAlgorithmFactory& factory) {
    switch (size) {
        case 256: return generateKeyPair_ECDSA(std::string_view("P-256"), factory);
        case 384: return generateKeyPair_ECDSA(std::string_view("P-384"), factory);
        // There is no NIST curve of 512 bits, so 512 stands for P-521 and the key has 521 bits.
        // Passing 521 is refused.
        case 512: return generateKeyPair_ECDSA(std::string_view("P-521"), factory);
        default: ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "EC key size must be 256, 384 or 512");
    }
}

ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_ECDSA(const ZEPBuffer& ecParameters, const ZEPKRYAlgorithmFactory& factory) {
    PKey params = paramsFromDer(ecParameters, "EC", factory, "EC parameters");
    char name[80];
    size_t len = 0;
    // Only the curve's name is taken from the parameters; the overload below does the lookup, the
    // policy check and the generation. Parameters without a name are refused.
    if (EVP_PKEY_get_utf8_string_param(params.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1)
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "EC parameters do not name a curve");
    return generateKeyPair_ECDSA(std::string_view(name, len), factory);
}

ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_ECDSA(std::string_view curveName, const ZEPKRYAlgorithmFactory& factory) {
    std::string name(curveName);
    // The name may be OpenSSL's short or long name or a NIST name. The first two tables hold other
    // objects too, so "SHA256" passes here and fails only when it is set as the group below.
    if (OBJ_sn2nid(name.c_str()) == NID_undef && OBJ_ln2nid(name.c_str()) == NID_undef &&
        EC_curve_nist2nid(name.c_str()) == NID_undef)
        ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "unknown curve " + name);
    // The size is 0 because for EC the curve name is what the policy judges.
    factory.getPolicy().checkKey(ZEPKRYKeyType::EC, 0, nistName(name), ZEPKRYPolicy::NEW_DATA);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name.data(), 0),
                           OSSL_PARAM_construct_end()};
    if (factory.getTokenProvider()) return makePair(factory, "EC", params);
    // Does the steps of keygen one by one, so that a name OpenSSL does not take as a curve is
    // reported as a parameter error and not as failed generation.
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(factory.getLibCtx(), "EC", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY_GENERATION, "EC not available");
    if (EVP_PKEY_CTX_set_params(ctx.get(), params) != 1)
        ZEPKRY_THROW_SSL(ZEPKRY_ERR_ALGORITHM_PARAMETER, "unknown curve " + name);
    EVP_PKEY* out = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &out) != 1) ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY_GENERATION, "EC key generation failed");
    return pairOf(PKey(out), factory);
}

ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_DH(unsigned bits, const ZEPKRYAlgorithmFactory& factory) {
    if (bits < 512 || bits > 10000) ZEPKRY_THROW(ZEPKRY_ERR_ALGORITHM_PARAMETER, "bad DH key size");
    factory.getPolicy().checkKey(ZEPKRYKeyType::DH, bits, {}, ZEPKRYPolicy::NEW_DATA);
    // These three sizes use a fixed, published group. Any other, such as 1024, gives null and goes
    // on to generate a new prime with generator 2, which can take long for large sizes.
    const char* group = bits == 2048 ? "ffdhe2048" : bits == 3072 ? "ffdhe3072" : bits == 4096 ? "ffdhe4096" : nullptr;
    if (group) {
        // The cast is there only for the constructor's signature; OpenSSL reads the name and does
        // not change it.
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
                               OSSL_PARAM_construct_end()};
        return makePair(factory, "DH", params);
    }
    size_t pbits = bits;
    int generator = 2;
    char type[] = "generator";
    OSSL_PARAM pp[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_FFC_TYPE, type, 0),
                       OSSL_PARAM_construct_size_t(OSSL_PKEY_PARAM_FFC_PBITS, &pbits),
                       OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_GENERATOR, &generator), OSSL_PARAM_construct_end()};
    return pairOverNewDomain(factory, "DH", pp, "DH parameter generation failed");
}

ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_DH(const ZEPBuffer& dhParms, const ZEPKRYAlgorithmFactory& factory) {
    PKey params = paramsFromDer(dhParms, "DH", factory, "DH parameters");
    factory.getPolicy().checkKey(ZEPKRYKeyType::DH, primeBits(params.get()), {}, ZEPKRYPolicy::NEW_DATA);
    return makePair(factory, "DH", nullptr, params.get());
}

ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_DHX(const ZEPBuffer& domainParameters,
                                                const ZEPKRYAlgorithmFactory& factory) {
    PKey params = paramsFromDer(domainParameters, "DHX", factory, "X9.42 DH parameters");
    // OpenSSL keeps X9.42 parameters under a key type of their own, but the policy is asked about
    // DH, the type typeOfEVP also gives the finished key.
    factory.getPolicy().checkKey(ZEPKRYKeyType::DH, primeBits(params.get()), {}, ZEPKRYPolicy::NEW_DATA);
    return pairOf(keygen(factory, "DHX", nullptr, params.get()), factory);
}

// The pair has the type MLDSA, whatever the method's name. An unknown parameter set throws in
// pqPair.
ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_Dilithium(int parameterSet, const ZEPKRYAlgorithmFactory& factory) {
    return pqPair(ZEPKRYKeyType::MLDSA, parameterSet, factory);
}

// Likewise gives keys of the type MLKEM.
ZEPKRYKeyPair ZEPKRYUtility::generateKeyPair_Kyber(int parameterSet, const ZEPKRYAlgorithmFactory& factory) {
    return pqPair(ZEPKRYKeyType::MLKEM, parameterSet, factory);
}
