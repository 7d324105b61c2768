// Certificate data: certificates, public-key informations and revocation
// lists as flat lists of typed elements (zepasncertdata.h).
#include <cstring>
#include <new>

#include "zepasncertdata.h"
#include "zepasnoid.h"
#include "zepmem.h"

// ---- the element list ---------------------------------------------------------

void ZEPVector<qax_cert_data_elem_t>::push(uint64_t type, const void* data, size_t length) {
    void* value = nullptr;
    // For an empty value nothing is allocated or copied, so the element has a null value and
    // length 0. The memcpy is skipped because it must not get a null source, even for zero octets.
    if (length > 0) {
        value = zep_malloc(length, nullptr);
        if (!value) throw std::bad_alloc();
        std::memcpy(value, data, length);
    }
    // Until push_back succeeds the copy belongs to this function alone. If the list cannot grow,
    // the copy is freed here and the exception goes on, otherwise it would leak.
    try {
        m_items.push_back({type, value, length});
    } catch (...) {
        zep_free(value, nullptr);
        throw;
    }
}

void ZEPVector<qax_cert_data_elem_t>::truncate(size_t index) noexcept {
    // Values may be private keys: wiped before they go back.
    for (size_t i = index; i < m_items.size(); ++i) {
        // The wipe has to come before the free, while the length is still in the element. Empty
        // elements have a null value and nothing to wipe.
        if (m_items[i].value) zep_memset(m_items[i].value, 0, m_items[i].length, nullptr);
        zep_free(m_items[i].value, nullptr);
    }
    // Checked because resize with an index past the end would grow the list by blank elements
    // instead of leaving it alone.
    if (index < m_items.size()) m_items.resize(index);
}

