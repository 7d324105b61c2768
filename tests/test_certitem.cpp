// Certificates to certificate items: records against OpenSSL's reading of
// the same files, unique identifiers, extension lists, EC parameters, key
// sizes, the debug call-log checkpoints, and failures that leave nothing.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "asn1support.h"
#include "itemsupport.h"
#include "kmdebuglog.h"
#include "kmframe.h"
#include "kmitems.h"
#include "krysupport.h"
#include "namesupport.h"
#include "signfixtures.h"
#include "testsupport.h"
#include "zepkmdat.h"

namespace {

// Registration happens during static initialization, before main, so the environment is in place
// when the first test starts. The variable exists only to make that call run. GoogleTest owns the
// object and deletes it.
testing::Environment* const g_library = testing::AddGlobalTestEnvironment(new zepkmtest::InitializedLibrary);

using zepkmtest::AllocationFailure;
using zepkmtest::bytesOf;
using zepkmtest::hex;
using zepkmtest::opensslDER;
using zepkmtest::unhex;

using CertItemPtr = std::unique_ptr<ZEPKM_CertItem, decltype(&ZEPKM_FreeCertItem)>;

std::string fixture(const std::string& name) { return zepkmtest::OpenSSLFixtures::get().der(name); }

void decode(const std::string& der, ZEPASNx509Certificate& certificate) {
    ZEPASNUtility::setDEREncoding(der.data(), der.size(), certificate);
}

std::string encode(const ZEPASNObject& object) { return ZEPASNUtility::getDEREncoding(object).toString(); }

// The decoded certificate dies when this returns, so the record handed back must own everything
// the tests later read from it. The deleter frees the whole record, and a null result gives an
// empty pointer on which the deleter does not run.
CertItemPtr convert(const std::string& der) {
    ZEPASNx509Certificate certificate(0);
    decode(der, certificate);
    return CertItemPtr(KMQAX_GetCertItemFromAsnCert(certificate), ZEPKM_FreeCertItem);
}

std::string oidText(const ASN1_OBJECT* object) {
    char text[128];
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

// ASN.1 times are in UTC, so timegm is needed; mktime would shift the result by the local time
// zone. The check is an EXPECT because a GoogleTest ASSERT cannot be used in a function that
// returns a value.
int64_t opensslTime(const ASN1_TIME* time) {
    struct tm parts {};
    EXPECT_EQ(ASN1_TIME_to_tm(time, &parts), 1);
    return static_cast<int64_t>(timegm(&parts));
}

// The flag index of the well-known extension kinds, by identifier.
const std::map<std::string, int> kFlagIndex = {
    {"2.5.29.35", 0}, {"2.5.29.19", 1}, {"2.5.29.32", 2}, {"2.5.29.20", 3},
    {"2.5.29.18", 4}, {"2.5.29.15", 5}, {"2.5.29.16", 6}, {"2.5.29.17", 7},
};

// Checks every field of the record against OpenSSL's reading of the DER.
void expectMatchesOpenSSL(const std::string& der, const ZEPKM_CertItem& item) {
    // d2i_X509 moves the pointer it is given past the bytes it has read, so it works on a local
    // copy.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x, nullptr);

    EXPECT_EQ(bytesOf(item.derCert, item.derCertLen), der);
    // OpenSSL returns the encoded version, which counts from zero, while the record counts from
    // one: an encoded 2 is version 3 in the record.
    EXPECT_EQ(item.version, static_cast<uint32_t>(X509_get_version(x) + 1));

    // The serial's content octets, a leading zero octet included.
    const std::string serial = opensslDER(X509_get0_serialNumber(x), i2d_ASN1_INTEGER);
    // Dropping two octets removes the tag and a one-octet length, which holds for contents below
    // 128 octets. The encoding 02 01 07 gives "07", and 02 06 00 C0 FF EE 12 34 gives
    // "00C0FFEE1234". At least three octets means that some content is left.
    ASSERT_GE(serial.size(), 3u);
    ASSERT_NE(item.serialNumber, nullptr);
    EXPECT_EQ(item.serialNumber, hex(serial.substr(2)));

    // Both names go through the same checks, as printed text and as DER. The null checks come
    // first because comparing a null char pointer with a std::string is undefined behaviour.
    for (auto [ours, theirs] : {std::pair{item.issuer, X509_get_issuer_name(x)},
                                std::pair{item.subject, X509_get_subject_name(x)}}) {
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(ours->dnString, nullptr);
        EXPECT_EQ(ours->dnString, nametest::opensslPrint(theirs));
        EXPECT_EQ(bytesOf(ours->derName, ours->derNameLen), opensslDER(theirs, i2d_X509_NAME));
    }

    EXPECT_EQ(item.notBefore, opensslTime(X509_get0_notBefore(x)));
    EXPECT_EQ(item.notAfter, opensslTime(X509_get0_notAfter(x)));

    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* sigAlg = nullptr;
    // The signature and algorithm pointers are borrowed from the X509 object, so they are not
    // freed here and are good only until X509_free below.
    X509_get0_signature(&signature, &sigAlg, x);
    EXPECT_EQ(bytesOf(item.sigAlgId, item.sigAlgIdLen), opensslDER(sigAlg, i2d_X509_ALGOR));
    const ASN1_OBJECT* sigOid = nullptr;
    X509_ALGOR_get0(&sigOid, nullptr, nullptr, sigAlg);
    ASSERT_NE(item.sigAlgOid, nullptr);
    ASSERT_NE(item.sigAlgName, nullptr);
    EXPECT_EQ(item.sigAlgOid, oidText(sigOid));
    EXPECT_STREQ(item.sigAlgName, OBJ_nid2ln(OBJ_obj2nid(sigOid)));
    EXPECT_EQ(bytesOf(item.signature, item.signatureLen),
              std::string(reinterpret_cast<const char*>(signature->data), static_cast<size_t>(signature->length)));

    EXPECT_EQ(item.keySize, static_cast<uint32_t>(EVP_PKEY_get_bits(X509_get0_pubkey(x))));
    EXPECT_EQ(bytesOf(item.publicKeyInfo, item.publicKeyInfoLen),
              opensslDER(X509_get_X509_PUBKEY(x), i2d_X509_PUBKEY));

    const ASN1_BIT_STRING* issuerUid = nullptr;
    const ASN1_BIT_STRING* subjectUid = nullptr;
    // OpenSSL leaves a pointer null when the certificate lacks that identifier. The record is
    // checked for presence only; it is not asked for the identifier's bits.
    X509_get0_uids(x, &issuerUid, &subjectUid);
    EXPECT_EQ(item.issuerUniqueIdPresent, issuerUid ? 1u : 0u);
    EXPECT_EQ(item.subjectUniqueIdPresent, subjectUid ? 1u : 0u);

    const STACK_OF(X509_EXTENSION)* extensions = X509_get0_extensions(x);
    EXPECT_EQ(item.extensionsPresent, extensions ? 1u : 0u);
    // A null stack means that the certificate has no extensions element at all. An element holding
    // an empty list gives a stack of zero entries instead, takes the other branch and still
    // requires an extensions record.
    if (!extensions) {
        EXPECT_EQ(item.extensions, nullptr);
    } else {
        ASSERT_NE(item.extensions, nullptr);
        const ZEPKM_CertExtensions& ours = *item.extensions;
        EXPECT_EQ(bytesOf(ours.derExtensions, ours.derExtensionsLen), opensslDER(extensions, i2d_X509_EXTENSIONS));
        const int count = sk_X509_EXTENSION_num(extensions);
        EXPECT_EQ(ours.count, static_cast<uint32_t>(count));
        // The expected flags are rebuilt from the list and all 20 octets are compared. Only
        // indexes 0 to 7 can be set here, so the record must keep 8 to 19 at zero.
        unsigned char present[20] = {};
        unsigned char critical[20] = {};
        const ZEPKM_CertExtItemList* node = ours.extList;
        // The record's linked list and OpenSSL's stack advance together, so order is checked as
        // well as content. A list that is too short stops at the null check before it is
        // dereferenced; one that is too long leaves node non-null after the loop.
        for (int i = 0; i < count; ++i, node = node->next) {
            SCOPED_TRACE(i);
            ASSERT_NE(node, nullptr);
            ASSERT_NE(node->item, nullptr);
            const ZEPKM_CertExtItem& e = *node->item;
            X509_EXTENSION* theirs = sk_X509_EXTENSION_value(extensions, i);
            const std::string oid = oidText(X509_EXTENSION_get_object(theirs));
            ASSERT_NE(e.oid, nullptr);
            ASSERT_NE(e.oidName, nullptr);
            EXPECT_EQ(e.oid, oid);
            EXPECT_EQ(bytesOf(e.derExtension, e.derExtensionLen), opensslDER(theirs, i2d_X509_EXTENSION));
            const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(theirs);
            EXPECT_EQ(bytesOf(e.value, e.valueLen),
                      std::string(reinterpret_cast<const char*>(value->data), static_cast<size_t>(value->length)));
            EXPECT_EQ(e.critical, X509_EXTENSION_get_critical(theirs) ? 1 : 0);
            auto kind = kFlagIndex.find(oid);
            if (kind != kFlagIndex.end()) {
                // When a kind occurs twice, the later entry overwrites the critical flag of the
                // earlier one, which is the rule the record must follow too. Extensions outside
                // the map leave no mark in either array.
                present[kind->second] = 1;
                critical[kind->second] = e.critical;
            }
        }
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(std::memcmp(ours.present, present, 20), 0);
        EXPECT_EQ(std::memcmp(ours.critical, critical, 20), 0);
    }
    X509_free(x);
}

// A copy of a fixture with unique identifiers and the version given (the
// signature no longer verifies, which neither reader checks).
std::string withUniqueIds(const std::string& der, bool issuer, bool subject, long version) {
    // The second argument of set_value counts bits, not octets: 24 takes all three issuer octets,
    // while 10 takes 0xAB and the top two bits of 0xC0, giving a bit string that does not end on
    // an octet boundary. The version is the encoded value, so 1 means v2 and 2 means v3.
    ZEPASNx509Certificate certificate(0);
    decode(der, certificate);
    ZEPASNTBSCertificate& tbs = certificate.tbsCertificate;
    const unsigned char issuerBits[] = {0x12, 0x34, 0x56};
    const unsigned char subjectBits[] = {0xAB, 0xC0};
    if (issuer) ZEPASN_CHECK(tbs.issuerUniqueID.value.set_value(issuerBits, 24));
    if (subject) ZEPASN_CHECK(tbs.subjectUniqueID.value.set_value(subjectBits, 10));
    ZEPASN_CHECK(tbs.version.set_value(version));
    return encode(certificate);
}

// Certificates OpenSSL makes here only: one whose EC key carries explicit
// curve parameters.
struct OwnFixtures {
    zepkmtest::TempDir dir;
    std::string explicitCurve;
    // The certificate is read into memory only if the command succeeds. Otherwise explicitCurve
    // stays empty, which the test that needs it asserts on before decoding.
    OwnFixtures() {
        const std::string command =
            "cd '" + dir.path() +
            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:explicit"
            " -nodes -keyout k.pem -subj '/CN=Explicit Curve' -days 30 -outform DER -out explicit.der"
            " >/dev/null 2>&1";
        if (zepkmtest::run(command) == 0) explicitCurve = zepkmtest::readFile(dir.file("explicit.der"));
    }
};
// A function-local static runs the openssl command once, on first use, so tests that do not need
// this certificate do not pay for it.
const OwnFixtures& own() {
    static const OwnFixtures fixtures;
    return fixtures;
}

// Runs in a fresh working directory with the debug call log open.
class DebugLogged {
public:
    // The order matters: the old directory is saved before it is left, and the log is opened last
    // because its name is relative and must land in the temporary directory.
    DebugLogged() {
        if (!::getcwd(m_previous, sizeof m_previous)) throw std::runtime_error("getcwd");
        if (::chdir(m_dir.path().c_str()) != 0) throw std::runtime_error("chdir");
        if (debugLogOpen(KMDebugCallLog(), "uvocdbg.log") != 1) throw std::runtime_error("debug log");
    }
    // The working directory is restored before the member m_dir is destroyed, so the process is no
    // longer inside the temporary directory by then. A destructor must not throw, and going on in
    // the wrong directory would upset later tests, hence the abort.
    ~DebugLogged() {
        debugLogClose(KMDebugCallLog());
        if (::chdir(m_previous) != 0) std::abort();
    }
    // The notes of this conversion, in order.
    std::vector<std::string> notes() {
        debugLogClose(KMDebugCallLog());
        std::vector<std::string> out;
        std::istringstream in(zepkmtest::readFile(m_dir.file("uvocdbg.log")));
        const std::string mark = " KMQAX_GetCertItemFromAsnCert() ";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
        }
        return out;
    }

private:
    zepkmtest::TempDir m_dir;
    char m_previous[PATH_MAX];
};

}  // namespace

