// X.509 certificate classes and name comparison.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zepasnoid.h"
#include "zepasnx509.h"

// ---- ZEPASNAlgorithmID ------------------------------------------------------------

ZEPASNAlgorithmID::ZEPASNAlgorithmID(ZEPASNSecurityType security)
    : ZEPASNSequence(security), algorithm(0), parameters(0) {
    // Parameters may be absent, which is encoded differently from an explicit NULL. Absent adds no
    // bytes, while NULL adds 05 00.
    parameters.set_optional();
    register_child(&algorithm);
    register_child(&parameters);
}
ZEPASNAlgorithmID::~ZEPASNAlgorithmID() = default;
const char* ZEPASNAlgorithmID::getRTTI() const { return "ZEPASNAlgorithmID"; }

int ZEPASNAlgorithmID::set_value(const uint32_t* arcs, size_t count, const ZEPASNObject* params) {
    int rc = algorithm.set_value(arcs, count);
    if (rc) return rc;
    if (params) return parameters.set_value(*params);
    // Clears parameters left from an earlier value, which would otherwise be encoded with the new
    // algorithm.
    parameters.empty();
    return 0;
}

int ZEPASNAlgorithmID::set_value_null_params(const uint32_t* arcs, size_t count) {
    // For algorithms whose identifier carries an explicit NULL; passing no params to set_value
    // leaves the field out instead.
    ZEPASNNull null;
    null.set_value();
    return set_value(arcs, count, &null);
}

// ---- ZEPASNSubjectPublicKeyInfo ---------------------------------------------------

ZEPASNSubjectPublicKeyInfo::ZEPASNSubjectPublicKeyInfo(ZEPASNSecurityType security)
    : ZEPASNSequence(security), algorithm(0), subjectPublicKey(0) {
    register_child(&algorithm);
    register_child(&subjectPublicKey);
}
ZEPASNSubjectPublicKeyInfo::~ZEPASNSubjectPublicKeyInfo() = default;
const char* ZEPASNSubjectPublicKeyInfo::getRTTI() const { return "ZEPASNSubjectPublicKeyInfo"; }

// ---- ZEPASNAVA -----------------------------------------------------------------------

ZEPASNAVA::ZEPASNAVA(ZEPASNSecurityType security) : ZEPASNSequence(security), type(0), value(0) {
    register_child(&type);
    register_child(&value);
}
ZEPASNAVA::~ZEPASNAVA() = default;
const char* ZEPASNAVA::getRTTI() const { return "ZEPASNAVA"; }

int ZEPASNAVA::decode_value(ZEPASNCBuffer& buffer, size_t length) {
    // Decodes the sequence first, then checks the characters of the value, which the open type
    // field does not tie to one string type.
    int rc = ZEPASNSequence::decode_value(buffer, length);
    if (rc) return rc;
    const unsigned char* der;
    size_t n;
    // A value that cannot be fetched is not an error here; the result of the sequence decoding
    // stands.
    if (value.get_value(der, n) != 0) return 0;
    ZEPASNHeader h;
    // The value holds DER (BER input is re-encoded when read).
    if (ZEPASNCodec::parseHeader(der, n, h) != 0 || h.cls != ZEPASN_CLASS_UNIVERSAL || h.constructed) return 0;
    // The header is skipped, so the check sees the tag and the contents alone.
    return ZEPASNCharString::check_encoding(h.tag, der + h.headerLength, h.length);
}

int ZEPASNAVA::get_value(ZEPASNDirectoryString& out) const { return value.get_value(out); }

int ZEPASNAVA::get_value_IA5(ZEPBuffer& out) const {
    ZEPASNDirectoryString s;
    int rc = get_value(s);
    return rc ? rc : s.get_value_IA5(out);
}

int ZEPASNAVA::get_value_UTF8(ZEPBuffer& out) const {
    ZEPASNDirectoryString s;
    int rc = get_value(s);
    return rc ? rc : s.get_value_UTF8(out);
}

int ZEPASNAVA::get_value_C(ZEPBuffer& out, char substitute) const {
    ZEPASNDirectoryString s;
    int rc = get_value(s);
    return rc ? rc : s.get_value_C(out, substitute);
}

