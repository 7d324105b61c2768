// Tagging and collection templates of the ASN.1 object model.
//
//   ZEPASNExplicit<T, C, N>   [N] EXPLICIT T of class C: a constructed envelope
//                             holding T's complete encoding. Member `value`.
//   ZEPASNImplicit<T, C, N>   [N] IMPLICIT T: the identifier replaces T's; the
//                             contents are T's. T must not be a CHOICE or ANY.
//   ZEPASNSequenceOf<T>       SEQUENCE OF T; elements owned, heap-allocated.
//   ZEPASNSetOf<T>            SET OF T; written sorted by encoding, decoded in
//                             the order received.
//   ZEPASNTemplateContainer<T> typed ZEPASNObjectContainer of decoded objects.
//
// Example: a record with an optional [0] EXPLICIT INTEGER and a
// [1] IMPLICIT SEQUENCE OF OBJECT IDENTIFIER:
//
//   class MyRecord : public ZEPASNSequence {
//   public:
//       ZEPASNExplicit<ZEPASNInteger, 2, 0u> count;
//       ZEPASNImplicit<ZEPASNSequenceOf<ZEPASNObjectID>, 2, 1u> ids;
//       explicit MyRecord(ZEPASNSecurityType s = 0) : ZEPASNSequence(s), count(0), ids(0) {
//           count.set_optional();
//           ids.set_optional();
//           register_child(&count);
//           register_child(&ids);
//       }
//   };
//
// Collections: add_child() appends a new element (owned by the collection)
// and returns it to fill in place, delete_child(i) removes one, at(i) reads
// one, size() counts them.
#ifndef ZEPASNTEMPLATES_H
#define ZEPASNTEMPLATES_H

#include <new>
#include <ostream>

#include "zepasncomposite.h"
#include "zepqaxapi.h"

template <class T, int C, unsigned N>
class ZEPQAX_API ZEPASNExplicit : public ZEPASNSequence {
public:
    T value;

    explicit ZEPASNExplicit(ZEPASNSecurityType = ZEPASN_SECURITY_NORMAL) : ZEPASNSequence(0), value(0) {
        set_tag(N);
        set_class(C);
        set_empty_permitted(false);
        register_child(&value);
    }
    ~ZEPASNExplicit() override { unregister_child(0); }

    bool check_type(const ZEPASNIdentifier& id) const override {
        return id.cls == C && id.tag == N && id.constructed;
    }
    uint32_t get_child_count() const override { return value.get_child_count(); }
    bool is_optional() const override { return value.is_optional() || ZEPASNSequence::is_optional(); }
    bool is_defaultable() const override { return value.is_defaultable(); }
    ZEPASNCBuffer get_default_value() const override { return value.get_default_value(); }
    bool is_default_value() const override { return value.is_default_value(); }
    bool is_valid() const override { return value.is_present(); }
    bool is_present() const override { return value.is_present(); }
    void set_optional(bool optional = true) override {
        ZEPASNSequence::set_optional(optional);
        value.set_optional(optional);
    }
    int set_absent_decoded() override {
        drop_encoding();
        return value.set_absent_decoded();
    }
    const char* getRTTI() const override { return "ZEPASNExplicit"; }
};

template <class T, int C, unsigned N>
class ZEPQAX_API ZEPASNImplicit : public ZEPASNComposite {
public:
    T value;

    explicit ZEPASNImplicit(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL)
        : ZEPASNComposite(security), value(0) {
        if (value.is_polymorphic())
            throw ZEPASNException("asnbase", 1320, ZEPASN_ERR_TAG_MISMATCH,
                                  "Attempted to implicitly tag polymorphic object");
        register_child(&value);
        set_tag(N);
        set_class(C);
        set_empty_permitted(false);
    }
    ~ZEPASNImplicit() override { unregister_child(0); }