// ---- records against OpenSSL ---------------------------------------------------------------

TEST(CertItem, RecordsMatchOpenSSL) {
    const struct {
        const char* name;
        std::string der;
    } cases[] = {
        {"RSA CA from req -x509", fixture("ca.der")},
        {"RSA v3 from x509 -req with the usual extensions", fixture("v3.der")},
        {"RSA v1 without extensions", fixture("v1.der")},
        {"EC from req -x509", fixture("ec.der")},
        {"v3 with both unique identifiers", withUniqueIds(fixture("v3.der"), true, true, 2)},
        {"v3 with a subject unique identifier only", withUniqueIds(fixture("v3.der"), false, true, 2)},
        {"v2 with unique identifiers and no extensions", withUniqueIds(fixture("v1.der"), true, true, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CertItemPtr item = convert(c.der);
        ASSERT_NE(item, nullptr);
        expectMatchesOpenSSL(c.der, *item);
    }
}

TEST(CertItem, VersionsUniqueIdentifiersAndTheKnownFields) {
    CertItemPtr v1 = convert(fixture("v1.der"));
    EXPECT_EQ(v1->version, 1u);
    EXPECT_STREQ(v1->serialNumber, "07");
    EXPECT_EQ(v1->extensionsPresent, 0u);
    EXPECT_EQ(v1->extensions, nullptr);
    EXPECT_EQ(v1->issuerUniqueIdPresent + v1->subjectUniqueIdPresent, 0u);
    EXPECT_EQ(v1->keySize, 2048u);
    EXPECT_EQ(v1->signatureLen, 256u);  // a 2048-bit signature
    EXPECT_STREQ(v1->subject->commonName, "Old Style");

    CertItemPtr v3 = convert(fixture("v3.der"));
    EXPECT_EQ(v3->version, 3u);
    EXPECT_STREQ(v3->serialNumber, "00C0FFEE1234");  // the leading zero octet stays
    EXPECT_STREQ(v3->sigAlgOid, "1.2.840.113549.1.1.11");
    EXPECT_STREQ(v3->sigAlgName, "sha256WithRSAEncryption");
    // Times are in seconds, so a validity of 400 days is 34,560,000.
    EXPECT_EQ(v3->notAfter - v3->notBefore, 400 * 86400);

    CertItemPtr v2 = convert(withUniqueIds(fixture("v1.der"), false, true, 1));
    EXPECT_EQ(v2->version, 2u);
    EXPECT_EQ(v2->issuerUniqueIdPresent, 0u);
    EXPECT_EQ(v2->subjectUniqueIdPresent, 1u);
}

TEST(CertItem, SignatureBitsAsWholeOctets) {
    const unsigned char bits[] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The octet count is the bit count divided by eight, rounded down. Seven bits give no octet,
    // and 12 bits give only DE, with the remaining four bits dropped. When no whole octet is left,
    // the record holds a null pointer with length zero.
    const struct {
        size_t bitCount;
        std::string bytes;
    } cases[] = {{0, ""}, {7, ""}, {12, "\xDE"}, {32, "\xDE\xAD\xBE\xEF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitCount);
        ZEPASNx509Certificate certificate(0);
        decode(fixture("v1.der"), certificate);
        ZEPASN_CHECK(certificate.signature.set_value(bits, c.bitCount));
        CertItemPtr item = convert(encode(certificate));
        EXPECT_EQ(item->signatureLen, c.bytes.size());
        EXPECT_EQ(item->signature == nullptr, c.bytes.empty());
        EXPECT_EQ(bytesOf(item->signature, item->signatureLen), c.bytes);
    }
}

TEST(CertItem, ExtensionsElementHoldingAnEmptyList) {
    ZEPASNx509Certificate certificate(0);
    decode(fixture("v1.der"), certificate);
    ZEPASN_CHECK(certificate.tbsCertificate.version.set_value(2L));
    // These octets are the explicit [3] tag around an empty SEQUENCE, so they are decoded into the
    // extensions element itself and not into its value.
    ZEPASNUtility::setDEREncoding(unhex("A3 02 30 00").data(), 4, certificate.tbsCertificate.extensions);
    const std::string der = encode(certificate);
    // This makes sure the encoder kept the empty element. Had it been dropped, the test would be
    // looking at a certificate without extensions.
    ASSERT_NE(hex(der).find("A3023000"), std::string::npos);

    CertItemPtr item = convert(der);
    EXPECT_EQ(item->extensionsPresent, 1u);
    ASSERT_NE(item->extensions, nullptr);
    EXPECT_EQ(item->extensions->count, 0u);
    // The stored DER is the inner SEQUENCE alone, without the A3 02 wrapper.
    EXPECT_EQ(bytesOf(item->extensions->derExtensions, item->extensions->derExtensionsLen), unhex("3000"));
    EXPECT_EQ(item->extensions->extList, nullptr);
    const unsigned char none[20] = {};
    EXPECT_EQ(std::memcmp(item->extensions->present, none, 20), 0);
    EXPECT_EQ(std::memcmp(item->extensions->critical, none, 20), 0);
}

TEST(CertItem, ExtensionsInCertificateOrderWithTheLaterOfTwinKinds) {
    // subjectAltName, keyUsage (critical), a private extension, keyUsage again (not critical).
    ZEPASNx509Certificate certificate(0);
    decode(fixture("v1.der"), certificate);
    ZEPASN_CHECK(certificate.tbsCertificate.version.set_value(2L));
    // The outer length 3A is 58, the sum of the four entries with their headers: 17 + 16 + 14 +
    // 11. Change it together with any entry. An entry without 01 01 FF is not critical, since DER
    // leaves out the default value.
    const std::string extensions = unhex(
        "30 3A"
        "  30 0F 06 03 55 1D 11 04 08 30 06 82 04 61 2E 65 78"        // subjectAltName DNS:a.ex
        "  30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 07 80"           // keyUsage, critical
        "  30 0C 06 06 2B 06 01 04 01 01 04 02 05 00"                 // 1.3.6.1.4.1.1
        "  30 09 06 03 55 1D 0F 04 02 03 00");                        // keyUsage again, empty
    // This list has no [3] tag, so it goes into the value inside the extensions element, which
    // supplies the tag when the certificate is encoded.
    ZEPASNUtility::setDEREncoding(extensions.data(), extensions.size(), certificate.tbsCertificate.extensions.value);
    const std::string der = encode(certificate);
    CertItemPtr item = convert(der);
    expectMatchesOpenSSL(der, *item);
    ASSERT_NE(item->extensions, nullptr);
    std::vector<std::string> order;
    for (const ZEPKM_CertExtItemList* n = item->extensions->extList; n; n = n->next) order.push_back(n->item->oid);
    EXPECT_EQ(order, (std::vector<std::string>{"2.5.29.17", "2.5.29.15", "1.3.6.1.4.1.1", "2.5.29.15"}));
    EXPECT_STREQ(item->extensions->extList->item->oidName, "subjectAltName");
    EXPECT_EQ(item->extensions->present[7], 1);
    EXPECT_EQ(item->extensions->present[5], 1);
    EXPECT_EQ(item->extensions->critical[5], 0);  // the later keyUsage is not critical
    EXPECT_EQ(item->extensions->extList->next->item->critical, 1);
}

TEST(CertItem, KeySizesByAlgorithm) {
    ZEPASNAlgorithmID ecdsaWithSHA256(0);
    zepkmtest::setIdentifier("300A06082A8648CE3D040302", ecdsaWithSHA256);
    // RSA and DSA sizes are those of the modulus and prime, and the EC size is that of the curve.
    // For the two ML algorithms the size is the public key's length in bits: 1952 octets give
    // 15616 and 1184 give 9472. The same P-256 key signs each certificate, so only the subject key
    // varies.
    const struct {
        const char* name;
        const ZEPKRYKeyPair& pair;
        uint32_t bits;
    } cases[] = {
        {"RSA-2048", krytest::rsa2048(), 2048},  {"DSA-2048", krytest::dsa2048(), 2048},
        {"EC P-256", krytest::ecP256(), 256},    {"ML-DSA-65", krytest::mldsa65(), 1952 * 8},
        {"ML-KEM-768", krytest::mlkem768(), 1184 * 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPASNx509Certificate certificate(0);
        zepkmtest::buildCertificate(c.pair.getPublicKey(), "Subject", krytest::ecP256().getPrivateKey(), "Issuer",
                                    ecdsaWithSHA256, certificate, krytest::factory());
        CertItemPtr item = convert(encode(certificate));
        EXPECT_EQ(item->keySize, c.bits);
    }
}

// ---- EC parameters ---------------------------------------------------------------------------

TEST(CertItem, ECKeysMustNameTheirCurve) {
    ZEPASNx509Certificate implicitCurve(0);
    decode(fixture("ec.der"), implicitCurve);
    ZEPASNNull null(0);
    // The NULL object has to be given its value before it can replace the curve identifier as the
    // algorithm's parameters.
    ZEPASN_CHECK(null.set_value());
    ZEPASN_CHECK(implicitCurve.tbsCertificate.subjectPublicKeyInfo.algorithm.parameters.set_value(null));
    ASSERT_FALSE(own().explicitCurve.empty()) << "openssl made no explicit-curve certificate";

    const struct {
        const char* name;
        std::string der;
        int error;
    } cases[] = {
        {"named curve", fixture("ec.der"), 0},
        {"implicit curve (NULL)", encode(implicitCurve), KMQAX_ERR_EC_NAMED_CURVE},
        {"specified curve", own().explicitCurve, KMQAX_ERR_EC_NAMED_CURVE},
        {"RSA key", fixture("ca.der"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPASNx509Certificate certificate(0);
        decode(c.der, certificate);
        try {
            CertItemPtr item(KMQAX_GetCertItemFromAsnCert(certificate), ZEPKM_FreeCertItem);
            // Getting here means nothing was thrown, which is right only for the cases expecting
            // 0. A refusal of one of those fails in the handler instead, because the error is
            // compared with 0 there.
            EXPECT_EQ(c.error, 0);
        } catch (const ZEPVALException& e) {
            EXPECT_EQ(e.getError(), c.error);
            EXPECT_STREQ(e.getText(), "EC_namedCurve_CHOICE");
        }
    }
    // Through the core frame the refusal is the exported code 2.
    ZEPASNx509Certificate certificate(0);
    decode(own().explicitCurve, certificate);
    EXPECT_EQ(KMQAX_CatchFrame([&] {
                  KMQAX_GetCertItemFromAsnCert(certificate);
                  return 0;
              }),
              ZEPKM_ERR_ASN);
}

// ---- failures ---------------------------------------------------------------------------------

// Every allocation of the conversion, failed in turn, ends the call with
// exhausted memory and leaves nothing behind (the sanitizer build checks
// for leaks); the run that fails nothing gives the full record.
TEST(CertItemFailures, EachFailedAllocationReleasesThePartlyBuiltRecord) {
    const std::string der = fixture("v3.der");
    ZEPASNx509Certificate certificate(0);
    decode(der, certificate);
    AllocationFailure failure;
    int failedRuns = 0;
    // With the countdown at n, the first n allocations succeed and the next one fails: 0 fails the
    // first, 1 the second. The loop has no bound of its own and ends when n is large enough for
    // the conversion to finish.
    for (int n = 0;; ++n) {
        AllocationFailure::countdown = n;
        AllocationFailure::failed = 0;
        ZEPKM_CertItem* item = nullptr;
        try {
            item = KMQAX_GetCertItemFromAsnCert(certificate);
        } catch (const std::bad_alloc&) {
            ++failedRuns;
            continue;
        }
        // A normal return must mean that no allocation failed; otherwise the conversion swallowed
        // a failure and may have returned an incomplete record.
        ASSERT_EQ(AllocationFailure::failed, 0) << "a failed allocation went unnoticed at " << n;
        CertItemPtr held(item, ZEPKM_FreeCertItem);
        expectMatchesOpenSSL(der, *item);
        break;
    }
    // The record, its byte strings, texts, the extensions record and one
    // item and node per extension (nine).
    EXPECT_GT(failedRuns, 30);
}

TEST(CertItemFailures, AKeyThatCannotBeReadEndsTheCallAfterTheRest) {
    ZEPASNx509Certificate certificate(0);
    decode(fixture("v3.der"), certificate);
    // The SEQUENCE announces three content octets but only two follow, so the key cannot be
    // parsed. The bit string around it is still well formed, which limits the damage to reading
    // the key.
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01};
    ZEPASN_CHECK(certificate.tbsCertificate.subjectPublicKeyInfo.subjectPublicKey.set_value(junk, 32));
    EXPECT_NE(krytest::errorOf([&] { KMQAX_GetCertItemFromAsnCert(certificate); }), 0);
}

// A part whose length does not fit the record's 32-bit length is refused
// before anything is allocated or copied, never stored cut short.
TEST(CertItemFailures, APartLongerThanARecordLengthIsRefused) {
    // Widening to size_t before the addition keeps the sum from wrapping to 0 in 32 bits. The
    // result, 4294967296, would itself become 0 if cut to 32 bits.
    const size_t tooLong = size_t{UINT32_MAX} + 1;
    AllocationFailure failure;
    // An allocation of exactly this size would fail and be counted, so a count of zero afterwards
    // shows that none was attempted. Only one octet stands behind the source pointer, so the
    // refusal must also come before any copying.
    AllocationFailure::failSize = tooLong;
    const unsigned char byte = 0x5A;
    unsigned char* data = nullptr;
    // The starting value 7 is arbitrary but not zero, so the later check can tell an untouched
    // length from one that was cleared.
    uint32_t length = 7;
    EXPECT_EQ(KMQAX_CatchFrame([&] {
                  kmitem::setBytes(data, length, &byte, tooLong);
                  return 0;
              }),
              ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(AllocationFailure::failed, 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 7u);
    // A length that fits is kept as it is.
    kmitem::setBytes(data, length, &byte, 1);
    EXPECT_EQ(length, 1u);
    ZEPKM_Free(data);
}

// ---- debug call log ---------------------------------------------------------------------------

TEST(CertItemDebugLog, CheckpointsOfAConversion) {
    const std::string der = fixture("v3.der");
    ZEPASNx509Certificate certificate(0);
    decode(der, certificate);
    {
        DebugLogged log;
        CertItemPtr item(KMQAX_GetCertItemFromAsnCert(certificate), ZEPKM_FreeCertItem);
        // A successful conversion passes all five numbered checkpoints and ends with 9999-8, a
        // note that neither failure below produces.
        EXPECT_EQ(log.notes(), (std::vector<std::string>{"0100", "0200", "0300", "0400", "0500", "9999-8"}));
    }
    {
        // The copy of the public-key information cannot be made.
        DebugLogged log;
        AllocationFailure failure;
        // The failure is aimed by size, at the allocation as long as the encoded public-key
        // information. The count of one and the notes, which stop after 0400 without reaching
        // 0500, confirm where it struck.
        AllocationFailure::failSize = certificate.tbsCertificate.subjectPublicKeyInfo.get_encoding().get_remaining();
        EXPECT_EQ(KMQAX_CatchFrame([&] {
                      KMQAX_GetCertItemFromAsnCert(certificate);
                      return 0;
                  }),
                  ZEPKM_ERR_MEMORY_ALLOCATE);
        EXPECT_EQ(AllocationFailure::failed, 1);
        EXPECT_EQ(log.notes(), (std::vector<std::string>{"0100", "0200", "0300", "0400", "9999-6", "9999-7"}));
    }
    {
        // The record itself cannot be allocated.
        DebugLogged log;
        AllocationFailure failure;
        // A countdown of zero fails the very first allocation, so not even 0100 is noted. There is
        // no KMQAX_CatchFrame around this call, so std::bad_alloc arrives as itself and not as an
        // error code.
        AllocationFailure::countdown = 0;
        EXPECT_THROW(KMQAX_GetCertItemFromAsnCert(certificate), std::bad_alloc);
        EXPECT_EQ(log.notes(), (std::vector<std::string>{"9999-1", "9999-7"}));
    }
}
