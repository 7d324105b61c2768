// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "freshprocess.h"
#include "kmcrypto.h"
#include "kmglobals.h"
#include "kmmutex.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepkm.h"
#include "zepqaxglobal.h"
#include "zepstring.h"
#include "zeptrace.h"

namespace {

// std::count compares each std::string with the C string by content, so this counts exact matches
// of the whole text, not substrings.
long countText(const std::vector<std::string>& texts, const char* text) {
    return std::count(texts.begin(), texts.end(), text);
}

// A folder that the fresh copy of the process finds too: the copy runs the
// test from its start, so it takes the folder named in the environment.
class SharedDir {
public:
    // In the first process the variable is unset, so this makes a TempDir and publishes its path.
    // The copy inherits the variable, takes the same path and leaves m_own empty, so the folder
    // stays owned by the process that made it.
    SharedDir() {
        if (const char* inherited = std::getenv("ZEPKM_TEST_SHARED_DIR")) {
            m_path = inherited;
        } else {
            m_own.emplace();
            m_path = m_own->path();
            setenv("ZEPKM_TEST_SHARED_DIR", m_path.c_str(), 1);
        }
    }
    // Without the unset, a later SharedDir in the same process would take the inherited branch and
    // reuse this object's path.
    ~SharedDir() { unsetenv("ZEPKM_TEST_SHARED_DIR"); }
    std::string file(const char* name) const { return m_path + "/" + name; }

private:
    // Empty in the copy, which only borrows the path.
    std::optional<zepkmtest::TempDir> m_own;
    std::string m_path;
};

}  // namespace

TEST(Init, LoadedStateBeforeInit) {
    // Initialisation is state of the whole process, and another test in this binary may already
    // have called ZEPKM_Init, so the untouched state can only be seen in a fresh process.
    ZEPKM_IN_FRESH_PROCESS({
        EXPECT_FALSE(zepkm_isInitialized());
        EXPECT_TRUE(ZEPQAXLibraryStickon::isRegistered("dbfl"));
        EXPECT_GE(ZEPQAXGlobal::getInstanceCount(), 1);
        EXPECT_EQ(zepkm_versionText(), "0.0.0.0");
        EXPECT_EQ(KMQAX_GetAlgorithmFactory(), nullptr);
        EXPECT_EQ(KMQAX_GetProviderMode(), 0);
        EXPECT_EQ(ZEPKM_CreateMutex(2), 0);  // the table exists from load time
        char text[4];
        EXPECT_EQ(ZEPKM_GenerateRandomData(3, text), ZEPKM_ERR_PARAMETER);
    });
}

TEST(Init, OnceAndTheSecondCallTracesNothing) {
    // The first capture lives in its own block so that it ends before the second starts. Init is
    // both the first entry and the last exit record, which places the mutex table and factory
    // set-up inside it. The mode is 0 before Init as well, so it cannot serve as a sign that Init
    // has run.
    ZEPKM_IN_FRESH_PROCESS({
        {
            zepkmtest::TraceCapture first;
            EXPECT_EQ(ZEPKM_Init(), 0);
            auto texts = first.texts(ZEPTrace::LEVEL_ENTRY);
            EXPECT_EQ(texts.front(), "ZEPKM_Init(void)");
            EXPECT_EQ(first.records().front().source, "zepkmapi");
            EXPECT_EQ(countText(texts, "ZEPKM_InitMutexTable(void)"), 1);
            EXPECT_EQ(countText(texts, "KMQAX_InitAlgorithmFactory()"), 1);
            EXPECT_EQ(first.texts(ZEPTrace::LEVEL_EXIT).back(), "ZEPKM_Init(void)");
        }
        EXPECT_TRUE(zepkm_isInitialized());
        EXPECT_EQ(KMQAX_GetProviderMode(), 0);  // the software factory, no choice made
        EXPECT_EQ(KMQAX_GetKMMutexNumber(), 1);
        zepkmtest::TraceCapture second;
        EXPECT_EQ(ZEPKM_Init(), 0);
        EXPECT_TRUE(second.records().empty());
    });
}

TEST(Init, EightThreadsRaceAndSetUpRunsOnce) {
    // Results start at -1, so a thread that never stored its code would fail the comparison with
    // eight zeros. Each thread writes its own element and the vector is not resized meanwhile, so
    // no lock is needed; the joins come before the results and the trace are read. The index is
    // captured by copy because the loop goes on changing it.
    ZEPKM_IN_FRESH_PROCESS({
        zepkmtest::TraceCapture trace(0xFFFFFFFFu, ZEPTrace::LEVEL_ENTRY);
        std::vector<int> results(8, -1);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < results.size(); ++t) threads.emplace_back([&, t] { results[t] = ZEPKM_Init(); });
        for (auto& th : threads) th.join();
        EXPECT_EQ(results, std::vector<int>(8, 0));
        auto texts = trace.texts();
        EXPECT_EQ(countText(texts, "ZEPKM_Init(void)"), 1);
        EXPECT_EQ(countText(texts, "KMQAX_InitAlgorithmFactory()"), 1);
        EXPECT_EQ(countText(texts, "ZEPKM_CreateMutexSem(void)"), 1);
        EXPECT_NE(KMQAX_GetAlgorithmFactory(), nullptr);
    });
}

