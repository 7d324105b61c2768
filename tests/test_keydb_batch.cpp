// Batches of the key-database engine: several record changes across the
// three tables in one commit, each applied to the record as it stands when
// the commit runs, all or none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "keydbtestindexer.h"
#include "testsupport.h"
#include "zepdbbatch.h"
#include "zepdbconnection.h"

using namespace zepkmtest;

namespace {

constexpr ZEPDBTable KEYS = ZEPDBTable::KEYS;
constexpr ZEPDBTable REQS = ZEPDBTable::REQUESTS;
constexpr ZEPDBTable CRLS = ZEPDBTable::CRLS;

// Ignores the record as it stands. The text is captured by value because the modifier runs at
// commit, when the argument may be gone.
ZEPDBBatch::Modifier replaceWith(const std::string& text) {
    return [text](const ZEPBuffer&) { return bytes(text); };
}

// Builds on the record it is handed, so the result shows which changes ran before it and in what
// order.
ZEPDBBatch::Modifier appending(const std::string& tail) {
    return [tail](const ZEPBuffer& current) { return bytes(current.toString() + tail); };
}

class KeyDbBatch : public ::testing::Test {
protected:
    // Two key records, one request and one revocation list, added in that order. The tests rely on
    // these labels and certificates being taken, and on a, b and r naming the records.
    void SetUp() override {
        db = ZEPDBConnection::create(files, password("pw"), keyDbOptions());
        a = db->add(KEYS, bytes("label=a;cert=A;key=enc(pw:1)"));
        b = db->add(KEYS, bytes("label=b;cert=B"));
        r = db->add(REQS, bytes("label=r;key=enc(pw:2)"));
        l = db->add(CRLS, bytes("label=l;ucrl=L"));
    }
    // What another process reading the files finds.
    KeyDbDump onDisk() const { return dumpKeyDb(*ZEPDBConnection::open(files, password("pw"), true, keyDbOptions())); }
    // Tells whether a commit wrote the key table: the tests expect a written table to be a new
    // file under the old name, hence another inode, and an untouched one to keep its inode.
    ino_t keyTableInode() const {
        struct stat st {};
        ::stat(files.keys.c_str(), &st);
        return st.st_ino;
    }

