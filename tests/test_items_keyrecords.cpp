// Key-database records: a batch inserted with its default settled, the
// default and trusted flags of records, the default record of a database,
// and the small helpers over record containers and stores.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "createfixtures.h"
#include "keydbfixtures.h"
#include "kmkeydbitems.h"
#include "kmregistry.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "zepasnutility.h"
#include "zepkm.h"

using keydbtest::Credential;
using zepkmtest::TempDir;

namespace {

constexpr long TRUSTED = 1, DEFAULT = 2;

struct Keys {
    Credential a = keydbtest::makeCredential("a");
    Credential b = keydbtest::makeCredential("b");
    Credential c = keydbtest::makeCredential("c");
    Credential d = keydbtest::makeCredential("d");
    Credential e = keydbtest::makeCredential("e");
};

const Keys& keys() {
    static const Keys* k = new Keys();
    return *k;
}

// label, flags and whether the record holds a key, in the manager's order.
using Row = std::tuple<std::string, long, bool>;
using Rows = std::vector<Row>;

class KeyRecords : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEPKM_Init(), 0);
        const std::string path = dir.file("keys" + std::to_string(++made) + ".kdb");
        ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(path.c_str(), "pw", 0, 1, 0, 0, &handle), 0);
        manager = DBList_get(handle)->getKeyDb();
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override { ZEPKM_CloseKeyDb(handle); }

    // A record of the credential's certificate, with its key unless
    // withKey is false.
    std::unique_ptr<ZEPASNKeyRecord> record(const Credential& c, const std::string& label, long flags,
                                            bool withKey = true) {
        auto r = std::make_unique<ZEPASNKeyRecord>();
        keydbtest::makeKeyRecord(*r, label, c.certificate,
                                 withKey ? keydbtest::encryptKey(c.privateKeyInfo, "pw") : ZEPBuffer(), flags);
        return r;
    }
    void store(const Credential& c, const std::string& label, long flags, bool withKey = true) {
        manager->addKeyRecord(*record(c, label, flags, withKey));
    }
    Rows rows() {
        Rows out;
        std::unique_ptr<ZEPDBManager::Iterator> it(manager->getKeyRecordIterator());
        while (auto r = std::unique_ptr<ZEPASNKeyRecord>(manager->getNextKeyRecord(it.get())))
            out.emplace_back(keydbtest::labelOf(*r), keydbtest::flagsOf(*r), r->getEncryptedPrivateKeyInfo() != nullptr);
        return out;
    }
    std::string certificateUnder(const std::string& label) {
        ZEPASNLabelString key;
        key.visibleString.set_value_C(label.c_str());
        key.select(1);
        std::unique_ptr<ZEPASNKeyRecord> r(manager->getKeyRecord(ZEPDBManager::INDEX_LABEL, key));
        return r && r->getCertificate() ? ZEPASNUtility::getDEREncoding(*r->getCertificate()).toString() : "";
    }
    int insert(std::vector<std::unique_ptr<ZEPASNKeyRecord>> batch, int duplicates, int preferBatch,
               int validate = 0) {
        ZEPASNKeyRecordContainer container;
        for (auto& r : batch) container.push_back(r.release());
        return KMQAX_InsertKeyRecords(handle, container, validate, duplicates, preferBatch);
    }
    template <class... R>
    static std::vector<std::unique_ptr<ZEPASNKeyRecord>> batchOf(R... records) {
        std::vector<std::unique_ptr<ZEPASNKeyRecord>> v;
        (v.push_back(std::move(records)), ...);
        return v;
    }

    zepkmtest::QuickKeyDbs quick;
    TempDir dir;
    int made = 0;
    ZEPKM_DB_HANDLE handle = 0;
    ZEPDBManager* manager = nullptr;
};

