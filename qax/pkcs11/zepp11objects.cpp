// Attribute templates, object reads and searches, and the public keys of
// token objects.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include <cstring>

#include "zepp11internal.h"

namespace zepp11 {

// ---- templates -----------------------------------------------------------------------

Template& Template::add(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
    // Each value sits in its own heap buffer. The attribute stores a raw pointer into it, which
    // stays valid when m_values grows, because only the unique_ptr moves and not the buffer. The
    // template must outlive every call that is given its attributes.
    auto held = std::make_unique<ZEPBuffer>();
    held->setSensitiveData();  // templates carry PINs and key parts too
    held->assign(value, length);
    // An empty value is passed as a null pointer with length 0.
    CK_ATTRIBUTE a{type, length ? held->data() : nullptr, static_cast<CK_ULONG>(length)};
    m_values.push_back(std::move(held));
    m_attributes.push_back(a);
    return *this;
}

Template& Template::addBool(CK_ATTRIBUTE_TYPE type, bool value) {
    const CK_BBOOL b = value ? CK_TRUE : CK_FALSE;
    return add(type, &b, sizeof b);
}

Template& Template::addULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) { return add(type, &value, sizeof value); }

// ---- reads ---------------------------------------------------------------------------

std::optional<ZEPBuffer> readAttribute(Token& token, Token::Lease& lease, CK_OBJECT_HANDLE object,
                                       CK_ATTRIBUTE_TYPE type) {
    // A null pValue makes the first call report only the length; the second fetches the bytes into
    // a buffer of that size.
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV rv = token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_GetAttributeValue(s, object, &a, 1);
    });
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
        (rv == CKR_OK && a.ulValueLen == CK_UNAVAILABLE_INFORMATION))
        return std::nullopt;
    lease.check(rv, "C_GetAttributeValue", ZEPP11_ERR_OBJECT);
    ZEPBuffer value(static_cast<size_t>(a.ulValueLen));
    // An attribute that exists but is empty gives an empty buffer, which callers can tell from
    // nullopt, meaning absent, sensitive or unavailable.
    if (a.ulValueLen == 0) return value;
    a.pValue = value.data();
    rv = token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_GetAttributeValue(s, object, &a, 1);
    });
    lease.check(rv, "C_GetAttributeValue", ZEPP11_ERR_OBJECT);
    // The module sets the length again in the second call, so the buffer is cut to what was really
    // written.
    value.resize(static_cast<size_t>(a.ulValueLen));
    return value;
}

std::optional<CK_ULONG> readULong(Token& token, Token::Lease& lease, CK_OBJECT_HANDLE object,
                                  CK_ATTRIBUTE_TYPE type) {
    CK_ULONG value = 0;
    // The size is known beforehand, so one call is enough. A returned length other than sizeof
    // value, which includes CK_UNAVAILABLE_INFORMATION, gives nullopt, since value would not hold
    // a whole number.
    CK_ATTRIBUTE a{type, &value, sizeof value};
    CK_RV rv = token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_GetAttributeValue(s, object, &a, 1);
    });
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE ||
        (rv == CKR_OK && a.ulValueLen != sizeof value))
        return std::nullopt;
    lease.check(rv, "C_GetAttributeValue", ZEPP11_ERR_OBJECT);
    return value;
}

// Init, the reads and Final must run on the same leased session, because the search is a state of
// that session. An empty template matches every object the session can see.
std::vector<CK_OBJECT_HANDLE> findObjects(Token& token, Token::Lease& lease, Template& match) {
    CK_RV rv = token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
        return f.C_FindObjectsInit(s, match.data(), match.size());
    });
    lease.check(rv, "C_FindObjectsInit", ZEPP11_ERR_OBJECT);
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE batch[64];
    for (;;) {
        CK_ULONG n = 0;
        rv = token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) {
            return f.C_FindObjects(s, batch, 64, &n);
        });
        if (rv != CKR_OK) {
            // The search is ended before the error is reported; left active, it would make the
            // next C_FindObjectsInit on this session fail with CKR_OPERATION_ACTIVE. The result of
            // this call is dropped so that the first error is the one reported.
            token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) { return f.C_FindObjectsFinal(s); });
            lease.check(rv, "C_FindObjects", ZEPP11_ERR_OBJECT);
        }
        // Only an empty batch ends the search, not a short one. 130 matches arrive as 64, 64 and
        // 2, and a fourth call returns 0.
        if (n == 0) break;
        found.insert(found.end(), batch, batch + n);
    }
    rv = token.call(lease, [&](CK_FUNCTION_LIST& f, CK_SESSION_HANDLE s) { return f.C_FindObjectsFinal(s); });
    lease.check(rv, "C_FindObjectsFinal", ZEPP11_ERR_OBJECT);
    return found;
}

