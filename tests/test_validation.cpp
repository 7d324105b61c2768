// Certificate and chain validation against a key store's trust: the chain
// exports over a table of OpenSSL-made chains (with `openssl verify` as the
// peer), the chain buffer as outside input, trust rules, validator handles,
// attributes and the issuer chain.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kmregistry.h"
#include "kmvalidation.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "valfixtures.h"
#include "zepkm.h"

using zepkmtest::CertSpec;
using zepkmtest::chainBuffer;
using zepkmtest::makeCert;
using zepkmtest::MemoryDataStore;
using zepkmtest::PkiKey;
using zepkmtest::TestLabel;

namespace {

// Runs chains from one fixed set of certificates through the library's C exports and compares the
// codes with a table, in part also with the openssl command. pki() makes the certificates once for
// the whole run, while each test gets a fresh StoreHandle, so a trust change in one test does not
// reach the next. Validation goes through the manager kept by the store's list entry, which each
// trust change drops. The buffer export takes the target first, the list export takes it last.
// Tests often preset the answer byte to 7, a value that is neither yes nor no, to show that the
// call wrote it.
ZEPBuffer buf(const std::string& s) { return ZEPBuffer(s.data(), s.size()); }

// A certificate with the Diffie-Hellman marker as its signature algorithm,
// its other bytes those of der.
std::string dhMarked(const std::string& der) {
    // Changes the algorithm in both places, inside the signed part and beside the signature, and
    // leaves the signature value as it was. The signed bytes now differ from those the issuer
    // signed, so the old signature cannot match.
    ZEPASNx509Certificate c(0);
    ZEPASNUtility::setDEREncoding(der.data(), der.size(), c);
    c.tbsCertificate.signature.set_value(ZEPASNOID::VALUE_DiffieHellman, ZEPASNOID_ARCS(VALUE_DiffieHellman));
    c.signatureAlgorithm.set_value(ZEPASNOID::VALUE_DiffieHellman, ZEPASNOID_ARCS(VALUE_DiffieHellman));
    ZEPBuffer out = ZEPASNUtility::getDEREncoding(c);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// The PKI of the table, made once.
struct Pki {
    // leafKey serves all the end-entity certificates. What differs between them is name, issuer,
    // validity and serial, so an unexpected result cannot come from the key.
    PkiKey rootKey, interKey, leafKey, otherRootKey, otherInterKey, noCaKey, pl0Key, subKey, forgedRootKey;
    std::string root, inter, leaf, expired, notYet, revoked, crl;
    std::string otherRoot, otherInter, otherLeaf;
    std::string noCa, underNoCa, pl0, sub, underSub, forged, dhForged, forgedRoot;
    std::string pinned, stalePinned;  // end-entity certificates a store trusts

    // Issuers come before what they sign. makeCert takes the subject's key and then the signer's,
    // so a self-signed root passes its own key twice.
    Pki() {
        root = makeCert({"Test Root", "", true}, rootKey, rootKey);
        // The fields after the CA flag are the path length (-1 for none), the start and end of
        // validity as offsets in seconds, and the serial.
        inter = makeCert({"Test Inter", "Test Root", true, -1, -86400, 86400 * 365, 2}, interKey, rootKey);
        leaf = makeCert({"Leaf", "Test Inter", false, -1, -86400, 86400 * 30, 10}, leafKey, interKey);
        // The period runs from ten days ago to one day ago; notYet has the opposite case, starting
        // in ten days.
        expired = makeCert({"Expired", "Test Inter", false, -1, -86400 * 10, -86400, 11}, leafKey, interKey);
        notYet = makeCert({"Later", "Test Inter", false, -1, 86400 * 10, 86400 * 20, 12}, leafKey, interKey);
        // Serial 66 is the one entry of the list made below, so the other certificates of this
        // issuer stay unrevoked.
        revoked = makeCert({"Revoked", "Test Inter", false, -1, -86400, 86400 * 30, 66}, leafKey, interKey);
        crl = zepkmtest::makeCrl("Test Inter", interKey, {66});
        otherRoot = makeCert({"Other Root", "", true}, otherRootKey, otherRootKey);
        otherInter = makeCert({"Other Inter", "Other Root", true, -1, -86400, 86400 * 365, 3}, otherInterKey,
                              otherRootKey);
        otherLeaf = makeCert({"Other Leaf", "Other Inter", false, -1, -86400, 86400 * 30, 13}, leafKey, otherInterKey);
        // Signs underNoCa although its CA flag is false, so that chain has good signatures and
        // fails on basic constraints alone.
        noCa = makeCert({"Not A CA", "Test Root", false, -1, -86400, 86400 * 365, 4}, noCaKey, rootKey);
        underNoCa = makeCert({"Under Not A CA", "Not A CA", false, -1, -86400, 86400 * 30, 14}, leafKey, noCaKey);
        // Path length 0 allows end entities below this CA but no further CA. sub is a CA beneath
        // it, so the path to underSub has one intermediate where none is allowed.
        pl0 = makeCert({"Path Zero", "Test Root", true, 0, -86400, 86400 * 365, 5}, pl0Key, rootKey);
        sub = makeCert({"Sub", "Path Zero", true, -1, -86400, 86400 * 365, 6}, subKey, pl0Key);
        underSub = makeCert({"Under Sub", "Sub", false, -1, -86400, 86400 * 30, 15}, leafKey, subKey);
        // The last byte of a certificate belongs to its signature value. Flipping one bit there
        // leaves the encoding readable and the signed part untouched, so what fails is the
        // signature check.
        forged = leaf;
        forged[forged.size() - 1] = static_cast<char>(forged[forged.size() - 1] ^ 0x01);
        dhForged = dhMarked(leaf);
        // Same name and serial as the stored root, another key.
        forgedRoot = makeCert({"Test Root", "", true}, forgedRootKey, forgedRootKey);
        // Both are ordinary end entities that the tests store as trusted; the second one's
        // validity ended a day ago, which shows that trust does not override the dates.
        pinned = makeCert({"Pinned", "Test Inter", false, -1, -86400, 86400 * 30, 16}, leafKey, interKey);
        stalePinned = makeCert({"Stale Pinned", "Test Inter", false, -1, -86400 * 10, -86400, 17}, leafKey, interKey);
    }
};

// Built on the first call and shared by the tests in this process. They read it only; a change
// would carry over into later tests.
Pki& pki() {
    static Pki p;
    return p;
}

// A key store in memory holding the root (trusted), the intermediate and its
// revocation list, registered under a handle.
class StoreHandle {
public:
    // withFactory false: a store without an algorithm factory of its own,
    // for which the entry keeps no manager.
    explicit StoreHandle(bool withFactory = true) {
        auto store = std::make_unique<MemoryDataStore>();
        auto factory = std::make_unique<ZEPKRYAlgorithmFactory>();
        factory->attachImpl(ZEPKRYAttachInfo::SOFTWARE());
        if (withFactory) store->setAlgorithmFactory(std::move(factory));
        // The plain pointer is taken before ownership moves on to the list entry, since the tests
        // still reach the store through it.
        m_store = store.get();
        std::unique_ptr<ZEPDataStore> owned(std::move(store));
        EXPECT_EQ(DBList_add(KMDB_KIND_OTHER, owned, &handle, ZEPSharedPtr<ZEPString>()), 0);
    }
    ~StoreHandle() { DBList_delete(handle); }

    // Inserts first and sets the trust as a second step, so even an untrusted certificate goes
    // through setTrust and drops the entry's manager.
    void addCert(const std::string& der, const std::string& label, bool trusted) {
        ASSERT_NE(m_store->insertItem(ZEPCertItem(buf(der), TestLabel(label))), 0);
        setTrust(label, trusted);
    }
    // Trust goes through the store's update, as the trust export does.
    void setTrust(const std::string& label, bool trusted) {
        auto item = m_store->getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel(label));
        ASSERT_TRUE(item);
        // updateItem takes the item as stored and the changed one, so the change is made on a
        // copy.
        ZEPCertItem changed(*item);
        changed.setTrusted(trusted);
        ASSERT_NE(m_store->updateItem(*item, changed), 0);
        // The next validation then builds a manager from the new trust. Validator handles handed
        // out before this stop working, so create a handle after the last addCert or setTrust.
        DBList_get(handle)->dropValManager();
    }
    // Unlike setTrust, this leaves the entry's manager alone; SetUp calls it before anything is
    // validated.
    void addCrl(const std::string& der) { m_store->addCrl(ZEPCrlItem(buf(der), TestLabel("crl"))); }
    MemoryDataStore& store() { return *m_store; }

    // Filled in by DBList_add. 0 is not a usable handle: the exports answer it with
    // ZEPKM_ERR_INVALID_DB_HANDLE.
    ZEPKM_DB_HANDLE handle = 0;

private:
    // Not owned, and not to be used once the entry has been deleted.
    MemoryDataStore* m_store = nullptr;
};

class Validation : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, while SetUp runs before each.
    static void SetUpTestSuite() { ASSERT_EQ(ZEPKM_Init(), 0); }
    void SetUp() override {
        db = std::make_unique<StoreHandle>();
        db->addCert(pki().root, "root", true);
        db->addCert(pki().inter, "inter", false);
        db->addCrl(pki().crl);
    }
    // Takes the chain with the target first and goes through the entry's own manager, without a
    // validator handle.
    int viaBuffer(const std::vector<std::string>& chain, unsigned char* valid) {
        const std::string b = chainBuffer(chain);
        return ZEPKM_ValidateCertChain(db->handle, reinterpret_cast<const unsigned char*>(b.data()), b.size(), valid);
    }
    std::unique_ptr<StoreHandle> db;
};

