// ctest-labels: concurrency
// Several processes and threads opening, reading and updating one key
// database at once: no update is lost, no torn state is seen; a held lock
// makes others wait a bounded time.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>
#include <vector>

#include "keydbtestindexer.h"
#include "testsupport.h"
#include "zepdbconnection.h"

using namespace zepkmtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr ZEPDBTable KEYS = ZEPDBTable::KEYS;
// Two processes of four threads give eight workers, each with one counter record; the literal 8 in
// the first test's final count rests on this product.
constexpr int kProcesses = 2;
constexpr int kThreadsPerProcess = 4;
constexpr int kRounds = 25;

// Worker 1 of process 0 is p0t1, its counter c-p0t1 and its third item p0t1n3. No two workers
// share a label, so each record has a single writer and any wrong value points to the database,
// not to a clash between workers.
std::string name(int p, int t) { return "p" + std::to_string(p) + "t" + std::to_string(t); }
std::string counterLabel(int p, int t) { return "c-" + name(p, t); }
std::string itemLabel(int p, int t, int n) { return name(p, t) + "n" + std::to_string(n); }

// A record whose body repeats its label, so that a torn record shows.
std::string item(const std::string& label) {
    // For p0t1n3 the body is 240 characters, the six-character label forty times over, so a mix of
    // two records or a cut one no longer matches what the label predicts.
    std::string body;
    for (int i = 0; i < 40; ++i) body += label;
    return "label=" + label + ";body=" + body;
}
bool whole(const std::string& record) {
    std::string label = field(record, "label");
    // Counters change over time and have no fixed body to compare, so they pass if their n field
    // is there. Item labels start with p and so never take this branch.
    if (label.rfind("c-", 0) == 0) return !field(record, "n").empty();
    return record == item(label);
}

// Gives -1 for a missing counter, which callers can tell from a counter still at 0. A record
// without a number in n makes stoi throw, and the workers turn that into a failure text.
int counterOf(const ZEPDBConnection& db, int p, int t) {
    ZEPDBRecord r;
    if (!db.getByLabel(KEYS, counterLabel(p, t), r)) return -1;
    return std::stoi(field(r.der.toString(), "n"));
}

// Retries once on a busy database, as callers do.
template <class F>
void retryBusy(F&& f) {
    // f may run twice, so whatever is passed in must bear being repeated. A second busy error, or
    // an error of another kind, goes on to the caller.
    try {
        f();
    } catch (const ZEPException& e) {
        if (e.getError() != ZEPDB_ERR_BUSY) throw;
        f();
    }
}

// One worker: adds its items one by one, each followed by its counter; reads
// another worker's counter and checks that every item it counts is there.
std::string work(const ZEPDBFileNames& files, const ZEPDBOptions& options, int p, int t, Clock::time_point until,
                 std::unique_ptr<ZEPDBConnection> db) {
    try {
        // The deadline is looked at only between rounds, so a worker that runs out of time still
        // ends with item and counter in step.
        for (int n = 1; n <= kRounds && Clock::now() < until; ++n) {
            // The first round opens a connection when none was passed in; rounds 7, 14 and 21
            // replace it, so loading from the files also runs against live writers. The new
            // connection is opened before the old one is let go.
            if (!db || n % 7 == 0) db = ZEPDBConnection::open(files, password("pw"), false, options);
            // The item goes in before the counter that covers it. Other workers rely on this
            // order: a counter of n promises items 1 to n. The lookup before the add keeps a
            // repeated attempt from storing the item twice.
            retryBusy([&] {
                ZEPDBRecord r;
                if (!db->getByLabel(KEYS, itemLabel(p, t, n), r)) db->add(KEYS, bytes(item(itemLabel(p, t, n))));
            });
            // Nobody else writes this counter, so in round n it must hold n - 1, starting from 0
            // in round 1. A lower value means that an update of this worker was overwritten.
            int c = counterOf(*db, p, t);
            if (c != n - 1) return "counter of " + name(p, t) + " is " + std::to_string(c) + ", not " + std::to_string(n - 1);
            ZEPDBRecord counter;
            db->getByLabel(KEYS, counterLabel(p, t), counter);
            // Writes the absolute value n rather than adding one, so running it again leaves the
            // same record.
            retryBusy([&] {
                db->update(KEYS, counter.id, bytes("label=" + counterLabel(p, t) + ";n=" + std::to_string(n)));
            });

            // The choice moves on with n: worker p0t1 looks at p1t3 in round 2. In some rounds it
            // lands on the worker itself, as p0t0 does in round 4, which the check bears as well.
            int op = (p + t + n) % kProcesses, ot = (t + n) % kThreadsPerProcess;
            // The counter is read first, the items after it. More items may arrive in between, but
            // those already counted must be found.
            int seen = counterOf(*db, op, ot);
            for (int k = 1; k <= seen; ++k) {
                ZEPDBRecord r;
                if (!db->getByLabel(KEYS, itemLabel(op, ot, k), r)) return "counted item missing: " + itemLabel(op, ot, k);
                if (!whole(r.der.toString())) return "torn record " + itemLabel(op, ot, k);
            }
            if (n % 5 == 0) {
                ZEPDBCursor cursor(KEYS);
                ZEPDBRecord r;
                // Ids must rise strictly from above 0, so a row met twice or out of order fails
                // just as a damaged record does.
                uint64_t last = 0;
                while (db->next(cursor, r)) {
                    if (r.id <= last || !whole(r.der.toString())) return "torn table";
                    last = r.id;
                }
            }
        }
    } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
    }
    return {};
}

