// Attribute arrays of certificates, public keys, revocation lists and
// stored keys.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstddef>
#include <cstring>
#include <new>

#include "asnrecords.h"
#include "kmattributes.h"
#include "kmcoreutil.h"
#include "kmframe.h"
#include "kmitems.h"
#include "zepasncertdata.h"
#include "zepasnutility.h"

namespace {

using Elements = ZEPVector<qax_cert_data_elem_t>;

// Presents certificates, public keys, revocation lists and stored keys as flat arrays of type,
// value and length. Each reader clears the outputs, gathers elements in a vector that owns their
// values, and passes them to handOut as its last step, so whatever was gathered before a failure
// goes with the vector. The array is a plain byte copy of the elements, which is why both records
// must have the layout asserted here. Input of unknown kind is tried as one format after another,
// each try undone by attempt when it fails.
static_assert(sizeof(ZEPKM_ItemAttribute) == sizeof(qax_cert_data_elem_t) &&
                  offsetof(ZEPKM_ItemAttribute, type) == offsetof(qax_cert_data_elem_t, type) &&
                  offsetof(ZEPKM_ItemAttribute, value) == offsetof(qax_cert_data_elem_t, value) &&
                  offsetof(ZEPKM_ItemAttribute, length) == offsetof(qax_cert_data_elem_t, length),
              "attribute records are copies of the platform's elements");

// The public names of the element codes are the platform's numbers.
static_assert(ZEPKM_ATTR_CERT_VERSION == QAX_CERT_DATA_CERT_VERSION &&
              ZEPKM_ATTR_CERT_SUBJECT_UNIQUE_ID == QAX_CERT_DATA_CERT_SUBJECT_UNIQUE_ID &&
              ZEPKM_ATTR_SIGNATURE_VALUE == QAX_CERT_DATA_SIGNATURE_VALUE && ZEPKM_ATTR_SPKI == QAX_CERT_DATA_SPKI &&
              ZEPKM_ATTR_PUBLIC_KEY == QAX_CERT_DATA_PUBLIC_KEY &&
              ZEPKM_ATTR_CRL_VERSION == QAX_CERT_DATA_CRL_VERSION &&
              ZEPKM_ATTR_CRL_EXTENSION == QAX_CERT_DATA_CRL_EXTENSION &&
              ZEPKM_ATTR_RSA_PUBLIC_KEY == KMQAX_ATTR_RSA_PUBLIC_KEY &&
              ZEPKM_ATTR_PRIVATE_KEY == KMQAX_ATTR_PRIVATE_KEY &&
              ZEPKM_ATTR_PRIVATE_KEY_INFO == KMQAX_ATTR_PRIVATE_KEY_INFO);

// Copies the elements into a new array for the caller, who then owns the
// values. No elements: no array.
int handOut(Elements& elements, ZEPKM_ItemAttribute** attributes, uint32_t* count) {
    const uint32_t n = KMQAX_NarrowLength<uint32_t>(elements.size());
    // The outputs keep the null and 0 that clear gave them, and the call still counts as a
    // success.
    if (n == 0) return ZEPKM_OK;
    // The count is widened first, so the product is formed in size_t and not in 32 bits.
    auto* array = static_cast<ZEPKM_ItemAttribute*>(kmitem::tryAllocate(size_t{n} * sizeof(ZEPKM_ItemAttribute)));
    if (!array) return ZEPKM_ERR_MEMORY_ALLOCATE;  // the values go with the vector
    std::memcpy(static_cast<void*>(array), elements.data(), size_t{n} * sizeof(ZEPKM_ItemAttribute));
    // Must follow the copy. Until here the vector owns the values that the array also points to;
    // without the release both would, and the caller would be left with pointers to freed memory.
    elements.release();
    *attributes = array;
    *count = n;
    return ZEPKM_OK;
}

// Runs ahead of KMQAX_CatchFrame and tests neither pointer, so callers of the readers below must
// pass both.
void clear(ZEPKM_ItemAttribute** attributes, uint32_t* count) {
    *attributes = nullptr;
    *count = 0;
}

// One attempt of the encoding reader: an exception drops what it added.
template <class F>
bool attempt(Elements& elements, F&& body) {
    // The size to go back to. A body that adds three elements and then throws leaves the vector
    // exactly as long as it was here.
    const size_t mark = elements.size();
    try {
        // A body that returns false takes the same way out as one that throws: its elements are
        // dropped.
        if (body()) return true;
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the format, so it ends the whole read and does
        // not lead to the next try.
        throw;
    } catch (...) {
    }
    elements.truncate(mark);
    return false;
}

}  // namespace

