// Certificates to certificate items, with their extensions; the EC
// named-curve check; the allocation helpers of the item conversions.
#define KM_TRACE_UNIT "zepkmqax"
#include <cstring>
#include <new>

#include "asnrecords.h"
#include "kmcoreutil.h"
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
// Turns a decoded X.509 certificate into a ZEPKM_CertItem record that owns copies of its parts.
// KMQAX_GetCertItemFromAsnCert checks the EC curve, fills the record field by field and passes the
// extensions on to be flagged by kind and listed in order. A failure on the way frees the partly
// filled record and rethrows, so callers get a complete record or an exception. The kmitem helpers
// obtain memory through tryAllocate, where this test hook can make a chosen size fail.
bool (*kmitems_test_fail_alloc)(size_t size) = nullptr;
#endif

// ---- shared by the conversions -------------------------------------------------------

namespace kmitem {

// Reports failure as null, for callers that return their own code or log a line first; allocate is
// the throwing form.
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

uint32_t recordLength(size_t count) {
    // The records hold 32-bit lengths: a longer part is refused (65), never cut.
    return KMQAX_NarrowLength<uint32_t>(count);
}

// An empty input leaves both fields as they were, so the record must already be initialized. The
// length is checked before allocating, and the fields are set after the copy, so a refusal neither
// leaks nor leaves a half-set pair. An earlier value in data is not freed.
void setBytes(unsigned char*& data, uint32_t& length, const void* bytes, size_t count) {
    if (count == 0) return;
    const uint32_t checked = recordLength(count);
    auto* p = static_cast<unsigned char*>(allocate(count));
    std::memcpy(p, bytes, count);
    data = p;
    length = checked;
}

void setDER(unsigned char*& data, uint32_t& length, const ZEPASNObject& object) {
    // A decoded object hands back the bytes it was read from, uncopied.
    const ZEPASNCBuffer der = object.get_encoding();
    setBytes(data, length, der.get_data(), der.get_remaining());
}

// Encodes into a local buffer instead of taking the view that setDER uses, and turns an encoding
// error into an exception. The record receives its own copy before the buffer goes out of scope.
void setSensitiveDER(unsigned char*& data, uint32_t& length, const ZEPASNObject& object) {
    ZEPASNBuffer der;
    const int rc = object.get_encoding(der);
    if (rc != 0) ZEP_THROW(ZEPASNException, rc, "");
    setBytes(data, length, der.data(), der.size());
}

// The text must not be null. The terminator is counted, so "abc" takes 4 bytes and an empty text
// still gets an allocation of 1.
char* copyText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(allocate(n));
    std::memcpy(p, text, n);
    return p;
}

std::shared_ptr<ZEPKRYCompositeAlgorithmFactory> factory() {
    auto f = KMQAX_GetAlgorithmFactory();
    // Throws the bare error code, not a ZEPException, so a handler for ZEPException alone does not
    // catch it.
    if (!f) throw ZEPKM_ERR_NOT_INITIALIZED;
    return f;
}

}  // namespace kmitem

