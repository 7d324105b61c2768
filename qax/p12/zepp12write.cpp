// Writing ZEPP12Contents as PKCS #12 bytes.
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "zepkryfactory.h"
#include "zepp12codec.h"
#include "zepp12der.h"
#include "zepp12internal.h"
#include "zeppasswordencryptor.h"

using namespace zepp12;

namespace {

// Turns a list of bags into one password-protected, MAC-protected PKCS #12 structure. The encode
// functions check the format code and iteration count, prepare the password and hand over to a
// Writer, whose run takes each bag through bagValue and attributes, wraps the result as SafeBag
// DER and lets OpenSSL decode it. Keys are encrypted one by one inside their bags and collected in
// a plain safe; the other bags share one safe that is encrypted whole. The MAC is added last, once
// the safes are in place, because it covers them. A failure at any step raises, and the owning
// pointers release what was built so far.
struct BagStackFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
using BagStack = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagStackFree>;
// Frees the safes together with their stack, so an exception part way through run leaks neither.
struct P7StackFree {
    void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};

// Makes a deleter out of an OpenSSL free function at compile time, so the pointers below are no
// larger than raw ones. The stacks need their own deleters because their free call takes a second
// argument.
template <typename T, void (*F)(T*)>
struct Fn {
    void operator()(T* p) const { F(p); }
};
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Fn<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using SigPtr = std::unique_ptr<X509_SIG, Fn<X509_SIG, X509_SIG_free>>;
using AlgPtr = std::unique_ptr<X509_ALGOR, Fn<X509_ALGOR, X509_ALGOR_free>>;
using P7Ptr = std::unique_ptr<PKCS7, Fn<PKCS7, PKCS7_free>>;
using P12Ptr = std::unique_ptr<PKCS12, Fn<PKCS12, PKCS12_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Fn<EVP_MD, EVP_MD_free>>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, Fn<EVP_CIPHER, EVP_CIPHER_free>>;

// Salt lengths in bytes: PBES2 and the strong MAC take 16; the older
// scheme keeps the 8 its readers have always seen.
constexpr int kSaltStrong = 16;
constexpr int kSaltOlder = 8;

// Prefix for error texts. The index counts from zero, so the first bag in the contents is reported
// as "bag 0: ".
std::string bagName(size_t index) { return "bag " + std::to_string(index) + ": "; }

// Holds the settings of one encode call. The library context, property query and password text are
// borrowed pointers, so the options and the password's storage must outlive run.
class Writer {
public:
    Writer(const ZEPP12Options& options, bool strong, int iterations, Pass pass)
        : m_ctx(options.libCtx), m_propq(options.propertyQuery), m_strong(strong),
          m_iterations(iterations), m_pass(pass) {}

    ZEPBuffer run(const ZEPP12Contents& contents);

private:
    X509_ALGOR* newAlgorithm() const;
    ZEPBuffer attributes(const ZEPP12Bag& bag, size_t index) const;
    ZEPBuffer bagValue(const ZEPP12Bag& bag, size_t index, const char*& bagType) const;
    PKCS7* encryptedSafe(STACK_OF(PKCS12_SAFEBAG) * bags) const;

