// INTEGER, ENUMERATED, BOOLEAN, NULL, BIT STRING (named bits), OCTET STRING.
#include <cstdio>
#include <cstring>
#include <vector>

#include "zepasninternal.h"
#include "zepasnprimitive.h"

using zepasn::appendHex;

namespace {

void appendText(ZEPBuffer& out, const char* text) { out.append(text, std::strlen(text)); }

// The contents as hexadecimal text.
int displayHex(const ZEPASNPrimitive& object, ZEPBuffer& out) {
    const unsigned char* p;
    size_t n;
    int rc = object.get_contents(p, n);
    if (rc) return rc;
    appendHex(out, p, n);
    return 0;
}

// BIT STRING contents: the count of unused bits (0 to 7, 0 when there are
// no bits) and the bits.
bool wellFormedBits(const unsigned char* p, size_t n) { return n != 0 && p[0] <= 7 && (n != 1 || p[0] == 0); }

// Drops redundant leading sign octets of two's-complement contents.
void minimal(const unsigned char*& p, size_t& n) {
    while (n > 1 && ((p[0] == 0x00 && (p[1] & 0x80) == 0) || (p[0] == 0xFF && (p[1] & 0x80) != 0))) {
        ++p;
        --n;
    }
}

}  // namespace

// ---- ZEPASNInteger ------------------------------------------------------------

ZEPASNInteger::ZEPASNInteger(ZEPASNSecurityType security) noexcept : ZEPASNPrimitive(security) {
    m_tag = ZEPASN_TAG_INTEGER;
}

int ZEPASNInteger::display(ZEPBuffer& out) const {
    long v = 0;
    if (get_value(v) == 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%ld", v);
        appendText(out, text);
        return 0;
    }
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    appendText(out, "0x");
    appendHex(out, p, n);
    return 0;
}

const char* ZEPASNInteger::getRTTI() const { return "ZEPASNInteger"; }

int ZEPASNInteger::check_contents(const unsigned char*, size_t length) const {
    return length ? 0 : ZEPASN_ERR_BAD_VALUE;
}

int ZEPASNInteger::decode_value(ZEPASNCBuffer& buffer, size_t length) {
    if (!ZEPASNCodec::takesLooseForms(buffer.get_rules()) && length >= 2 && length <= buffer.get_remaining()) {
        const unsigned char* p = buffer.get_data();
        size_t n = length;
        minimal(p, n);
        if (n != length) return ZEPASN_ERR_BAD_VALUE;
    }
    return ZEPASNPrimitive::decode_value(buffer, length);
}

int ZEPASNInteger::encode_value(ZEPBuffer& buffer) const {
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    if (n == 0) return ZEPASN_ERR_BAD_VALUE;
    minimal(p, n);
    buffer.append(p, n);
    return 0;
}

