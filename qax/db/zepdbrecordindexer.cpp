#include "zepdbrecordindexer.h"

#include <memory>
#include <vector>

#include "zepasnutility.h"
#include "zepexception.h"

// Every record of a database is indexed at each open, so the indexer reads
// the few elements it needs straight from the DER (records are written as
// DER by the manager). A record whose shape it does not follow, or that uses
// a form only BER allows, is decoded into the record classes instead, which
// gives the same answer or the decoding error.

namespace {

enum : uint32_t { TAG_INTEGER = 2, TAG_UTF8 = 12, TAG_SEQUENCE = 16, TAG_VISIBLE = 26 };
enum : int { UNIVERSAL = 0, CONTEXT = 2 };

// One element of a DER walk: its header and where it lies.
struct Element {
    ZEPASNHeader header;
    const unsigned char* start = nullptr;  // identifier octet
    size_t size = 0;                       // whole element
    const unsigned char* contents() const { return start + header.headerLength; }
    bool is(int cls, bool constructed, uint32_t tag) const {
        return header.cls == cls && header.constructed == constructed && header.tag == tag;
    }
};

// A cursor over the contents of one element.
class Walk {
public:
    Walk(const unsigned char* p, size_t n) : m_p(p), m_n(n) {}
    explicit Walk(const Element& e) : Walk(e.contents(), e.header.length) {}
    bool atEnd() const { return m_n == 0; }
    // The next element; false when none is well formed in definite form.
    bool next(Element& e) {
        if (m_n == 0 || ZEPASNCodec::parseHeader(m_p, m_n, e.header) != 0 || e.header.indefinite) return false;
        e.start = m_p;
        e.size = e.header.headerLength + e.header.length;
        m_p += e.size;
        m_n -= e.size;
        return true;
    }
    bool next(Element& e, int cls, bool constructed, uint32_t tag) { return next(e) && e.is(cls, constructed, tag); }

private:
    const unsigned char* m_p;
    size_t m_n;
};

// The label's text from a UTF8String, or a VisibleString of printable
// characters.
bool labelText(const Element& e, ZEPString& out) {
    if (e.header.constructed || e.header.cls != UNIVERSAL) return false;
    const char* text = reinterpret_cast<const char*>(e.contents());
    if (e.header.tag == TAG_VISIBLE) {
        for (size_t i = 0; i < e.header.length; ++i)
            if (text[i] < 0x20 || text[i] > 0x7e) return false;
    } else if (e.header.tag != TAG_UTF8) {
        return false;
    }
    out.assign(text, e.header.length);
    return true;
}

ZEPBuffer issuerAndSerial(const unsigned char* issuer, size_t issuerSize, const unsigned char* serial,
                          size_t serialSize) {
    ZEPBuffer out;
    ZEPASNCodec::appendIdentifier(out, UNIVERSAL, true, TAG_SEQUENCE);
    ZEPASNCodec::appendLength(out, issuerSize + serialSize);
    out.append(issuer, issuerSize);
    out.append(serial, serialSize);
    return out;
}

// The unique keys of a certificate element.
bool certificateKeys(const Element& certificate, std::vector<ZEPDBUniqueKey>& keys) {
    Walk cert(certificate);
    Element tbs, e, serial, issuer;
    if (!certificate.is(UNIVERSAL, true, TAG_SEQUENCE) || !cert.next(tbs, UNIVERSAL, true, TAG_SEQUENCE))
        return false;
    Walk fields(tbs);
    if (!fields.next(e)) return false;
    if (e.is(CONTEXT, true, 0) && !fields.next(e)) return false;  // version
    serial = e;
    if (!serial.is(UNIVERSAL, false, TAG_INTEGER)) return false;
    if (!fields.next(e, UNIVERSAL, true, TAG_SEQUENCE)) return false;  // signature
    if (!fields.next(issuer, UNIVERSAL, true, TAG_SEQUENCE)) return false;
    keys.push_back({ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPBuffer(tbs.start, tbs.size)});
    keys.push_back({ZEPDBKeyKind::ISSUER_AND_SERIAL, issuerAndSerial(issuer.start, issuer.size, serial.start,
                                                                     serial.size)});
    return true;
}

// KeyRecord / KeyPairRecord: version, [choice] record, label, flags, [3] ext.
bool walkKeyRecord(ZEPDBTable table, const ZEPBuffer& der, ZEPDBIndexEntry& out) {
    Walk top(der.data(), der.size());
    Element record, e, choice, label;
    if (!top.next(record, UNIVERSAL, true, TAG_SEQUENCE) || !top.atEnd()) return false;
    Walk fields(record);
    if (!fields.next(e, UNIVERSAL, false, TAG_INTEGER) || !fields.next(choice) || choice.header.cls != CONTEXT ||
        !choice.header.constructed || !fields.next(label) || !labelText(label, out.label) ||
        !fields.next(e, UNIVERSAL, false, TAG_INTEGER))
        return false;
    if (!fields.atEnd() && (!fields.next(e, CONTEXT, true, 3) || !fields.atEnd())) return false;

    Walk inner(choice);
    Element body;
    if (!inner.next(body) || !inner.atEnd()) return false;
    switch (choice.header.tag) {
    case ZEPASNKeyRecordChoice::KEY_PAIR:
        if (table != ZEPDBTable::REQUESTS) return false;
        return body.is(UNIVERSAL, true, TAG_SEQUENCE);
    case ZEPASNKeyRecordChoice::CERTIFICATE:
        return table == ZEPDBTable::KEYS && certificateKeys(body, out.keys);
    case ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY: {
        Element certificate;
        Walk pair(body);
        return table == ZEPDBTable::KEYS && body.is(UNIVERSAL, true, TAG_SEQUENCE) && pair.next(certificate) &&
               certificateKeys(certificate, out.keys);
    }
    default:
        return false;
    }
}

// CRLRecord: version, label, CertificateList, [3] ext.
bool walkCrlRecord(const ZEPBuffer& der, ZEPDBIndexEntry& out) {
    Walk top(der.data(), der.size());
    Element record, e, label, crl, tbs;
    if (!top.next(record, UNIVERSAL, true, TAG_SEQUENCE) || !top.atEnd()) return false;
    Walk fields(record);
    if (!fields.next(e, UNIVERSAL, false, TAG_INTEGER) || !fields.next(label) || !labelText(label, out.label) ||
        !fields.next(crl, UNIVERSAL, true, TAG_SEQUENCE))
        return false;
    if (!fields.atEnd() && (!fields.next(e, CONTEXT, true, 3) || !fields.atEnd())) return false;
    Walk list(crl);
    if (!list.next(tbs, UNIVERSAL, true, TAG_SEQUENCE)) return false;
    out.keys.push_back({ZEPDBKeyKind::UNSIGNED_CRL, ZEPBuffer(tbs.start, tbs.size)});
    return true;
}

}  // namespace

