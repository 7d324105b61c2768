// OBJECT IDENTIFIER values and the identifier name table.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zepasnoid.h"
#include "zepasnprimitive.h"

namespace {

// The macro turns one list into rows, taking the arc count from the array and the constant's
// spelling from its name, so neither has to be maintained by hand. An entry's position here is its
// index in all the tables below.
const ZEPASNOID::Entry kEntries[] = {
#define ZEPASNOID_ENTRY(name, text, ...)                                                        \
    {ZEPASNOID::VALUE_##name, static_cast<uint32_t>(std::size(ZEPASNOID::VALUE_##name)), text, \
     #name},
    ZEPASNOID_LIST(ZEPASNOID_ENTRY)
#undef ZEPASNOID_ENTRY
};
constexpr size_t kEntryCount = std::size(kEntries);

// FNV-1a over the contents octets (a few, sharing long prefixes).
size_t hashContents(const unsigned char* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    // Folds the high half into the low one, because probe uses only the low bits chosen by the
    // mask.
    return static_cast<size_t>(h ^ (h >> 32));
}

// Lookup tables built once from kEntries. contents and dotted run parallel to it, so one index
// serves all three.
struct Index {
    std::vector<std::string> contents;  // encoded arcs, by entry
    std::vector<std::string> dotted;    // dotted text, by entry
    std::vector<size_t> byContents;     // entry indexes ordered by contents
    // Contents to entry: open addressing on hashContents, each slot an entry
    // index plus one (0 free), at most half the slots used.
    std::vector<uint32_t> slots;
    // Slot count minus one; it works as a mask only because the slot count is a power of two.
    size_t mask = 0;

    bool holds(uint32_t slot, const unsigned char* p, size_t n) const {
        // The slot must not be 0, the mark for a free one; probe tests that before calling.
        const std::string& c = contents[slot - 1];
        return c.size() == n && (n == 0 || std::memcmp(c.data(), p, n) == 0);
    }
    // The slot holding these contents, or the free one where they would go.
    size_t probe(const unsigned char* p, size_t n) const {
        // Linear probing that wraps round at the mask. The loop ends because the table is never
        // full.
        size_t i = hashContents(p, n) & mask;
        while (slots[i] != 0 && !holds(slots[i], p, n)) i = (i + 1) & mask;
        return i;
    }
};

const Index& index() {
    // A function-local static is initialized once, on first use, even if several threads arrive
    // together. After that it is only read.
    static const Index idx = [] {
        Index x;
        x.contents.resize(kEntryCount);
        x.dotted.resize(kEntryCount);
        x.byContents.resize(kEntryCount);
        for (size_t i = 0; i < kEntryCount; ++i) {
            ZEPBuffer enc;
            ZEPASNObjectID::encode_arcs(kEntries[i].arcs, kEntries[i].count, enc);
            x.contents[i] = std::string(enc.view());
            std::string d;
            for (uint32_t k = 0; k < kEntries[i].count; ++k) {
                if (k) d += '.';
                d += std::to_string(kEntries[i].arcs[k]);
            }
            x.dotted[i] = d;
            x.byContents[i] = i;
        }
        std::sort(x.byContents.begin(), x.byContents.end(),
                  [&](size_t a, size_t b) { return x.contents[a] < x.contents[b]; });
        // Doubling from 16 keeps the size a power of two: 20 entries need at least 40 slots, so it
        // goes 16, 32, 64.
        size_t size = 16;
        while (size < 2 * kEntryCount) size *= 2;
        x.slots.assign(size, 0);
        x.mask = size - 1;
        // The first entry of equal contents in that order answers, as the
        // ordered search would.
        for (size_t i : x.byContents) {
            const auto* c = reinterpret_cast<const unsigned char*>(x.contents[i].data());
            const size_t slot = x.probe(c, x.contents[i].size());
            // A slot already taken means an earlier entry has the same contents, and that one is
            // kept. Adding one leaves 0 free to mean empty.
            if (x.slots[slot] == 0) x.slots[slot] = static_cast<uint32_t>(i + 1);
        }
        return x;
    }();
    return idx;
}

bool sameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // True only if both strings ended together; "abc" against "abcd" stops with 0 against 'd' and
    // fails.
    return *a == *b;
}

// Dotted text to arcs (each arc below 2^32).
bool parseDotted(const char* text, std::vector<uint32_t>& arcs) {
    arcs.clear();
    const char* p = text;
    if (!*p) return false;
    for (;;) {
        // Each arc must start with a digit, which rejects an empty arc, a leading dot and, after
        // the dot has been skipped, a trailing one such as "1.2.".
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        uint64_t v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            v = v * 10 + static_cast<unsigned>(*p - '0');
            // Tested after each digit, so v cannot grow enough to wrap its 64 bits however long
            // the number is.
            if (v > UINT32_MAX) return false;
            ++p;
        }
        arcs.push_back(static_cast<uint32_t>(v));
        if (*p == 0) break;
        if (*p != '.') return false;
        ++p;
    }
    return arcs.size() >= 2;
}

