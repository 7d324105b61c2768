// ZEPASNUtility: DER in and out, extensions, issuer and serial, strings.
#include "zepasnutility.h"

#include "zepasnoid.h"

namespace {

// Copies by encoding src and decoding the bytes into dst, so the two may be of different classes
// as long as dst accepts the encoding. A decoding failure is thrown as ZEPASNException.
void copyByDER(ZEPASNObject& dst, const ZEPASNObject& src) {
    ZEPASNBuffer der;
    ZEPASN_CHECK(src.get_encoding(der));
    ZEPASNUtility::setDEREncoding(der, dst);
}

}  // namespace

namespace ZEPASNUtility {

ZEPBuffer getDEREncoding(const ZEPASNObject& object) {
    ZEPBuffer out;
    getDEREncoding(object, out);
    return out;
}

void getDEREncoding(const ZEPASNObject& object, ZEPBuffer& out) {
    int rc = object.get_encoding(out);
    if (rc) ZEP_THROW(ZEPASNException, rc, "ASN.1 encoding failed");
}

int decode(const void* der, size_t length, ZEPASNObject& object, ZEPASNRules rules) {
    // A null pointer is accepted with length zero, which counts as empty input.
    if (!der && length) return ZEPASN_ERR_BAD_ARGUMENT;
    ZEPASNCBuffer cursor(der, length, rules);
    // An empty input leaves an optional object absent and fails for others.
    int rc = object.read(cursor);
    // The object must use up the whole input. When bytes are left over, the object has already
    // been read by the time the error is returned, so callers must go by the code and not by the
    // object's state.
    if (rc == 0 && cursor.get_remaining() != 0) rc = ZEPASN_ERR_TRAILING_DATA;
    return rc;
}

void setDEREncoding(const ZEPASNCBuffer& der, ZEPASNObject& object) {
    // decode works on a cursor of its own, so the caller's buffer is not advanced. The rules are
    // passed on so that the input is read under the caller's settings.
    int rc = decode(der.get_data(), der.get_remaining(), object, der.get_rules());
    if (rc) ZEP_THROW(ZEPASNException, rc, "ASN.1 decoding failed");
}

void setDEREncoding(const ZEPBuffer& der, ZEPASNObject& object) { setDEREncoding(ZEPASNCBuffer(der), object); }

void setDEREncoding(const void* der, size_t length, ZEPASNObject& object) {
    setDEREncoding(ZEPASNCBuffer(der, length), object);
}

const ZEPASNx509Extension* getExtension(const ZEPASNx509Extensions& extensions, const uint32_t* arcs, size_t count) {
    // Returns the first extension with this OID, so later duplicates are not seen. The pointer
    // refers to the element in the list and is not the caller's to free.
    for (uint32_t i = 0; i < extensions.size(); ++i) {
        const ZEPASNx509Extension* e = extensions.at(i);
        if (e && e->extnID.is_equal(arcs, count)) return e;
    }
    return nullptr;
}

ZEPASNx509Extension* getExtension(ZEPASNx509Extensions& extensions, const uint32_t* arcs, size_t count) {
    // The cast to const selects the other overload; without it this function would call itself
    // without end. Dropping const from the result is valid because the list was passed as
    // non-const.
    return const_cast<ZEPASNx509Extension*>(
        getExtension(static_cast<const ZEPASNx509Extensions&>(extensions), arcs, count));
}

int setExtension(ZEPASNx509Extension& extension, const ZEPASNObject& value, const uint32_t* arcs, size_t count,
                 bool critical) {
    // Fields are set in turn with no rollback, so a failure after this step leaves the extension
    // partly changed.
    int rc = extension.extnID.set_value(arcs, count);
    if (rc) return rc;
    ZEPASNBuffer der;
    rc = value.get_encoding(der);
    if (rc) return rc;
    // extnValue is an OCTET STRING whose contents are the full DER of the value, tag and length
    // included. getExtensionValue undoes this by decoding those contents.
    rc = extension.extnValue.set_value(der.data(), der.size());
    if (rc) return rc;
    return extension.critical.set_value(critical);
}

int getExtensionValue(const ZEPASNx509Extension& extension, ZEPASNObject& value) {
    const unsigned char* p;
    size_t n;
    int rc = extension.extnValue.get_value(p, n);
    if (rc) return rc;
    // The value must fill the OCTET STRING exactly, since decode reports any bytes left over.
    return decode(p, n, value);
}

uint32_t mergeExtensions(ZEPASNx509Extensions& into, const ZEPASNx509Extensions& from) {
    uint32_t appended = 0;
    for (uint32_t i = 0; i < from.size(); ++i) {
        const ZEPASNx509Extension* src = from.at(i);
        if (!src) continue;
        ZEPASNx509Extension* dst = nullptr;
        // An extension of the same OID is overwritten in place, keeping its position. The search
        // covers entries appended in this call too, so if from repeats an OID the last one wins
        // and appended counts it once.
        for (uint32_t k = 0; k < into.size() && !dst; ++k)
            if (into.at(k)->extnID.is_equal(src->extnID)) dst = into.at(k);
        if (!dst) {
            dst = into.add_child();
            // Extensions merged before an exception stay in the target list.
            if (!dst) ZEP_THROW(ZEPASNException, ZEPASN_ERR_TOO_MANY, "cannot add an extension");
            ++appended;
        }
        copyByDER(*dst, *src);
    }
    return appended;
}

uint32_t extensionsFromAttributes(const ZEPASNAttributes& attributes, ZEPASNx509Extensions& out) {
    uint32_t appended = 0;
    for (uint32_t i = 0; i < attributes.size(); ++i) {
        const ZEPASNAttribute* a = attributes.at(i);
        // Attributes other than the PKCS #9 extension request are skipped, so a request without
        // one returns 0.
        if (!a || !a->type.is_equal(ZEPASNOID::VALUE_PKCS9extensionReq)) continue;
        ZEPASNx509ExtensionReq values(0);
        ZEPASN_CHECK(a->value.get_value(values));
        for (uint32_t v = 0; v < values.size(); ++v) {
            const ZEPASNx509Extensions* exts = values.at(v);
            for (uint32_t k = 0; k < exts->size(); ++k) {
                // Appends without looking for an equal OID, unlike mergeExtensions, so repeated
                // extensions are kept as repeats.
                ZEPASNx509Extension* dst = out.add_child();
                if (!dst) ZEP_THROW(ZEPASNException, ZEPASN_ERR_TOO_MANY, "cannot add an extension");
                copyByDER(*dst, *exts->at(k));
                ++appended;
            }
        }
    }
    return appended;
}

void getIssuerAndSerialNumber(const ZEPASNx500Name& issuer, const ZEPASNInteger& serial,
                              ZEPASNIssuerAndSerialNumber& out) {
    copyByDER(out.issuer, issuer);
    copyByDER(out.serialNumber, serial);
}

int setUTF8String(ZEPASNUTF8String& string, const char* text) { return string.set_value_UTF8(text); }

ZEPString getAsString(const ZEPASNLabelString& label) {
    ZEPASNBuffer text;
    // A failed conversion gives an empty string, which the caller cannot tell from an empty label.
    // The two overloads below behave the same way.
    if (label.get_value_UTF8(text) != 0) return ZEPString();
    return ZEPString(reinterpret_cast<const char*>(text.data()), text.size());
}

ZEPString getAsString(const ZEPASNCharString& string) {
    ZEPASNBuffer text;
    if (string.get_value_UTF8(text) != 0) return ZEPString();
    return ZEPString(reinterpret_cast<const char*>(text.data()), text.size());
}

ZEPString getAsString(const ZEPASNDirectoryString& string) {
    ZEPASNBuffer text;
    if (string.get_value_UTF8(text) != 0) return ZEPString();
    return ZEPString(reinterpret_cast<const char*>(text.data()), text.size());
}

int setASNInteger(ZEPASNInteger& integer, const ZEPBuffer& magnitude) {
    // The bytes are a non-negative magnitude. INTEGER contents are two's complement, so a first
    // byte of 0x80 or more taken as it stands would mean a negative number.
    return integer.set_value_unsigned(magnitude.data(), magnitude.size());
}

int setASNOctetString(ZEPASNOctetString& octets, const ZEPBuffer& bytes) {
    return octets.set_value(bytes.data(), bytes.size());
}

}  // namespace ZEPASNUtility
