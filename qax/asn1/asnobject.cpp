// ZEPASNObject and ZEPASNPrimitive: reading, writing, kept encodings,
// defaults and the shared invalidation operations.
#include <cstring>
#include <new>
#include <ostream>

#include "zepasninternal.h"
#include "zepasnobject.h"
#include "zepmem.h"

using zepasn::appendHex;

namespace {

// Contents of a kept element (its header skipped).
bool contentsOf(const unsigned char* p, size_t n, const unsigned char*& c, size_t& len) {
    // The result points into p and nothing is copied, so it lasts only as long as the kept
    // element. For 04 02 AA BB the header is two octets, giving c = p + 2 and len = 2. An
    // indefinite header has no usable length and is refused.
    ZEPASNHeader h;
    if (ZEPASNCodec::parseHeader(p, n, h) != 0 || h.indefinite) return false;
    c = p + h.headerLength;
    len = h.length;
    return true;
}

}  // namespace

// ---- ZEPASNObject ---------------------------------------------------------

int ZEPASNObject::check_valid(bool) { return is_valid() ? 0 : ZEPASN_ERR_VALUE_MISSING; }

// An ancestor's encoding contains this element's octets, so a change here makes every kept
// encoding up to the root stale. Stopping the walk early would let a parent write out old bytes.
void ZEPASNObject::invalidate_encoding() {
    for (ZEPASNObject* o = this; o; o = o->m_parent) {
        if (o->m_encStorage) o->release_encoding();
        o->m_flags &= static_cast<uint16_t>(~F_RECEIVED);
    }
}

// The flags are cleared before the parent is asked to check itself, so that it sees this child as
// missing. A kind of 0 leaves out that check but still drops the encodings.
void ZEPASNObject::invalidate_value(int kind) {
    set_flag(F_VALID, false);
    set_flag(F_READ, false);
    set_flag(F_OPAQUE, false);
    invalidate_encoding();
    if (m_parent && kind != 0) m_parent->check_valid(false);
}

// The flag has to be set first, because the parent's check may look at this child.
void ZEPASNObject::set_value_valid() {
    set_flag(F_VALID, true);
    if (m_parent) m_parent->check_valid(false);
}

// Class and tag must match exactly, and the primitive or constructed form must be one the type
// permits. The base class permits only primitive; derived types widen that through the two virtual
// tests.
bool ZEPASNObject::check_type(const ZEPASNIdentifier& id) const {
    if (id.cls != m_class || id.tag != m_tag) return false;
    return id.constructed ? encoding_constructed_permitted() : encoding_primitive_permitted();
}

// The default is stored as a complete encoded element. Encoding comes first, so a failure leaves
// the former default in place. The reference obtained from create passes to m_default.
int ZEPASNObject::set_default_value(const ZEPASNObject& value) {
    ZEPASNBuffer der;
    int rc = value.get_encoding(der);
    if (rc) return rc;
    ZEPASNStorage* s = ZEPASNStorage::create(der.data(), der.size());
    if (m_default) m_default->release();
    m_default = s;
    invalidate_encoding();
    return 0;
}

// Goes through write_element rather than write, so a value equal to its default is still encoded
// instead of left out. On failure the buffer is emptied, so no partial element remains.
int ZEPASNObject::get_encoding(ZEPBuffer& out) const {
    out.clear();
    int rc = write_element(out);
    if (rc) out.clear();
    return rc;
}

// Encodes on first use and then answers from the kept octets. The returned buffer points at those
// octets rather than at a copy, so a later change to the object can leave it dangling. Failure is
// reported by exception, as there is no return code.
ZEPASNCBuffer ZEPASNObject::get_encoding() const {
    if (!m_enc) {
        ZEPASNBuffer der;
        int rc = write_element(der);
        if (rc) ZEP_THROW(ZEPASNException, rc, "cannot encode the object");
        ZEPASNStorage* s = ZEPASNStorage::create(der.data(), der.size());
        keep_encoding(s->data(), s->size(), s);
        // Gives up the creator's reference; m_enc is used right after this, so it relies on the
        // reference held through keep_encoding.
        s->release();
    }
    return ZEPASNCBuffer(m_enc, m_encLen);
}