    OSSL_LIB_CTX* m_ctx;
    const char* m_propq;
    // Selects cipher, salt length and MAC digest together: AES-256-CBC with SHA-256 when true,
    // triple DES with SHA-1 when false.
    bool m_strong;
    int m_iterations;
    Pass m_pass;
};

// A new encryption algorithm with fresh salt (and IV).
X509_ALGOR* Writer::newAlgorithm() const {
    X509_ALGOR* algorithm = nullptr;
    // The null salt and IV arguments make OpenSSL draw random ones. Each key and the encrypted
    // safe call this separately, so none of them share a salt.
    if (m_strong) {
        // A failed fetch leaves algorithm null and ends in the common check below. The cipher may
        // be freed here because the algorithm keeps only its identifier and parameters.
        CipherPtr cipher(EVP_CIPHER_fetch(m_ctx, "AES-256-CBC", m_propq));
        if (cipher)
            algorithm = PKCS5_pbe2_set_iv_ex(cipher.get(), m_iterations, nullptr, kSaltStrong, nullptr,
                                             NID_hmacWithSHA256, m_ctx);
    } else {
        algorithm = PKCS5_pbe_set_ex(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, m_iterations, nullptr,
                                     kSaltOlder, m_ctx);
    }
    if (!algorithm) failSsl(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "encryption algorithm not available");
    // The caller owns the result until it hands it to an OpenSSL structure.
    return algorithm;
}

// Returns the attributes one after another without the enclosing SET, which run adds. An empty
// result means the bag gets no attribute field.
ZEPBuffer Writer::attributes(const ZEPP12Bag& bag, size_t index) const {
    ZEPBuffer set;
    // Appends SEQUENCE { type, SET { value } }. For a 20-byte localKeyId, element is 22 bytes and
    // values 24, each layer adding a tag and a length byte.
    auto add = [&set](const char* oid, unsigned tag, const ZEPBuffer& value) {
        ZEPBuffer element, values, attribute;
        derAppend(element, tag, value);
        derAppend(values, TAG_SET, element);
        attribute.append(derOid(oid));
        attribute.append(values);
        derAppend(set, TAG_SEQUENCE, attribute);
    };
    if (bag.friendlyName) {
        ZEPBuffer bmp;
        if (!utf8ToBmp(*bag.friendlyName, bmp))
            fail(ZEP_ERR_BAD_ARGUMENT, bagName(index) + "friendlyName is not UTF-8 text");
        add(OID_FRIENDLY_NAME, TAG_BMPSTRING, bmp);
    }
    if (bag.localKeyId) add(OID_LOCAL_KEY_ID, TAG_OCTET_STRING, *bag.localKeyId);
    for (const ZEPBuffer& raw : bag.attributes) {
        // Only the outer SEQUENCE and the presence of a first child are checked here; the rest of
        // the attribute is checked when run decodes the finished bag.
        DerItem item, type;
        if (!derReadOne(raw.data(), raw.size(), item) || item.tag != TAG_SEQUENCE ||
            !DerChildren(item).next(type))
            fail(ZEP_ERR_BAD_ARGUMENT, bagName(index) + "attribute is not one DER SEQUENCE");
        // The bag's own friendlyName and localKeyId win over raw ones of their type.
        std::string oid = oidText(type);
        if ((bag.friendlyName && oid == OID_FRIENDLY_NAME) || (bag.localKeyId && oid == OID_LOCAL_KEY_ID))
            continue;
        set.append(raw);
    }
    return set;
}

// The bag's value (the element inside [0]) and its bag type.
ZEPBuffer Writer::bagValue(const ZEPP12Bag& bag, size_t index, const char*& bagType) const {
    ZEPBuffer value;
    // Marked before anything is written to it, since a secret bag's value passes through here
    // unencrypted.
    value.setSensitiveData();
    DerItem item;
    switch (bag.kind) {
        case ZEPP12BagKind::KEY: {
            const unsigned char* p = bag.value.data();
            P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(bag.value.size())));
            // The decoder stops at the end of the first structure, so the pointer is compared with
            // the end of the input to refuse trailing bytes.
            if (!p8 || p != bag.value.data() + bag.value.size())
                fail(ZEP_ERR_BAD_ARGUMENT, bagName(index) + "key is not a PrivateKeyInfo");
            AlgPtr algorithm(newAlgorithm());
            SigPtr sig(PKCS8_set0_pbe_ex(m_pass.text, m_pass.length, p8.get(), algorithm.get(), m_ctx, m_propq));
            if (!sig) failSsl(ZEPKRY_ERR_ENCRYPT, bagName(index) + "key could not be encrypted");
            // Released only after success: when the call above fails, the algorithm is still ours
            // and AlgPtr frees it.
            algorithm.release();  // now owned by sig
            // The first call only measures; the second writes and advances its pointer, hence the
            // separate w.
            int length = i2d_X509_SIG(sig.get(), nullptr);
            if (length <= 0) failSsl(ZEPKRY_ERR_ENCODING, bagName(index) + "key could not be encoded");
            value.resize(static_cast<size_t>(length));
            unsigned char* w = value.data();
            i2d_X509_SIG(sig.get(), &w);
            bagType = OID_SHROUDED_KEY_BAG;
            return value;
        }
        case ZEPP12BagKind::CERTIFICATE:
        case ZEPP12BagKind::REQUEST:
        case ZEPP12BagKind::CRL: {
            if (!derReadOne(bag.value.data(), bag.value.size(), item) || item.tag != TAG_SEQUENCE)
                fail(ZEP_ERR_BAD_ARGUMENT, bagName(index) + "value is not one DER SEQUENCE");
            // Certificates and requests both go into a certificate bag and are told apart by this
            // inner type alone.
            const char* type = bag.kind == ZEPP12BagKind::CERTIFICATE ? OID_X509_CERTIFICATE
                               : bag.kind == ZEPP12BagKind::REQUEST   ? ZEPP12_OID_REQUEST_CERT_TYPE
                                                                      : OID_X509_CRL;
            // Builds SEQUENCE { type, [0] { OCTET STRING } } from the inside out. A 100-byte value
            // becomes a 102-byte octet string and then a 104-byte [0] element.
            ZEPBuffer octets, wrapper, inner;
            derAppend(octets, TAG_OCTET_STRING, bag.value);
            derAppend(wrapper, TAG_CONTEXT0, octets);
            inner.append(derOid(type));
            inner.append(wrapper);
            derAppend(value, TAG_SEQUENCE, inner);
            bagType = bag.kind == ZEPP12BagKind::CRL ? OID_CRL_BAG : OID_CERT_BAG;
            return value;
        }
        case ZEPP12BagKind::SECRET:
        case ZEPP12BagKind::OTHER:
            // Any tag is accepted here, as the expected shape depends on the bag type; run's
            // decoding settles whether it fits.
            if (!derReadOne(bag.value.data(), bag.value.size(), item))
                fail(ZEP_ERR_BAD_ARGUMENT, bagName(index) + "value is not one DER element");
            value.assign(bag.value.data(), bag.value.size());
            // For other kinds this points into the bag's own string, so bagType must not be used
            // after the bag is gone or changed.
            bagType = bag.kind == ZEPP12BagKind::SECRET ? OID_SECRET_BAG : bag.bagType.c_str();
            return value;
    }
    fail(ZEP_ERR_BAD_ARGUMENT, bagName(index) + "unknown bag kind");
}

