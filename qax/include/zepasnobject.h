// ZEPASNObject, the root of the ASN.1 object model, and ZEPASNPrimitive, the
// base of every type whose contents are a byte string (INTEGER, strings,
// times, OBJECT IDENTIFIER, ...). See zepasn.h for the guide to the model.
//
// State of every object:
//   parent        set by the composite that registers it (null at the root);
//   tag and class the identifier it reads and writes (set_tag, set_class);
//   value-valid   the object holds a value (is_valid; for primitives this is
//                 presence);
//   encoding      after a read, the exact bytes the element was read from;
//                 write and getDEREncoding hand them back until the object or
//                 something below it changes (invalidate_encoding climbs to the
//                 root). Input in a BER-only form (indefinite length,
//                 constructed strings, length octets longer than needed,
//                 read under BER rules) is not kept: it is re-encoded as DER.
//                 The signed parts of certificates, requests and revocation
//                 lists are the exception (ZEPASNSignedPart): they are
//                 written back as received;
//   optional, default  how a composite treats the element when it is absent:
//                 an absent optional element consumes nothing and is not
//                 written; an absent defaultable element reads as its default,
//                 and a value equal to the default (compared by encoding) is
//                 not written.
//
// Operations return 0 or an ASN.1 error number (zepasnerrors.h); they do not
// throw, except for exhausted memory. ZEPASNUtility wraps them into raising
// calls. Objects are not copyable: copy through DER (getDEREncoding, then
// setDEREncoding). An object tree is used by one thread at a time.
#ifndef ZEPASNOBJECT_H
#define ZEPASNOBJECT_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "zepasnbuffer.h"
#include "zepasnerrors.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPASNObject {
public:
    // Defined here, as are the constructors of the bases below, so that a
    // record's constructor makes its members without a call per level.
    explicit ZEPASNObject(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept
        : m_flags(security != ZEPASN_SECURITY_NORMAL ? F_SECURE : 0), m_security(static_cast<int8_t>(security)) {}
    ZEPASNObject(const ZEPASNObject&) = delete;
    ZEPASNObject& operator=(const ZEPASNObject&) = delete;

    // Objects made with new (collection elements, decoded records) take
    // their blocks from a per-thread cache of released ones.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;

    // ---- virtual operations, in slot order --------------------------------
    // Decodes the contents (identifier and length already read by read()).
    // The cursor spans exactly the contents for a definite length; for
    // ZEPASN_INDEFINITE_LENGTH it spans the rest of the enclosing window and
    // decode_value stops at the end-of-contents mark, leaving it unread.
    virtual int decode_value(ZEPASNCBuffer& buffer, size_t length) = 0;
    // Appends the contents octets.
    virtual int encode_value(ZEPBuffer& buffer) const = 0;
    // 0 when the object holds a complete value, else ZEPASN_ERR_VALUE_MISSING.
    virtual int check_valid(bool deep = false);
    // Drops the kept encoding of the object and of every ancestor.
    virtual void invalidate_encoding();
    // Clears the value-valid flag and the encoding; a non-zero kind also asks
    // the parent to re-check.
    virtual void invalidate_value(int kind = 1);
    // Sets the value-valid flag and asks the parent to re-check.
    virtual void set_value_valid();
    // Whether an element with this identifier is one of this object.
    virtual bool check_type(const ZEPASNIdentifier& identifier) const;
    // Makes the element defaultable with the value's DER as its default.
    virtual int set_default_value(const ZEPASNObject& value);
    // Replaces out with the object's DER (kept bytes when valid).
    virtual int get_encoding(ZEPBuffer& out) const;
    // A view of the object's DER, kept in the object until it changes.
    // Raises ZEPASNException when the object cannot be encoded.
    virtual ZEPASNCBuffer get_encoding() const;
    // Clears the value (members of a composite, elements of a collection).
    virtual int emptyi();
    virtual uint32_t get_child_count() const;
    virtual bool encoding_primitive_permitted() const;
    virtual bool encoding_constructed_permitted() const;
    virtual bool encoding_indefinite_permitted() const;
    virtual void set_constructed(bool constructed);
    virtual bool is_constructed() const;
    virtual void set_indefinite_length(bool indefinite);
    virtual bool is_indefinite_length() const;
    // True for types whose identifier varies (CHOICE, ANY).
    virtual bool is_polymorphic() const;
    virtual bool should_generate_constructed() const;
    virtual void set_class(int cls);
    virtual void set_tag(uint32_t tag);
    // Appends a text form of the value.
    virtual int display(ZEPBuffer& out) const;
    // emptyi, then not valid and no encoding (climbing to the root).
    virtual int empty();
    // Drops every kept encoding below and at the object, so the next write is
    // canonical DER made from the values.
    virtual int normalize();
    virtual bool is_optional() const;
    virtual bool is_defaultable() const;
    virtual bool is_encoding_valid() const;
    // The DER of the default value (empty view when none).
    virtual ZEPASNCBuffer get_default_value() const;
    virtual bool is_default_value() const;
    virtual bool is_valid() const;
    // Whether the element is there to be written (see the composites).
    virtual bool is_present() const;
    // Destructors of the bases are defined here too: a record's destructor
    // then releases its members without a call per level.
    virtual ~ZEPASNObject() {
        if (m_encStorage) m_encStorage->release();
        if (m_default) m_default->release();
    }
    virtual void set_secure(bool secure = true);
    virtual void set_bug56mode(bool on);
    // Decodes one element at the cursor and advances past it. An optional or
    // defaultable object read from an empty cursor becomes absent.
    virtual int read(ZEPASNCBuffer& buffer);
    // Appends the element's encoding; an absent optional element or a value
    // equal to its default writes nothing.
    virtual int write(ZEPBuffer& buffer) const;
    virtual void set_optional(bool optional = true);
    // 0 when the object's own form, or the given one, is one the type allows.
    virtual int check_encode_flags() const;
    virtual int check_encode_flags(bool constructed, bool indefinite) const;
    virtual int display_state_flags(ZEPBuffer& out) const;
    // Indented tree dump for diagnostics.
    virtual void dump(std::ostream& out, int indent = 0) const;
    virtual const char* getRTTI() const;

    // ---- internal virtual operations ---------------------------------------
    // Writes the element whatever its optional and default state.
    virtual int write_element(ZEPBuffer& buffer) const;
    // True when the type takes elements of any identifier (an unrestricted ANY).
    virtual bool accepts_any_identifier() const;
    // Marks the element absent during a decode, or loads its default.
    virtual int set_absent_decoded();

    // ---- common non-virtual operations ---------------------------------------
    // Orders two objects by their DER (memcmp order, shorter first); 0 when
    // equal. An object that cannot be encoded compares unequal to everything.
    int compare(const ZEPASNObject& other) const;
    ZEPASNObject* get_parent() const noexcept { return m_parent; }
    ZEPASNSecurityType get_security_type() const noexcept { return m_security; }
    uint32_t get_tag() const noexcept { return m_tag; }
    int get_class() const noexcept { return m_class; }
    // Set when a collection kept an element it could not decode as raw bytes:
    // such an element writes those bytes back and has no member values.
    bool is_opaque() const noexcept { return (m_flags & F_OPAQUE) != 0; }

    // Internal: used by composites for their members.
    void set_parent(ZEPASNObject* parent) noexcept { m_parent = parent; }
    // Keeps the element at the cursor as raw bytes (see is_opaque).
    int read_opaque(ZEPASNCBuffer& buffer);

protected:
    enum : uint16_t {
        F_CONSTRUCTED = 1,
        F_INDEFINITE = 2,
        F_OPTIONAL = 4,
        F_VALID = 8,
        F_EMPTY_PERMITTED = 16,
        F_OPAQUE = 32,
        F_SORTED = 64,
        F_SECURE = 128,
        F_READ = 256,  // read present from input, unchanged since
        // A signed part holds the bytes it was received as, unchanged since
        // (cleared, with the kept encodings, whenever it or something below
        // it changes).
        F_RECEIVED = 512,
        // A collection reading its elements (see ZEPASNComposite::register_child).
        F_READING = 1024,
    };

    // Reading from a cursor without storage: copies the element, then reads.
    int read_detached(ZEPASNCBuffer& buffer);
    // Header and contents of one tagged element (the common read).
    int read_tagged(ZEPASNCBuffer& buffer);
    // Keeps bytes [p, p+n) of storage as the element's encoding.
    void keep_encoding(const unsigned char* p, size_t n, ZEPASNStorage* storage) const {
        drop_encoding();
        if (!storage) return;
        storage->retain();
        m_encStorage = storage;
        m_enc = p;
        m_encLen = n;
    }
    // Drops the kept encoding of this object only.
    void drop_encoding() const noexcept {
        if (m_encStorage) release_encoding();
    }
    void release_encoding() const noexcept {
        m_encStorage->release();
        m_encStorage = nullptr;
        m_enc = nullptr;
        m_encLen = 0;
    }
    // Makes the element defaultable with a default held in storage (retained).
    void set_default_storage(ZEPASNStorage* storage) noexcept;
    // Writes identifier, length and encode_value.
    int write_tlv(ZEPBuffer& buffer) const;
    // Clears value and encoding without telling the parent (decode paths).
    void clear_local();
    void set_flag(uint16_t flag, bool on) noexcept {
        if (on) m_flags |= flag;
        else m_flags &= static_cast<uint16_t>(~flag);
    }
    bool has_flag(uint16_t flag) const noexcept { return (m_flags & flag) != 0; }
    void dump_line(std::ostream& out, int indent, const char* text) const;

    ZEPASNObject* m_parent = nullptr;
    mutable ZEPASNStorage* m_encStorage = nullptr;  // holds the kept encoding
    mutable const unsigned char* m_enc = nullptr;
    mutable size_t m_encLen = 0;
    ZEPASNStorage* m_default = nullptr;  // DER of the default value
    uint32_t m_tag = 0;
    uint16_t m_flags = 0;
    int8_t m_class = 0;
    int8_t m_security = 0;
};

