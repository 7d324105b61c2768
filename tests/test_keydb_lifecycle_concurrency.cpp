// Password changes and expiry queries racing on one key database: threads
// of one process (which share the database's state) and processes of four
// threads each. No change is lost, no expiry is answered for a password
// that no longer opens the state it came from, and no call waits past the
// bounded wait.
// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "createfixtures.h"
#include "kmcreate.h"
#include "lifecyclefixtures.h"
#include "testsupport.h"
#include "zepkm.h"

namespace {

using namespace zepkmtest;
using Clock = std::chrono::steady_clock;

std::string passwordNumber(int i) { return "password number " + std::to_string(i); }
time_t expiryNumber(int i) { return time_t(3000000000) + i; }

int createDb(const std::string& path, int number) {
    ZEPKM_DB_HANDLE handle = 0;
    const int rc = ZEPKM_CreateNewKeyDbEx(path.c_str(), passwordNumber(number).c_str(), expiryNumber(number), 1, 0, 0,
                                          &handle);
    if (rc == 0) ZEPKM_CloseKeyDb(handle);
    return rc;
}

long millisSince(Clock::time_point start) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What the racers share (in memory shared across the processes too).
struct Tally {
    static constexpr int kMaxChanges = 4096;
    std::atomic<int> current{0};          // the password the last change put in
    std::atomic<int> won[kMaxChanges];    // changes that succeeded from each password
    std::atomic<int> changes{0}, refusedChanges{0};
    std::atomic<int> reads{0}, refusedReads{0};
    std::atomic<int> stale{0}, lost{0}, busy{0}, other{0};
    std::atomic<long> longestMillis{0};
    Tally() {
        for (auto& w : won) w = 0;
    }
    void took(long ms) {
        long seen = longestMillis.load();
        while (ms > seen && !longestMillis.compare_exchange_weak(seen, ms)) {
        }
    }
    // A change from password i to i + 1.
    void change(const std::string& db) {
        const int i = current.load();
        if (i + 1 >= kMaxChanges) return;
        const auto start = Clock::now();
        const int rc = ZEPKM_ChangeKeyDbPwd2(db.c_str(), passwordNumber(i).c_str(), passwordNumber(i + 1).c_str(),
                                             expiryNumber(i + 1));
        took(millisSince(start));
        if (rc == 0) {
            ++changes;
            // Two changes made from one password: one of them was lost.
            if (won[i].fetch_add(1) > 0) ++lost;
            int expected = i;
            current.compare_exchange_strong(expected, i + 1);
        } else if (rc == ZEPKM_ERR_DATABASE_INVALID_PASSWORD) {
            ++refusedChanges;  // another change came first
        } else if (rc == ZEPKM_ERR_DATABASE_BUSY) {
            ++busy;
        } else {
            ++other;
        }
    }
    // The expiry with the password last put in: its own, or a refusal.
    void read(const std::string& db) {
        const int i = current.load();
        const auto start = Clock::now();
        const ExpiryAnswer a = expiryWith(db, passwordNumber(i));
        took(millisSince(start));
        ++reads;
        if (a.rc == 0) {
            if (a.expiry != expiryNumber(i)) ++stale;
        } else if (a.rc == ZEPKM_ERR_DATABASE_INVALID_PASSWORD) {
            ++refusedReads;
        } else if (a.rc == ZEPKM_ERR_DATABASE_BUSY) {
            ++busy;
        } else {
            ++other;
        }
    }
    std::string figures() const {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%d changes (%d refused), %d reads (%d refused), %d stale, %d lost, %d busy, %d other, "
                      "longest call %ld ms",
                      changes.load(), refusedChanges.load(), reads.load(), refusedReads.load(), stale.load(),
                      lost.load(), busy.load(), other.load(), longestMillis.load());
        return text;
    }
};

// Threads that change the password and ask for the expiry until the deadline.
void race(Tally& tally, const std::string& db, int threads, int changers, Clock::time_point deadline) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(unsigned(::getpid()) * 31u + unsigned(t));
            bool first = true;
            while (Clock::now() < deadline) {
                // One in four calls of a changing thread is a change, its
                // first among them: a slow machine may leave it few calls.
                if (t < changers && (first || random() % 4 == 0)) tally.change(db);
                else tally.read(db);
                first = false;
            }
        });
    }
    for (std::thread& w : workers) w.join();
}

class LifecycleRace : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ZEPKM_Init(), 0); }
    void expectFinalState(const Tally& tally, const std::string& db) {
        const int last = tally.current.load();
        const ExpiryAnswer a = expiryWith(db, passwordNumber(last));
        EXPECT_EQ(a.rc, 0) << "the last password put in does not open";
        EXPECT_EQ(a.expiry, expiryNumber(last));
        EXPECT_EQ(tally.changes.load(), last) << "a change that succeeded is not counted in the database";
    }
    TempDir dir;
};

// Threads of one process share the database's state: an answer for a
// password the state no longer takes is refused, not given with the expiry
// of the password that replaced it. Derivations slow enough for a change to
// land inside a query.
TEST_F(LifecycleRace, TheExpiryComesFromTheStateThePasswordOpens) {
    KMQAX_SetCreateIterationCountForTest(20000);
    const std::string db = dir.file("keys.kdb");
    ASSERT_EQ(createDb(db, 0), 0);
    Tally tally;
    race(tally, db, 3, 1, Clock::now() + std::chrono::milliseconds(1500));
    KMQAX_SetCreateIterationCountForTest(0);
    const std::string figures = tally.figures();
    std::printf("%s\n", figures.c_str());
    RecordProperty("figures", figures);
    EXPECT_EQ(tally.stale.load(), 0) << figures;
    EXPECT_EQ(tally.other.load(), 0) << figures;
    EXPECT_GT(tally.changes.load(), 0) << figures;
    EXPECT_GT(tally.reads.load() - tally.refusedReads.load(), 0) << figures;
    expectFinalState(tally, db);
}

// Four processes of four threads each change and read one database.
TEST_F(LifecycleRace, FourProcessesOfFourThreads) {
    QuickKeyDbs quick;
    const std::string db = dir.file("keys.kdb");
    ASSERT_EQ(createDb(db, 0), 0);
    void* shared = ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Tally* tally = new (shared) Tally;
    const auto deadline = Clock::now() + std::chrono::milliseconds(2500);
    std::vector<pid_t> children;
    for (int p = 0; p < 4; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            race(*tally, db, 4, 4, deadline);
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a racing process died: " << status;
    }
    const std::string figures = tally->figures();
    std::printf("%s\n", figures.c_str());
    RecordProperty("figures", figures);
    EXPECT_EQ(tally->stale.load(), 0) << figures;
    EXPECT_EQ(tally->lost.load(), 0) << figures;
    EXPECT_EQ(tally->other.load(), 0) << figures;
    // The lock wait is bounded (2 s), and an open waits twice at most.
    EXPECT_LT(tally->longestMillis.load(), 5500) << figures;
    EXPECT_GT(tally->changes.load(), 0) << figures;
    expectFinalState(*tally, db);
    tally->~Tally();
    ::munmap(shared, sizeof(Tally));
}

}  // namespace
