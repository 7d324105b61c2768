// Primitive value types: INTEGER, ENUMERATED, BOOLEAN, NULL, OBJECT
// IDENTIFIER, BIT STRING (with named bits), OCTET STRING.
//
// Setters return 0 or an error number and make the value valid; getters
// return 0 or an error number and read the value, or the default when the
// element is absent and has one. Content octets read from input are not
// copied: they stay views into the decoded input until the value is set.
#ifndef ZEPASNPRIMITIVE_H
#define ZEPASNPRIMITIVE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zepasnobject.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPASNInteger : public ZEPASNPrimitive {
public:
    explicit ZEPASNInteger(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNInteger() override = default;

    // Under DER rules (and inside signed structures) contents with a
    // redundant leading 00 or FF octet are refused (ZEPASN_ERR_BAD_VALUE).
    int decode_value(ZEPASNCBuffer& buffer, size_t length) override;
    // Minimal two's-complement contents, whatever form was read.
    int encode_value(ZEPBuffer& buffer) const override;
    int display(ZEPBuffer& out) const override;
    const char* getRTTI() const override;

    int set_value(long value);
    // Two's-complement content octets, big-endian; kept in minimal form.
    int set_value(const unsigned char* content, size_t length);
    // Content octets kept exactly as given; they must be non-empty and minimal.
    int set_value_strict(const unsigned char* content, size_t length);
    // A non-negative number from its big-endian magnitude.
    int set_value_unsigned(const unsigned char* magnitude, size_t length);
    // ZEPASN_ERR_OVERFLOW when the value does not fit.
    int get_value(long& value) const;
    int get_value(unsigned long& value) const;
    // The content octets as they are.
    int get_value(const unsigned char*& content, size_t& length) const;
    // The magnitude of a non-negative value without leading zero octets.
    int get_value_unsigned(ZEPBuffer& magnitude) const;
    bool is_negative() const;
    using ZEPASNObject::set_default_value;
    int set_default_value(long value);

protected:
    // At least one content octet (X.690 8.3.1).
    int check_contents(const unsigned char* data, size_t length) const override;
};

class ZEPQAX_API ZEPASNEnumerated : public ZEPASNInteger {
public:
    explicit ZEPASNEnumerated(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNEnumerated() override = default;
    const char* getRTTI() const override;
};

class ZEPQAX_API ZEPASNBoolean : public ZEPASNPrimitive {
public:
    explicit ZEPASNBoolean(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNBoolean() override = default;
    // TRUE is written as FF, whatever non-zero octet was read.
    int encode_value(ZEPBuffer& buffer) const override;
    int display(ZEPBuffer& out) const override;
    const char* getRTTI() const override;

    int set_value(bool value);
    int get_value(bool& value) const;
    using ZEPASNObject::set_default_value;
    int set_default_value(bool value);

protected:
    int check_contents(const unsigned char* data, size_t length) const override;
};

class ZEPQAX_API ZEPASNNull : public ZEPASNPrimitive {
public:
    explicit ZEPASNNull(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNNull() override = default;
    int display(ZEPBuffer& out) const override;
    const char* getRTTI() const override;
    int set_value();

protected:
    int check_contents(const unsigned char* data, size_t length) const override;
};

class ZEPQAX_API ZEPASNObjectID : public ZEPASNPrimitive {
public:
    explicit ZEPASNObjectID(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNObjectID() override = default;

    // Dotted text ("2.5.4.3"); arcs of any size.
    int display(ZEPBuffer& out) const override;
    // The registered name from the identifier table; ZEPASN_ERR_NOT_FOUND
    // when the identifier has none.
    int display_name(ZEPBuffer& out) const;
    const char* getRTTI() const override;

    int set_value(const uint32_t* arcs, size_t count);
    template <size_t N>
    int set_value(const uint32_t (&arcs)[N]) {
        return set_value(arcs, N);
    }
    // From dotted text.
    int set_value(const char* dotted);
    // ZEPASN_ERR_OVERFLOW for an arc above 2^32 - 1.
    int get_value(std::vector<uint32_t>& arcs) const;
    bool is_equal(const uint32_t* arcs, size_t count) const;
    template <size_t N>
    bool is_equal(const uint32_t (&arcs)[N]) const {
        return is_equal(arcs, N);
    }
    bool is_equal(const ZEPASNObjectID& other) const;

    // Encodes arcs as OBJECT IDENTIFIER contents.
    static int encode_arcs(const uint32_t* arcs, size_t count, ZEPBuffer& out);

protected:
    int check_contents(const unsigned char* data, size_t length) const override;
};

class ZEPQAX_API ZEPASNBitString : public ZEPASNPrimitive {
public:
    explicit ZEPASNBitString(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNBitString() override = default;
    // Unused trailing bits are written as zero.
    int encode_value(ZEPBuffer& buffer) const override;
    int display(ZEPBuffer& out) const override;
    const char* getRTTI() const override;

    // bitCount bits taken from bits, first bit in the high bit of bits[0];
    // unused trailing bits are cleared.
    int set_value(const unsigned char* bits, size_t bitCount);
    // The bits (after the unused-bits octet) and their number.
    int get_value(const unsigned char*& bits, size_t& bitCount) const;

protected:
    int check_contents(const unsigned char* data, size_t length) const override;
};

// BIT STRING with named bits: bit 0 is the first bit. Written without
// trailing zero bits, as DER requires for named bits.
class ZEPQAX_API ZEPASNNamedBits : public ZEPASNBitString {
public:
    explicit ZEPASNNamedBits(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNNamedBits() override = default;
    const char* getRTTI() const override;

    // ZEPASN_ERR_BAD_ARGUMENT for a bit above 63.
    int set_bit(unsigned bit, bool on = true);
    // A bit beyond the string reads as not set.
    int get_bit(unsigned bit, bool& on) const;
    bool is_set(unsigned bit) const;
    // Bits 0..63 from a mask whose bit i is named bit i.
    int set_bits(uint64_t mask);
    int get_bits(uint64_t& mask) const;
};

class ZEPQAX_API ZEPASNOctetString : public ZEPASNPrimitive {
public:
    explicit ZEPASNOctetString(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNOctetString() override = default;
    int display(ZEPBuffer& out) const override;
    const char* getRTTI() const override;

    int set_value(const void* data, size_t length);
    int set_value(const ZEPBuffer& bytes) { return set_value(bytes.data(), bytes.size()); }
    int get_value(const unsigned char*& data, size_t& length) const;
    int get_value(ZEPBuffer& out) const;
};

#endif
