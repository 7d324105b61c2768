/*
 * Reads keys from DER key infos, OpenSSL keys and token keys into ZEPKRYKey objects, and writes
 * them back out as DER. A key takes one of two forms: an EVP_PKEY in m_pkey for RSA, DSA, EC and
 * DH, or plain bytes in m_rawPublic and m_rawPrivate for ML-DSA and ML-KEM. The DER readers look
 * at the algorithm OID first to choose the form, and ZEPKRYKeyAccess then fills in the fields. A
 * token key is the first form with m_token set: its m_pkey holds the public part alone although
 * m_private is true. Methods therefore test m_token and m_pkey before they touch the raw bytes.
 */
#include "zepkrykey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "zepkryder.h"
#include "zepkryinternal.h"
#include "zepkrypq.h"

using namespace zepkry;

namespace {

// RSA-PSS shares the type RSA and is told apart by the flag alone, and DH and DHX both become DH.
// An algorithm not listed gives NONE, which the callers turn into an exception.
ZEPKRYKeyType typeOfEVP(const EVP_PKEY* pkey, bool* rsaPss) {
    *rsaPss = false;
    if (EVP_PKEY_is_a(pkey, "RSA")) return ZEPKRYKeyType::RSA;
    if (EVP_PKEY_is_a(pkey, "RSA-PSS")) {
        *rsaPss = true;
        return ZEPKRYKeyType::RSA;
    }
    if (EVP_PKEY_is_a(pkey, "DSA")) return ZEPKRYKeyType::DSA;
    if (EVP_PKEY_is_a(pkey, "EC")) return ZEPKRYKeyType::EC;
    if (EVP_PKEY_is_a(pkey, "DH") || EVP_PKEY_is_a(pkey, "DHX")) return ZEPKRYKeyType::DH;
    return ZEPKRYKeyType::NONE;
}

// Asks OpenSSL for the private number itself: RSA keeps it under the name of its private exponent,
// the other types under the general private key name. A failed lookup counts as a public key.
bool hasPrivatePart(const EVP_PKEY* pkey, ZEPKRYKeyType type) {
    BIGNUM* bn = nullptr;
    const char* name = type == ZEPKRYKeyType::RSA ? OSSL_PKEY_PARAM_RSA_D : OSSL_PKEY_PARAM_PRIV_KEY;
    bool has = EVP_PKEY_get_bn_param(pkey, name, &bn) == 1 && bn != nullptr;
    // bn is this function's own copy of the private number, so it is wiped as well as freed. After
    // a failed lookup it is null, which BN_clear_free accepts.
    BN_clear_free(bn);
    return has;
}

// The BIT STRING of a DER SubjectPublicKeyInfo, without its unused-bits byte.
der::Span publicKeyBitsOf(const unsigned char* spki, size_t length) {
    der::Reader outer(spki, length);
    der::Reader info(outer.read(der::SEQUENCE));
    info.read(der::SEQUENCE);
    der::Span bits = info.read(der::BIT_STRING);
    info.end();
    // The first content byte counts the unused bits at the end, and a key is whole bytes, so it
    // must be 0: contents 00 04 A1 give back 04 A1. The size is tested first so that an empty
    // string is not indexed.
    if (bits.size == 0 || bits.data[0] != 0)
        ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "public key BIT STRING has unused bits");
    return der::Span{bits.data + 1, bits.size - 1};
}

// The [1] publicKey element of a version 2 key (RFC 5958), read from the
// private key info's contents after the version and algorithm: after the
// private key and its optional [0] attributes. Empty without one.
der::Span publicKeyElementOf(der::Reader info) {
    // info is passed by value, so the caller's reader stays where it was.
    info.read(der::OCTET_STRING);
    if (info.peek(der::CONTEXT_0_CONSTRUCTED)) info.read(der::CONTEXT_0_CONSTRUCTED);
    // readElement keeps the tag and length, so the span starts at the element's first byte.
    // fromPrivateKeyInfo cuts the key info at that address, and takes a null data pointer to mean
    // that there is no element.
    return info.peek(der::CONTEXT_1_PRIMITIVE) ? info.readElement() : der::Span{};
}

