// Reading PKCS #12 bytes into ZEPP12Contents.
#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <memory>
#include <vector>

#include "zepkryfactory.h"
#include "zepp12codec.h"
#include "zepp12der.h"
#include "zepp12internal.h"
#include "zeppasswordencryptor.h"

using namespace zepp12;

namespace {

struct P12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
// pop_free releases the elements as well as the stack, so no PKCS7 taken from the stack may be
// used after it is gone.
struct P7StackFree {
    void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagStackFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
using BagStack = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagStackFree>;
struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct MdFree {
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};

// DER made by OpenSSL; wiped, as it may hold a key in clear.
class SslDer {
public:
    SslDer() = default;
    // The wipe covers m_length bytes, so setLength must follow the i2d call that filled the
    // buffer.
    ~SslDer() {
        if (m_data) OPENSSL_clear_free(m_data, m_length);
    }
    // The object owns the OpenSSL allocation; a copy would free it a second time.
    SslDer(const SslDer&) = delete;
    SslDer& operator=(const SslDer&) = delete;
    // Given to an i2d function while m_data is still null, which makes OpenSSL allocate the buffer
    // itself.
    unsigned char** out() { return &m_data; }
    // i2d functions report failure with a negative number; it is stored as length 0 so that it
    // cannot turn into a huge size_t.
    void setLength(int n) { m_length = n > 0 ? static_cast<size_t>(n) : 0; }
    const unsigned char* data() const { return m_data; }
    size_t size() const { return m_length; }

private:
    unsigned char* m_data = nullptr;
    size_t m_length = 0;
};

// Digests that let a MAC count towards the strong format code. SHA-1 and any digest not listed
// give false, and run then reports the older format.
bool isSha2(int nid) {
    switch (nid) {
        case NID_sha224:
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
        case NID_sha512_224:
        case NID_sha512_256:
            return true;
        default:
            return false;
    }
}

// The buffer is marked sensitive before the bytes go in, so they are not held in an unmarked
// buffer first.
ZEPBuffer sensitiveCopy(const unsigned char* data, size_t length) {
    ZEPBuffer out;
    out.setSensitiveData();
    out.assign(data, length);
    return out;
}

// The single-element value of a certBag or crlBag: {type OID, [0] {OCTET STRING}}.
bool readTypedOctets(const DerItem& bagValue, std::string& type, DerItem& octets) {
    if (bagValue.tag != TAG_SEQUENCE) return false;
    DerChildren c(bagValue);
    DerItem oid, wrapper;
    // Exactly two elements are accepted, the type and the [0] wrapper. The tag of what the wrapper
    // holds is left to the caller, which needs an OCTET STRING just for the types it knows.
    if (!c.next(oid) || !c.next(wrapper) || !c.atEnd() || wrapper.tag != TAG_CONTEXT0) return false;
    type = oidText(oid);
    DerChildren w(wrapper);
    return !type.empty() && w.next(octets) && w.atEnd();
}

// One pass over one PKCS #12 input. run checks the structure, lets the MAC choose a password from
// the candidates, then sends the safes through readBags and readBag, which append to m_contents.
// The password choice, the bag count and the PBES2 verdict are members because they span all safes
// and nested bags.
class Reader {
public:
    Reader(const ZEPP12Options& options, std::vector<Pass> candidates)
        : m_ctx(options.libCtx), m_propq(options.propertyQuery), m_candidates(std::move(candidates)) {}

    ZEPP12Contents run(const unsigned char* data, size_t length, const ZEPP12Options& options,
                       ZEPP12ReadInfo* info);

private:
    void readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth);
    void readBag(const PKCS12_SAFEBAG* bag, int depth);
    void readAttributes(const DerItem& set, ZEPP12Bag& bag);
    ZEPBuffer decrypt(const X509_ALGOR* algorithm, const ASN1_OCTET_STRING* in, const char* what);
    bool tryDecrypt(const Pass& pass, const X509_ALGOR* algorithm, const ASN1_OCTET_STRING* in,
                    ZEPBuffer& out);
    bool macMatches(const Pass& pass, const EVP_MD* md, const ASN1_OCTET_STRING* salt, int iterations,
                    const DerItem& content, const ASN1_OCTET_STRING* expected);
    // Called before the matching decryption. The verdict can go from true to false but not back:
    // one algorithm that is not PBES2 settles the format code for the whole input.
    void notePbe(const X509_ALGOR* algorithm) {
        bool pbes2 = false;
        checkPbe(algorithm, m_ctx, m_propq, pbes2);
        m_allPbes2 = m_allPbes2 && pbes2;
    }

