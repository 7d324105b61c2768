// The key-database engine: round trips, errors, uniqueness, sharing,
// password change and expiry, the in-memory form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <filesystem>
#include <set>

#include "keydbtestindexer.h"
#include "testsupport.h"
#include "zepdbconnection.h"
#include "zepexception.h"
#include "zepkryfactory.h"

using namespace zepkmtest;
namespace fs = std::filesystem;

namespace {

// Short names for the three tables. The dumps below are indexed by table number: 1 for keys, 2 for
// requests, 3 for revocation lists.
constexpr ZEPDBTable KEYS = ZEPDBTable::KEYS;
constexpr ZEPDBTable REQS = ZEPDBTable::REQUESTS;
constexpr ZEPDBTable CRLS = ZEPDBTable::CRLS;

// Runs body in a child process: true when it ran there to its end without
// raising.
template <class F>
bool succeedsInAnotherProcess(F&& body) {
    // Just an exception or an abnormal end tells the parent of a failure. A failed EXPECT inside
    // body would not change the result, so bodies should raise instead.
    const pid_t child = ::fork();
    if (child < 0) return false;
    // The child leaves through _exit, so it runs neither the destructors of the parent's objects,
    // such as the one for the temporary folder, nor the rest of the test program.
    if (child == 0) {
        // Failure is assumed until body has returned, so an exception caught below leaves 1 as the
        // exit status.
        int rc = 1;
        try {
            body();
            rc = 0;
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    // A child killed by a signal counts as a failure too, because WIFEXITED is false for it.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fixture that gives each test an empty folder and one set of file names. create and open share
// those names and the same options, so a connection made by one can be followed by the other on
// the same database.
class KeyDbEngine : public ::testing::Test {
protected:
    std::unique_ptr<ZEPDBConnection> create(const std::string& pw = "secret") {
        return ZEPDBConnection::create(files, password(pw), keyDbOptions());
    }
    std::unique_ptr<ZEPDBConnection> open(const std::string& pw = "secret", bool readOnly = false) {
        return ZEPDBConnection::open(files, password(pw), readOnly, keyDbOptions());
    }
    // The file names in the folder, sorted, each followed by a blank.
    std::string folderListing() const {
        // The set sorts the names, since a directory is listed in no fixed order. A new database
        // gives "keys.crl keys.kdb keys.rdb " and an empty folder gives an empty string.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
        std::string out;
        for (const std::string& n : names) out += n + " ";
        return out;
    }

    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    ZEPDBFileNames files = keyDbFiles(dir.path());
};

std::string text(const ZEPDBRecord& r) { return r.der.toString(); }

TEST_F(KeyDbEngine, RecordsRoundTripThroughTheFilesInInsertionOrder) {
    uint64_t a, b, c, req, crl;
    {
        auto db = create();
        EXPECT_EQ(db->getFormat(), 6);
        // Test records are plain text, with fields as name=value parted by semicolons, which the
        // test indexer reads for labels and unique keys.
        a = db->add(KEYS, bytes("label=a;cert=A;key=enc(secret:1)"));
        b = db->add(KEYS, bytes("label=b;cert=B"));
        c = db->add(KEYS, bytes("label=c;ias=C"));
        req = db->add(REQS, bytes("label=r;key=enc(secret:2)"));
        crl = db->add(CRLS, bytes("label=l;ucrl=L"));
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
        // A request gets a higher id than the key records before it, so ids rise across the tables
        // and do not start anew in each.
        EXPECT_LT(c, req);
        // An update keeps the record's id, so a still names the record after its content has
        // changed.
        db->update(KEYS, a, bytes("label=a;cert=A2;key=enc(secret:1)"));
        db->remove(KEYS, b);
    }
    // Both ways of opening must load the same content, since reading does not depend on the right
    // to write.
    for (bool readOnly : {true, false}) {
        auto db = open("secret", readOnly);
        KeyDbDump d = dumpKeyDb(*db);
        EXPECT_EQ(d[1], (std::map<uint64_t, std::string>{{a, "label=a;cert=A2;key=enc(secret:1)"},
                                                         {c, "label=c;ias=C"}}));
        EXPECT_EQ(d[2], (std::map<uint64_t, std::string>{{req, "label=r;key=enc(secret:2)"}}));
        EXPECT_EQ(d[3], (std::map<uint64_t, std::string>{{crl, "label=l;ucrl=L"}}));

        ZEPDBRecord r;
        ASSERT_TRUE(db->getByLabel(KEYS, "c", r));
        EXPECT_EQ(r.id, c);
        ASSERT_TRUE(db->getByKey(KEYS, {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPBuffer("A2")}, r));
        EXPECT_EQ(r.id, a);
        // The update replaced A with A2, so the old certificate must no longer lead to the record.
        EXPECT_FALSE(db->getByKey(KEYS, {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPBuffer("A")}, r));
        EXPECT_FALSE(db->getByLabel(KEYS, "b", r)) << "deleted";
        EXPECT_FALSE(db->getByLabel(KEYS, "r", r)) << "a request label is not a key record";
        ASSERT_TRUE(db->getByLabel(REQS, "r", r));
        ASSERT_TRUE(db->getById(CRLS, crl, r));
        EXPECT_EQ(text(r), "label=l;ucrl=L");
        // An id is looked up within one table: the id of a revocation list finds nothing among the
        // keys.
        EXPECT_FALSE(db->getById(KEYS, crl, r));
        EXPECT_EQ(db->count(KEYS), 2u);
    }
    // Ids are never reused, not even the highest after its deletion.
    auto db = open();
    // Takes away the record with the highest id and closes the database. A next id worked out from
    // the remaining records would hand out crl again, so the files themselves must remember how
    // far the ids have gone.
    db->remove(CRLS, crl);
    db.reset();
    EXPECT_GT(open()->add(KEYS, bytes("label=d")), crl);
}

// The cursor reads the table as it is at each step, not as it was at the start. The second record
// is removed and a third added after the first step, so the steps give first, then third, then the
// end.
TEST_F(KeyDbEngine, CursorFollowsTheLiveTable) {
    auto db = create();
    uint64_t first = db->add(KEYS, bytes("label=1"));
    uint64_t second = db->add(KEYS, bytes("label=2"));
    ZEPDBCursor cursor(KEYS);
    ZEPDBRecord r;
    ASSERT_TRUE(db->next(cursor, r));
    EXPECT_EQ(r.id, first);
    db->remove(KEYS, second);
    uint64_t third = db->add(KEYS, bytes("label=3"));
    ASSERT_TRUE(db->next(cursor, r));
    EXPECT_EQ(r.id, third);
    EXPECT_FALSE(db->next(cursor, r));
}

// An indexer that counts its calls and may read every label as one and
// refuse a record: what an indexer of another version would do.
class ChangedIndexer : public ZEPDBIndexer {
public:
    void index(ZEPDBTable table, const ZEPBuffer& der, ZEPDBIndexEntry& out) const override {
        // Counted before anything can raise, so a refused record counts as a call as well.
        ++calls;
        // The null check must come first, because comparing a string with a null pointer is
        // undefined.
        if (refuse && der.toString() == refuse) ZEP_THROW(ZEPDBException, ZEP_ERR_BAD_ARGUMENT, "refused");
        KeyDbTestIndexer().index(table, der, out);
        // A record without a label stays without one; otherwise records that have none would begin
        // to clash.
        if (sameLabel && !out.label.empty()) out.label = "same";
    }
    // Mutable because index is const, yet has to count.
    mutable int calls = 0;
    bool sameLabel = false;
    const char* refuse = nullptr;
};

// Opening and listing run no indexer: the index is made once, when a look-up
// or a change first needs it, with what loading always kept (the first of
// records that clash); a record it refuses fails that use, not the open.
TEST_F(KeyDbEngine, TheIndexIsMadeWhenFirstNeeded) {
    {
        auto db = create();
        db->add(KEYS, bytes("label=a;cert=A"));
        db->add(KEYS, bytes("label=b;cert=B"));
        db->add(CRLS, bytes("label=l;ucrl=L"));
    }
    // The test keeps its own shared pointer, so it can read the count while the connection uses
    // the indexer.
    auto indexer = std::make_shared<ChangedIndexer>();
    indexer->sameLabel = true;
    ZEPDBOptions options = keyDbOptions();
    options.indexer = indexer;
    {
        auto db = ZEPDBConnection::open(files, password("secret"), false, options);
        EXPECT_EQ(dumpKeyDb(*db)[int(KEYS)].size(), 2u);
        EXPECT_EQ(indexer->calls, 0);
        ZEPDBRecord r;
        ASSERT_TRUE(db->getByLabel(KEYS, "same", r));
        // Both key records now read as "same". The index keeps the first of them, so the look-up
        // gives record a.
        EXPECT_EQ(text(r), "label=a;cert=A");
        // One look-up among the keys indexes all three tables: two key records and one revocation
        // list make 3 calls.
        EXPECT_EQ(indexer->calls, 3);
        // Losing its label to the first record does not hide the second one: its certificate still
        // finds it.
        EXPECT_TRUE(db->getByKey(KEYS, {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPBuffer("B")}, r));
        EXPECT_EQ(text(r), "label=b;cert=B");
        EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=c")); }), ZEPDB_ERR_DUP_LABEL);
        // The refused insert had to index the new record to see the clash, which makes the fourth
        // call. The three stored records were not indexed again.
        EXPECT_EQ(indexer->calls, 4);
    }

    auto refusing = std::make_shared<ChangedIndexer>();
    refusing->refuse = "label=b;cert=B";
    options.indexer = refusing;
    auto db = ZEPDBConnection::open(files, password("secret"), false, options);
    EXPECT_EQ(dumpKeyDb(*db)[int(KEYS)].size(), 2u);
    ZEPDBRecord r;
    // Two rounds show that a failed build of the index is not taken for a finished one: the second
    // round meets the same error again.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(errorOf([&] { db->getByLabel(KEYS, "a", r); }), ZEP_ERR_BAD_ARGUMENT);
        EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=c")); }), ZEP_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(dumpKeyDb(*db)[int(KEYS)].size(), 2u);
    // Id 2 is the record the indexer refuses. Removing it has to work without an index, for
    // otherwise there would be no way out of this state.
    db->remove(KEYS, 2);
    EXPECT_TRUE(db->getByLabel(KEYS, "a", r));
    db->add(KEYS, bytes("label=c;cert=C"));
    // Once the index could be built, the uniqueness rules are back in force: label a is still
    // taken.
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=a")); }), ZEPDB_ERR_DUP_LABEL);
}

TEST_F(KeyDbEngine, CreateRefusesAnyExistingFileAndWritesNothing) {
    // Each of the three names is taken on its own, because one existing file must be enough to
    // stop the creation before the other two are made.
    for (const std::string* existing : {&files.keys, &files.requests, &files.crls}) {
        SCOPED_TRACE(*existing);
        writeFile(*existing, "keep me");
        EXPECT_EQ(errorOf([&] { create(); }), ZEPDB_ERR_EXISTS);
        EXPECT_EQ(readFile(*existing), "keep me");
        // The listing holds just the file put there by the test, so no part of the new database
        // was left beside it.
        EXPECT_EQ(folderListing(), fs::path(*existing).filename().string() + " ");
        fs::remove(*existing);
    }
    // The connection returned here ends at once, but its files stay, so the next create must be
    // refused.
    create();
    EXPECT_EQ(errorOf([&] { create(); }), ZEPDB_ERR_EXISTS);
}

TEST_F(KeyDbEngine, NewFilesAreOwnerOnlyAndCommitsKeepTheMode) {
    create()->add(KEYS, bytes("label=a"));
    for (const std::string* f : {&files.keys, &files.requests, &files.crls})
        EXPECT_EQ(fs::status(*f).permissions(), fs::perms::owner_read | fs::perms::owner_write) << *f;
    ::chmod(files.keys.c_str(), 0640);
    ::chmod(files.requests.c_str(), 0644);
    // Opened after the modes were changed, so the commit that follows has to keep 0640 and 0644
    // and not go back to the mode of a new file.
    auto db = open();
    db->add(REQS, bytes("label=r"));
    struct stat st;
    ASSERT_EQ(::stat(files.keys.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits: 0100640 & 0777 is 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(files.requests.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A commit must leave no working file behind, just the three tables.
    EXPECT_EQ(folderListing(), "keys.crl keys.kdb keys.rdb ");
}

TEST_F(KeyDbEngine, OpenTellsMissingForeignAndWrongKindFiles) {
    EXPECT_EQ(errorOf([&] { open(); }), ZEPDB_ERR_NOT_EXIST);
    create();
    // A good request table serves below as a file of the right format but the wrong kind.
    std::string rdb = readFile(files.requests);
    std::string kdb = readFile(files.keys);

    struct Case {
        const char* name;
        std::string keyTable;
        int error;
    } cases[] = {
        {"text file", "this is not a key database\n", ZEPDB_ERR_NOT_KEYDB},
        {"PEM", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", ZEPDB_ERR_NOT_KEYDB},
        {"request table as key table", rdb, ZEPDB_ERR_NOT_KEYDB},
        {"empty file", "", ZEPDB_ERR_DAMAGED},
    };
    // Content that is something else gives ZEPDB_ERR_NOT_KEYDB, and so does a sound table of
    // another kind. An empty file says nothing about what it was and counts as damaged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(files.keys, c.keyTable);
        EXPECT_EQ(errorOf([&] { open(); }), c.error);
    }
    // Putting the good key table back makes the database open again, so the errors above came from
    // that file alone and the failed opens changed nothing.
    writeFile(files.keys, kdb);
    EXPECT_EQ(errorOf([&] { open(); }), 0);
}

TEST_F(KeyDbEngine, WrongPasswordIsNeverTakenForDamageNorDamageForAWrongPassword) {
    create()->add(KEYS, bytes("label=a;cert=A"));
    const std::string good = readFile(files.keys);

    // A record changed and the unkeyed seal recomputed, as a forger without
    // the password would: only the MAC can tell.
    std::string forged = good;
    size_t at = forged.find("cert=A");
    // The value begins five characters after the start of "cert=A", so this turns cert=A into
    // cert=B.
    forged[at + 5] = 'B';
    unsigned char seal[32];
    // The last 40 bytes of the file begin with a 32-byte SHA-256 seal over everything before them.
    // It is computed here over size - 40 bytes and put at that place; the 8 bytes after it stay as
    // they were.
    SHA256(reinterpret_cast<const unsigned char*>(forged.data()), forged.size() - 40, seal);
    forged.replace(forged.size() - 40, 32, reinterpret_cast<const char*>(seal), 32);

    std::string flipped = good;
    // One bit turns A (0x41) into @ (0x40). The seal is not recomputed, so it no longer fits.
    flipped[at + 5] ^= 0x01;

    struct Case {
        const char* name;
        const std::string& keyTable;
        const char* pw;
        int error;
    } cases[] = {
        {"intact, right password", good, "secret", 0},
        {"intact, wrong password", good, "Secret", ZEPDB_ERR_PASSWORD},
        {"intact, empty password", good, "", ZEPDB_ERR_PASSWORD},
        {"damaged, right password", flipped, "secret", ZEPDB_ERR_DAMAGED},
        {"damaged, wrong password", flipped, "Secret", ZEPDB_ERR_DAMAGED},
        {"forged, right password", forged, "secret", ZEPDB_ERR_DAMAGED},
        {"forged, wrong password", forged, "Secret", ZEPDB_ERR_PASSWORD},
    };
    // The seal is checked before the password, so the flipped file is damaged whichever password
    // is given. The forged file passes the seal: a wrong password is then reported as such, and
    // with the right one the MAC does not fit and the file counts as damaged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(files.keys, c.keyTable);
        EXPECT_EQ(errorOf([&] { open(c.pw); }), c.error);
    }
}

TEST_F(KeyDbEngine, EmptyPasswordIsAPassword) {
    create("")->add(KEYS, bytes("label=a"));
    EXPECT_EQ(open("")->count(KEYS), 1u);
    // An empty password must not switch the check off: another password is still refused.
    EXPECT_EQ(errorOf([&] { open("x"); }), ZEPDB_ERR_PASSWORD);
}

TEST_F(KeyDbEngine, ReadOnlyConnectionRefusesEveryChange) {
    uint64_t id;
    {
        auto db = create();
        id = db->add(KEYS, bytes("label=a"));
    }
    const std::string before = readFile(files.keys);
    auto ro = open("secret", true);
    // A clone takes over the read-only state, so cloning is no way to gain the right to write.
    auto cloned = ro->clone();
    EXPECT_TRUE(cloned->isReadOnly());
    // Holds every kind of change as a function, so that each can be tried on the read-only
    // connection and on its clone. A new method that changes the database belongs in this list.
    const std::function<void(ZEPDBConnection&)> changes[] = {
        [](ZEPDBConnection& db) { db.add(KEYS, bytes("label=b")); },
        [](ZEPDBConnection& db) { db.addAll(REQS, {bytes("label=b")}); },
        [&](ZEPDBConnection& db) { db.update(KEYS, id, bytes("label=c")); },
        [&](ZEPDBConnection& db) { db.remove(KEYS, id); },
        [](ZEPDBConnection& db) { db.setPasswordExpireTime(1); },
        [](ZEPDBConnection& db) { db.changePassword(password("secret"), password("new"), testReencryptor(), 2); },
    };
    for (const auto& change : changes) {
        EXPECT_EQ(errorOf([&] { change(*ro); }), ZEPDB_ERR_WRITE);
        EXPECT_EQ(errorOf([&] { change(*cloned); }), ZEPDB_ERR_WRITE);
    }
    EXPECT_EQ(readFile(files.keys), before);
    // A read-write connection to the same shared database still writes.
    open()->add(KEYS, bytes("label=b"));
    // Being read-only belongs to the connection, not to the database it shares: the record added
    // by the other connection shows here, 1 + 1 = 2.
    EXPECT_EQ(ro->count(KEYS), 2u);
}

TEST_F(KeyDbEngine, UniquenessIsEnforcedOnInsertAndUpdate) {
    auto db = create();
    uint64_t a = db->add(KEYS, bytes("label=a;cert=C1;ias=I1;sig=S1;spki=P"));
    db->add(REQS, bytes("label=r;spki=P"));
    db->add(CRLS, bytes("label=l;ucrl=U1"));

    // The rows run in order on one database and the accepted ones stay in it, so a new row must
    // not reuse a label or unique key from an earlier one.
    struct Case {
        ZEPDBTable table;
        const char* record;
        int error;
    } cases[] = {
        {KEYS, "label=a", ZEPDB_ERR_DUP_LABEL},
        {REQS, "label=a", ZEPDB_ERR_DUP_LABEL},  // keys and requests share labels
        {KEYS, "label=r", ZEPDB_ERR_DUP_LABEL},
        {CRLS, "label=l", ZEPDB_ERR_DUP_LABEL},
        {CRLS, "label=a", 0},                    // revocation lists have their own
        {KEYS, "label=x1;cert=C1", ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE},
        {KEYS, "label=x2;ias=I1", ZEPDB_ERR_DUP_ISSUER_AND_SERIAL},
        {KEYS, "label=x3;sig=S1", ZEPDB_ERR_DUP_SIGNATURE},
        {CRLS, "label=x4;ucrl=U1", ZEPDB_ERR_DUP_UNSIGNED_CRL},
        {KEYS, "label=x5;spki=P", 0},            // renewal keeps several items per key
        {REQS, "label=x6;cert=C1", 0},           // unique keys are per table
        {KEYS, "cert=C9", 0},                    // no label
        {KEYS, "cert=C10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        size_t before = db->count(c.table);
        EXPECT_EQ(errorOf([&] { db->add(c.table, bytes(c.record)); }), c.error);
        // An accepted record raises the count by one and a refused one leaves it as it was. The
        // error code alone would not show a record that was stored in spite of the refusal.
        EXPECT_EQ(db->count(c.table), before + (c.error ? 0 : 1));
    }

    uint64_t b = db->add(KEYS, bytes("label=b;cert=C2"));
    // Record b may keep its own certificate C2 but not take the label of a. The next line tries it
    // the other way round, with its own label and the certificate of a.
    EXPECT_EQ(errorOf([&] { db->update(KEYS, b, bytes("label=a;cert=C2")); }), ZEPDB_ERR_DUP_LABEL);
    EXPECT_EQ(errorOf([&] { db->update(KEYS, b, bytes("label=b;cert=C1")); }), ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE);
    ZEPDBRecord r;
    ASSERT_TRUE(db->getById(KEYS, b, r));
    EXPECT_EQ(text(r), "label=b;cert=C2");
    // Keeping its own keys is no clash; the old ones are free afterwards.
    db->update(KEYS, a, bytes("label=a;cert=C3;ias=I1;sig=S1"));
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=y;cert=C1")); }), 0);

    // A batch is unique within itself too, and goes in whole or not at all.
    size_t before = db->count(KEYS);
    // The first record of this batch would be fine alone, yet it must not go in when the second
    // clashes with it.
    EXPECT_EQ(errorOf([&] { db->addAll(KEYS, {bytes("label=n1;cert=N"), bytes("label=n2;cert=N")}); }),
              ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE);
    EXPECT_EQ(errorOf([&] { db->addAll(KEYS, {bytes("label=n1"), bytes("label=n1")}); }), ZEPDB_ERR_DUP_LABEL);
    // Here the clash is with a stored record instead of one in the same batch.
    EXPECT_EQ(errorOf([&] { db->addAll(KEYS, {bytes("label=n1"), bytes("label=b")}); }), ZEPDB_ERR_DUP_LABEL);
    EXPECT_EQ(db->count(KEYS), before);
    // Label n1 was in all three refused batches and is still free, so a failed batch leaves
    // nothing in the index either.
    std::vector<uint64_t> ids = db->addAll(KEYS, {bytes("label=n1"), bytes("label=n2")});
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_LT(ids[0], ids[1]);

    // The rules hold after a reload from the files.
    db.reset();
    db = open();
    // Label n2 belongs to a key record, and keys and requests share their labels. The clash must
    // be found from an index made anew from the files.
    EXPECT_EQ(errorOf([&] { db->add(REQS, bytes("label=n2")); }), ZEPDB_ERR_DUP_LABEL);
}

TEST_F(KeyDbEngine, RefusedRecordsAndMissingIdsChangeNothing) {
    auto db = create();
    uint64_t a = db->add(KEYS, bytes("label=a"));
    const std::string before = readFile(files.keys);
    // A record holding "fail" is refused by the indexer, and the code it raises must reach the
    // caller unchanged, for an insert as for an update.
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=b;fail")); }), 82313217);
    EXPECT_EQ(errorOf([&] { db->update(KEYS, a, bytes("fail")); }), 82313217);
    EXPECT_EQ(errorOf([&] { db->update(KEYS, a + 100, bytes("label=z")); }), ZEPDB_ERR_RECORD_NOT_FOUND);
    // The id exists, but in another table, which counts as not found. An update must not cross
    // from requests to keys.
    EXPECT_EQ(errorOf([&] { db->update(REQS, a, bytes("label=z")); }), ZEPDB_ERR_RECORD_NOT_FOUND);
    EXPECT_EQ(errorOf([&] { db->remove(CRLS, a); }), ZEPDB_ERR_RECORD_NOT_FOUND);
    // Comparing the bytes shows that the refused calls did not even write the key table again with
    // the same content.
    EXPECT_EQ(readFile(files.keys), before);
}

TEST_F(KeyDbEngine, ConnectionsInOneProcessShareOneLiveDatabase) {
    auto first = create();
    auto second = open();
    // The folder must exist for the path through sub/.. below to resolve.
    fs::create_directory(dir.path() + "/sub");
    // The same files under another spelling must lead to the same shared database. Two separate
    // copies in one process would not see each other's changes.
    auto viaOtherSpelling = ZEPDBConnection::open(
        ZEPDBFileNames::fromBase(dir.path() + "/./sub/../keys"), password("secret"), false, keyDbOptions());
    auto cloned = second->clone();

    uint64_t id = first->add(KEYS, bytes("label=a"));
    for (ZEPDBConnection* c : {second.get(), viaOtherSpelling.get(), cloned.get()}) {
        ZEPDBRecord r;
        EXPECT_TRUE(c->getById(KEYS, id, r));
    }
    // Sharing never skips the password check.
    EXPECT_EQ(errorOf([&] { open("wrong"); }), ZEPDB_ERR_PASSWORD);

    // The connection that created the database may go first; the others keep it alive.
    first.reset();
    cloned->add(KEYS, bytes("label=b"));
    EXPECT_EQ(second->count(KEYS), 2u);

    // Closing ends this one connection. Its later use gives ZEPDB_ERR_NOT_OPEN, while the clone
    // made from it goes on working.
    second->close();
    EXPECT_EQ(errorOf([&] { second->count(KEYS); }), ZEPDB_ERR_NOT_OPEN);
    EXPECT_EQ(errorOf([&] { second->clone(); }), ZEPDB_ERR_NOT_OPEN);
    EXPECT_EQ(cloned->count(KEYS), 2u);
}

TEST_F(KeyDbEngine, ReadsTakeInWhatAnotherProcessCommitted) {
    auto db = create();
    db->add(KEYS, bytes("label=a"));
    // The first connection stays open while the child commits, so what it has in memory is out of
    // date when the look-ups below begin.
    ASSERT_TRUE(succeedsInAnotherProcess([&] {
        auto other = open();
        other->add(KEYS, bytes("label=b"));
        other->add(REQS, bytes("label=r"));
    }));
    ZEPDBRecord r;
    EXPECT_TRUE(db->getByLabel(KEYS, "b", r));
    EXPECT_TRUE(db->getByLabel(REQS, "r", r));
    // And a change made here builds on it instead of overwriting it.
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=b")); }), ZEPDB_ERR_DUP_LABEL);
    db->add(KEYS, bytes("label=c"));
    // Records a, b and c make 3. Had the insert been written from the old state, the b of the
    // other process would be lost.
    EXPECT_EQ(open()->count(KEYS), 3u);
}

TEST_F(KeyDbEngine, PasswordExpiryFormatAndFipsFlag) {
    {
        auto db = create();
        EXPECT_EQ(db->getPasswordExpireTime(), 0);
        EXPECT_FALSE(db->isPasswordExpired());
        EXPECT_FALSE(db->isFIPSCreated());
        // The count comes from the options the database was created with.
        EXPECT_EQ(db->getIterationCount(), 2u);
    }
    const time_t now = ::time(nullptr);
    // A password is expired when its time is above 0 and already past, so 1 is expired while 0 and
    // -5 mean no expiry. The value itself is stored as given, -5 included.
    struct Case {
        time_t expiry;
        bool expired;
    } cases[] = {{now + 3600, false}, {now - 1, true}, {1, true}, {0, false}, {-5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiry);
        // Set through one connection and read through another, so the value has to have left the
        // first one.
        open()->setPasswordExpireTime(c.expiry);
        auto db = open("secret", true);
        EXPECT_EQ(db->getPasswordExpireTime(), c.expiry);
        EXPECT_EQ(db->isPasswordExpired(), c.expired);
    }

    TempDir other;
    ZEPDBOptions fips = keyDbOptions();
    fips.fipsCreated = true;
    ZEPDBConnection::create(keyDbFiles(other.path()), password("p"), fips);
    // Opened with options that do not ask for FIPS, so the flag must come from the file.
    auto db = ZEPDBConnection::open(keyDbFiles(other.path()), password("p"), true, keyDbOptions());
    EXPECT_TRUE(db->isFIPSCreated());
    EXPECT_EQ(db->getFormat(), ZEPDB_FORMAT_CODE);
}

TEST_F(KeyDbEngine, ChangePasswordReencryptsKeysAndRewritesAllTables) {
    uint64_t key, req, crl;
    {
        auto db = create("old");
        key = db->add(KEYS, bytes("label=a;cert=A;key=enc(old:s1)"));
        db->add(KEYS, bytes("label=ca;cert=CA"));
        req = db->add(REQS, bytes("label=r;key=enc(old:s2)"));
        crl = db->add(CRLS, bytes("label=l;ucrl=U"));
        db->setPasswordExpireTime(12345);
    }
    // Copies of the files under the old password, taken before the change so that they can be
    // compared afterwards.
    const std::string oldFiles[] = {readFile(files.keys), readFile(files.requests), readFile(files.crls)};
    auto db = open("old");
    // A second connection that takes no part in the change but must live through it.
    auto watcher = open("old");
    db->changePassword(password("old"), password("new"), testReencryptor(), 3);

    // Connections open before keep working; new ones need the new password.
    EXPECT_EQ(watcher->count(KEYS), 2u);
    EXPECT_EQ(errorOf([&] { open("old"); }), ZEPDB_ERR_PASSWORD);
    EXPECT_EQ(errorOf([&] { open("new"); }), 0);
    // Both connections have to go before the next checks: while one is open, the database is
    // shared in the process. From here on, password and content come from the files.
    db.reset();
    watcher.reset();
    EXPECT_EQ(errorOf([&] { open("old"); }), ZEPDB_ERR_PASSWORD);
    auto reopened = open("new");
    ZEPDBRecord r;
    ASSERT_TRUE(reopened->getById(KEYS, key, r));
    // Just the encrypted part differs: enc(old:s1) has become enc(new:s1), under the same id and
    // with the same label and certificate.
    EXPECT_EQ(text(r), "label=a;cert=A;key=enc(new:s1)");
    ASSERT_TRUE(reopened->getById(REQS, req, r));
    EXPECT_EQ(text(r), "label=r;key=enc(new:s2)");
    ASSERT_TRUE(reopened->getById(CRLS, crl, r));
    EXPECT_EQ(text(r), "label=l;ucrl=U");
    // The iteration count passed to changePassword replaces the old one, while the expiry time is
    // carried over.
    EXPECT_EQ(reopened->getIterationCount(), 3u);
    EXPECT_EQ(reopened->getPasswordExpireTime(), 12345);
    // The revocation list holds nothing to encrypt anew, yet its file must change too, or it would
    // still belong to the old password.
    EXPECT_NE(readFile(files.crls), oldFiles[2]) << "rewritten under the new key and salt";
}

TEST_F(KeyDbEngine, FailedPasswordChangeLeavesTheOldStateWhole) {
    {
        auto db = create("old");
        db->add(KEYS, bytes("label=a;key=enc(old:1)"));
        db->add(KEYS, bytes("label=b;key=enc(old:2)"));
        db->add(REQS, bytes("label=r;key=enc(old:3)"));
    }
    const std::string before[] = {readFile(files.keys), readFile(files.requests), readFile(files.crls)};
    auto db = open("old");
    const KeyDbDump dump = dumpKeyDb(*db);

    int calls = 0;
    // Raises on its second call, when one record has already been encrypted anew, so the change
    // has to be given up halfway.
    ZEPDBReencryptor failsOnSecond = [&](ZEPDBTable t, const ZEPBuffer& o, const ZEPBuffer& n, const ZEPBuffer& d) {
        if (++calls == 2) ZEP_THROW(ZEPKRYException, 572010, "cannot decrypt");
        return testReencryptor()(t, o, n, d);
    };
    // Gives each record the same label, so the re-encrypted records break the uniqueness rule. The
    // change must check them before anything is written.
    ZEPDBReencryptor makesClash = [](ZEPDBTable, const ZEPBuffer&, const ZEPBuffer&, const ZEPBuffer&) {
        return ZEPBuffer(std::string("label=same"));
    };
    EXPECT_EQ(errorOf([&] { db->changePassword(password("old"), password("new"), failsOnSecond, 2); }), 572010);
    EXPECT_EQ(errorOf([&] { db->changePassword(password("bad"), password("new"), testReencryptor(), 2); }),
              ZEPDB_ERR_PASSWORD);
    EXPECT_EQ(errorOf([&] { db->changePassword(password("old"), password("new"), makesClash, 2); }),
              ZEPDB_ERR_DUP_LABEL);

    // The open connection must show the old content as well as the files: a change prepared in
    // memory and then dropped must not shine through.
    EXPECT_EQ(dumpKeyDb(*db), dump);
    EXPECT_EQ(readFile(files.keys), before[0]);
    EXPECT_EQ(readFile(files.requests), before[1]);
    EXPECT_EQ(readFile(files.crls), before[2]);
    db.reset();
    // A new connection with the old password shows that the files are still one whole and not just
    // unchanged one by one.
    EXPECT_EQ(dumpKeyDb(*open("old")), dump);
}

TEST_F(KeyDbEngine, InMemoryDatabaseKeepsItsImageWithTheSameChecks) {
    auto mem = ZEPDBConnection::createInMemory(password("pw"), keyDbOptions());
    EXPECT_TRUE(mem->isInMemory());
    uint64_t id = mem->add(KEYS, bytes("label=a;cert=A"));
    mem->add(CRLS, bytes("label=l"));
    EXPECT_EQ(errorOf([&] { mem->add(REQS, bytes("label=a")); }), ZEPDB_ERR_DUP_LABEL);
    ZEPString image;
    // The image holds all three tables together; it is what a caller has to keep, since no files
    // are written.
    mem->getMemoryImage(image);

    auto again = ZEPDBConnection::openInMemory(image.data(), image.size(), password("pw"), false, keyDbOptions());
    EXPECT_EQ(dumpKeyDb(*again), dumpKeyDb(*mem));
    again->update(KEYS, id, bytes("label=a;cert=B"));
    ZEPString changed;
    again->getMemoryImage(changed);
    // The change is made in the connection's own copy, so a new image must be fetched after it;
    // the one fetched before still holds the old state.
    EXPECT_NE(changed, image);
    auto third = ZEPDBConnection::openInMemory(changed.data(), changed.size(), password("pw"), true, keyDbOptions());
    ZEPDBRecord r;
    ASSERT_TRUE(third->getById(KEYS, id, r));
    EXPECT_EQ(text(r), "label=a;cert=B");
    // Opening an image read-only forbids changes just as it does for files.
    EXPECT_EQ(errorOf([&] { third->add(KEYS, bytes("label=z")); }), ZEPDB_ERR_WRITE);

    std::string flipped = image;
    flipped[flipped.size() / 2] ^= 0x20;
    std::string noImageMagic = image;
    // Spoils the mark at the start of the image. It must still be told as damage and not as
    // foreign content, which the last row stands for.
    noImageMagic[1] ^= 0x20;
    struct Case {
        const char* name;
        std::string bytes;
        const char* pw;
        int error;
    } cases[] = {
        {"wrong password", image, "PW", ZEPDB_ERR_PASSWORD},
        {"flipped byte", flipped, "pw", ZEPDB_ERR_DAMAGED},
        {"damaged image magic", noImageMagic, "pw", ZEPDB_ERR_DAMAGED},
        {"truncated", image.substr(0, image.size() - 1), "pw", ZEPDB_ERR_DAMAGED},
        {"extended", image + "x", "pw", ZEPDB_ERR_DAMAGED},
        {"empty", "", "pw", ZEPDB_ERR_DAMAGED},
        {"foreign", "not a key database at all, just text", "pw", ZEPDB_ERR_NOT_KEYDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] {
                      ZEPDBConnection::openInMemory(c.bytes.data(), c.bytes.size(), password(c.pw), false,
                                                    keyDbOptions());
                  }),
                  c.error);
    }
    // A null pointer with length 0 is an empty image and counts as damaged, like the empty row
    // above. With length 5 it promises bytes that are not there, which is a wrong argument.
    EXPECT_EQ(errorOf([&] { ZEPDBConnection::openInMemory(nullptr, 0, password("pw"), false, keyDbOptions()); }),
              ZEPDB_ERR_DAMAGED);
    EXPECT_EQ(errorOf([&] { ZEPDBConnection::openInMemory(nullptr, 5, password("pw"), false, keyDbOptions()); }),
              ZEP_ERR_BAD_ARGUMENT);

    // A password change works in memory too.
    again->changePassword(password("pw"), password("pw2"), testReencryptor(), 2);
    // The image has to be fetched again, because the one from before the change still opens with
    // the old password.
    again->getMemoryImage(changed);
    EXPECT_EQ(errorOf([&] {
                  ZEPDBConnection::openInMemory(changed.data(), changed.size(), password("pw2"), true, keyDbOptions());
              }),
              0);
}

TEST_F(KeyDbEngine, RemoveFilesTakesTheDatabaseAway) {
    auto db = create();
    db->add(KEYS, bytes("label=a"));
    // A leftover working file belongs to the database as well, so removeFiles has to take it along
    // or the folder would not be empty.
    writeFile(files.requests + ".tmp", "left by a crash");
    EXPECT_TRUE(ZEPDBConnection::removeFiles(files));
    EXPECT_EQ(folderListing(), "");
    // A second call finds nothing to remove and says so with false instead of raising.
    EXPECT_FALSE(ZEPDBConnection::removeFiles(files));
    EXPECT_EQ(errorOf([&] { db->count(KEYS); }), ZEPDB_ERR_NOT_EXIST);
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=b")); }), ZEPDB_ERR_NOT_EXIST);
    EXPECT_EQ(folderListing(), "") << "a stale connection must not bring the files back";
    // The name is free again even though the stale connection still exists.
    EXPECT_EQ(errorOf([&] { create(); }), 0);
}

TEST_F(KeyDbEngine, ADatabaseMadeAnewUnderTheSameNameIsAnotherOne) {
    auto stale = create("old");
    stale->add(KEYS, bytes("label=a"));
    // Another process replaces the files, so the connection here is not told and still holds the
    // key of the old database.
    ASSERT_TRUE(succeedsInAnotherProcess([&] {
        ZEPDBConnection::removeFiles(files);
        ZEPDBConnection::create(files, password("new"), keyDbOptions())->add(KEYS, bytes("label=z"));
    }));

    // The password is checked against the files now there, not against the database this process
    // still has in memory.
    EXPECT_EQ(errorOf([&] { open("old"); }), ZEPDB_ERR_PASSWORD);
    auto fresh = open("new");
    ZEPDBRecord r;
    EXPECT_TRUE(fresh->getByLabel(KEYS, "z", r));
    EXPECT_FALSE(fresh->getByLabel(KEYS, "a", r));
    // The old connection does not read the new database as its own.
    EXPECT_EQ(errorOf([&] { stale->count(KEYS); }), ZEPDB_ERR_DAMAGED);
    EXPECT_EQ(errorOf([&] { stale->add(KEYS, bytes("label=b")); }), ZEPDB_ERR_DAMAGED);
}

TEST_F(KeyDbEngine, RunsOnTheLibraryContextItIsGiven) {
    // A context with no algorithms at all: nothing can be derived.
    OSSL_LIB_CTX* empty = OSSL_LIB_CTX_new();
    // The null provider offers no algorithms. Loading it by name also keeps the default provider
    // from being loaded into this context on its own.
    OSSL_PROVIDER* nothing = OSSL_PROVIDER_load(empty, "null");
    ZEPDBOptions options = keyDbOptions();
    options.libctx = empty;
    // Dividing by 1000 leaves the group of the error code: 572010 / 1000 is 572. The test asks for
    // a cryptographic failure without fixing which one.
    EXPECT_EQ(errorOf([&] { ZEPDBConnection::create(files, password("p"), options); }) / 1000, 572)
        << "a cryptographic failure";
    EXPECT_EQ(folderListing(), "");
    // The provider has to be unloaded before the context it was loaded into is freed.
    OSSL_PROVIDER_unload(nothing);
    OSSL_LIB_CTX_free(empty);

    ZEPKRYCompositeAlgorithmFactory factory;
    factory.attachImpl(ZEPKRYAttachInfo::SOFTWARE());
    // Until this line options still names the freed context, so it has to be replaced before
    // options is used again.
    options.libctx = factory.getLibCtx();
    ZEPDBConnection::create(files, password("p"), options)->add(KEYS, bytes("label=a"));
    EXPECT_EQ(ZEPDBConnection::open(files, password("p"), true, options)->count(KEYS), 1u);
}

TEST_F(KeyDbEngine, ArgumentsThatCannotWork) {
    // Default options have no indexer. Without one the engine could not read labels or unique
    // keys, so creation refuses at once.
    ZEPDBOptions noIndexer;
    EXPECT_EQ(errorOf([&] { ZEPDBConnection::create(files, password("p"), noIndexer); }), ZEP_ERR_BAD_ARGUMENT);
    // The key and request tables would share one file here, and one would overwrite the other.
    ZEPDBFileNames same{files.keys, files.keys, files.crls};
    EXPECT_EQ(errorOf([&] { ZEPDBConnection::create(same, password("p"), keyDbOptions()); }), ZEP_ERR_BAD_ARGUMENT);
    ZEPDBFileNames noFolder = keyDbFiles(dir.path() + "/missing");
    // The arguments are well formed and just the folder is missing, so this is a failed creation
    // and not a wrong argument.
    EXPECT_EQ(errorOf([&] { ZEPDBConnection::create(noFolder, password("p"), keyDbOptions()); }), ZEPDB_ERR_CREATE);
    auto db = create();
    EXPECT_EQ(errorOf([&] { db->changePassword(password("secret"), password("n"), nullptr, 2); }),
              ZEP_ERR_BAD_ARGUMENT);
    // The cast makes a table number outside the three known tables, which must be refused before
    // it is used to pick one.
    EXPECT_EQ(errorOf([&] { db->count(ZEPDBTable(9)); }), ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(errorOf([&] {
                  ZEPString image;
                  // This database lives in files, and an image exists just for one in memory.
                  db->getMemoryImage(image);
              }),
              ZEP_ERR_BAD_ARGUMENT);
}

}  // namespace
