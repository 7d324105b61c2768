// The file writer of the platform layer: whole replacement, refused link and
// device targets, failures that leave the old file whole, modes, the pieces
// of an ordered commit, stale temporaries, and the log files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "createfixtures.h"
#include "kmdebuglog.h"
#include "testsupport.h"
#include "zepfilewriter.h"
#include "zeptrace.h"

namespace {

using zepkmtest::readFile;
using zepkmtest::snapshotFolder;
using zepkmtest::TempDir;
using zepkmtest::writeFile;

unsigned modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// The error number a call raises, 0 when it raises none.
template <class F>
int errorOf(F&& call) {
    try {
        call();
    } catch (const ZEPException& e) {
        return e.getError();
    }
    return 0;
}

// The umask for the length of a block.
class Umask {
public:
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(FileWriter, ReplacesWholeWithTheModeAskedFor) {
    TempDir dir;
    Umask mask(022);
    const std::string path = dir.file("out.bin");
    writeFile(path, "an older and much longer content than the new one");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ZEPWriteFileAtomic(path, "new", 3);
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path), 0600u) << "the mode asked for, not the old file's";
    ZEPWriteFileAtomic(path, "public", 6, 0666);
    EXPECT_EQ(modeOf(path), 0644u) << "the umask applies";
    ZEPWriteFileAtomic(path, nullptr, 0);
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(snapshotFolder(dir.path()).size(), 1u);
}

TEST(FileWriter, RefusesALinkOrAnythingButAFileAtTheTarget) {
    TempDir dir;
    const std::string victim = dir.file("victim");
    writeFile(victim, "untouched");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    for (const std::string& target : {dir.file("link"), dir.file("dangling"), dir.file("folder"), std::string("/dev/full")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(errorOf([&] { ZEPWriteFileAtomic(target, "secret", 6); }), ZEP_ERR_FILE_CREATE);
    }
    EXPECT_EQ(readFile(victim), "untouched");
    EXPECT_EQ(modeOf(victim), 0644u);
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(snapshotFolder(dir.path()).size(), 4u) << "no temporary file and nothing where the dangling link points";

    // A link that appears at the target after the temporary file was made
    // is refused at the commit.
    ZEPTemporaryFile late(dir.file("late"));
    late.write("x", 1);
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("late").c_str()), 0);
    EXPECT_EQ(errorOf([&] { late.commit(); }), ZEP_ERR_FILE_WRITE);
    EXPECT_EQ(readFile(victim), "untouched");
}

TEST(FileWriter, AFailureLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.file("kept");
    writeFile(path, "old bytes");
    const std::string big(4096, 'n');
    zepkmtest::withFileSizeLimit(100, [&] {
        ZEPFileException failure(__FILE__, __LINE__, 0, "", 0);
        try {
            ZEPWriteFileAtomic(path, big.data(), big.size());
            ADD_FAILURE() << "the write did not fail";
        } catch (const ZEPFileException& e) {
            failure = e;
        }
        EXPECT_EQ(failure.getError(), ZEP_ERR_FILE_WRITE);
        EXPECT_EQ(failure.getSystemError(), EFBIG);
    });
    EXPECT_EQ(readFile(path), "old bytes");
    EXPECT_EQ(errorOf([&] { ZEPWriteFileAtomic(dir.file("no/such/folder"), "x", 1); }), ZEP_ERR_FILE_CREATE);
    EXPECT_EQ(snapshotFolder(dir.path()).size(), 1u);
}

