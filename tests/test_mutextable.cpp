// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "freshprocess.h"
#include "kmmutex.h"
#include "tracecapture.h"
#include "zepkm.h"

using namespace std::chrono_literals;

// The numbers run from 1 only in an unused table, and the whole process shares one table; hence
// the fresh process. Once all ten are given out, the answer is 0.
TEST(MutexTable, TenNumbersThenZero) {
    ZEPKM_IN_FRESH_PROCESS({
        EXPECT_EQ(ZEPKM_InitMutexTable(), 0);
        for (int n = 1; n <= 10; ++n) {
            EXPECT_EQ(ZEPKM_CreateMutexSem(), n);
            EXPECT_TRUE(ZEPKM_MutexExists(n));
        }
        EXPECT_EQ(ZEPKM_CreateMutexSem(), 0);
        EXPECT_EQ(ZEPKM_CreateMutexSem(), 0);
    });
}

TEST(MutexTable, NumbersOutsideTheTable) {
    // Zero is what a full table hands out, so passing it on must do nothing. INT32_MIN covers an
    // index computed as n - 1, which would overflow.
    for (int n : {11, 12, 1000, 0, -1, INT32_MIN}) {
        EXPECT_EQ(ZEPKM_CreateMutex(n), ZEPKM_ERR_CREATE_MUTEX) << n;
        EXPECT_EQ(ZEPKM_EnsureMutex(n), ZEPKM_ERR_CREATE_MUTEX) << n;
        EXPECT_NO_THROW(ZEPKM_RequestMutex(n)) << n;
        EXPECT_NO_THROW(ZEPKM_ReleaseMutex(n)) << n;
        EXPECT_FALSE(ZEPKM_MutexExists(n));
    }
}

TEST(MutexTable, EmptySlotsAreIgnoredAndFreeThenRefill) {
    EXPECT_NO_THROW(ZEPKM_RequestMutex(3));  // never made
    EXPECT_NO_THROW(ZEPKM_ReleaseMutex(3));
    ASSERT_EQ(ZEPKM_CreateMutex(3), 0);
    ASSERT_EQ(ZEPKM_CreateMutex(4), 0);
    ZEPKM_FreeMutexTable();
    EXPECT_FALSE(ZEPKM_MutexExists(3));
    EXPECT_FALSE(ZEPKM_MutexExists(4));
    EXPECT_NO_THROW(ZEPKM_RequestMutex(3));
    EXPECT_NO_THROW(ZEPKM_ReleaseMutex(3));
    EXPECT_EQ(ZEPKM_CreateMutex(3), 0);
    EXPECT_TRUE(ZEPKM_MutexExists(3));
    EXPECT_EQ(ZEPKM_EnsureMutex(4), 0);
    EXPECT_TRUE(ZEPKM_MutexExists(4));
    // Recursive: the same thread may request twice.
    ZEPKM_RequestMutex(3);
    // Each request needs its own release: the mutex is free for others only after the second.
    ZEPKM_RequestMutex(3);
    ZEPKM_ReleaseMutex(3);
    ZEPKM_ReleaseMutex(3);
}

TEST(MutexTable, TraceNames) {
    // Made before the capture begins, so it leaves no record. The `ZEPKM_CreateMutex` among the
    // expected texts comes from inside `ZEPKM_CreateMutexSem`, which is why four calls give five
    // records.
    ZEPKM_CreateMutex(1);
    zepkmtest::TraceCapture trace(0xFFFFFFFFu, 0x80000000u);
    ZEPKM_CreateMutexSem();
    ZEPKM_RequestMutex(1);
    ZEPKM_ReleaseMutex(1);
    ZEPKM_FreeMutexTable();
    auto records = trace.records();
    std::vector<std::string> texts;
    for (const auto& r : records) {
        texts.push_back(r.text);
        EXPECT_EQ(r.source, "zepkmmutex");
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ZEPKM_CreateMutexSem(void)", "ZEPKM_CreateMutex(int mutexNum)",
                                               "ZEPKM_RequestMutex(int mutexNum)", "ZEPKM_ReleaseMutex(int mutexNum)",
                                               "ZEPKM_FreeMutexTable()"}));
}

TEST(MutexTable, RequestExcludesOtherThreads) {
    ASSERT_EQ(ZEPKM_CreateMutex(5), 0);
    // A plain long, so increments lost to a missing lock would leave less than 4 * 2000 = 8000.
    long counter = 0;  // guarded by mutex 5 only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ZEPKM_RequestMutex(5);
                ++counter;
                ZEPKM_ReleaseMutex(5);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
}

