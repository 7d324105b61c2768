// Creating key stores through the creation core: the kind of store a name
// and a type make, what a new database holds and opens with again, expiry,
// the codes, and that a failed creation never harms files that were there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "createfixtures.h"
#include "freshprocess.h"
#include "kmcreate.h"
#include "kmkeydb.h"
#include "kmregistry.h"
#include "storefixtures.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepdbdatastore.h"
#include "zepkm.h"
#include "zepp12file.h"
#include "zeptrace.h"

using zepkmtest::snapshotFolder;
using zepkmtest::TempDir;
using zepkmtest::trustCAManifest;
using zepkmtest::writeFile;

namespace {

// Fixture that initialises the library before each test. Without ZEPKM_Init the creation calls
// answer ZEPKM_ERR_NOT_INITIALIZED, so the test of that code is a plain TEST outside this fixture.
class KeyDbCreate : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
    zepkmtest::QuickKeyDbs quick;
};

// Counts by walking the store's own iterator until getNextCertItem reports no further item, so an
// empty store gives 0.
size_t certCount(ZEPDataStore& store) {
    size_t n = 0;
    auto it = store.createCertIterator();
    while (store.getNextCertItem(*it)) ++n;
    return n;
}

// Works out at run time how many default CAs a new store should hold. Each manifest entry adds 1
// when valid now and 0 otherwise: three entries with one expired give 1 + 0 + 1 = 2. A fixed
// number would go wrong as soon as a CA expired.
size_t validTodayInSet1() {
    size_t n = 0;
    for (const auto& r : trustCAManifest(1)) n += r.validAt(std::time(nullptr));
    return n;
}

// lstat does not follow a symbolic link, so a link counts as present even when its target is gone.
bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST_F(KeyDbCreate, AFileDatabaseIsCreatedRegisteredAndOpensAgain) {
    TempDir dir;
    const std::string path = dir.file("keys.kdb");
    ZEPKM_DB_HANDLE handle = 0;
    // The arguments after the password are the expiry, the type, whether to add the default CAs,
    // and FIPS mode. Here that means no expiry, type 1, default CAs wanted and FIPS off.
    ASSERT_EQ(KMQAX_CreateNewKeyDb(path.c_str(), "pw", 0, 1, 1, 0, &handle), 0);
    ASSERT_NE(handle, 0u);
    for (const char* name : {"keys.kdb", "keys.rdb", "keys.crl"}) EXPECT_TRUE(present(dir.file(name))) << name;
    EXPECT_FALSE(present(dir.file("keys.sth")));
    {
        // The enclosing block ends this hold on the registry entry before the handle is closed
        // below.
        DB_List::Item entry = DBList_get(handle);
        ASSERT_NE(entry.get(), nullptr);
        EXPECT_EQ(entry->getKind(), KMDB_KIND_KEYDB);
        ASSERT_NE(entry->getKeyDb(), nullptr);
        EXPECT_FALSE(entry->getKeyDb()->isFIPSCreated());
        EXPECT_EQ(entry->getDataStore()->getInstanceName(), "ZEPDBDataStore");
        EXPECT_EQ(certCount(*entry->getDataStore()), validTodayInSet1());
    }
    EXPECT_EQ(KMQAX_GetKeystoreType(handle), KMKEYSTORE_KEYDB_STRONG);
    EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);

    ZEPKM_DB_HANDLE reopened = 0;
    // The wrong password is tried first, so the test also shows that a refused open does not
    // hinder the correct one after it.
    EXPECT_EQ(KMQAX_OpenKeyDb(path.c_str(), "other", 1, "rw", &reopened), ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    ASSERT_EQ(KMQAX_OpenKeyDb(path.c_str(), "pw", 1, "rw", &reopened), 0);
    EXPECT_EQ(certCount(*DBList_get(reopened)->getDataStore()), validTodayInSet1());
    EXPECT_EQ(KMQAX_CloseKeyDb(reopened), 0);

    // In FIPS mode the database records so.
    ASSERT_EQ(KMQAX_CreateNewKeyDb(dir.file("fips.kdb").c_str(), "pw", 0, 1, 0, 1, &handle), 0);
    EXPECT_TRUE(DBList_get(handle)->getKeyDb()->isFIPSCreated());
    // The default-CA argument was 0 this time, so the new database must be empty.
    EXPECT_EQ(certCount(*DBList_get(handle)->getDataStore()), 0u);
    EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);
}