// Chain list nodes over DER strings (the last one validated).
struct CertList {
    // The nodes point at the items and the items at the caller's strings. Both vectors get their
    // full size at once so the addresses hold. The strings have to outlive the list, and a copied
    // CertList would still point into the first one.
    explicit CertList(const std::vector<std::string>& ders) : items(ders.size()), nodes(ders.size()) {
        for (size_t i = 0; i < ders.size(); ++i) {
            items[i].derCert = reinterpret_cast<unsigned char*>(const_cast<char*>(ders[i].data()));
            items[i].derCertLen = static_cast<uint32_t>(ders[i].size());
            nodes[i].item = &items[i];
            // For three certificates the links run 0, 1, 2, null, and number 2 is the target.
            nodes[i].next = i + 1 < ders.size() ? &nodes[i + 1] : nullptr;
        }
    }
    ZEPKM_CertItemList* head() { return nodes.data(); }
    std::vector<ZEPKM_CertItem> items;
    std::vector<ZEPKM_CertItemList> nodes;
};

// Trusts just the table's root. Whatever follows the target in the chain is passed as untrusted,
// including a self-signed root such as otherRoot.
bool opensslVerifies(const std::vector<std::string>& chain, bool withCrl) {
    zepkmtest::TempDir dir;
    zepkmtest::writeFile(dir.file("root.pem"), zepkmtest::certPem({pki().root}));
    zepkmtest::writeFile(dir.file("target.pem"), zepkmtest::certPem({chain.front()}));
    std::string cmd = "openssl verify -CAfile " + dir.file("root.pem");
    if (chain.size() > 1) {
        zepkmtest::writeFile(dir.file("more.pem"),
                             zepkmtest::certPem(std::vector<std::string>(chain.begin() + 1, chain.end())));
        cmd += " -untrusted " + dir.file("more.pem");
    }
    // -crl_check looks up a list for the target alone. Checking the whole path would also need a
    // list from the root, and the Pki has none.
    if (withCrl) {
        zepkmtest::writeFile(dir.file("crl.pem"), zepkmtest::crlPem({pki().crl}));
        cmd += " -crl_check -CRLfile " + dir.file("crl.pem");
    }
    return zepkmtest::run(cmd + " " + dir.file("target.pem") + " >/dev/null 2>&1") == 0;
}

