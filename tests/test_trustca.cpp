// The default trusted CA certificates going into stores: the rows valid
// today (from the manifest and the clock), a second run adding nothing, a
// foreign certificate under a row's label, single certificates, and one
// write of a PKCS #12 store for a whole set.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "createfixtures.h"
#include "kmcreate.h"
#include "kmkeydb.h"
#include "kmp12store.h"
#include "kmregistry.h"
#include "kmtrustca.h"
#include "memorystore.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepasnutility.h"
#include "zepkmtrustca.h"
#include "zepp12file.h"
#include "zeptrace.h"

using zepkmtest::TempDir;
using zepkmtest::TestLabel;
using zepkmtest::trustCAManifest;
using zepkmtest::TrustCARow;

namespace {

// The fixture runs ZEPKM_Init before each test. A failed ASSERT in SetUp keeps the test body from
// running, so no test works on an uninitialized library.
class TrustCA : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
    zepkmtest::QuickKeyDbs quick;
};

// label -> DER of the certificate items of a store, with their trust.
struct Stored {
    std::map<std::string, std::string> der;
    // Counts items rather than labels, so an item whose map entry is later replaced by one with
    // the same label still counts here.
    size_t untrusted = 0;
};
// Walks the iterator until it yields null. The map is keyed by label, so der.size() is the number
// of distinct labels, not of items.
Stored storedCerts(ZEPDataStore& store) {
    Stored out;
    auto it = store.createCertIterator();
    while (auto item = store.getNextCertItem(*it)) {
        out.der[item->getLabelAsString()] = item->getCertificateDER().toString();
        if (!item->isTrusted()) ++out.untrusted;
    }
    return out;
}

// Reads the clock once, so one instant decides for the whole set. The manifest's order is kept,
// which the foreign certificate test needs when it picks a row by index.
std::vector<TrustCARow> validToday(int set) {
    std::vector<TrustCARow> rows;
    const time_t now = std::time(nullptr);
    for (const TrustCARow& r : trustCAManifest(set))
        if (r.validAt(now)) rows.push_back(r);
    return rows;
}

// Searching with rfind from position 0 can only match at the start of a text, so "expired:x"
// counts for the prefix "expired:" and "not expired:x" does not. Each comparison adds 0 or 1.
size_t count(const std::vector<std::string>& texts, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& t : texts) n += t.rfind(prefix, 0) == 0;
    return n;
}

// A handle of a new key database held in memory, without default CAs.
ZEPKM_DB_HANDLE memoryKeyDb() {
    ZEPKM_DB_HANDLE handle = 0;
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the caller goes on with whatever the handle holds. The caller closes the handle.
    EXPECT_EQ(KMQAX_CreateNewKeyDb("pw", 0, &handle, 0), 0);
    return handle;
}

TEST_F(TrustCA, TheRowsValidTodayGoInOnceAsTrustedCertificates) {
    for (int set : {1, 2}) {
        SCOPED_TRACE("set " + std::to_string(set));
        const std::vector<TrustCARow> all = trustCAManifest(set);
        const std::vector<TrustCARow> valid = validToday(set);
        // With no valid row the loops below would check nothing and the test would prove little.
        ASSERT_FALSE(valid.empty());
        // Each set gets its own database, so the counts below start from an empty store.
        const ZEPKM_DB_HANDLE handle = memoryKeyDb();
        ZEPDataStore& store = *DBList_get(handle)->getDataStore();

        zepkmtest::TraceCapture first;
        ASSERT_EQ(KMQAX_InsertDefaultTrustCACert(&store, set), 0);
        const Stored stored = storedCerts(store);
        // Equal sizes, together with every valid label being found below, mean that no other label
        // went in.
        EXPECT_EQ(stored.der.size(), valid.size());
        EXPECT_EQ(stored.untrusted, 0u);
        for (const TrustCARow& r : valid) {
            ASSERT_EQ(stored.der.count(r.label), 1u) << r.label;
            EXPECT_EQ(stored.der.at(r.label), r.der) << r.label;
        }
        const auto texts = first.texts(ZEPTrace::LEVEL_INFO);
        // Rows that are not valid today must each leave one trace: with 10 rows of which 8 are
        // valid, 2 texts are expected. The loop below then ties each of them to its label.
        EXPECT_EQ(count(texts, "expired:"), all.size() - valid.size());
        for (const TrustCARow& r : all) {
            if (!r.validAt(std::time(nullptr))) {
                EXPECT_EQ(count(texts, "expired:" + r.label), 1u) << r.label;
            }
        }

        // The second run finds every row in place.
        zepkmtest::TraceCapture second;
        ASSERT_EQ(KMQAX_InsertDefaultTrustCACert(&store, set), 0);
        // Compares whole maps, so a replaced certificate would show up as well as an added or lost
        // one.
        EXPECT_EQ(storedCerts(store).der, stored.der);
        // Only rows stored by the first run can be duplicates, hence the number of valid rows and
        // not of all rows.
        EXPECT_EQ(count(second.texts(ZEPTrace::LEVEL_INFO), "Ignoring a duplicate CA Cert"), valid.size());
        EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);
    }
}