TEST_F(KeyRecords, WhatIsRefusedBeforeAnythingIsWritten) {
    const Keys& k = keys();
    EXPECT_EQ(insert({}, 1, 1), 0);
    EXPECT_EQ(rows(), Rows{});

    ZEPASNKeyRecordContainer one;
    one.push_back(record(k.a, "a", 0).release());
    EXPECT_EQ(KMQAX_InsertKeyRecords(0, one, 0, 1, 1), ZEPKM_ERR_INVALID_DB_HANDLE);
    ZEPKM_DB_HANDLE p12 = 0;
    ASSERT_EQ(ZEPKM_CreateNewKeyDbEx(dir.file("keys.p12").c_str(), "pw", 0, 5, 0, 0, &p12), 0);
    EXPECT_EQ(KMQAX_InsertKeyRecords(p12, one, 0, 1, 1), ZEPKM_ERR_INVALID_DB_HANDLE) << "no key-database manager";
    ZEPKM_CloseKeyDb(p12);
}

TEST_F(KeyRecords, TheDefaultIsSettled) {
    struct Case {
        const char* name;
        bool oldDefault;  // the database holds "old" flagged default
        long flagsA, flagsB;
        bool bHasKey;
        int preferBatch;
        Rows expected;
    };
    // The first insertion of a batch stores every record of it, in order.
    const Case cases[] = {
        {"no default anywhere", false, 0, TRUSTED, true, 1,
         {{"a", 0, true}, {"b", TRUSTED, true}, {"c", TRUSTED, false}}},
        {"two defaults in the batch: the first in its order stays", false, DEFAULT, DEFAULT, true, 0,
         {{"a", DEFAULT, true}, {"b", 0, true}, {"c", TRUSTED, false}}},
        {"the database's default kept", true, DEFAULT, 0, true, 0,
         {{"old", DEFAULT | TRUSTED, true}, {"a", 0, true}, {"b", 0, true}, {"c", TRUSTED, false}}},
        {"the batch's first key preferred", true, DEFAULT | TRUSTED, 0, true, 1,
         {{"old", TRUSTED, true}, {"a", DEFAULT | TRUSTED, true}, {"b", 0, true}, {"c", TRUSTED, false}}},
        {"the preferred first key is not default itself", true, 0, DEFAULT, true, 1,
         {{"old", TRUSTED, true}, {"a", 0, true}, {"b", 0, true}, {"c", TRUSTED, false}}},
        {"a certificate without key never counts", false, DEFAULT, DEFAULT, false, 0,
         {{"a", DEFAULT, true}, {"b", DEFAULT, false}, {"c", TRUSTED, false}}},
    };
    const Keys& k = keys();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.oldDefault) store(k.d, "old", DEFAULT | TRUSTED);
        // Inserted from the last record to the first.
        EXPECT_EQ(insert(batchOf(record(k.a, "a", c.flagsA), record(k.b, "b", c.flagsB, c.bHasKey),
                                 record(k.c, "c", TRUSTED, false)),
                         1, c.preferBatch),
                  0);
        EXPECT_EQ(rows(), c.expected);
    }
}