// The subjectPublicKey bytes of a [1] publicKey element.
der::Span publicKeyBitsOfElement(der::Span element) {
    // The [1] tag stands in place of the BIT STRING tag, so the contents still begin with the
    // unused-bits byte.
    der::Span bits = der::Reader(element).read(der::CONTEXT_1_PRIMITIVE);
    if (bits.size == 0 || bits.data[0] != 0)
        ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "public key BIT STRING has unused bits");
    return der::Span{bits.data + 1, bits.size - 1};
}

[[noreturn]] void refuseMismatch() {
    ZEPKRY_THROW(ZEPKRY_ERR_KEY_MISMATCH, "the private key info's public key is not its private key's");
}

// The public key a key info carries, read with its algorithm identifier,
// must be the private key's own.
void checkCarriedPublicKey(const EVP_PKEY* privateKey, der::Span algorithmId, der::Span bits, OSSL_LIB_CTX* lib) {
    // Builds a SubjectPublicKeyInfo out of the two pieces so that OpenSSL can decode the carried
    // key and compare it. algorithmId must include its own SEQUENCE header, because it is appended
    // as it stands. A carried key that cannot be decoded is reported as a mismatch too.
    ZEPBuffer body, spki;
    body.append(algorithmId.data, algorithmId.size);
    der::putBits(body, bits.data, bits.size);
    der::put(spki, der::SEQUENCE, body);
    const unsigned char* in = spki.data();
    PKey carried(d2i_PUBKEY_ex(nullptr, &in, static_cast<long>(spki.size()), lib, nullptr));
    if (!carried || EVP_PKEY_eq(privateKey, carried.get()) != 1) {
        // Empties OpenSSL's error queue, so that a later failure is not reported with errors left
        // over from this one.
        ERR_clear_error();
        refuseMismatch();
    }
}

// Takes the contents of the identifier without the SEQUENCE header, unlike checkCarriedPublicKey.
// Null means that the OID is not in the pq table and the key belongs to OpenSSL.
const pq::Params* pqAlgorithm(der::Span algorithmId) {
    der::Reader alg(algorithmId);
    der::Span oid = alg.read(der::OID);
    const pq::Params* p = pq::byOid(oid.data, oid.size);
    // Only identifiers found in the table must end after the OID. An RSA identifier with its NULL
    // parameter gives a null p and passes.
    if (p && !alg.atEnd()) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, std::string(p->name) + " identifier has parameters");
    return p;
}

}  // namespace

// The key stores only its type and parameter set, so the table entry is looked up again on each
// call. Other types, the empty key among them, give null.
const pq::Params* zepkry::pqParamsOf(const ZEPKRYKey& key) noexcept {
    if (key.getKeyType() != ZEPKRYKeyType::MLDSA && key.getKeyType() != ZEPKRYKeyType::MLKEM) return nullptr;
    return pq::byParameterSet(key.getKeyType(), key.getParameterSet());
}

// Takes over the caller's reference to pkey. isPrivate is stored as given, so the caller must know
// whether the private part is there.
ZEPKRYKey ZEPKRYKeyAccess::fromEVP(PKey pkey, bool isPrivate, std::shared_ptr<OSSL_LIB_CTX> lib) {
    ZEPKRYKey k;
    bool pss = false;
    ZEPKRYKeyType type = typeOfEVP(pkey.get(), &pss);
    if (type == ZEPKRYKeyType::NONE) ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "unsupported key algorithm");
    k.m_lib = std::move(lib);
    // Released only after the type check: when that throws, pkey still owns the key and frees it.
    k.m_pkey = pkey.release();
    k.m_type = type;
    k.m_rsaPss = pss;
    k.m_private = isPrivate;
    return k;
}

