// Certificates to certificate items, with their extensions; the EC
// named-curve check; the allocation helpers of the item conversions.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>
#include <new>

#include "asnrecords.h"
#include "kmcrypto.h"
#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmitems.h"
#include "kmnames.h"
#include "kmtexts.h"
#include "zepkmdat.h"
#include "zepkryutility_asn.h"
#include "zepmem.h"
#include "zeputility_text.h"

#ifdef ZEP_TEST_HOOKS
bool (*kmitems_test_fail_alloc)(size_t size) = nullptr;
#endif

// ---- shared by the conversions -------------------------------------------------------

namespace kmitem {

void* tryAllocate(size_t size) noexcept {
#ifdef ZEP_TEST_HOOKS
    if (kmitems_test_fail_alloc && kmitems_test_fail_alloc(size)) return nullptr;
#endif
    return zep_malloc(size, nullptr);
}

void* allocate(size_t size) {
    void* p = tryAllocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void setBytes(unsigned char*& data, uint32_t& length, const void* bytes, size_t count) {
    if (count == 0) return;
    auto* p = static_cast<unsigned char*>(allocate(count));
    std::memcpy(p, bytes, count);
    data = p;
    length = static_cast<uint32_t>(count);
}

void setDER(unsigned char*& data, uint32_t& length, const ZEPASNObject& object) {
    // A decoded object hands back the bytes it was read from, uncopied.
    const ZEPASNCBuffer der = object.get_encoding();
    setBytes(data, length, der.get_data(), der.get_remaining());
}

void setSensitiveDER(unsigned char*& data, uint32_t& length, const ZEPASNObject& object) {
    ZEPASNBuffer der;
    const int rc = object.get_encoding(der);
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
    setBytes(data, length, der.data(), der.size());
}

char* copyText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(allocate(n));
    std::memcpy(p, text, n);
    return p;
}

std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory() {
    auto f = KMQAX_GetAlgorithmFactory();
    if (!f) throw ZEPKM_ERR_NOT_INITIALIZED;
    return f;
}

}  // namespace kmitem

namespace {

using kmitem::setBytes;
using kmitem::setDER;

void checkASN(int rc) {
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
}

// One line of the debug call log (written only while it is open).
void checkpoint(const char* step) {
    if (!debugLogEnabled()) return;
    std::string line = "KMQAX_GetCertItemFromAsnCert() ";
    line += step;
    debugLogNote(line.c_str());
}

// The bytes of a byte string, logging the step's failure line when they
// cannot be allocated.
unsigned char* allocateOrLog(size_t count, const char* failure) {
    auto* p = static_cast<unsigned char*>(kmitem::tryAllocate(count));
    if (!p) {
        checkpoint(failure);
        throw std::bad_alloc();
    }
    return p;
}

// The well-known extension kinds in the order they are looked for, with
// their flag index.
struct Kind {
    const uint32_t* arcs;
    size_t count;
    int index;
};
const Kind kKinds[] = {
    {ZEPASNOID::VALUE_AuthorityKeyIdentifier, ZEPASNOID_ARCS(VALUE_AuthorityKeyIdentifier), 0},
    {ZEPASNOID::VALUE_BasicConstraints, ZEPASNOID_ARCS(VALUE_BasicConstraints), 1},
    {ZEPASNOID::VALUE_KeyUsage, ZEPASNOID_ARCS(VALUE_KeyUsage), 5},
    {ZEPASNOID::VALUE_PrivateKeyUsagePeriod, ZEPASNOID_ARCS(VALUE_PrivateKeyUsagePeriod), 6},
    {ZEPASNOID::VALUE_IssuerAlternativeName, ZEPASNOID_ARCS(VALUE_IssuerAlternativeName), 4},
    {ZEPASNOID::VALUE_SubjectAlternativeName, ZEPASNOID_ARCS(VALUE_SubjectAlternativeName), 7},
    {ZEPASNOID::VALUE_CertificatePolicies, ZEPASNOID_ARCS(VALUE_CertificatePolicies), 2},
    {ZEPASNOID::VALUE_CRLNumber, ZEPASNOID_ARCS(VALUE_CRLNumber), 3},
};

bool criticalOf(const ZEPASNx509Extension& extension) {
    bool critical = false;
    checkASN(extension.critical.get_value(critical));
    return critical;
}

ZEPKM_CertExtItem* extensionItem(const ZEPASNx509Extension& extension) {
    KM_TRACE_SCOPE("KMQAX_GetCertExtItemFromAsnExtension()");
    auto* item = kmitem::newRecord<ZEPKM_CertExtItem>();
    try {
        setDER(item->derExtension, item->derExtensionLen, extension);
        const unsigned char* value = nullptr;
        size_t valueLength = 0;
        checkASN(extension.extnValue.get_value(value, valueLength));
        setBytes(item->value, item->valueLen, value, valueLength);
        item->oid = KMQAX_GetOIDString(extension.extnID);
        item->oidName = KMQAX_GetOIDNameString(extension.extnID);
        item->critical = criticalOf(extension) ? 1 : 0;
    } catch (...) {
        ZEPKM_FreeCertExtItem(item);
        throw;
    }
    return item;
}

// Every extension in order; null when there are none.
ZEPKM_CertExtItemList* extensionList(const ZEPASNx509Extensions& extensions) {
    KM_TRACE_SCOPE("KMQAX_BuildCertExtListFromAsnExtensions()");
    ZEPKM_CertExtItemList* head = nullptr;
    ZEPKM_CertExtItemList** tail = &head;
    try {
        for (uint32_t i = 0; i < extensions.size(); ++i) {
            auto* node = kmitem::newRecord<ZEPKM_CertExtItemList>();
            *tail = node;
            tail = &node->next;
            node->item = extensionItem(*extensions.at(i));
        }
    } catch (...) {
        ZEPKM_FreeCertExtItemList(head);
        throw;
    }
    return head;
}

}  // namespace