// Decimal text of an arbitrarily large base-128 subidentifier, minus sub.
std::string bigDecimal(const unsigned char* p, size_t n, unsigned sub) {
    std::vector<uint32_t> limbs{0};  // base 1e9, least significant first
    for (size_t i = 0; i < n; ++i) {
        // Each octet adds seven bits: the whole number is multiplied by 128 and the new bits enter
        // as the carry into the lowest limb.
        uint64_t carry = p[i] & 0x7F;
        for (uint32_t& l : limbs) {
            const uint64_t v = static_cast<uint64_t>(l) * 128 + carry;
            l = static_cast<uint32_t>(v % 1000000000u);
            carry = v / 1000000000u;
        }
        while (carry) {
            limbs.push_back(static_cast<uint32_t>(carry % 1000000000u));
            carry /= 1000000000u;
        }
    }
    // Subtract a small number (the first arc's offset), borrowing as needed.
    uint64_t borrow = sub;
    for (size_t i = 0; i < limbs.size() && borrow; ++i) {
        if (limbs[i] >= borrow) {
            limbs[i] = static_cast<uint32_t>(limbs[i] - borrow);
            borrow = 0;
        } else {
            // The limb is too small, so one unit of the next limb, worth 1000000000 here, is
            // borrowed and taken off there in the next round.
            limbs[i] = static_cast<uint32_t>(limbs[i] + 1000000000u - borrow);
            borrow = 1;
        }
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    std::string out = std::to_string(limbs.back());
    for (size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        // Every limb below the top one stands for nine digits and needs its leading zeros: limbs 5
        // and 1, lowest first, give 1000000005.
        out += std::string(9 - part.size(), '0') + part;
    }
    return out;
}

}  // namespace

namespace ZEPASNOID {

const Entry* entries(size_t* count) {
    if (count) *count = kEntryCount;
    return kEntries;
}

// Expects the contents octets without tag and length. A slot of 0 means that no entry has these
// contents.
const Entry* findByContents(const unsigned char* contents, size_t length) {
    const Index& x = index();
    if (!contents && length) return nullptr;
    const uint32_t slot = x.slots[x.probe(contents, length)];
    return slot ? &kEntries[slot - 1] : nullptr;
}

// Encodes the arcs first, so that both lookups share one index; arcs that cannot be encoded are
// simply not found.
const Entry* find(const uint32_t* arcs, size_t count) {
    ZEPBuffer enc;
    if (ZEPASNObjectID::encode_arcs(arcs, count, enc) != 0) return nullptr;
    return findByContents(enc.data(), enc.size());
}

// Matches either spelling of an entry without regard to case, and only then tries the text as
// dotted numbers. A well-formed identifier that is not in the table still gives null.
const Entry* findByName(const char* name) {
    if (!name || !*name) return nullptr;
    for (const Entry& e : kEntries)
        if (sameName(e.name, name) || sameName(e.constant, name)) return &e;
    std::vector<uint32_t> arcs;
    if (parseDotted(name, arcs)) return find(arcs.data(), arcs.size());
    return nullptr;
}

const char* dotted(const Entry& entry) {
    // The position within kEntries selects the text, so entry must be a reference into that table
    // and not a copy of a row.
    const size_t i = static_cast<size_t>(&entry - kEntries);
    if (i >= kEntryCount) return "";
    return index().dotted[i].c_str();
}

// Accepts more than findByName: dotted text need not be in the table. After a failure arcs may
// hold a partly parsed list.
bool string2oid(const char* text, std::vector<uint32_t>& arcs) {
    if (!text) return false;
    if (const Entry* e = findByName(text)) {
        arcs.assign(e->arcs, e->arcs + e->count);
        return true;
    }
    if (!parseDotted(text, arcs)) return false;
    ZEPBuffer enc;
    // The octets are thrown away; encoding serves only to test the limits on the first two arcs.
    return ZEPASNObjectID::encode_arcs(arcs.data(), arcs.size(), enc) == 0;
}

int string2oid(const char* text, ZEPASNObjectID& oid) {
    std::vector<uint32_t> arcs;
    if (!string2oid(text, arcs)) return ZEPASN_ERR_NOT_FOUND;
    return oid.set_value(arcs.data(), arcs.size());
}

}  // namespace ZEPASNOID

