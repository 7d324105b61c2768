// Composites: SEQUENCE decoding by member order, SET in any order, DER
// ordering of SET encodings, CHOICE, ANY and the object container.
#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

#include "zepasncomposite.h"
#include "zepasninternal.h"

namespace {

struct Span {
    size_t offset;
    size_t length;
};

bool spanLess(const unsigned char* base, const Span& a, const Span& b) {
    const size_t n = std::min(a.length, b.length);
    const int c = std::memcmp(base + a.offset, base + b.offset, n);
    if (c != 0) return c < 0;
    return a.length < b.length;
}

}  // namespace

// ---- ZEPASNComposite --------------------------------------------------------

void ZEPASNComposite::release_children() noexcept {
    zepasn::releaseBlock(m_children, sizeof(ZEPASNObject*) * m_capacity);
}

int ZEPASNComposite::decode_value(ZEPASNCBuffer& buffer, size_t length) {
    const bool indefinite = length == ZEPASN_INDEFINITE_LENGTH;
    for (uint32_t i = 0; i < m_count; ++i) {
        ZEPASNObject* child = m_children[i];
        const bool more = indefinite ? !buffer.check_EOC() : buffer.get_remaining() > 0;
        if (more) {
            ZEPASNHeader h;
            int rc = ZEPASNCodec::parseHeader(buffer.get_data(), buffer.get_remaining(), h, buffer.get_rules());
            if (rc) return rc;
            if (child->check_type(h)) {
                rc = child->read(buffer);
                if (rc) return rc;
                continue;
            }
        }
        if (child->is_optional() || child->is_defaultable()) {
            int rc = child->set_absent_decoded();
            if (rc) return rc;
            continue;
        }
        return ZEPASN_ERR_TAG_MISMATCH;
    }
    return 0;
}

int ZEPASNComposite::encode_value(ZEPBuffer& buffer) const {
    for (uint32_t i = 0; i < m_count; ++i) {
        int rc = m_children[i]->write(buffer);
        if (rc) return rc;
    }
    return 0;
}

int ZEPASNComposite::check_valid(bool deep) {
    if (deep)
        for (uint32_t i = 0; i < m_count; ++i) m_children[i]->check_valid(true);
    return is_valid() ? 0 : ZEPASN_ERR_VALUE_MISSING;
}

int ZEPASNComposite::emptyi() {
    int first = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        int rc = m_children[i]->set_absent_decoded();
        if (rc && !first) first = rc;
    }
    return first;
}

uint32_t ZEPASNComposite::get_child_count() const { return m_count; }
bool ZEPASNComposite::encoding_primitive_permitted() const { return false; }
bool ZEPASNComposite::encoding_constructed_permitted() const { return true; }
bool ZEPASNComposite::encoding_indefinite_permitted() const { return true; }
bool ZEPASNComposite::should_generate_constructed() const { return true; }

int ZEPASNComposite::display(ZEPBuffer& out) const { return ZEPASNObject::display(out); }

int ZEPASNComposite::normalize() {
    ZEPASNObject::normalize();
    for (uint32_t i = 0; i < m_count; ++i) m_children[i]->normalize();
    return 0;
}

bool ZEPASNComposite::required_children_present() const {
    for (uint32_t i = 0; i < m_count; ++i) {
        const ZEPASNObject* c = m_children[i];
        if (!c->is_optional() && !c->is_defaultable() && !c->is_present()) return false;
    }
    return true;
}

bool ZEPASNComposite::any_child_present() const {
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_children[i]->is_present()) return true;
    return false;
}

bool ZEPASNComposite::is_valid() const { return has_flag(F_OPAQUE) || required_children_present(); }

bool ZEPASNComposite::is_present() const {
    if (has_flag(F_OPAQUE)) return true;
    if (!required_children_present()) return false;
    return !is_optional() || has_flag(F_READ) || any_child_present();
}

void ZEPASNComposite::set_secure(bool secure) {
    ZEPASNObject::set_secure(secure);
    for (uint32_t i = 0; i < m_count; ++i) m_children[i]->set_secure(secure);
}

void ZEPASNComposite::dump(std::ostream& out, int indent) const {
    dump_line(out, indent, "");
    for (uint32_t i = 0; i < m_count; ++i) m_children[i]->dump(out, indent + 2);
}

const char* ZEPASNComposite::getRTTI() const { return "ZEPASNComposite"; }

