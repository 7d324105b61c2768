/*
 * Finds the parts of stored records in their DER, builds records from parts, and cuts out the
 * pieces that identify certificates, requests and revocation lists. A cursor steps from header to
 * header and yields elements that point into the caller's bytes. The functions that return parts,
 * keys or buffers try this walk first and decode into the ASN.1 classes when it fails, while the
 * view and peek functions just return false. Views and elements are valid only as long as the
 * bytes they were taken from.
 */
#include "zepdbrecord.h"

#include <memory>

#include "zepasnerrors.h"
#include "zepasnutility.h"
#include "zepexception.h"

namespace zepdb {

namespace {

enum : uint32_t { TAG_INTEGER = 2, TAG_UTF8 = 12, TAG_SEQUENCE = 16, TAG_VISIBLE = 26 };
enum : int { UNIVERSAL = 0, CONTEXT = 2 };

// One element met in a walk: its header and where it lies.
struct Element {
    ZEPASNHeader header;
    const unsigned char* start = nullptr;  // identifier octet
    size_t size = 0;                       // the whole element
    const unsigned char* contents() const { return start + header.headerLength; }
    // All three must match, so an INTEGER or a string in constructed form is refused here and the
    // record goes to the decoder.
    bool is(int cls, bool constructed, uint32_t tag) const {
        return header.cls == cls && header.constructed == constructed && header.tag == tag;
    }
    bool isSequence() const { return is(UNIVERSAL, true, TAG_SEQUENCE); }
    // Header and contents together, so the result is a complete element that can be decoded by
    // itself.
    ZEPBuffer bytes() const { return ZEPBuffer(start, size); }
    std::string_view view() const { return {reinterpret_cast<const char*>(start), size}; }
};

// A cursor over a run of elements in definite form.
class Walk {
public:
    Walk(const unsigned char* p, size_t n) : m_p(p), m_n(n) {}
    explicit Walk(const ZEPBuffer& b) : Walk(b.data(), b.size()) {}
    explicit Walk(std::string_view v) : Walk(reinterpret_cast<const unsigned char*>(v.data()), v.size()) {}
    explicit Walk(const Element& e) : Walk(e.contents(), e.header.length) {}
    bool atEnd() const { return m_n == 0; }
    bool next(Element& e) {
        // An element of indefinite length gives no size to step by, so it ends the walk. On any
        // failure here the cursor stays where it was.
        if (m_n == 0 || ZEPASNCodec::parseHeader(m_p, m_n, e.header) != 0 || e.header.indefinite) return false;
        e.start = m_p;
        // For 30 03 02 01 05 the header takes 2 bytes and the contents 3, so the cursor moves on
        // by 5.
        e.size = e.header.headerLength + e.header.length;
        m_p += e.size;
        m_n -= e.size;
        return true;
    }
    // A mismatch is found after the cursor has moved past the element, so a caller cannot try
    // again with another tag. Optional fields are therefore read with the plain next and tested
    // afterwards, as tbsField does.
    bool next(Element& e, int cls, bool constructed, uint32_t tag) { return next(e) && e.is(cls, constructed, tag); }
    bool nextSequence(Element& e) { return next(e) && e.isSequence(); }

private:
    const unsigned char* m_p;
    size_t m_n;
};

// The only element of a buffer, a SEQUENCE.
template <class Bytes>
bool single(const Bytes& der, Element& e) {
    // Bytes left over after the SEQUENCE make this false, even when the SEQUENCE itself is well
    // formed.
    Walk w(der);
    return w.nextSequence(e) && w.atEnd();
}

// On success out points into the element's contents. A string split into segments is constructed
// and has no single run of text to point at, so it is refused.
bool labelText(const Element& e, std::string_view& out) {
    if (e.header.constructed || e.header.cls != UNIVERSAL) return false;
    const char* text = reinterpret_cast<const char*>(e.contents());
    if (e.header.tag == TAG_VISIBLE) {
        for (size_t i = 0; i < e.header.length; ++i)
            if (text[i] < 0x20 || text[i] > 0x7e) return false;
    } else if (e.header.tag != TAG_UTF8) {
        return false;
    }
    out = std::string_view(text, e.header.length);
    return true;
}

// A small INTEGER (the flags).
bool smallInteger(const Element& e, long& out) {
    // DER needs at least one contents octet. Four is the most taken here, so that the value fits a
    // long of 32 bits.
    if (!e.is(UNIVERSAL, false, TAG_INTEGER) || e.header.length == 0 || e.header.length > 4) return false;
    const unsigned char* p = e.contents();
    // Starting from all ones when the top bit is set carries the sign through the shifts: FF gives
    // -1, and 00 80 gives 128.
    uint64_t v = (p[0] & 0x80) ? ~uint64_t(0) : 0;
    for (size_t i = 0; i < e.header.length; ++i) v = (v << 8) | p[i];
    out = long(int64_t(v));
    return true;
}

// The trailing [3] extension, absent or present, and nothing after it.
bool trailer(Walk& fields) {
    Element e;
    // The contents of the [3] are not looked at. A field with another tag, or a second field after
    // it, fails the walk.
    return fields.atEnd() || (fields.next(e, CONTEXT, true, 3) && fields.atEnd());
}

// The fields must come in the order version, choice, label, flags, optional extension. The label
// and flags are written to out before the choice is examined, so after false out may be partly
// filled and must not be used.
bool walkKeyRecord(std::string_view der, PartViews& out) {
    Element record, e, choice, label, flags, body;
    if (!single(der, record)) return false;
    Walk fields(record);
    if (!fields.next(e, UNIVERSAL, false, TAG_INTEGER) || !fields.next(choice) || choice.header.cls != CONTEXT ||
        !choice.header.constructed || !fields.next(label) || !labelText(label, out.label) || !fields.next(flags) ||
        !smallInteger(flags, out.flags) || !trailer(fields))
        return false;
    // The context tag wraps one complete SEQUENCE, which keeps its own header and can be handed
    // out as a view without rebuilding anything.
    Walk inner(choice);
    if (!inner.nextSequence(body) || !inner.atEnd()) return false;
    switch (choice.header.tag) {
    case ZEPASNKeyRecordChoice::CERTIFICATE:
        out.certificate = body.view();
        break;
    case ZEPASNKeyRecordChoice::KEY_PAIR:
    case ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY: {
        // Both kinds that carry a key hold two SEQUENCEs with the encrypted key second. Only the
        // meaning of the first differs: a request in a key pair, otherwise a certificate.
        Element first, key;
        Walk pair(body);
        if (!pair.nextSequence(first) || !pair.nextSequence(key) || !pair.atEnd()) return false;
        (choice.header.tag == ZEPASNKeyRecordChoice::KEY_PAIR ? out.request : out.certificate) = first.view();
        out.encryptedKey = key.view();
        break;
    }
    // For an unknown choice readKeyRecord goes on to the decoder, which settles whether the bytes
    // are a record.
    default:
        return false;
    }
    // The tag number is the choice itself, so [2] is stored as 2, a certificate with its key.
    out.choice = int(choice.header.tag);
    return true;
}

// The key record's layout without choice and flags, so these two keep the values they had in out.
bool walkCrlRecord(std::string_view der, PartViews& out) {
    Element record, e, label, crl;
    if (!single(der, record)) return false;
    Walk fields(record);
    if (!fields.next(e, UNIVERSAL, false, TAG_INTEGER) || !fields.next(label) || !labelText(label, out.label) ||
        !fields.nextSequence(crl) || !trailer(fields))
        return false;
    out.crl = crl.view();
    return true;
}

ZEPBuffer bufferOf(std::string_view v) { return ZEPBuffer(v.data(), v.size()); }

RecordParts partsFrom(const PartViews& v) {
    RecordParts parts;
    parts.choice = v.choice;
    parts.label.assign(v.label);
    parts.flags = v.flags;
    // A part that this kind of record lacks is an empty view and leaves its buffer as constructed.
    // A part that was found includes its header and so is never empty.
    if (!v.certificate.empty()) parts.certificate = bufferOf(v.certificate);
    if (!v.encryptedKey.empty()) parts.encryptedKey = bufferOf(v.encryptedKey);
    if (!v.request.empty()) parts.request = bufferOf(v.request);
    if (!v.crl.empty()) parts.crl = bufferOf(v.crl);
    return parts;
}

ZEPBuffer derOf(const ZEPASNObject& o) { return ZEPASNUtility::getDEREncoding(o); }

// The fields of a TBSCertificate up to and including the one wanted:
// 0 serial number, 2 issuer, 5 subject public key.
bool tbsField(std::string_view certificate, int wanted, Element& tbs, Element& serial, Element& field) {
    Element cert, e;
    if (!single(certificate, cert)) return false;
    Walk c(cert);
    // Only the first element of the certificate is read; the signature algorithm and signature
    // behind it are not examined.
    if (!c.nextSequence(tbs)) return false;
    Walk f(tbs);
    if (!f.next(e)) return false;
    // The version is optional in a certificate. When [0] is there it is skipped, otherwise the
    // element just read is already the serial number.
    if (e.is(CONTEXT, true, 0) && !f.next(e)) return false;  // version
    if (!e.is(UNIVERSAL, false, TAG_INTEGER)) return false;
    serial = e;
    // Each of the fields after the serial number, up to the public key, is a SEQUENCE, so they can
    // be counted off: wanted 2 stops at the issuer after two steps, wanted 5 at the public key,
    // and wanted 0 leaves the serial number.
    for (int i = 0; i < wanted; ++i)
        if (!f.nextSequence(e)) return false;  // signature, issuer, validity, subject, public key
    field = e;
    return true;
}

ZEPBuffer issuerAndSerial(const Element& issuer, const Element& serial) {
    ZEPBuffer out;
    ZEPASNCodec::appendIdentifier(out, UNIVERSAL, true, TAG_SEQUENCE);
    // The sizes include the elements' own headers, because both are appended whole. An issuer of
    // 60 bytes and a serial number of 5 give a length of 65.
    ZEPASNCodec::appendLength(out, issuer.size + serial.size);
    out.append(issuer.start, issuer.size);
    out.append(serial.start, serial.size);
    return out;
}

}  // namespace

// The views point into parts, which must stay alive and unchanged while they are used.
PartViews viewsOf(const RecordParts& parts) noexcept {
    PartViews v;
    v.choice = parts.choice;
    v.label = parts.label;
    v.flags = parts.flags;
    v.certificate = parts.certificate.view();
    v.encryptedKey = parts.encryptedKey.view();
    v.request = parts.request.view();
    v.crl = parts.crl.view();
    return v;
}

bool viewKeyRecord(std::string_view der, PartViews& out) {
    // Cleared first, so that a reused out keeps nothing from an earlier record in fields this kind
    // does not have.
    out = PartViews();
    return walkKeyRecord(der, out);
}

bool viewCrlRecord(std::string_view der, PartViews& out) {
    out = PartViews();
    return walkCrlRecord(der, out);
}

RecordParts readKeyRecord(const ZEPBuffer& der) {
    PartViews views;
    if (walkKeyRecord(der.view(), views)) return partsFrom(views);
    // The walk may have filled views in part before it failed, so the decoder starts with fresh
    // parts and views is dropped.
    RecordParts parts;
    ZEPASNKeyRecord record;
    ZEPASNUtility::setDEREncoding(der, record);
    parts.choice = record.record.selected();
    parts.label = ZEPASNUtility::getAsString(record.label);
    ZEPASN_CHECK(record.flags.get_value(parts.flags));
    // Which parts exist depends on the choice. A getter that returns null leaves its buffer as
    // constructed.
    if (const ZEPASNx509Certificate* c = record.getCertificate()) parts.certificate = derOf(*c);
    if (const ZEPASNEncryptedPrivateKeyInfo* k = record.getEncryptedPrivateKeyInfo()) parts.encryptedKey = derOf(*k);
    if (const ZEPASNKeyPair* p = record.getKeyPair()) parts.request = derOf(p->certificationRequest);
    return parts;
}

// Checks less than walkKeyRecord: the label's text, the contents of the choice and anything after
// the flags are not examined, so true here does not mean that viewKeyRecord succeeds. On false out
// is unchanged, since the flags are written last and only when they parse.
bool peekRecordFlags(std::string_view der, RecordFlags& out) {
    Element record, e, choice, label, flags;
    if (!single(der, record)) return false;
    Walk fields(record);
    if (!fields.next(e, UNIVERSAL, false, TAG_INTEGER) || !fields.next(choice) || choice.header.cls != CONTEXT ||
        !choice.header.constructed || !fields.next(label) || !fields.next(flags) || !smallInteger(flags, out.flags))
        return false;
    out.choice = int(choice.header.tag);
    // With the flags element 02 01 02 at offset 40 this gives 42. A real offset is never 0,
    // because the record's header and earlier fields come before it, which leaves 0 free to mean a
    // longer value.
    out.valueAt =
        flags.header.length == 1 ? size_t(flags.contents() - reinterpret_cast<const unsigned char*>(der.data())) : 0;
    return true;
}

RecordParts readCrlRecord(const ZEPBuffer& der) {
    PartViews views;
    if (walkCrlRecord(der.view(), views)) return partsFrom(views);
    RecordParts parts;
    ZEPASNCRLRecord record;
    ZEPASNUtility::setDEREncoding(der, record);
    parts.label = ZEPASNUtility::getAsString(record.label);
    parts.crl = derOf(record.crl);
    return parts;
}

void setLabel(ZEPASNLabelString& label, const ZEPString& text) {
    bool printable = true;
    // The same range that labelText accepts for a VisibleString, so the walk can read back what is
    // written here. An empty label counts as printable.
    for (unsigned char c : text) printable = printable && c >= 0x20 && c <= 0x7e;
    if (printable) {
        ZEPASN_CHECK(label.visibleString.set_value_C(text.c_str()));
        ZEPASN_CHECK(label.select(1));
    } else {
        ZEPASN_CHECK(ZEPASNUtility::setUTF8String(label.utf8String, text.c_str()));
        ZEPASN_CHECK(label.select(0));
    }
}

ZEPBuffer writeKeyRecord(const RecordParts& parts) {
    ZEPASNKeyRecord record;
    ZEPASN_CHECK(record.version.set_value(0L));
    // Only the parts that belong to the choice are used; others that happen to be set are ignored.
    switch (parts.choice) {
    case ZEPASNKeyRecordChoice::KEY_PAIR:
        ZEPASNUtility::setDEREncoding(parts.request, record.record.keyPair.value.certificationRequest);
        ZEPASNUtility::setDEREncoding(parts.encryptedKey, record.record.keyPair.value.encryptedPrivateKeyInfo);
        break;
    case ZEPASNKeyRecordChoice::CERTIFICATE:
        ZEPASNUtility::setDEREncoding(parts.certificate, record.record.certificate.value);
        break;
    case ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY:
        ZEPASNUtility::setDEREncoding(parts.certificate, record.record.certificateWithKey.value.certificate);
        ZEPASNUtility::setDEREncoding(parts.encryptedKey,
                                      record.record.certificateWithKey.value.encryptedPrivateKeyInfo);
        break;
    // RecordParts starts with choice -1, so a caller that never set it ends here.
    default:
        ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "unknown kind of key record");
    }
    ZEPASN_CHECK(record.record.select(parts.choice));
    setLabel(record.label, parts.label);
    ZEPASN_CHECK(record.flags.set_value(parts.flags));
    ZEPBuffer der = derOf(record);
    // Marked for each kind of record, including one that holds a certificate without a key.
    der.setSensitiveData();
    return der;
}