// Gives the elements of the certificate and then two for the private key: the complete
// PrivateKeyInfo encoding and the key bytes inside it.
int KMQAX_ExtractKeyItemAttributes(ZEPKM_DBEntry& entry, const char* label, ZEPKM_ItemAttribute** attributes,
                                   uint32_t* count) {
    clear(attributes, count);
    return KMQAX_CatchFrame([&]() -> int {
        const std::shared_ptr<ZEPDataStore> store = entry.getDataStore();
        if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
        std::unique_ptr<ZEPStoreItem> holder;
        ZEPCertItem* certItem = nullptr;
        ZEPKeyCertItem* keyCertItem = nullptr;
        findStoreItemByLabel(*store, label, holder, &certItem, &keyCertItem, nullptr, nullptr, nullptr);
        // Only an item that has both key and certificate will do. A label that belongs to anything
        // else is answered like one that does not exist.
        if (!keyCertItem) return ZEPKM_ERR_KEY_GET_BY_LABEL;

        Elements elements;
        // A caller seeing a failure frees nothing: no array with a private
        // key is handed out with one.
        if (ZEPASNUtility::getCertData(keyCertItem->getCertificate(), elements) != 0) return ZEPKM_ERR_UNKNOWN;
        const ZEPBuffer infoDer = keyCertItem->getKey().getPrivateKeyInfo();  // sensitive
        // Created as sensitive because decoding puts the private key into it.
        ZEPASNPrivateKeyInfo info(ZEPASN_SECURITY_SENSITIVE);
        ZEPASNUtility::setDEREncoding(infoDer, info);
        // Becomes a pointer into info, so info must stay alive and unchanged until the key has
        // been added below.
        const unsigned char* key = nullptr;
        size_t keyLength = 0;
        ZEPASN_CHECK(info.privateKey.get_value(key, keyLength));
        ZEPASNUtility::addCertElem(elements, KMQAX_ATTR_PRIVATE_KEY_INFO, infoDer.data(), infoDer.size());
        ZEPASNUtility::addCertElem(elements, KMQAX_ATTR_PRIVATE_KEY, key, keyLength);
        return handOut(elements, attributes, count);
    });
}

int KMQAX_ExtractCertItemAttributes(ZEPKM_DBEntry& entry, const char* label, ZEPKM_ItemAttribute** attributes,
                                    uint32_t* count) {
    clear(attributes, count);
    return KMQAX_CatchFrame([&]() -> int {
        const std::shared_ptr<ZEPDataStore> store = entry.getDataStore();
        if (!store) return ZEPKM_ERR_INVALID_DB_HANDLE;
        std::unique_ptr<ZEPStoreItem> holder;
        ZEPCertItem* certItem = nullptr;
        ZEPKeyCertItem* keyCertItem = nullptr;
        ZEPKeyCertReqItem* requestItem = nullptr;
        ZEPCrlItem* crlItem = nullptr;
        ZEPKeyItem* keyItem = nullptr;
        // All five kinds are asked for, so that an unknown label can be told from an item that
        // exists but has no certificate; the second case throws below.
        if (!findStoreItemByLabel(*store, label, holder, &certItem, &keyCertItem, &requestItem, &crlItem, &keyItem))
            return ZEPKM_ERR_KEY_GET_BY_LABEL;
        // A request, a key alone or a list has no certificate to read.
        if (!certItem && !keyCertItem)
            ZEP_THROW(ZEPASNException, ZEPASN_ERR_VALUE_MISSING, "no certificate under the label");
        const ZEPBuffer& der = certItem ? certItem->getCertificateDER() : keyCertItem->getCertificateDER();
        ZEPASNx509Certificate certificate(0);
        ZEPASNUtility::setDEREncoding(der, certificate);
        // A pseudo-certificate of a secret key is not shown.
        if (certificate.tbsCertificate.extensions.is_present() &&
            ZEPASNUtility::getExtension(certificate.tbsCertificate.extensions.value,
                                        ZEPASNOID::VALUE_ZEP_EncryptedSymmetricKey,
                                        ZEPASNOID_ARCS(VALUE_ZEP_EncryptedSymmetricKey)))
            return ZEPKM_ERR_KEY_GET_BY_LABEL;
        Elements elements;
        // A certificate whose elements cannot all be read is a failure here, whereas
        // KMQAX_ExtractAttributesFromEncoding keeps what it got.
        if (ZEPASNUtility::getCertData(certificate, elements) != 0) return ZEPKM_ERR_UNKNOWN;
        return handOut(elements, attributes, count);
    });
}

// Finds out what the bytes are by decoding them as a certificate, a public-key information, a bare
// RSA public key and a revocation list, in that order. The chain of || stops at the first try that
// is accepted, so elements of two formats never mix.
int KMQAX_ExtractAttributesFromEncoding(const unsigned char* der, uint32_t derLength,
                                        ZEPKM_ItemAttribute** attributes, uint32_t* count) {
    clear(attributes, count);
    return KMQAX_CatchFrame([&]() -> int {
        Elements elements;
        // A certificate counts once it decodes, whatever its elements give;
        // a public-key information only when its key's parts read.
        const bool done =
            attempt(elements,
                    [&] {
                        ZEPASNx509Certificate certificate(0);
                        ZEPASNUtility::setDEREncoding(der, derLength, certificate);
                        ZEPASNUtility::getCertData(certificate, elements);
                        return true;
                    }) ||
            attempt(elements,
                    [&] {
                        ZEPASNSubjectPublicKeyInfo info(0);
                        ZEPASNUtility::setDEREncoding(der, derLength, info);
                        // A nonzero result makes the try fail even though the structure decoded,
                        // and attempt removes the parts already added.
                        return ZEPASNUtility::getSpkiData(info, elements) == 0;
                    }) ||
            attempt(elements,
                    [&] {
                        ZEPASNRSAPublicKey key(0);
                        ZEPASNUtility::setDEREncoding(der, derLength, key);
                        // The decoded key serves only as a test of the format; the element carries
                        // the input bytes as they came.
                        ZEPASNUtility::addCertElem(elements, KMQAX_ATTR_RSA_PUBLIC_KEY, der, derLength);
                        return true;
                    }) ||
            attempt(elements, [&] {
                ZEPASNCertificateList crl(0);
                ZEPASNUtility::setDEREncoding(der, derLength, crl);
                ZEPASNUtility::getData(crl, elements);
                return true;
            });
        (void)done;
        // Input that fits none of the four formats leaves the vector empty, and handOut then
        // returns ZEPKM_OK with no array. Callers recognise it by the count of 0, not by the
        // return code.
        return handOut(elements, attributes, count);
    });
}