    OSSL_LIB_CTX* m_ctx;
    const char* m_propq;
    std::vector<Pass> m_candidates;
    // Meaningful once m_passChosen is true; until then decrypt still goes through the candidates.
    Pass m_pass;
    bool m_passChosen = false;
    bool m_allPbes2 = true;
    // Counts over all safes and nesting levels, wrappers included, so splitting bags among many
    // safes does not get round the limit.
    size_t m_bagCount = 0;
    ZEPP12Contents m_contents;
};

bool Reader::tryDecrypt(const Pass& pass, const X509_ALGOR* algorithm, const ASN1_OCTET_STRING* in,
                        ZEPBuffer& out) {
    unsigned char* plain = nullptr;
    int plainLength = 0;
    // The 0 selects decryption. A failure is an ordinary outcome here, as a wrong candidate
    // usually breaks the padding, so the error queue is cleared and the caller decides what false
    // means.
    if (!PKCS12_pbe_crypt_ex(algorithm, pass.text, pass.length, in->data, in->length, &plain, &plainLength,
                             0, m_ctx, m_propq)) {
        ERR_clear_error();
        return false;
    }
    // The plaintext moves into a sensitive buffer, and OpenSSL's own copy is wiped as it is freed.
    out = sensitiveCopy(plain, static_cast<size_t>(plainLength));
    OPENSSL_clear_free(plain, static_cast<size_t>(plainLength));
    return true;
}

// Decrypts with the password the MAC chose or, without MAC, with the first
// candidate that decrypts.
ZEPBuffer Reader::decrypt(const X509_ALGOR* algorithm, const ASN1_OCTET_STRING* in, const char* what) {
    ZEPBuffer out;
    if (!in || in->length <= 0) fail(ZEPP12_ERR_DAMAGED, std::string("empty encrypted ") + what);
    // Once a password is chosen, the other candidates are not tried again, so one input is read
    // under one password throughout.
    if (m_passChosen) {
        if (!tryDecrypt(m_pass, algorithm, in, out))
            fail(ZEPP12_ERR_PASSWORD, std::string(what) + " does not decrypt under the password");
        return out;
    }
    for (const Pass& candidate : m_candidates) {
        if (tryDecrypt(candidate, algorithm, in, out)) {
            // The first success fixes the password for the rest of the input: if an encrypted safe
            // opens with the empty password, a shrouded key inside it is tried with that password
            // alone.
            m_pass = candidate;
            m_passChosen = true;
            return out;
        }
    }
    fail(ZEPP12_ERR_PASSWORD, std::string(what) + " does not decrypt: wrong password");
}

bool Reader::macMatches(const Pass& pass, const EVP_MD* md, const ASN1_OCTET_STRING* salt, int iterations,
                        const DerItem& content, const ASN1_OCTET_STRING* expected) {
    // The derived key is as long as the digest output, for example 32 bytes for SHA-256.
    // EVP_MAX_MD_SIZE bounds both arrays for whatever digest was fetched.
    int size = EVP_MD_get_size(md);
    unsigned char key[EVP_MAX_MD_SIZE];
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLength = 0;
    bool ok = PKCS12_key_gen_utf8_ex(pass.text, pass.length, salt->data, salt->length, PKCS12_MAC_ID,
                                     iterations, size, key, md, m_ctx, m_propq) == 1 &&
              EVP_Q_mac(m_ctx, "HMAC", m_propq, EVP_MD_get0_name(md), nullptr, key,
                        static_cast<size_t>(size), content.content, content.length, mac, sizeof mac,
                        &macLength) != nullptr;
    // Wiped before the result is looked at, so that the failure path does not leave the key on the
    // stack.
    OPENSSL_cleanse(key, sizeof key);
    // A MAC that cannot be computed is an error of its own, not a mismatch; otherwise it would be
    // reported as a wrong password.
    if (!ok) failSsl(ZEPKRY_ERR_DIGEST, "MAC could not be computed");
    // The lengths are compared first, so that CRYPTO_memcmp stays within both buffers; its running
    // time does not depend on where the bytes differ.
    return macLength == static_cast<size_t>(expected->length) &&
           CRYPTO_memcmp(mac, expected->data, macLength) == 0;
}

// Sorts the attributes of one bag: friendlyName and localKeyId go into their own fields,
// everything else is kept as complete DER in bag.attributes.
void Reader::readAttributes(const DerItem& set, ZEPP12Bag& bag) {
    DerChildren attributes(set);
    DerItem attribute;
    while (attributes.next(attribute)) {
        if (attribute.tag != TAG_SEQUENCE) fail(ZEPP12_ERR_DAMAGED, "malformed bag attribute");
        DerChildren parts(attribute);
        DerItem oid, values, value;
        if (!parts.next(oid) || !parts.next(values) || !parts.atEnd() || oid.tag != TAG_OID ||
            values.tag != TAG_SET)
            fail(ZEPP12_ERR_DAMAGED, "malformed bag attribute");
        std::string type = oidText(oid);
        DerChildren valueList(values);
        // True for exactly one value. An empty or multi-valued set fails the test, and the
        // attribute is then kept as raw DER.
        bool single = valueList.next(value) && valueList.atEnd();
        // The first friendlyName wins. A second one, one of another string type, or one whose
        // BMPString does not convert falls through to the raw attributes and is not lost.
        if (single && type == OID_FRIENDLY_NAME && !bag.friendlyName && value.tag == TAG_BMPSTRING) {
            std::string name;
            if (bmpToUtf8(value.content, value.length, name)) {
                bag.friendlyName = std::move(name);
                continue;
            }
        }
        if (single && type == OID_LOCAL_KEY_ID && !bag.localKeyId && value.tag == TAG_OCTET_STRING) {
            bag.localKeyId = ZEPBuffer(value.content, value.length);
            continue;
        }
        bag.attributes.emplace_back(attribute.start, attribute.total());
    }
    // The loop has to stop at the end of the set; octets left over mean a broken element.
    if (!attributes.atEnd()) fail(ZEPP12_ERR_DAMAGED, "malformed bag attributes");
}

void Reader::readBag(const PKCS12_SAFEBAG* bag, int depth) {
    // The increment comes first, so exactly ZEPP12_MAX_BAGS bags are accepted and the next one
    // fails.
    if (++m_bagCount > ZEPP12_MAX_BAGS) fail(ZEPP12_ERR_LIMIT, "too many bags");
    int nid = PKCS12_SAFEBAG_get_nid(bag);
    if (nid == NID_safeContentsBag) {
        // Nested contents are flattened; the wrapper's own attributes are dropped.
        if (depth + 1 > ZEPP12_MAX_NESTING) fail(ZEPP12_ERR_LIMIT, "safe contents nested too deep");
        // The nested bags are appended to m_contents at this point, so they take the wrapper's
        // place in the order. Top-level bags have depth 0, and those in a wrapper at depth 0 have
        // depth 1.
        readBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
        return;
    }

    // The bag is encoded again so that its value and attributes can be cut out as DER. The
    // DerItems below point into this buffer, which must stay alive until readAttributes has run.
    SslDer der;
    der.setLength(i2d_PKCS12_SAFEBAG(bag, der.out()));
    DerItem safeBag, oid, wrapper, value, set;
    if (!der.data() || !derReadOne(der.data(), der.size(), safeBag) || safeBag.tag != TAG_SEQUENCE)
        fail(ZEPP12_ERR_DAMAGED, "malformed bag");
    DerChildren parts(safeBag);
    if (!parts.next(oid) || !parts.next(wrapper) || wrapper.tag != TAG_CONTEXT0)
        fail(ZEPP12_ERR_DAMAGED, "malformed bag");
    DerChildren inner(wrapper);
    if (!inner.next(value) || !inner.atEnd()) fail(ZEPP12_ERR_DAMAGED, "malformed bag value");
    // The attribute set is optional. If present it must be a SET, and nothing may follow it.
    bool hasAttributes = parts.next(set);
    if (!parts.atEnd() || (hasAttributes && set.tag != TAG_SET)) fail(ZEPP12_ERR_DAMAGED, "malformed bag");

    ZEPP12Bag out;
    switch (nid) {
        case NID_keyBag: {
            // start and total() cover tag, length and content, so the stored value is the whole
            // PrivateKeyInfo, the same form the shrouded case produces.
            out = ZEPP12Bag(ZEPP12BagKind::KEY, sensitiveCopy(value.start, value.total()));
            break;
        }
        case NID_pkcs8ShroudedKeyBag: {
            const X509_ALGOR* algorithm = nullptr;
            const ASN1_OCTET_STRING* encrypted = nullptr;
            const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag);
            if (!sig) fail(ZEPP12_ERR_DAMAGED, "malformed shrouded key bag");
            X509_SIG_get0(sig, &algorithm, &encrypted);
            notePbe(algorithm);
            ZEPBuffer plain = decrypt(algorithm, encrypted, "key");
            const unsigned char* q = plain.data();
            std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
                d2i_PKCS8_PRIV_KEY_INFO(nullptr, &q, static_cast<long>(plain.size())));
            // The plaintext must be one PrivateKeyInfo with nothing after it; d2i leaves q at the
            // first byte it did not consume.
            if (!p8 || q != plain.data() + plain.size()) {
                ERR_clear_error();
                fail(ZEPP12_ERR_DAMAGED, "decrypted key is not a PrivateKeyInfo");
            }
            ZEPBuffer key;
            key.setSensitiveData();
            key.resize(static_cast<size_t>(i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr)));
            // OpenSSL moves this pointer past what it writes, so it gets a copy and not the
            // buffer's own address.
            unsigned char* w = key.data();
            if (key.empty() || i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &w) <= 0)
                fail(ZEPP12_ERR_DAMAGED, "key could not be encoded");
            out = ZEPP12Bag(ZEPP12BagKind::KEY, std::move(key));
            // The stored value is now in clear; this flag keeps the fact that the key was
            // encrypted in its bag.
            out.shrouded = true;
            break;
        }
        case NID_certBag:
        case NID_crlBag: {
            std::string type;
            DerItem octets, element;
            if (!readTypedOctets(value, type, octets)) fail(ZEPP12_ERR_DAMAGED, "malformed certificate bag");
            // Stays OTHER for a certificate or CRL type that is not recognised. Such a bag is
            // kept, not refused.
            ZEPP12BagKind kind = ZEPP12BagKind::OTHER;
            if (nid == NID_certBag && type == OID_X509_CERTIFICATE) kind = ZEPP12BagKind::CERTIFICATE;
            else if (nid == NID_certBag &&
                     (type == ZEPP12_OID_REQUEST_CERT_TYPE || type == ZEPP12_OID_REQUEST_CERT_TYPE_UUID))
                kind = ZEPP12BagKind::REQUEST;
            else if (nid == NID_crlBag && type == OID_X509_CRL) kind = ZEPP12BagKind::CRL;
            if (kind == ZEPP12BagKind::OTHER) {
                // The whole typed value is stored, with its inner type OID, since the kind alone
                // no longer tells what it is.
                out = ZEPP12Bag(kind, ZEPBuffer(value.start, value.total()));
                out.bagType = nid == NID_certBag ? OID_CERT_BAG : OID_CRL_BAG;
                break;
            }
            if (octets.tag != TAG_OCTET_STRING || !derReadOne(octets.content, octets.length, element) ||
                element.tag != TAG_SEQUENCE)
                fail(ZEPP12_ERR_DAMAGED, "malformed certificate in bag");
            // For the known types just the contents of the OCTET STRING are stored, which is the
            // bare DER certificate, request or CRL without the bag's wrapping.
            out = ZEPP12Bag(kind, ZEPBuffer(octets.content, octets.length));
            break;
        }
        case NID_secretBag:
            // The content of a secret bag is not interpreted, so all of it is treated as
            // sensitive.
            out = ZEPP12Bag(ZEPP12BagKind::SECRET, sensitiveCopy(value.start, value.total()));
            break;
        default: {
            out = ZEPP12Bag(ZEPP12BagKind::OTHER, ZEPBuffer(value.start, value.total()));
            // An unknown bag type is carried along under its OID text; without that text the value
            // could not be identified later.
            out.bagType = oidText(oid);
            if (out.bagType.empty()) fail(ZEPP12_ERR_DAMAGED, "malformed bag type");
            break;
        }
    }
    // Has to come after the switch, whose cases assign a new bag to out and would drop attributes
    // read earlier.
    if (hasAttributes) readAttributes(set, out);
    m_contents.bags.push_back(std::move(out));
}

