// Revocation lists signed with a stored CA key (ZEPKM_RevokeCert): the
// argument checks in their order, new and extended lists, the serial from
// text or label, the times, both file forms, the copy after a failed file,
// and the lists read and verified by openssl and certtool.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cafixtures.h"
#include "createfixtures.h"
#include "freshprocess.h"
#include "kmitems.h"
#include "krysupport.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "valfixtures.h"
#include "zepasn.h"
#include "zepkm.h"
#include "zepkryutility_asn.h"
#include "zeptrace.h"

using krytest::hex;
using zepkmtest::HandleStore;
using zepkmtest::TempDir;
using zepkmtest::TestCA;

// Drives ZEPKM_RevokeCert along one path: a test adjusts a Call, revoke() spreads it over the long
// argument list and returns a Result, and release() frees the copy. The fixture makes four CAs and
// a leaf certificate once for the suite and a new store for each test, where labels such as
// "rsa-ca" and "leaf" find them. The lists are then decoded, verified with the CA's public key,
// and read from files by openssl and certtool. The function declared here lets
// SignaturesVerifiedHere check ML-DSA signatures without going through the library's own
// verification.
extern "C" int PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx(const uint8_t* sig, size_t siglen, const uint8_t* m,
                                                            size_t mlen, const uint8_t* ctx, size_t ctxlen,
                                                            const uint8_t* pk);

namespace {

// The arguments of one call, defaulting to a new list of the RSA CA for the
// serial text "0x01A2" with a copy for the caller and no file.
struct Call {
    // ChecksInOrder expects handle 0 to be refused with 100, so a test either takes its Call from
    // the fixture's call() or fills in the store's handle itself.
    ZEPKM_DB_HANDLE handle = 0;
    // Empty means a new list: revoke() then passes a null pointer with length 0.
    ZEPBuffer earlier;
    const char* caLabel = "rsa-ca";
    // This length does not cut the label. The signature tests switch to "ec-ca" and "mldsa-ca",
    // five and eight characters, leave 6 here and still expect the right CA.
    uint32_t caLabelLen = 6;
    const char* certLabel = nullptr;
    uint32_t certLabelLen = 0;
    // Text with 0x in front is read as hexadecimal, so the entry's serial has the content octets
    // 01 a2. A test that changes the text must keep the length in step.
    const char* serialText = "0x01A2";
    uint32_t serialTextLen = 6;
    int days = 30;
    // Chooses the signature algorithm and has to fit the CA's key: NewListHoldsOneEntry expects
    // SHA-256 with RSA from 4, while 22 with this RSA CA is refused with 34.
    int code = 4;
    const ZEPKM_ExtensionRequest* entryExtensions = nullptr;
    const ZEPKM_ExtensionRequest* crlExtensions = nullptr;
    const char* fileName = nullptr;
    uint32_t fileNameLen = 0;
    // Nonzero writes the file as PEM, which also changes how the name's length is used; FileForms
    // shows both.
    unsigned char pem = 0;
    // False passes a null pointer for the copy, as wantLength does for its length. Asking for just
    // one of the two is refused.
    bool wantCopy = true;
    bool wantLength = true;
};

// rc starts at a value that no test expects. der() reads through out, so it has to be called
// before release().
struct Result {
    int rc = -1;
    unsigned char* out = nullptr;
    uint32_t outLen = 0;
    ZEPBuffer der() const { return ZEPBuffer(out, outLen); }
};

// What counts is the address, not the value: no block from the library can have it, so an output
// still pointing here was not touched by the call.
unsigned char kSentinel = 0xEE;

Result revoke(const Call& c) {
    Result r;
    r.out = &kSentinel;  // shows whether the call cleared the output
    // Partner of the sentinel: a call refused before it clears its outputs must leave 77 standing.
    r.outLen = 77;
    r.rc = ZEPKM_RevokeCert(c.handle, c.earlier.empty() ? nullptr : c.earlier.data(),
                            static_cast<uint32_t>(c.earlier.size()), c.caLabel, c.caLabelLen, c.certLabel,
                            c.certLabelLen, c.serialText, c.serialTextLen, c.days, c.code, c.entryExtensions,
                            c.crlExtensions, 0, c.fileName, c.fileNameLen, c.pem, c.wantCopy ? &r.out : nullptr,
                            c.wantLength ? &r.outLen : nullptr);
    return r;
}

void release(Result& r) {
    // A call that stopped early leaves the sentinel in place, which is static storage and must not
    // reach ZEPKM_Free.
    if (r.out != &kSentinel) ZEPKM_Free(r.out);
    r.out = nullptr;
}

std::unique_ptr<ZEPASNCertificateList> decodeList(const ZEPBuffer& der) {
    auto crl = std::make_unique<ZEPASNCertificateList>(0);
    ZEPASNUtility::setDEREncoding(der, *crl);
    return crl;
}

// The serials of a list's entries, as hexadecimal content octets.
std::vector<std::string> serialsOf(const ZEPASNCertificateList& crl) {
    std::vector<std::string> out;
    // A list without entries leaves the whole field out; that counts as no serials and not as an
    // error.
    if (!crl.tbsCertList.revokedCertificates.is_present()) return out;
    ZEPASNRevokedCertificates entries(0);
    ZEPASN_CHECK(crl.tbsCertList.revokedCertificates.get_value(entries));
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const unsigned char* p = nullptr;
        size_t n = 0;
        ZEPASN_CHECK(entries.at(i)->userCertificate.get_value(p, n));
        // Octets are written as they stand, leading zeros included, so serial 5 appears as "05"
        // and not as "5".
        out.push_back(hex(p, n));
    }
    return out;
}