// ---- ZEPASNObjectID ---------------------------------------------------------

ZEPASNObjectID::ZEPASNObjectID(ZEPASNSecurityType security) noexcept : ZEPASNPrimitive(security) {
    m_tag = ZEPASN_TAG_OID;
}

const char* ZEPASNObjectID::getRTTI() const { return "ZEPASNObjectID"; }

int ZEPASNObjectID::encode_arcs(const uint32_t* arcs, size_t count, ZEPBuffer& out) {
    if (!arcs || count < 2) return ZEPASN_ERR_BAD_OID;
    // The first two arcs share one number, 40 times the first plus the second. The second must
    // stay below 40 under 0 and 1, or the pair could not be told apart on decoding.
    if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return ZEPASN_ERR_BAD_OID;
    out.clear();
    for (size_t i = 1; i < count; ++i) {
        // Starting at index 1 merges the first two arcs. For 1.2.840 this gives 42, written as 2A,
        // and then 840, written as 86 48.
        uint64_t v = i == 1 ? uint64_t{arcs[0]} * 40 + arcs[1] : arcs[i];
        unsigned char groups[10];
        size_t g = 0;
        // Splits v into groups of seven bits, lowest first; the do loop makes sure that an arc of
        // 0 still yields one octet.
        do {
            groups[g++] = static_cast<unsigned char>(v & 0x7F);
            v >>= 7;
        } while (v);
        while (g > 0) {
            --g;
            // Groups go out highest first, with the top bit set on all but the last to say that
            // more follow.
            out.push_back(static_cast<unsigned char>(groups[g] | (g ? 0x80 : 0)));
        }
    }
    return 0;
}

int ZEPASNObjectID::check_contents(const unsigned char* data, size_t length) const {
    // The last octet must end a subidentifier; a set top bit there means the value was cut off.
    if (length == 0 || (data[length - 1] & 0x80)) return ZEPASN_ERR_BAD_OID;
    bool start = true;
    for (size_t i = 0; i < length; ++i) {
        if (start && data[i] == 0x80) return ZEPASN_ERR_BAD_OID;  // non-minimal subidentifier
        start = (data[i] & 0x80) == 0;
    }
    return 0;
}

int ZEPASNObjectID::set_value(const uint32_t* arcs, size_t count) {
    ZEPASNBuffer enc;
    int rc = encode_arcs(arcs, count, enc);
    if (rc) return rc;
    assign_value(std::move(enc));
    return 0;
}

int ZEPASNObjectID::set_value(const char* dotted) {
    std::vector<uint32_t> arcs;
    if (!dotted || !parseDotted(dotted, arcs)) return ZEPASN_ERR_BAD_OID;
    return set_value(arcs.data(), arcs.size());
}