int ZEPASNAVA::set_value(uint32_t stringTag, const unsigned char* utf8, size_t length) {
    ZEPASNDirectoryString s;
    int rc = s.set_value(stringTag, utf8, length);
    if (rc) return rc;
    // The string is built as a DirectoryString with the requested tag first and then stored in the
    // open type value, so a string the tag refuses leaves value untouched.
    return value.set_value(s);
}

int ZEPASNAVA::set_value_b6404(const ZEPBuffer& text, bool utf8) {
    const unsigned char* p = text.data();
    const size_t n = text.size();
    bool seven = true;
    for (size_t i = 0; i < n; ++i)
        if (p[i] > 0x7F) seven = false;
    // Without the utf8 flag a byte above 0x7F has no stated encoding, so the text is refused. With
    // the flag set, such bytes are taken as UTF-8.
    if (!utf8 && !seven) return ZEPASN_ERR_BAD_STRING;
    uint32_t tag;
    // The attribute type decides the string type, so type must be set before this call. Country
    // names get PrintableString whatever the text holds.
    if (type.is_equal(ZEPASNOID::VALUE_CountryName)) {
        tag = ZEPASN_TAG_PRINTABLE_STRING;
    } else if (type.is_equal(ZEPASNOID::VALUE_EmailAddress) || type.is_equal(ZEPASNOID::VALUE_DomainComponent)) {
        // Mail addresses and domain components prefer IA5String even where PrintableString would
        // fit. UTF8String is used only if a byte lies above 0x7F.
        tag = seven ? ZEPASN_TAG_IA5_STRING : ZEPASN_TAG_UTF8_STRING;
    } else if (ZEPASNCharString::fits(ZEPASN_TAG_PRINTABLE_STRING, p, n)) {
        // Other attributes get the narrowest type that fits: "Example" becomes PrintableString,
        // "a@b" IA5String because "@" is not in the printable set, and text with a byte above 0x7F
        // UTF8String.
        tag = ZEPASN_TAG_PRINTABLE_STRING;
    } else {
        tag = seven ? ZEPASN_TAG_IA5_STRING : ZEPASN_TAG_UTF8_STRING;
    }
    return set_value(tag, p, n);
}

// ---- ZEPASNRDN and ZEPASNx500Name ---------------------------------------------------------

ZEPASNRDN::ZEPASNRDN(ZEPASNSecurityType security) : ZEPASNSetOf<ZEPASNAVA>(security) {}
ZEPASNRDN::~ZEPASNRDN() = default;
const char* ZEPASNRDN::getRTTI() const { return "ZEPASNRDN"; }

ZEPASNx500Name::ZEPASNx500Name(ZEPASNSecurityType security) : ZEPASNSequenceOf<ZEPASNRDN>(security) {}
ZEPASNx500Name::~ZEPASNx500Name() = default;
const char* ZEPASNx500Name::getRTTI() const { return "ZEPASNx500Name"; }

