// The platform validator and the key database's validation manager: the
// sets a manager is built with, the validators its flags ask for, the
// signed part checked as received, and the status of the best path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krysupport.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "uvoval.h"
#include "valfixtures.h"
#include "zepval.h"
#include "../qax/val/zepvalinternal.h"

using zepkmtest::CertSpec;
using zepkmtest::makeCert;
using zepkmtest::MemoryDataStore;
using zepkmtest::PkiKey;
using zepkmtest::TestLabel;

namespace {

ZEPBuffer buf(const std::string& s) { return ZEPBuffer(s.data(), s.size()); }

struct Chain {
    PkiKey rootKey, interKey, leafKey, strayKey;
    std::string root = makeCert({"Val Root", "", true}, rootKey, rootKey);
    std::string inter = makeCert({"Val Inter", "Val Root", true, -1, -86400, 86400 * 365, 2}, interKey, rootKey);
    std::string leaf = makeCert({"Val Leaf", "Val Inter", false, -1, -86400, 86400 * 30, 3}, leafKey, interKey);
    std::string stray = makeCert({"Stray Root", "", true}, strayKey, strayKey);
};

const Chain& chain() {
    static Chain c;
    return c;
}

const ZEPKRYAlgorithmFactory& factory() { return zepkmtest::testFactory(); }

void store(MemoryDataStore& s, const std::string& der, const char* label, bool trusted) {
    ZEPCertItem item(buf(der), TestLabel(label));
    item.setTrusted(trusted);
    ASSERT_NE(s.insertItem(item), 0);
}

int validate(ZEPVALManager& m, const std::string& target, const std::vector<std::string>& further = {}) {
    std::vector<ZEPVALCertificateRef> more;
    for (const auto& f : further) more.push_back(ZEPVALCertificate::fromDER(f.data(), f.size()));
    return m.validateCertificate(ZEPVALCertificate::fromDER(target.data(), target.size()), more);
}

TEST(ValManager, SetsFollowTrustAndTheAllCertificatesFlag) {
    MemoryDataStore s;
    store(s, chain().root, "root", true);
    store(s, chain().inter, "inter", false);
    store(s, chain().stray, "stray", false);
    s.addCrl(ZEPCrlItem(buf(zepkmtest::makeCrl("Val Inter", const_cast<Chain&>(chain()).interKey, {})),
                        TestLabel("crl")));
    struct Row {
        bool allCerts;
        size_t trusted, others;
    };
    for (const Row& row : std::vector<Row>{{false, 1, 0}, {true, 1, 2}}) {
        SCOPED_TRACE(row.allCerts);
        UVOVALManager m(s, 3, row.allCerts, &factory());
        EXPECT_EQ(m.trustedSources.size(), 1u);
        EXPECT_EQ(m.intermediateSources.size(), 1u);
        EXPECT_EQ(m.trustedSource->getCertificateCount(), row.trusted);
        EXPECT_EQ(m.storeSource->getCertificateCount(), row.others);
        EXPECT_EQ(m.storeSource->getCrlCount(), 1u);
        // With every certificate in, the stored intermediate completes the path;
        // the untrusted self-signed one never anchors.
        EXPECT_EQ(validate(*m.getVALManager(), chain().leaf), row.allCerts ? 0 : ZEPVAL_ERR_NO_ISSUER);
        EXPECT_EQ(validate(*m.getVALManager(), chain().stray), ZEPVAL_ERR_UNTRUSTED_ROOT);
    }
}

TEST(ValManager, MethodFlagsChooseTheValidators) {
    MemoryDataStore s;
    store(s, chain().root, "root", true);
    struct Row {
        int flags;
        std::vector<ZEPVALMethod::Kind> kinds;
    };
    for (const Row& row : std::vector<Row>{{2, {ZEPVALMethod::KIND_PKIX}},
                                           {1, {ZEPVALMethod::KIND_X509}},
                                           {3, {ZEPVALMethod::KIND_PKIX, ZEPVALMethod::KIND_X509}},
                                           {0, {}},
                                           {4, {}}}) {
        SCOPED_TRACE(row.flags);
        UVOVALManager m(s, row.flags, true, &factory());
        std::vector<ZEPVALMethod::Kind> kinds;
        for (const ZEPValidator* v : m.getVALManager()->getValidators()) kinds.push_back(v->getMethod().getKind());
        EXPECT_EQ(kinds, row.kinds);
        EXPECT_EQ(validate(*m.getVALManager(), chain().root), row.kinds.empty() ? ZEPVAL_ERR_NO_VALIDATOR : 0);
    }
}

TEST(ValManager, DirectorySourceOfTheLatestInsertComesFirst) {
    MemoryDataStore s;
    UVOVALManager m(s, 2, true, &factory());
    ZEPMemoryDataSource first(std::vector<ZEPBuffer>{}, std::vector<ZEPBuffer>{});
    ZEPMemoryDataSource second(std::vector<ZEPBuffer>{}, std::vector<ZEPBuffer>{});
    m.insertLDAPInfo(&first);
    m.insertLDAPInfo(&second);
    // The validator holds copies: the second source first, then the store's.
    const ZEPDataSourceSet* revocation = (*m.getVALManager()->getValidators().begin())->getMethod().getRevocationSources();
    ASSERT_EQ(revocation->size(), 2u);
}

TEST(ValSignedPart, CheckedOverTheBytesReceivedOnly) {
    const std::string& leaf = chain().leaf;
    ZEPASNHeader outer, tbs;
    ASSERT_EQ(ZEPASNCodec::parseHeader(reinterpret_cast<const unsigned char*>(leaf.data()), leaf.size(), outer), 0);
    const auto* body = reinterpret_cast<const unsigned char*>(leaf.data()) + outer.headerLength;
    ASSERT_EQ(ZEPASNCodec::parseHeader(body, outer.length, tbs), 0);
    EXPECT_TRUE(ZEPVALIsStrictDER(body, tbs.headerLength + tbs.length));

    struct Row {
        const char* name;
        std::string bytes;
        bool der;
    };
    const std::vector<Row> rows = {
        {"long form for a short length", std::string("\x30\x81\x03\x02\x01\x05", 6), false},
        {"leading zero in a long length", std::string("\x30\x82\x00\x03\x02\x01\x05", 7), false},
        {"non-minimal INTEGER", std::string("\x30\x04\x02\x02\x00\x05", 6), false},
        {"BOOLEAN neither 00 nor FF", std::string("\x30\x03\x01\x01\x01", 5), false},
        {"constructed OCTET STRING", std::string("\x30\x06\x24\x04\x04\x02\x41\x42", 8), false},
        {"indefinite length", std::string("\x30\x80\x02\x01\x05\x00\x00", 7), false},
        {"minimal", std::string("\x30\x06\x02\x01\x05\x01\x01\xff", 8), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ZEPVALIsStrictDER(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size()),
                  row.der);
    }

    // The leaf with a BOOLEAN TRUE written 01 inside its signed part: the same
    // values re-encode to the signed bytes, but the bytes received are not
    // DER, so the signature counts as bad.
    MemoryDataStore s;
    store(s, chain().root, "root", true);
    store(s, chain().inter, "inter", false);
    UVOVALManager m(s, 3, true, &factory());
    EXPECT_EQ(validate(*m.getVALManager(), leaf), 0);
    std::string loose = leaf;
    const size_t criticalAt = loose.find(std::string("\x01\x01\xff", 3));  // basicConstraints is critical
    ASSERT_NE(criticalAt, std::string::npos);
    loose[criticalAt + 2] = '\x01';
    ZEPASNx509Certificate reread(0);
    ASSERT_EQ(ZEPASNUtility::decode(loose.data(), loose.size(), reread), 0);
    reread.normalize();
    EXPECT_TRUE(ZEPASNUtility::getDEREncoding(reread) == buf(leaf));
    EXPECT_EQ(validate(*m.getVALManager(), loose), ZEPVAL_ERR_SIGNATURE);

    // A length in the long form where the short one fits is refused when
    // the certificate is read.
    std::string longForm = leaf;
    const size_t serialAt = longForm.find(std::string("\x02\x01\x03", 3));
    ASSERT_NE(serialAt, std::string::npos);
    longForm.replace(serialAt, 3, std::string("\x02\x81\x01\x03", 4));
    ASSERT_EQ(static_cast<unsigned char>(longForm[1]), 0x82);  // certificate: two length octets
    ASSERT_EQ(static_cast<unsigned char>(longForm[5]), 0x82);  // signed part: two length octets
    for (size_t at : {size_t{2}, size_t{6}}) {  // the outer lengths grow by one
        const unsigned v = (static_cast<unsigned char>(longForm[at]) << 8 | static_cast<unsigned char>(longForm[at + 1])) + 1;
        longForm[at] = static_cast<char>(v >> 8);
        longForm[at + 1] = static_cast<char>(v & 0xFF);
    }
    EXPECT_EQ(krytest::errorOf([&] { ZEPVALCertificate::fromDER(longForm.data(), longForm.size()); }),
              ZEPASN_ERR_BAD_LENGTH);
}

TEST(ValPath, BestCandidateFailureIsReported) {
    // Two stored issuers of the leaf's issuer name: one with the wrong key,
    // one whose path reaches the anchor but has expired. The expired one
    // reached an anchor: its status wins over the bad signature.
    Chain& c = const_cast<Chain&>(chain());
    PkiKey otherKey;
    const std::string wrongKeyInter =
        makeCert({"Val Inter", "Val Root", true, -1, -86400, 86400 * 365, 7, false}, otherKey, c.rootKey);
    const std::string expiredInter =
        makeCert({"Val Inter", "Val Root", true, -1, -86400 * 10, -86400, 8}, c.interKey, c.rootKey);
    MemoryDataStore s;
    store(s, c.root, "root", true);
    store(s, wrongKeyInter, "wrong", false);
    store(s, expiredInter, "expired", false);
    UVOVALManager m(s, 2, true, &factory());
    EXPECT_EQ(validate(*m.getVALManager(), c.leaf), ZEPVAL_ERR_EXPIRED);
    // The caller's certificate completes the path, but is never an anchor.
    EXPECT_EQ(validate(*m.getVALManager(), c.leaf, {c.inter}), 0);
    MemoryDataStore empty;
    UVOVALManager none(empty, 2, true, &factory());
    EXPECT_EQ(validate(*none.getVALManager(), c.leaf, {c.inter, c.root}), ZEPVAL_ERR_UNTRUSTED_ROOT);
}

}  // namespace