// A PKCS #12 store is written once, its default CAs included, in either
// format: a creation cut short leaves the whole store or none. The store
// handed back is the file's, and changes through it reach the file.
TEST_F(KeyDbCreate, APKCS12StoreIsCreatedInOneWrite) {
    struct Case {
        const char* name;
        int type;
        int defaultCAs;
        size_t certificates;
        int keystoreType;
    } cases[] = {
        {"strong.p12", 9, 1, validTodayInSet1(), KMKEYSTORE_PKCS12_STRONG},
        {"older.p12", 1, 1, validTodayInSet1(), KMKEYSTORE_OTHER},
        {"empty.p12", 9, 0, 0, KMKEYSTORE_PKCS12_STRONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(c.name);
        // The write counter runs on from case to case, so each case notes its start value and
        // compares differences: 1 after the creation, 2 after the later insert.
        const unsigned long writes = ZEPP12File::writeCountForTest();
        ZEPKM_DB_HANDLE handle = 0;
        ASSERT_EQ(KMQAX_CreateNewKeyDb(path.c_str(), "pw", 0, c.type, c.defaultCAs, 0, &handle), 0);
        EXPECT_EQ(ZEPP12File::writeCountForTest() - writes, 1u);
        // A plain reference does not keep the store alive, so it must not be used once the handle
        // is closed.
        ZEPDataStore& store = *DBList_get(handle)->getDataStore();
        EXPECT_EQ(certCount(store), c.certificates);
        EXPECT_EQ(KMQAX_GetKeystoreType(handle), c.keystoreType);
        const zepkmtest::TestIdentity added = zepkmtest::makeIdentity("added later");
        // insertItem reports success with a value other than 0, the reverse of the KMQAX calls,
        // which return 0.
        ASSERT_NE(store.insertItem(zepkmtest::certItem(added, "added later")), 0);
        EXPECT_EQ(ZEPP12File::writeCountForTest() - writes, 2u);
        EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);

        ZEPKM_DB_HANDLE reopened = 0;
        ASSERT_EQ(KMQAX_OpenKeyDb(path.c_str(), "pw", 1, "ro", &reopened), 0);
        // The extra certificate can only come from the insert above, so this shows that the change
        // went to the file and not just to the open store.
        EXPECT_EQ(certCount(*DBList_get(reopened)->getDataStore()), c.certificates + 1);
        EXPECT_EQ(KMQAX_GetKeystoreType(reopened), c.keystoreType);
        EXPECT_EQ(KMQAX_CloseKeyDb(reopened), 0);
    }
}