namespace zepdb {

ZEPDBUniqueKey unsignedCertificateKey(const ZEPASNx509Certificate& certificate) {
    return {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPASNUtility::getDEREncoding(certificate.tbsCertificate)};
}

ZEPDBUniqueKey issuerAndSerialKey(const ZEPASNx509Certificate& certificate) {
    const ZEPBuffer issuer = ZEPASNUtility::getDEREncoding(certificate.tbsCertificate.issuer);
    const ZEPBuffer serial = ZEPASNUtility::getDEREncoding(certificate.tbsCertificate.serialNumber);
    return {ZEPDBKeyKind::ISSUER_AND_SERIAL, issuerAndSerial(issuer.data(), issuer.size(), serial.data(),
                                                             serial.size())};
}

void checkRecordChoice(ZEPDBTable table, const ZEPASNKeyRecordBase& record) {
    const int choice = record.record.selected();
    if (table == ZEPDBTable::REQUESTS) {
        if (choice != ZEPASNKeyRecordChoice::KEY_PAIR)
            ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "a request record must hold a request with its key");
        return;
    }
    if (choice != ZEPASNKeyRecordChoice::CERTIFICATE && choice != ZEPASNKeyRecordChoice::CERTIFICATE_WITH_KEY)
        ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "a key record must hold a certificate");
}

}  // namespace zepdb

void ZEPDBRecordIndexer::index(ZEPDBTable table, const ZEPBuffer& der, ZEPDBIndexEntry& out) const {
    switch (table) {
    case ZEPDBTable::KEYS:
    case ZEPDBTable::REQUESTS: {
        if (walkKeyRecord(table, der, out)) return;
        out = ZEPDBIndexEntry();
        std::unique_ptr<ZEPASNKeyRecordBase> record;
        if (table == ZEPDBTable::KEYS) record = std::make_unique<ZEPASNKeyRecord>();
        else record = std::make_unique<ZEPASNKeyPairRecord>();
        ZEPASNUtility::setDEREncoding(der, *record);
        zepdb::checkRecordChoice(table, *record);
        out.label = ZEPASNUtility::getAsString(record->label);
        if (const ZEPASNx509Certificate* certificate = record->getCertificate()) {
            out.keys.push_back(zepdb::unsignedCertificateKey(*certificate));
            out.keys.push_back(zepdb::issuerAndSerialKey(*certificate));
        }
        return;
    }
    case ZEPDBTable::CRLS: {
        if (walkCrlRecord(der, out)) return;
        out = ZEPDBIndexEntry();
        ZEPASNCRLRecord record;
        ZEPASNUtility::setDEREncoding(der, record);
        out.label = ZEPASNUtility::getAsString(record.label);
        out.keys.push_back({ZEPDBKeyKind::UNSIGNED_CRL, ZEPASNUtility::getDEREncoding(record.crl.tbsCertList)});
        return;
    }
    }
    ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "unknown table");
}