// Seconds make the two time forms comparable, so a test can subtract thisUpdate from nextUpdate
// whichever form each of them has.
int64_t secondsOf(const ZEPASNCorviTime& time) {
    int64_t s = 0;
    ZEPASN_CHECK(time.get_value(s));
    return s;
}

// The text openssl prints for a list, and the verdict of its signature check
// against the CA's certificate.
std::string opensslText(const std::string& derFile) {
    // The path goes to the shell between single quotes and so may not contain one itself; spaces
    // do no harm.
    return zepkmtest::capture("openssl crl -inform DER -in '" + derFile + "' -noout -text 2>&1");
}
// openssl writes its verdict to standard error, so without 2>&1 the captured text would not
// contain "verify OK".
std::string opensslVerify(const std::string& derFile, const std::string& caFile) {
    return zepkmtest::capture("openssl crl -inform DER -in '" + derFile + "' -noout -verify -CAfile '" + caFile +
                              "' 2>&1");
}

class RevokeCert : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(ZEPKM_Init(), 0);
        s_rsa = new TestCA(zepkmtest::makeCA(krytest::rsa2048(), "RSA CA"));
        s_dsa = new TestCA(zepkmtest::makeCA(krytest::dsa2048(), "DSA CA"));
        s_ec = new TestCA(zepkmtest::makeCA(krytest::ecP256(), "EC CA"));
        s_mldsa = new TestCA(zepkmtest::makeCA(krytest::mldsa65(), "ML-DSA CA"));
        // Issued by the RSA CA, which must exist by now. The serial 0x1234 is what tests expect as
        // "1234" when they revoke by the label "leaf".
        s_leaf = new ZEPBuffer(zepkmtest::issueCertificate(*s_rsa, krytest::ecP256().getPublicKey(), "Leaf", 0x1234));
    }
    static void TearDownTestSuite() {
        delete s_rsa;
        delete s_dsa;
        delete s_ec;
        delete s_mldsa;
        delete s_leaf;
    }
    void SetUp() override {
        // A new store for each test, filled with six items: four CAs with their keys, the leaf
        // with its key, and one certificate alone. NewListHoldsOneEntry relies on that number.
        m_store = std::make_unique<HandleStore>();
        m_store->addKeyCert("rsa-ca", s_rsa->pair.getPrivateKey(), s_rsa->certificate);
        m_store->addKeyCert("dsa-ca", s_dsa->pair.getPrivateKey(), s_dsa->certificate);
        m_store->addKeyCert("ec-ca", s_ec->pair.getPrivateKey(), s_ec->certificate);
        m_store->addKeyCert("mldsa-ca", s_mldsa->pair.getPrivateKey(), s_mldsa->certificate);
        // The same EC key that s_leaf was issued for, so key and certificate belong together.
        m_store->addKeyCert("leaf", krytest::ecP256().getPrivateKey(), *s_leaf);
        // A certificate stored without a private key. It serves as the label that exists but can
        // neither sign a list (111) nor name the certificate to revoke (1).
        m_store->addCert("leaf-only", zepkmtest::issueCertificate(*s_rsa, krytest::rsa1024().getPublicKey(), "Other",
                                                                  0x99));
    }
    Call call() const {
        Call c;
        c.handle = m_store->handle();
        return c;
    }
    // A successful call's list.
    ZEPBuffer listOf(const Call& c) {
        Result r = revoke(c);
        EXPECT_EQ(r.rc, 0);
        // The bytes are taken over before release() frees the call's block. A failed call is
        // reported as a test failure and gives an empty buffer, which callers can test for.
        ZEPBuffer der = r.rc == 0 ? r.der() : ZEPBuffer();
        release(r);
        return der;
    }
    const ZEPKRYAlgorithmFactory& factory() { return krytest::factory(); }

    static TestCA* s_rsa;
    static TestCA* s_dsa;
    static TestCA* s_ec;
    static TestCA* s_mldsa;
    static ZEPBuffer* s_leaf;
    std::unique_ptr<HandleStore> m_store;
};
TestCA* RevokeCert::s_rsa = nullptr;
TestCA* RevokeCert::s_dsa = nullptr;
TestCA* RevokeCert::s_ec = nullptr;
TestCA* RevokeCert::s_mldsa = nullptr;
ZEPBuffer* RevokeCert::s_leaf = nullptr;

}  // namespace