TEST(Init, InitCleanAllInit) {
    // CleanAll frees the mutex table but does not undo initialisation: the library still reports
    // itself initialised, and the next Init returns 0 with the same factory and the same mutex
    // number as before. The two closing CleanAll calls have no expectation of their own; they
    // exercise a repeated clean-up.
    ZEPKM_IN_FRESH_PROCESS({
        ASSERT_EQ(ZEPKM_Init(), 0);
        auto factory = KMQAX_GetAlgorithmFactory();
        const int number = KMQAX_GetKMMutexNumber();
        EXPECT_TRUE(ZEPKM_MutexExists(number));
        {
            zepkmtest::TraceCapture trace(0xFFFFFFFFu, ZEPTrace::LEVEL_ENTRY);
            ZEPKM_CleanAll();
            auto texts = trace.texts();
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(texts.front(), "ZEPKM_CleanAll(void)");
            EXPECT_EQ(countText(texts, "ZEPKM_FreeMutexTable()"), 1);
        }
        EXPECT_FALSE(ZEPKM_MutexExists(number));
        EXPECT_TRUE(zepkm_isInitialized());
        EXPECT_EQ(ZEPKM_Init(), 0);
        EXPECT_EQ(KMQAX_GetAlgorithmFactory(), factory);
        EXPECT_EQ(KMQAX_GetKMMutexNumber(), number);
        char text[9];
        EXPECT_EQ(ZEPKM_GenerateRandomData(8, text), 0);
        ZEPKM_CleanAll();
        ZEPKM_CleanAll();
    });
}

TEST(Init, FailedSetUpIsTriedAgain) {
    // The forced failure is used up by the first Init. That call must leave neither the
    // initialised flag nor a factory behind, otherwise the second Init would have nothing to
    // retry.
    ZEPKM_IN_FRESH_PROCESS({
        ZEPKRYCompositeAlgorithmFactory::failNextAttachForTest();
        EXPECT_EQ(ZEPKM_Init(), ZEPKM_ERR_CRYPTO);
        EXPECT_FALSE(zepkm_isInitialized());
        EXPECT_EQ(KMQAX_GetAlgorithmFactory(), nullptr);
        EXPECT_EQ(ZEPKM_Init(), 0);
        EXPECT_TRUE(zepkm_isInitialized());
        EXPECT_NE(KMQAX_GetAlgorithmFactory(), nullptr);
    });
}

TEST(Init, TracingFromTheEnvironment) {
    SharedDir dir;
    // The copy runs these lines too and arrives at the same path, because SharedDir gives it the
    // same folder.
    const std::string file = dir.file("env.trc");
    ZEPKM_IN_FRESH_PROCESS({
        setenv("ZEPKM_TRACE_FILE", file.c_str(), 1);
        EXPECT_EQ(ZEPKM_Init(), 0);
        ZEPKM_StopTrace();
    });
    // Only the first process gets here, after the copy has stopped its trace and ended.
    auto records = zepkmtest::parseTrace(zepkmtest::readFile(file));
    // front() and back() below are undefined on an empty vector, hence ASSERT.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().text, "ZEPKM_Init(void)");
    // Init's exit is the last record, so stopping the trace adds none of its own.
    EXPECT_EQ(records.back().text, "ZEPKM_Init(void)");
    EXPECT_EQ(records.back().level, ZEPTrace::LEVEL_EXIT);
}

TEST(Init, ProcessExitTracesTheGlobalsMarker) {
    SharedDir dir;
    const std::string file = dir.file("exit.trc");
    // In this style the child starts the binary again and runs the test from its beginning instead
    // of going on from a fork, which is why the folder has to travel through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Tracing is turned on after Init, so Init adds no records to the file. std::exit then runs
    // the destructors of static objects, which write the expected records; it does not run those
    // of locals such as dir.
    EXPECT_EXIT(
        {
            ZEPKM_Init();
            ZEPTrace::s_defaultTracePtr->turnOn(1, 0xFFFFFFFFu, 0xFFFFFFFFu, file.c_str(), 0, 1);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    auto records = zepkmtest::parseTrace(zepkmtest::readFile(file));
    // The marker goes first; the handle registry, built before it, after it.
    ASSERT_EQ(records.size(), 4u);
    // Two nested-free pairs are expected: entry and exit of the marker, then entry and exit of the
    // registry.
    EXPECT_EQ(records[0].text, "zepkmglobals::dtor");
    EXPECT_EQ(records[0].source, "zepkmglobals");
    EXPECT_EQ(records[0].level, ZEPTrace::LEVEL_ENTRY);
    EXPECT_EQ(records[1].text, "zepkmglobals::dtor");
    EXPECT_EQ(records[1].level, ZEPTrace::LEVEL_EXIT);
    EXPECT_EQ(records[2].text, "DB_List::~DB_List");
    EXPECT_EQ(records[2].source, "zepkmdb");
    EXPECT_EQ(records[3].text, "DB_List::~DB_List");
    EXPECT_EQ(records[3].level, ZEPTrace::LEVEL_EXIT);
}