// ---- public keys -------------------------------------------------------------------

namespace {

// Owns the builder and the numbers pushed into it. The builder keeps only pointers to them until
// OSSL_PARAM_BLD_to_param, so they are freed here and not right after the push.
struct ParamBuild {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM*> numbers;
    ~ParamBuild() {
        OSSL_PARAM_BLD_free(bld);
        for (BIGNUM* b : numbers) BN_free(b);
    }
    bool number(const char* key, const ZEPBuffer& bytes) {
        // Both sides use unsigned big-endian bytes, so the attribute needs no conversion.
        BIGNUM* b = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
        if (!b) return false;
        numbers.push_back(b);
        return OSSL_PARAM_BLD_push_BN(bld, key, b) == 1;
    }
};

// Returns a key the caller must free, or null on failure. It must run while everything pushed into
// the builder is still alive, since the values are copied only by the first line.
EVP_PKEY* fromParams(OSSL_LIB_CTX* context, const char* type, ParamBuild& build) {
    OSSL_PARAM* params = build.bld ? OSSL_PARAM_BLD_to_param(build.bld) : nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(context, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return key;
}

// The point of CKA_EC_POINT: DER OCTET STRING as the standard asks, or the
// bare point some tokens give.
ZEPBuffer ecPoint(const ZEPBuffer& value) {
    // 0x04 is both the OCTET STRING tag and the prefix of an uncompressed point, so the tag alone
    // decides nothing. The length must also fill the buffer exactly and a point prefix must
    // follow. A P-256 value 04 41 04... has 2 + 65 = 67 bytes and yields the inner 65; for P-521,
    // 04 81 85 04... has 3 + 133 = 136. Anything else is returned unchanged.
    if (value.size() >= 2 && value[0] == 0x04) {
        size_t length = value[1], header = 2;
        if (length == 0x81 && value.size() >= 3) length = value[2], header = 3;
        else if (length == 0x82 && value.size() >= 4) length = (size_t(value[2]) << 8) | value[3], header = 4;
        if (header + length == value.size() && length > 0 && (value[header] == 0x04 || value[header] == 0x02 ||
                                                              value[header] == 0x03))
            return ZEPBuffer(value.data() + header, length);
    }
    return value;
}

// The curve name of DER ECParameters holding a named curve; empty otherwise.
std::string curveOf(const ZEPBuffer& params) {
    // d2i_ASN1_OBJECT advances the pointer it is given, hence the local copy. Explicit parameters
    // start with a SEQUENCE and not an object identifier, so they fail to decode and give the
    // empty name.
    const unsigned char* p = params.data();
    ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(params.size()));
    if (!oid) return {};
    int nid = OBJ_obj2nid(oid);
    ASN1_OBJECT_free(oid);
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    return name ? name : "";
}

}  // namespace

