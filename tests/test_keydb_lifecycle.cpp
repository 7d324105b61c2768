// Every lifecycle export whole under a kill: each create, password change,
// stash and removal is killed (SIGKILL) at every system call that changes a
// file, and what it left is judged from the exported calls alone. Then the
// races on a commit point (a lock held by another process, a removal while
// a change stands at its commit point), random kills timed from the files'
// first change, and bad input.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "createfixtures.h"
#include "lifecyclefixtures.h"
#include "syscalltrace.h"
#include "testsupport.h"
#include "zepkm.h"

namespace {

using namespace zepkmtest;
using Clock = std::chrono::steady_clock;

// Databases that a change, stash or removal works on start with this password. kNew is what a
// change or a create brings in, and kEarlier is found only in a stash, so a password read back
// tells which step put it there.
const std::string kOld = "the old password";
const std::string kNew = "the new password";
const std::string kEarlier = "an earlier password";
constexpr time_t kOldExpiry = 1000000000;  // long passed: the old password opens nothing but the expiry query
constexpr time_t kNewExpiry = 4102444800;  // 2100
// Planted before the create and removal sweeps. judgeCreate accepts this one name among the
// temporaries a create may leave, while an unkilled removal has to take it away too.
const char kLeftOverStashTemporary[] = "keys.sth.tmp.Ab3dE9";

enum class Kind { CREATE, CHANGE, STASH, REMOVE };

struct Call {
    const char* name;
    Kind kind;
    bool stashFirst;  // the database has a stash before the call
    // This is the value the judges expect to read back, not always the one passed in: the PKCS #12
    // rows pass kNewExpiry to the create and expect 0.
    time_t newExpiry; // the expiry that comes with the new password
    bool defaultCAs;
    // Its return value becomes the exit code of the traced run, so the judges read 0 as "the call
    // says it succeeded".
    std::function<int(const std::string& keyDb)> body;
    const char* file = "keys.kdb";  // the store the call works on, in the folder
};

// googletest finds this overload by its name and prints a failing parameter as the call's name
// instead of as raw bytes.
void PrintTo(const Call& call, std::ostream* os) { *os << call.name; }

// Returns the create's own result. The handle is closed only after a success, so the store is left
// closed for the calls that follow.
int createDb(const std::string& path, const std::string& password, time_t expiry, bool cas) {
    ZEPKM_DB_HANDLE handle = 0;
    const int rc = cas ? ZEPKM_CreateNewKeyDb(path.c_str(), password.c_str(), expiry, &handle)
                       : ZEPKM_CreateNewKeyDbEx(path.c_str(), password.c_str(), expiry, 1, 0, 0, &handle);
    if (rc == 0) ZEPKM_CloseKeyDb(handle);
    return rc;
}

// The races compare paths as strings with system call arguments and descriptor paths, so links in
// the temporary folder's path have to be resolved first. Resolving needs an existing file: for a
// missing one the path comes back as given.
std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The new path is argument 1 of rename, but argument 3 of renameat and renameat2, whose arguments
// 0 and 2 are folder descriptors. The match is on the exact string, so a path relative to such a
// descriptor does not count.
bool renamesOnto(const SyscallStop& stop, const std::string& target) {
    switch (stop.number) {
#ifdef SYS_rename
        // Some architectures, such as arm64, have no plain rename call and no such constant, hence
        // the guard.
        case SYS_rename:
            return stop.stringArg(1) == target;
#endif
        case SYS_renameat:
        case SYS_renameat2:
            return stop.stringArg(3) == target;
        default:
            return false;
    }
}

bool present(const std::string& path) { return ZEPKM_IsFilePresent(path.c_str()) != 0; }

class LifecycleTest : public ::testing::Test {
protected:
    // The forked children below call the library without an init of their own; they rely on this
    // one, made before the fork.
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
    QuickKeyDbs quick;
};

// ---- the kill sweep --------------------------------------------------------------

class KillSweep : public LifecycleTest, public ::testing::WithParamInterface<Call> {
protected:
    void SetUp() override {
        LifecycleTest::SetUp();
        const Call& call = GetParam();
        const std::string db = templ.file("keys.kdb");
        if (call.kind != Kind::CREATE) {
            ASSERT_EQ(createDb(db, kOld, kOldExpiry, false), 0);
            if (call.stashFirst) {
                // A stash call writes kOld, so its sweep starts from a stash of kEarlier to tell
                // before from after. For a change or a removal the stash starts out in step with
                // the database.
                const std::string& first = call.kind == Kind::STASH ? kEarlier : kOld;
                ASSERT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), first.c_str()), 0);
            }
        }
        // What a stash write killed earlier left: it blocks no create, and
        // a removal clears it.
        if (call.kind == Kind::CREATE || call.kind == Kind::REMOVE)
            writeFile(templ.file(kLeftOverStashTemporary), "a password");
    }

    // Judges one state; returns its name for the figures.
    std::string judge(const Call& call, const std::string& folder, const TracedRun& run);
    std::string judgeChange(const Call& call, const std::string& db, const TracedRun& run);
    std::string judgeCreate(const Call& call, const std::string& folder, const TracedRun& run);
    std::string judgeStash(const std::string& folder, const TracedRun& run);
    std::string judgeRemove(const std::string& folder, const TracedRun& run);

    // The starting state of one call. After SetUp it is only copied from, so every kill point
    // begins with the same files.
    TempDir templ;
};