class ZEPQAX_API ZEPASNPrimitive : public ZEPASNObject {
public:
    explicit ZEPASNPrimitive(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept
        : ZEPASNObject(security) {}
    ~ZEPASNPrimitive() override {
        // Most values are views of decoded input: only owned bytes take the wipe.
        if (m_valStorage) m_valStorage->release();
        m_valStorage = nullptr;
        if (m_own) release_value();
    }

    int decode_value(ZEPASNCBuffer& buffer, size_t length) override;
    int encode_value(ZEPBuffer& buffer) const override;
    void invalidate_value(int kind = 1) override;
    int emptyi() override;
    bool encoding_constructed_permitted() const override;
    bool encoding_indefinite_permitted() const override;
    bool is_default_value() const override;
    void dump(std::ostream& out, int indent = 0) const override;
    const char* getRTTI() const override;

    // The contents octets of the value, or of the default when no value is
    // set. ZEPASN_ERR_VALUE_MISSING when there is neither.
    int get_contents(const unsigned char*& data, size_t& length) const;
    // Sets the contents octets as they are, after the type's own check.
    int set_contents(const void* data, size_t length);

protected:
    // Checks contents read or given for this type (0 when acceptable).
    virtual int check_contents(const unsigned char* data, size_t length) const;
    // Joins the segments of a constructed encoding (BER) into out.
    virtual int gather_segments(ZEPASNCBuffer& buffer, size_t length, ZEPASNBuffer& out);
    // Copies the bytes as the new value, marks it valid and climbs.
    void assign_value(const void* data, size_t length);
    // Takes the buffer's bytes as the new value without copying them again.
    void assign_value(ZEPASNBuffer&& bytes);
    void release_value() noexcept;
    bool value_or_default(const unsigned char*& data, size_t& length) const;

    const unsigned char* m_val = nullptr;
    size_t m_valLen = 0;
    ZEPASNStorage* m_valStorage = nullptr;  // when the value views decoded input
    unsigned char* m_own = nullptr;         // when the value is owned
    size_t m_ownCap = 0;
};

#endif