// Used for the top level by run and for nested contents by readBag. An empty stack is valid and
// adds nothing; a null one is an error.
void Reader::readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    if (!bags) fail(ZEPP12_ERR_DAMAGED, "missing safe contents");
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) readBag(sk_PKCS12_SAFEBAG_value(bags, i), depth);
}

// Works from the outside in: parse the PFX, check the safes that can be read without a password,
// verify the MAC, and then decrypt and read bags. No bag is read before the MAC has matched or its
// absence has been allowed.
ZEPP12Contents Reader::run(const unsigned char* data, size_t length, const ZEPP12Options& options,
                           ZEPP12ReadInfo* info) {
    const unsigned char* p = data;
    std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(length)));
    // d2i_PKCS12 stops after one structure and advances p, so p short of the end means trailing
    // bytes, which are refused.
    if (!p12 || p != data + length) {
        ERR_clear_error();
        fail(ZEPP12_ERR_DAMAGED, p12 ? "bytes after the PKCS #12 data" : "not PKCS #12 data");
    }

    // Version, integrity mode and the MAC-protected octets, from the DER.
    SslDer der;
    der.setLength(i2d_PKCS12(p12.get(), der.out()));
    DerItem pfx, version, authSafe, contentType, wrapper, octets;
    if (!der.data() || !derReadOne(der.data(), der.size(), pfx)) fail(ZEPP12_ERR_DAMAGED, "malformed PFX");
    DerChildren top(pfx);
    if (!top.next(version) || version.tag != TAG_INTEGER || !top.next(authSafe) || authSafe.tag != TAG_SEQUENCE)
        fail(ZEPP12_ERR_DAMAGED, "malformed PFX");
    // Version 3 is encoded as 02 01 03: one content octet with the value 3. Any other length or
    // value is reported as unsupported, not as damage.
    if (version.length != 1 || version.content[0] != 3)
        fail(ZEP_ERR_UNSUPPORTED, "PFX version other than 3");
    DerChildren content(authSafe);
    if (!content.next(contentType)) fail(ZEPP12_ERR_DAMAGED, "malformed PFX content");
    std::string type = oidText(contentType);
    // Signed data carries a signature in place of the password MAC; it is tested before the
    // general type check so that it gets its own error code.
    if (type == OID_SIGNED_DATA) fail(ZEPP12_ERR_NO_INTEGRITY, "public-key integrity mode is not supported");
    if (type != OID_DATA || !content.next(wrapper) || wrapper.tag != TAG_CONTEXT0)
        fail(ZEPP12_ERR_DAMAGED, "malformed PFX content");
    DerChildren w(wrapper);
    // The MAC is computed over the contents of this OCTET STRING, without its tag and length, so
    // octets.content is what macMatches hashes. It points into der.
    if (!w.next(octets) || octets.tag != TAG_OCTET_STRING) fail(ZEPP12_ERR_DAMAGED, "malformed PFX content");

    // The structure of everything readable without the password.
    std::unique_ptr<STACK_OF(PKCS7), P7StackFree> safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) {
        ERR_clear_error();
        fail(ZEPP12_ERR_DAMAGED, "malformed authenticated safe");
    }
    int safeCount = sk_PKCS7_num(safes.get());
    if (safeCount < 0 || static_cast<size_t>(safeCount) > ZEPP12_MAX_BAGS) fail(ZEPP12_ERR_LIMIT, "too many safes");
    // One slot for each safe, left empty for an encrypted one. With an encrypted safe followed by
    // a plain one, slot 0 is null and slot 1 holds a stack, and the last loop tells them apart by
    // that.
    std::vector<BagStack> plainSafes(static_cast<size_t>(safeCount));
    for (int i = 0; i < safeCount; ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
        int nid = OBJ_obj2nid(p7->type);
        if (nid == NID_pkcs7_data) {
            plainSafes[static_cast<size_t>(i)].reset(PKCS12_unpack_p7data(p7));
            if (!plainSafes[static_cast<size_t>(i)]) {
                ERR_clear_error();
                fail(ZEPP12_ERR_DAMAGED, "malformed safe contents");
            }
        } else if (nid == NID_pkcs7_encrypted) {
            // The last loop follows these pointers without testing them again, so they must be
            // checked here.
            if (!p7->d.encrypted || !p7->d.encrypted->enc_data || !p7->d.encrypted->enc_data->enc_data)
                fail(ZEPP12_ERR_DAMAGED, "malformed encrypted safe");
            // The encryption algorithms of the safes are examined before any password work is
            // done.
            notePbe(p7->d.encrypted->enc_data->algorithm);
        } else if (nid == NID_pkcs7_enveloped) {
            fail(ZEP_ERR_UNSUPPORTED, "public-key privacy mode is not supported");
        } else {
            fail(ZEPP12_ERR_DAMAGED, "unknown safe type");
        }
    }

    // The MAC picks the password.
    ZEPP12ReadInfo found;
    if (PKCS12_mac_present(p12.get())) {
        const ASN1_OCTET_STRING *mac = nullptr, *salt = nullptr;
        const X509_ALGOR* macAlgorithm = nullptr;
        const ASN1_INTEGER* iter = nullptr;
        PKCS12_get0_mac(&mac, &macAlgorithm, &salt, &iter, p12.get());
        // The count is optional in the MAC data and defaults to 1.
        int64_t iterations = 1;
        if (iter && (ASN1_INTEGER_get_int64(&iterations, iter) != 1 || iterations < 1)) {
            ERR_clear_error();
            fail(ZEPP12_ERR_DAMAGED, "bad MAC iteration count");
        }
        // Tested before the first derivation, because each candidate tried costs this many rounds.
        // The value is narrowed to int further down.
        if (iterations > ZEPKRY_MAX_ITERATIONS) fail(ZEPP12_ERR_LIMIT, "MAC iteration count beyond the limit");
        if (!mac || !salt || !macAlgorithm) fail(ZEPP12_ERR_DAMAGED, "malformed MAC");
        const ASN1_OBJECT* object = nullptr;
        // The algorithm identifier of the MAC names the digest; HMAC is implied by the format.
        X509_ALGOR_get0(&object, nullptr, nullptr, macAlgorithm);
        int mdNid = OBJ_obj2nid(object);
        const char* mdName = mdNid != NID_undef ? OBJ_nid2sn(mdNid) : nullptr;
        std::unique_ptr<EVP_MD, MdFree> md(mdName ? EVP_MD_fetch(m_ctx, mdName, m_propq) : nullptr);
        if (!md || EVP_MD_get_size(md.get()) <= 0) {
            ERR_clear_error();
            fail(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "MAC algorithm not supported");
        }
        // A shortened MAC is not accepted: with SHA-256 it must have all 32 octets.
        if (mac->length != EVP_MD_get_size(md.get())) fail(ZEPP12_ERR_DAMAGED, "MAC of the wrong length");
        for (const Pass& candidate : m_candidates) {
            if (macMatches(candidate, md.get(), salt, static_cast<int>(iterations), octets, mac)) {
                m_pass = candidate;
                m_passChosen = true;
                break;
            }
        }
        if (!m_passChosen) fail(ZEPP12_ERR_PASSWORD, "MAC does not verify: wrong password");
        found.macPresent = true;
        found.macDigest = EVP_MD_get0_name(md.get());
        found.macIterations = iterations;
        // A MAC with SHA-1 makes the input count as older even if all its encryption is PBES2.
        m_allPbes2 = m_allPbes2 && isSha2(mdNid);
    } else if (!options.allowMissingMac) {
        fail(ZEPP12_ERR_NO_INTEGRITY, "PKCS #12 data without MAC");
    } else {
        // Without a MAC the input is not reported as strong, whatever its encryption.
        m_allPbes2 = false;
    }

    // Safes are read in file order, plain and encrypted alike, so m_contents.bags follows the
    // input. A plain safe can still need the password for its shrouded keys.
    for (int i = 0; i < safeCount; ++i) {
        if (plainSafes[static_cast<size_t>(i)]) {
            readBags(plainSafes[static_cast<size_t>(i)].get(), 0);
            continue;
        }
        PKCS7_ENC_CONTENT* enc = sk_PKCS7_value(safes.get(), i)->d.encrypted->enc_data;
        ZEPBuffer plain = decrypt(enc->algorithm, enc->enc_data, "safe contents");
        const unsigned char* q = plain.data();
        BagStack bags(reinterpret_cast<STACK_OF(PKCS12_SAFEBAG)*>(
            ASN1_item_d2i(nullptr, &q, static_cast<long>(plain.size()), ASN1_ITEM_rptr(PKCS12_SAFEBAGS))));
        // Decryption may succeed by padding alone, so the result must also parse as safe contents
        // and be used up to its last byte.
        if (!bags || q != plain.data() + plain.size()) {
            ERR_clear_error();
            fail(ZEPP12_ERR_DAMAGED, "decrypted safe contents are malformed");
        }
        readBags(bags.get(), 0);
    }

    // Set after all bags are read, because a shrouded key found in the loop above can still clear
    // m_allPbes2.
    found.formatCode = m_allPbes2 ? ZEPP12_FORMAT_STRONG : ZEPP12_FORMAT_OLDER;
    // True when the null password was the one that worked. It stays false for the empty password,
    // and also when nothing needed a password.
    found.passwordAbsent = m_passChosen && !m_pass.text;
    if (info) *info = found;
    // Moves the result out of the reader, which is why a Reader serves for one run.
    return std::move(m_contents);
}

}  // namespace