TEST(MutexTable, ConcurrentNumbersAreDistinct) {
    // Sixteen threads ask for ten slots: each number goes out once and 16 - 10 = 6 callers get 0.
    // Each thread writes only its own element of `got`.
    ZEPKM_IN_FRESH_PROCESS({
        std::vector<int> got(16);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < got.size(); ++t) threads.emplace_back([&, t] { got[t] = ZEPKM_CreateMutexSem(); });
        for (auto& t : threads) t.join();
        std::multiset<int> numbers(got.begin(), got.end());
        EXPECT_EQ(numbers.count(0), 6u);
        for (int n = 1; n <= 10; ++n) EXPECT_EQ(numbers.count(n), 1u) << n;
    });
}

TEST(MutexTable, ReplacingOrFreeingAHeldMutexIsSafe) {
    ASSERT_EQ(ZEPKM_CreateMutex(7), 0);
    // Orders the two threads: 1 when the holder has the lock, 2 when its mutex has been replaced
    // and the table freed, 3 when it has released.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        ZEPKM_RequestMutex(7);
        stage = 1;
        while (stage.load() < 2) std::this_thread::sleep_for(1ms);
        ZEPKM_ReleaseMutex(7);  // unlocks the mutex it locked, replaced meanwhile
        stage = 3;
    });
    while (stage.load() < 1) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(ZEPKM_CreateMutex(7), 0);  // a new mutex in the slot
    // The new mutex is free while the old one is still held.
    std::thread other([] {
        // Would block forever, and the join with it, if the slot still led to the held mutex.
        ZEPKM_RequestMutex(7);
        ZEPKM_ReleaseMutex(7);
    });
    other.join();
    // Must come before stage 2: slot 7 is then empty, so the holder's release has to work from
    // what that thread locked, not from the slot.
    ZEPKM_FreeMutexTable();
    stage = 2;
    holder.join();
    EXPECT_EQ(stage.load(), 3);
}

// Slots emptied and made again while four threads lock and unlock them.
// ThreadSanitizer judges the race itself; what it must leave is checked
// here: every request was released on the mutex it locked, so both numbers
// lock again at once, and the last creations stand.
TEST(MutexTable, RaceOfFreeCreateRequestRelease) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t) {
        users.emplace_back([&, t] {
            // Threads 0 and 2 use mutex 1, threads 1 and 3 use mutex 2, so both numbers are
            // contended.
            int n = 1 + t % 2;
            bool counted = false;
            while (!stop.load()) {
                ZEPKM_RequestMutex(n);
                ZEPKM_ReleaseMutex(n);
                // Counted once per thread and after a full pair, so the creations start only when
                // all four are at work.
                if (!counted) counted = true, ++started;
            }
        });
    }
    while (started.load() < 4) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
        ZEPKM_CreateMutex(1 + i % 2);
        // The table is last freed at i = 297; 298 then makes mutex 1 and 299 mutex 2, so both
        // exist at the end. With 301 rounds the last step would free the table and the checks
        // below would fail.
        if (i % 3 == 0) ZEPKM_FreeMutexTable();
    }
    stop = true;
    for (auto& u : users) u.join();

    EXPECT_TRUE(ZEPKM_MutexExists(1));
    EXPECT_TRUE(ZEPKM_MutexExists(2));
    // Detached, so that a mutex left locked fails the test instead of hanging it.
    auto relocked = std::make_shared<std::promise<void>>();
    std::future<void> done = relocked->get_future();
    // The thread holds its own share of the promise, so it may outlive the test if it hangs.
    std::thread([relocked] {
        for (int n : {1, 2}) {
            ZEPKM_RequestMutex(n);
            ZEPKM_ReleaseMutex(n);
        }
        relocked->set_value();
    }).detach();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "a numbered mutex was left locked";
}

TEST(MutexTable, NumberedLockMakesTheMutexAgainAfterCleanUp) {
    const int n = 9;
    ASSERT_EQ(ZEPKM_CreateMutex(n), 0);
    ZEPKM_FreeMutexTable();
    EXPECT_FALSE(ZEPKM_MutexExists(n));
    {
        // Unlike `ZEPKM_RequestMutex`, which passes over an empty slot, the lock object makes the
        // missing mutex.
        KMNumberedMutexLock hold(n);
        EXPECT_TRUE(ZEPKM_MutexExists(n));
    }
    { KMNumberedMutexLock nothing(0); }
}