namespace {

bool isWhite(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Comparison form of one attribute: type contents, then the value as folded
// text for string types, or its DER.
std::string canonicalAVA(const ZEPASNAVA& ava) {
    std::string out;
    const unsigned char* p;
    size_t n;
    if (ava.type.get_contents(p, n) == 0) out.assign(reinterpret_cast<const char*>(p), n);
    out.push_back('\0');
    const unsigned char* der;
    size_t derLen;
    // Without a value the form is just the type and the zero byte, with neither the 's' nor the
    // 'd' mark.
    if (ava.value.get_value(der, derLen) != 0) return out;
    ZEPASNHeader h;
    std::vector<uint32_t> cps;
    if (ZEPASNCodec::parseHeader(der, derLen, h) == 0 && h.cls == ZEPASN_CLASS_UNIVERSAL && !h.constructed &&
        h.tag != ZEPASN_TAG_OCTET_STRING && h.tag != ZEPASN_TAG_BIT_STRING && h.tag != ZEPASN_TAG_UTC_TIME &&
        h.tag != ZEPASN_TAG_GENERALIZED_TIME && ZEPASNCodec::isStringTag(h.tag) &&
        ZEPASNCharString::to_code_points(h.tag, der + h.headerLength, h.length, cps) == 0) {
        // The mark separates folded text from raw DER, so the two kinds cannot compare equal. The
        // string tag itself is left out, which lets a PrintableString "Foo" match a UTF8String
        // "foo".
        out.push_back('s');
        bool space = false;
        bool any = false;
        for (uint32_t c : cps) {
            if (isWhite(c)) {
                // Whitespace is only remembered here and written as one space before the next
                // visible character. Leading runs are dropped because any is still false, and
                // trailing runs because no character follows: "  Foo   BAR " becomes "foo bar".
                space = any;
                continue;
            }
            if (space) out.push_back(' ');
            space = false;
            any = true;
            // Folds ASCII letters only; an accented capital stays different from its small letter.
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                // UTF-8 of the character, unchanged.
                char b[4];
                size_t k;
                if (c < 0x800) {
                    // Two-byte form: U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. All
                    // string types pass through code points, so the same character gives the same
                    // bytes whatever its source encoding.
                    b[0] = static_cast<char>(0xC0 | (c >> 6));
                    b[1] = static_cast<char>(0x80 | (c & 0x3F));
                    k = 2;
                } else if (c < 0x10000) {
                    b[0] = static_cast<char>(0xE0 | (c >> 12));
                    b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    b[2] = static_cast<char>(0x80 | (c & 0x3F));
                    k = 3;
                } else {
                    b[0] = static_cast<char>(0xF0 | (c >> 18));
                    b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    b[3] = static_cast<char>(0x80 | (c & 0x3F));
                    k = 4;
                }
                out.append(b, k);
            }
        }
    } else {
        out.push_back('d');
        // Values that are not text compare by their exact DER, header included, so a different tag
        // makes them differ.
        out.append(reinterpret_cast<const char*>(der), derLen);
    }
    return out;
}

std::vector<std::vector<std::string>> canonicalName(const ZEPASNx500Name& name) {
    std::vector<std::vector<std::string>> out;
    out.reserve(name.size());
    for (uint32_t i = 0; i < name.size(); ++i) {
        const ZEPASNRDN* rdn = name.at(i);
        std::vector<std::string> avas;
        for (uint32_t k = 0; k < rdn->size(); ++k) avas.push_back(canonicalAVA(*rdn->at(k)));
        // Attributes within one RDN form a SET, whose order carries no meaning, so they are
        // sorted. The RDNs themselves keep their order, which is significant in a name.
        std::sort(avas.begin(), avas.end());
        out.push_back(std::move(avas));
    }
    return out;
}

}  // namespace

int ZEPASNx500Name::compare(const ZEPASNx500Name& other) const {
    // Shortcut for names the base comparison already finds equal; a difference there may be only
    // case, spacing or string type, so the canonical forms decide.
    if (ZEPASNObject::compare(other) == 0) return 0;
    const auto a = canonicalName(*this);
    const auto b = canonicalName(other);
    if (a == b) return 0;
    // The order is lexicographic over the RDNs, and a name that is a leading part of another sorts
    // first. It serves for sorting and lookup and is not the order of the encodings.
    return a < b ? -1 : 1;
}

std::string ZEPASNx500Name::getCanonicalKey() const {
    std::string key;
    for (const auto& rdn : canonicalName(*this)) {
        // Counts and lengths are written ahead of the data, so attribute bytes such as '{' or ':'
        // cannot make two different names share a key. A common name "Foo  Bar" has 3 type bytes,
        // the zero byte, 's' and "foo bar", 12 in all, so its RDN starts "1{12:".
        key.append(std::to_string(rdn.size())).push_back('{');
        for (const auto& ava : rdn) key.append(std::to_string(ava.size())).append(":").append(ava);
        key.push_back('}');
    }
    return key;
}

