// Certificate data: a certificate, a public-key information or a revocation
// list laid out as a flat list of elements, each a type code and a byte
// value, for callers that read them without an ASN.1 decoder.
//
// An element (qax_cert_data_elem_t) is three 64-bit words: the type code,
// the value (a block of zep_malloc) and its length. ZEPVector of elements
// owns the values: it wipes and frees them when it goes, unless release()
// handed them on. The key-management interface copies elements as they are
// into its attribute records (ZEPKM_ItemAttribute), so the codes and value
// layouts below are part of that interface: stable once released, never
// renumbered.
//
// One element per field, in encoding order. Values are the DER of the field
// (names, algorithm identifiers, times, public-key informations,
// extensions), the content octets of INTEGERs (serial numbers and key
// numbers, two's complement as encoded, a leading 00 kept), or the bytes of
// BIT STRINGs (signatures, public keys, unique identifiers; the unused bits
// of a last partial octet are zero).
//
//   certificate (getCertData)
//     CERT_VERSION        INTEGER contents of the version; 00 for a v1
//                         certificate without the field
//     CERT_SERIAL         INTEGER contents of serialNumber
//     CERT_SIGNATURE      DER of the signature AlgorithmIdentifier of the
//                         to-be-signed part
//     CERT_ISSUER         DER of the issuer Name
//     CERT_NOT_BEFORE     DER of the Time (UTCTime or GeneralizedTime)
//     CERT_NOT_AFTER      DER of the Time
//     CERT_SUBJECT        DER of the subject Name
//     the public-key information's elements (getSpkiData)
//     CERT_ISSUER_UNIQUE_ID, CERT_SUBJECT_UNIQUE_ID   bits, when present
//     CERT_EXTENSION      DER of one Extension; one element each, in order
//     SIGNATURE_ALGORITHM DER of the outer signatureAlgorithm
//     SIGNATURE_VALUE     bytes of the signature
//
//   public-key information (getSpkiData)
//     SPKI                DER of the SubjectPublicKeyInfo
//     KEY_ALGORITHM       DER of its AlgorithmIdentifier
//     then, by the algorithm:
//       rsaEncryption, id-RSASSA-PSS   RSA_MODULUS, RSA_EXPONENT
//       ecPublicKey                    EC_CURVE (DER of the parameters, when
//                                      present: a namedCurve OID as a rule),
//                                      EC_POINT (the encoded point)
//       dsa                            DSA_P, DSA_Q, DSA_G (when the
//                                      parameters are present), DSA_Y
//       dhpublicnumber, dhKeyAgreement DH_P, DH_G (the first two numbers of
//                                      either parameter form), DH_Y
//       id-ml-dsa-44/65/87             MLDSA_PUBLIC_KEY (the raw key)
//       id-alg-ml-kem-512/768/1024     MLKEM_PUBLIC_KEY (the raw key)
//       any other                      PUBLIC_KEY (the subjectPublicKey bits)
//
//   revocation list (getData)
//     CRL_VERSION         INTEGER contents; 00 for a v1 list without the field
//     CRL_SIGNATURE       DER of the to-be-signed part's AlgorithmIdentifier
//     CRL_ISSUER          DER of the issuer Name
//     CRL_THIS_UPDATE     DER of the Time
//     CRL_NEXT_UPDATE     DER of the Time, when present
//     per entry: CRL_ENTRY_SERIAL (INTEGER contents), CRL_ENTRY_DATE (DER of
//                the Time), CRL_ENTRY_EXTENSION (DER of each Extension)
//     CRL_EXTENSION       DER of each Extension of the list
//     SIGNATURE_ALGORITHM, SIGNATURE_VALUE
//
// Codes from 1000 on belong to the key-management library.
//
// The operations return 0, or an ASN.1 error number when a part the layout
// names cannot be read (for instance an RSA key whose bits are no
// RSAPublicKey); getCertData and getData then go on with the other fields
// and report the first failure, getSpkiData stops. Exhausted memory raises
// std::bad_alloc. Elements already in the vector stay.
#ifndef ZEPASNCERTDATA_H
#define ZEPASNCERTDATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zepasncrl.h"
#include "zepasnx509.h"
#include "zepqaxapi.h"