// Either buffer may be empty, but one that is not must have exactly the length of the parameter
// set. The private buffer alone decides m_private, so a private key without a public part is a
// valid result.
ZEPKRYKey ZEPKRYKeyAccess::fromPQ(const pq::Params& params, ZEPBuffer publicKey, ZEPBuffer privateKey,
                                  std::shared_ptr<OSSL_LIB_CTX> lib) {
    if (!publicKey.empty() && publicKey.size() != params.publicKeyLength)
        ZEPKRY_THROW(ZEPKRY_ERR_KEY, std::string(params.name) + " public key has the wrong length");
    if (!privateKey.empty() && privateKey.size() != params.privateKeyLength)
        ZEPKRY_THROW(ZEPKRY_ERR_KEY, std::string(params.name) + " private key has the wrong length");
    ZEPKRYKey k;
    k.m_lib = std::move(lib);
    k.m_type = params.type;
    k.m_parameterSet = params.parameterSet;
    k.m_private = !privateKey.empty();
    k.m_rawPublic = std::move(publicKey);
    k.m_rawPrivate = std::move(privateKey);
    k.m_rawPrivate.setSensitiveData();
    return k;
}

ZEPKRYKey::ZEPKRYKey(const ZEPKRYKey& other)
    : m_lib(other.m_lib), m_pkey(other.m_pkey), m_type(other.m_type), m_private(other.m_private),
      m_rsaPss(other.m_rsaPss), m_parameterSet(other.m_parameterSet), m_rawPublic(other.m_rawPublic),
      m_rawPrivate(other.m_rawPrivate), m_token(other.m_token) {
    // Both objects now point at the same OpenSSL key. Each one's reset() gives back one reference,
    // so the copy needs its own.
    if (m_pkey) EVP_PKEY_up_ref(m_pkey);
}

ZEPKRYKey::ZEPKRYKey(ZEPKRYKey&& other) noexcept
    : m_lib(std::move(other.m_lib)), m_pkey(other.m_pkey), m_type(other.m_type), m_private(other.m_private),
      m_rsaPss(other.m_rsaPss), m_parameterSet(other.m_parameterSet), m_rawPublic(std::move(other.m_rawPublic)),
      m_rawPrivate(std::move(other.m_rawPrivate)), m_token(std::move(other.m_token)) {
    // Must come before reset(), which would otherwise free the key this object has just taken
    // over. other ends up as an empty key.
    other.m_pkey = nullptr;
    other.reset();
}

ZEPKRYKey& ZEPKRYKey::operator=(const ZEPKRYKey& other) {
    if (this != &other) {
        // The copy is made before anything here changes, so if copying throws, this object keeps
        // its old key.
        ZEPKRYKey copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ZEPKRYKey& ZEPKRYKey::operator=(ZEPKRYKey&& other) noexcept {
    if (this != &other) {
        // Frees the old key while m_lib still holds the context it came from; assigning m_lib
        // first could destroy that context too early. The self-test above matters because reset()
        // would wipe the very key being moved.
        reset();
        m_lib = std::move(other.m_lib);
        m_pkey = other.m_pkey;
        m_type = other.m_type;
        m_private = other.m_private;
        m_rsaPss = other.m_rsaPss;
        m_parameterSet = other.m_parameterSet;
        m_rawPublic = std::move(other.m_rawPublic);
        m_rawPrivate = std::move(other.m_rawPrivate);
        m_token = std::move(other.m_token);
        other.m_pkey = nullptr;
        other.reset();
    }
    return *this;
}

ZEPKRYKey::~ZEPKRYKey() { reset(); }

// Gives back one reference, so copies of the key go on working. It leaves the state of an empty
// key and can run again on it, as it does when a moved-from object is destroyed.
void ZEPKRYKey::reset() noexcept {
    // The key goes before the context that made it.
    if (m_pkey) EVP_PKEY_free(m_pkey);
    m_pkey = nullptr;
    m_type = ZEPKRYKeyType::NONE;
    m_private = m_rsaPss = false;
    m_parameterSet = -1;
    m_rawPublic.clear();
    m_rawPrivate.clear();
    m_token.reset();
    m_lib.reset();
}

ZEPKRYKey ZEPKRYKey::fromPublicKeyInfo(const void* der, size_t length, const ZEPKRYAlgorithmFactory& factory) {
    if (!der || length == 0) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "no public key info");
    auto lib = factory.shareLibCtx();
    der::Reader outer(der, length);
    der::Span spki = outer.read(der::SEQUENCE);
    outer.end();
    der::Reader info(spki);
    const pq::Params* p = pqAlgorithm(info.read(der::SEQUENCE));
    // ML-DSA and ML-KEM keys are kept as plain bytes and do not pass through OpenSSL's decoder;
    // fromPQ checks their length.
    if (p) {
        der::Span bits = publicKeyBitsOf(static_cast<const unsigned char*>(der), length);
        return ZEPKRYKeyAccess::fromPQ(*p, ZEPBuffer(bits.data, bits.size), ZEPBuffer(), lib);
    }
    const unsigned char* in = static_cast<const unsigned char*>(der);
    PKey pkey(d2i_PUBKEY_ex(nullptr, &in, static_cast<long>(length), lib.get(), nullptr));
    if (!pkey) ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY, "public key info could not be read");
    // OpenSSL can decode more algorithms than this class holds. An Ed25519 key, for example, may
    // be read above and is then refused here as unsupported.
    return ZEPKRYKeyAccess::fromEVP(std::move(pkey), false, lib);
}