namespace {

using kmitem::recordLength;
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

// A copy of bytes, logging the step's failure line when they cannot be
// allocated.
unsigned char* copyOrLog(const void* bytes, size_t count, uint32_t& length, const char* failure) {
    // Checked before the allocation, so an oversized part throws with nothing to release. Unlike
    // setBytes there is no test for zero here; the callers make it.
    const uint32_t checked = recordLength(count);
    auto* p = static_cast<unsigned char*>(kmitem::tryAllocate(count));
    if (!p) {
        checkpoint(failure);
        throw std::bad_alloc();
    }
    std::memcpy(p, bytes, count);
    length = checked;
    return p;
}

// The well-known extension kinds in the order they are looked for, with
// their flag index.
struct Kind {
    // The arcs and their count give the object identifier; index is the slot in the present and
    // critical arrays of ZEPKM_CertExtensions.
    const uint32_t* arcs;
    size_t count;
    int index;
};
// Row position and flag index differ: key usage is at position 2 but sets flag 5. Rows can be
// reordered freely, but a changed index moves the flag callers read, and a new one must fit both
// arrays.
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
constexpr size_t kKindCount = std::size(kKinds);

// The identifier contents of the kinds, made once: extensions are told
// apart by comparing contents.
struct KindContents {
    // Runs parallel to kKinds: contents[i] belongs to kKinds[i].
    ZEPBuffer contents[kKindCount];
    KindContents() {
        for (size_t i = 0; i < kKindCount; ++i)
            ZEPASNObjectID::encode_arcs(kKinds[i].arcs, kKinds[i].count, contents[i]);
    }
};
const KindContents& kindContents() {
    // Built on the first call; the language guarantees that concurrent first calls initialize it
    // once.
    static const KindContents table;
    return table;
}

// The flag index of an extension's kind, or -1.
int kindIndexOf(const ZEPASNObjectID& id) {
    const unsigned char* p = nullptr;
    size_t n = 0;
    // An identifier that cannot be read counts as an unknown kind rather than an error.
    if (id.get_contents(p, n) != 0) return -1;
    const KindContents& table = kindContents();
    for (size_t i = 0; i < kKindCount; ++i) {
        // A few octets, those of one arc differing in the last: compared from the end.
        const ZEPBuffer& c = table.contents[i];
        if (c.size() != n) continue;
        // k is the number of octets not yet matched. For key usage, 55 1D 0F, against authority
        // key identifier, 55 1D 23, it stops at 3 after one comparison; equal contents bring it
        // down to 0.
        size_t k = n;
        while (k > 0 && c[k - 1] == p[k - 1]) --k;
        if (k == 0) return kKinds[i].index;
    }
    return -1;
}

bool criticalOf(const ZEPASNx509Extension& extension) {
    bool critical = false;
    // A flag that cannot be read throws instead of passing for non-critical.
    checkASN(extension.critical.get_value(critical));
    return critical;
}

// The caller owns the result. It holds both the whole encoded extension and, separately, the value
// taken out of extnValue.
ZEPKM_CertExtItem* extensionItem(const ZEPASNx509Extension& extension) {
    KM_TRACE_SCOPE("KMQAX_GetCertExtItemFromAsnExtension()");
    auto* item = kmitem::newRecord<ZEPKM_CertExtItem>();
    try {
        setDER(item->derExtension, item->derExtensionLen, extension);
        const unsigned char* value = nullptr;
        size_t valueLength = 0;
        checkASN(extension.extnValue.get_value(value, valueLength));
        setBytes(item->value, item->valueLen, value, valueLength);
        KMQAX_GetOIDTexts(extension.extnID, item->oid, item->oidName);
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
            // The node is linked before its item is built, so if extensionItem throws, freeing
            // from head releases this node too. That depends on newRecord handing out nodes whose
            // pointers start null.
            tail = &node->next;
            node->item = extensionItem(*extensions.at(i));
        }
    } catch (...) {
        ZEPKM_FreeCertExtItemList(head);
        throw;
    }
    return head;
}

const char kHex[] = "0123456789ABCDEF";

// The serial number's contents octets as upper-case hexadecimal text.
char* hexText(const unsigned char* bytes, size_t count) {
    // Keeps 2 * count + 1 from wrapping round to a small allocation.
    if (count > (SIZE_MAX - 1) / 2) throw std::bad_alloc();
    auto* text = static_cast<char*>(kmitem::allocate(2 * count + 1));
    for (size_t i = 0; i < count; ++i) {
        // High half first: the octets 01 AF become "01AF", in 5 bytes with the terminator.
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 15];
    }
    text[2 * count] = '\0';
    return text;
}