int ZEPASNObject::emptyi() { return 0; }
uint32_t ZEPASNObject::get_child_count() const { return 0; }
bool ZEPASNObject::encoding_primitive_permitted() const { return true; }
bool ZEPASNObject::encoding_constructed_permitted() const { return false; }
bool ZEPASNObject::encoding_indefinite_permitted() const { return false; }
void ZEPASNObject::set_constructed(bool constructed) { set_flag(F_CONSTRUCTED, constructed); }
bool ZEPASNObject::is_constructed() const { return has_flag(F_CONSTRUCTED); }
void ZEPASNObject::set_indefinite_length(bool indefinite) { set_flag(F_INDEFINITE, indefinite); }
bool ZEPASNObject::is_indefinite_length() const { return has_flag(F_INDEFINITE); }
bool ZEPASNObject::is_polymorphic() const { return false; }
bool ZEPASNObject::should_generate_constructed() const { return false; }

void ZEPASNObject::set_class(int cls) {
    // Only the two low bits are kept, enough for the four ASN.1 classes; a cls of 5 would be
    // stored as 1.
    m_class = static_cast<int8_t>(cls & 3);
    invalidate_encoding();
}

void ZEPASNObject::set_tag(uint32_t tag) {
    m_tag = tag;
    invalidate_encoding();
}

int ZEPASNObject::display(ZEPBuffer& out) const {
    ZEPASNBuffer der;
    int rc = get_encoding(der);
    if (rc) return rc;
    appendHex(out, der.data(), der.size());
    return 0;
}

// Releases the contents through emptyi, then clears the state flags and the encodings up to the
// root. The result is that of emptyi, but the clearing goes ahead whatever it returns.
int ZEPASNObject::empty() {
    int rc = emptyi();
    set_flag(F_VALID, false);
    set_flag(F_READ, false);
    set_flag(F_OPAQUE, false);
    invalidate_encoding();
    return rc;
}

int ZEPASNObject::normalize() {
    // An opaque object has no decoded value, so its kept encoding is the only copy of its data and
    // has to stay. Otherwise the encoding can be made again from the value.
    if (!has_flag(F_OPAQUE)) drop_encoding();
    return 0;
}

bool ZEPASNObject::is_optional() const { return has_flag(F_OPTIONAL); }
bool ZEPASNObject::is_defaultable() const { return m_default != nullptr; }
bool ZEPASNObject::is_encoding_valid() const { return m_enc != nullptr; }

ZEPASNCBuffer ZEPASNObject::get_default_value() const {
    return m_default ? ZEPASNCBuffer(m_default->data(), m_default->size()) : ZEPASNCBuffer();
}

// Compares whole elements, header included, so the tag has to agree as well as the contents. An
// object that is absent or cannot be encoded does not count as default.
bool ZEPASNObject::is_default_value() const {
    if (!m_default || !is_present()) return false;
    ZEPASNBuffer der;
    if (write_element(der) != 0) return false;
    return der.size() == m_default->size() && std::memcmp(der.data(), m_default->data(), der.size()) == 0;
}

bool ZEPASNObject::is_valid() const { return has_flag(F_VALID); }
// An opaque object counts as present although F_VALID is clear, because its data lives in the kept
// encoding.
bool ZEPASNObject::is_present() const { return has_flag(F_OPAQUE) || is_valid(); }

void ZEPASNObject::set_secure(bool secure) {
    set_flag(F_SECURE, secure);
    m_security = secure ? ZEPASN_SECURITY_SENSITIVE : ZEPASN_SECURITY_NORMAL;
}

void ZEPASNObject::set_bug56mode(bool) {}

// Decoded values and kept encodings refer to the input storage instead of copying from it. Input
// without storage therefore goes through read_detached, which copies one element into storage and
// calls read again.
int ZEPASNObject::read(ZEPASNCBuffer& buffer) {
    if (!buffer.get_storage()) return read_detached(buffer);
    return read_tagged(buffer);
}