ZEPKRYKey ZEPKRYKey::fromPrivateKeyInfo(const void* der, size_t length, const ZEPKRYAlgorithmFactory& factory) {
    if (!der || length == 0) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "no private key info");
    auto lib = factory.shareLibCtx();
    der::Reader outer(der, length);
    const der::Span contents = outer.read(der::SEQUENCE);
    der::Reader info(contents);
    outer.end();
    uint64_t version = der::toUnsigned(info.read(der::INTEGER));
    // Remembers the place before the algorithm identifier, which pqAlgorithm is about to consume.
    // The OpenSSL path below needs it again, header included.
    const der::Reader afterVersion = info;
    const pq::Params* p = pqAlgorithm(info.read(der::SEQUENCE));
    if (p) {
        // The encoded number is one less than the version's name: 0 is version 1 and 1 is version
        // 2.
        if (version > 1) ZEPKRY_THROW(ZEPKRY_ERR_ENCODING, "unknown private key info version");
        der::Reader keyChoice(info.read(der::OCTET_STRING));
        der::Span expanded;
        // The outer OCTET STRING wraps a choice: an OCTET STRING with the expanded key, or a
        // SEQUENCE of seed and expanded key. A seed alone has another tag and is refused, as
        // nothing here expands it. The seed in a SEQUENCE is passed over and not kept.
        if (keyChoice.peek(der::OCTET_STRING)) {
            expanded = keyChoice.read(der::OCTET_STRING);
        } else if (keyChoice.peek(der::SEQUENCE)) {
            der::Reader both(keyChoice.read(der::SEQUENCE));
            both.read(der::OCTET_STRING);  // seed
            expanded = both.read(der::OCTET_STRING);
            both.end();
        } else {
            ZEPKRY_THROW(ZEPKRY_ERR_KEY, std::string(p->name) + " private key without its expanded form");
        }
        keyChoice.end();
        ZEPBuffer priv;
        // Marked before the key bytes go in.
        priv.setSensitiveData();
        priv.assign(expanded.data, expanded.size);
        if (info.peek(der::CONTEXT_0_CONSTRUCTED)) info.read(der::CONTEXT_0_CONSTRUCTED);  // attributes
        ZEPBuffer pub;
        if (info.peek(der::CONTEXT_1_PRIMITIVE)) {
            der::Span bits = publicKeyBitsOfElement(info.readElement());
            pub.assign(bits.data, bits.size);
        }
        info.end();
        // The comparison needs a private key of full length. One of the wrong length skips this
        // step and the next, and fromPQ then refuses it with a message about the length.
        if (!pub.empty() && priv.size() == p->privateKeyLength && !pq::publicKeyMatches(*p, pub, priv))
            refuseMismatch();
        // An expanded ML-KEM private key contains its public key: for ML-KEM-768 the 2400 bytes
        // include the 1184 public ones. For ML-DSA nothing is derived here, so without a [1]
        // element the key has no public part.
        if (pub.empty() && p->type == ZEPKRYKeyType::MLKEM && priv.size() == p->privateKeyLength)
            pub = pq::kemPublicFromPrivate(*p, priv);
        return ZEPKRYKeyAccess::fromPQ(*p, std::move(pub), std::move(priv), lib);
    }
    // OpenSSL reads no [1] publicKey: it gets the key info without it, and
    // the public key is compared with the key it reads. What this reader
    // cannot follow (BER) goes to OpenSSL as it stands.
    der::Span algorithmId, carried;
    try {
        der::Reader rest = afterVersion;
        algorithmId = rest.readElement();
        carried = publicKeyElementOf(rest);
    } catch (const ZEPKRYException&) {
        carried = {};
    }
    ZEPBuffer withoutPublicKey;
    withoutPublicKey.setSensitiveData();
    const unsigned char* in = static_cast<const unsigned char*>(der);
    size_t inLength = length;
    if (carried.data) {
        // Wraps everything before the [1] element in a new SEQUENCE header. If contents is 100
        // bytes long and the element starts at offset 66, the first 66 bytes are kept and the new
        // header says 66.
        der::put(withoutPublicKey, der::SEQUENCE, contents.data, static_cast<size_t>(carried.data - contents.data));
        in = withoutPublicKey.data();
        inLength = withoutPublicKey.size();
    }
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(inLength));
    if (!p8) ZEPKRY_THROW_SSL(ZEPKRY_ERR_ENCODING, "private key info could not be read");
    PKey pkey(EVP_PKCS82PKEY_ex(p8, lib.get(), nullptr));
    PKCS8_PRIV_KEY_INFO_free(p8);  // clears the key octets
    if (!pkey) ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY, "private key could not be read");
    // Done last because it needs the key OpenSSL has read. carried and algorithmId still point
    // into the caller's DER, not into the shortened copy.
    if (carried.data) checkCarriedPublicKey(pkey.get(), algorithmId, publicKeyBitsOfElement(carried), lib.get());
    return ZEPKRYKeyAccess::fromEVP(std::move(pkey), true, lib);
}