TEST_F(Validation, ChainTableThroughBothExportsAgreesWithOpensslVerify) {
    ASSERT_EQ(zepkmtest::run("openssl version >/dev/null 2>&1"), 0) << "openssl is needed";
    const Pki& p = pki();
    struct Row {
        const char* name;
        std::vector<std::string> chain;  // target first
        // The code both exports have to return. openssl is compared on yes or no only, since its
        // error codes are its own.
        int code;
        // Whether openssl gets the revocation list; the store holds it in every row.
        bool crl;
    };
    const std::vector<Row> rows = {
        {"good", {p.leaf, p.inter}, 0, false},
        {"expired", {p.expired, p.inter}, ZEPKM_ERR_VALIDATION_KEY_VALIDITY, false},
        {"not yet valid", {p.notYet, p.inter}, ZEPKM_ERR_VALIDATION_KEY_VALIDITY, false},
        {"unknown issuer", {p.otherLeaf}, ZEPKM_ERR_INVALID_CERT_CHAIN, false},
        {"forged signature", {p.forged, p.inter}, ZEPKM_ERR_VALIDATION_KEY_SIGNATURE, false},
        {"untrusted root passed in", {p.otherLeaf, p.otherInter, p.otherRoot}, ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED, false},
        {"CA:FALSE intermediate", {p.underNoCa, p.noCa}, ZEPKM_ERR_VALIDATION_KEY_BASIC_CONSTRAINTS, false},
        {"pathLen exceeded", {p.underSub, p.sub, p.pl0}, ZEPKM_ERR_VALIDATION_KEY_BASIC_CONSTRAINTS, false},
        {"revoked", {p.revoked, p.inter}, ZEPKM_ERR_CERT_REVOKED, true},
        {"Diffie-Hellman-marked forgery", {p.dhForged, p.inter}, ZEPKM_ERR_VALIDATION_KEY_SIGNATURE, false},
        {"trusted end entity as the target", {p.pinned, p.inter}, 0, false},
    };
    // Added before the validator is made, because adding a certificate drops the manager behind
    // the handle.
    db->addCert(p.pinned, "pinned", true);
    ZEPKM_CERTVAL_HANDLE validator = nullptr;
    // 3 asks for both validators, PKIX (2) and X.509 (1).
    ASSERT_EQ(ZEPKM_CreateCertChainValidator(db->handle, 3, &validator), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unsigned char valid = 7;
        EXPECT_EQ(viaBuffer(row.chain, &valid), row.code);
        EXPECT_EQ(valid, row.code == 0 ? 1 : 0);

        // The list export wants the target last, so {leaf, inter} becomes {inter, leaf}. The
        // reversed copy is a named variable because CertList points into its strings.
        std::vector<std::string> listed(row.chain.rbegin(), row.chain.rend());
        CertList list(listed);
        valid = 7;
        EXPECT_EQ(ZEPKM_ValidateCertChainList(validator, list.head(), &valid), row.code);
        EXPECT_EQ(valid, row.code == 0 ? 1 : 0);

        // openssl knows nothing of the store's trust in pinned; it accepts that row through the
        // intermediate and the root.
        EXPECT_EQ(opensslVerifies(row.chain, row.crl), row.code == 0);
    }
}