// Each check in the order the calls meet them; whether the caller's copy
// output was already cleared shows where a check sits.
TEST_F(RevokeCert, ChecksInOrder) {
    // A usage name that does not exist, with the other fields null or 0, so nothing else in the
    // record can cause the refusal.
    const ZEPKM_ExtensionRequest badOption{nullptr, nullptr, nullptr, nullptr, "noSuchUsage", nullptr, nullptr,
                                           nullptr, nullptr, 0};
    // Well-formed DER, a SEQUENCE holding the INTEGER 127, so it is refused for not being a
    // certificate list and not for broken encoding.
    const ZEPBuffer notAList = krytest::unhex("300302017F");
    struct Case {
        const char* name;
        // Plain function pointers cannot carry captures; what a case needs from outside, such as
        // badOption or notAList, comes in through extra.
        void (*adjust)(Call&, const void*);
        const void* extra;
        int rc;
        bool cleared;
    } cases[] = {
        {"handle 0", [](Call& c, const void*) { c.handle = 0; c.caLabel = nullptr; }, nullptr, 100, false},
        {"no output", [](Call& c, const void*) { c.wantCopy = false; }, nullptr, 66, false},
        {"copy without length", [](Call& c, const void*) { c.wantLength = false; }, nullptr, 66, false},
        {"nothing to revoke",
         [](Call& c, const void*) {
             // With no label either, a null text leaves nothing that names a serial. This is
             // refused before the outputs are cleared.
             c.serialText = nullptr;
             c.serialTextLen = 0;
         },
         nullptr, 66, false},
        {"null CA label, length 0",
         [](Call& c, const void*) {
             // Together with the next case this shows that a null CA label is refused whatever its
             // length, and after the outputs are cleared.
             c.caLabel = nullptr;
             c.caLabelLen = 0;
         },
         nullptr, 66, true},
        {"null CA label, length 6", [](Call& c, const void*) { c.caLabel = nullptr; }, nullptr, 66, true},
        {"null certificate label with a length", [](Call& c, const void*) { c.certLabelLen = 4; }, nullptr, 66, true},
        {"null serial with a length",
         [](Call& c, const void*) {
             // serialTextLen keeps its default of 6. A null text with a length is refused even
             // though the label beside it would give a serial.
             c.serialText = nullptr;
             c.certLabel = "leaf";
             c.certLabelLen = 4;
         },
         nullptr, 66, true},
        {"null file name with a length", [](Call& c, const void*) { c.fileNameLen = 3; }, nullptr, 66, true},
        {"unknown handle", [](Call& c, const void*) { c.handle = 0x7FFFFFF0; }, nullptr, 100, true},
        {"bad option before the CA lookup",
         [](Call& c, const void* e) {
             // Two faults in one call: 65 and not 111 shows that the extension options are read
             // before the CA is looked up.
             c.caLabel = "nobody";
             c.crlExtensions = static_cast<const ZEPKM_ExtensionRequest*>(e);
         },
         &badOption, 65, true},
        {"bad entry option", [](Call& c, const void* e) { c.entryExtensions = static_cast<const ZEPKM_ExtensionRequest*>(e); },
         &badOption, 65, true},
        {"unknown CA label", [](Call& c, const void*) { c.caLabel = "nobody"; }, nullptr, 111, true},
        {"CA label of a certificate without key", [](Call& c, const void*) { c.caLabel = "leaf-only"; }, nullptr, 111,
         true},
        {"unassigned code", [](Call& c, const void*) { c.code = 99; }, nullptr, 1, true},
        {"code of another key type", [](Call& c, const void*) { c.code = 22; }, nullptr, 34, true},
        {"earlier list that is none", [](Call& c, const void* e) { c.earlier = *static_cast<const ZEPBuffer*>(e); },
         &notAList, 2, true},
        {"empty serial text, no label, unknown CA",
         [](Call& c, const void*) {
             // Again two faults: 111 wins over the 66 of the next case, so the CA lookup comes
             // before the search for a serial.
             c.serialText = "";
             c.serialTextLen = 0;
             c.caLabel = "nobody";
         },
         nullptr, 111, true},
        {"empty serial text, no label",
         [](Call& c, const void*) {
             // An empty but non-null text passes the early check that stops a null one, so the
             // same 66 arrives later, with the outputs already cleared.
             c.serialText = "";
             c.serialTextLen = 0;
         },
         nullptr, 66, true},
        {"unknown certificate label",
         [](Call& c, const void*) {
             c.serialText = nullptr;
             c.serialTextLen = 0;
             c.certLabel = "nobody";
             c.certLabelLen = 6;
         },
         nullptr, 1, true},
        {"certificate label without key",
         [](Call& c, const void*) {
             // The certificate is in the store and has a serial, yet the result is the 1 of an
             // unknown label: the lookup wants an entry with a key.
             c.serialText = nullptr;
             c.serialTextLen = 0;
             c.certLabel = "leaf-only";
             c.certLabelLen = 9;
         },
         nullptr, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from the defaults again, so one adjustment cannot leak into the next.
        Call c = call();
        k.adjust(c, k.extra);
        Result r = revoke(c);
        EXPECT_EQ(r.rc, k.rc);
        // The outputs are compared only when both pointers were passed; the two cases that
        // withhold one are judged by their code alone.
        if (c.wantCopy && c.wantLength) {
            EXPECT_EQ(r.out, k.cleared ? nullptr : &kSentinel);
            EXPECT_EQ(r.outLen, k.cleared ? 0u : 77u);
        }
    }
}

// A list without an earlier one: v2, the CA's subject as issuer, the
// identifier of the code in both places, one entry dated thisUpdate, no
// empty extension fields, and a signature the CA's key verifies.
TEST_F(RevokeCert, NewListHoldsOneEntry) {
    const ZEPBuffer der = listOf(call());
    ASSERT_FALSE(der.empty());
    const auto crl = decodeList(der);
    const ZEPASNTBSCertList& tbs = crl->tbsCertList;
    long version = -1;
    ASSERT_EQ(tbs.version.get_value(version), 0);
    // The version field counts from 0, so the value 1 stands for v2.
    EXPECT_EQ(version, 1);
    ZEPASNx509Certificate ca(0);
    ZEPASNUtility::setDEREncoding(s_rsa->certificate, ca);
    // Compared as bytes, so the issuer must repeat the CA's subject with the same string types,
    // not merely an equivalent name.
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(tbs.issuer), ZEPASNUtility::getDEREncoding(ca.tbsCertificate.subject));
    EXPECT_EQ(hex(ZEPASNUtility::getDEREncoding(tbs.signature)), "300d06092a864886f70d01010b0500");
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(crl->signatureAlgorithm), ZEPASNUtility::getDEREncoding(tbs.signature));
    EXPECT_EQ(serialsOf(*crl), std::vector<std::string>{"01a2"});
    // Absent and not present-but-empty: without extension records both optional fields have to be
    // left out, here for the list and below for its entry.
    EXPECT_FALSE(tbs.crlExtensions.is_present());
    ZEPASNRevokedCertificates entries(0);
    ASSERT_EQ(tbs.revokedCertificates.get_value(entries), 0);
    EXPECT_FALSE(entries.at(0)->crlEntryExtensions.is_present());
    EXPECT_EQ(secondsOf(entries.at(0)->revocationDate), secondsOf(tbs.thisUpdate));
    // A few seconds of slack for signing and for a clock tick between the call and this line.
    EXPECT_NEAR(static_cast<double>(secondsOf(tbs.thisUpdate)), static_cast<double>(std::time(nullptr)), 5.0);
    // The default of 30 days gives 2592000 seconds exactly, since both times come from the same
    // reading of the clock.
    EXPECT_EQ(secondsOf(tbs.nextUpdate) - secondsOf(tbs.thisUpdate), 30 * 86400);
    EXPECT_TRUE(ZEPKRYUtility::verifySigned(*crl, s_rsa->pair.getPublicKey(), factory()));
    // The store is not changed.
    EXPECT_EQ(m_store->store().itemCount(), 6u);
}