int ZEPASNObjectID::get_value(std::vector<uint32_t>& arcs) const {
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    arcs.clear();
    uint64_t v = 0;
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
        // Another shift by seven would push bits out of the 64, so the value is refused before
        // that happens.
        if (v >> 57) return ZEPASN_ERR_OVERFLOW;
        v = (v << 7) | (p[i] & 0x7F);
        if (p[i] & 0x80) continue;
        if (first) {
            // Undoes the merging of the first two arcs. Octets 88 37 make 1079, which is 80 or
            // more, so the first arc is 2 and the second 1079 - 80 = 999.
            const uint64_t a0 = v < 40 ? 0 : (v < 80 ? 1 : 2);
            const uint64_t a1 = v - a0 * 40;
            if (a1 > UINT32_MAX) return ZEPASN_ERR_OVERFLOW;
            arcs.push_back(static_cast<uint32_t>(a0));
            arcs.push_back(static_cast<uint32_t>(a1));
            first = false;
        } else {
            if (v > UINT32_MAX) return ZEPASN_ERR_OVERFLOW;
            arcs.push_back(static_cast<uint32_t>(v));
        }
        v = 0;
    }
    // No subidentifier was completed, so there are no arcs to return.
    if (first) return ZEPASN_ERR_BAD_OID;
    return 0;
}

// Encodes the arcs and compares octets, which avoids decoding and also works when the stored value
// has arcs too large for get_value.
bool ZEPASNObjectID::is_equal(const uint32_t* arcs, size_t count) const {
    const unsigned char* p;
    size_t n;
    if (get_contents(p, n) != 0) return false;
    ZEPBuffer enc;
    if (encode_arcs(arcs, count, enc) != 0) return false;
    return enc.size() == n && std::memcmp(enc.data(), p, n) == 0;
}

// Two objects without a value are not equal: either one missing gives false.
bool ZEPASNObjectID::is_equal(const ZEPASNObjectID& other) const {
    const unsigned char *a, *b;
    size_t na, nb;
    if (get_contents(a, na) != 0 || other.get_contents(b, nb) != 0) return false;
    return na == nb && std::memcmp(a, b, na) == 0;
}

int ZEPASNObjectID::display(ZEPBuffer& out) const {
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    // get_contents may answer from the default, which set_default_value stores without this check.
    // The loop below relies on the last subidentifier being complete.
    rc = check_contents(p, n);
    if (rc) return rc;
    std::string text;
    bool first = true;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] & 0x80) continue;
        const size_t len = i + 1 - start;
        // Nine groups make 63 bits and fit in v; ten would need 70, so longer ones are converted
        // by bigDecimal. That lets display show arcs that get_value rejects as overflow.
        if (len <= 9) {
            uint64_t v = 0;
            for (size_t k = start; k <= i; ++k) v = (v << 7) | (p[k] & 0x7F);
            if (first) {
                const uint64_t a0 = v < 40 ? 0 : (v < 80 ? 1 : 2);
                text += std::to_string(a0) + "." + std::to_string(v - a0 * 40);
            } else {
                text += "." + std::to_string(v);
            }
        } else {
            // check_contents has ruled out leading 80 octets, so ten or more groups mean a value
            // far above 80. The first arc must then be 2, and 80 is subtracted to get the second.
            text += first ? "2." + bigDecimal(p + start, len, 80) : "." + bigDecimal(p + start, len, 0);
        }
        first = false;
        start = i + 1;
    }
    out.append(text.data(), text.size());
    return 0;
}

// Gives a name only for identifiers in the table; for others it appends nothing and returns
// ZEPASN_ERR_NOT_FOUND, so the caller can turn to display.
int ZEPASNObjectID::display_name(ZEPBuffer& out) const {
    const unsigned char* p;
    size_t n;
    int rc = get_contents(p, n);
    if (rc) return rc;
    const ZEPASNOID::Entry* e = ZEPASNOID::findByContents(p, n);
    if (!e) return ZEPASN_ERR_NOT_FOUND;
    out.append(e->name, std::strlen(e->name));
    return 0;
}