// The certificates a store of the call's kind is made with.
long expectedCertificates(const Call& call) {
    if (!call.defaultCAs) return 0;
    // Kept for the whole process, so a reference store is made once per file name and not once per
    // kill point. A count of -1 stands for a reference that could not be made.
    static std::map<std::string, long> counts;
    auto it = counts.find(call.file);
    if (it != counts.end()) return it->second;
    TempDir dir;
    // The prefix goes in front so that the extension stays: createDb gets nothing but the path to
    // tell a keys.p12 from a keys.kdb.
    const std::string db = dir.file(std::string("reference-") + call.file);
    const long count = createDb(db, "pw", 0, true) == 0 ? certificateCount(db, "pw") : -1;
    counts[call.file] = count;
    return count;
}

// The judges return a value, so they can use only EXPECT checks; ASSERT needs a void function.
// Except for judgeChange they also change the folder, by a further create, stash or removal, so a
// folder is judged once.
std::string KillSweep::judge(const Call& call, const std::string& folder, const TracedRun& run) {
    std::string state;
    switch (call.kind) {
        case Kind::CHANGE: state = judgeChange(call, folder + "/keys.kdb", run); break;
        case Kind::CREATE: state = judgeCreate(call, folder, run); break;
        case Kind::STASH: state = judgeStash(folder, run); break;
        case Kind::REMOVE: state = judgeRemove(folder, run); break;
    }
    return state;
}