// The caller keeps its own reference. Whether the key is private is found by looking into it, not
// taken from the caller.
ZEPKRYKey ZEPKRYKey::fromEVP(EVP_PKEY* pkey, const ZEPKRYAlgorithmFactory& factory) {
    if (!pkey) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "no key");
    auto lib = factory.shareLibCtx();
    bool pss = false;
    ZEPKRYKeyType type = typeOfEVP(pkey, &pss);
    if (type == ZEPKRYKeyType::NONE) ZEPKRY_THROW(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "unsupported key algorithm");
    bool priv = hasPrivatePart(pkey, type);
    // Adds the reference that the PKey below will own. The type is checked first, so a refusal
    // leaves the count unchanged.
    EVP_PKEY_up_ref(pkey);
    return ZEPKRYKeyAccess::fromEVP(PKey(pkey), priv, lib);
}

ZEPKRYKey ZEPKRYKey::fromToken(std::shared_ptr<const ZEPKRYTokenKey> tokenKey, EVP_PKEY* publicKey,
                               const ZEPKRYAlgorithmFactory& factory) {
    if (!tokenKey || !publicKey) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "a token key needs its token side and its public key");
    ZEPKRYKey k = fromEVP(publicKey, factory);
    // getPublicKey relies on this: for a token key it hands on m_pkey as the public part without
    // removing anything.
    if (k.m_private) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "the public part of a token key holds a private key");
    k.m_private = true;
    k.m_token = std::move(tokenKey);
    return k;
}

bool ZEPKRYKey::hasPublic() const noexcept {
    if (m_pkey) return true;
    return !m_rawPublic.empty();
}