ZEPP12Contents ZEPP12Codec::decode(const void* data, size_t length, const ZEPBuffer* password,
                                   const ZEPP12Options& options, ZEPP12ReadInfo* info) {
    if (!data && length) fail(ZEP_ERR_BAD_ARGUMENT, "no PKCS #12 data");
    if (length > ZEPP12_MAX_INPUT) fail(ZEPP12_ERR_LIMIT, "PKCS #12 data too large");
    if (length == 0) fail(ZEPP12_ERR_DAMAGED, "empty PKCS #12 data");
    // Declared at this level so that it outlives the reader, as a Pass holds a pointer and a
    // length, not the characters.
    ZEPBuffer storage;
    Pass given = makePass(password, storage);
    static const char kEmpty[] = "";
    Pass empty{kEmpty, 0};
    std::vector<Pass> candidates;
    // PKCS #12 derives different keys from no password (no octets) and from an empty one (the two
    // zero octets of the terminator), and writers differ in which they use. Each is therefore
    // tried after the other, the caller's own form first. A password with characters is the sole
    // candidate.
    if (!given.text) candidates = {given, empty};
    else if (given.length == 0) candidates = {given, Pass{}};
    else candidates = {given};
    Reader reader(options, std::move(candidates));
    ZEPP12Contents contents = reader.run(static_cast<const unsigned char*>(data), length, options, info);
    // Drops errors queued on the way to a successful result, so that they are not taken for those
    // of a later OpenSSL call.
    ERR_clear_error();
    return contents;
}

ZEPP12Contents ZEPP12Codec::decode(const void* data, size_t length, const ZEPPasswordEncryptor& encryptor,
                                   const ZEPP12Options& options, ZEPP12ReadInfo* info) {
    // Passes null, not an empty buffer, so that the absent form is tried first.
    if (!encryptor.hasPassword()) return decode(data, length, nullptr, options, info);
    ZEPFastBuffer password = encryptor.getPassword();
    return decode(data, length, &password, options, info);
}