int ZEPASNComposite::append_child(ZEPASNObject* child) {
    if (!child || child == this) return ZEPASN_ERR_BAD_ARGUMENT;
    if (child->get_parent() && child->get_parent() != this) return ZEPASN_ERR_BAD_ARGUMENT;
    if (m_count >= ZEPASN_MAX_CHILDREN) return ZEPASN_ERR_TOO_MANY;
    if (m_count == m_capacity) {
        // Past the inline four, straight to sixteen: records of up to ten
        // members and lists of up to sixteen elements grow once.
        const uint32_t next = m_capacity < 16 ? 16 : m_capacity * 2;
        auto* grown = static_cast<ZEPASNObject**>(zepasn::acquireBlock(sizeof(ZEPASNObject*) * next));
        std::memcpy(grown, m_children, sizeof(ZEPASNObject*) * m_count);
        if (m_children != m_inline) zepasn::releaseBlock(m_children, sizeof(ZEPASNObject*) * m_capacity);
        m_children = grown;
        m_capacity = next;
    }
    m_children[m_count++] = child;
    child->set_parent(this);
    // A record registering its members has no encoding and no parent yet:
    // nothing to drop.
    if (m_encStorage || m_parent || has_flag(F_RECEIVED)) invalidate_encoding();
    return 0;
}

int ZEPASNComposite::register_child_before(ZEPASNObject* child) {
    int rc = register_child(child);
    if (rc) return rc;
    std::memmove(m_children + 1, m_children, sizeof(ZEPASNObject*) * (m_count - 1));
    m_children[0] = child;
    return 0;
}

bool ZEPASNComposite::get_empty_permitted() const { return has_flag(F_EMPTY_PERMITTED); }

void ZEPASNComposite::set_empty_permitted(bool permitted) {
    set_flag(F_EMPTY_PERMITTED, permitted);
    invalidate_encoding();
}

void ZEPASNComposite::unregister_child(uint32_t index) noexcept {
    if (index >= m_count) return;
    ZEPASNObject* child = m_children[index];
    std::memmove(m_children + index, m_children + index + 1, sizeof(ZEPASNObject*) * (m_count - index - 1));
    m_children[--m_count] = nullptr;
    if (child && child->get_parent() == this) child->set_parent(nullptr);
}

// ---- ZEPASNSequence -------------------------------------------------------------

const char* ZEPASNSequence::getRTTI() const { return "ZEPASNSequence"; }

// ---- ZEPASNSorted and ZEPASNSet -----------------------------------------------


int ZEPASNSorted::encode_value(ZEPBuffer& buffer) const {
    const size_t start = buffer.size();
    Span inlineSpans[8];
    std::vector<Span> heapSpans;
    Span* spans = inlineSpans;
    size_t count = 0;
    if (m_count > 8) {
        heapSpans.resize(m_count);
        spans = heapSpans.data();
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        const size_t before = buffer.size();
        int rc = m_children[i]->write(buffer);
        if (rc) {
            buffer.resize(start);
            return rc;
        }
        if (buffer.size() > before) spans[count++] = Span{before - start, buffer.size() - before};
    }
    if (count < 2) return 0;
    const unsigned char* base = buffer.data() + start;
    bool sorted = true;
    for (size_t i = 1; i < count && sorted; ++i)
        if (spanLess(base, spans[i], spans[i - 1])) sorted = false;
    if (sorted) return 0;
    const size_t total = buffer.size() - start;
    ZEPASNBuffer copy(base, total);
    std::stable_sort(spans, spans + count,
                     [&](const Span& a, const Span& b) { return spanLess(copy.data(), a, b); });
    unsigned char* out = buffer.data() + start;
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(out, copy.data() + spans[i].offset, spans[i].length);
        out += spans[i].length;
    }
    return 0;
}

int ZEPASNSorted::register_child(ZEPASNObject* child) {
    clear_sorted();
    return ZEPASNComposite::register_child(child);
}

int ZEPASNSorted::register_child_before(ZEPASNObject* child) {
    clear_sorted();
    return ZEPASNComposite::register_child_before(child);
}

int ZEPASNSorted::sort_children() {
    std::vector<ZEPASNBuffer> der(m_count);
    std::vector<uint32_t> order(m_count);
    for (uint32_t i = 0; i < m_count; ++i) {
        int rc = m_children[i]->get_encoding(der[i]);
        if (rc) return rc;
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const size_t n = std::min(der[a].size(), der[b].size());
        const int c = n ? std::memcmp(der[a].data(), der[b].data(), n) : 0;
        return c != 0 ? c < 0 : der[a].size() < der[b].size();
    });
    std::vector<ZEPASNObject*> sorted(m_count);
    for (uint32_t i = 0; i < m_count; ++i) sorted[i] = m_children[order[i]];
    for (uint32_t i = 0; i < m_count; ++i) m_children[i] = sorted[i];
    set_flag(F_SORTED, true);
    invalidate_encoding();
    return 0;
}