// Well-formed identifier contents: minimal subidentifiers, the last one
// complete.
bool identifierContents(const unsigned char* p, size_t n) {
    // A set top bit means more octets follow, so the last octet must have it clear.
    if (n == 0 || (p[n - 1] & 0x80)) return false;
    bool start = true;
    for (size_t i = 0; i < n; ++i) {
        // A subidentifier starting with 80 carries a padding zero and is not minimal: 2A 86 48
        // passes, 2A 80 01 does not.
        if (start && p[i] == 0x80) return false;
        start = (p[i] & 0x80) == 0;
    }
    return true;
}

// True when the EC parameters are a named curve. The common form, one
// OBJECT IDENTIFIER, is told from its octets; anything else is decoded as
// the parameters' CHOICE.
bool namedCurve(const unsigned char* der, size_t length) {
    ZEPASNHeader h;
    // The header must be two octets and the contents must fill the rest exactly, which rules out
    // long-form lengths and trailing bytes. For P-256 the parameters are 06 08 and eight octets:
    // length is 10 and h.length is 8.
    if (ZEPASNCodec::parseHeader(der, length, h) == 0 && h.cls == ZEPASN_CLASS_UNIVERSAL && !h.constructed &&
        h.tag == ZEPASN_TAG_OID && h.headerLength == 2 && h.length == length - 2 &&
        identifierContents(der + 2, h.length))
        return true;
    ZEPASNECParameters parameters(0);
    // Parameters that do not decode throw here; false is returned for those that decode to another
    // choice.
    checkASN(ZEPASNUtility::decode(der, length, parameters));
    return parameters.selected() == ZEPASNECParameters::NAMED_CURVE;
}

}  // namespace

// Passes keys of other algorithms without looking at their parameters. For an EC key it throws
// unless the parameters name a curve, so callers run it ahead of conversion or storing.
void KMQAX_CheckECNamedCurve(const ZEPASNx509Certificate& certificate) {
    KM_TRACE_SCOPE("KMQAX_CheckECNamedCurve()");
    const ZEPASNAlgorithmID& algorithm = certificate.tbsCertificate.subjectPublicKeyInfo.algorithm;
    // Encoded once and kept, so later calls just compare octets.
    static const ZEPBuffer ecPublicKey = [] {
        ZEPBuffer contents;
        ZEPASNObjectID::encode_arcs(ZEPASNOID::VALUE_EC_ecPublicKey, ZEPASNOID_ARCS(VALUE_EC_ecPublicKey), contents);
        return contents;
    }();
    const unsigned char* id = nullptr;
    size_t idLength = 0;
    // The length is compared first, so memcmp stays within both buffers.
    if (algorithm.algorithm.get_contents(id, idLength) != 0 || idLength != ecPublicKey.size() ||
        std::memcmp(id, ecPublicKey.data(), idLength) != 0)
        return;
    const unsigned char* der = nullptr;
    size_t length = 0;
    checkASN(algorithm.parameters.get_value(der, length));
    if (!namedCurve(der, length)) ZEP_THROW(ZEPVALException, KMQAX_ERR_EC_NAMED_CURVE, "EC_namedCurve_CHOICE");
}