// Earlier lists: their entries in order, then the new one, also when the
// serial is already there; of another issuer only the entries are taken.
TEST_F(RevokeCert, ExtendedListsKeepTheEarlierEntriesInOrder) {
    Call first = call();
    const ZEPBuffer one = listOf(first);
    Call second = call();
    second.earlier = one;
    // The second call must drop the default text, which would win over the label and give 01a2 a
    // second time instead of 1234.
    second.serialText = nullptr;
    second.serialTextLen = 0;
    second.certLabel = "leaf";
    second.certLabelLen = 4;
    const ZEPBuffer two = listOf(second);
    Call third = call();
    // The third call uses the default serial again, so 01a2 ends up both first and last: a
    // repeated serial is appended, neither merged nor refused.
    third.earlier = two;
    const ZEPBuffer three = listOf(third);
    EXPECT_EQ(serialsOf(*decodeList(three)), (std::vector<std::string>{"01a2", "1234", "01a2"}));

    // Another issuer's list: only its entries come over.
    zepkmtest::PkiKey otherKey;
    const std::string other = zepkmtest::makeCrl("Other CA", otherKey, {5, 6, 7});
    Call fourth = call();
    fourth.earlier = ZEPBuffer(other.data(), other.size());
    // Differs from the default 30, so the span checked below can only come from this call's days.
    fourth.days = 10;
    const auto crl = decodeList(listOf(fourth));
    EXPECT_EQ(serialsOf(*crl), (std::vector<std::string>{"05", "06", "07", "01a2"}));
    ZEPASNx509Certificate ca(0);
    ZEPASNUtility::setDEREncoding(s_rsa->certificate, ca);
    // The name comes from the signing CA and not from "Other CA", although the first three entries
    // were taken from that list.
    EXPECT_EQ(crl->tbsCertList.issuer.compare(ca.tbsCertificate.subject), 0);
    EXPECT_FALSE(crl->tbsCertList.crlExtensions.is_present());
    EXPECT_EQ(secondsOf(crl->tbsCertList.nextUpdate) - secondsOf(crl->tbsCertList.thisUpdate), 10 * 86400);
    EXPECT_TRUE(ZEPKRYUtility::verifySigned(*crl, s_rsa->pair.getPublicKey(), factory()));

    // Truncated, or with a byte after it: refused.
    for (const ZEPBuffer& bad : {ZEPBuffer(three.data(), three.size() - 1), [&] {
             ZEPBuffer b = three;
             // The list itself is intact with one zero byte behind it, so the refusal shows that
             // the whole input must be used up by the decoding.
             b.push_back(0);
             return b;
         }()}) {
        Call c = call();
        c.earlier = bad;
        Result r = revoke(c);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, nullptr);
    }
}