// Type 5 or 9 makes a PKCS #12 store whatever the name, as b.kdb shows. With type 1 the ending
// decides, and its case counts: a.p12 is PKCS #12 while c.P12 becomes a key database. Type 3 works
// for d.pfx but is refused for j.kdb. An empty password is accepted for a key database and refused
// for PKCS #12, which is why m.kdb with type 9 fails where i.kdb with type 1 succeeds.
TEST_F(KeyDbCreate, TheNameAndTheTypeChooseTheStore) {
    struct Case {
        const char* name;
        int type;
        const char* password;
        int result;
        // The kind and the keystore type are left at 0 in the refused rows, where they are not
        // compared.
        int kind;
        int keystoreType;
        std::vector<std::string> files;  // made in the folder
    } cases[] = {
        {"a.p12", 1, "pw", 0, KMDB_KIND_OTHER, KMKEYSTORE_OTHER, {"a.p12"}},
        {"b.kdb", 5, "pw", 0, KMDB_KIND_OTHER, KMKEYSTORE_OTHER, {"b.kdb"}},
        {"c.P12", 1, "pw", 0, KMDB_KIND_KEYDB, KMKEYSTORE_KEYDB_STRONG, {"c.P12", "c.rdb", "c.crl"}},
        {"d.pfx", 3, "pw", 0, KMDB_KIND_OTHER, KMKEYSTORE_OTHER, {"d.pfx"}},
        {"e.p12", 9, "pw", 0, KMDB_KIND_OTHER, KMKEYSTORE_PKCS12_STRONG, {"e.p12"}},
        {"f.kdb", 7, "pw", 0, KMDB_KIND_KEYDB, KMKEYSTORE_KEYDB_STRONG, {"f.kdb", "f.rdb", "f.crl"}},
        {"g.kdb", -1, "pw", 0, KMDB_KIND_KEYDB, KMKEYSTORE_KEYDB_STRONG, {"g.kdb", "g.rdb", "g.crl"}},
        {"h", 0, "pw", 0, KMDB_KIND_KEYDB, KMKEYSTORE_KEYDB_STRONG, {"h", "h.rdb", "h.crl"}},
        {"i.kdb", 1, "", 0, KMDB_KIND_KEYDB, KMKEYSTORE_KEYDB_STRONG, {"i.kdb", "i.rdb", "i.crl"}},
        {"j.kdb", 3, "pw", ZEPKM_ERR_EXPORT_TYPE, 0, 0, {}},
        {"k.kdb", 2, "pw", ZEPKM_ERR_EXPORT_TYPE, 0, 0, {}},
        {"l.p12", 1, "", ZEPKM_ERR_NULL_PARAMETER, 0, 0, {}},
        {"m.kdb", 9, "", ZEPKM_ERR_NULL_PARAMETER, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        TempDir dir;
        // Starts at a value other than 0, so a refused call has to clear the handle itself to pass
        // the check below.
        ZEPKM_DB_HANDLE handle = 7;
        ASSERT_EQ(KMQAX_CreateNewKeyDb(dir.file(c.name).c_str(), c.password, 0, c.type, 0, 0, &handle), c.result);
        std::vector<std::string> made;
        for (const auto& [name, bytes] : snapshotFolder(dir.path())) made.push_back(name);
        std::vector<std::string> expected = c.files;
        // The snapshot gives names in byte order, so the expected ones need the same order: c.P12,
        // c.rdb, c.crl becomes c.P12, c.crl, c.rdb, since an upper-case P sorts before lower-case
        // letters.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected);
        if (c.result != 0) {
            EXPECT_EQ(handle, 0u);
            // A refused creation has no registry entry to look up and no file to open again.
            continue;
        }
        EXPECT_EQ(DBList_get(handle)->getKind(), c.kind);
        EXPECT_EQ(KMQAX_GetKeystoreType(handle), c.keystoreType);
        EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);
        ZEPKM_DB_HANDLE reopened = 0;
        // Opening with the same password also covers i.kdb, whose password is empty.
        EXPECT_EQ(KMQAX_OpenKeyDb(dir.file(c.name).c_str(), c.password, 1, "rw", &reopened), 0);
        EXPECT_EQ(KMQAX_CloseKeyDb(reopened), 0);
    }
}