// The caller owns the returned record. The curve check and the factory come before the allocation,
// so item can still be null when the handler below runs.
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
        // Has to follow the allocation directly: the handler frees whatever the fields point to,
        // so they need defined values before anything can throw.
        ZEPKM_InitCertItem(&item);

        // The parts of a decoded certificate are views of the bytes it was
        // read from: each is copied once, into the record.
        const ZEPASNCBuffer der = certificate.get_encoding();
        if (der.get_remaining() != 0)
            item->derCert = copyOrLog(der.get_data(), der.get_remaining(), item->derCertLen, "9999-2");

        long version = 0;
        checkASN(tbs.version.get_value(version));
        // The encoding counts from zero, so a v3 certificate holds 2 and is recorded as 3.
        item->version = static_cast<uint32_t>(version + 1);
        checkpoint("0100");

        const unsigned char* serial = nullptr;
        size_t serialLength = 0;
        checkASN(tbs.serialNumber.get_value(serial, serialLength));
        // Works on the octets as encoded, so a leading zero octet is kept: 00 A1 gives "00A1".
        if (serialLength != 0) item->serialNumber = hexText(serial, serialLength);

        // Taken from the outer signatureAlgorithm, not from the one inside the signed part.
        const ZEPASNCBuffer sigAlg = certificate.signatureAlgorithm.get_encoding();
        if (sigAlg.get_remaining() != 0) {
            checkpoint("0200");
            item->sigAlgId = copyOrLog(sigAlg.get_data(), sigAlg.get_remaining(), item->sigAlgIdLen, "9999-3");
        }
        KMQAX_GetOIDTexts(certificate.signatureAlgorithm.algorithm, item->sigAlgOid, item->sigAlgName);

        const unsigned char* bits = nullptr;
        size_t bitCount = 0;
        checkASN(certificate.signature.get_value(bits, bitCount));
        // Counts whole octets: 2048 bits give 256 bytes, and fewer than 8 bits leave the field
        // unset.
        if (bitCount / 8 != 0) {
            checkpoint("0300");
            item->signature = copyOrLog(bits, bitCount / 8, item->signatureLen, "9999-4");
        }

        item->issuer = KMQAX_GetDNFromAsnName(tbs.issuer);
        item->subject = KMQAX_GetDNFromAsnName(tbs.subject);

        checkASN(tbs.validity.notBefore.get_value(item->notBefore));
        checkASN(tbs.validity.notAfter.get_value(item->notAfter));

        // For the two unique identifiers the record notes just their presence, not their contents.
        item->issuerUniqueIdPresent = tbs.issuerUniqueID.is_present() ? 1 : 0;
        item->subjectUniqueIdPresent = tbs.subjectUniqueID.is_present() ? 1 : 0;
        item->extensionsPresent = tbs.extensions.is_present() ? 1 : 0;
        checkpoint("0400");

        const ZEPASNCBuffer publicKey = tbs.subjectPublicKeyInfo.get_encoding();
        if (publicKey.get_remaining() != 0)
            item->publicKeyInfo =
                copyOrLog(publicKey.get_data(), publicKey.get_remaining(), item->publicKeyInfoLen, "9999-6");
        item->keySize = ZEPKRYUtility::getKeySizeInBits(tbs.subjectPublicKeyInfo, *factory);

        // Without extensions the pointer keeps its initial value, so readers should test
        // extensionsPresent first.
        if (item->extensionsPresent) {
            checkpoint("0500");
            item->extensions = KMQAX_GetCertExtensionsFromAsnExtensions(tbs.extensions.value);
        }
        // Logged on success, while 9999-7 marks the failure path. If the record itself cannot be
        // allocated, the log shows 9999-1 and then 9999-7.
        checkpoint("9999-8");
    } catch (...) {
        ZEPKM_FreeCertItem(item);
        checkpoint("9999-7");
        // Rethrows the original exception, so its type and code reach the caller unchanged.
        throw;
    }
    return item;
}

// Makes two passes, first setting flags for the known kinds, then listing the extensions in order.
// The caller owns the record.
ZEPKM_CertExtensions* KMQAX_GetCertExtensionsFromAsnExtensions(const ZEPASNx509Extensions& extensions) {
    KM_TRACE_SCOPE("KMQAX_GetCertExtensionsFromAsnExtensions()");
    auto* record = kmitem::newRecord<ZEPKM_CertExtensions>();
    try {
        setDER(record->derExtensions, record->derExtensionsLen, extensions);
        record->count = extensions.size();
        for (uint32_t i = 0; i < extensions.size(); ++i) {
            const ZEPASNx509Extension& extension = *extensions.at(i);
            const int index = kindIndexOf(extension.extnID);
            // An unknown kind sets no flag but still counts in count and appears in extList.
            if (index < 0) continue;
            // A kind met twice keeps the later occurrence's flags.
            record->present[index] = 1;
            record->critical[index] = criticalOf(extension) ? 1 : 0;
        }
        record->extList = extensionList(extensions);
    } catch (...) {
        ZEPKM_FreeCertExtensions(record);
        throw;
    }
    return record;
}