std::string KillSweep::judgeChange(const Call& call, const std::string& db, const TracedRun& run) {
    const ExpiryAnswer old = expiryWith(db, kOld), fresh = expiryWith(db, kNew);
    // Comparing the two truth values for inequality is an exclusive or: it fails when both
    // passwords open and also when neither does.
    EXPECT_NE(old.rc == 0, fresh.rc == 0) << "exactly one of the two passwords opens: " << old.rc << " " << fresh.rc;
    const bool isNew = fresh.rc == 0;
    if (old.rc == 0) {
        EXPECT_EQ(old.expiry, kOldExpiry) << "the old password with another expiry";
        // The refusal has to be the wrong password error. Any other code would mean the database
        // no longer reads properly, even though the old password still opens it.
        EXPECT_EQ(fresh.rc, ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    }
    if (isNew) {
        EXPECT_EQ(fresh.expiry, call.newExpiry) << "the new password with another expiry";
        EXPECT_EQ(old.rc, ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    }
    // A killed call gave no answer to compare. One that ran to its end must answer 0 exactly when
    // the new password is in force, so both a false success and a false failure are caught.
    if (!run.killed) {
        EXPECT_EQ(run.exitCode == 0, isNew) << "the result " << run.exitCode << " tells another story";
    }
    std::string state = isNew ? "new" : "old";
    if (call.stashFirst) {
        std::string stashed;
        EXPECT_TRUE(stashedPassword(db, stashed)) << "the stash no longer reads";
        // The stash follows the database: behind it for a moment, never ahead.
        if (stashed == kNew) {
            EXPECT_TRUE(isNew) << "the stash holds a password the database does not take";
        } else {
            EXPECT_EQ(stashed, kOld);
        }
        // Only a kill, or a change that reported an error, may leave the stash behind. After a
        // reported success it has to hold the new password already.
        if (!run.killed && run.exitCode == 0) {
            EXPECT_EQ(stashed, kNew);
        }
        if (isNew && stashed == kOld) state = "new, stash behind";
    }
    return state;
}

std::string KillSweep::judgeCreate(const Call& call, const std::string& folder, const TracedRun& run) {
    const std::string db = folder + "/" + call.file;
    const ExpiryAnswer a = expiryWith(db, kNew);
    std::string state;
    if (a.rc == 0) {
        state = "complete";
        EXPECT_EQ(a.expiry, call.newExpiry);
        EXPECT_EQ(certificateCount(db, kNew), expectedCertificates(call)) << "a store with part of its CAs";
    } else {
        state = "absent";
        // Not opening is not enough: the answer must be that there is no database. A half-written
        // store that gives any other error fails here.
        EXPECT_EQ(a.rc, ZEPKM_ERR_KEYDB_NOT_EXIST);
        // The name is free, and the next create clears what is left.
        EXPECT_EQ(createDb(db, kNew, 0, false), 0) << "the name stays taken";
        // This looks after the second create has run, so it checks that create's clearing up and
        // not the state right after the kill.
        for (const std::string& name : temporaryNames(folder, "keys"))
            EXPECT_EQ(name, kLeftOverStashTemporary) << "left by a create";
    }
    if (!run.killed) {
        EXPECT_EQ(run.exitCode == 0, state == "complete") << "result " << run.exitCode;
    }
    return state;
}

std::string KillSweep::judgeStash(const std::string& folder, const TracedRun& run) {
    const std::string db = folder + "/keys.kdb";
    std::string stashed;
    EXPECT_TRUE(stashedPassword(db, stashed)) << "no stash that reads";
    EXPECT_TRUE(stashed == kEarlier || stashed == kOld) << "the stash holds " << stashed.size() << " other bytes";
    // The names are about the stash, not the password: the call replaces kEarlier with kOld, so a
    // stash holding kOld is the new state.
    const std::string state = stashed == kOld ? "new" : "old";
    if (!run.killed) {
        EXPECT_EQ(run.exitCode == 0, state == "new");
    }
    // The next stash clears what a killed one left behind.
    EXPECT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), kOld.c_str()), 0);
    // googletest evaluates what is streamed only when the check fails, so front() is never called
    // on an empty list. The same holds for the other messages here that take a first element.
    EXPECT_TRUE(temporaryNames(folder, "keys").empty()) << temporaryNames(folder, "keys").front();
    return state;
}

// The order a removal has to keep shows in what is accepted: a whole database without its stash
// passes, but a stash or other companion file without its database does not, since a password
// would outlive what it opens.
std::string KillSweep::judgeRemove(const std::string& folder, const TracedRun& run) {
    const std::string db = folder + "/keys.kdb";
    const ExpiryAnswer a = expiryWith(db, kOld);
    std::string state;
    if (a.rc == 0) {
        state = "whole";
        EXPECT_EQ(a.expiry, kOldExpiry);
        std::string stashed;
        if (stashedPassword(db, stashed)) {
            EXPECT_EQ(stashed, kOld);
        } else {
            state = "whole, stash gone";
        }
    } else {
        state = "removed";
        EXPECT_EQ(a.rc, ZEPKM_ERR_KEYDB_NOT_EXIST);
        for (const char* name : {"keys.kdb", "keys.rdb", "keys.crl", "keys.sth"})
            EXPECT_FALSE(present(folder + "/" + name)) << name << " outlives its database";
    }
    if (!run.killed) {
        // An undisturbed removal has to empty the folder, and that includes the temporary planted
        // by SetUp.
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(state, "removed");
        EXPECT_TRUE(snapshotFolder(folder).empty()) << "temporary files left: " << snapshotFolder(folder).begin()->first;
    }
    // A removal again finishes the job.
    EXPECT_EQ(ZEPKM_RemoveKeyDb(db.c_str()), 0);
    // The repeated removal must also answer 0 when the first had already removed everything, so
    // removing a database that is gone counts as success here.
    EXPECT_TRUE(snapshotFolder(folder).empty());
    return state;
}