ZEPBuffer ZEPKRYKey::getPublicKeyInfo() const {
    if (isEmpty()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "empty key");
    if (m_pkey) {
        unsigned char* out = nullptr;
        int n = i2d_PUBKEY(m_pkey, &out);
        if (n <= 0) ZEPKRY_THROW_SSL(ZEPKRY_ERR_ENCODING, "public key info could not be written");
        return takeOpenSSLBytes(out, static_cast<size_t>(n), false);
    }
    if (m_rawPublic.empty()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "the key has no public part");
    // Not null here, since only fromPQ fills m_rawPublic. The identifier is written as an OID
    // without parameters, the only form pqAlgorithm accepts for these keys.
    const pq::Params* p = pqParamsOf(*this);
    ZEPBuffer alg, body, out;
    der::put(alg, der::OID, p->oid, p->oidLength);
    der::put(body, der::SEQUENCE, alg);
    der::putBits(body, m_rawPublic.data(), m_rawPublic.size());
    der::put(out, der::SEQUENCE, body);
    return out;
}

ZEPBuffer ZEPKRYKey::getPrivateKeyInfo() const {
    if (!m_private) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "not a private key");
    // Has to precede the m_pkey branch, because a token key's m_pkey has no private part to
    // encode. An empty key was already stopped above, as its m_private is false.
    if (m_token)
        ZEP_THROW(ZEPPKCS11Exception, ZEPP11_ERR_OBJECT, "a token key never leaves its token: " + m_token->describe());
    if (m_pkey) {
        OSSL_ENCODER_CTX* ectx =
            OSSL_ENCODER_CTX_new_for_pkey(m_pkey, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr);
        unsigned char* out = nullptr;
        size_t n = 0;
        // OpenSSL returns a context even when no encoder fits the key, so the number of encoders
        // is tested as well.
        bool ok = ectx && OSSL_ENCODER_CTX_get_num_encoders(ectx) > 0 && OSSL_ENCODER_to_data(ectx, &out, &n) == 1;
        OSSL_ENCODER_CTX_free(ectx);
        if (!ok) ZEPKRY_THROW_SSL(ZEPKRY_ERR_ENCODING, "private key info could not be written");
        return takeOpenSSLBytes(out, n, true);
    }
    const pq::Params* p = pqParamsOf(*this);
    ZEPBuffer alg, algId, inner, body, out;
    inner.setSensitiveData();
    body.setSensitiveData();
    out.setSensitiveData();
    der::put(alg, der::OID, p->oid, p->oidLength);
    der::put(algId, der::SEQUENCE, alg);
    ZEPBuffer expanded;
    expanded.setSensitiveData();
    // The inner OCTET STRING is the expanded form that fromPrivateKeyInfo looks for inside the
    // outer one. Version 0 is written, with no seed and no public key, so an ML-DSA key read back
    // from this has no public part, while ML-KEM gets its own derived again.
    der::put(expanded, der::OCTET_STRING, m_rawPrivate);
    der::putUnsigned(body, 0);
    body.append(algId);
    der::put(body, der::OCTET_STRING, expanded);
    der::put(out, der::SEQUENCE, body);
    return out;
}

// A raw key is its own bit string. For an OpenSSL key the whole key info is encoded and then
// unwrapped, which gives the point for EC and the DER of modulus and exponent for RSA.
ZEPBuffer ZEPKRYKey::getPublicKeyBits() const {
    if (!m_pkey && !m_rawPublic.empty()) return m_rawPublic;
    ZEPBuffer spki = getPublicKeyInfo();
    der::Span bits = publicKeyBitsOf(spki.data(), spki.size());
    return ZEPBuffer(bits.data, bits.size);
}

ZEPKRYKey ZEPKRYKey::getPublicKey() const {
    if (isEmpty()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "empty key");
    if (m_pkey) {
        if (!m_private) return *this;
        if (m_token) {
            // The OpenSSL key is the public part already.
            ZEPKRYKey pub(*this);
            pub.m_private = false;
            pub.m_token.reset();
            return pub;
        }
        // The OpenSSL key may be shared with copies, so its private part is not removed in place.
        // Writing the public half out and reading it back gives a separate key without one.
        unsigned char* out = nullptr;
        int n = i2d_PUBKEY(m_pkey, &out);
        if (n <= 0) ZEPKRY_THROW_SSL(ZEPKRY_ERR_ENCODING, "public key info could not be written");
        // Decoding moves this pointer forward, while out must keep the address that OPENSSL_free
        // needs.
        const unsigned char* in = out;
        PKey pub(d2i_PUBKEY_ex(nullptr, &in, n, m_lib.get(), nullptr));
        OPENSSL_free(out);
        if (!pub) ZEPKRY_THROW_SSL(ZEPKRY_ERR_KEY, "public key could not be read");
        return ZEPKRYKeyAccess::fromEVP(std::move(pub), false, m_lib);
    }
    if (m_rawPublic.empty()) ZEPKRY_THROW(ZEPKRY_ERR_KEY, "the key has no public part");
    return ZEPKRYKeyAccess::fromPQ(*pqParamsOf(*this), m_rawPublic, ZEPBuffer(), m_lib);
}

