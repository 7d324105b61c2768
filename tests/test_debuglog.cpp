// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kmdebuglog.h"
#include "testsupport.h"
#include "zepkm.h"
#include "zepmem.h"
#include "zeptrace.h"

namespace {

// Runs in a fresh working directory, where the log is created.
class DebugLog : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(::getcwd(m_previous, sizeof m_previous));
        ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
    }
    void TearDown() override {
        debugLogClose(KMDebugCallLog());
        ASSERT_EQ(::chdir(m_previous), 0);
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream in(zepkmtest::readFile(m_dir.file("uvocdbg.log")));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The part of each line after "<timestamp> | ", checking the timestamp.
    std::vector<std::string> bodies() {
        std::vector<std::string> out;
        std::regex stamp(R"(^\d{8}\|\d\d:\d\d:\d\d \| (.*)$)");
        for (const auto& l : lines()) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(l, m, stamp)) << l;
            out.push_back(m[1]);
        }
        return out;
    }
    zepkmtest::TempDir m_dir;
    char m_previous[PATH_MAX];
};

}  // namespace

TEST_F(DebugLog, DepthAndMarkers) {
    ASSERT_EQ(debugLogOpen(KMDebugCallLog(), "uvocdbg.log"), 1);
    struct Step {
        int kind;
        const char* text;
        const char* body;
    } steps[] = {
        {1, "A", ">A"},        {1, "B", " >B"},      {0, "note", "   note"}, {-1, "B", " <B"},
        {-1, "A", "<A"},       {0, "top", " top"},   {-1, "X", "<X"},        {-1, "Y", "<Y"},
        {0, "below", " below"}, {1, "C", ">C"},       {1, "D", ">D"},         {1, "E", ">E"},          {1, "F", " >F"},
    };
    for (const auto& s : steps) debugLogWrite(s.text, s.kind);
    auto got = bodies();
    ASSERT_EQ(got.size(), std::size(steps));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], steps[i].body) << i;
}

TEST_F(DebugLog, NotesAreWrittenAsTheyStand) {
    ASSERT_EQ(debugLogOpen(KMDebugCallLog(), "uvocdbg.log"), 1);
    debugLogNote("label %s%n%d 100%");
    debugLogNotef("alg=%d, returnValue=%u", 3, 0xFFFFFFFFu);
    debugLogNotef("%s", std::string(2000, 'x').c_str());
    auto got = bodies();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], " label %s%n%d 100%");
    EXPECT_EQ(got[1], " alg=3, returnValue=4294967295");
    EXPECT_EQ(got[2], " " + std::string(2000, 'x'));
}

TEST_F(DebugLog, ScopeWritesEntryAndExitAlsoWhileUnwinding) {
    ASSERT_EQ(debugLogOpen(KMDebugCallLog(), "uvocdbg.log"), 1);
    try {
        DebugCallScope outer("KMQAX_Outer()");
        DebugCallScope inner("KMQAX_Inner()");
        throw std::runtime_error("x");
    } catch (...) {
    }
    EXPECT_EQ(bodies(), (std::vector<std::string>{">KMQAX_Outer()", " >KMQAX_Inner()", " <KMQAX_Inner()",
                                                  "<KMQAX_Outer()"}));
}

TEST_F(DebugLog, ClosedLogWritesNothing) {
    // Null name: not opened.
    EXPECT_EQ(debugLogOpen(KMDebugCallLog(), nullptr), 0);
    EXPECT_FALSE(debugLogEnabled());
    debugLogNote("lost");
    { DebugCallScope s("KMQAX_Lost()"); }
    EXPECT_FALSE(zepkmtest::run("test -e uvocdbg.log") == 0);

    // A file that cannot be created: the log stays closed.
    ASSERT_EQ(::mkdir("uvocdbg.log", 0700), 0);
    EXPECT_EQ(debugLogOpen(KMDebugCallLog(), "uvocdbg.log"), 0);
    EXPECT_FALSE(debugLogEnabled());
    EXPECT_EQ(debugLogFile(KMDebugCallLog()), nullptr);
    debugLogNote("lost");
    debugLogNotef("lost %d", 1);
}

TEST_F(DebugLog, ReopenTruncatesAndRestartsTheDepth) {
    ASSERT_EQ(debugLogOpen(KMDebugCallLog(), "uvocdbg.log"), 1);
    debugLogWrite("A", 1);
    debugLogWrite("B", 1);
    ASSERT_EQ(debugLogOpen(KMDebugCallLog(), "uvocdbg.log"), 1);
    debugLogNote("fresh");
    EXPECT_EQ(bodies(), std::vector<std::string>{" fresh"});
}