TEST(FileWriter, PiecesOfAnOrderedCommit) {
    TempDir dir;
    const std::string target = dir.file("table");
    const std::string fixed = target + ".tmp";
    writeFile(fixed, "stale");
    {
        // At a fixed name: the stale file goes; released, the file stays for
        // the caller to rename.
        ZEPTemporaryFile file(target, fixed, 0600);
        file.write("first", 5);
        file.sync();
        file.release();
    }
    EXPECT_EQ(readFile(fixed), "first");
    {
        // Not committed: removed.
        ZEPTemporaryFile file(target);
        file.write("never", 5);
        EXPECT_TRUE(ZEPIsTemporaryName(file.path().substr(dir.path().size() + 1), "table"));
    }
    EXPECT_EQ(snapshotFolder(dir.path()).size(), 1u);
    {
        ZEPTemporaryFile file(target);
        file.write("kept", 4);
        file.commit(true);
        ZEPTemporaryFile again(target);
        again.write("over", 4);
        ZEPFileException failure(__FILE__, __LINE__, 0, "", 0);
        try {
            again.commit(true);
        } catch (const ZEPFileException& e) {
            failure = e;
        }
        EXPECT_EQ(failure.getSystemError(), EEXIST) << "an existing target is not replaced";
    }
    EXPECT_EQ(readFile(target), "kept");
    EXPECT_EQ(snapshotFolder(dir.path()).size(), 2u);
}

TEST(FileWriter, StaleTemporariesAreThoseNoWriterHolds) {
    TempDir dir;
    const std::string target = dir.file("keys.sth");
    // Left by a writer that died: no one holds it.
    writeFile(target + ".tmp.Ab3dE9", "a password");
    // Names that are not the writer's.
    for (const char* name : {"keys.sth.backup", "keys.sth.tmp.ABC", "keys.sth.tmp.ABCDEFG", "other.sth.tmp.Ab3dE9"})
        writeFile(dir.file(name), "x");
    // One a writer is at work on.
    ZEPTemporaryFile busy(target);
    EXPECT_EQ(ZEPRemoveStaleTemporaries(target), 1u);
    const auto left = snapshotFolder(dir.path());
    EXPECT_EQ(left.count("keys.sth.tmp.Ab3dE9"), 0u);
    EXPECT_EQ(left.size(), 5u);
    EXPECT_EQ(::access(busy.path().c_str(), F_OK), 0);
    busy.write("x", 1);
    busy.commit();
    EXPECT_EQ(readFile(target), "x");
}

TEST(LogFiles, AppendedNeverThroughALinkAndTheOwnersAlone) {
    TempDir dir;
    Umask mask(022);
    const std::string victim = dir.file("victim");
    writeFile(victim, "untouched");
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("trace.log").c_str()), 0);

    ZEPTrace trace;
    EXPECT_EQ(trace.turnOn(0, 0xFFFFFFFFu, 0xFFFFFFFFu, dir.file("trace.log").c_str(), 0, 1), 0);
    const std::string own = dir.file("own.log");
    writeFile(own, "earlier\n");
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    ASSERT_EQ(trace.turnOn(0, 0xFFFFFFFFu, 0xFFFFFFFFu, own.c_str(), 0, 1), 1);
    trace.turnOff();
    EXPECT_EQ(readFile(own).rfind("earlier\n", 0), 0u) << "appended";
    const std::string fresh = dir.file("fresh.log");
    ASSERT_EQ(trace.turnOn(0, 0xFFFFFFFFu, 0xFFFFFFFFu, fresh.c_str(), 0, 1), 1);
    trace.turnOff();
    EXPECT_EQ(modeOf(fresh), 0600u);

    // The debug call log, in the working folder.
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), "uvocdbg.log"), 0);
    DebugCallLog& log = KMDebugCallLog();
    const int linked = debugLogOpen(log, "uvocdbg.log");
    debugLogClose(log);
    ASSERT_EQ(::unlink("uvocdbg.log"), 0);
    const int made = debugLogOpen(log, "uvocdbg.log");
    debugLogClose(log);
    const unsigned madeMode = modeOf("uvocdbg.log");
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(linked, 0);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(madeMode, 0600u);
    EXPECT_EQ(readFile(victim), "untouched");
    EXPECT_EQ(modeOf(victim), 0644u);
}

}  // namespace