ZEPBuffer writeCrlRecord(const RecordParts& parts) {
    ZEPASNCRLRecord record;
    ZEPASN_CHECK(record.version.set_value(0L));
    setLabel(record.label, parts.label);
    ZEPASNUtility::setDEREncoding(parts.crl, record.crl);
    return derOf(record);
}

std::vector<ZEPDBUniqueKey> certificateKeys(std::string_view certificate) {
    Element tbs, serial, issuer;
    // The signature is in neither key, so two certificates that differ only there give the same
    // keys.
    if (tbsField(certificate, 2, tbs, serial, issuer))
        return {{ZEPDBKeyKind::UNSIGNED_CERTIFICATE, tbs.bytes()},
                {ZEPDBKeyKind::ISSUER_AND_SERIAL, issuerAndSerial(issuer, serial)}};
    ZEPASNx509Certificate cert;
    ZEPASNUtility::setDEREncoding(certificate.data(), certificate.size(), cert);
    ZEPBuffer issuerDer = derOf(cert.tbsCertificate.issuer), serialDer = derOf(cert.tbsCertificate.serialNumber);
    // The elements i and s point into issuerDer and serialDer, so both buffers must live until the
    // key has been put together. Each holds one element, and one step reaches it.
    Walk wi(issuerDer), ws(serialDer);
    Element i, s;
    wi.next(i);
    ws.next(s);
    return {{ZEPDBKeyKind::UNSIGNED_CERTIFICATE, derOf(cert.tbsCertificate)},
            {ZEPDBKeyKind::ISSUER_AND_SERIAL, issuerAndSerial(i, s)}};
}