int ZEPASNObject::read_detached(ZEPASNCBuffer& buffer) {
    // No input left means the element was omitted, which is acceptable only if the object is
    // optional or has a default.
    if (buffer.get_remaining() == 0 && (is_optional() || is_defaultable())) {
        int rc = set_absent_decoded();
        invalidate_encoding();
        if (m_parent) m_parent->check_valid(false);
        return rc;
    }
    size_t total = 0;
    bool ber = false;
    // Measures the first element, so that only its octets are copied and whatever follows stays in
    // the caller's buffer.
    int rc = ZEPASNCodec::elementExtent(buffer.get_data(), buffer.get_remaining(), buffer.get_depth(), false, total,
                                         ber, buffer.get_rules());
    if (rc) return rc;
    ZEPASNStorage* storage = ZEPASNStorage::create(buffer.get_data(), total);
    ZEPASNCBuffer inner(storage->data(), total, buffer.get_rules());
    inner.set_storage(storage);
    inner.set_depth(buffer.get_depth());
    try {
        // This second call takes the read_tagged path, since inner now has storage; that is what
        // ends the recursion.
        rc = read(inner);
    } catch (...) {
        storage->release();
        throw;
    }
    // Drops the local reference. If the object kept an encoding or value in this storage, its own
    // reference keeps the storage alive.
    storage->release();
    if (rc == 0 && inner.get_remaining() != 0) rc = ZEPASN_ERR_BAD_LENGTH;
    // The caller's cursor moves only on success, so after an error it still stands at the start of
    // the element.
    if (rc == 0) {
        buffer.advance(total);
        if (inner.saw_ber()) buffer.set_ber(true);
    }
    // Runs after failures too, since a failed read may already have cleared the old value and the
    // parent's encoding would no longer match.
    if (m_parent) {
        m_parent->invalidate_encoding();
        m_parent->check_valid(false);
    }
    return rc;
}

// The header, type, form and depth tests come before any change to the object, so a tag mismatch
// leaves its old value untouched. Once drop_encoding has run, an error in the contents can leave
// the object without a value.
int ZEPASNObject::read_tagged(ZEPASNCBuffer& buffer) {
    ZEPASNHeader h;
    int rc = ZEPASNCodec::parseHeader(buffer.get_data(), buffer.get_remaining(), h, buffer.get_rules());
    if (rc) return rc;
    if (!check_type(h)) return ZEPASN_ERR_TAG_MISMATCH;
    if (h.indefinite && !encoding_indefinite_permitted()) return ZEPASN_ERR_BAD_ENCODING;
    if (buffer.get_depth() + 1 > ZEPASN_MAX_DEPTH) return ZEPASN_ERR_TOO_DEEP;
    drop_encoding();
    set_flag(F_OPAQUE, false);
    set_flag(F_READ, false);
    // Must be set before decode_value, because ZEPASNPrimitive::decode_value reads this flag to
    // choose between plain contents and joined segments.
    set_flag(F_CONSTRUCTED, h.constructed);
    set_flag(F_INDEFINITE, h.indefinite);
    // Made field by field rather than copied: the caller has just moved the
    // cursor, and a copy whole would read its fields back in wider loads
    // than they were written with.
    ZEPASNCBuffer content(buffer.get_data() + h.headerLength,
                          h.indefinite ? buffer.get_remaining() - h.headerLength : h.length, buffer.get_rules());
    content.set_storage(buffer.get_storage());
    content.set_depth(buffer.get_depth() + 1);
    rc = decode_value(content, h.indefinite ? ZEPASN_INDEFINITE_LENGTH : h.length);
    if (rc) return rc;
    size_t total;
    if (h.indefinite) {
        // An indefinite element must end in the two end-of-contents octets. With fewer than two
        // octets left the input was cut short; otherwise something else stands where the marker
        // belongs.
        if (!content.check_EOC()) return content.get_remaining() < 2 ? ZEPASN_ERR_TRUNCATED : ZEPASN_ERR_TRAILING_DATA;
        content.advance(2);
        total = static_cast<size_t>(content.get_data() - buffer.get_data());
    } else {
        if (content.get_remaining() != 0) return ZEPASN_ERR_TRAILING_DATA;
        total = h.headerLength + h.length;
    }
    // BER inside the contents, an indefinite length or a length not in its shortest form each mark
    // the element as not DER. For example, 04 81 01 AA uses two length octets where one would do.
    const bool ber = content.saw_ber() || h.indefinite || !h.shortest;
    // Only DER octets are kept. After a BER read m_enc stays empty, so a later write builds the
    // element anew: 04 81 01 AA is written back as 04 01 AA.
    if (!ber) keep_encoding(buffer.get_data(), total, buffer.get_storage());
    set_flag(F_READ, true);
    buffer.advance(total);
    if (ber) buffer.set_ber(true);
    return 0;
}