// The serial text (exactly its length's characters) decides over the
// label, which is then not looked up.
TEST_F(RevokeCert, SerialFromTextOrLabel) {
    struct Case {
        const char* text;
        // The length bounds the text: "abc" with 2 is read as "ab". Without 0x in front the
        // characters themselves become the serial, 'a' being 61 and 'b' 62, hence 6162.
        uint32_t textLen;
        const char* label;
        // The label ends at its NUL even when this says more: "leaf" with 99 still finds the
        // certificate with serial 1234.
        uint32_t labelLen;
        const char* serial;
    } cases[] = {
        {"0x0A0B", 6, "leaf", 4, "0a0b"},
        {"0x01", 4, "nobody", 6, "01"},
        {"abc", 2, nullptr, 0, "6162"},
        {"", 0, "leaf", 4, "1234"},
        {nullptr, 0, "leaf", 99, "1234"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.serial);
        Call c = call();
        c.serialText = k.text;
        c.serialTextLen = k.textLen;
        c.certLabel = k.label;
        c.certLabelLen = k.labelLen;
        EXPECT_EQ(serialsOf(*decodeList(listOf(c))), std::vector<std::string>{k.serial});
    }
}

// nextUpdate in 64-bit arithmetic: negative days kept, 2050 on in
// GeneralizedTime, everything past 9999 that year's last second.
TEST_F(RevokeCert, NextUpdate) {
    struct Case {
        // 10000 days are a little over 27 years, which lands past 2049 for lists dated from 2023
        // on. 89478486 days make 2147483664 hours, 16 more than 2^31, where signed 32-bit hours
        // would wrap.
        int days;
        int64_t after;  // seconds after thisUpdate; INT64_MIN: the latest time
        int tag;
    } cases[] = {
        {0, 0, ZEPASN_TAG_UTC_TIME},
        {-5, -5 * 86400, ZEPASN_TAG_UTC_TIME},
        {10000, 10000LL * 86400, ZEPASN_TAG_GENERALIZED_TIME},
        {89478486, INT64_MIN, ZEPASN_TAG_GENERALIZED_TIME},  // past 2^32 hours
        {INT_MAX, INT64_MIN, ZEPASN_TAG_GENERALIZED_TIME},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.days);
        Call c = call();
        c.days = k.days;
        const auto crl = decodeList(listOf(c));
        const ZEPASNCBuffer next = crl->tbsCertList.nextUpdate.get_encoding();
        // The first octet of the encoding is the tag, which tells the two time forms apart.
        EXPECT_EQ(next.get_data()[0], k.tag);
        if (k.after == INT64_MIN) {
            // Skips one tag and one length octet; the 15 characters of the time are few enough for
            // the short length form.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(next.get_data()) + 2, next.get_remaining() - 2),
                      "99991231235959Z");
        } else {
            EXPECT_EQ(secondsOf(crl->tbsCertList.nextUpdate) - secondsOf(crl->tbsCertList.thisUpdate), k.after);
        }
    }
    // Before the year 0 no time can be written.
    Call c = call();
    // More than five million years back. Unlike a date too far ahead, which is held at the latest
    // time, this one is refused and no list is made.
    c.days = INT_MIN;
    Result r = revoke(c);
    EXPECT_EQ(r.rc, ZEPKM_ERR_INVALID_CERT_DATE);
    EXPECT_EQ(r.out, nullptr);
}

// DER under the first crlFileNameLen characters of the name (never past its
// NUL), PEM under the whole name; a name with length 0 writes nothing.
TEST_F(RevokeCert, FileForms) {
    TempDir dir;
    const std::string der1 = dir.file("list.der-and-more"), derName = dir.file("list.der");
    Call c = call();
    c.fileName = der1.c_str();
    // The name passed is "list.der-and-more", but the length covers only the part up to
    // "list.der", and that is the file that must appear.
    c.fileNameLen = static_cast<uint32_t>(derName.size());
    Result r = revoke(c);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(zepkmtest::readFile(derName), r.der().toString());
    release(r);

    const std::string shortName = dir.file("short.crl");
    c.fileName = shortName.c_str();
    // A length longer than the name does no harm: the name stops at its NUL and nothing behind it
    // is read.
    c.fileNameLen = 4096;  // beyond the name's NUL
    r = revoke(c);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(zepkmtest::readFile(shortName), r.der().toString());
    release(r);

    const std::string pemName = dir.file("list.pem");
    c.fileName = pemName.c_str();
    // For PEM the length only has to be nonzero: even with 1 the file appears under its full path.
    c.fileNameLen = 1;
    c.pem = 1;
    r = revoke(c);
    ASSERT_EQ(r.rc, 0);
    const std::string pem = zepkmtest::readFile(pemName);
    EXPECT_EQ(pem, zepkmtest::pemOf(r.der(), "CRL"));
    EXPECT_EQ(pem.rfind("-----BEGIN X509 CRL-----\n", 0), 0u);
    EXPECT_NE(pem.find("\n-----END X509 CRL-----\n"), std::string::npos);
    // Starts behind the BEGIN line and steps from newline to newline, so next - at is the length
    // of one line without its newline; no line may exceed 64 characters.
    for (size_t at = pem.find('\n') + 1, next; (next = pem.find('\n', at)) != std::string::npos; at = next + 1)
        EXPECT_LE(next - at, 64u);
    // A list is public: the mode of a new file less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(pemName.c_str(), &st), 0);
    // With a umask of 022, for example, the new file must have mode 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    release(r);

    // A name without a length and no copy: nothing to do, nothing made.
    const std::string none = dir.file("none.crl");
    c = call();
    c.fileName = none.c_str();
    c.fileNameLen = 0;
    c.wantCopy = false;
    c.wantLength = false;
    // ChecksInOrder gets 66 when there is neither a copy nor a file name. Here the name pointer is
    // set, and the call succeeds even though length 0 means that no file is written.
    EXPECT_EQ(revoke(c).rc, 0);
    // The shell's test gives 1 when the path does not exist.
    EXPECT_EQ(zepkmtest::run("test -e '" + none + "'"), 1);
}