    // Declaration order matters: the file names are derived from the directory, and the connection
    // is destroyed before either of them.
    TempDir dir;
    ZEPDBFileNames files = keyDbFiles(dir.path());
    std::unique_ptr<ZEPDBConnection> db;
    uint64_t a = 0, b = 0, r = 0, l = 0;
};

TEST_F(KeyDbBatch, ChangesAcrossTheTablesLandTogetherInTheirOrder) {
    ZEPDBBatch batch;
    batch.add(KEYS, bytes("label=c;cert=C"));
    batch.modify(KEYS, a, appending(";t=1"));
    batch.modify(KEYS, a, appending(";t=2"));  // sees the first change
    batch.remove(REQS, r);
    batch.add(CRLS, bytes("label=l2;ucrl=L2"));
    // Offered every record, the one added above included.
    std::vector<uint64_t> visited;
    // Returning true replaces the record by out; returning false leaves it as it is.
    batch.modifyEach(KEYS, [&](uint64_t id, std::string_view current, ZEPBuffer& out) {
        visited.push_back(id);
        if (field(std::string(current), "label") != "b") return false;
        out = bytes("label=b;cert=B;seen=1");
        return true;
    });
    const ino_t before = keyTableInode();
    db->commit(batch);
    EXPECT_NE(keyTableInode(), before);

    KeyDbDump d = onDisk();
    // The dump is indexed by table: 1 for keys, 2 for requests, 3 for revocation lists. Two key
    // records and the added one make 3.
    ASSERT_EQ(d[1].size(), 3u);
    EXPECT_EQ(d[1][a], "label=a;cert=A;key=enc(pw:1);t=1;t=2");
    EXPECT_EQ(d[1][b], "label=b;cert=B;seen=1");
    // The highest id in the table, hence the record the batch added. It must exceed l, an id of
    // another table, because ids are shared by all three.
    const uint64_t c = d[1].rbegin()->first;
    EXPECT_GT(c, l) << "a new id follows every id in use";
    EXPECT_EQ(d[1][c], "label=c;cert=C");
    EXPECT_TRUE(d[2].empty());
    EXPECT_EQ(d[3].size(), 2u);
    // Ascending by id, each record once, the new one last.
    EXPECT_EQ(visited, (std::vector<uint64_t>{a, b, c}));
    // The indexes follow: the removed request's label is free again.
    ZEPDBRecord found;
    EXPECT_TRUE(db->getByLabel(KEYS, "c", found));
    // Labels are unique across keys and requests together, so this would be refused if the removed
    // request still held "r".
    EXPECT_NO_THROW(db->add(KEYS, bytes("label=r;cert=R")));
}

TEST_F(KeyDbBatch, ChangesApplyToTheRecordsAsAnotherProcessLeftThem) {
    ZEPDBBatch batch;
    // Planning reads nothing: this text is appended to whatever the record holds at commit.
    batch.modify(KEYS, a, appending(";ours=1"));
    batch.modifyEach(KEYS, [](uint64_t, std::string_view current, ZEPBuffer& out) {
        if (field(std::string(current), "theirs") != "1") return false;
        out = bytes(std::string(current) + ";seenTheirs=1");
        return true;
    });
    // Planned first, committed after another process changed the records.
    const pid_t child = ::fork();
    // The child opens a connection of its own and leaves through _exit, so the test framework and
    // the objects inherited from the parent are not torn down twice. Its exit code stays 1 unless
    // both changes went through.
    if (child == 0) {
        int rc = 1;
        try {
            auto other = ZEPDBConnection::open(files, password("pw"), false, keyDbOptions());
            other->modify(KEYS, a, appending(";theirs=1"));
            other->add(KEYS, bytes("label=d;cert=D;theirs=1"));
            rc = 0;
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    // Waits for the child to end, so its changes are certain to be in the files before the commit
    // below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    db->commit(batch);

    KeyDbDump d = onDisk();
    // The order of the fields is the order of events: the other process, then the planned change,
    // then the visit, which finds theirs=1.
    EXPECT_EQ(d[1][a], "label=a;cert=A;key=enc(pw:1);theirs=1;ours=1;seenTheirs=1");
    // The visitor also reaches a record that did not exist when the batch was planned; having the
    // newest id, it is the last one.
    EXPECT_EQ(d[1].rbegin()->second, "label=d;cert=D;theirs=1;seenTheirs=1");
}

// One refused batch: plan adds the offending changes, given the ids of the two key records, and
// error is the code the commit must raise.
struct Refusal {
    const char* name;
    std::function<void(ZEPDBBatch&, uint64_t a, uint64_t b)> plan;
    int error;
};

TEST_F(KeyDbBatch, ARefusedChangeAbandonsTheWholeBatch) {
    const uint64_t absent = 999;
    const Refusal cases[] = {
        {"two new records with one label",
         [](ZEPDBBatch& bt, uint64_t, uint64_t) {
             // The certificates differ, so the shared label is the one possible cause. Neither
             // record is stored yet: the clash is within the batch.
             bt.add(KEYS, bytes("label=x;cert=X1"));
             bt.add(KEYS, bytes("label=x;cert=X2"));
         },
         ZEPDB_ERR_DUP_LABEL},
        {"a label the request table holds",
         [](ZEPDBBatch& bt, uint64_t, uint64_t) { bt.add(KEYS, bytes("label=r;cert=R")); }, ZEPDB_ERR_DUP_LABEL},
        {"a certificate a record left alone holds",
         [](ZEPDBBatch& bt, uint64_t ka, uint64_t) { bt.modify(KEYS, ka, replaceWith("label=a;cert=B")); },
         ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE},
        {"a record that is not there",
         [absent](ZEPDBBatch& bt, uint64_t, uint64_t) { bt.modify(KEYS, absent, replaceWith("label=z")); },
         ZEPDB_ERR_RECORD_NOT_FOUND},
        {"a record removed earlier in the batch",
         [](ZEPDBBatch& bt, uint64_t, uint64_t kb) {
             // The second removal meets the state the first one left, not the stored table.
             bt.remove(KEYS, kb);
             bt.remove(KEYS, kb);
         },
         ZEPDB_ERR_RECORD_NOT_FOUND},
        {"a modifier that raises",
         [](ZEPDBBatch& bt, uint64_t, uint64_t kb) {
             // The return type is spelled out because a body that only throws would be deduced as
             // void and not fit the modifier's signature.
             bt.modify(KEYS, kb, [](const ZEPBuffer&) -> ZEPBuffer {
                 ZEP_THROW(ZEPDBException, ZEPDB_ERR_WRITE, "refused by the modifier");
             });
         },
         ZEPDB_ERR_WRITE},
    };
    // Taken once for all cases, which works only as long as every refused batch leaves nothing
    // behind.
    const KeyDbDump before = onDisk();
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ZEPDBBatch batch;
        // Planned ahead of the refused change and in another table, so a batch applied in part
        // would show up in the dumps.
        batch.add(CRLS, bytes("label=first;ucrl=F"));  // would be fine alone
        batch.modify(KEYS, a, appending(";changed=1"));
        c.plan(batch, a, b);
        EXPECT_EQ(errorOf([&] { db->commit(batch); }), c.error);
        EXPECT_EQ(onDisk(), before);
        // The connection's own view must be rolled back as well, not just the files.
        EXPECT_EQ(dumpKeyDb(*db), before);
    }
}

TEST_F(KeyDbBatch, LabelsAndKeysPassBetweenRecordsOfOneBatch) {
    ZEPDBBatch batch;
    // b hands its label and certificate to a new record and takes new ones;
    // the request's label goes to a key record as the request goes.
    batch.modify(KEYS, b, replaceWith("label=b-old;cert=B-old"));
    batch.add(KEYS, bytes("label=b;cert=B"));
    batch.remove(REQS, r);
    batch.add(KEYS, bytes("label=r;cert=R"));
    db->commit(batch);
    KeyDbDump d = onDisk();
    // Two key records from SetUp and two added ones; the request became a new key record, it was
    // not moved.
    EXPECT_EQ(d[1].size(), 4u);
    ZEPDBRecord found;
    ASSERT_TRUE(db->getByLabel(KEYS, "b", found));
    EXPECT_EQ(found.der.toString(), "label=b;cert=B");
    // Label "b" now belongs to the new record, while the old id is found under its new
    // certificate.
    EXPECT_NE(found.id, b);
    ASSERT_TRUE(db->getByKey(KEYS, {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPBuffer("B-old")}, found));
    EXPECT_EQ(found.id, b);
    EXPECT_TRUE(db->getByLabel(KEYS, "r", found));
    EXPECT_FALSE(db->getByLabel(REQS, "r", found));
}

TEST_F(KeyDbBatch, RecordsAVisitorKeepsTheIndexOfStayFoundAndUnique) {
    // A change of what the index does not read (a flags field), promised to
    // keep the index, on a record the batch also sees added.
    ZEPDBBatch batch;
    batch.add(KEYS, bytes("label=n;cert=N"));
    // The final true is the promise that label and keys stay as they were. The record added just
    // before is visited too, which is why "n" gets its flags below.
    batch.modifyEach(
        KEYS,
        [](uint64_t, std::string_view current, ZEPBuffer& out) {
            out = bytes(std::string(current) + ";flags=2");
            return true;
        },
        true);
    db->commit(batch);
    ZEPDBRecord found;
    for (const char* label : {"a", "b", "n"}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(db->getByLabel(KEYS, label, found));
        EXPECT_EQ(field(found.der.toString(), "flags"), "2");
    }
    ASSERT_TRUE(db->getByKey(KEYS, {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPBuffer("B")}, found));
    EXPECT_EQ(found.id, b);
    // Uniqueness still holds after the promised visit, both for a label stored earlier and for the
    // certificate "N" added in that same batch.
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=a;cert=Z")); }), ZEPDB_ERR_DUP_LABEL);
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=z;cert=N")); }), ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE);
    // Changed in the same batch, they still hold their labels and keys.
    ZEPDBBatch taking;
    taking.modifyEach(
        KEYS,
        [](uint64_t, std::string_view current, ZEPBuffer& out) {
            out = bytes(std::string(current) + ";flags=3");
            return true;
        },
        true);
    // Record b is rewritten by the visit but keeps its certificate "B", so the newcomer is refused
    // and the flags=3 of the whole batch is dropped.
    taking.add(KEYS, bytes("label=z;cert=B"));
    EXPECT_EQ(errorOf([&] { db->commit(taking); }), ZEPDB_ERR_DUP_UNSIGNED_CERTIFICATE);
    // Followed by another change of the table, the visit comes first as well.
    ZEPDBBatch then;
    then.modifyEach(
        KEYS,
        [](uint64_t, std::string_view current, ZEPBuffer& out) {
            out = bytes(std::string(current) + ";v=1");
            return true;
        },
        true);
    then.modify(KEYS, a, appending(";after=1"));
    db->commit(then);
    ASSERT_TRUE(db->getByLabel(KEYS, "a", found));
    // Traced: flags=2 from the first commit, nothing from the refused one, then v=1 from the visit
    // and after=1 from the change planned behind it.
    EXPECT_EQ(found.der.toString(), "label=a;cert=A;key=enc(pw:1);flags=2;v=1;after=1");
    // Reopened, the indexes are made from the records again: the same.
    auto reopened = ZEPDBConnection::open(files, password("pw"), true, keyDbOptions());
    ASSERT_TRUE(reopened->getByKey(KEYS, {ZEPDBKeyKind::UNSIGNED_CERTIFICATE, ZEPBuffer("N")}, found));
    EXPECT_EQ(field(found.der.toString(), "label"), "n");
}

TEST_F(KeyDbBatch, ABatchThatChangesNothingWritesNothing) {
    const ino_t before = keyTableInode();
    ZEPDBBatch same;
    // Three ways to change nothing: a modifier returning the same bytes, a visitor declining, and
    // a visitor that accepts but hands back an equal record. The last shows that the contents
    // count, not the answer.
    same.modify(KEYS, a, [](const ZEPBuffer& current) { return ZEPBuffer(current); });
    same.modifyEach(CRLS, [](uint64_t, std::string_view, ZEPBuffer&) { return false; });
    same.modifyEach(KEYS, [](uint64_t, std::string_view current, ZEPBuffer& out) {
        out = ZEPBuffer(current);
        return true;
    });
    db->commit(same);
    db->commit(ZEPDBBatch());
    EXPECT_EQ(keyTableInode(), before) << "a commit was made";
}

TEST_F(KeyDbBatch, ReadOnlyAndInMemoryConnections) {
    auto readOnly = ZEPDBConnection::open(files, password("pw"), true, keyDbOptions());
    ZEPDBBatch batch;
    batch.modify(KEYS, a, appending(";x=1"));
    // Planning works without write access; the refusal comes at commit.
    EXPECT_EQ(errorOf([&] { readOnly->commit(batch); }), ZEPDB_ERR_WRITE);

    auto memory = ZEPDBConnection::createInMemory(password("pw"), keyDbOptions());
    const uint64_t m = memory->add(KEYS, bytes("label=m;cert=M"));
    ZEPDBBatch inMemory;
    inMemory.modify(KEYS, m, appending(";x=1"));
    inMemory.add(REQS, bytes("label=q;key=enc(pw:3)"));
    memory->commit(inMemory);
    // There is no file to inspect, so the result is read back from an image of the database opened
    // as a second connection.
    ZEPString image;
    memory->getMemoryImage(image);
    auto reread = ZEPDBConnection::openInMemory(image.data(), image.size(), password("pw"), true, keyDbOptions());
    KeyDbDump d = dumpKeyDb(*reread);
    EXPECT_EQ(d[1][m], "label=m;cert=M;x=1");
    EXPECT_EQ(d[2].size(), 1u);
}

}  // namespace