namespace {

using Elements = ZEPVector<qax_cert_data_elem_t>;
namespace O = ZEPASNOID;

// The element of a field's DER.
void addDER(Elements& elements, uint64_t type, const ZEPASNObject& field) {
    // The push copies the octets, so the element does not depend on this buffer or on the field
    // once the call is over.
    const ZEPASNCBuffer der = field.get_encoding();
    elements.push(type, der.get_data(), der.get_remaining());
}

// Adds the content octets without identifier and length. If the value cannot be read nothing is
// pushed and the code is returned, so the list simply lacks this element.
int addIntegerContents(Elements& elements, uint64_t type, const ZEPASNInteger& integer) {
    const unsigned char* content = nullptr;
    size_t length = 0;
    const int rc = integer.get_value(content, length);
    if (rc == 0) elements.push(type, content, length);
    return rc;
}

// The contents of a version INTEGER; a version field that is absent is v1.
int addVersion(Elements& elements, uint64_t type, const ZEPASNInteger& version) {
    if (!version.is_present()) {
        // v1 is encoded as the number 0, so an absent field gives the same single octet 00 as one
        // that spells v1 out.
        const unsigned char v1 = 0;
        elements.push(type, &v1, 1);
        return 0;
    }
    return addIntegerContents(elements, type, version);
}

// The bytes of a BIT STRING.
int addBits(Elements& elements, uint64_t type, const ZEPASNBitString& bits) {
    const unsigned char* data = nullptr;
    size_t count = 0;
    const int rc = bits.get_value(data, count);
    // The count is in bits and is rounded up to whole octets: 9 bits give (9 + 7) / 8 = 2. The
    // number of unused bits is not kept in the element.
    if (rc == 0) elements.push(type, data, (count + 7) / 8);
    return rc;
}

// Keeps the first failure.
void note(int& first, int rc) {
    // Zero means success, so a later success or a second failure leaves the first code in place.
    // This lets the callers go on collecting elements after a failure.
    if (first == 0) first = rc;
}

// Reads the next element of the cursor as an INTEGER in DER and gives its
// contents.
int nextInteger(ZEPASNCBuffer& cursor, ZEPASNElement& element) {
    int rc = cursor.next(element);
    if (rc) return rc;
    // The tag is compared before the DER check, so a different type is reported as a tag mismatch
    // and not as a bad value.
    if (element.identifier() != ZEPASN_TAG_INTEGER) return ZEPASN_ERR_TAG_MISMATCH;
    // Refuses padded integers such as 02 02 00 05. The contents passed on are therefore minimal,
    // but still signed: a positive number with its top bit set keeps a leading 00.
    if (!ZEPASNCodec::isDERForm(element.start, element.total) || element.contentsLength == 0)
        return ZEPASN_ERR_BAD_VALUE;
    return 0;
}

// The INTEGERs at the start of a DER SEQUENCE that makes up the whole input:
// exactly `count` of them, or at least that many when more may follow.
int readIntegers(const unsigned char* p, size_t n, size_t count, bool moreMayFollow,
                 ZEPASNElement* integers) {
    ZEPASNCBuffer outer(p, n);
    ZEPASNElement sequence;
    int rc = outer.next(sequence);
    if (rc) return rc;
    // Octets after the SEQUENCE are refused before its contents are read, so the structure has to
    // fill the input exactly.
    if (!outer.at_end()) return ZEPASN_ERR_TRAILING_DATA;
    // 0x20 is the constructed bit, which a SEQUENCE must carry.
    if (sequence.identifier() != (ZEPASN_TAG_SEQUENCE | 0x20)) return ZEPASN_ERR_TAG_MISMATCH;
    // The inner cursor ends where the SEQUENCE ends, so an INTEGER cannot reach past it.
    ZEPASNCBuffer inside = outer.contents_of(sequence);
    for (size_t i = 0; i < count; ++i) {
        rc = nextInteger(inside, integers[i]);
        if (rc) return rc;
    }
    // DH parameters may carry further fields after p and g. For the other callers anything left
    // over is an error.
    if (!moreMayFollow && !inside.at_end()) return ZEPASN_ERR_TRAILING_DATA;
    return 0;
}

// One INTEGER that makes up the whole input (a DSA or DH public value).
int readInteger(const unsigned char* p, size_t n, ZEPASNElement& integer) {
    ZEPASNCBuffer cursor(p, n);
    int rc = nextInteger(cursor, integer);
    if (rc) return rc;
    return cursor.at_end() ? 0 : ZEPASN_ERR_TRAILING_DATA;
}

// The element's contents point into the input that was parsed; push copies them, so that input
// need not outlive the list.
void pushContents(Elements& elements, uint64_t type, const ZEPASNElement& e) {
    elements.push(type, e.contents, e.contentsLength);
}

// The parameters' DER, when present.
bool parametersOf(const ZEPASNAlgorithmID& algorithm, const unsigned char*& der, size_t& length) {
    // Parameters that are present but cannot be read count as none here; the caller sees just
    // false.
    return algorithm.parameters.is_present() && algorithm.parameters.get_value(der, length) == 0;
}

// Splits the key by its algorithm's OID. In each branch the pieces are read and checked before the
// first push, so a failure here adds no part of the key.
int addKeyParts(const ZEPASNSubjectPublicKeyInfo& info, Elements& elements) {
    const ZEPASNObjectID& oid = info.algorithm.algorithm;
    const unsigned char* bits = nullptr;
    size_t bitCount = 0;
    int rc = info.subjectPublicKey.get_value(bits, bitCount);
    if (rc) return rc;
    const size_t length = (bitCount + 7) / 8;
    // The key formats below are made of octets, so a bit count such as 2041 cannot be one of them.
    // The fallback at the end does not ask for this.
    const bool whole = bitCount % 8 == 0;
    const unsigned char* params = nullptr;
    size_t paramsLength = 0;
    const bool hasParams = parametersOf(info.algorithm, params, paramsLength);

    // PSS keys have their own OID but the same SEQUENCE of modulus and exponent, so both take this
    // path.
    if (oid.is_equal(O::VALUE_RSAEncryption) || oid.is_equal(O::VALUE_RSASSAPSSSignature)) {
        if (!whole) return ZEPASN_ERR_BAD_VALUE;
        ZEPASNElement ints[2];
        rc = readIntegers(bits, length, 2, false, ints);
        if (rc) return rc;
        pushContents(elements, QAX_CERT_DATA_RSA_MODULUS, ints[0]);
        pushContents(elements, QAX_CERT_DATA_RSA_EXPONENT, ints[1]);
        return 0;
    }
    if (oid.is_equal(O::VALUE_EC_ecPublicKey)) {
        if (!whole) return ZEPASN_ERR_BAD_VALUE;
        // The curve is passed on as the parameters' DER, whatever form it has. Without parameters
        // only the point is added.
        if (hasParams) elements.push(QAX_CERT_DATA_EC_CURVE, params, paramsLength);
        elements.push(QAX_CERT_DATA_EC_POINT, bits, length);
        return 0;
    }
    const bool dsa = oid.is_equal(O::VALUE_DSA);
    const bool dh = oid.is_equal(O::VALUE_DHPublicNumber) || oid.is_equal(O::VALUE_PKCS3DHKeyAgreement);
    if (dsa || dh) {
        if (!whole) return ZEPASN_ERR_BAD_VALUE;
        // The public value is read first but pushed last, after the parameters, so a bad y fails
        // before anything is added.
        ZEPASNElement y;
        rc = readInteger(bits, length, y);
        if (rc) return rc;
        // NULL parameters, or none, mean inherited DSA parameters.
        const bool nullParams = hasParams && paramsLength == 2 && params[0] == ZEPASN_TAG_NULL;
        // A NULL is the two octets 05 00. It must not reach readIntegers, which would refuse it as
        // a tag mismatch.
        if (hasParams && !nullParams) {
            ZEPASNElement ints[3];
            rc = dsa ? readIntegers(params, paramsLength, 3, false, ints)
                     : readIntegers(params, paramsLength, 2, true, ints);
            if (rc) return rc;
            // The order follows the encodings: p, q, g for DSA but p, g for DH. The third entry is
            // for DSA alone; the loop stops at two for DH.
            const uint64_t types[] = {dsa ? QAX_CERT_DATA_DSA_P : QAX_CERT_DATA_DH_P,
                                      dsa ? QAX_CERT_DATA_DSA_Q : QAX_CERT_DATA_DH_G, QAX_CERT_DATA_DSA_G};
            for (size_t i = 0; i < (dsa ? 3u : 2u); ++i) pushContents(elements, types[i], ints[i]);
        } else if (dh) {
            // DH has no inherited parameters, so p and g must be there. DSA goes on and adds just
            // y.
            return ZEPASN_ERR_VALUE_MISSING;
        }
        pushContents(elements, dsa ? QAX_CERT_DATA_DSA_Y : QAX_CERT_DATA_DH_Y, y);
        return 0;
    }
    const bool mldsa = oid.is_equal(O::VALUE_ML_DSA_44) || oid.is_equal(O::VALUE_ML_DSA_65) ||
                       oid.is_equal(O::VALUE_ML_DSA_87);
    const bool mlkem = oid.is_equal(O::VALUE_ML_KEM_512) || oid.is_equal(O::VALUE_ML_KEM_768) ||
                       oid.is_equal(O::VALUE_ML_KEM_1024);
    // These keys are the raw octets of the BIT STRING, with no DER inside to take apart. The
    // length is not compared with the parameter set.
    if (mldsa || mlkem) {
        if (!whole) return ZEPASN_ERR_BAD_VALUE;
        elements.push(mldsa ? QAX_CERT_DATA_MLDSA_PUBLIC_KEY : QAX_CERT_DATA_MLKEM_PUBLIC_KEY, bits, length);
        return 0;
    }
    // An algorithm without a layout of its own: its bits as they are.
    elements.push(QAX_CERT_DATA_PUBLIC_KEY, bits, length);
    return 0;
}

// The elements share one type and keep the order of the extensions, so a reader must expect the
// type to repeat.
void addExtensions(Elements& elements, uint64_t type, const ZEPASNx509Extensions& extensions) {
    for (uint32_t i = 0; i < extensions.size(); ++i) addDER(elements, type, *extensions.at(i));
}

}  // namespace