// A free run on a copy counts the file changes, then each is killed in turn on a fresh copy. With
// 12 changes there are 13 runs: kills at 1 to 12, and run 13, which is past the last change and is
// judged by its result as well.
TEST_P(KillSweep, EveryKillLeavesOneWholeState) {
    const Call& call = GetParam();
    auto body = [&](const std::string& folder) {
        // The folder is captured by value because the returned function outlives the reference it
        // came from. The call can be captured by reference, since the parameter lives as long as
        // the test.
        return [&call, folder] { return call.body(folder + "/" + call.file); };
    };

    unsigned points = 0;
    {
        TempDir probe;
        copyFiles(templ.path(), probe.path());
        const TracedRun free = runTraced(body(probe.path()));
        ASSERT_EQ(free.exitCode, 0);
        points = free.fileChanges;
    }
    // With no change counted, the loop would make one unkilled run and test no kill at all.
    ASSERT_GT(points, 0u);
    std::map<std::string, unsigned> states;
    unsigned kills = 0;
    for (unsigned n = 1; n <= points + 1; ++n) {
        SCOPED_TRACE("killed at file change " + std::to_string(n) + " of " + std::to_string(points));
        TempDir run;
        copyFiles(templ.path(), run.path());
        const TracedRun r = runKilledAt(body(run.path()), n);
        // Nothing is demanded of the extra run: should it make one change more than the probe did,
        // it is killed and judged like the others.
        if (n <= points) {
            EXPECT_TRUE(r.killed);
        }
        if (r.killed) ++kills;
        ++states[judge(call, run.path(), r)];
        // Taken after the judge's own calls, so files left by the follow-up create, stash or
        // removal are looked at too.
        const auto strange = strangeNames(run.path(), "keys");
        EXPECT_TRUE(strange.empty()) << "a file not of this library: " << strange.front();
        // Stops at the first bad kill point, so the trace names that one and the same fault is not
        // reported again for each later point.
        if (HasFailure()) break;
    }
    // With 9 kill points a line could read "stash: 9 kill points, 9 kills; new 3 old 7". The state
    // counts add up to one more than the kills, because the unkilled run is judged too.
    std::string figures = std::string(call.name) + ": " + std::to_string(points) + " kill points, " +
                          std::to_string(kills) + " kills;";
    for (const auto& [state, count] : states) figures += " " + state + " " + std::to_string(count);
    std::printf("%s\n", figures.c_str());
    RecordProperty("figures", figures);
    // Both sides of the commit point were reached.
    EXPECT_GE(states.size(), 2u) << figures;
}

// The names become parts of test names, so they have to be unique and hold only letters, digits
// and underscores.
const std::vector<Call>& sweepCalls() {
    static const std::vector<Call> calls = {
        {"create", Kind::CREATE, false, kNewExpiry, false,
         [](const std::string& db) { return createDb(db, kNew, kNewExpiry, false); }},
        {"create_with_default_CAs", Kind::CREATE, false, kNewExpiry, true,
         [](const std::string& db) { return createDb(db, kNew, kNewExpiry, true); }},
        // A PKCS #12 store records no expiry.
        {"create_PKCS12", Kind::CREATE, false, 0, false,
         [](const std::string& p12) { return createDb(p12, kNew, kNewExpiry, false); }, "keys.p12"},
        {"create_PKCS12_with_default_CAs", Kind::CREATE, false, 0, true,
         [](const std::string& p12) { return createDb(p12, kNew, kNewExpiry, true); }, "keys.p12"},
        {"change", Kind::CHANGE, false, 0, false,
         [](const std::string& db) { return ZEPKM_ChangeKeyDbPwd2(db.c_str(), kOld.c_str(), kNew.c_str(), 0); }},
        {"change_with_expiry", Kind::CHANGE, false, kNewExpiry, false,
         [](const std::string& db) {
             return ZEPKM_ChangeKeyDbPwd2(db.c_str(), kOld.c_str(), kNew.c_str(), kNewExpiry);
         }},
        {"change_with_stash", Kind::CHANGE, true, kNewExpiry, false,
         [](const std::string& db) {
             return ZEPKM_ChangeKeyDbPwd2(db.c_str(), kOld.c_str(), kNew.c_str(), kNewExpiry);
         }},
        {"stash", Kind::STASH, true, 0, false,
         [](const std::string& db) { return ZEPKM_StashKeyDbPwd(db.c_str(), kOld.c_str()); }},
        {"remove", Kind::REMOVE, true, 0, false, [](const std::string& db) { return ZEPKM_RemoveKeyDb(db.c_str()); }},
    };
    return calls;
}