// Stores one element whole, without decoding its value. The extent is checked before clear_local,
// so malformed input leaves the old state alone, while a failed conversion to DER leaves the
// object empty.
int ZEPASNObject::read_opaque(ZEPASNCBuffer& buffer) {
    size_t total = 0;
    bool ber = false;
    int rc = ZEPASNCodec::elementExtent(buffer.get_data(), buffer.get_remaining(), buffer.get_depth(), true, total,
                                         ber, buffer.get_rules());
    if (rc) return rc;
    clear_local();
    // The input octets can be shared only if they are DER already and have storage to hold a
    // reference on. In the other cases a private copy is made, converted to DER where needed.
    if (ber || !buffer.get_storage()) {
        ZEPASNBuffer der;
        if (ber) {
            rc = ZEPASNCodec::toDER(buffer.get_data(), total, der);
            if (rc) return rc;
        } else {
            der.assign(buffer.get_data(), total);
        }
        ZEPASNStorage* s = ZEPASNStorage::create(der.data(), der.size());
        keep_encoding(s->data(), s->size(), s);
        s->release();
        if (ber) buffer.set_ber(true);
    } else {
        keep_encoding(buffer.get_data(), total, buffer.get_storage());
    }
    // Has to follow clear_local, which resets this flag.
    set_flag(F_OPAQUE, true);
    buffer.advance(total);
    return 0;
}

// The tests depend on their order. Opaque data is copied out as it stands, a value equal to the
// default is omitted as DER requires, and only then does absence count: silent for optional or
// defaulted objects, an error for others.
int ZEPASNObject::write(ZEPBuffer& buffer) const {
    if (has_flag(F_OPAQUE) && m_enc) {
        buffer.append(m_enc, m_encLen);
        return 0;
    }
    if (is_defaultable() && is_default_value()) return 0;
    if (!is_present()) return (is_optional() || is_defaultable()) ? 0 : ZEPASN_ERR_VALUE_MISSING;
    return write_element(buffer);
}

void ZEPASNObject::set_optional(bool optional) { set_flag(F_OPTIONAL, optional); }

int ZEPASNObject::check_encode_flags() const { return check_encode_flags(is_constructed(), is_indefinite_length()); }

// Exactly one of the two forms is tested, depending on constructed; indefinite length needs a
// permission of its own on top.
int ZEPASNObject::check_encode_flags(bool constructed, bool indefinite) const {
    if (constructed ? !encoding_constructed_permitted() : !encoding_primitive_permitted()) return ZEPASN_ERR_BAD_ENCODING;
    if (indefinite && !encoding_indefinite_permitted()) return ZEPASN_ERR_BAD_ENCODING;
    return 0;
}

int ZEPASNObject::display_state_flags(ZEPBuffer& out) const {
    static const struct {
        uint16_t flag;
        const char* name;
    } names[] = {{F_VALID, "valid"},       {F_OPTIONAL, "optional"},   {F_CONSTRUCTED, "constructed"},
                 {F_INDEFINITE, "indefinite"}, {F_OPAQUE, "opaque"},   {F_READ, "read"},
                 {F_SECURE, "secure"}};
    bool first = true;
    for (const auto& n : names) {
        if (!has_flag(n.flag)) continue;
        if (!first) out.push_back(' ');
        out.append(n.name, std::strlen(n.name));
        first = false;
    }
    // "default" and "encoded" are not flag bits; they are derived from m_default and m_enc, so
    // they are added after the table.
    if (is_defaultable()) {
        if (!first) out.push_back(' ');
        out.append("default", 7);
        first = false;
    }
    if (m_enc) {
        if (!first) out.push_back(' ');
        out.append("encoded", 7);
    }
    return 0;
}

void ZEPASNObject::dump_line(std::ostream& out, int indent, const char* text) const {
    for (int i = 0; i < indent; ++i) out << ' ';
    out << getRTTI();
    if (text && *text) out << ' ' << text;
    ZEPASNBuffer flags;
    display_state_flags(flags);
    if (!flags.empty()) out << " [" << flags.view() << ']';
    out << '\n';
}