namespace ZEPASNUtility {

void addCertElem(ZEPVector<qax_cert_data_elem_t>& elements, uint64_t type, const void* data, size_t length) {
    elements.push(type, data, length);
}

// The whole DER and the algorithm go in first, so they are in the list even when the key itself
// cannot be split and an error is returned.
int getSpkiData(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo, ZEPVector<qax_cert_data_elem_t>& elements) {
    addDER(elements, QAX_CERT_DATA_SPKI, publicKeyInfo);
    addDER(elements, QAX_CERT_DATA_KEY_ALGORITHM, publicKeyInfo.algorithm);
    return addKeyParts(publicKeyInfo, elements);
}

// Adds the elements in the order of the certificate's fields. A failed field is noted and the rest
// is still added, so a nonzero result can come with a partly filled list.
int getCertData(const ZEPASNx509Certificate& certificate, ZEPVector<qax_cert_data_elem_t>& elements) {
    const ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    int first = 0;
    note(first, addVersion(elements, QAX_CERT_DATA_CERT_VERSION, tbs.version.value));
    note(first, addIntegerContents(elements, QAX_CERT_DATA_CERT_SERIAL, tbs.serialNumber));
    addDER(elements, QAX_CERT_DATA_CERT_SIGNATURE, tbs.signature);
    addDER(elements, QAX_CERT_DATA_CERT_ISSUER, tbs.issuer);
    addDER(elements, QAX_CERT_DATA_CERT_NOT_BEFORE, tbs.validity.notBefore);
    addDER(elements, QAX_CERT_DATA_CERT_NOT_AFTER, tbs.validity.notAfter);
    addDER(elements, QAX_CERT_DATA_CERT_SUBJECT, tbs.subject);
    note(first, getSpkiData(tbs.subjectPublicKeyInfo, elements));
    if (tbs.issuerUniqueID.is_present())
        note(first, addBits(elements, QAX_CERT_DATA_CERT_ISSUER_UNIQUE_ID, tbs.issuerUniqueID.value));
    if (tbs.subjectUniqueID.is_present())
        note(first, addBits(elements, QAX_CERT_DATA_CERT_SUBJECT_UNIQUE_ID, tbs.subjectUniqueID.value));
    if (tbs.extensions.is_present()) addExtensions(elements, QAX_CERT_DATA_CERT_EXTENSION, tbs.extensions.value);
    // This is the algorithm outside the signed part. The one inside went in above under its own
    // type, so the two can be compared.
    addDER(elements, QAX_CERT_DATA_SIGNATURE_ALGORITHM, certificate.signatureAlgorithm);
    note(first, addBits(elements, QAX_CERT_DATA_SIGNATURE_VALUE, certificate.signature));
    return first;
}

int getData(const ZEPASNCertificateList& crl, ZEPVector<qax_cert_data_elem_t>& elements) {
    const ZEPASNTBSCertList& tbs = crl.tbsCertList;
    int first = 0;
    note(first, addVersion(elements, QAX_CERT_DATA_CRL_VERSION, tbs.version));
    addDER(elements, QAX_CERT_DATA_CRL_SIGNATURE, tbs.signature);
    addDER(elements, QAX_CERT_DATA_CRL_ISSUER, tbs.issuer);
    addDER(elements, QAX_CERT_DATA_CRL_THIS_UPDATE, tbs.thisUpdate);
    if (tbs.nextUpdate.is_present()) addDER(elements, QAX_CERT_DATA_CRL_NEXT_UPDATE, tbs.nextUpdate);
    if (tbs.revokedCertificates.is_present()) {
        ZEPASNRevokedCertificates entries(0);
        // The entries are decoded here into a local list. If that fails, the loop is skipped but
        // the CRL's remaining fields are still added.
        const int rc = tbs.revokedCertificates.get_value(entries);
        note(first, rc);
        for (uint32_t i = 0; rc == 0 && i < entries.size(); ++i) {
            const ZEPASNRevokedCertificate& entry = *entries.at(i);
            // Nothing but the order ties an entry's elements together: serial, date, then its
            // extensions. The elements up to the next serial belong to this entry, so the order
            // must stay.
            note(first, addIntegerContents(elements, QAX_CERT_DATA_CRL_ENTRY_SERIAL, entry.userCertificate));
            addDER(elements, QAX_CERT_DATA_CRL_ENTRY_DATE, entry.revocationDate);
            if (entry.crlEntryExtensions.is_present())
                addExtensions(elements, QAX_CERT_DATA_CRL_ENTRY_EXTENSION, entry.crlEntryExtensions);
        }
    }
    if (tbs.crlExtensions.is_present()) addExtensions(elements, QAX_CERT_DATA_CRL_EXTENSION, tbs.crlExtensions.value);
    addDER(elements, QAX_CERT_DATA_SIGNATURE_ALGORITHM, crl.signatureAlgorithm);
    note(first, addBits(elements, QAX_CERT_DATA_SIGNATURE_VALUE, crl.signature));
    return first;
}

}  // namespace ZEPASNUtility