INSTANTIATE_TEST_SUITE_P(LifecycleCalls, KillSweep, ::testing::ValuesIn(sweepCalls()),
                         [](const ::testing::TestParamInfo<Call>& info) { return std::string(info.param.name); });

// ---- races on the commit point ---------------------------------------------------

// Another process takes the database's lock whenever the change asks for it
// after its commit point and keeps it: whatever the change then answers
// must be so.
TEST_F(LifecycleTest, AChangeNeverReportsAFailureOnceItStands) {
    TempDir dir;
    const std::string db = dir.file("keys.kdb");
    ASSERT_EQ(createDb(db, kOld, kOldExpiry, false), 0);
    // Has to come after the create, because realPath can only resolve a file that exists.
    const std::string keyTable = realPath(db);
    bool committed = false;
    int held = -1;
    const TracedRun run = runTraced(
        [&] { return ZEPKM_ChangeKeyDbPwd2(db.c_str(), kOld.c_str(), kNew.c_str(), kNewExpiry); },
        [&](const SyscallStop& stop) {
            if (renamesOnto(stop, keyTable)) committed = true;
            // Only the first lock request on the key table after the rename is met. An unlock is
            // passed over: LOCK_EX with LOCK_NB is 6, which has no bit in common with LOCK_UN, 8.
            if (committed && held < 0 && stop.number == SYS_flock && (stop.args[1] & LOCK_UN) == 0 &&
                stop.fdPath(0) == keyTable) {
                // A flock belongs to the open file description, so a fresh open conflicts with the
                // change's own descriptor. LOCK_NB matters because the change is stopped during
                // this callback: waiting for a lock it held would hang both.
                held = ::open(keyTable.c_str(), O_RDONLY | O_CLOEXEC);
                EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
            }
            return StopAction::CONTINUE;
        },
        true);
    // Released before the queries below, so that they are not met by the test's own lock.
    if (held >= 0) ::close(held);
    EXPECT_TRUE(committed);
    const ExpiryAnswer old = expiryWith(db, kOld), fresh = expiryWith(db, kNew);
    // Either answer is accepted, as long as the files agree with it. A failure reported while the
    // new password already opens the database is what this test looks for.
    if (run.exitCode == 0) {
        EXPECT_EQ(fresh.rc, 0);
        EXPECT_EQ(fresh.expiry, kNewExpiry);
        EXPECT_EQ(old.rc, ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    } else {
        EXPECT_EQ(old.rc, 0) << "the change failed with " << run.exitCode << " but stands";
        EXPECT_EQ(fresh.rc, ZEPKM_ERR_DATABASE_INVALID_PASSWORD);
    }
}

// A removal called while a change of another process stands at its commit
// point waits for it, and the database does not come back.
TEST_F(LifecycleTest, ARemovalWaitsForAChangeAtItsCommitPoint) {
    TempDir dir;
    const std::string db = dir.file("keys.kdb");
    ASSERT_EQ(createDb(db, kOld, kOldExpiry, false), 0);
    const std::string keyTable = realPath(db);
    std::thread remover;
    // The removal's thread writes this, and -1 means that no result came yet. The two times below
    // are plain values: they are read only after the join, which orders the accesses.
    std::atomic<int> removed{-1};
    Clock::time_point resumed, removedAt;
    const TracedRun run = runTraced(
        [&] { return ZEPKM_ChangeKeyDbPwd2(db.c_str(), kOld.c_str(), kNew.c_str(), kNewExpiry); },
        [&](const SyscallStop& stop) {
            // A thread that was started stays joinable until it is joined, so this starts one
            // removal only. Assigning over a running thread would end the process.
            if (!remover.joinable() && renamesOnto(stop, keyTable)) {
                remover = std::thread([&] {
                    removed = ZEPKM_RemoveKeyDb(db.c_str());
                    removedAt = Clock::now();
                });
                // Time enough for a removal that does not wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // Taken while the change is still stopped. A removal that did not wait and
                // finished after 20 ms would have a time about 280 ms before this one, and the
                // comparison at the end would fail.
                resumed = Clock::now();
            }
            return StopAction::CONTINUE;
        });
    // Checked before the join, which throws on a thread that was never started.
    ASSERT_TRUE(remover.joinable()) << "the change never reached its commit point";
    remover.join();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(removed.load(), 0);
    EXPECT_GT(removedAt, resumed) << "the removal did not wait for the change";
    EXPECT_EQ(expiryWith(db, kNew).rc, ZEPKM_ERR_KEYDB_NOT_EXIST) << "the database came back";
    EXPECT_TRUE(snapshotFolder(dir.path()).empty());
}

// ---- random kills ------------------------------------------------------------------

std::string passwordNumber(int i) { return "password number " + std::to_string(i); }
// Ties each expiry to its password: number 7 goes with 3000000007, so a password found with a
// neighbour's expiry is noticed. The values need a time_t wider than 32 signed bits.
time_t expiryNumber(int i) { return time_t(3000000000) + i; }

// A second process kills a loop of password changes and stashes at random
// moments timed from its first file event; each kill leaves one password
// with its own expiry and a stash that is that password or, for a moment,
// the one before.
TEST_F(LifecycleTest, RandomKillsLeaveOneWholeState) {
    TempDir dir;
    const std::string db = dir.file("keys.kdb");
    ASSERT_EQ(createDb(db, passwordNumber(0), expiryNumber(0), false), 0);
    ASSERT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), passwordNumber(0).c_str()), 0);

    // The fixed seed repeats the same series of delays in every run; where in the change a kill
    // lands still depends on scheduling.
    std::mt19937 random(20240615);
    std::uniform_int_distribution<int> delayMicros(0, 15000);
    int current = 0;
    unsigned kills = 0, torn = 0, stale = 0;
    std::map<std::string, unsigned> states;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (kills < 300 && Clock::now() < deadline) {
        // A new watch for each round, set before the fork: the child's first change cannot be
        // missed, and events from the previous round's checks cannot be taken for it.
        const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(inotify, 0);
        ASSERT_GE(::inotify_add_watch(inotify, dir.path().c_str(),
                                      IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE | IN_ATTRIB | IN_CLOSE_WRITE),
                  0);
        int progress[2];
        ASSERT_EQ(::pipe2(progress, O_CLOEXEC), 0);
        const int from = current;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            // The loop ends only by the kill or by a failure, whose exit code 3, 4 or 5 names the
            // step. Each number is written before its change starts, and what is in the pipe
            // outlives the killed writer. _exit keeps the child out of the parent's test cleanup.
            for (int i = from;; ++i) {
                if (::write(progress[1], &i, sizeof i) != ssize_t(sizeof i)) ::_exit(3);
                const std::string now = passwordNumber(i), next = passwordNumber(i + 1);
                if (ZEPKM_ChangeKeyDbPwd2(db.c_str(), now.c_str(), next.c_str(), expiryNumber(i + 1)) != 0) ::_exit(4);
                if (ZEPKM_StashKeyDbPwd(db.c_str(), next.c_str()) != 0) ::_exit(5);
            }
        }
        ::close(progress[1]);
        struct pollfd p = {inotify, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the child changed no file";
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(inotify);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the loop stopped by itself: " << WEXITSTATUS(status);
        ++kills;
        // The last number read is the change that was started last. If from is 4 and the pipe
        // holds 4, 5 and 6, at becomes 6. The reading ends because the parent closed its write end
        // and the child is dead.
        int at = from, i;
        while (::read(progress[0], &i, sizeof i) == ssize_t(sizeof i)) at = i;
        ::close(progress[0]);

        // The change under way went from password at to at + 1.
        const ExpiryAnswer before = expiryWith(db, passwordNumber(at)), after = expiryWith(db, passwordNumber(at + 1));
        std::string stashed;
        const bool hasStash = stashedPassword(db, stashed);
        // One password exactly has to open, and the stash has to read. While password at still
        // opens, the stash must be that one; once at + 1 opens, it may be either, because the
        // stash is written after the change.
        bool whole = (before.rc == 0) != (after.rc == 0) && hasStash;
        if (before.rc == 0) whole = whole && stashed == passwordNumber(at);
        if (after.rc == 0) whole = whole && (stashed == passwordNumber(at + 1) || stashed == passwordNumber(at));
        if (!whole) {
            ++torn;
            ADD_FAILURE() << "torn after a kill in change " << at << ": " << before.rc << " " << after.rc << " stash "
                          << (hasStash ? "reads" : "missing");
            break;
        }
        const int now = after.rc == 0 ? at + 1 : at;
        const time_t expiry = after.rc == 0 ? after.expiry : before.expiry;
        if (expiry != expiryNumber(now)) ++stale;
        ++states[after.rc != 0 ? "before" : stashed == passwordNumber(at) ? "after, stash behind" : "after"];
        const auto strange = strangeNames(dir.path(), "keys");
        ASSERT_TRUE(strange.empty()) << strange.front();
        current = now;
        // The stash a kill left behind is brought up, as its owner would.
        if (stashed != passwordNumber(now)) {
            // The next round depends on this. With the database at 8 and the stash left at 7, a
            // kill before the next commit would find password 8 with stash 7 and be counted as
            // torn.
            ASSERT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), passwordNumber(now).c_str()), 0);
        }
    }
    std::string figures = std::to_string(kills) + " kills, " + std::to_string(current) + " changes, " +
                          std::to_string(torn) + " torn, " + std::to_string(stale) + " stale;";
    for (const auto& [state, count] : states) figures += " " + state + " " + std::to_string(count);
    std::printf("%s\n", figures.c_str());
    RecordProperty("figures", figures);
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(stale, 0u);
    // The loop also ends after five seconds, so this keeps a slow run from passing on a handful of
    // kills.
    EXPECT_GE(kills, 50u) << figures;
    EXPECT_GE(states.size(), 2u) << figures;
}