void ZEPASNObject::dump(std::ostream& out, int indent) const {
    ZEPASNBuffer text;
    if (is_present() && display(text) == 0) {
        // dump_line takes a C string, so the text needs a terminator. A zero octet inside the text
        // would end the printed line early.
        text.push_back(0);
        dump_line(out, indent, reinterpret_cast<const char*>(text.data()));
    } else {
        dump_line(out, indent, "");
    }
}

const char* ZEPASNObject::getRTTI() const { return "ZEPASNObject"; }

// Prefers the kept encoding, which must therefore be dropped whenever the value, tag or class
// changes. Unlike write, it does not look at optional or default.
int ZEPASNObject::write_element(ZEPBuffer& buffer) const {
    if (m_enc) {
        buffer.append(m_enc, m_encLen);
        return 0;
    }
    return write_tlv(buffer);
}

bool ZEPASNObject::accepts_any_identifier() const { return false; }

int ZEPASNObject::set_absent_decoded() {
    if (is_defaultable()) {
        ZEPASNStorage* def = m_default;
        // The extra reference keeps the default's octets alive for the whole read, whatever
        // happens to m_default meanwhile.
        def->retain();
        ZEPASNCBuffer cursor(def->data(), def->size());
        cursor.set_storage(def);
        int rc = read(cursor);
        def->release();
        // The value came from the default and not from input, so the mark set by read_tagged is
        // taken back.
        set_flag(F_READ, false);
        return rc;
    }
    clear_local();
    return 0;
}