TEST_F(KeyDbCreate, ArgumentsAndTheirCodes) {
    TempDir dir;
    const std::string path = dir.file("keys.kdb");
    ZEPKM_DB_HANDLE handle = 5;
    EXPECT_EQ(KMQAX_CreateNewKeyDb(path.c_str(), "pw", 0, 1, 0, 0, nullptr), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_CreateNewKeyDb(path.c_str(), nullptr, 0, 1, 0, 0, &handle), ZEPKM_ERR_NULL_PARAMETER);
    // Set again because the call before may have changed it. The check for 0 below must show what
    // the call with a null path does.
    handle = 5;
    EXPECT_EQ(KMQAX_CreateNewKeyDb(nullptr, "pw", 0, 1, 0, 0, &handle), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(KMQAX_CreateNewKeyDb("", "pw", 0, 1, 0, 0, &handle), ZEPKM_ERR_NULL_PARAMETER);
    // The overload without a path makes a store in memory. It takes the password, the default-CA
    // flag, the handle and then the type.
    EXPECT_EQ(KMQAX_CreateNewKeyDb(nullptr, 0, &handle, 0), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(KMQAX_CreateNewKeyDb("pw", 0, nullptr, 0), ZEPKM_ERR_NULL_PARAMETER);
    handle = 5;
    // An empty password is refused in memory just as it is for a PKCS #12 file.
    EXPECT_EQ(KMQAX_CreateNewKeyDb("", 1, &handle, 0), ZEPKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(handle, 0u);
    {
        zepkmtest::TraceCapture trace;
        // The capture must be in place before this call, because an unknown type is told both by
        // the code and by a trace text that names the number.
        EXPECT_EQ(KMQAX_CreateNewKeyDb(path.c_str(), "pw", 0, 4, 0, 0, &handle), ZEPKM_ERR_EXPORT_TYPE);
        const auto texts = trace.texts(ZEPTrace::LEVEL_INFO);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "unknown type = 4"), texts.end());
    }
    // None of the refused calls may leave a file, including those that were given a usable path.
    EXPECT_TRUE(snapshotFolder(dir.path()).empty());

}

TEST(KeyDbCreateUninitialised, GivesNotInitialised) {
    // Initialisation done by other tests lasts for the process, so this needs one where ZEPKM_Init
    // has not run. Both overloads must clear the handle even then.
    ZEPKM_IN_FRESH_PROCESS({
        TempDir dir;
        ZEPKM_DB_HANDLE h = 5;
        EXPECT_EQ(KMQAX_CreateNewKeyDb(dir.file("keys.kdb").c_str(), "pw", 0, 1, 1, 0, &h), ZEPKM_ERR_NOT_INITIALIZED);
        EXPECT_EQ(h, 0u);
        h = 5;
        EXPECT_EQ(KMQAX_CreateNewKeyDb("pw", 1, &h, 0), ZEPKM_ERR_NOT_INITIALIZED);
        EXPECT_EQ(h, 0u);
        EXPECT_TRUE(snapshotFolder(dir.path()).empty());
    });
}

TEST_F(KeyDbCreate, AnExpiryAbove0IsRecorded) {
    TempDir dir;
    const time_t later = std::time(nullptr) + 86400 * 30;
    // The registry entry keeps the expiry as given, while the database records just values above
    // 0. For -5 the entry therefore answers -5 and the database holds no expiry.
    struct Case {
        time_t given;
        time_t recorded;
    } cases[] = {{later, later}, {0, 0}, {-5, 0}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.given));
        // The three cases share one folder, and creation refuses names that are taken, so each
        // gets its own number: keys1.kdb, keys2.kdb, keys3.kdb.
        const std::string path = dir.file("keys" + std::to_string(++n) + ".kdb");
        ZEPKM_DB_HANDLE handle = 0;
        ASSERT_EQ(KMQAX_CreateNewKeyDb(path.c_str(), "pw", c.given, 1, 0, 0, &handle), 0);
        EXPECT_EQ(DBList_get(handle)->getPwdExpireTime(), c.given);
        EXPECT_EQ(DBList_get(handle)->getKeyDb()->getPasswordExpireTime() > 0, c.recorded > 0);
        EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);
        // Starts at 1 so that a call which left it unset would fail the cases where 0 is expected.
        time_t read = 1;
        ASSERT_EQ(KMQAX_GetKeyDbPwdExpireTime(path.c_str(), "pw", &read), 0);
        // Values of 0 and below both mean no expiry and are folded to 0 before comparing, while a
        // real expiry must match to the second.
        EXPECT_EQ(read > 0 ? read : 0, c.recorded);
    }
    // A PKCS #12 file keeps none.
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(KMQAX_CreateNewKeyDb(dir.file("keys.p12").c_str(), "pw", later, 1, 0, 0, &handle), 0);
    EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);
    time_t read = 1;
    ASSERT_EQ(KMQAX_GetKeyDbPwdExpireTime(dir.file("keys.p12").c_str(), "pw", &read), 0);
    EXPECT_EQ(read, 0);
}