// ---- bad input -----------------------------------------------------------------------

// Passwords at and past what a stash holds whole (65,535 bytes), with and
// without a stash: a password is never stashed in part, and a change whose
// password the stash could not hold changes nothing.
TEST_F(LifecycleTest, PasswordsTheStashCannotHoldWhole) {
    struct Case {
        size_t length;
        bool stashFirst;
        int stashResult;
        int changeResult;
    } cases[] = {
        {65535, false, 0, 0},
        {65535, true, 0, 0},
        {65536, false, ZEPKM_ERR_FILE_WRITE, 0},
        {65536, true, ZEPKM_ERR_FILE_WRITE, ZEPKM_ERR_FILE_WRITE},
        {70000, false, ZEPKM_ERR_FILE_WRITE, 0},
        {70000, true, ZEPKM_ERR_FILE_WRITE, ZEPKM_ERR_FILE_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.stashFirst ? " bytes, a stash there" : " bytes, no stash"));
        const std::string longPassword = passwordOf(c.length, 'L');
        TempDir dir;
        const std::string db = dir.file("keys.kdb");
        ASSERT_EQ(createDb(db, kOld, kOldExpiry, false), 0);
        if (c.stashFirst) {
            ASSERT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), kOld.c_str()), 0);
        }
        std::string stashed;

        // The stash takes a password that does not open this database, as the 65,535 byte rows
        // show, so the length alone decides the result here.
        EXPECT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), longPassword.c_str()), c.stashResult);
        if (c.stashResult == 0) {
            ASSERT_TRUE(stashedPassword(db, stashed));
            EXPECT_EQ(stashed, longPassword);
            // Puts the matching password back, so that the change below starts with a stash in
            // step with the database.
            ASSERT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), kOld.c_str()), 0);
        } else if (c.stashFirst) {
            ASSERT_TRUE(stashedPassword(db, stashed));
            EXPECT_EQ(stashed, kOld) << "the stash was touched";
        } else {
            EXPECT_FALSE(present(dir.file("keys.sth")));
        }
        // The rows without a stash need none when the change starts, or the length limit would
        // apply to them too. Where the stash was refused there is no file, and the failed unlink
        // does no harm.
        if (!c.stashFirst) ::unlink(dir.file("keys.sth").c_str());

        EXPECT_EQ(ZEPKM_ChangeKeyDbPwd2(db.c_str(), kOld.c_str(), longPassword.c_str(), kNewExpiry), c.changeResult);
        const ExpiryAnswer old = expiryWith(db, kOld), fresh = expiryWith(db, longPassword);
        if (c.changeResult == 0) {
            EXPECT_EQ(fresh.rc, 0);
            EXPECT_EQ(fresh.expiry, kNewExpiry);
            if (c.stashFirst) {
                ASSERT_TRUE(stashedPassword(db, stashed));
                EXPECT_EQ(stashed, longPassword);
            }
        } else {
            // Only rows with a stash have a change that is refused, so a stash to read is certain
            // here. Both files must be as they were before the call.
            EXPECT_EQ(old.rc, 0) << "changed though refused";
            EXPECT_EQ(old.expiry, kOldExpiry);
            ASSERT_TRUE(stashedPassword(db, stashed));
            EXPECT_EQ(stashed, kOld);
        }
        EXPECT_TRUE(strangeNames(dir.path(), "keys").empty());
        EXPECT_TRUE(temporaryNames(dir.path(), "keys").empty());
    }
    // A database made with such a password opens with it.
    TempDir dir;
    const std::string db = dir.file("long.kdb");
    const std::string longPassword = passwordOf(70000, 'C');
    ASSERT_EQ(createDb(db, longPassword, kNewExpiry, false), 0);
    EXPECT_EQ(expiryWith(db, longPassword).expiry, kNewExpiry);
}