int ZEPASNx500Name::add_attribute(const uint32_t* arcs, size_t count, uint32_t stringTag, const char* utf8) {
    if (!utf8) return ZEPASN_ERR_BAD_ARGUMENT;
    // Each call appends an RDN of its own with a single attribute; it does not extend the last
    // one.
    ZEPASNRDN* rdn = add_child();
    if (!rdn) return ZEPASN_ERR_TOO_MANY;
    ZEPASNAVA* ava = rdn->add_child();
    int rc = ava ? ava->type.set_value(arcs, count) : ZEPASN_ERR_TOO_MANY;
    if (rc == 0) rc = ava->set_value(stringTag, reinterpret_cast<const unsigned char*>(utf8), std::strlen(utf8));
    // Removes the RDN added above, still the last child, so a failed call does not leave an empty
    // or half-filled RDN in the name.
    if (rc) delete_child(size() - 1);
    return rc;
}

// ---- ZEPASNValidity and ZEPASNVersion ---------------------------------------------------------

ZEPASNValidity::ZEPASNValidity(ZEPASNSecurityType security) : ZEPASNSequence(security), notBefore(0), notAfter(0) {
    register_child(&notBefore);
    register_child(&notAfter);
}
ZEPASNValidity::~ZEPASNValidity() = default;
const char* ZEPASNValidity::getRTTI() const { return "ZEPASNValidity"; }

ZEPASNVersion::ZEPASNVersion(ZEPASNSecurityType security) : ZEPASNExplicit<ZEPASNInteger, 2, 0u>(security) {
    // Zero stands for version 1, and version 3 is stored as 2. DER leaves out a field equal to its
    // default, so a version 1 certificate carries no version field.
    value.set_default_value(0L);
}
ZEPASNVersion::~ZEPASNVersion() = default;
const char* ZEPASNVersion::getRTTI() const { return "ZEPASNVersion"; }

int ZEPASNVersion::get_value(long& version) const { return value.get_value(version); }
int ZEPASNVersion::set_value(long version) { return value.set_value(version); }

// ---- Extensions -----------------------------------------------------------------------------

ZEPASNx509Extension::ZEPASNx509Extension(ZEPASNSecurityType security)
    : ZEPASNSequence(security), extnID(0), critical(0), extnValue(0) {
    // Under DER a critical field of false is left out of the encoding, so an absent field reads as
    // false.
    critical.set_default_value(false);
    register_child(&extnID);
    register_child(&critical);
    register_child(&extnValue);
}
ZEPASNx509Extension::~ZEPASNx509Extension() = default;
const char* ZEPASNx509Extension::getRTTI() const { return "ZEPASNx509Extension"; }

ZEPASNx509Extensions::ZEPASNx509Extensions(ZEPASNSecurityType security)
    : ZEPASNSequenceOf<ZEPASNx509Extension>(security) {}
ZEPASNx509Extensions::~ZEPASNx509Extensions() = default;
const char* ZEPASNx509Extensions::getRTTI() const { return "ZEPASNx509Extensions"; }

// ---- Signed parts ----------------------------------------------------------------------------

ZEPASNSignedPart::ZEPASNSignedPart(ZEPASNSecurityType security) noexcept : ZEPASNSequence(security) {}

// Gives back the reference to the storage that read retained.
ZEPASNSignedPart::~ZEPASNSignedPart() { drop_received(); }

void ZEPASNSignedPart::drop_received() noexcept {
    // The flag goes first along with the pointers, since m_rcv points into the storage and must
    // not be used once the reference is released. Calling this again is harmless because the
    // storage pointer is then null.
    set_flag(F_RECEIVED, false);
    if (m_rcvStorage) m_rcvStorage->release();
    m_rcvStorage = nullptr;
    m_rcv = nullptr;
    m_rcvLen = 0;
}

int ZEPASNSignedPart::read(ZEPASNCBuffer& buffer) {
    // Keeping the received bytes needs storage that can be retained, so a buffer without it takes
    // another path.
    if (!buffer.get_storage()) return read_detached(buffer);
    ZEPASNSignedRules rules(buffer);
    // Bytes from an earlier read go before decoding starts, so a failed read cannot leave them
    // paired with new field values.
    drop_received();
    const unsigned char* const start = buffer.get_data();
    int rc = ZEPASNSequence::read(buffer);
    // No progress means nothing was present, as with an absent optional element, so there are no
    // bytes to remember.
    if (rc || buffer.get_data() == start) return rc;
    ZEPASNStorage* storage = buffer.get_storage();
    // The reference keeps the input alive after the caller's buffer is gone, which lets m_rcv
    // point into it without a copy.
    storage->retain();
    m_rcvStorage = storage;
    m_rcv = start;
    // The length runs from the first header byte to the end of the element, which is the range a
    // signature covers.
    m_rcvLen = static_cast<size_t>(buffer.get_data() - start);
    set_flag(F_RECEIVED, true);
    return 0;
}