PKCS7* Writer::encryptedSafe(STACK_OF(PKCS12_SAFEBAG) * bags) const {
    P7Ptr p7(PKCS7_new_ex(m_ctx, m_propq));
    // Setting the type also creates the inner encrypted-content structure that is filled in below.
    if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_encrypted)) failSsl(ZEPKRY_ERR_INTERNAL, "safe not made");
    AlgPtr algorithm(newAlgorithm());
    // The 1 asks OpenSSL to wipe the temporary plain encoding of the bags after encrypting it.
    ASN1_OCTET_STRING* encrypted = PKCS12_item_i2d_encrypt_ex(algorithm.get(), ASN1_ITEM_rptr(PKCS12_SAFEBAGS),
                                                              m_pass.text, m_pass.length, bags, 1, m_ctx, m_propq);
    if (!encrypted) failSsl(ZEPKRY_ERR_ENCRYPT, "safe contents could not be encrypted");
    PKCS7_ENC_CONTENT* content = p7->d.encrypted->enc_data;
    // The new structure comes with an empty algorithm, and it is freed before being replaced so
    // that it does not leak. The safe then owns both the algorithm and the ciphertext.
    X509_ALGOR_free(content->algorithm);
    content->algorithm = algorithm.release();
    ASN1_OCTET_STRING_free(content->enc_data);
    content->enc_data = encrypted;
    return p7.release();
}