// A file that cannot be made or written gives 88 or 91, an existing file
// stays whole, and the copy is made all the same.
TEST_F(RevokeCert, TheCopyIsMadeWhenTheFileFails) {
    TempDir dir;
    const std::string missing = dir.file("no/such/folder/list.crl");
    // Both forms are tried, as each uses the name in its own way.
    for (unsigned char pem : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(pem));
        Call c = call();
        c.fileName = missing.c_str();
        c.fileNameLen = static_cast<uint32_t>(missing.size());
        c.pem = pem;
        Result r = revoke(c);
        EXPECT_EQ(r.rc, ZEPKM_ERR_FILE_OPEN_TO_WRITE);
        // Fatal, because the next line decodes the copy and would read through a null pointer.
        ASSERT_NE(r.out, nullptr);
        EXPECT_TRUE(ZEPKRYUtility::verifySigned(*decodeList(r.der()), s_rsa->pair.getPublicKey(), factory()));
        release(r);
    }
    // A folder in the file's place.
    Call c = call();
    const std::string folder = dir.path();
    c.fileName = folder.c_str();
    c.fileNameLen = static_cast<uint32_t>(folder.size());
    c.pem = 1;
    Result r = revoke(c);
    EXPECT_EQ(r.rc, ZEPKM_ERR_FILE_OPEN_TO_WRITE);
    release(r);

    const std::string existing = dir.file("old.pem");
    // Old content of a known length, so that a truncated or partly replaced file would be noticed
    // at the end.
    zepkmtest::writeFile(existing, std::string(40, 'x'));
    const ZEPKM_DB_HANDLE handle = m_store->handle();
    // Run in a process of its own, so that the limit on file sizes does not touch the files that
    // this test program writes elsewhere.
    ZEPKM_IN_FRESH_PROCESS({
        zepkmtest::withFileSizeLimit(100, [&] {
            // The PEM form cannot fit into 100 bytes: the RSA-2048 signature alone has 256 bytes,
            // or 344 base64 characters. The file can therefore be opened, but writing it breaks
            // off.
            Call k;
            k.handle = handle;
            k.fileName = existing.c_str();
            k.fileNameLen = 1;
            k.pem = 1;
            Result w = revoke(k);
            EXPECT_EQ(w.rc, ZEPKM_ERR_FILE_WRITE);
            EXPECT_NE(w.out, nullptr);
            release(w);
        });
    });
    // The 40 old characters survive, so the failed write did not go over the existing file.
    EXPECT_EQ(zepkmtest::readFile(existing), std::string(40, 'x'));
}

// No memory for the copy: 79, no copy, the file written.
TEST_F(RevokeCert, NoMemoryForTheCopy) {
    TempDir dir;
    const std::string name = dir.file("list.crl");
    // Makes each allocation that asks this hook fail. The file does not depend on it, as the check
    // at the end shows.
    kmitems_test_fail_alloc = [](size_t) { return true; };
    Call c = call();
    c.fileName = name.c_str();
    c.fileNameLen = static_cast<uint32_t>(name.size());
    Result r = revoke(c);
    // Taken out directly after the call; left in place, it would make later conversions in this
    // process fail as well.
    kmitems_test_fail_alloc = nullptr;
    EXPECT_EQ(r.rc, ZEPKM_ERR_MEMORY_ALLOCATE);
    EXPECT_EQ(r.out, nullptr);
    EXPECT_EQ(r.outLen, 0u);
    // A complete, correctly signed list is in the file, so running out of memory for the copy does
    // not undo or prevent the writing.
    EXPECT_TRUE(ZEPKRYUtility::verifySigned(*decodeList(ZEPBuffer(zepkmtest::readFile(name))),
                                            s_rsa->pair.getPublicKey(), factory()));
}