// Signed parts that are not DER: a BOOLEAN TRUE written 01 reads, and its
// signature does not verify (the bytes received are checked, and they are not
// DER); an indefinite length on the signed part is refused when read.
TEST_F(Validation, SignedPartsNotInDERDoNotVerify) {
    const std::string& leaf = pki().leaf;
    std::string boolean = leaf;
    const size_t criticalAt = boolean.find(std::string("\x01\x01\xff", 3));
    ASSERT_NE(criticalAt, std::string::npos);
    // BER reads any non-zero octet as TRUE, DER allows FF alone. The value and all lengths stay
    // the same; just the encoding stops being DER.
    boolean[criticalAt + 2] = '\x01';

    // 30 82 LL LL 30 82 TT TT ...: the signed part's two length octets give
    // way to the indefinite form and its end-of-contents mark, so the outer
    // length stays.
    ASSERT_EQ(leaf.substr(0, 2), std::string("\x30\x82", 2));
    // Both headers must have the four-byte form 30 82 LL LL, since the offsets below count on it:
    // the signed part's header at 4, its length at 6 and 7, its content from 8.
    ASSERT_EQ(leaf.substr(4, 2), std::string("\x30\x82", 2));
    // The two octets are read high byte first: 01 C2 gives 256 + 194 = 450.
    const size_t tbsLength = (static_cast<unsigned char>(leaf[6]) << 8) | static_cast<unsigned char>(leaf[7]);
    // The header shrinks from four bytes to two and two zero bytes follow the content, so the
    // total is unchanged and the outer header still fits.
    const std::string indefinite = leaf.substr(0, 4) + std::string("\x30\x80", 2) + leaf.substr(8, tbsLength) +
                                   std::string(2, '\0') + leaf.substr(8 + tbsLength);
    ASSERT_EQ(indefinite.size(), leaf.size());

    // The first row is the control: the untouched leaf passes, so the other two fail because of
    // the bytes changed. The der members are references to the strings above.
    const struct {
        const char* name;
        const std::string& der;
        int code;
    } rows[] = {
        {"as made", leaf, 0},
        {"BOOLEAN TRUE as 01", boolean, ZEPKM_ERR_VALIDATION_KEY_SIGNATURE},
        {"indefinite signed part", indefinite, ZEPKM_ERR_ASN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        unsigned char valid = 7;
        EXPECT_EQ(viaBuffer({row.der, pki().inter}, &valid), row.code);
        EXPECT_EQ(valid, row.code == 0 ? 1 : 0);
        EXPECT_EQ(opensslVerifies({row.der, pki().inter}, false), row.code == 0);
    }
}

TEST_F(Validation, ChainBufferIsReadWithinItsLength) {
    // A valid buffer of two entries; the rows below cut it, extend it or lie about its length.
    const std::string good = chainBuffer({pki().leaf, pki().inter});
    struct Row {
        const char* name;
        std::string bytes;
        // UINT64_MAX is a marker of this table and is not passed on, while 0 and 2 to the 63rd
        // reach the export as they are.
        uint64_t length;  // UINT64_MAX: the bytes' size
        int code;
    };
    // Each refused row breaks one rule. Cutting the last byte, for instance, leaves the second
    // entry announcing one byte more than remains.
    const std::vector<Row> rows = {
        {"fewer than 3 bytes", std::string("\x00\x01", 2), UINT64_MAX, ZEPKM_ERR_PARAMETER},
        {"an entry of length 0", std::string("\x00\x00\x00", 3), UINT64_MAX, ZEPKM_ERR_PARAMETER},
        {"an entry past the end", good.substr(0, good.size() - 1), UINT64_MAX, ZEPKM_ERR_PARAMETER},
        {"bytes left after the entries", good + std::string("\x00\x05", 2), UINT64_MAX, ZEPKM_ERR_PARAMETER},
        {"a length the buffer does not have", good, uint64_t{1} << 63, ZEPKM_ERR_PARAMETER},
        {"length 0", good, 0, ZEPKM_ERR_NULL_PARAMETER},
        {"the whole buffer", good, UINT64_MAX, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Exactly the bytes given, so that a read past them is caught by the sanitizers.
        std::vector<unsigned char> exact(row.bytes.begin(), row.bytes.end());
        unsigned char valid = 7;
        const uint64_t length = row.length == UINT64_MAX ? exact.size() : row.length;
        EXPECT_EQ(ZEPKM_ValidateCertChain(db->handle, exact.data(), length, &valid), row.code);
        EXPECT_EQ(valid, row.code == 0 ? 1 : 0);
    }
    unsigned char valid = 7;
    // A null buffer is refused whatever length comes with it, and the answer byte is still set to
    // 0.
    EXPECT_EQ(ZEPKM_ValidateCertChain(db->handle, nullptr, 10, &valid), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(valid, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(good.data());
    EXPECT_EQ(ZEPKM_ValidateCertChain(0, bytes, good.size(), &valid), ZEPKM_ERR_INVALID_DB_HANDLE);
    // Without a place for the answer the call is refused, even though the chain itself is good.
    EXPECT_EQ(ZEPKM_ValidateCertChain(db->handle, bytes, good.size(), nullptr), ZEPKM_ERR_NULL_PARAMETER);
}

TEST_F(Validation, SelfSignedTargetsStandOnlyAsTheStoredTrustedCertificate) {
    unsigned char valid = 7;
    EXPECT_EQ(viaBuffer({pki().root}, &valid), 0);
    EXPECT_EQ(valid, 1);
    // Same issuer, subject and serial as the stored root, another key.
    EXPECT_EQ(viaBuffer({pki().forgedRoot}, &valid), ZEPKM_ERR_VALIDATION_KEY_ROOT_KEY_NOT_TRUSTED);
    EXPECT_EQ(valid, 0);
    // The certificate stays in the store and loses just its trust, so the next check shows that
    // being stored is not enough.
    db->setTrust("root", false);
    EXPECT_EQ(viaBuffer({pki().root}, &valid), ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED);
    EXPECT_EQ(valid, 0);
    // Nothing else anchors now, though the store holds the self-signed root.
    EXPECT_EQ(viaBuffer({pki().leaf, pki().inter}, &valid), ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED);
}

TEST_F(Validation, TrustedCertificatesAnchorWhetherSelfSignedOrNot) {
    // This store holds no root at all, so the path can end nowhere but at the intermediate.
    StoreHandle other;
    other.addCert(pki().inter, "inter", true);
    unsigned char valid = 0;
    const std::string b = chainBuffer({pki().leaf});
    EXPECT_EQ(ZEPKM_ValidateCertChain(other.handle, reinterpret_cast<const unsigned char*>(b.data()), b.size(), &valid),
              0);
    EXPECT_EQ(valid, 1);
    // Without that trust the path stops at a certificate whose issuer is not found. That gives a
    // chain error, not the untrusted-root error of a path that reaches a self-signed certificate.
    other.setTrust("inter", false);
    EXPECT_EQ(ZEPKM_ValidateCertChain(other.handle, reinterpret_cast<const unsigned char*>(b.data()), b.size(), &valid),
              ZEPKM_ERR_INVALID_CERT_CHAIN);
}

// A trusted certificate validated itself is valid within its validity,
// whether it is a CA or not, through every manager the library builds: the
// entry's, the fresh one with the anchor checks (issuer chains), and the
// one made for a store without an algorithm factory of its own.
TEST_F(Validation, TrustedTargetsStandOnTheirTrust) {
    const Pki& p = pki();
    // Passes false for the factory, so this store has none of its own and its entry keeps no
    // manager.
    StoreHandle bare(false);
    for (StoreHandle* h : {db.get(), &bare}) {
        // SetUp has already put the root and the intermediate into db; the second store needs them
        // added here.
        if (h == &bare) {
            h->addCert(p.root, "root", true);
            h->addCert(p.inter, "inter", false);
        }
        h->addCert(p.pinned, "pinned", true);
        h->addCert(p.stalePinned, "stale pinned", true);
        h->addCert(p.leaf, "leaf", false);
        h->addCert(p.otherRoot, "other root", false);
    }
    struct Row {
        const char* label;
        int code;
        int listCode;   // a self-issued certificate is listed without validation
        size_t listed;  // items of the key-item list: the item and its stored issuers
    };
    // leaf lists three items: itself, the intermediate and the root. pinned lists one although its
    // issuers are stored too, because the path ends at the trusted target. other root is refused
    // by validation and still listed.
    const Row rows[] = {
        {"pinned", 0, 0, 1},
        {"stale pinned", ZEPKM_ERR_VALIDATION_KEY_VALIDITY, ZEPKM_ERR_VALIDATION_KEY_VALIDITY, 0},
        {"root", 0, 0, 1},
        {"leaf", 0, 0, 3},
        {"other root", ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED, 0, 1},
    };
    for (StoreHandle* h : {db.get(), &bare}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.label) + (h == &bare ? ", store without factory" : ""));
            unsigned char valid = 7;
            EXPECT_EQ(ZEPKM_ValidateCert(h->handle, row.label, &valid), row.code);
            EXPECT_EQ(valid, row.code == 0 ? 1 : 0);
            // Starts as null, so the count below is 0 when the call fails without setting it.
            ZEPKM_KeyItemList* list = nullptr;
            EXPECT_EQ(ZEPKM_GetKeyItemListByLabel(h->handle, row.label, &list), row.listCode);
            size_t n = 0;
            for (ZEPKM_KeyItemList* node = list; node; node = node->next) ++n;
            EXPECT_EQ(n, row.listed);
            if (list && row.listed) {
                // The item asked for comes first, ahead of its issuers.
                EXPECT_STREQ(list->item->label, row.label);
            }
            ZEPKM_FreeKeyItemList(list);
        }
    }
}

TEST_F(Validation, StoredCertificateByLabel) {
    db->addCert(pki().leaf, "leaf", false);
    // Stored now but not used until the marker check at the end of the test.
    db->addCert(pki().dhForged, "dh", false);
    zepkmtest::TestIdentity requester = zepkmtest::makeIdentity("Requester");
    // A stored request carries no certificate. Its label is found, so it gets another error than a
    // label that does not exist.
    ASSERT_NE(db->store().insertItem(zepkmtest::requestItem(requester, "request")), 0);
    struct Row {
        const char* label;
        int code;
    };
    for (const Row& row : std::vector<Row>{{"leaf", 0},
                                           {"root", 0},
                                           {"request", ZEPKM_ERR_KEYREC_CERTIFICATE_NULL},
                                           {"nothing", ZEPKM_ERR_KEY_GET_BY_LABEL}}) {
        SCOPED_TRACE(row.label);
        unsigned char valid = 7;
        EXPECT_EQ(ZEPKM_ValidateCert(db->handle, row.label, &valid), row.code);
        EXPECT_EQ(valid, row.code == 0 ? 1 : 0);
    }
    unsigned char valid = 0;
    EXPECT_EQ(ZEPKM_ValidateCert(0, "leaf", &valid), ZEPKM_ERR_INVALID_DB_HANDLE);
    // A null label or answer pointer gets the handle error here, where ZEPKM_ValidateCertChain
    // reports a null parameter.
    EXPECT_EQ(ZEPKM_ValidateCert(db->handle, nullptr, &valid), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_ValidateCert(db->handle, "leaf", nullptr), ZEPKM_ERR_INVALID_DB_HANDLE);

    // The marker skip: the stored certificate is not validated and the last
    // status stays; the same bytes from outside are validated and fail.
    db->setTrust("root", true);
    // Leaves a known failure as the last status, so the check of attribute 311 below can tell
    // whether the next call replaced it.
    EXPECT_EQ(viaBuffer({pki().expired, pki().inter}, &valid), ZEPKM_ERR_VALIDATION_KEY_VALIDITY);
    EXPECT_EQ(ZEPKM_ValidateCert(db->handle, "dh", &valid), 0);
    int32_t status = 0;
    EXPECT_EQ(ZEPKM_attribute_get_numeric_value(db->handle, 311, &status), 0);
    // Still the status of the expired chain: the successful call for "dh" in between did not write
    // one.
    EXPECT_EQ(status, ZEPVAL_ERR_EXPIRED);
    EXPECT_EQ(viaBuffer({pki().dhForged, pki().inter}, &valid), ZEPKM_ERR_VALIDATION_KEY_SIGNATURE);
}

TEST_F(Validation, ValidatorHandles) {
    ZEPKM_CERTVAL_HANDLE first = nullptr, second = nullptr;
    EXPECT_EQ(ZEPKM_CreateCertChainValidator(db->handle, 3, nullptr), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(ZEPKM_CreateCertChainValidator(0, 3, &first), ZEPKM_ERR_INVALID_DB_HANDLE);
    ASSERT_EQ(ZEPKM_CreateCertChainValidator(db->handle, 3, &first), 0);
    ASSERT_EQ(ZEPKM_CreateCertChainValidator(db->handle, 2, &second), 0);
    // The entry has one manager, so a second request returns the same handle even though its flags
    // differ.
    EXPECT_EQ(first, second);

    // Issuer first, target last, as the list export expects.
    std::vector<std::string> chain{pki().inter, pki().leaf};
    CertList list(chain);
    unsigned char valid = 0;
    EXPECT_EQ(ZEPKM_ValidateCertChainList(first, list.head(), &valid), 0);
    EXPECT_EQ(valid, 1);
    // A trust change drops the validator.
    db->setTrust("inter", false);
    // inter was not trusted before either; setting its trust again is enough to drop the manager,
    // and the old handle is then refused.
    EXPECT_EQ(ZEPKM_ValidateCertChainList(first, list.head(), &valid), ZEPKM_ERR_NULL_PARAMETER);

    // Without a PKIX or X.509 bit a validator never answers valid.
    ASSERT_EQ(ZEPKM_CreateCertChainValidator(db->handle, 4, &first), 0);
    // Flag 4 selects neither validator. The preset 7 shows that the refusal still writes a 0.
    valid = 7;
    EXPECT_EQ(ZEPKM_ValidateCertChainList(first, list.head(), &valid), ZEPKM_ERR_VALIDATION);
    EXPECT_EQ(valid, 0);

    // Clears the caller's variable as well, which the next line checks.
    ZEPKM_FreeCertChainValidator(&first);
    EXPECT_EQ(first, nullptr);
    // second dates from before the trust change, so it is refused too.
    EXPECT_EQ(ZEPKM_ValidateCertChainList(second, list.head(), &valid), ZEPKM_ERR_NULL_PARAMETER);
    // Passing null is allowed and does nothing the test could notice.
    ZEPKM_FreeCertChainValidator(nullptr);

    // After the close the handle finds nothing and is left as it is.
    ASSERT_EQ(ZEPKM_CreateCertChainValidator(db->handle, 3, &first), 0);
    // The fixture's destructor deletes the same handle again when the test ends, so DBList_delete
    // has to accept a handle that is already gone.
    DBList_delete(db->handle);
    // Kept for comparison: a free that finds nothing must not clear the variable, unlike the
    // successful free above.
    ZEPKM_CERTVAL_HANDLE stale = first;
    ZEPKM_FreeCertChainValidator(&first);
    EXPECT_EQ(first, stale);
    EXPECT_EQ(ZEPKM_ValidateCertChainList(stale, list.head(), &valid), ZEPKM_ERR_NULL_PARAMETER);
}

TEST_F(Validation, Attributes) {
    unsigned char* value = nullptr;
    uint32_t length = 0;
    // Nothing has been validated yet, so these two attributes report the handle error although the
    // handle is good. 273 needs no validation and answers at once.
    EXPECT_EQ(ZEPKM_attribute_get_buffer(db->handle, 248, &value, &length), ZEPKM_ERR_INVALID_DB_HANDLE);
    EXPECT_EQ(ZEPKM_attribute_get_buffer(db->handle, 235, &value, &length), ZEPKM_ERR_INVALID_DB_HANDLE);
    ASSERT_EQ(ZEPKM_attribute_get_buffer(db->handle, 273, &value, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), length), "2.0.0.0");
    EXPECT_EQ(ZEPKM_attribute_get_buffer(db->handle, 999, &value, &length), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(ZEPKM_attribute_get_buffer(db->handle, 248, nullptr, &length), ZEPKM_ERR_NULL_PARAMETER);

    unsigned char valid = 0;
    // After a success, 248 holds the name of the root the path ended at, and 235 is empty.
    ASSERT_EQ(viaBuffer({pki().leaf, pki().inter}, &valid), 0);
    ASSERT_EQ(ZEPKM_attribute_get_buffer(db->handle, 248, &value, &length), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), length), "CN=Test Root,O=Validation Tests");
    ASSERT_EQ(ZEPKM_attribute_get_buffer(db->handle, 235, &value, &length), 0);
    EXPECT_EQ(length, 0u);

    // After a failure, 235 names the certificate that failed, here the expired target and not its
    // issuer.
    ASSERT_EQ(viaBuffer({pki().expired, pki().inter}, &valid), ZEPKM_ERR_VALIDATION_KEY_VALIDITY);
    ASSERT_EQ(ZEPKM_attribute_get_buffer(db->handle, 235, &value, &length), 0);
    EXPECT_NE(std::string(reinterpret_cast<char*>(value), length).find("CN=Expired"), std::string::npos);
    int32_t status = 0;
    EXPECT_EQ(ZEPKM_attribute_get_numeric_value(db->handle, 311, &status), 0);
    EXPECT_EQ(status, ZEPVAL_ERR_EXPIRED);
    EXPECT_EQ(ZEPKM_attribute_get_numeric_value(db->handle, 312, &status), ZEPKM_ERR_PARAMETER);

    EXPECT_EQ(ZEPKM_attribute_set_buffer(db->handle, 270, nullptr, 0), ZEPKM_ERR_NULL_PARAMETER);
    // The value is a certificate label. One that is not found is no error, while a null pointer
    // is.
    EXPECT_EQ(ZEPKM_attribute_set_buffer(db->handle, 270, "no such label", 0), 0);
    // 4000 can be set as an enum but not as a buffer; the enum shows up as a flag on the entry's
    // manager.
    EXPECT_EQ(ZEPKM_attribute_set_buffer(db->handle, 4000, "x", 1), ZEPKM_ERR_UNKNOWN);
    EXPECT_EQ(ZEPKM_attribute_set_enum(db->handle, 4000, 1), 0);
    EXPECT_TRUE(DBList_get(db->handle)->getValManager()->flag4000);
    EXPECT_EQ(ZEPKM_attribute_set_enum(db->handle, 270, 1), ZEPKM_ERR_PARAMETER);
    EXPECT_EQ(ZEPKM_attribute_set_enum(0, 4000, 1), ZEPKM_ERR_INVALID_DB_HANDLE);
    int32_t e = 0;
    // These two calls succeed even with handle 0, unlike set_enum just above.
    EXPECT_EQ(ZEPKM_attribute_get_enum(0, 1, &e), 0);
    EXPECT_EQ(e, 2);
    EXPECT_EQ(ZEPKM_attribute_set_numeric_value(0, 1, 5), 0);
}