    int decode_value(ZEPASNCBuffer& buffer, size_t length) override {
        value.set_indefinite_length(ZEPASNComposite::is_indefinite_length());
        value.set_constructed(ZEPASNComposite::is_constructed());
        return value.decode_value(buffer, length);
    }
    int encode_value(ZEPBuffer& buffer) const override { return value.encode_value(buffer); }
    void invalidate_value(int kind = 1) override { ZEPASNComposite::invalidate_value(kind); }
    bool check_type(const ZEPASNIdentifier& id) const override {
        if (id.cls != C || id.tag != N) return false;
        return id.constructed ? value.encoding_constructed_permitted() : value.encoding_primitive_permitted();
    }
    int emptyi() override { return value.emptyi(); }
    int empty() override {
        int rc = value.empty();
        invalidate_encoding();
        return rc;
    }
    uint32_t get_child_count() const override { return value.get_child_count(); }
    bool encoding_primitive_permitted() const override { return value.encoding_primitive_permitted(); }
    bool encoding_constructed_permitted() const override { return value.encoding_constructed_permitted(); }
    bool encoding_indefinite_permitted() const override { return value.encoding_indefinite_permitted(); }
    void set_constructed(bool constructed) override { value.set_constructed(constructed); }
    bool is_constructed() const override { return value.is_constructed(); }
    void set_indefinite_length(bool indefinite) override { value.set_indefinite_length(indefinite); }
    bool is_indefinite_length() const override { return value.is_indefinite_length(); }
    bool should_generate_constructed() const override { return value.should_generate_constructed(); }
    int display(ZEPBuffer& out) const override { return value.display(out); }
    bool is_optional() const override { return value.is_optional() || ZEPASNComposite::is_optional(); }
    bool is_defaultable() const override { return value.is_defaultable(); }
    ZEPASNCBuffer get_default_value() const override { return value.get_default_value(); }
    bool is_default_value() const override {
        // The default is kept with T's identifier; compare the contents.
        return value.is_default_value();
    }
    bool is_valid() const override { return value.is_valid(); }
    bool is_present() const override { return value.is_present(); }
    int set_absent_decoded() override {
        drop_encoding();
        return value.set_absent_decoded();
    }
    void set_optional(bool optional = true) override {
        ZEPASNComposite::set_optional(optional);
        value.set_optional(optional);
    }
    void dump(std::ostream& out, int indent = 0) const override {
        dump_line(out, indent, "IMPLICIT");
        value.dump(out, indent + 2);
    }
    const char* getRTTI() const override { return "ZEPASNImplicit"; }
};

// Shared decode loop of SEQUENCE OF and SET OF. An element that fails to
// decode, or that the collection refuses to register, is deleted and its
// error returned; elements read before it stay.
template <class T, class Base>
class ZEPQAX_API ZEPASNCollection : public Base {
public:
    explicit ZEPASNCollection(ZEPASNSecurityType security) noexcept : Base(security) {}
    ~ZEPASNCollection() override { delete_all(); }

    int decode_value(ZEPASNCBuffer& buffer, size_t length) override {
        ZEPASNCBuffer local = buffer;
        this->empty();
        struct Reading {
            ZEPASNCollection* collection;
            ~Reading() { collection->set_flag(ZEPASNObject::F_READING, false); }
        } reading{this};
        this->set_flag(ZEPASNObject::F_READING, true);
        const bool indefinite = length == ZEPASN_INDEFINITE_LENGTH;
        for (;;) {
            if (indefinite ? local.check_EOC() : local.get_remaining() == 0) break;
            if (this->m_count >= ZEPASN_MAX_CHILDREN) return ZEPASN_ERR_TOO_MANY;
            T* element = new T(this->get_security_type());
            int rc = element->read(local);
            // Only an element of another shape is kept raw; one of the known
            // shape with refused contents fails the decode.
            if (rc == ZEPASN_ERR_TAG_MISMATCH && m_keepUnreadable && element->read_opaque(local) == 0) rc = 0;
            if (rc != 0) {
                delete element;
                return rc;
            }
            rc = this->register_child(element);
            if (rc != 0) {
                delete element;
                return rc;
            }
        }
        this->set_flag(ZEPASNObject::F_VALID, true);
        this->set_flag(ZEPASNObject::F_READ, true);
        buffer = local;
        return 0;
    }
    int emptyi() override {
        delete_all();
        this->set_flag(ZEPASNObject::F_READ, false);
        this->invalidate_encoding();
        return 0;
    }
    int empty() override { return emptyi(); }
    int set_absent_decoded() override {
        delete_all();
        this->set_flag(ZEPASNObject::F_READ, false);
        this->drop_encoding();
        return 0;
    }
    int register_child(ZEPASNObject* child) override {
        this->set_flag(ZEPASNObject::F_READ, false);
        return Base::register_child(child);
    }
    int register_child_before(ZEPASNObject* child) override {
        this->set_flag(ZEPASNObject::F_READ, false);
        return Base::register_child_before(child);
    }
    bool is_valid() const override { return this->has_flag(ZEPASNObject::F_VALID); }
    // Elements, or read present from input, or an empty value that may be
    // written as such (empty permitted and not optional).
    bool is_present() const override {
        if (!is_valid()) return false;
        if (this->m_count > 0 || this->has_flag(ZEPASNObject::F_READ)) return true;
        return this->get_empty_permitted() && !this->is_optional();
    }
    int write(ZEPBuffer& buffer) const override {
        if (!is_present()) {
            if (this->is_optional()) return 0;
            if (this->m_count == 0 && !this->get_empty_permitted()) return ZEPASN_ERR_EMPTY_NOT_PERMITTED;
            return ZEPASN_ERR_VALUE_MISSING;
        }
        return this->write_element(buffer);
    }