TEST_F(KeyRecords, ARecordRefusedAsADuplicateIsLeftAsTheDatabaseHasIt) {
    const Keys& k = keys();
    // "a" is taken by another certificate and key, flagged default.
    store(k.e, "a", DEFAULT);
    const std::string held = certificateUnder("a");
    EXPECT_EQ(insert(batchOf(record(k.a, "a", DEFAULT), record(k.b, "b", DEFAULT)), 1, 1), 0);
    // Settling writes default bits only: the stored "a" keeps its own
    // certificate and key, and is not made the batch's default either.
    EXPECT_EQ(certificateUnder("a"), held);
    EXPECT_EQ(rows(), (Rows{{"a", 0, true}, {"b", 0, true}}));

    // Without tolerance the code is the duplicate's, and what went in stays.
    EXPECT_EQ(insert(batchOf(record(k.c, "c", 0), record(k.a, "a", 0)), 0, 0),
              ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
    EXPECT_EQ(rows(), (Rows{{"a", 0, true}, {"b", 0, true}, {"c", 0, true}}));
}

TEST_F(KeyRecords, NewRecordsWithoutToleranceAreNoDuplicatesOfThemselves) {
    const Keys& k = keys();
    EXPECT_EQ(insert(batchOf(record(k.a, "a", 0), record(k.b, "b", 0), record(k.c, "c", TRUSTED)), 0, 0), 0);
    EXPECT_EQ(rows(), (Rows{{"a", 0, true}, {"b", 0, true}, {"c", TRUSTED, true}}));
    // The same again: each was held before this call.
    EXPECT_EQ(insert(batchOf(record(k.a, "a", 0)), 0, 0), ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
    EXPECT_EQ(insert(batchOf(record(k.a, "a2", 0)), 0, 0), ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE);
    EXPECT_EQ(insert(batchOf(record(k.a, "a", 0), record(k.d, "d", 0)), 1, 0), 0);
    EXPECT_EQ(rows().size(), 4u);
}

// A root the database trusts, an intermediate CA it issued, and what they
// issued; an unknown root and its leaf.
struct Chain {
    Credential root = keydbtest::makeCredential("Chain Root");
    Credential intermediate = keydbtest::makeCredential("Chain Intermediate", &root, true);
    Credential leaf = keydbtest::makeCredential("chain leaf", &intermediate);
    Credential direct = keydbtest::makeCredential("direct leaf", &root);
    Credential stranger = keydbtest::makeCredential("Stranger Root");
    Credential strangersLeaf = keydbtest::makeCredential("stranger's leaf", &stranger);
};

const Chain& chain() {
    static const Chain* c = new Chain();
    return *c;
}

TEST_F(KeyRecords, ValidatedRecordsComeWithTheirIssuerChain) {
    const Chain& c = chain();
    store(c.root, "root", TRUSTED, false);
    // The leaf (inserted first, being last) is validated with the batch's
    // intermediate helping; the intermediate goes in ahead of it.
    EXPECT_EQ(insert(batchOf(record(c.intermediate, "intermediate", 0, false), record(c.leaf, "leaf", 0),
                             record(c.direct, "direct", 0)),
                     0, 0, 1),
              0);
    EXPECT_EQ(rows(), (Rows{{"root", TRUSTED, false}, {"direct", 0, true}, {"intermediate", 0, false},
                            {"leaf", 0, true}}));

    // Records that do not validate go nowhere: a leaf of a root the database
    // does not hold, and that root itself (validated alone, it has no
    // anchor).
    EXPECT_EQ(insert(batchOf(record(c.strangersLeaf, "stranger's leaf", 0)), 1, 0, 1), ZEPKM_ERR_INVALID_CERT_CHAIN);
    EXPECT_EQ(insert(batchOf(record(c.stranger, "stranger", 0, false)), 1, 0, 1), ZEPKM_ERR_CERT_ROOT_NOT_TRUSTED);
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(certificateUnder("stranger's leaf"), "");
    // The root the database trusts validates as itself, and a batch that
    // carries it again goes in (its duplicate tolerated).
    EXPECT_EQ(insert(batchOf(record(c.root, "root", TRUSTED, false), record(c.direct, "direct again", 0)), 1, 0, 1),
              0);
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(KeyRecords, IssuerChainsOfRecords) {
    const Chain& c = chain();
    store(c.root, "root", TRUSTED, false);
    store(c.intermediate, "intermediate", 0, false);
    auto leaf = record(c.leaf, "leaf", 0);
    std::unique_ptr<ZEPASNKeyRecordContainer> found = KMQAX_GetIssuerChain(manager, *leaf, nullptr);
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ(keydbtest::labelOf(*(*found)[0]), "root");
    EXPECT_EQ(keydbtest::labelOf(*(*found)[1]), "intermediate");
    EXPECT_EQ(KMQAX_GetIssuerChain(manager, *record(c.root, "again", 0), nullptr), nullptr) << "self-issued";

    std::unique_ptr<ZEPVALManager> withSources = KMQAX_MakeZEPVALManager(manager);
    std::unique_ptr<ZEPVALManager> without = KMQAX_MakeZEPVALManager(nullptr);
    ASSERT_TRUE(withSources && without);
    ZEPASNx509Certificate certificate;
    ZEPASNUtility::setDEREncoding(c.leaf.certificate, certificate);
    EXPECT_EQ(withSources->validateCertificate(certificate, nullptr), 0);
    EXPECT_NE(without->validateCertificate(certificate, nullptr), 0);
}

TEST_F(KeyRecords, FlagsAndTheDefaultRecordOfADatabase) {
    const Keys& k = keys();
    struct Case {
        long flags;
        bool withKey;
        bool isDefault, isTrusted;
    };
    const Case cases[] = {{3, false, false, true}, {2, true, true, false}, {3, true, true, true}, {0, true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + (c.withKey ? " with key" : " without key"));
        auto r = record(k.a, "a", c.flags, c.withKey);
        EXPECT_EQ(KMQAX_IsEncryptedPrivateKeyInfoPresent(*r), c.withKey);
        EXPECT_EQ(KMQAX_GetIsDefault(*r), c.isDefault);
        EXPECT_EQ(KMQAX_GetIsTrusted(*r), c.isTrusted);
    }

    ZEPASNUTF8String label(0);
    ASSERT_EQ(label.set_value_UTF8("unchanged"), 0);
    EXPECT_EQ(KMQAX_KeyDbGetDefaultKeyRec(manager), nullptr);
    KMQAX_KeyDbGetDefaultKeyRecLabel(manager, label);
    EXPECT_EQ(ZEPASNUtility::getAsString(label), "unchanged");

    // A certificate flagged default without its key is no default record;
    // of two defaults, the first in the manager's order.
    store(k.a, "cert only", DEFAULT, false);
    store(k.b, "first", DEFAULT);
    store(k.c, "second", DEFAULT);
    std::unique_ptr<ZEPASNKeyRecord> found = KMQAX_KeyDbGetDefaultKeyRec(manager);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(keydbtest::labelOf(*found), "first");
    KMQAX_KeyDbGetDefaultKeyRecLabel(manager, label);
    EXPECT_EQ(ZEPASNUtility::getAsString(label), "first");
}

TEST(KeyRecordHelpers, CertificatesOfAContainerAndTheFirstKeyOfAStore) {
    const Keys& k = keys();
    ZEPASNKeyRecordContainer records;
    auto add = [&](const Credential& c, bool withKey) {
        auto r = std::make_unique<ZEPASNKeyRecord>();
        keydbtest::makeKeyRecord(*r, c.commonName, c.certificate,
                                 withKey ? keydbtest::encryptKey(c.privateKeyInfo, "pw") : ZEPBuffer());
        records.push_back(r.release());
    };
    add(k.a, true);
    records.push_back(nullptr);
    add(k.b, false);
    ZEPASNCertificateContainer certificates;
    KMQAX_GetCertificateContainer(records, certificates);
    ASSERT_EQ(certificates.size(), 2u);
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(*certificates[0]).toString(), k.a.certificate.toString());
    EXPECT_EQ(ZEPASNUtility::getDEREncoding(*certificates[1]).toString(), k.b.certificate.toString());

    zepkmtest::MemoryDataStore store;
    EXPECT_EQ(KKMQAX_GetFirstKeyCertItem(&store), nullptr);
    store.insertItem(zepkmtest::keyCertItem(zepkmtest::makeIdentity("first"), "first"));
    store.insertItem(zepkmtest::keyCertItem(zepkmtest::makeIdentity("second"), "second"));
    std::unique_ptr<ZEPKeyCertItem> first = KKMQAX_GetFirstKeyCertItem(&store);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getLabelAsString(), "first");
}

}  // namespace
