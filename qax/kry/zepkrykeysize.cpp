#include "zepkrykeysize.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "zepexception.h"
#include "zepkryder.h"
#include "zepkrypq.h"

using namespace zepkry;

namespace {

// Object identifier contents.
const unsigned char kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const unsigned char kDsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const unsigned char kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

// Keys that are their octets, with the one length OpenSSL takes for each.
struct RawKey {
    unsigned char oid[3];
    size_t length;
};
const RawKey kRawKeys[] = {
    {{0x2B, 0x65, 0x6E}, 32},  // X25519
    {{0x2B, 0x65, 0x6F}, 56},  // X448
    {{0x2B, 0x65, 0x70}, 32},  // Ed25519
    {{0x2B, 0x65, 0x71}, 57},  // Ed448
};

// Larger RSA and DSA keys are left to the full reading.
constexpr size_t kMaxIntegerOctets = 2048;

// The bits of a positive INTEGER in minimal form; 0 for anything else.
unsigned positiveBits(der::Span integer) {
    size_t at = 0;
    if (integer.size == 0 || (integer.data[0] & 0x80)) return 0;
    if (integer.data[0] == 0) {
        if (integer.size == 1 || !(integer.data[1] & 0x80)) return 0;
        at = 1;
    }
    if (integer.size - at > kMaxIntegerOctets) return 0;
    unsigned top = 0;
    for (unsigned char c = integer.data[at]; c; c >>= 1) ++top;
    return static_cast<unsigned>((integer.size - at - 1) * 8) + top;
}

// The key octets of a BIT STRING without unused bits.
bool keyOctets(der::Span bits, der::Span& out) {
    if (bits.size == 0 || bits.data[0] != 0) return false;
    out = der::Span{bits.data + 1, bits.size - 1};
    return true;
}

unsigned rsaBits(der::Span key) {
    der::Reader outer(key);
    der::Reader fields(outer.read(der::SEQUENCE));
    outer.end();
    const unsigned modulus = positiveBits(fields.read(der::INTEGER));
    const unsigned exponent = positiveBits(fields.read(der::INTEGER));
    fields.end();
    return exponent ? modulus : 0;
}

unsigned dsaBits(der::Span parameters, der::Span key) {
    der::Reader params(parameters);
    const unsigned p = positiveBits(params.read(der::INTEGER));
    const unsigned q = positiveBits(params.read(der::INTEGER));
    const unsigned g = positiveBits(params.read(der::INTEGER));
    params.end();
    der::Reader y(key);
    const unsigned yBits = positiveBits(y.read(der::INTEGER));
    y.end();
    return q && g && yBits ? p : 0;
}

// Named curves met so far, by identifier contents: the group (to check
// points on) and its order's bits, as OpenSSL reports an EC key's size.
struct Curve {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group{nullptr, EC_GROUP_free};
    unsigned bits = 0;
};

class Curves {
public:
    const Curve* find(der::Span oidElement) {
        const std::string key(reinterpret_cast<const char*>(oidElement.data), oidElement.size);
        {
            std::shared_lock<std::shared_mutex> lock(m_mutex);
            auto it = m_curves.find(key);
            if (it != m_curves.end()) return &it->second;
        }
        // Only curves OpenSSL builds are kept, so the map stays as small as
        // its own list. SM2 keys are a key type of their own there.
        const unsigned char* p = oidElement.data;
        std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
            d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oidElement.size)), ASN1_OBJECT_free);
        const int nid = oid && p == oidElement.data + oidElement.size ? OBJ_obj2nid(oid.get()) : NID_undef;
        if (nid == NID_undef || nid == NID_sm2) return nullptr;
        Curve curve;
        curve.group.reset(EC_GROUP_new_by_curve_name(nid));
        if (!curve.group) return nullptr;
        curve.bits = static_cast<unsigned>(EC_GROUP_order_bits(curve.group.get()));
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        return &m_curves.emplace(key, std::move(curve)).first->second;
    }

private:
    std::shared_mutex m_mutex;
    std::map<std::string, Curve> m_curves;  // nodes stay put: found entries are handed out
};

Curves& curves() {
    static Curves* c = new Curves;  // outlives every caller
    return *c;
}

// The order's bits when the point lies on the named curve, as reading the
// key would require.
unsigned ecBits(der::Span curveElement, der::Span point) {
    const Curve* curve = curves().find(curveElement);
    if (!curve) return 0;
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> q(EC_POINT_new(curve->group.get()), EC_POINT_free);
    ERR_set_mark();
    const bool onCurve = q && EC_POINT_oct2point(curve->group.get(), q.get(), point.data, point.size, nullptr) == 1;
    ERR_pop_to_mark();
    return onCurve ? curve->bits : 0;
}

unsigned sizeOf(const void* spki, size_t length) {
    der::Reader outer(spki, length);
    der::Reader info(outer.read(der::SEQUENCE));
    outer.end();
    der::Reader algorithm(info.read(der::SEQUENCE));
    der::Span key;
    if (!keyOctets(info.read(der::BIT_STRING), key)) return 0;
    info.end();
    const der::Span oid = algorithm.read(der::OID);

    if (oid.equals(kRsaEncryption, sizeof kRsaEncryption)) {
        if (!algorithm.atEnd() && algorithm.read(der::NULL_TAG).size != 0) return 0;
        algorithm.end();
        return rsaBits(key);
    }
    if (oid.equals(kDsa, sizeof kDsa)) {
        if (!algorithm.peek(der::SEQUENCE)) return 0;  // parameters inherited: left to the key
        const der::Span parameters = algorithm.read(der::SEQUENCE);
        algorithm.end();
        return dsaBits(parameters, key);
    }
    if (oid.equals(kEcPublicKey, sizeof kEcPublicKey)) {
        if (!algorithm.peek(der::OID)) return 0;
        const der::Span curve = algorithm.readElement();
        algorithm.end();
        return ecBits(curve, key);
    }
    if (!algorithm.atEnd()) return 0;
    for (const RawKey& raw : kRawKeys)
        if (oid.equals(raw.oid, sizeof raw.oid)) return key.size == raw.length ? unsigned(key.size * 8) : 0;
    if (const pq::Params* p = pq::byOid(oid.data, oid.size))
        return key.size == p->publicKeyLength ? unsigned(p->publicKeyLength * 8) : 0;
    return 0;
}

}  // namespace

bool zepkry::publicKeySizeOf(const void* spki, size_t length, unsigned& bits) noexcept {
    if (!spki || length == 0) return false;
    try {
        const unsigned found = sizeOf(spki, length);
        if (found == 0) return false;
        bits = found;
        return true;
    } catch (const ZEPException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