// The list's extensions and the new entry's come from their records: a
// cRLNumber and an authorityKeyIdentifier, and a reasonCode, as openssl
// names them; an extended list shows every entry in order.
TEST_F(RevokeCert, ExtensionsFromRecordsReadByOpenSSL) {
    ZEPASNx509Certificate ca(0);
    ZEPASNUtility::setDEREncoding(s_rsa->certificate, ca);
    const ZEPBuffer skid = ZEPUtility::generateObjectId(ca.tbsCertificate.subjectPublicKeyInfo);
    // The lengths are fixed in the text: 80 14 announces a 20-byte identifier, and 2D is 45, made
    // of 12 bytes for the list number 7 and 33 for the key identifier. An identifier of another
    // size would break the encoding.
    const ZEPBuffer listDer = krytest::unhex("302D300A0603551D140403020107301F0603551D23041830168014" + hex(skid));
    // One reasonCode extension with the ENUMERATED value 1, which openssl prints as Key
    // Compromise.
    const ZEPBuffer entryDer = krytest::unhex("300C300A0603551D1504030A0101");
    // The record points into listDer, so the buffer must stay alive and unchanged until the call
    // is over; the same holds for entryDer below.
    const ZEPKM_ExtensionRequest listRecord{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, listDer.data(), static_cast<uint32_t>(listDer.size())};
    const ZEPKM_ExtensionRequest entryRecord{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, entryDer.data(), static_cast<uint32_t>(entryDer.size())};
    TempDir dir;
    Call first = call();
    const ZEPBuffer earlier = listOf(first);
    Call c = call();
    c.earlier = earlier;
    // Six characters like the default text, so serialTextLen still fits.
    c.serialText = "0x0BEE";
    c.crlExtensions = &listRecord;
    c.entryExtensions = &entryRecord;
    const std::string file = dir.file("l.der");
    c.fileName = file.c_str();
    c.fileNameLen = static_cast<uint32_t>(file.size());
    ASSERT_FALSE(listOf(c).empty());
    const std::string text = opensslText(file);
    // The line break and indentation are part of the match, which ties the 7 to this heading and
    // not to another number in the text.
    EXPECT_NE(text.find("X509v3 CRL Number: \n                7"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 CRL Reason Code: \n                Key Compromise"), std::string::npos) << text;
    const size_t a = text.find("Serial Number: 01A2"), b = text.find("Serial Number: 0BEE");
    EXPECT_NE(a, std::string::npos) << text;
    EXPECT_NE(b, std::string::npos) << text;
    // The entry from the earlier list is printed before the new one, as openssl keeps the order of
    // the encoding.
    EXPECT_LT(a, b);
    zepkmtest::writeFile(dir.file("ca.pem"), zepkmtest::pemOf(s_rsa->certificate, "CERTIFICATE"));
    EXPECT_NE(opensslVerify(file, dir.file("ca.pem")).find("verify OK"), std::string::npos);
}

// Every signature code OpenSSL 3.0 verifies, on RSA, DSA and EC CA keys.
TEST_F(RevokeCert, SignaturesOpenSSLVerifies) {
    struct Case {
        const char* label;
        const TestCA* ca;
        std::vector<int> codes;
    } cases[] = {
        {"rsa-ca", s_rsa, {1, 2, 3, 4, 5, 6, 8, 9, 19, 26, 31, 32, 33, 36, 37, 38}},
        {"dsa-ca", s_dsa, {10, 11, 12}},
        {"ec-ca", s_ec, {0, 20, 21, 22, 23, 24}},
    };
    TempDir dir;
    for (const Case& k : cases) {
        const std::string caFile = dir.file(std::string(k.label) + ".pem");
        zepkmtest::writeFile(caFile, zepkmtest::pemOf(k.ca->certificate, "CERTIFICATE"));
        for (int code : k.codes) {
            SCOPED_TRACE(std::string(k.label) + " code " + std::to_string(code));
            // Files are named by code alone, which is enough because no code appears in two rows
            // of the table.
            const std::string file = dir.file("l" + std::to_string(code) + ".der");
            Call c = call();
            c.caLabel = k.label;
            c.code = code;
            c.fileName = file.c_str();
            c.fileNameLen = static_cast<uint32_t>(file.size());
            // Neither pointer is passed; the file name alone gives the call something to do.
            c.wantCopy = c.wantLength = false;
            ASSERT_EQ(revoke(c).rc, 0);
            EXPECT_NE(opensslVerify(file, caFile).find("verify OK"), std::string::npos);
        }
    }
}

// The codes OpenSSL 3.0 cannot verify (RSASSA-PSS without parameters, ECDSA
// with SHA-3, ML-DSA) verify here; ML-DSA also with PQClean called directly
// on the SHA-256 digest of the signed bytes.
TEST_F(RevokeCert, SignaturesVerifiedHere) {
    struct Case {
        const char* label;
        const TestCA* ca;
        int code;
    } cases[] = {{"rsa-ca", s_rsa, 7},  {"rsa-ca", s_rsa, 50},     {"ec-ca", s_ec, 41},       {"ec-ca", s_ec, 42},
                 {"ec-ca", s_ec, 43},   {"mldsa-ca", s_mldsa, 53}, {"mldsa-ca", s_mldsa, 54}, {"mldsa-ca", s_mldsa, 55},
                 {"mldsa-ca", s_mldsa, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        Call c = call();
        c.caLabel = k.label;
        c.code = k.code;
        // Decoding the returned copy is enough here, since no file is needed for a check inside
        // this process.
        const auto crl = decodeList(listOf(c));
        EXPECT_TRUE(ZEPKRYUtility::verifySigned(*crl, k.ca->pair.getPublicKey(), factory()));
        // In this table code 0 appears only with the ML-DSA CA. It is checked like 53, as a
        // signature over a SHA-256 digest; 54 and 55 rest on verifySigned alone.
        if (k.code == 53 || k.code == 0) {
            // DER has one form for a value, so encoding the decoded part again gives the bytes
            // that were signed.
            const ZEPBuffer tbs = ZEPASNUtility::getDEREncoding(crl->tbsCertList);
            unsigned char digest[32];
            unsigned int n = 0;
            ASSERT_EQ(EVP_Digest(tbs.data(), tbs.size(), digest, &n, EVP_sha256(), nullptr), 1);
            const unsigned char* sig = nullptr;
            size_t bits = 0;
            ASSERT_EQ(crl->signature.get_value(sig, bits), 0);
            const ZEPBuffer& pk = k.ca->pair.getPublicKey().getRawPublicKey();
            // The signature's length comes in bits, hence the division by 8. The message is the
            // 32-byte digest and the context is empty, which must match how it was signed; 0 means
            // valid.
            EXPECT_EQ(PQCLEAN_MLDSA65_CLEAN_crypto_sign_verify_ctx(sig, bits / 8, digest, n, nullptr, 0, pk.data()), 0);
        }
    }
}

// openssl verify with the list: the revoked leaf is revoked, another is
// not; openssl and certtool read the PEM form.
TEST_F(RevokeCert, RevocationSeenByOpenSSLAndCerttool) {
    TempDir dir;
    const std::string caFile = dir.file("ca.pem"), listFile = dir.file("l.pem");
    zepkmtest::writeFile(caFile, zepkmtest::pemOf(s_rsa->certificate, "CERTIFICATE"));
    zepkmtest::writeFile(dir.file("revoked.pem"), zepkmtest::pemOf(*s_leaf, "CERTIFICATE"));
    // Issued by the same CA but with serial 0x4321, which the list does not hold, so the list must
    // not condemn everything from its issuer.
    zepkmtest::writeFile(dir.file("good.pem"),
                         zepkmtest::pemOf(zepkmtest::issueCertificate(*s_rsa, krytest::rsa1024().getPublicKey(),
                                                                      "Good", 0x4321),
                                          "CERTIFICATE"));
    Call c = call();
    // The serial has to come from the stored leaf, the certificate written to revoked.pem above;
    // the default text would revoke another one.
    c.serialText = nullptr;
    c.serialTextLen = 0;
    c.certLabel = "leaf";
    c.certLabelLen = 4;
    c.fileName = listFile.c_str();
    c.fileNameLen = static_cast<uint32_t>(listFile.size());
    c.pem = 1;
    ASSERT_FALSE(listOf(c).empty());
    // Ends with an opening quote; the certificate's path and the closing quote are added for each
    // run.
    const std::string verify = "openssl verify -crl_check -CAfile '" + caFile + "' -CRLfile '" + listFile + "' '";
    const std::string revoked = zepkmtest::capture(verify + dir.file("revoked.pem") + "' 2>&1");
    EXPECT_NE(revoked.find("certificate revoked"), std::string::npos) << revoked;
    const std::string good = zepkmtest::capture(verify + dir.file("good.pem") + "' 2>&1");
    EXPECT_NE(good.find(": OK"), std::string::npos) << good;

    int status = -1;
    const std::string text = zepkmtest::capture("openssl crl -in '" + listFile + "' -noout -text 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("Serial Number: 1234"), std::string::npos) << text;
    const std::string info = zepkmtest::capture("certtool --crl-info --infile '" + listFile + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    // A second, independent reader: certtool must also find exactly one entry, with the leaf's
    // serial.
    EXPECT_NE(info.find("Revoked certificates (1)"), std::string::npos) << info;
    EXPECT_NE(info.find("Serial Number (hex): 1234"), std::string::npos) << info;
}

// The trace: the export's scope around the core's, the handle and the
// labels as information lines, and a failure's code.
TEST_F(RevokeCert, TraceRecords) {
    // Declared outside the block so that the copied texts outlive the capture, which ends before
    // they are examined.
    std::vector<std::string> entries, infos;
    {
        zepkmtest::TraceCapture trace;
        Call c = call();
        // An unknown CA lets the call get past the argument checks and then fail, so the trace
        // holds both scopes and an error code.
        c.caLabel = "nobody";
        EXPECT_EQ(revoke(c).rc, 111);
        entries = trace.texts(ZEPTrace::LEVEL_ENTRY);
        infos = trace.texts(ZEPTrace::LEVEL_INFO);
    }
    const auto at = [&](const std::string& text) { return std::find(entries.begin(), entries.end(), text); };
    // Both names must be found before their positions are compared; a missing one would yield
    // end() and make the order below meaningless.
    ASSERT_NE(at("ZEPKM_RevokeCert"), entries.end());
    ASSERT_NE(at("KMQAX_RevokeCert()"), entries.end());
    EXPECT_LT(at("ZEPKM_RevokeCert"), at("KMQAX_RevokeCert()"));
    const std::string handleLine = "keyDbHandle: " + std::to_string(m_store->handle());
    // Exact counts, so a line that is lost or written once too often is noticed as well.
    EXPECT_EQ(std::count(infos.begin(), infos.end(), handleLine), 2);
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "caLabel: nobody"), 1);
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "return: 111"), 1);
}