TEST_F(TrustCA, OnlySetsOneAndTwo) {
    zepkmtest::MemoryDataStore store;
    // Takes the neighbours on both sides of the accepted range and a negative number.
    for (int set : {0, 3, -1}) EXPECT_EQ(KMQAX_InsertDefaultTrustCACert(&store, set), ZEPKM_ERR_PARAMETER) << set;
    // A refused set number must leave the store untouched.
    EXPECT_EQ(store.itemCount(), 0u);
    EXPECT_EQ(KMQAX_InsertDefaultTrustCACert(nullptr, 1), ZEPKM_ERR_NULL_PARAMETER);
}

TEST_F(TrustCA, AForeignCertificateUnderARowsLabelStopsTheSet) {
    const std::vector<TrustCARow> valid = validToday(1);
    // Index 2 is used below, so three valid rows are the minimum.
    ASSERT_GE(valid.size(), 3u);
    const size_t stop = 2;  // the third valid row
    const std::string label = valid[stop].label;

    // A key database in memory, and a PKCS #12 file, which still gets its
    // one write.
    TempDir dir;
    ZEPKM_DB_HANDLE handles[2] = {memoryKeyDb(), 0};
    ASSERT_EQ(KMQAX_CreateNewKeyDb(dir.file("cas.p12").c_str(), "pw", 0, 1, 0, 0, &handles[1]), 0);
    for (ZEPKM_DB_HANDLE handle : handles) {
        ZEPDataStore& store = *DBList_get(handle)->getDataStore();
        SCOPED_TRACE(store.getInstanceName());
        const zepkmtest::TestIdentity foreign = zepkmtest::makeIdentity("foreign");
        // Here insertItem reports success with a nonzero value, unlike the KMQAX functions, where
        // 0 is success.
        ASSERT_NE(store.insertItem(zepkmtest::certItem(foreign, label)), 0);
        // Taken after the foreign certificate went in, so that insert's own writing is not
        // counted.
        const unsigned long writes = ZEPP12File::writeCountForTest();
        EXPECT_EQ(KMQAX_InsertDefaultTrustCACert(&store, 1), ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
        // The cast below is to a reference and would throw for any other store type, so the name
        // is checked first.
        if (store.getInstanceName() == "ZEPP12DataStore") {
            EXPECT_EQ(ZEPP12File::writeCountForTest() - writes, 1u);
            // Automatic commit has to be on again even though the run ended with an error.
            EXPECT_TRUE(dynamic_cast<ZEPP12DataStore&>(store).getImpl()->autoCommit);
        }
        const Stored stored = storedCerts(store);
        // The two rows ahead of the taken label plus the foreign certificate make 3; rows after
        // the stop must be absent.
        EXPECT_EQ(stored.der.size(), stop + 1);
        for (size_t i = 0; i < stop; ++i) EXPECT_EQ(stored.der.count(valid[i].label), 1u) << valid[i].label;
        // The certificate already under the label stays and is not replaced by the row's own.
        EXPECT_EQ(stored.der.at(label), foreign.certificateDer.toString());
        EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);
    }
    // What the PKCS #12 file holds is what was committed.
    ZEPKM_DB_HANDLE reopened = 0;
    ASSERT_EQ(KMQAX_OpenKeyDb(dir.file("cas.p12").c_str(), "pw", 1, "rw", &reopened), 0);
    EXPECT_EQ(storedCerts(*DBList_get(reopened)->getDataStore()).der.size(), stop + 1);
    EXPECT_EQ(KMQAX_CloseKeyDb(reopened), 0);
}