void KMQAX_CheckECNamedCurve(const ZEPASNx509Certificate& certificate) {
    KM_TRACE_SCOPE("KMQAX_CheckECNamedCurve()");
    const ZEPASNAlgorithmID& algorithm = certificate.tbsCertificate.subjectPublicKeyInfo.algorithm;
    if (!algorithm.algorithm.is_equal(ZEPASNOID::VALUE_EC_ecPublicKey, ZEPASNOID_ARCS(VALUE_EC_ecPublicKey))) return;
    const unsigned char* der = nullptr;
    size_t length = 0;
    checkASN(algorithm.parameters.get_value(der, length));
    ZEPASNECParameters parameters(0);
    checkASN(ZEPASNUtility::decode(der, length, parameters));
    if (parameters.selected() != ZEPASNECParameters::NAMED_CURVE)
        ZEP_THROW(ZEPVALException, KMQAX_ERR_EC_NAMED_CURVE, "EC_namedCurve_CHOICE");
}

ZEPKM_CertItem* KMQAX_GetCertItemFromAsnCert(const ZEPASNx509Certificate& certificate) {
    KM_TRACE_SCOPE("KMQAX_GetCertItemFromAsnCert()");
    ZEPKM_CertItem* item = nullptr;
    try {
        KMQAX_CheckECNamedCurve(certificate);
        const auto factory = kmitem::factory();
        const ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;

        item = static_cast<ZEPKM_CertItem*>(kmitem::tryAllocate(sizeof(ZEPKM_CertItem)));
        if (!item) {
            checkpoint("9999-1");
            throw std::bad_alloc();
        }
        ZEPKM_InitCertItem(&item);

        const ZEPASNCBuffer der = certificate.get_encoding();
        if (der.get_remaining() != 0) {
            item->derCert = allocateOrLog(der.get_remaining(), "9999-2");
            std::memcpy(item->derCert, der.get_data(), der.get_remaining());
            item->derCertLen = static_cast<uint32_t>(der.get_remaining());
        }

        long version = 0;
        checkASN(tbs.version.get_value(version));
        item->version = static_cast<uint32_t>(version + 1);
        checkpoint("0100");

        const unsigned char* serial = nullptr;
        size_t serialLength = 0;
        checkASN(tbs.serialNumber.get_value(serial, serialLength));
        if (serialLength != 0)
            item->serialNumber = kmitem::copyText(ZEPUtility::binaryToHexString(serial, serialLength).c_str());

        const ZEPASNCBuffer sigAlg = certificate.signatureAlgorithm.get_encoding();
        if (sigAlg.get_remaining() != 0) {
            auto* p = static_cast<unsigned char*>(kmitem::tryAllocate(sigAlg.get_remaining()));
            checkpoint("0200");
            if (!p) {
                checkpoint("9999-3");
                throw std::bad_alloc();
            }
            std::memcpy(p, sigAlg.get_data(), sigAlg.get_remaining());
            item->sigAlgId = p;
            item->sigAlgIdLen = static_cast<uint32_t>(sigAlg.get_remaining());
        }
        item->sigAlgOid = KMQAX_GetOIDString(certificate.signatureAlgorithm.algorithm);
        item->sigAlgName = KMQAX_GetOIDNameString(certificate.signatureAlgorithm.algorithm);

        const unsigned char* bits = nullptr;
        size_t bitCount = 0;
        checkASN(certificate.signature.get_value(bits, bitCount));
        if (bitCount / 8 != 0) {
            auto* p = static_cast<unsigned char*>(kmitem::tryAllocate(bitCount / 8));
            checkpoint("0300");
            if (!p) {
                checkpoint("9999-4");
                throw std::bad_alloc();
            }
            std::memcpy(p, bits, bitCount / 8);
            item->signature = p;
            item->signatureLen = static_cast<uint32_t>(bitCount / 8);
        }

        item->issuer = KMQAX_GetDNFromAsnName(tbs.issuer);
        item->subject = KMQAX_GetDNFromAsnName(tbs.subject);

        checkASN(tbs.validity.notBefore.get_value(item->notBefore));
        checkASN(tbs.validity.notAfter.get_value(item->notAfter));

        item->issuerUniqueIdPresent = tbs.issuerUniqueID.is_present() ? 1 : 0;
        item->subjectUniqueIdPresent = tbs.subjectUniqueID.is_present() ? 1 : 0;
        item->extensionsPresent = tbs.extensions.is_present() ? 1 : 0;
        checkpoint("0400");

        const ZEPASNCBuffer publicKey = tbs.subjectPublicKeyInfo.get_encoding();
        if (publicKey.get_remaining() != 0) {
            item->publicKeyInfo = allocateOrLog(publicKey.get_remaining(), "9999-6");
            std::memcpy(item->publicKeyInfo, publicKey.get_data(), publicKey.get_remaining());
            item->publicKeyInfoLen = static_cast<uint32_t>(publicKey.get_remaining());
        }
        item->keySize = ZEPKRYUtility::getKeySizeInBits(tbs.subjectPublicKeyInfo, *factory);

        if (item->extensionsPresent) {
            checkpoint("0500");
            item->extensions = KMQAX_GetCertExtensionsFromAsnExtensions(tbs.extensions.value);
        }
        checkpoint("9999-8");
    } catch (...) {
        ZEPKM_FreeCertItem(item);
        checkpoint("9999-7");
        throw;
    }
    return item;
}

ZEPKM_CertExtensions* KMQAX_GetCertExtensionsFromAsnExtensions(const ZEPASNx509Extensions& extensions) {
    KM_TRACE_SCOPE("KMQAX_GetCertExtensionsFromAsnExtensions()");
    auto* record = kmitem::newRecord<ZEPKM_CertExtensions>();
    try {
        setDER(record->derExtensions, record->derExtensionsLen, extensions);
        record->count = extensions.size();
        for (uint32_t i = 0; i < extensions.size(); ++i) {
            const ZEPASNx509Extension& extension = *extensions.at(i);
            const bool critical = criticalOf(extension);
            for (const Kind& kind : kKinds) {
                if (!extension.extnID.is_equal(kind.arcs, kind.count)) continue;
                // A kind met twice keeps the later occurrence's flags.
                record->present[kind.index] = 1;
                record->critical[kind.index] = critical ? 1 : 0;
                break;
            }
        }
        record->extList = extensionList(extensions);
    } catch (...) {
        ZEPKM_FreeCertExtensions(record);
        throw;
    }
    return record;
}