// Orders objects by their encoded octets, and a common prefix puts the shorter one first. 02 01 05
// sorts before 02 02 01 00 because the length octets 01 and 02 already differ. An object that
// cannot be encoded sorts first, with this one tested before the other.
int ZEPASNObject::compare(const ZEPASNObject& other) const {
    ZEPASNBuffer a, b;
    const unsigned char* pa = m_enc;
    size_t na = m_encLen;
    if (!pa) {
        if (write_element(a) != 0) return -1;
        pa = a.data();
        na = a.size();
    }
    const unsigned char* pb = other.m_enc;
    size_t nb = other.m_encLen;
    if (!pb) {
        if (other.write_element(b) != 0) return 1;
        pb = b.data();
        nb = b.size();
    }
    const size_t n = na < nb ? na : nb;
    const int c = n ? std::memcmp(pa, pb, n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

void ZEPASNObject::set_default_storage(ZEPASNStorage* storage) noexcept {
    // Retaining before releasing matters when storage is already the current default: the other
    // order could free it in between.
    storage->retain();
    if (m_default) m_default->release();
    m_default = storage;
    invalidate_encoding();
}

int ZEPASNObject::write_tlv(ZEPBuffer& buffer) const {
    // The buffer may already hold earlier elements, so a failure cuts back to this point and
    // leaves them intact.
    const size_t start = buffer.size();
    ZEPASNCodec::appendIdentifier(buffer, m_class, should_generate_constructed(), m_tag);
    const size_t lenPos = buffer.size();
    buffer.push_back(0);
    int rc = encode_value(buffer);
    if (rc) {
        buffer.resize(start);
        return rc;
    }
    // The contents are written first, so their length is known once; the
    // length octets then take the place reserved for one.
    const size_t n = buffer.size() - lenPos - 1;
    unsigned char octets[ZEPASNCodec::MAX_LENGTH_OCTETS];
    const size_t count = ZEPASNCodec::encodeLength(n, octets);
    // With 200 octets of contents the length is 81 C8, so count is 2: the buffer grows by one and
    // the contents move from lenPos + 1 to lenPos + 2. Up to 127 octets the reserved place is
    // enough and nothing moves.
    if (count > 1) {
        buffer.resize(buffer.size() + count - 1);
        // Fetched after the resize, which may have moved the buffer. The two ranges overlap, hence
        // memmove.
        unsigned char* d = buffer.data();
        std::memmove(d + lenPos + count, d + lenPos + 1, n);
    }
    std::memcpy(buffer.data() + lenPos, octets, count);
    return 0;
}

// Resets this object without calling invalidate_encoding itself; read_detached makes that call
// once set_absent_decoded returns.
void ZEPASNObject::clear_local() {
    emptyi();
    set_flag(F_VALID, false);
    set_flag(F_READ, false);
    set_flag(F_OPAQUE, false);
    drop_encoding();
}

// ---- ZEPASNPrimitive --------------------------------------------------------

int ZEPASNPrimitive::decode_value(ZEPASNCBuffer& buffer, size_t length) {
    // The old value goes first and F_VALID is cleared with it, so any error below leaves the
    // object without a value rather than with a stale one.
    release_value();
    set_flag(F_VALID, false);
    if (!has_flag(F_CONSTRUCTED)) {
        if (length > buffer.get_remaining()) return ZEPASN_ERR_TRUNCATED;
        int rc = check_contents(buffer.get_data(), length);
        if (rc) return rc;
        // With storage available the value points straight into the input, and the retained
        // reference keeps those octets alive. Without it the octets are copied; an empty value
        // then needs no allocation and leaves m_val null while still being valid.
        if (ZEPASNStorage* s = buffer.get_storage()) {
            s->retain();
            m_valStorage = s;
            m_val = buffer.get_data();
            m_valLen = length;
        } else if (length) {
            m_own = static_cast<unsigned char*>(zep_malloc(length, nullptr));
            if (!m_own) throw std::bad_alloc();
            std::memcpy(m_own, buffer.get_data(), length);
            m_ownCap = length;
            m_val = m_own;
            m_valLen = length;
        }
        buffer.advance(length);
    } else {
        // Constructed strings are BER only.
        if (!ZEPASNCodec::takesBERForms(buffer.get_rules())) return ZEPASN_ERR_BAD_ENCODING;
        ZEPASNBuffer joined;
        int rc = gather_segments(buffer, length, joined);
        if (rc) return rc;
        rc = check_contents(joined.data(), joined.size());
        if (rc) return rc;
        size_t n = 0;
        // Ownership of the joined octets moves from the buffer to m_own, and release_value later
        // wipes and frees them.
        unsigned char* p = joined.release(&n);
        m_own = p;
        m_ownCap = n;
        m_val = p;
        m_valLen = n;
        // Tells read_tagged not to keep the input octets as this object's encoding.
        buffer.set_ber(true);
    }
    set_flag(F_VALID, true);
    return 0;
}

int ZEPASNPrimitive::gather_segments(ZEPASNCBuffer& buffer, size_t length, ZEPASNBuffer& out) {
    const bool indefinite = length == ZEPASN_INDEFINITE_LENGTH;
    const bool bits = m_tag == ZEPASN_TAG_BIT_STRING;
    int unused = 0;
    size_t consumed = 0;
    // The contents of a bit string begin with the count of unused bits, which is known only after
    // the last segment, so its place is reserved here. Segments with contents 00 AA and 04 F0 join
    // to 04 AA F0.
    if (bits) out.push_back(0);
    int rc = ZEPASNCodec::joinSegments(buffer.get_data(), indefinite ? buffer.get_remaining() : length, indefinite,
                                       m_tag, buffer.get_depth(), out, unused, consumed, buffer.get_rules());
    if (rc) return rc;
    if (bits) {
        // Only the reserved octet is there, so there are no bits that could be unused.
        if (out.size() == 1 && unused) return ZEPASN_ERR_BAD_VALUE;
        out[0] = static_cast<unsigned char>(unused);
    }
    // For an indefinite length, consumed must stop before the end marker, because read_tagged
    // checks and skips that itself.
    buffer.advance(consumed);
    return 0;
}

int ZEPASNPrimitive::encode_value(ZEPBuffer& buffer) const {
    const unsigned char* p;
    size_t n;
    if (!value_or_default(p, n)) return ZEPASN_ERR_VALUE_MISSING;
    buffer.append(p, n);
    return 0;
}

// The octets are released before the base class clears F_VALID and notifies the parent.
void ZEPASNPrimitive::invalidate_value(int kind) {
    release_value();
    ZEPASNObject::invalidate_value(kind);
}

int ZEPASNPrimitive::emptyi() {
    release_value();
    return 0;
}

// Only string types with their universal tag may arrive in segments; once set_class gives the
// object another class, the constructed form is refused.
bool ZEPASNPrimitive::encoding_constructed_permitted() const {
    return m_class == ZEPASN_CLASS_UNIVERSAL && ZEPASNCodec::isStringTag(m_tag);
}

bool ZEPASNPrimitive::encoding_indefinite_permitted() const { return encoding_constructed_permitted(); }

// Compares contents only, so unlike the base version it needs no encoding. The test for n == 0
// keeps memcmp away from the null pointer of an empty value.
bool ZEPASNPrimitive::is_default_value() const {
    if (!m_default || !has_flag(F_VALID)) return false;
    const unsigned char* c;
    size_t n;
    if (!contentsOf(m_default->data(), m_default->size(), c, n)) return false;
    return n == m_valLen && (n == 0 || std::memcmp(c, m_val, n) == 0);
}

void ZEPASNPrimitive::dump(std::ostream& out, int indent) const { ZEPASNObject::dump(out, indent); }

const char* ZEPASNPrimitive::getRTTI() const { return "ZEPASNPrimitive"; }

// The pointer leads into this object or its default and must not be used once either changes. For
// an empty value it can be null with length 0.
int ZEPASNPrimitive::get_contents(const unsigned char*& data, size_t& length) const {
    if (!value_or_default(data, length)) return ZEPASN_ERR_VALUE_MISSING;
    return 0;
}

// The contents are checked before anything is replaced, so a rejected value leaves the old one in
// force.
int ZEPASNPrimitive::set_contents(const void* data, size_t length) {
    if (!data && length) return ZEPASN_ERR_BAD_ARGUMENT;
    int rc = check_contents(static_cast<const unsigned char*>(data), length);
    if (rc) return rc;
    assign_value(data, length);
    return 0;
}

int ZEPASNPrimitive::check_contents(const unsigned char*, size_t) const { return 0; }

void ZEPASNPrimitive::assign_value(const void* data, size_t length) {
    // The copy is made before the old value is released, so data may point into the current value,
    // and a failed allocation changes nothing.
    unsigned char* fresh = nullptr;
    if (length) {
        fresh = static_cast<unsigned char*>(zep_malloc(length, nullptr));
        if (!fresh) throw std::bad_alloc();
        std::memcpy(fresh, data, length);
    }
    release_value();
    m_own = fresh;
    m_ownCap = length;
    m_val = fresh;
    m_valLen = length;
    set_flag(F_OPAQUE, false);
    set_flag(F_READ, false);
    invalidate_encoding();
    // Comes last because it makes the parent check its children, which by then must see the new
    // value and no old encoding.
    set_value_valid();
}

// Takes over the buffer's memory instead of copying it; bytes no longer owns it afterwards.
void ZEPASNPrimitive::assign_value(ZEPASNBuffer&& bytes) {
    size_t n = 0;
    unsigned char* p = bytes.release(&n);
    release_value();
    m_own = p;
    m_ownCap = n;
    m_val = p;
    m_valLen = n;
    set_flag(F_OPAQUE, false);
    set_flag(F_READ, false);
    invalidate_encoding();
    set_value_valid();
}

void ZEPASNPrimitive::release_value() noexcept {
    if (m_valStorage) m_valStorage->release();
    m_valStorage = nullptr;
    if (m_own) {
        // Wiped before it is freed, over the full m_ownCap, so key material does not linger in the
        // heap.
        zep_memset(m_own, 0, m_ownCap, nullptr);
#ifdef ZEP_TEST_HOOKS
        if (zepasn_test_wipe_hook) zepasn_test_wipe_hook(m_own, m_ownCap);
#endif
        zep_free(m_own, nullptr);
    }
    m_own = nullptr;
    m_ownCap = 0;
    m_val = nullptr;
    m_valLen = 0;
}

// A value that was set wins over the default, even when it is empty. With neither, the result is
// false and callers report a missing value.
bool ZEPASNPrimitive::value_or_default(const unsigned char*& data, size_t& length) const {
    if (has_flag(F_VALID)) {
        data = m_val;
        length = m_valLen;
        return true;
    }
    if (m_default) return contentsOf(m_default->data(), m_default->size(), data, length);
    return false;
}