TEST_F(Validation, InitialPolicyFromAStoredCertificate) {
    // A certificate without certificatePolicies gives no initial set.
    StoreHandle other;
    other.addCert(pki().root, "root", true);
    ZEPASNx509Certificate c(0);
    ZEPASNUtility::setDEREncoding(pki().root.data(), pki().root.size(), c);
    ZEPASNx509Extension ext(0);
    // A stored certificate without the extension and a label that does not exist give the same
    // answer, false.
    EXPECT_FALSE(ZEPUtility::FindInitialPolicyCert(ext, other.store(), "root"));
    EXPECT_FALSE(ZEPUtility::FindInitialPolicyCert(ext, other.store(), "absent"));
    // Setting the attribute still succeeds when the certificate found has no policies to give.
    EXPECT_EQ(ZEPKM_attribute_set_buffer(other.handle, 270, "root", 4), 0);
}

TEST_F(Validation, IssuerChainInChainOrder) {
    // Held for the whole test, because the issuer chain is asked of the entry and not of its
    // handle.
    DB_List::Item entry = DBList_get(db->handle);
    ZEPASNx509Certificate leaf(0);
    ZEPASNUtility::setDEREncoding(pki().leaf.data(), pki().leaf.size(), leaf);
    auto chain = KMQAX_GetIssuerChainKey(*entry, leaf);
    ASSERT_TRUE(chain);
    // The chain runs from the root down to the direct issuer and leaves out the certificate asked
    // about, so the leaf has two entries.
    ASSERT_EQ(chain->size(), 2u);
    EXPECT_EQ(chain->at(0)->getLabelAsString(), "root");
    EXPECT_EQ(chain->at(1)->getLabelAsString(), "inter");
    ZEPASNx509Certificate root(0);
    ZEPASNUtility::setDEREncoding(pki().root.data(), pki().root.size(), root);
    // A self-signed certificate has no issuers above it. The result is then empty, not an
    // exception.
    EXPECT_FALSE(KMQAX_GetIssuerChainKey(*entry, root));
    ZEPASNx509Certificate other(0);
    ZEPASNUtility::setDEREncoding(pki().otherLeaf.data(), pki().otherLeaf.size(), other);
    // Written as try and catch so the error code can be checked too. The store does not hold this
    // leaf's issuer, so the call has to throw, and reaching the next line is a failure.
    try {
        KMQAX_GetIssuerChainKey(*entry, other);
        ADD_FAILURE() << "no chain";
    } catch (const ZEPVALException& e) {
        EXPECT_EQ(e.getError(), ZEPVAL_ERR_NO_ISSUER);
    }
}

}  // namespace