std::vector<ZEPDBUniqueKey> certificateKeys(const ZEPBuffer& certificate) { return certificateKeys(certificate.view()); }

ZEPBuffer certificatePublicKey(const ZEPBuffer& certificate) {
    Element tbs, serial, key;
    if (tbsField(certificate.view(), 5, tbs, serial, key)) return key.bytes();
    ZEPASNx509Certificate cert;
    ZEPASNUtility::setDEREncoding(certificate, cert);
    return derOf(cert.tbsCertificate.subjectPublicKeyInfo);
}

ZEPBuffer requestPublicKey(const ZEPBuffer& request) {
    Element req, info, e, key;
    if (single(request, req)) {
        Walk r(req);
        if (r.nextSequence(info)) {
            Walk f(info);
            // The version and then the subject are read into e just to get past them. The public
            // key is the third field, and the attributes behind it are not needed.
            if (f.next(e, UNIVERSAL, false, TAG_INTEGER) && f.nextSequence(e) && f.nextSequence(key)) return key.bytes();
        }
    }
    ZEPASNCertificationRequest decoded;
    ZEPASNUtility::setDEREncoding(request, decoded);
    return derOf(decoded.certificationRequestInfo.subjectPKInfo);
}

ZEPBuffer unsignedCrl(const ZEPBuffer& crl) {
    Element list, tbs;
    if (single(crl, list)) {
        Walk l(list);
        // The unsigned part is the first element, and what follows it is not examined. Lists that
        // differ only in their signature therefore give equal bytes.
        if (l.nextSequence(tbs)) return tbs.bytes();
    }
    ZEPASNCertificateList decoded;
    ZEPASNUtility::setDEREncoding(crl, decoded);
    return derOf(decoded.tbsCertList);
}

}  // namespace zepdb