ZEPBuffer Writer::run(const ZEPP12Contents& contents) {
    BagStack keys(sk_PKCS12_SAFEBAG_new_null()), others(sk_PKCS12_SAFEBAG_new_null());
    if (!keys || !others) throw std::bad_alloc();
    for (size_t i = 0; i < contents.bags.size(); ++i) {
        const ZEPP12Bag& bag = contents.bags[i];
        const char* type = nullptr;
        ZEPBuffer value = bagValue(bag, i, type);
        ZEPBuffer oid = derOid(type);
        // An empty encoding means the type text is not a usable object identifier, which can
        // happen with the caller's own type in an OTHER bag.
        if (oid.empty()) fail(ZEP_ERR_BAD_ARGUMENT, bagName(i) + "bad bag type");
        ZEPBuffer body, der;
        body.setSensitiveData();
        der.setSensitiveData();
        body.append(oid);
        derAppend(body, TAG_CONTEXT0, value);
        ZEPBuffer set = attributes(bag, i);
        if (!set.empty()) derAppend(body, TAG_SET, set);
        derAppend(der, TAG_SEQUENCE, body);
        // Decoding the hand-built DER yields the object OpenSSL needs and also checks that value
        // and attributes have the structure their bag type calls for.
        const unsigned char* p = der.data();
        PKCS12_SAFEBAG* safeBag = d2i_PKCS12_SAFEBAG(nullptr, &p, static_cast<long>(der.size()));
        if (!safeBag || p != der.data() + der.size()) {
            PKCS12_SAFEBAG_free(safeBag);
            // The decoder's errors are dropped so that later OpenSSL calls on this thread do not
            // appear to have failed.
            ERR_clear_error();
            fail(ZEP_ERR_BAD_ARGUMENT, bagName(i) + "value does not fit its bag type");
        }
        STACK_OF(PKCS12_SAFEBAG)* target = bag.kind == ZEPP12BagKind::KEY ? keys.get() : others.get();
        if (!sk_PKCS12_SAFEBAG_push(target, safeBag)) {
            // The stack takes ownership only when the push succeeds.
            PKCS12_SAFEBAG_free(safeBag);
            throw std::bad_alloc();
        }
    }

    std::unique_ptr<STACK_OF(PKCS7), P7StackFree> safes(sk_PKCS7_new_null());
    if (!safes) throw std::bad_alloc();
    auto push = [&safes](PKCS7* p7) {
        if (!p7) failSsl(ZEPKRY_ERR_ENCODING, "safe could not be made");
        if (!sk_PKCS7_push(safes.get(), p7)) {
            PKCS7_free(p7);
            throw std::bad_alloc();
        }
    };
    // An empty group produces no safe. Two certificates and one key give an encrypted safe of two
    // bags followed by a plain safe of one. The stacks keep their bags, since packing only encodes
    // them.
    if (sk_PKCS12_SAFEBAG_num(others.get()) > 0) push(encryptedSafe(others.get()));
    if (sk_PKCS12_SAFEBAG_num(keys.get()) > 0) push(PKCS12_pack_p7data(keys.get()));

    P12Ptr p12(PKCS12_add_safes_ex(safes.get(), NID_pkcs7_data, m_ctx, m_propq));
    if (!p12) failSsl(ZEPKRY_ERR_ENCODING, "PKCS #12 data could not be made");
    MdPtr md(EVP_MD_fetch(m_ctx, m_strong ? "SHA256" : "SHA1", m_propq));
    if (!md) failSsl(ZEPKRY_ERR_UNSUPPORTED_ALGORITHM, "MAC digest not available");
    // Uses the same password and iteration count as the encryption, with a random salt because
    // none is passed.
    if (!PKCS12_set_mac(p12.get(), m_pass.text, m_pass.length, nullptr, m_strong ? kSaltStrong : kSaltOlder,
                        m_iterations, md.get()))
        failSsl(ZEPKRY_ERR_DIGEST, "MAC could not be computed");
    int length = i2d_PKCS12(p12.get(), nullptr);
    if (length <= 0) failSsl(ZEPKRY_ERR_ENCODING, "PKCS #12 data could not be encoded");
    ZEPBuffer out(static_cast<size_t>(length));
    unsigned char* w = out.data();
    i2d_PKCS12(p12.get(), &w);
    ERR_clear_error();
    return out;
}

}  // namespace

ZEPBuffer ZEPP12Codec::encode(const ZEPP12Contents& contents, const ZEPBuffer* password, int formatCode,
                              const ZEPP12Options& options) {
    // Checked first, so the strength test below is only asked about known codes.
    if (!zepp12IsKnownFormat(formatCode))
        fail(ZEP_ERR_BAD_ARGUMENT, "unknown PKCS #12 format code " + std::to_string(formatCode));
    bool strong = zepp12IsStrongFormat(formatCode);
    // Zero selects the format's default count. A negative count is not replaced and is refused by
    // the range check.
    int iterations = options.iterations ? options.iterations
                                        : (strong ? ZEPP12_ITERATIONS_STRONG : ZEPP12_ITERATIONS_OLDER);
    if (iterations < 1 || iterations > ZEPKRY_MAX_ITERATIONS) fail(ZEP_ERR_BAD_ARGUMENT, "bad iteration count");
    // Declared outside the Writer so that password text placed in it stays valid until run
    // returns.
    ZEPBuffer storage;
    Pass pass = makePass(password, storage);
    return Writer(options, strong, iterations, pass).run(contents);
}

ZEPBuffer ZEPP12Codec::encode(const ZEPP12Contents& contents, const ZEPPasswordEncryptor& encryptor,
                              int formatCode, const ZEPP12Options& options) {
    // Having no password is passed on as null rather than as an empty buffer, which keeps the two
    // cases distinct for makePass.
    if (!encryptor.hasPassword()) return encode(contents, nullptr, formatCode, options);
    ZEPFastBuffer password = encryptor.getPassword();
    return encode(contents, &password, formatCode, options);
}