enum : uint64_t {
    QAX_CERT_DATA_CERT_VERSION = 1,
    QAX_CERT_DATA_CERT_SERIAL = 2,
    QAX_CERT_DATA_CERT_SIGNATURE = 3,
    QAX_CERT_DATA_CERT_ISSUER = 4,
    QAX_CERT_DATA_CERT_NOT_BEFORE = 5,
    QAX_CERT_DATA_CERT_NOT_AFTER = 6,
    QAX_CERT_DATA_CERT_SUBJECT = 7,
    QAX_CERT_DATA_CERT_ISSUER_UNIQUE_ID = 8,
    QAX_CERT_DATA_CERT_SUBJECT_UNIQUE_ID = 9,
    QAX_CERT_DATA_CERT_EXTENSION = 10,
    QAX_CERT_DATA_SIGNATURE_ALGORITHM = 11,
    QAX_CERT_DATA_SIGNATURE_VALUE = 12,

    QAX_CERT_DATA_SPKI = 20,
    QAX_CERT_DATA_KEY_ALGORITHM = 21,
    QAX_CERT_DATA_RSA_MODULUS = 22,
    QAX_CERT_DATA_RSA_EXPONENT = 23,
    QAX_CERT_DATA_EC_CURVE = 24,
    QAX_CERT_DATA_EC_POINT = 25,
    QAX_CERT_DATA_DSA_P = 26,
    QAX_CERT_DATA_DSA_Q = 27,
    QAX_CERT_DATA_DSA_G = 28,
    QAX_CERT_DATA_DSA_Y = 29,
    QAX_CERT_DATA_DH_P = 30,
    QAX_CERT_DATA_DH_G = 31,
    QAX_CERT_DATA_DH_Y = 32,
    QAX_CERT_DATA_MLDSA_PUBLIC_KEY = 33,
    QAX_CERT_DATA_MLKEM_PUBLIC_KEY = 34,
    QAX_CERT_DATA_PUBLIC_KEY = 35,

    QAX_CERT_DATA_CRL_VERSION = 40,
    QAX_CERT_DATA_CRL_SIGNATURE = 41,
    QAX_CERT_DATA_CRL_ISSUER = 42,
    QAX_CERT_DATA_CRL_THIS_UPDATE = 43,
    QAX_CERT_DATA_CRL_NEXT_UPDATE = 44,
    QAX_CERT_DATA_CRL_ENTRY_SERIAL = 45,
    QAX_CERT_DATA_CRL_ENTRY_DATE = 46,
    QAX_CERT_DATA_CRL_ENTRY_EXTENSION = 47,
    QAX_CERT_DATA_CRL_EXTENSION = 48,
};

// One element: the layout of the key-management interface's attribute record.
struct ZEPQAX_API qax_cert_data_elem_t {
    uint64_t type;
    void* value;      // zep_malloc; null only when length is 0
    uint64_t length;
};

template <class T>
class ZEPVector;

// The owning list of elements.
template <>
class ZEPQAX_API ZEPVector<qax_cert_data_elem_t> {
public:
    ZEPVector() = default;
    ZEPVector(const ZEPVector&) = delete;
    ZEPVector& operator=(const ZEPVector&) = delete;
    ~ZEPVector() { truncate(0); }

    size_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    const qax_cert_data_elem_t& operator[](size_t index) const noexcept { return m_items[index]; }
    const qax_cert_data_elem_t* data() const noexcept { return m_items.data(); }

    // Appends an element holding a copy of the bytes (raises std::bad_alloc).
    void push(uint64_t type, const void* data, size_t length);
    // Wipes and frees the values of the elements from index on and drops them.
    void truncate(size_t index) noexcept;
    // Forgets every element without freeing its value: the values now belong
    // to whoever copied the elements out.
    void release() noexcept { m_items.clear(); }

private:
    std::vector<qax_cert_data_elem_t> m_items;
};

namespace ZEPASNUtility {

// Appends one element with a copy of the bytes.
ZEPQAX_API void addCertElem(ZEPVector<qax_cert_data_elem_t>& elements, uint64_t type, const void* data,
                            size_t length);
// The layouts above. 0, or the first ASN.1 error number met.
ZEPQAX_API int getCertData(const ZEPASNx509Certificate& certificate, ZEPVector<qax_cert_data_elem_t>& elements);
ZEPQAX_API int getSpkiData(const ZEPASNSubjectPublicKeyInfo& publicKeyInfo,
                           ZEPVector<qax_cert_data_elem_t>& elements);
ZEPQAX_API int getData(const ZEPASNCertificateList& crl, ZEPVector<qax_cert_data_elem_t>& elements);

}  // namespace ZEPASNUtility

#endif