int ZEPASNSet::decode_value(ZEPASNCBuffer& buffer, size_t length) {
    const bool indefinite = length == ZEPASN_INDEFINITE_LENGTH;
    std::vector<bool> seen(m_count, false);
    for (;;) {
        if (indefinite ? buffer.check_EOC() : buffer.get_remaining() == 0) break;
        ZEPASNHeader h;
        int rc = ZEPASNCodec::parseHeader(buffer.get_data(), buffer.get_remaining(), h, buffer.get_rules());
        if (rc) return rc;
        uint32_t found = m_count;
        for (uint32_t i = 0; i < m_count && found == m_count; ++i)
            if (!seen[i] && m_children[i]->check_type(h)) found = i;
        if (found == m_count) return ZEPASN_ERR_TAG_MISMATCH;
        rc = m_children[found]->read(buffer);
        if (rc) return rc;
        seen[found] = true;
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        if (seen[i]) continue;
        ZEPASNObject* child = m_children[i];
        if (!child->is_optional() && !child->is_defaultable()) return ZEPASN_ERR_TAG_MISMATCH;
        int rc = child->set_absent_decoded();
        if (rc) return rc;
    }
    return 0;
}

const char* ZEPASNSet::getRTTI() const { return "ZEPASNSet"; }

// ---- ZEPASNChoice -------------------------------------------------------------

ZEPASNChoice::ZEPASNChoice(ZEPASNSecurityType security) noexcept : ZEPASNComposite(security) { m_tag = 0; }

int ZEPASNChoice::decode_value(ZEPASNCBuffer&, size_t) { return ZEPASN_ERR_UNSUPPORTED; }

int ZEPASNChoice::encode_value(ZEPBuffer& buffer) const {
    const ZEPASNObject* s = get_selected();
    return s ? s->encode_value(buffer) : ZEPASN_ERR_BAD_CHOICE;
}

bool ZEPASNChoice::check_type(const ZEPASNIdentifier& identifier) const {
    if (m_forced >= 0 && static_cast<uint32_t>(m_forced) < m_count)
        return m_children[m_forced]->check_type(identifier);
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_children[i]->check_type(identifier)) return true;
    return false;
}

int ZEPASNChoice::get_encoding(ZEPBuffer& out) const {
    const ZEPASNObject* s = get_selected();
    if (!s) {
        out.clear();
        return ZEPASN_ERR_BAD_CHOICE;
    }
    return s->get_encoding(out);
}

ZEPASNCBuffer ZEPASNChoice::get_encoding() const {
    const ZEPASNObject* s = get_selected();
    if (!s) ZEP_THROW(ZEPASNException, ZEPASN_ERR_BAD_CHOICE, "no alternative selected");
    return s->get_encoding();
}

int ZEPASNChoice::emptyi() {
    m_selected = -1;
    return ZEPASNComposite::emptyi();
}

bool ZEPASNChoice::is_constructed() const {
    const ZEPASNObject* s = get_selected();
    return s && s->is_constructed();
}

bool ZEPASNChoice::is_polymorphic() const { return true; }

bool ZEPASNChoice::should_generate_constructed() const {
    const ZEPASNObject* s = get_selected();
    return s && s->should_generate_constructed();
}

int ZEPASNChoice::display(ZEPBuffer& out) const {
    const ZEPASNObject* s = get_selected();
    return s ? s->display(out) : ZEPASN_ERR_BAD_CHOICE;
}

bool ZEPASNChoice::is_encoding_valid() const {
    const ZEPASNObject* s = get_selected();
    return s && s->is_encoding_valid();
}

bool ZEPASNChoice::is_valid() const {
    const ZEPASNObject* s = get_selected();
    return s && s->is_valid();
}

bool ZEPASNChoice::is_present() const {
    const ZEPASNObject* s = get_selected();
    return s && s->is_present();
}

int ZEPASNChoice::read(ZEPASNCBuffer& buffer) {
    if (!buffer.get_storage()) return read_detached(buffer);
    ZEPASNHeader h;
    int rc = ZEPASNCodec::parseHeader(buffer.get_data(), buffer.get_remaining(), h, buffer.get_rules());
    if (rc) return rc;
    int index = -1;
    if (m_forced >= 0) {
        if (static_cast<uint32_t>(m_forced) < m_count) index = m_forced;
    } else {
        for (int pass = 0; pass < 2 && index < 0; ++pass) {
            for (uint32_t i = 0; i < m_count; ++i) {
                ZEPASNObject* alt = m_children[i];
                if (alt->accepts_any_identifier() != (pass == 1)) continue;
                if (alt->check_type(h)) {
                    index = static_cast<int>(i);
                    break;
                }
            }
        }
    }
    if (index < 0) return ZEPASN_ERR_TAG_MISMATCH;
    if (m_selected >= 0 && m_selected != index) m_children[m_selected]->set_absent_decoded();
    m_selected = index;
    return m_children[index]->read(buffer);
}