TEST_F(DebugLog, StartTraceOpensItAndStopTraceLeavesIt) {
    ZEPTrace::s_defaultTracePtr->turnOff();
    EXPECT_EQ(ZEPKM_StartTrace("specialDifferentLogTag", "uvocdbg.log", 8, 0x1000), 0);
    EXPECT_TRUE(debugLogEnabled());
    EXPECT_FALSE(ZEPTrace::s_defaultTracePtr->isEnabled());
    EXPECT_EQ(ZEPKM_StopTrace(), 0);
    EXPECT_TRUE(debugLogEnabled());
    debugLogNote("still open");
    EXPECT_EQ(bodies(), std::vector<std::string>{" still open"});
    // Where the file cannot be made, the switch reports 1.
    debugLogClose(KMDebugCallLog());
    ASSERT_EQ(::unlink("uvocdbg.log"), 0);
    ASSERT_EQ(::mkdir("uvocdbg.log", 0700), 0);
    EXPECT_EQ(ZEPKM_StartTrace("specialDifferentLogTag", "uvocdbg.log", 8, 0x1000), 1);
}

TEST_F(DebugLog, LinesFromManyThreadsStayWhole) {
    ASSERT_EQ(debugLogOpen(KMDebugCallLog(), "uvocdbg.log"), 1);
    constexpr int kThreads = 8, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                DebugCallScope scope("KMQAX_Worker()");
                debugLogNotef("thread %d line %d", t, i);
            }
        });
    }
    for (auto& th : threads) th.join();
    auto got = bodies();
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kLines * 3));
    std::regex body(R"(^ *(>KMQAX_Worker\(\)|<KMQAX_Worker\(\)| thread \d line \d+)$)");
    for (const auto& b : got) EXPECT_TRUE(std::regex_match(b, body)) << b;
    // Every entry was matched by an exit: the depth is back at 0.
    debugLogNote("end");
    EXPECT_EQ(bodies().back(), " end");
}

TEST(SecureFree, ZeroLengthOrNullFreesNothing) {
    char onStack[8] = "secret";
    secureFree(onStack, 0);   // freeing stack memory would be caught at once
    secureFree(nullptr, 16);
    EXPECT_STREQ(onStack, "secret");
    void* heap = zep_malloc(32, nullptr);
    std::memset(heap, 0x5A, 32);
    secureFree(heap, 32);     // freed: the leak check would report it otherwise
}

TEST(DerivedFileName, TableOfNames) {
    struct Case {
        const char* name;
        const char* extension;
        size_t outSize;
        int result;
        const char* out;
    } cases[] = {
        {"key.kdb", ".rdb", 64, 0, "key.rdb"},
        {"/var/db/key.kdb", ".sth", 64, 0, "/var/db/key.sth"},
        {"dir.d/key", ".crl", 64, 0, "dir.d/key.crl"},
        {"dir.d/key.kdb", ".crl", 64, 0, "dir.d/key.crl"},
        {"a.b.kdb", ".sth", 64, 0, "a.b.sth"},
        {"key", ".kdb", 64, 0, "key.kdb"},
        {".hidden", ".sth", 64, 0, ".hidden.sth"},
        {"key.kdb", ".rdb", 8, 0, "key.rdb"},
        {"key.kdb", ".rdb", 7, -1, nullptr},
        {"k", ".sth", 5, -1, nullptr},
    };
    for (const auto& c : cases) {
        char out[64] = {};
        EXPECT_EQ(getDerivedFileName(out, c.outSize, c.name, c.extension), c.result) << c.name;
        if (c.out) {
            EXPECT_STREQ(out, c.out) << c.name;
        }
    }
    char out[16];
    EXPECT_EQ(getDerivedFileName(nullptr, 16, "a", ".b"), -1);
    EXPECT_EQ(getDerivedFileName(out, 16, nullptr, ".b"), -1);
    EXPECT_EQ(getDerivedFileName(out, 16, "a", nullptr), -1);
    char inPlace[32] = "db/key.kdb";
    EXPECT_EQ(getDerivedFileName(inPlace, sizeof inPlace, inPlace, ".sth"), 0);
    EXPECT_STREQ(inPlace, "db/key.sth");
}