int ZEPASNInteger::set_value(long value) {
    unsigned char b[sizeof(long)];
    const unsigned long u = static_cast<unsigned long>(value);
    for (size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(u >> (8 * (sizeof b - 1 - i)));
    const unsigned char* p = b;
    size_t n = sizeof b;
    minimal(p, n);
    assign_value(p, n);
    return 0;
}

int ZEPASNInteger::set_value(const unsigned char* content, size_t length) {
    if (!content || length == 0) return ZEPASN_ERR_BAD_ARGUMENT;
    minimal(content, length);
    assign_value(content, length);
    return 0;
}

int ZEPASNInteger::set_value_strict(const unsigned char* content, size_t length) {
    if (!content || length == 0) return ZEPASN_ERR_BAD_VALUE;
    const unsigned char* p = content;
    size_t n = length;
    minimal(p, n);
    if (n != length) return ZEPASN_ERR_BAD_VALUE;
    assign_value(content, length);
    return 0;
}

int ZEPASNInteger::set_value_unsigned(const unsigned char* magnitude, size_t length) {
    if (!magnitude && length) return ZEPASN_ERR_BAD_ARGUMENT;
    while (length > 0 && magnitude[0] == 0) {
        ++magnitude;
        --length;
    }
    if (length == 0) {
        const unsigned char zero = 0;
        assign_value(&zero, 1);
        return 0;
    }
    if (magnitude[0] & 0x80) {
        ZEPASNBuffer b;
        b.push_back(0);
        b.append(magnitude, length);
        assign_value(std::move(b));
    } else {
        assign_value(magnitude, length);
    }
    return 0;
}

int ZEPASNInteger::get_value(long& value) const {
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    if (n == 0) return ZEPASN_ERR_BAD_VALUE;
    minimal(p, n);
    if (n > sizeof(long)) return ZEPASN_ERR_OVERFLOW;
    unsigned long u = (p[0] & 0x80) ? ~0UL : 0UL;
    for (size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
    value = static_cast<long>(u);
    return 0;
}

namespace {

// The contents of a non-negative INTEGER without redundant leading zero
// octets; negativeError for a negative value.
int nonNegativeContents(const ZEPASNInteger& integer, const unsigned char*& p, size_t& n, int negativeError) {
    int rc = integer.get_value(p, n);
    if (rc) return rc;
    if (n == 0) return ZEPASN_ERR_BAD_VALUE;
    if (p[0] & 0x80) return negativeError;
    while (n > 1 && p[0] == 0) {
        ++p;
        --n;
    }
    return 0;
}

}  // namespace

int ZEPASNInteger::get_value(unsigned long& value) const {
    const unsigned char* p;
    size_t n;
    int rc = nonNegativeContents(*this, p, n, ZEPASN_ERR_OVERFLOW);
    if (rc) return rc;
    if (n > sizeof(unsigned long)) return ZEPASN_ERR_OVERFLOW;
    unsigned long u = 0;
    for (size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
    value = u;
    return 0;
}

int ZEPASNInteger::get_value(const unsigned char*& content, size_t& length) const {
    return get_contents(content, length);
}

int ZEPASNInteger::get_value_unsigned(ZEPBuffer& magnitude) const {
    const unsigned char* p;
    size_t n;
    int rc = nonNegativeContents(*this, p, n, ZEPASN_ERR_BAD_VALUE);
    if (rc) return rc;
    if (n == 1 && p[0] == 0) n = 0;
    magnitude.assign(p, n);
    return 0;
}

bool ZEPASNInteger::is_negative() const {
    const unsigned char* p;
    size_t n;
    return get_contents(p, n) == 0 && n > 0 && (p[0] & 0x80) != 0;
}

int ZEPASNInteger::set_default_value(long value) {
    // Small defaults (versions, counts) share constant storage.
    static ZEPASNStorage* const* const table = [] {
        static ZEPASNStorage* t[128];
        for (int i = 0; i < 128; ++i) {
            const unsigned char der[3] = {ZEPASN_TAG_INTEGER, 1, static_cast<unsigned char>(i)};
            t[i] = ZEPASNStorage::create_immortal(der, 3);
        }
        return t;
    }();
    if (value >= 0 && value < 128) {
        set_default_storage(table[value]);
        return 0;
    }
    ZEPASNInteger d;
    d.set_value(value);
    return ZEPASNObject::set_default_value(d);
}

ZEPASNEnumerated::ZEPASNEnumerated(ZEPASNSecurityType security) noexcept : ZEPASNInteger(security) {
    m_tag = ZEPASN_TAG_ENUMERATED;
}
const char* ZEPASNEnumerated::getRTTI() const { return "ZEPASNEnumerated"; }

// ---- ZEPASNBoolean ------------------------------------------------------------

ZEPASNBoolean::ZEPASNBoolean(ZEPASNSecurityType security) noexcept : ZEPASNPrimitive(security) {
    m_tag = ZEPASN_TAG_BOOLEAN;
}

int ZEPASNBoolean::display(ZEPBuffer& out) const {
    bool v;
    int rc = get_value(v);
    if (rc) return rc;
    appendText(out, v ? "TRUE" : "FALSE");
    return 0;
}

const char* ZEPASNBoolean::getRTTI() const { return "ZEPASNBoolean"; }

int ZEPASNBoolean::encode_value(ZEPBuffer& buffer) const {
    bool v;
    int rc = get_value(v);
    if (rc) return rc;
    buffer.push_back(v ? 0xFF : 0x00);
    return 0;
}

int ZEPASNBoolean::set_value(bool value) {
    const unsigned char b = value ? 0xFF : 0x00;
    assign_value(&b, 1);
    return 0;
}

int ZEPASNBoolean::get_value(bool& value) const {
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    if (n != 1) return ZEPASN_ERR_BAD_VALUE;
    value = p[0] != 0;
    return 0;
}

int ZEPASNBoolean::set_default_value(bool value) {
    static const unsigned char falseDer[3] = {ZEPASN_TAG_BOOLEAN, 1, 0x00};
    static const unsigned char trueDer[3] = {ZEPASN_TAG_BOOLEAN, 1, 0xFF};
    static ZEPASNStorage* const no = ZEPASNStorage::create_immortal(falseDer, 3);
    static ZEPASNStorage* const yes = ZEPASNStorage::create_immortal(trueDer, 3);
    set_default_storage(value ? yes : no);
    return 0;
}

int ZEPASNBoolean::check_contents(const unsigned char*, size_t length) const {
    return length == 1 ? 0 : ZEPASN_ERR_BAD_VALUE;
}

// ---- ZEPASNNull -----------------------------------------------------------------

ZEPASNNull::ZEPASNNull(ZEPASNSecurityType security) noexcept : ZEPASNPrimitive(security) { m_tag = ZEPASN_TAG_NULL; }

int ZEPASNNull::display(ZEPBuffer& out) const {
    appendText(out, "NULL");
    return 0;
}

const char* ZEPASNNull::getRTTI() const { return "ZEPASNNull"; }

int ZEPASNNull::set_value() {
    assign_value(nullptr, 0);
    return 0;
}

int ZEPASNNull::check_contents(const unsigned char*, size_t length) const {
    return length == 0 ? 0 : ZEPASN_ERR_BAD_VALUE;
}

// ---- ZEPASNBitString ----------------------------------------------------------

ZEPASNBitString::ZEPASNBitString(ZEPASNSecurityType security) noexcept : ZEPASNPrimitive(security) {
    m_tag = ZEPASN_TAG_BIT_STRING;
}

int ZEPASNBitString::display(ZEPBuffer& out) const { return displayHex(*this, out); }

const char* ZEPASNBitString::getRTTI() const { return "ZEPASNBitString"; }

int ZEPASNBitString::encode_value(ZEPBuffer& buffer) const {
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    rc = check_contents(p, n);
    if (rc) return rc;
    if (n == 1) {
        buffer.push_back(0);
        return 0;
    }
    buffer.append(p, n - 1);
    buffer.push_back(static_cast<unsigned char>(p[n - 1] & (0xFF << p[0])));
    return 0;
}

int ZEPASNBitString::set_value(const unsigned char* bits, size_t bitCount) {
    if (!bits && bitCount) return ZEPASN_ERR_BAD_ARGUMENT;
    const size_t bytes = (bitCount + 7) / 8;
    const unsigned unused = static_cast<unsigned>(bytes * 8 - bitCount);
    ZEPASNBuffer b(bytes + 1);
    b[0] = static_cast<unsigned char>(unused);
    if (bytes) {
        std::memcpy(b.data() + 1, bits, bytes);
        b[bytes] = static_cast<unsigned char>(b[bytes] & (0xFF << unused));
    }
    assign_value(std::move(b));
    return 0;
}

int ZEPASNBitString::get_value(const unsigned char*& bits, size_t& bitCount) const {
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    if (!wellFormedBits(p, n)) return ZEPASN_ERR_BAD_VALUE;
    bits = p + 1;
    bitCount = (n - 1) * 8 - p[0];
    return 0;
}

int ZEPASNBitString::check_contents(const unsigned char* data, size_t length) const {
    return wellFormedBits(data, length) ? 0 : ZEPASN_ERR_BAD_VALUE;
}

// ---- ZEPASNNamedBits ----------------------------------------------------------

ZEPASNNamedBits::ZEPASNNamedBits(ZEPASNSecurityType security) noexcept : ZEPASNBitString(security) {}
const char* ZEPASNNamedBits::getRTTI() const { return "ZEPASNNamedBits"; }

int ZEPASNNamedBits::set_bit(unsigned bit, bool on) {
    if (bit > 63) return ZEPASN_ERR_BAD_ARGUMENT;
    std::vector<unsigned char> bytes;
    const unsigned char* p = nullptr;
    size_t count = 0;
    if (get_value(p, count) == 0 && count) bytes.assign(p, p + (count + 7) / 8);
    if (bytes.size() < bit / 8 + 1) bytes.resize(bit / 8 + 1, 0);
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
    if (on) bytes[bit / 8] |= mask;
    else bytes[bit / 8] &= static_cast<unsigned char>(~mask);
    // Named bits: no trailing zero bits.
    size_t bits = bytes.size() * 8;
    while (bits > 0 && !(bytes[(bits - 1) / 8] & (0x80 >> ((bits - 1) % 8)))) --bits;
    return set_value(bytes.data(), bits);
}

int ZEPASNNamedBits::get_bit(unsigned bit, bool& on) const {
    const unsigned char* p;
    size_t count;
    int rc = get_value(p, count);
    if (rc) return rc;
    on = bit < count && (p[bit / 8] & (0x80 >> (bit % 8))) != 0;
    return 0;
}

bool ZEPASNNamedBits::is_set(unsigned bit) const {
    bool on = false;
    return get_bit(bit, on) == 0 && on;
}

int ZEPASNNamedBits::set_bits(uint64_t mask) {
    unsigned char bytes[8] = {};
    size_t bits = 0;
    for (unsigned i = 0; i < 64; ++i) {
        if (mask & (uint64_t{1} << i)) {
            bytes[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
            bits = i + 1;
        }
    }
    return set_value(bytes, bits);
}

int ZEPASNNamedBits::get_bits(uint64_t& mask) const {
    const unsigned char* p;
    size_t count;
    int rc = get_value(p, count);
    if (rc) return rc;
    uint64_t m = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!(p[i / 8] & (0x80 >> (i % 8)))) continue;
        if (i > 63) return ZEPASN_ERR_OVERFLOW;
        m |= uint64_t{1} << i;
    }
    mask = m;
    return 0;
}

// ---- ZEPASNOctetString ----------------------------------------------------------

ZEPASNOctetString::ZEPASNOctetString(ZEPASNSecurityType security) noexcept : ZEPASNPrimitive(security) {
    m_tag = ZEPASN_TAG_OCTET_STRING;
}

int ZEPASNOctetString::display(ZEPBuffer& out) const { return displayHex(*this, out); }

const char* ZEPASNOctetString::getRTTI() const { return "ZEPASNOctetString"; }

int ZEPASNOctetString::set_value(const void* data, size_t length) { return set_contents(data, length); }

int ZEPASNOctetString::get_value(const unsigned char*& data, size_t& length) const {
    return get_contents(data, length);
}

int ZEPASNOctetString::get_value(ZEPBuffer& out) const {
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    out.assign(p, n);
    return 0;
}