// A removal that cannot remove reports it: a folder the caller may not
// enter (a user without rights: the suite runs as root, so a child drops
// them), and a database another process holds past the bounded wait.
TEST_F(LifecycleTest, ARemovalThatCannotRemoveSaysSo) {
    TempDir dir;
    const std::string folder = dir.file("closed");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string db = folder + "/keys.kdb";
    ASSERT_EQ(createDb(db, kOld, 0, false), 0);
    ASSERT_EQ(ZEPKM_StashKeyDbPwd(db.c_str(), kOld.c_str()), 0);
    // Compared after each refused removal, so a removal that reports an error after taking away
    // some of the files fails as well.
    const auto before = snapshotFolder(folder);
    ASSERT_EQ(before.size(), 4u);

    uid_t uid = 0;
    gid_t gid = 0;
    ASSERT_TRUE(nobody(uid, gid)) << "no user nobody";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: once the user id is dropped, the process may no longer change its
        // groups. Setting the real, effective and saved ids together leaves none to go back to.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(120);
        ::_exit(ZEPKM_RemoveKeyDb(db.c_str()) & 0xFF);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 120) << "could not become nobody";
    // An exit status keeps only the low eight bits, so the comparison works for result codes up to
    // 255, and 120 must stay apart from them.
    EXPECT_EQ(WEXITSTATUS(status), ZEPKM_ERR_DATABASE_DELETE);
    EXPECT_EQ(snapshotFolder(folder), before);

    // Held by another process: busy after the bounded wait, nothing removed.
    const int held = ::open(realPath(db).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    // The child inherits the held descriptor, since O_CLOEXEC acts only on an exec. It is still
    // shut out when the library opens the file for itself, because that makes another open file
    // description.
    if (other == 0) ::_exit(ZEPKM_RemoveKeyDb(db.c_str()) & 0xFF);
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ::close(held);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ZEPKM_ERR_DATABASE_BUSY);
    EXPECT_EQ(snapshotFolder(folder), before);
    // The same call succeeds once the lock is gone, so the busy answer came from the lock and the
    // refused removals left the database removable.
    EXPECT_EQ(ZEPKM_RemoveKeyDb(db.c_str()), 0);
    EXPECT_TRUE(snapshotFolder(folder).empty());
}

}  // namespace