// The caller owns the returned key. Null means that the object lacks a needed attribute, that the
// type or curve is not handled, or that OpenSSL refused the values; failed token calls are passed
// to lease.check in readAttribute instead.
EVP_PKEY* publicKeyOf(Token& token, Token::Lease& lease, CK_OBJECT_HANDLE object, CK_KEY_TYPE type,
                      OSSL_LIB_CTX* context) {
    auto get = [&](CK_ATTRIBUTE_TYPE t) { return readAttribute(token, lease, object, t); };
    ParamBuild build;
    switch (type) {
        case CKK_RSA: {
            auto n = get(CKA_MODULUS), e = get(CKA_PUBLIC_EXPONENT);
            if (!n || !e || n->empty() || e->empty()) return nullptr;
            if (!build.number(OSSL_PKEY_PARAM_RSA_N, *n) || !build.number(OSSL_PKEY_PARAM_RSA_E, *e)) return nullptr;
            return fromParams(context, "RSA", build);
        }
        case CKK_EC: {
            auto params = get(CKA_EC_PARAMS), point = get(CKA_EC_POINT);
            if (!params || !point || point->empty()) return nullptr;
            // curve and raw are named variables because the builder stores pointers to their
            // contents; they must live until fromParams has returned.
            std::string curve = curveOf(*params);
            ZEPBuffer raw = ecPoint(*point);
            if (curve.empty() || !build.bld ||
                OSSL_PARAM_BLD_push_utf8_string(build.bld, OSSL_PKEY_PARAM_GROUP_NAME, curve.c_str(), 0) != 1 ||
                OSSL_PARAM_BLD_push_octet_string(build.bld, OSSL_PKEY_PARAM_PUB_KEY, raw.data(), raw.size()) != 1)
                return nullptr;
            return fromParams(context, "EC", build);
        }
        case CKK_DSA: {
            auto p = get(CKA_PRIME), q = get(CKA_SUBPRIME), g = get(CKA_BASE), y = get(CKA_VALUE);
            if (!p || !q || !g || !y || y->empty()) return nullptr;
            if (!build.number(OSSL_PKEY_PARAM_FFC_P, *p) || !build.number(OSSL_PKEY_PARAM_FFC_Q, *q) ||
                !build.number(OSSL_PKEY_PARAM_FFC_G, *g) || !build.number(OSSL_PKEY_PARAM_PUB_KEY, *y))
                return nullptr;
            return fromParams(context, "DSA", build);
        }
        case CKK_DH: {
            // CKA_VALUE is the public value y only because the object is a public key; for a
            // private key the same attribute holds the secret number.
            auto p = get(CKA_PRIME), g = get(CKA_BASE), y = get(CKA_VALUE);
            if (!p || !g || !y || y->empty()) return nullptr;
            if (!build.number(OSSL_PKEY_PARAM_FFC_P, *p) || !build.number(OSSL_PKEY_PARAM_FFC_G, *g) ||
                !build.number(OSSL_PKEY_PARAM_PUB_KEY, *y))
                return nullptr;
            return fromParams(context, "DH", build);
        }
        default: return nullptr;
    }
}

CK_KEY_TYPE keyTypeOf(const EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "RSA")) return CKK_RSA;
    if (EVP_PKEY_is_a(key, "EC")) return CKK_EC;
    if (EVP_PKEY_is_a(key, "DSA")) return CKK_DSA;
    // OpenSSL treats X9.42 keys as a type of their own, DHX; both map to CKK_DH.
    if (EVP_PKEY_is_a(key, "DH") || EVP_PKEY_is_a(key, "DHX")) return CKK_DH;
    // Stands for "none of these" and leads signatureLengthOf to its default of 0.
    return CKK_VENDOR_DEFINED;
}

size_t signatureLengthOf(const EVP_PKEY* key) {
    switch (keyTypeOf(key)) {
        // Rounds up to whole bytes: 2048 bits give 256, and so would 2047.
        case CKK_RSA: return static_cast<size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
        // The length is that of the raw r and s side by side, not of a DER signature. P-521 gives
        // (521 + 7) / 8 = 66 bytes each, 132 in all.
        case CKK_EC: {
            // twice the order's bytes; EVP_PKEY_get_bits is the group's
            // degree, which equals the order's size for the curves we make
            return 2 * static_cast<size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
        }
        case CKK_DSA: {
            BIGNUM* q = nullptr;
            size_t n = 0;
            // Both halves are as long as the subgroup order q, not the prime: a 256-bit q gives 2
            // * 32 = 64. If q can't be read the result stays 0. The call allocates q, so it is
            // freed here.
            if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_FFC_Q, &q) == 1) n = 2 * static_cast<size_t>(BN_num_bytes(q));
            BN_free(q);
            return n;
        }
        default: return 0;
    }
}

}  // namespace zepp11