int ZEPASNSignedPart::normalize() {
    // Once the received bytes are dropped, the next write encodes the fields themselves.
    drop_received();
    return ZEPASNSequence::normalize();
}

int ZEPASNSignedPart::emptyi() {
    drop_received();
    return ZEPASNSequence::emptyi();
}

int ZEPASNSignedPart::set_absent_decoded() {
    drop_received();
    return ZEPASNSequence::set_absent_decoded();
}

int ZEPASNSignedPart::write_element(ZEPBuffer& buffer) const {
    // While the flag is set the element is written as it arrived, so a signature over it still
    // verifies even if a fresh encoding would differ. Changes to fields do not reach the output
    // until the received bytes are dropped, for example by normalize.
    if (has_flag(F_RECEIVED)) {
        buffer.append(m_rcv, m_rcvLen);
        return 0;
    }
    return ZEPASNSequence::write_element(buffer);
}

// Returns the bytes to sign or verify, the same ones write_element would emit. data points either
// into the retained storage or into scratch, so it is valid only while this part keeps its
// received bytes or scratch stays unchanged.
int ZEPASNSignedPart::signed_bytes(const unsigned char*& data, size_t& length, ZEPBuffer& scratch) const {
    if (has_flag(F_RECEIVED)) {
        data = m_rcv;
        length = m_rcvLen;
        return 0;
    }
    // The encoding is appended to the buffer, so old contents must go first or they would count as
    // signed bytes.
    scratch.clear();
    int rc = ZEPASNSequence::write_element(scratch);
    if (rc) return rc;
    data = scratch.data();
    length = scratch.size();
    return 0;
}

// ---- Certificates ---------------------------------------------------------------------------

ZEPASNTBSCertificate::ZEPASNTBSCertificate(ZEPASNSecurityType security)
    : ZEPASNSignedPart(security), version(0), serialNumber(0), signature(0), issuer(0), validity(0), subject(0),
      subjectPublicKeyInfo(0), issuerUniqueID(0), subjectUniqueID(0), extensions(0) {
    // These three fields may be missing from a certificate. version can be missing too, but
    // through its default value.
    issuerUniqueID.set_optional();
    subjectUniqueID.set_optional();
    extensions.set_optional();
    // Children are registered in the order of the X.509 sequence, and the order must stay that way
    // because a SEQUENCE is encoded and decoded by position.
    register_child(&version);
    register_child(&serialNumber);
    register_child(&signature);
    register_child(&issuer);
    register_child(&validity);
    register_child(&subject);
    register_child(&subjectPublicKeyInfo);
    register_child(&issuerUniqueID);
    register_child(&subjectUniqueID);
    register_child(&extensions);
}
ZEPASNTBSCertificate::~ZEPASNTBSCertificate() = default;
const char* ZEPASNTBSCertificate::getRTTI() const { return "ZEPASNTBSCertificate"; }

ZEPASNx509Certificate::ZEPASNx509Certificate(ZEPASNSecurityType security)
    : ZEPASNSequence(security), tbsCertificate(0), signatureAlgorithm(0), signature(0) {
    register_child(&tbsCertificate);
    register_child(&signatureAlgorithm);
    register_child(&signature);
}
ZEPASNx509Certificate::~ZEPASNx509Certificate() = default;
int ZEPASNx509Certificate::read(ZEPASNCBuffer& buffer) {
    // Constructed before the sequence is read and kept until it returns, so it covers the outer
    // certificate and not just the signed part, whose own read sets up another.
    ZEPASNSignedRules rules(buffer);
    return ZEPASNSequence::read(buffer);
}
const char* ZEPASNx509Certificate::getRTTI() const { return "ZEPASNx509Certificate"; }