TEST_F(TrustCA, APKCS12StoreIsWrittenOnceForTheWholeSet) {
    TempDir dir;
    const std::string path = dir.file("cas.p12");
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(KMQAX_CreateNewKeyDb(path.c_str(), "pw", 0, 9, 0, 0, &handle), 0);
    ZEPDataStore& store = *DBList_get(handle)->getDataStore();
    // The tests compare differences of this counter, never its absolute value, since earlier work
    // also adds to it.
    const unsigned long writes = ZEPP12File::writeCountForTest();
    ASSERT_EQ(KMQAX_InsertDefaultTrustCACert(&store, 2), 0);
    EXPECT_EQ(ZEPP12File::writeCountForTest() - writes, 1u);
    EXPECT_TRUE(dynamic_cast<ZEPP12DataStore&>(store).getImpl()->autoCommit);
    // Nothing new: the contents are not written again.
    ASSERT_EQ(KMQAX_InsertDefaultTrustCACert(&store, 2), 0);
    // Still measured from the first baseline, so 1 means that the second run added no write.
    EXPECT_EQ(ZEPP12File::writeCountForTest() - writes, 1u);
    EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);

    // Read-only, the store is the duplicate-suppressing wrapper: it refuses
    // the rows and nothing is written.
    ASSERT_EQ(KMQAX_OpenKeyDb(path.c_str(), "pw", 1, "ro", &handle), 0);
    ZEPDataStore& readOnly = *DBList_get(handle)->getDataStore();
    EXPECT_EQ(readOnly.getInstanceName(), "ZEPDataStore_nodupCerts");
    // The handle was closed and the file opened again, so this counts what the single write put on
    // disk.
    EXPECT_EQ(storedCerts(readOnly).der.size(), validToday(2).size());
    const unsigned long before = ZEPP12File::writeCountForTest();
    EXPECT_EQ(KMQAX_InsertDefaultTrustCACert(&readOnly, 1), ZEPKM_ERR_DATABASE_WRITE);
    EXPECT_EQ(ZEPP12File::writeCountForTest(), before);
    EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);
}

// A store that answers every certificate insert with 0.
class RefusingStore : public zepkmtest::MemoryDataStore {
public:
    using MemoryDataStore::insertItem;
    // The using declaration above keeps the other insertItem overloads visible, which this
    // override would otherwise hide. Everything except certificate inserts behaves as in the base
    // class.
    int insertItem(const ZEPCertItem&) override { return 0; }
};

TEST_F(TrustCA, OneCertificate) {
    zepkmtest::MemoryDataStore store;
    // The offsets are seconds around the present: valid since a minute ago and for another hour,
    // which leaves room for a slow run.
    const ZEPBuffer current = zepkmtest::certificateValidFor("current", -60, 3600);
    struct Case {
        const char* what;
        ZEPBuffer der;
        const char* label;
        int result;
        // Tells whether an item is found under the label after the call, not whether this call
        // added it. The certificate under a taken label fails and still has true here, because the
        // first case's item is found.
        bool stored;
    } cases[] = {
        {"valid", current, "current", 0, true},
        {"the same again", current, "current", 0, true},
        {"expired", zepkmtest::certificateValidFor("old", -7200, -3600), "old", 0, false},
        {"not valid yet", zepkmtest::certificateValidFor("new", 3600, 7200), "new", 0, false},
        {"another under a taken label", zepkmtest::certificateValidFor("other", -60, 3600), "current",
         ZEPKM_ERR_DATABASE_DUPLICATE_KEY_LABEL, true},
        {"the same under another label", current, "second label", ZEPKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE,
         false},
        {"not a certificate", ZEPBuffer(std::string_view("\x30\x03\x02\x01\x01")), "junk", ZEPKM_ERR_ASN, false},
    };
    // The cases share one store and depend on their order: the repeated, taken label and second
    // label cases all need the first one's certificate in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KMQAX_InsertCACertToKeyDb(&store, c.der.data(), unsigned(c.der.size()), c.label), c.result);
        std::unique_ptr<ZEPCertItem> item = store.getItem(ZEPDataStore::CERT_INDEX_LABEL, TestLabel(c.label));
        EXPECT_EQ(item != nullptr, c.stored);
        if (item) {
            EXPECT_TRUE(item->isTrusted());
        }
    }
    // Of the seven calls only the first adds an item; the two skipped for their dates return 0 as
    // well but store nothing.
    EXPECT_EQ(store.itemCount(), 1u);
    EXPECT_EQ(KMQAX_InsertCACertToKeyDb(nullptr, current.data(), unsigned(current.size()), "x"),
              ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_InsertCACertToKeyDb(&store, current.data(), unsigned(current.size()), nullptr),
              ZEPKM_ERR_NULL_PARAMETER);

    // An insert answered with 0 is not taken as stored.
    RefusingStore refusing;
    EXPECT_EQ(KMQAX_InsertCACertToKeyDb(&refusing, current.data(), unsigned(current.size()), "current"),
              ZEPKM_ERR_DATABASE);
    // The error of a single insert also ends the run over a whole set and is passed on unchanged.
    EXPECT_EQ(KMQAX_InsertDefaultTrustCACert(&refusing, 2), ZEPKM_ERR_DATABASE);
}

}  // namespace