int ZEPASNChoice::write(ZEPBuffer& buffer) const {
    if (is_defaultable() && is_default_value()) return 0;
    if (!is_present()) {
        if (is_optional() || is_defaultable()) return 0;
        return m_selected < 0 ? ZEPASN_ERR_BAD_CHOICE : ZEPASN_ERR_VALUE_MISSING;
    }
    return write_element(buffer);
}

void ZEPASNChoice::dump(std::ostream& out, int indent) const {
    const ZEPASNObject* s = get_selected();
    dump_line(out, indent, s ? "" : "(none selected)");
    if (s) s->dump(out, indent + 2);
}

const char* ZEPASNChoice::getRTTI() const { return "ZEPASNChoice"; }

int ZEPASNChoice::write_element(ZEPBuffer& buffer) const {
    const ZEPASNObject* s = get_selected();
    return s ? s->write_element(buffer) : ZEPASN_ERR_BAD_CHOICE;
}

bool ZEPASNChoice::accepts_any_identifier() const {
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_children[i]->accepts_any_identifier()) return true;
    return false;
}

int ZEPASNChoice::set_tag_unchecked(uint32_t tag) {
    m_tag = tag;
    return 0;
}

int ZEPASNChoice::select(int index) {
    if (index < 0 || static_cast<uint32_t>(index) >= m_count) return ZEPASN_ERR_BAD_CHOICE;
    if (m_selected >= 0 && m_selected != index) m_children[m_selected]->set_absent_decoded();
    m_selected = index;
    invalidate_encoding();
    if (m_parent) m_parent->check_valid(false);
    return 0;
}

// ---- ZEPASNAny ----------------------------------------------------------------

ZEPASNAny::ZEPASNAny(ZEPASNSecurityType security) noexcept : ZEPASNPrimitive(security) {}

int ZEPASNAny::decode_value(ZEPASNCBuffer&, size_t) { return ZEPASN_ERR_UNSUPPORTED; }

int ZEPASNAny::encode_value(ZEPBuffer& buffer) const {
    const unsigned char* p;
    size_t n;
    if (!value_or_default(p, n)) return ZEPASN_ERR_VALUE_MISSING;
    ZEPASNHeader h;
    int rc = ZEPASNCodec::parseHeader(p, n, h);
    if (rc) return rc;
    buffer.append(p + h.headerLength, h.length);
    return 0;
}

bool ZEPASNAny::check_type(const ZEPASNIdentifier& id) const {
    if (!m_restricted) return true;
    return id.cls == m_accept.cls && id.tag == m_accept.tag && id.constructed == m_accept.constructed;
}

int ZEPASNAny::get_encoding(ZEPBuffer& out) const {
    out.clear();
    const unsigned char* p;
    size_t n;
    if (!value_or_default(p, n)) return ZEPASN_ERR_VALUE_MISSING;
    out.assign(p, n);
    return 0;
}

ZEPASNCBuffer ZEPASNAny::get_encoding() const {
    const unsigned char* p;
    size_t n;
    if (!value_or_default(p, n)) ZEP_THROW(ZEPASNException, ZEPASN_ERR_VALUE_MISSING, "ANY holds no element");
    return ZEPASNCBuffer(p, n);
}

bool ZEPASNAny::is_polymorphic() const { return true; }

int ZEPASNAny::display(ZEPBuffer& out) const { return ZEPASNObject::display(out); }

bool ZEPASNAny::is_encoding_valid() const { return has_flag(F_VALID); }

bool ZEPASNAny::is_default_value() const {
    if (!m_default || !has_flag(F_VALID)) return false;
    return m_valLen == m_default->size() && std::memcmp(m_val, m_default->data(), m_valLen) == 0;
}