TEST_F(KeyDbCreate, AStoreInMemory) {
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(KMQAX_CreateNewKeyDb("pw", 1, &handle, 0), 0);
    ZEPString bytes;
    {
        DB_List::Item entry = DBList_get(handle);
        EXPECT_EQ(entry->getKind(), KMDB_KIND_OTHER);
        EXPECT_EQ(entry->getPwdExpireTime(), 0);
        EXPECT_EQ(certCount(*entry->getDataStore()), validTodayInSet1());
        ASSERT_NE(entry->getSharedString().get(), nullptr);
        // Copies the bytes while the entry is held, because they are needed after the handle is
        // closed.
        bytes = *entry->getSharedString();
    }
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);

    ZEPKM_DB_HANDLE reopened = 0;
    // The copied bytes alone must be enough to open the store again, with its certificates and its
    // password check.
    ASSERT_EQ(KMQAX_OpenKeyDb(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "pw", "rw",
                              &reopened),
              0);
    EXPECT_EQ(certCount(*DBList_get(reopened)->getDataStore()), validTodayInSet1());
    EXPECT_EQ(KMQAX_CloseKeyDb(reopened), 0);
    EXPECT_EQ(KMQAX_OpenKeyDb(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "wrong", "rw",
                              &reopened),
              ZEPKM_ERR_DATABASE_INVALID_PASSWORD);

    // Every type is taken; none with the default CAs.
    for (int type : {7, 8, 9, 3, -1}) {
        ASSERT_EQ(KMQAX_CreateNewKeyDb("pw", 0, &handle, type), 0) << type;
        EXPECT_EQ(certCount(*DBList_get(handle)->getDataStore()), 0u);
        EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);
    }
}

// What a failed creation leaves: every file that was there, byte for byte,
// and no file of its own.
class CreateFailure : public KeyDbCreate {
protected:
    // The order matters: the base class initialises the library first, the stash needs the
    // finished database, and the snapshot comes last so that it takes in every file made here.
    void SetUp() override {
        KeyDbCreate::SetUp();
        // An existing database with its stash, a foreign file in a PKCS #12
        // name, a lone revocation-list file and a lone stash.
        ZEPKM_DB_HANDLE handle = 0;
        ASSERT_EQ(KMQAX_CreateNewKeyDb(dir.file("db.kdb").c_str(), "pw", 0, 1, 1, 0, &handle), 0);
        ASSERT_EQ(KMQAX_CloseKeyDb(handle), 0);
        ASSERT_EQ(ZEPKM_StashKeyDbPwd(dir.file("db.kdb").c_str(), "pw"), 0);
        writeFile(dir.file("foreign.p12"), "not mine");
        writeFile(dir.file("lone.crl"), "a revocation list of someone's");
        writeFile(dir.file("stashed.sth"), "a stash of someone's");
        before = snapshotFolder(dir.path());
    }
    // Comparing the whole map of names and contents catches a missing file, a changed byte and a
    // leftover of the failed creation alike.
    void expectUntouched(int rc, ZEPKM_DB_HANDLE handle) {
        EXPECT_NE(rc, 0);
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(snapshotFolder(dir.path()), before);
    }
    std::string at(const char* name) const { return dir.file(name); }

    TempDir dir;
    std::map<std::string, std::string> before;
};