TEST(KeyDbConcurrency, TwoProcessesAndEightThreadsLoseNoUpdate) {
    TempDir dir;
    const ZEPDBFileNames files = keyDbFiles(dir.path());
    const ZEPDBOptions options = keyDbOptions();
    {
        // The block closes this connection before the forks, so no child inherits an open one; the
        // workers open their own.
        auto db = ZEPDBConnection::create(files, password("pw"), options);
        std::vector<ZEPBuffer> counters;
        for (int p = 0; p < kProcesses; ++p)
            for (int t = 0; t < kThreadsPerProcess; ++t) counters.push_back(bytes("label=" + counterLabel(p, t) + ";n=0"));
        db->addAll(KEYS, counters);
    }
    // Taken before the forks, so all workers stop by the same deadline.
    const auto until = Clock::now() + std::chrono::seconds(4);

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = ::fork();
        if (child == 0) {
            // One slot per thread, written by that thread alone and read after the joins, so no
            // lock is needed.
            std::vector<std::string> results(kThreadsPerProcess);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreadsPerProcess; ++t)
                threads.emplace_back([&, t] { results[t] = work(files, options, p, t, until, nullptr); });
            for (auto& th : threads) th.join();
            // Test failures recorded in a child would not reach the parent, so the outcome travels
            // as exit code and stderr text. Leaving through _exit skips destructors; otherwise the
            // first child to finish would run the clean-up of dir while others still use it.
            int failed = 0;
            for (const std::string& r : results)
                if (!r.empty()) {
                    std::fprintf(stderr, "process %d: %s\n", p, r.c_str());
                    ++failed;
                }
            ::_exit(failed ? 1 : 0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // A fresh read-only connection shows what reached the files, not what some worker held in
    // memory.
    auto db = ZEPDBConnection::open(files, password("pw"), true, options);
    size_t items = 0;
    for (int p = 0; p < kProcesses; ++p) {
        for (int t = 0; t < kThreadsPerProcess; ++t) {
            int c = counterOf(*db, p, t);
            EXPECT_GE(c, 1) << name(p, t) << " made no progress";
            ZEPDBRecord r;
            for (int n = 1; n <= c; ++n) EXPECT_TRUE(db->getByLabel(KEYS, itemLabel(p, t, n), r)) << itemLabel(p, t, n);
            // The item after the last counted one must be absent, as each finished round leaves
            // both records written.
            EXPECT_FALSE(db->getByLabel(KEYS, itemLabel(p, t, c + 1), r));
            items += size_t(c);
        }
    }
    // If all eight workers finish 25 rounds, that is 8 counters and 200 items, 208 records.
    EXPECT_EQ(db->count(KEYS), 8 + items);
}

TEST(KeyDbConcurrency, EightThreadsOnClonesOfAnInMemoryDatabase) {
    auto mem = ZEPDBConnection::createInMemory(password("pw"), keyDbOptions());
    std::vector<ZEPBuffer> counters;
    for (int t = 0; t < 8; ++t) counters.push_back(bytes("label=" + counterLabel(0, t) + ";n=0"));
    mem->addAll(KEYS, counters);

    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    const auto until = Clock::now() + std::chrono::seconds(4);
    for (int t = 0; t < 8; ++t) {
        // The thread's lambda holds its own copy of the pointer, so the clone outlives this loop
        // pass. Later clones are made while earlier threads are already writing.
        std::shared_ptr<ZEPDBConnection> keep(mem->clone());
        threads.emplace_back([&, t, keep] {
            try {
                for (int n = 1; n <= kRounds && Clock::now() < until; ++n) {
                    // No retry here: a busy error counts as a failure in this test.
                    keep->add(KEYS, bytes(item(itemLabel(0, t, n))));
                    if (counterOf(*keep, 0, t) != n - 1) throw std::runtime_error("lost update");
                    ZEPDBRecord counter;
                    keep->getByLabel(KEYS, counterLabel(0, t), counter);
                    keep->update(KEYS, counter.id, bytes("label=" + counterLabel(0, t) + ";n=" + std::to_string(n)));
                    int other = counterOf(*keep, 0, (t + n) % 8);
                    for (int k = 1; k <= other; ++k) {
                        ZEPDBRecord r;
                        if (!keep->getByLabel(KEYS, itemLabel(0, (t + n) % 8, k), r) || !whole(r.der.toString()))
                            throw std::runtime_error("missing or torn item");
                    }
                }
            } catch (const std::exception& e) {
                results[t] = e.what();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(results[t], "") << t;
        // Read through the connection that was cloned and did none of these updates, so it passes
        // only if the clones' changes are visible there too.
        EXPECT_EQ(counterOf(*mem, 0, t), kRounds);
    }
    ZEPString image;
    mem->getMemoryImage(image);
    // Reading the image back shows that it holds the clones' records too: 8 counters and 200
    // items.
    auto reread = ZEPDBConnection::openInMemory(image.data(), image.size(), password("pw"), true, keyDbOptions());
    EXPECT_EQ(reread->count(KEYS), 8u + 8u * kRounds);
}

TEST(KeyDbConcurrency, AHeldLockMakesOthersWaitABoundedTime) {
    TempDir dir;
    const ZEPDBFileNames files = keyDbFiles(dir.path());
    auto db = ZEPDBConnection::create(files, password("pw"), keyDbOptions());
    db->add(KEYS, bytes("label=a"));

    // Another process in the middle of a commit, as far as the lock goes.
    int fd = ::open(files.keys.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file, not to the process, so this separately opened
    // descriptor shuts out db even within one process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto start = Clock::now();
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=b")); }), ZEPDB_ERR_BUSY);
    auto waited = Clock::now() - start;
    // The lower bound proves that the add waited rather than giving up at once; the upper one
    // leaves 1500 ms for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(ZEPDB_LOCK_WAIT_MS));
    EXPECT_LT(waited, std::chrono::milliseconds(ZEPDB_LOCK_WAIT_MS + 1500));
    // Reading what is already loaded needs no lock.
    EXPECT_EQ(db->count(KEYS), 1u);

    // Released while waiting: the change goes through.
    std::thread release([&] {
        // Must stay well below ZEPDB_LOCK_WAIT_MS, or the add below would give up before the
        // release.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::flock(fd, LOCK_UN);
    });
    EXPECT_EQ(errorOf([&] { db->add(KEYS, bytes("label=b")); }), 0);
    // Joined before the descriptor is closed, so the thread unlocks a descriptor that is still
    // open.
    release.join();
    ::close(fd);
    EXPECT_EQ(db->count(KEYS), 2u);
}

// What reader processes and the writer share (in memory shared across them).
struct ReadTally {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, busy{0}, other{0};
};

// Opens the database read-only again and again until told to stop: every
// open of a fresh process loads the tables, and derives the key, under the
// shared lock.
void readUntilStopped(const ZEPDBFileNames& files, const ZEPDBOptions& options, ReadTally& tally) {
    while (!tally.stop.load()) {
        try {
            // The connection ends with the try block, so each pass loads from the files anew.
            auto db = ZEPDBConnection::open(files, password("pw"), true, options);
            ++tally.reads;
        } catch (const ZEPException& e) {
            // Exceptions of other types leave the thread and end the process, which the parent
            // sees in the wait status.
            ++(e.getError() == ZEPDB_ERR_BUSY ? tally.busy : tally.other);
        }
    }
}

// Readers that keep arriving, each holding the shared lock only briefly but
// always some of them at once, hold off no writer: a commit waits for the
// readers already in, not for those that come after it.
TEST(KeyDbConcurrency, ReadersThatKeepComingHoldOffNoWriter) {
    struct Row {
        const char* name;
        int processes;
        int threadsEach;
    } rows[] = {
        {"four reader processes", 4, 1},
        {"two processes of three reader threads", 2, 3},
    };
    constexpr int kCommits = 8;
    // A key derivation long enough that the readers' shared locks overlap.
    const ZEPDBOptions options = keyDbOptions(20000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const ZEPDBFileNames files = keyDbFiles(dir.path());
        auto writer = ZEPDBConnection::create(files, password("pw"), options);
        // Mapped before the forks: ordinary memory would be copied for each child, and neither the
        // tallies nor the stop flag would cross over.
        void* shared = ::mmap(nullptr, sizeof(ReadTally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        ReadTally* tally = new (shared) ReadTally;

        std::vector<pid_t> readers;
        for (int p = 0; p < row.processes; ++p) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::vector<std::thread> threads;
                for (int t = 0; t < row.threadsEach; ++t)
                    threads.emplace_back([&] { readUntilStopped(files, options, *tally); });
                for (std::thread& t : threads) t.join();
                ::_exit(0);
            }
            readers.push_back(child);
        }
        // Every reader under way before the first commit.
        const auto started = Clock::now();
        // The target is a sum over all readers, 16 reads for the first row and 24 for the second.
        // After ten seconds the test goes on regardless.
        while (tally->reads.load() < 4 * row.processes * row.threadsEach &&
               Clock::now() - started < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        int committed = 0, busy = 0;
        long longest = 0;
        const int readsBefore = tally->reads.load();
        // Ends at the first busy result, so a writer that is held off costs one full wait, not
        // eight.
        for (int n = 0; n < kCommits && busy == 0; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto start = Clock::now();
            const int rc = errorOf([&] { writer->add(KEYS, bytes("label=w" + std::to_string(n))); });
            longest = std::max(longest, long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  Clock::now() - start).count()));
            if (rc == 0) ++committed;
            else if (rc == ZEPDB_ERR_BUSY) ++busy;
            else ADD_FAILURE() << "commit " << n << " failed with " << rc;
        }
        // Taken before the stop flag is set, so it counts reads made while the commits ran.
        const int readsDuring = tally->reads.load() - readsBefore;
        // Has to come before the waits below, since the readers end only on this flag.
        tally->stop = true;
        for (pid_t child : readers) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a reader died: " << status;
        }
        std::printf("%s: %d of %d commits, %d busy, longest %ld ms; %d reads meanwhile, %d busy, %d other\n", row.name,
                    committed, kCommits, busy, longest, readsDuring, tally->busy.load(), tally->other.load());
        EXPECT_EQ(busy, 0) << "a writer was held off past the bounded wait by readers that kept coming";
        EXPECT_EQ(committed, kCommits);
        EXPECT_GT(readsDuring, 0) << "the readers stood still";
        EXPECT_EQ(tally->busy.load(), 0) << "a reader waited past the bounded wait";
        EXPECT_EQ(tally->other.load(), 0);
        // The database began empty and the readers add nothing, so the files must hold exactly the
        // commits reported as done.
        EXPECT_EQ(ZEPDBConnection::open(files, password("pw"), true, options)->count(KEYS), size_t(committed));
        // Built by placement new, so it is destroyed by hand, after the last reader has ended and
        // before the mapping goes.
        tally->~ReadTally();
        ::munmap(shared, sizeof(ReadTally));
    }
}

}  // namespace
