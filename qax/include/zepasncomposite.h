// Composite types of the ASN.1 object model: ZEPASNComposite (ordered
// children), ZEPASNSequence, ZEPASNSorted and ZEPASNSet, ZEPASNChoice,
// ZEPASNAny, and the owning object container ZEPASNObjectContainer.
//
// A record class registers its members, in encoding order, in its
// constructor; members are plain data members that live and die with the
// record. Presence, as write and the parent's encoder judge it:
//   SEQUENCE / SET  every member that is neither optional nor defaultable is
//                   present; an optional one needs at least one present member.
//   collections     (SEQUENCE OF / SET OF, zepasntemplates.h) present when they
//                   have elements, when they were read present (even empty) and
//                   not changed since, or when empty is permitted and they are
//                   not optional: an optional empty collection is not written.
//   CHOICE          an alternative is selected and present.
//   ANY             holds an element.
#ifndef ZEPASNCOMPOSITE_H
#define ZEPASNCOMPOSITE_H

#include <cstdint>
#include <deque>

#include "zepasnobject.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPASNComposite : public ZEPASNObject {
public:
    explicit ZEPASNComposite(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept
        : ZEPASNObject(security), m_children(m_inline), m_capacity(4) {
        m_tag = ZEPASN_TAG_SEQUENCE;
        m_flags |= F_EMPTY_PERMITTED;
    }
    ~ZEPASNComposite() override {
        if (m_children != m_inline) release_children();
    }

    int decode_value(ZEPASNCBuffer& buffer, size_t length) override;
    int encode_value(ZEPBuffer& buffer) const override;
    int check_valid(bool deep = false) override;
    int emptyi() override;
    uint32_t get_child_count() const override;
    bool encoding_primitive_permitted() const override;
    bool encoding_constructed_permitted() const override;
    bool encoding_indefinite_permitted() const override;
    bool should_generate_constructed() const override;
    int display(ZEPBuffer& out) const override;
    int normalize() override;
    bool is_valid() const override;
    bool is_present() const override;
    void set_secure(bool secure = true) override;
    void dump(std::ostream& out, int indent = 0) const override;
    const char* getRTTI() const override;

    // Appends a member; it becomes the child's parent. 0 on success. The
    // common cases, a record registering a member in its constructor and a
    // collection registering an element it has just read (F_READING: the
    // collection was emptied for the read, which dropped its kept encoding
    // and its ancestors'), have no kept encoding to drop and are done here;
    // the rest (checks that fail, growth, encodings to drop) in append_child.
    virtual int register_child(ZEPASNObject* child) {
        if (child && child != this && !child->get_parent() && m_count < m_capacity && !m_encStorage &&
            (!m_parent || has_flag(F_READING)) && !has_flag(F_RECEIVED)) {
            m_children[m_count++] = child;
            child->set_parent(this);
            return 0;
        }
        return append_child(child);
    }
    // Registers a member ahead of the others.
    virtual int register_child_before(ZEPASNObject* child);
    virtual bool get_empty_permitted() const;
    virtual void set_empty_permitted(bool permitted);

    // The child at an index (registration order), null past the end.
    ZEPASNObject* get_child(uint32_t index) const noexcept {
        return index < m_count ? m_children[index] : nullptr;
    }
    // Number of registered children, whatever the type forwards.
    uint32_t child_count() const noexcept { return m_count; }
    bool any_child_present() const;

protected:
    // register_child in full.
    int append_child(ZEPASNObject* child);
    // Gives back a child array that is not the inline one.
    void release_children() noexcept;
    // Removes the child at an index from the array (not deleted).
    void unregister_child(uint32_t index) noexcept;
    // Members all present that must be (used by is_valid of records).
    bool required_children_present() const;

    ZEPASNObject** m_children;
    uint32_t m_count = 0;
    uint32_t m_capacity;
    ZEPASNObject* m_inline[4];
};