TEST_F(CreateFailure, TakenNamesAreRefusedBeforeAnythingIsWritten) {
    // The name db has no file of its own, but its companions would be db.rdb and db.crl, which
    // exist. For db.kdb with type 3 the type is refused before the taken name is noticed, so the
    // code is ZEPKM_ERR_EXPORT_TYPE.
    struct Case {
        const char* name;
        int type;
        int result;
    } cases[] = {
        {"db.kdb", 1, ZEPKM_ERR_DATABASE_ALREADY_EXISTS},      // the database itself
        {"db", 1, ZEPKM_ERR_DATABASE_ALREADY_EXISTS},          // its companions
        {"db.kdb", 5, ZEPKM_ERR_DATABASE_ALREADY_EXISTS},      // as a PKCS #12 file
        {"foreign.p12", 1, ZEPKM_ERR_DATABASE_ALREADY_EXISTS}, // a foreign file
        {"lone.kdb", 1, ZEPKM_ERR_DATABASE_ALREADY_EXISTS},    // one companion taken
        {"db.kdb", 3, ZEPKM_ERR_EXPORT_TYPE},
        {"new.p12", 1, ZEPKM_ERR_NULL_PARAMETER},              // empty password
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        ZEPKM_DB_HANDLE handle = 9;
        // Just the new.p12 row is meant to fail through its password; the others need a usable one
        // so that the name or the type is what stops them.
        const char* password = std::string(c.name) == "new.p12" ? "" : "pw";
        const int rc = KMQAX_CreateNewKeyDb(at(c.name).c_str(), password, 0, c.type, 1, 0, &handle);
        EXPECT_EQ(rc, c.result);
        expectUntouched(rc, handle);
    }
    // The existing database still opens with its password.
    ZEPKM_DB_HANDLE handle = 0;
    ASSERT_EQ(KMQAX_OpenKeyDb(at("db.kdb").c_str(), "pw", 1, "ro", &handle), 0);
    EXPECT_EQ(KMQAX_CloseKeyDb(handle), 0);
}

TEST_F(CreateFailure, AStoreThatFailsAfterItsFilesWereMadeGoesAgainAlone) {
    // Files that cannot grow past a size: 4096 bytes hold the new store but
    // not the default CAs; 100 bytes do not hold even the empty tables of a
    // key database (50 not the empty PKCS #12 file). A key database is
    // written once, CAs included, so both limits fail its creation. Beside
    // the existing database (same stem): a PKCS #12 file; beside the lone
    // stash: a key database.
    struct Case {
        const char* name;
        unsigned long limit;
        // The code tells which kind of store failed: a PKCS #12 file gives
        // ZEPKM_ERR_DATABASE_WRITE and a key database ZEPKM_ERR_DATABASE_CREATE. An existing stash
        // does not count as a taken name, so stashed.kdb gets as far as writing, whereas lone.kdb
        // above is stopped by its .crl file.
        int result;
    } cases[] = {{"db.p12", 4096, ZEPKM_ERR_DATABASE_WRITE},
                 {"stashed.kdb", 4096, ZEPKM_ERR_DATABASE_CREATE},
                 {"db.p12", 50, ZEPKM_ERR_DATABASE_WRITE},
                 {"stashed.kdb", 100, ZEPKM_ERR_DATABASE_CREATE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " under " + std::to_string(c.limit) + " bytes");
        const std::string path = at(c.name);
        // Each case runs in a process of its own, which keeps the file size limit away from the
        // other tests.
        ZEPKM_IN_FRESH_PROCESS({
            ZEPKM_DB_HANDLE handle = 9;
            int rc = 0;
            zepkmtest::withFileSizeLimit(c.limit, [&] {
                rc = KMQAX_CreateNewKeyDb(path.c_str(), "pw", 0, 1, 1, 0, &handle);
            });
            EXPECT_EQ(rc, c.result);
            expectUntouched(rc, handle);
        });
    }
}

}  // namespace
