// Atomic replacement of PKCS #12 files and the storage above it: creation,
// opening, auto-commit and commitCurrentVersion, read-only stores, the
// in-memory target and password change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_p12_fixtures.h"
#include "zepp12.h"
#include "zepp12file.h"
#include "zepp12storage.h"

using namespace p12test;

namespace {

// The cast turns the temporary buffer into a const lvalue, which selects the setPassword overload
// that takes a const reference.
ZEPPasswordEncryptor holder(const std::string& password) {
    ZEPPasswordEncryptor e;
    e.setPassword(static_cast<const ZEPBuffer&>(buf(password)), false);
    return e;
}

// Gives the permission bits with setuid, setgid and sticky included. A failed stat gives 0, which
// matches none of the modes expected below, so a missing file fails the test.
unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Counts hidden files too, but not the "." and ".." entries, so a temporary file left beside the
// target raises the count above 1.
size_t entriesIn(const std::string& folder) {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
}

// Has the shape that modify expects of a change. It appends without looking for duplicates, so
// three calls give three bags.
void addCa(ZEPP12Contents& c) { c.bags.push_back(ZEPP12Bag(ZEPP12BagKind::CERTIFICATE, buf(material().caDer))); }

}  // namespace

TEST(P12File, ReadAndWriteErrors) {
    zepkmtest::TempDir dir;
    EXPECT_EQ(errorOf([&] { ZEPP12File::read(dir.file("missing.p12")); }), ZEPP12_ERR_NOT_FOUND);
    // A directory exists but cannot be read as a file, so the error must differ from the one for a
    // missing path.
    EXPECT_EQ(errorOf([&] { ZEPP12File::read(dir.path()); }), ZEPP12_ERR_READ);
    EXPECT_EQ(errorOf([&] { ZEPP12File::write(dir.file("no/such/folder.p12"), "x", 1); }), ZEPP12_ERR_WRITE);

    std::string file = dir.file("a.p12");
    ZEPP12File::write(file, "one", 3);
    EXPECT_EQ(modeOf(file), 0600u);
    // The last argument asks for creation only: an existing file is refused and, as the next line
    // checks, keeps its contents.
    EXPECT_EQ(errorOf([&] { ZEPP12File::write(file, "two", 3, true); }), ZEPP12_ERR_ALREADY_EXISTS);
    EXPECT_EQ(zepkmtest::readFile(file), "one");
    // 0640 differs from the 0600 of a new file, so the check after the next write can tell a kept
    // mode from a default one.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ZEPP12File::write(file, "three", 5);
    EXPECT_EQ(str(ZEPP12File::read(file)), "three");
    EXPECT_EQ(modeOf(file), 0640u);
    // Neither the successful writes nor the refused one may leave a temporary file behind.
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

#ifdef ZEP_TEST_HOOKS
// A write that fails part-way leaves the old file whole and no temporary
// file behind; once renamed, the new file is whole even if a later step fails.
TEST(P12File, FailedWriteLeavesOldOrNewFileWhole) {
    zepkmtest::TempDir dir;
    std::string file = dir.file("a.p12");
    struct Case {
        ZEPP12File::Step step;
        // What the file holds after the failure. The rename is the turning point: before it the
        // old contents stand, after it the new ones.
        const char* expected;
    } cases[] = {
        {ZEPP12File::Step::WRITTEN, "old contents"},
        {ZEPP12File::Step::SYNCED, "old contents"},
        {ZEPP12File::Step::RENAMED, "new contents, longer than the old"},
    };
    for (const Case& c : cases) {
        // Restores the starting state, since the previous round may have left other contents. It
        // must run before the hook is set, or this write would be the one to fail.
        ZEPP12File::write(file, "old contents", 12);
        ZEPP12File::failAfterForTest(c.step);
        std::string next = "new contents, longer than the old";
        // The error is reported even in the RENAMED case, where the new contents are already in
        // place, so a write error does not prove that the old file survived.
        EXPECT_EQ(errorOf([&] { ZEPP12File::write(file, next.data(), next.size()); }), ZEPP12_ERR_WRITE);
        EXPECT_EQ(zepkmtest::readFile(file), c.expected);
        EXPECT_EQ(entriesIn(dir.path()), 1u);
    }
    // The hook fires once only.
    ZEPP12File::write(file, "again", 5);
    EXPECT_EQ(zepkmtest::readFile(file), "again");

    // The same through the storage: a failed auto-commit changes neither the file nor the contents.
    std::string p12 = dir.file("s.p12");
    ZEPP12Storage storage(p12, holder("pw"), false, false, 9, fast());
    std::string before = zepkmtest::readFile(p12);
    // Set after the constructor, which writes the new empty file itself and would otherwise use up
    // the hook.
    ZEPP12File::failAfterForTest(ZEPP12File::Step::SYNCED);
    EXPECT_EQ(errorOf([&] { storage.modify(addCa); }), ZEPP12_ERR_WRITE);
    EXPECT_EQ(zepkmtest::readFile(p12), before);
    // The added bag must be gone from memory as well, or a later commit would write a change whose
    // caller was told it had failed.
    EXPECT_TRUE(storage.getContents().bags.empty());
}
#endif

TEST(P12Storage, CreateOpenAndAutoCommit) {
    zepkmtest::TempDir dir;
    std::string file = dir.file("store.p12");
    ZEPPasswordEncryptor pw = holder("pw");
    // The first flag demands an existing file, the second opens it read-only. Without the first,
    // the constructor creates the file and refuses one that is already there.
    EXPECT_EQ(errorOf([&] { ZEPP12Storage(file, pw, true, false, 9, fast()); }), ZEPP12_ERR_NOT_FOUND);
    {
        ZEPP12Storage created(file, pw, false, false, 98, fast());
        // The new file exists at once, empty, and opens.
        ZEPP12Storage reopened(file, pw, true, true, 0, fast());
        EXPECT_TRUE(reopened.getContents().bags.empty());
        // The reopened store was given 0 as its format, so the 98 has to come from the file.
        EXPECT_EQ(reopened.getFormatCode(), 98);
        Result r = sh("openssl pkcs12 -info -noout -in " + file + " -passin pass:pw");
        EXPECT_EQ(r.status, 0) << r.output;

        created.modify(addCa);  // auto-commit is on
        // A second store reads the file while the first is still alive, so the change must have
        // reached the disk within modify and not on destruction.
        EXPECT_EQ(ZEPP12Storage(file, pw, true, true, 0, fast()).getContents().bags.size(), 1u);
    }
    std::string existing = zepkmtest::readFile(file);
    EXPECT_EQ(errorOf([&] { ZEPP12Storage(file, pw, false, false, 9, fast()); }), ZEPP12_ERR_ALREADY_EXISTS);
    EXPECT_EQ(zepkmtest::readFile(file), existing);
    EXPECT_EQ(errorOf([&] { ZEPP12Storage(file, holder("wrong"), true, false, 0, fast()); }), ZEPP12_ERR_PASSWORD);
    zepkmtest::writeFile(dir.file("junk.p12"), "junk");
    EXPECT_EQ(errorOf([&] { ZEPP12Storage(dir.file("junk.p12"), pw, true, false, 0, fast()); }), ZEPP12_ERR_DAMAGED);
}

// With auto-commit off nothing is written until commitCurrentVersion,
// which writes once; a change that throws leaves auto-committed contents
// as they were.
TEST(P12Storage, CommitCurrentVersion) {
    zepkmtest::TempDir dir;
    std::string file = dir.file("store.p12");
    ZEPPasswordEncryptor pw = holder("pw");
    ZEPP12Storage storage(file, pw, false, false, 9, fast());
    std::string empty = zepkmtest::readFile(file);

    storage.setAutoCommit(false);
    // The changes add up in memory, and the single commit below has to carry all three.
    for (int i = 0; i < 3; ++i) storage.modify(addCa);
    EXPECT_TRUE(storage.hasUncommittedChanges());
    EXPECT_EQ(zepkmtest::readFile(file), empty);
    // Switching auto-commit back on writes nothing by itself. The pending changes wait for the
    // explicit commit.
    storage.setAutoCommit(true);
    EXPECT_EQ(zepkmtest::readFile(file), empty);
    storage.commitCurrentVersion();
    EXPECT_FALSE(storage.hasUncommittedChanges());
    std::string committed = zepkmtest::readFile(file);
    EXPECT_EQ(ZEPP12Storage(file, pw, true, true, 0, fast()).getContents().bags.size(), 3u);
    storage.commitCurrentVersion();  // nothing to write
    EXPECT_EQ(zepkmtest::readFile(file), committed);

    // The change clears the bags before it throws, so the three bags found afterwards show that a
    // half-done change is undone. The caller's own exception comes through with its type intact.
    EXPECT_THROW(storage.modify([](ZEPP12Contents& c) {
        c.bags.clear();
        throw std::runtime_error("refused");
    }),
                 std::runtime_error);
    EXPECT_EQ(storage.getContents().bags.size(), 3u);
    EXPECT_EQ(zepkmtest::readFile(file), committed);
}

TEST(P12Storage, ReadOnlyRefusesChanges) {
    zepkmtest::TempDir dir;
    std::string file = dir.file("store.p12");
    ZEPPasswordEncryptor pw = holder("pw");
    // A temporary store creates the file and auto-commits one certificate within this statement,
    // so it is gone before the read-only store opens.
    ZEPP12Storage(file, pw, false, false, 9, fast()).modify(addCa);
    std::string bytes = zepkmtest::readFile(file);
    ZEPP12Storage ro(file, pw, true, true, 0, fast());
    EXPECT_TRUE(ro.isReadOnly());
    EXPECT_EQ(errorOf([&] { ro.modify(addCa); }), ZEPP12_ERR_READ_ONLY);
    EXPECT_EQ(errorOf([&] { ro.changePassword(holder("new")); }), ZEPP12_ERR_READ_ONLY);
    // Committing is allowed on a read-only store with nothing pending. It must neither throw nor
    // touch the file.
    ro.commitCurrentVersion();
    EXPECT_EQ(ro.getContents().bags.size(), 1u);
    EXPECT_EQ(zepkmtest::readFile(file), bytes);
}

// In memory: a new store writes its encoding into the string at once and
// after each committed change; an existing one reads the string.
TEST(P12Storage, MemoryTarget) {
    ZEPPasswordEncryptor pw = holder("pw");
    // The store writes into this string on later changes, so the string is declared first and
    // outlives it.
    ZEPString data;
    ZEPP12Storage store(data, pw, false, false, 9, fast());
    EXPECT_FALSE(data.empty());
    EXPECT_TRUE(ZEPP12Storage(data, pw, true, true, 0, fast()).getContents().bags.empty());
    store.modify(addCa);
    ZEPP12Storage copy(data, pw, true, false, 0, fast());
    EXPECT_EQ(copy.getContents().bags.size(), 1u);
    EXPECT_EQ(copy.getFormatCode(), 9);

    ZEPString empty;
    // An empty string that should hold a store counts as damaged. There is no "not found" for
    // memory.
    EXPECT_EQ(errorOf([&] { ZEPP12Storage(empty, pw, true, false, 0, fast()); }), ZEPP12_ERR_DAMAGED);
    EXPECT_EQ(errorOf([&] { ZEPP12Storage(empty, pw, false, false, 42, fast()); }), ZEP_ERR_BAD_ARGUMENT);
}

TEST(P12Storage, ChangePassword) {
    zepkmtest::TempDir dir;
    std::string file = dir.file("store.p12");
    ZEPP12Storage storage(file, holder("old"), false, false, 9, fast());
    storage.modify(addCa);
    // Takes effect on disk at once: no commit follows, yet the old password must already fail on
    // the next line.
    storage.changePassword(holder("new"));
    EXPECT_EQ(errorOf([&] { ZEPP12Storage(file, holder("old"), true, true, 0, fast()); }), ZEPP12_ERR_PASSWORD);
    EXPECT_EQ(ZEPP12Storage(file, holder("new"), true, true, 0, fast()).getContents().bags.size(), 1u);
    // The store must also adopt the new password in memory, since later commits encrypt with it.
    EXPECT_TRUE(storage.getPasswordEncryptor() == holder("new"));
}