class ZEPQAX_API ZEPASNSequence : public ZEPASNComposite {
public:
    explicit ZEPASNSequence(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept
        : ZEPASNComposite(security) {}
    ~ZEPASNSequence() override = default;
    const char* getRTTI() const override;
};

// A composite whose encoding orders its children's encodings (DER SET).
class ZEPQAX_API ZEPASNSorted : public ZEPASNComposite {
public:
    explicit ZEPASNSorted(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept
        : ZEPASNComposite(security) {
        m_tag = ZEPASN_TAG_SET;
    }
    ~ZEPASNSorted() override = default;
    int encode_value(ZEPBuffer& buffer) const override;
    int register_child(ZEPASNObject* child) override;
    int register_child_before(ZEPASNObject* child) override;
    // Orders the children array by the children's encodings.
    virtual int sort_children();
    bool is_sorted() const noexcept { return has_flag(F_SORTED); }

protected:
    void clear_sorted() noexcept { set_flag(F_SORTED, false); }
};

// SET: members may arrive in any order; written in DER order.
class ZEPQAX_API ZEPASNSet : public ZEPASNSorted {
public:
    explicit ZEPASNSet(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept : ZEPASNSorted(security) {}
    ~ZEPASNSet() override = default;
    int decode_value(ZEPASNCBuffer& buffer, size_t length) override;
    const char* getRTTI() const override;
};

// CHOICE: the children are the alternatives; one is selected. An untagged
// CHOICE has no identifier of its own: it reads and writes the selected
// alternative. When reading, alternatives whose identifier is fixed are tried
// before an ANY alternative.
class ZEPQAX_API ZEPASNChoice : public ZEPASNComposite {
public:
    explicit ZEPASNChoice(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNChoice() override = default;

    int decode_value(ZEPASNCBuffer& buffer, size_t length) override;
    int encode_value(ZEPBuffer& buffer) const override;
    bool check_type(const ZEPASNIdentifier& identifier) const override;
    int get_encoding(ZEPBuffer& out) const override;
    ZEPASNCBuffer get_encoding() const override;
    int emptyi() override;
    bool is_constructed() const override;
    bool is_polymorphic() const override;
    bool should_generate_constructed() const override;
    int display(ZEPBuffer& out) const override;
    bool is_encoding_valid() const override;
    bool is_valid() const override;
    bool is_present() const override;
    int read(ZEPASNCBuffer& buffer) override;
    int write(ZEPBuffer& buffer) const override;
    void dump(std::ostream& out, int indent = 0) const override;
    const char* getRTTI() const override;
    int write_element(ZEPBuffer& buffer) const override;
    bool accepts_any_identifier() const override;
    virtual int set_tag_unchecked(uint32_t tag);

    // Index of the selected alternative (0 = first), -1 when none.
    int selected() const noexcept { return m_selected; }
    ZEPASNObject* get_selected() const noexcept { return m_selected < 0 ? nullptr : get_child(static_cast<uint32_t>(m_selected)); }
    // Selects an alternative; ZEPASN_ERR_BAD_CHOICE for an index out of range.
    int select(int index);
    // Makes the next reads use this alternative whatever the identifier
    // (-1 goes back to choosing by identifier).
    void force_alternative(int index) noexcept { m_forced = index; }

protected:
    int m_selected = -1;
    int m_forced = -1;
};

// ANY: holds one complete element (identifier, length, contents) as bytes.
// BER input is kept as its DER re-encoding.
class ZEPQAX_API ZEPASNAny : public ZEPASNPrimitive {
public:
    explicit ZEPASNAny(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNAny() override = default;

    int decode_value(ZEPASNCBuffer& buffer, size_t length) override;
    int encode_value(ZEPBuffer& buffer) const override;
    bool check_type(const ZEPASNIdentifier& identifier) const override;
    int get_encoding(ZEPBuffer& out) const override;
    ZEPASNCBuffer get_encoding() const override;
    bool is_polymorphic() const override;
    int display(ZEPBuffer& out) const override;
    bool is_encoding_valid() const override;
    bool is_default_value() const override;
    int read(ZEPASNCBuffer& buffer) override;
    void dump(std::ostream& out, int indent = 0) const override;
    const char* getRTTI() const override;
    int write_element(ZEPBuffer& buffer) const override;
    bool accepts_any_identifier() const override;

    // Sets the element from its complete encoding (exactly one element).
    int set_value(const void* der, size_t length);
    // Sets the element from an object's DER.
    int set_value(const ZEPASNObject& object);
    // The complete encoding held (identifier and length included).
    int get_value(const unsigned char*& der, size_t& length) const;
    // Decodes the element held into an object.
    int get_value(ZEPASNObject& object) const;
    // Accepts only elements with this identifier (for instance only a
    // universal SEQUENCE).
    void restrict_identifier(int cls, uint32_t tag, bool constructed) noexcept;

protected:
    int check_contents(const unsigned char* data, size_t length) const override;

    bool m_restricted = false;
    ZEPASNIdentifier m_accept;
};

// Owner of separately allocated objects outside any encoding.
enum ZEPOwnership : int { ZEP_NOT_OWNED = 0, ZEP_OWNED = 1 };

class ZEPQAX_API ZEPASNObjectContainer {
public:
    explicit ZEPASNObjectContainer(ZEPOwnership ownership = ZEP_OWNED) : m_owned(ownership == ZEP_OWNED) {}
    ZEPASNObjectContainer(const ZEPASNObjectContainer&) = delete;
    ZEPASNObjectContainer& operator=(const ZEPASNObjectContainer&) = delete;
    virtual ~ZEPASNObjectContainer();

    void push_back(ZEPASNObject* object) { m_items.push_back(object); }
    void push_front(ZEPASNObject* object) { m_items.push_front(object); }
    // Removes (and, when owned, deletes) the element at an index.
    void erase(size_t index);
    // Removes every element (deleting owned ones).
    void clear();
    ZEPASNObject* front() const { return m_items.empty() ? nullptr : m_items.front(); }
    ZEPASNObject* operator[](size_t index) const { return index < m_items.size() ? m_items[index] : nullptr; }
    size_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    bool owns() const noexcept { return m_owned; }

private:
    std::deque<ZEPASNObject*> m_items;
    bool m_owned;
};

#endif