unsigned ZEPKRYKey::getSizeInBits() const noexcept {
    if (m_pkey) {
        int bits = EVP_PKEY_get_bits(m_pkey);
        return bits > 0 ? static_cast<unsigned>(bits) : 0;
    }
    const pq::Params* p = pqParamsOf(*this);
    // The size of an ML-DSA or ML-KEM key is the length of its public key: 1184 bytes for
    // ML-KEM-768 give 9472. An empty key gives 0.
    return p ? static_cast<unsigned>(p->publicKeyLength * 8) : 0;
}

std::string ZEPKRYKey::getCurveName() const {
    if (m_type != ZEPKRYKeyType::EC || !m_pkey) return {};
    char name[80];
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(m_pkey, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1)
        return {};
    // OpenSSL's own name is turned into the NIST one where there is one: prime256v1 becomes P-256,
    // while brainpoolP256r1 stays as it is.
    int nid = OBJ_txt2nid(name);
    const char* nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
    return nist ? std::string(nist) : std::string(name, len);
}

std::string ZEPKRYKey::getAlgorithmName() const {
    switch (m_type) {
        case ZEPKRYKeyType::NONE: return "";
        case ZEPKRYKeyType::RSA: return m_rsaPss ? "RSA-PSS" : "RSA";
        case ZEPKRYKeyType::DSA: return "DSA";
        case ZEPKRYKeyType::DH: return "DH";
        case ZEPKRYKeyType::EC: return "EC";
        case ZEPKRYKeyType::MLDSA:
        case ZEPKRYKeyType::MLKEM: {
            const pq::Params* p = pqParamsOf(*this);
            return p ? p->name : "";
        }
    }
    return "";
}

// Gives, for example, "RSA 3072" or "EC P-256". ML-DSA and ML-KEM show just their table name,
// without a size.
std::string ZEPKRYKey::dumpAlgorithm() const {
    switch (m_type) {
        case ZEPKRYKeyType::NONE: return "none";
        case ZEPKRYKeyType::EC: return "EC " + getCurveName();
        case ZEPKRYKeyType::MLDSA:
        case ZEPKRYKeyType::MLKEM: return getAlgorithmName();
        default: return getAlgorithmName() + " " + std::to_string(getSizeInBits());
    }
}

// Only public parts are compared, so a private key equals the public key of its pair.
bool ZEPKRYKey::equalsPublic(const ZEPKRYKey& other) const {
    if (isEmpty() || other.isEmpty() || m_type != other.m_type) return false;
    // EVP_PKEY_eq also has negative results for keys it cannot compare, hence the test for exactly
    // 1.
    if (m_pkey && other.m_pkey) return EVP_PKEY_eq(m_pkey, other.m_pkey) == 1;
    if (m_pkey || other.m_pkey) return false;
    // Raw keys without a public part are equal to nothing, not even to themselves.
    return m_parameterSet == other.m_parameterSet && !m_rawPublic.empty() && m_rawPublic == other.m_rawPublic;
}

// Reads the key in full just to measure it, so it throws on whatever fromPrivateKeyInfo refuses.
unsigned ZEPKRYUtility::getKeySizeInBits(const void* privateKeyInfoDer, size_t length,
                                         const ZEPKRYAlgorithmFactory& factory) {
    return ZEPKRYKey::fromPrivateKeyInfo(privateKeyInfoDer, length, factory).getSizeInBits();
}