int ZEPASNAny::read(ZEPASNCBuffer& buffer) {
    if (!buffer.get_storage()) return read_detached(buffer);
    ZEPASNHeader h;
    int rc = ZEPASNCodec::parseHeader(buffer.get_data(), buffer.get_remaining(), h, buffer.get_rules());
    if (rc) return rc;
    if (!check_type(h)) return ZEPASN_ERR_TAG_MISMATCH;
    size_t total = h.headerLength + h.length;
    bool ber = !h.shortest;
    if (h.constructed) {
        rc = ZEPASNCodec::elementExtent(buffer.get_data(), buffer.get_remaining(), buffer.get_depth(), true, total, ber,
                                        buffer.get_rules());
        if (rc) return rc;
    }
    release_value();
    set_flag(F_VALID, false);
    if (ber) {
        ZEPASNBuffer der;
        rc = ZEPASNCodec::toDER(buffer.get_data(), total, der);
        if (rc) return rc;
        size_t n = 0;
        m_own = der.release(&n);
        m_ownCap = n;
        m_val = m_own;
        m_valLen = n;
        buffer.set_ber(true);
    } else {
        ZEPASNStorage* s = buffer.get_storage();
        s->retain();
        m_valStorage = s;
        m_val = buffer.get_data();
        m_valLen = total;
    }
    set_flag(F_VALID, true);
    set_flag(F_READ, true);
    set_flag(F_CONSTRUCTED, h.constructed);
    buffer.advance(total);
    return 0;
}

void ZEPASNAny::dump(std::ostream& out, int indent) const { ZEPASNObject::dump(out, indent); }

const char* ZEPASNAny::getRTTI() const { return "ZEPASNAny"; }

int ZEPASNAny::write_element(ZEPBuffer& buffer) const {
    const unsigned char* p;
    size_t n;
    if (!value_or_default(p, n)) return ZEPASN_ERR_VALUE_MISSING;
    buffer.append(p, n);
    return 0;
}

bool ZEPASNAny::accepts_any_identifier() const { return !m_restricted; }

int ZEPASNAny::set_value(const void* der, size_t length) {
    if (!der || length == 0) return ZEPASN_ERR_BAD_ARGUMENT;
    const auto* p = static_cast<const unsigned char*>(der);
    size_t total = 0;
    bool ber = false;
    int rc = ZEPASNCodec::elementExtent(p, length, 0, true, total, ber, ZEPASN_RULES_BER);
    if (rc) return rc;
    if (total != length) return ZEPASN_ERR_TRAILING_DATA;
    ZEPASNHeader h;
    rc = ZEPASNCodec::parseHeader(p, length, h, ZEPASN_RULES_BER);
    if (rc) return rc;
    if (!check_type(h)) return ZEPASN_ERR_TAG_MISMATCH;
    if (ber) {
        ZEPASNBuffer converted;
        rc = ZEPASNCodec::toDER(p, length, converted);
        if (rc) return rc;
        assign_value(std::move(converted));
    } else {
        assign_value(p, length);
    }
    set_flag(F_CONSTRUCTED, h.constructed);
    return 0;
}

int ZEPASNAny::set_value(const ZEPASNObject& object) {
    ZEPASNBuffer der;
    int rc = object.get_encoding(der);
    if (rc) return rc;
    return set_value(der.data(), der.size());
}

int ZEPASNAny::get_value(const unsigned char*& der, size_t& length) const {
    if (!value_or_default(der, length)) return ZEPASN_ERR_VALUE_MISSING;
    return 0;
}

int ZEPASNAny::get_value(ZEPASNObject& object) const {
    const unsigned char* p;
    size_t n;
    if (!value_or_default(p, n)) return ZEPASN_ERR_VALUE_MISSING;
    ZEPASNCBuffer cursor(p, n);
    int rc = object.read(cursor);
    if (rc == 0 && cursor.get_remaining() != 0) rc = ZEPASN_ERR_TRAILING_DATA;
    return rc;
}

void ZEPASNAny::restrict_identifier(int cls, uint32_t tag, bool constructed) noexcept {
    m_restricted = true;
    m_accept.cls = cls;
    m_accept.tag = tag;
    m_accept.constructed = constructed;
}

int ZEPASNAny::check_contents(const unsigned char* data, size_t length) const {
    size_t total = 0;
    bool ber = false;
    int rc = ZEPASNCodec::elementExtent(data, length, 0, true, total, ber, ZEPASN_RULES_BER);
    if (rc) return rc;
    return total == length && !ber ? 0 : ZEPASN_ERR_BAD_VALUE;
}

// ---- ZEPASNObjectContainer ------------------------------------------------------

ZEPASNObjectContainer::~ZEPASNObjectContainer() { clear(); }

void ZEPASNObjectContainer::erase(size_t index) {
    if (index >= m_items.size()) return;
    ZEPASNObject* o = m_items[index];
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_owned) delete o;
}

void ZEPASNObjectContainer::clear() {
    if (m_owned)
        for (ZEPASNObject* o : m_items) delete o;
    m_items.clear();
}