    virtual int delete_child(uint32_t index) {
        ZEPASNObject* child = this->get_child(index);
        if (!child) return ZEPASN_ERR_NO_ELEMENT;
        this->unregister_child(index);
        delete child;
        this->set_flag(ZEPASNObject::F_READ, false);
        this->invalidate_encoding();
        return 0;
    }
    virtual T* add_child() { return add(false); }
    virtual T* add_child_before() { return add(true); }

    // Typed element access; null past the end.
    T* at(uint32_t index) const { return static_cast<T*>(this->get_child(index)); }
    uint32_t size() const noexcept { return this->m_count; }

protected:
    // Elements of a shape the collection's type does not have (an identifier
    // it does not expect) are kept as raw encodings (is_opaque).
    void keep_unreadable_elements(bool keep) noexcept { m_keepUnreadable = keep; }

private:
    T* add(bool before) {
        if (this->m_count >= ZEPASN_MAX_CHILDREN) return nullptr;
        T* element = new T(this->get_security_type());
        int rc = before ? this->register_child_before(element) : this->register_child(element);
        if (rc != 0) {
            delete element;
            return nullptr;
        }
        return element;
    }
    void delete_all() noexcept {
        for (uint32_t i = this->m_count; i > 0; --i) {
            ZEPASNObject* child = this->m_children[i - 1];
            this->m_children[i - 1] = nullptr;
            delete child;
        }
        this->m_count = 0;
    }
    bool m_keepUnreadable = false;
};

template <class T>
class ZEPQAX_API ZEPASNSequenceOf : public ZEPASNCollection<T, ZEPASNSequence> {
public:
    explicit ZEPASNSequenceOf(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL)
        : ZEPASNCollection<T, ZEPASNSequence>(security) {
        this->set_value_valid();
    }
    ~ZEPASNSequenceOf() override = default;

    int decode_value(ZEPASNCBuffer& buffer, size_t length) override {
        int rc = ZEPASNCollection<T, ZEPASNSequence>::decode_value(buffer, length);
        if (rc == 0) this->check_valid(false);
        return rc;
    }
    void set_optional(bool optional = true) override {
        if (optional) this->set_empty_permitted(false);
        ZEPASNSequence::set_optional(optional);
    }
    const char* getRTTI() const override { return "ZEPASNSequenceOf"; }
};

template <class T>
class ZEPQAX_API ZEPASNSetOf : public ZEPASNCollection<T, ZEPASNSet> {
public:
    explicit ZEPASNSetOf(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL)
        : ZEPASNCollection<T, ZEPASNSet>(security) {
        this->set_value_valid();
    }
    ~ZEPASNSetOf() override = default;

    int delete_child(uint32_t index) override {
        int rc = ZEPASNCollection<T, ZEPASNSet>::delete_child(index);
        if (rc == 0) this->clear_sorted();
        return rc;
    }
    const char* getRTTI() const override { return "ZEPASNSetOf"; }
};

template <class T>
class ZEPQAX_API ZEPASNTemplateContainer : public ZEPASNObjectContainer {
public:
    explicit ZEPASNTemplateContainer(ZEPOwnership ownership = ZEP_OWNED) : ZEPASNObjectContainer(ownership) {}
    ~ZEPASNTemplateContainer() override = default;

    T* operator[](size_t index) const { return static_cast<T*>(ZEPASNObjectContainer::operator[](index)); }
    T* front() const { return static_cast<T*>(ZEPASNObjectContainer::front()); }
    void push_back(T* object) { ZEPASNObjectContainer::push_back(object); }
    void push_front(T* object) { ZEPASNObjectContainer::push_front(object); }
};

#endif
