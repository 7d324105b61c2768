// ctest-labels: concurrency
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// The entry and information records made below are expected to carry this name as their source. It
// is defined ahead of the trace headers so that it stands when they are read.
#define KM_TRACE_UNIT "zepkmapi"
#include "kmframe.h"
#include "testsupport.h"
#include "tracecapture.h"
#include "zepkm.h"

namespace {

ZEPTrace& trace() { return *ZEPTrace::s_defaultTracePtr; }

constexpr uint32_t kAll = 0xFFFFFFFFu;

}  // namespace

// Each row starts the trace, reads the state back from the trace object and stops it again, so no
// row builds on the one before.
TEST(StartTrace, DecisionTable) {
    zepkmtest::TempDir dir;
    const std::string file = dir.file("t.trc");
    const std::string envFile = dir.file("env.trc");
    struct Case {
        const char* tag;
        const char* file;  // "F": the test's file, "E": none with ZEPKM_TRACE_FILE set, null: none and unset
        int levels;
        int flags;
        int result;
        bool enabled;
        // Flags 0 open all components. Otherwise the bits add up: 0x1000 gives 0x83, 0x800 gives
        // 0x23, and 0x1800 gives both, 0x83 | 0x23 = 0xA3. The flag 0x400 adds no bit, which
        // leaves the trace enabled with an empty mask.
        uint32_t components;
        // Level 1 is the top bit, level 2 the next one, and 3 opens all. Level 0 opens all when
        // the flags are 0 too, but nothing beside 0x1000, and 8 opens nothing.
        uint32_t levelMask;
        // The variable's file is taken at levels 3 and 0; at level 1 the row with the variable set
        // expects standard error instead.
        const char* expectFile;  // "F", "E", "" (standard error) or null (not checked)
    } cases[] = {
        {"ZEPKM", "F", 1, 0, 0, true, kAll, 0x80000000u, "F"},
        {"ZEPKM", "F", 2, 0, 0, true, kAll, 0x40000000u, "F"},
        {"ZEPKM", "F", 3, 0x1800, 0, true, 0xA3, kAll, "F"},
        {"ZEPKM", "F", 3, 0x800, 0, true, 0x23, kAll, "F"},
        {"ZEPKM", "F", 1, 0x1000, 0, true, 0x83, 0x80000000u, "F"},
        {"ZEPKM", "F", 0, 0x1000, 0, true, 0x83, 0, "F"},
        {"ZEPKM", "F", 8, 0, 0, true, kAll, 0, "F"},
        {"ZEPKM", "F", 1, 0x400, 0, true, 0, 0x80000000u, "F"},
        {"ZEPKM", "F", 0, 0, 0, true, kAll, kAll, "F"},
        {"ZEPKM", "F", 3, 0, 0, true, kAll, kAll, "F"},
        {nullptr, "F", 3, 0, 0, true, kAll, kAll, "F"},
        {"ZEPKM", "E", 3, 0, 0, true, kAll, kAll, "E"},
        {"ZEPKM", "E", 0, 0, 0, true, kAll, kAll, "E"},
        {"ZEPKM", nullptr, 3, 0, 1, false, 0, 0, nullptr},
        {"ZEPKM", "E", 1, 0, 0, true, kAll, 0x80000000u, ""},
        {"specialDifferentLogTag", "F", 8, 0x1000, 0, true, 0x83, 0, "F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.tag ? c.tag : "null") << " " << (c.file ? c.file : "null") << " "
                                        << c.levels << " " << std::hex << c.flags);
        const char* f = nullptr;
        if (c.file && std::string(c.file) == "F") f = file.c_str();
        // The else below belongs to this if alone, so "F" rows also run with the variable unset,
        // and a value from an earlier row cannot reach a later one.
        if (c.file && std::string(c.file) == "E") setenv("ZEPKM_TRACE_FILE", envFile.c_str(), 1);
        else unsetenv("ZEPKM_TRACE_FILE");
        EXPECT_EQ(ZEPKM_StartTrace(c.tag, f, c.levels, c.flags), c.result);
        EXPECT_EQ(trace().isEnabled(), c.enabled);
        if (c.enabled) {
            EXPECT_EQ(trace().getComponentMask(), c.components);
            EXPECT_EQ(trace().getLevelMask(), c.levelMask);
        }
        if (c.expectFile) {
            std::string want = std::string(c.expectFile) == "F" ? file : std::string(c.expectFile) == "E" ? envFile : "";
            EXPECT_EQ(trace().getFileName(), want);
        }
        EXPECT_EQ(ZEPKM_StopTrace(), 0);
        EXPECT_FALSE(trace().isEnabled());
    }
    unsetenv("ZEPKM_TRACE_FILE");
}

TEST(StartTrace, RefusedFileGivesUnknown) {
    EXPECT_EQ(ZEPKM_StartTrace("ZEPKM", "/nonexistent-dir/t.trc", 1, 0), ZEPKM_ERR_UNKNOWN);
    EXPECT_FALSE(trace().isEnabled());
    EXPECT_EQ(ZEPKM_StartTrace("ZEPKM", "/nonexistent-dir/t.trc", 3, 0), ZEPKM_ERR_UNKNOWN);
    EXPECT_FALSE(trace().isEnabled());
}

namespace {

int sampleCore(int result) {
    KM_TRACE_SCOPE("KMQAX_Sample()");
    return KMQAX_CatchFrame([&] { return result; });
}

// An export of the fourth form: argument line, result line.
int sampleExport(ZEPKM_DB_HANDLE handle, int result) {
    return KMExportGuard([&] {
        // The scope sits inside the guarded lambda, so its exit record is written before
        // KMExportGuard gets the result or an exception.
        KM_TRACE_SCOPE("ZEPKM_Sample");
        KM_TRACE_INFO("keyDbHandle", handle);
        int rc = sampleCore(result);
        // Writes a line for a non-zero result only: 100 gives "return: 100", 0 gives nothing. It
        // stands ahead of the return so that the line comes before the exit record.
        KM_TRACE_RESULT(rc);
        return rc;
    });
}

std::vector<std::string> describe(const std::vector<zepkmtest::TraceRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        const char* kind = r.level == ZEPTrace::LEVEL_ENTRY ? "entry " : r.level == ZEPTrace::LEVEL_EXIT ? "exit " : "info ";
        out.push_back(kind + r.text);
    }
    return out;
}

}  // namespace

TEST(TraceFrame, RecordsOfAnExportByLevelMask) {
    using V = std::vector<std::string>;
    struct Case {
        // The sample's records belong to component 0x80. Mask 0x7F lacks that bit and yields
        // nothing, while 0x83 = 0x80 + 0x03 lets them through.
        uint32_t components;
        uint32_t levels;
        int result;
        V expected;
    } cases[] = {
        {kAll, kAll, 100,
         V{"entry ZEPKM_Sample", "info keyDbHandle: 7", "entry KMQAX_Sample()", "exit KMQAX_Sample()",
           "info return: 100", "exit ZEPKM_Sample"}},
        {kAll, kAll, 0, V{"entry ZEPKM_Sample", "info keyDbHandle: 7", "entry KMQAX_Sample()", "exit KMQAX_Sample()",
                          "exit ZEPKM_Sample"}},
        {kAll, 0x80000000u, 100, V{"entry ZEPKM_Sample", "entry KMQAX_Sample()"}},
        {kAll, 0x40000000u, 100, V{"exit KMQAX_Sample()", "exit ZEPKM_Sample"}},
        {kAll, 1, 100, V{"info keyDbHandle: 7", "info return: 100"}},
        {0x7F, kAll, 100, V{}},
        {0x83, kAll, 65, V{"entry ZEPKM_Sample", "info keyDbHandle: 7", "entry KMQAX_Sample()", "exit KMQAX_Sample()",
                           "info return: 65", "exit ZEPKM_Sample"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.components << " " << c.levels);
        zepkmtest::TraceCapture capture(c.components, c.levels);
        EXPECT_EQ(sampleExport(7, c.result), c.result);
        auto records = capture.records();
        EXPECT_EQ(describe(records), c.expected);
        for (const auto& r : records) {
            EXPECT_EQ(r.component, 0x80u);
            if (r.level == ZEPTrace::LEVEL_EXIT) {
                EXPECT_EQ(r.source, "-");
                EXPECT_EQ(r.line, 0);
            } else {
                EXPECT_EQ(r.source, "zepkmapi");
                EXPECT_GT(r.line, 0);
            }
        }
    }
}

TEST(TraceFrame, NothingWhenDisabledAndValuesNotBuilt) {
    zepkmtest::TempDir dir;
    const std::string file = dir.file("off.trc");
    // turnOn gives non-zero for success, the opposite of ZEPKM_StartTrace, which gives 0.
    ASSERT_NE(trace().turnOn(1, kAll, kAll, file.c_str(), 0, 1), 0);
    trace().turnOff();  // masks stay, the enabled byte is 0
    int evaluated = 0;
    // Counts how often the macro evaluates its argument, since a record that is filtered out must
    // not run the expression passed for it.
    auto value = [&] {
        ++evaluated;
        return 1;
    };
    EXPECT_EQ(sampleExport(7, 100), 100);
    KM_TRACE_INFO("counted", value());
    EXPECT_EQ(zepkmtest::readFile(file), "");
    EXPECT_EQ(evaluated, 0);

    // Here the trace is on but information records are masked out, so the level too has to be
    // tested before the argument is evaluated.
    zepkmtest::TraceCapture entryOnly(kAll, ZEPTrace::LEVEL_ENTRY);
    KM_TRACE_INFO("counted", value());
    EXPECT_EQ(evaluated, 0);
}

TEST(TraceFrame, ExitRecordWhileUnwinding) {
    zepkmtest::TraceCapture capture;
    auto run = [] {
        // There is no result line to expect: the exit record comes from the scope's destructor,
        // which runs while the exception passes through.
        KM_TRACE_SCOPE("ZEPKM_Unwinding");
        throw std::runtime_error("through");
    };
    EXPECT_EQ(KMExportGuard([&]() -> int {
                  run();
                  return 0;
              }),
              ZEPKM_ERR_UNKNOWN);
    EXPECT_EQ(describe(capture.records()), (std::vector<std::string>{"entry ZEPKM_Unwinding", "exit ZEPKM_Unwinding"}));
}

TEST(TraceFrame, InformationValues) {
    zepkmtest::TraceCapture capture(kAll, ZEPTrace::LEVEL_INFO);
    const char* label = "my label";
    char* nullText = nullptr;
    KM_TRACE_INFO("handle", 4294967295u);
    // A plain int is printed as unsigned 32 bits, so -1 becomes 2^32 - 1 = 4294967295, while the
    // int64_t below keeps its sign and prints -2.
    KM_TRACE_INFO("code", -1);
    KM_TRACE_INFO("on", true);
    KM_TRACE_INFO("on", false);
    KM_TRACE_INFO("validity", static_cast<unsigned char>('1'));
    KM_TRACE_INFO("label", label);
    KM_TRACE_INFO("label", nullText);
    KM_TRACE_INFO("certValHandle", reinterpret_cast<void*>(0x1234));
    KM_TRACE_INFO("expiry", static_cast<time_t>(4102444800));
    KM_TRACE_INFO("length", static_cast<int64_t>(-2));
    KM_TRACE_TEXT("kryAlgFactoryPtr NULL");
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"handle: 4294967295", "code: 4294967295", "on: true", "on: false",
                                        "validity: 1", "label: my label", "label: (null)", "certValHandle: 0x1234",
                                        "expiry: 4102444800", "length: -2",
                                        "kryAlgFactoryPtr NULL"}));
}

TEST(TraceObject, RecordLayout) {
    zepkmtest::TraceCapture capture;
    const char text[] = "two\nlines";
    // sizeof counts the terminating zero, so one is taken off and 9 bytes go in. The line feed
    // among them comes out as a space, which keeps a record on one line.
    ASSERT_EQ(trace().write(0x80, "zepkmqax", 12, 1, text, sizeof text - 1), 1);
    std::string content = zepkmtest::readFile(capture.path());
    std::regex layout(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (\d+) 00000080 00000001 zepkmqax:12 two lines\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(content, m, layout)) << content;
    EXPECT_EQ(std::stol(m[1]), static_cast<long>(::syscall(SYS_gettid)));
}

TEST(TraceObject, RotatesAtTheSizeKeepingTheCount) {
    zepkmtest::TempDir dir;
    const std::string file = dir.file("rot.trc");
    // 400 is the size that ends a file and 3 the number of files kept, the current one included:
    // rot.trc, .1 and .2.
    ASSERT_NE(trace().turnOn(1, kAll, kAll, file.c_str(), 400, 3), 0);
    // A record takes about 66 bytes with a five-digit thread number, so a file ends after some 7
    // records at 462 bytes. Sixty records therefore rotate often enough to push the oldest files
    // out.
    for (int i = 0; i < 60; ++i) {
        std::string text = "record " + std::to_string(i);
        trace().write(0x80, "t", 1, 1, text.data(), text.size());
    }
    trace().turnOff();
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(file + ".1"));
    EXPECT_TRUE(fs::exists(file + ".2"));
    EXPECT_FALSE(fs::exists(file + ".3"));
    // Each rotated file stopped at the first record that reached the size.
    for (const std::string& f : {file + ".1", file + ".2"}) {
        auto size = fs::file_size(f);
        EXPECT_GE(size, 400u);
        EXPECT_LT(size, 480u);
    }
    // The newest records are in the current file, in order, none lost since the last rotation.
    auto older = zepkmtest::parseTrace(zepkmtest::readFile(file + ".1"));
    auto current = zepkmtest::parseTrace(zepkmtest::readFile(file));
    ASSERT_FALSE(older.empty());
    std::vector<std::string> tail;
    for (const auto& r : older) tail.push_back(r.text);
    for (const auto& r : current) tail.push_back(r.text);
    EXPECT_EQ(tail.back(), "record 59");
    // substr(7) skips "record " and leaves the number. Each has to be one above the last, also
    // across the border between the two files, so a record lost in the rotation shows as a gap.
    for (size_t i = 1; i < tail.size(); ++i)
        EXPECT_EQ(std::stoi(tail[i].substr(7)), std::stoi(tail[i - 1].substr(7)) + 1);
}

TEST(TraceObject, SwitchingWhileOtherThreadsWrite) {
    zepkmtest::TempDir dir;
    const std::string file = dir.file("race.trc");
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            while (!stop.load()) {
                KM_TRACE_SCOPE("KMQAX_Racing()");
                KM_TRACE_INFO("keyDbHandle", 1u);
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Even rounds trace entries only, odd ones all levels. The flags 0x1000 give mask 0x83,
        // which lets component 0x80 through.
        ZEPKM_StartTrace("ZEPKM", file.c_str(), i % 2 ? 3 : 1, 0x1000);
        ZEPKM_StopTrace();
    }
    stop.store(true);
    // The writers hold references to locals of this test, so they must end before it does; the
    // file is read once nobody writes to it.
    for (auto& w : writers) w.join();
    for (const auto& r : zepkmtest::parseTrace(zepkmtest::readFile(file))) {
        EXPECT_EQ(r.component, 0x80u);
        // Entry and exit records share the scope's name as their text. A line mixed from two
        // threads or cut by a switch would match neither form.
        EXPECT_TRUE(r.text == "KMQAX_Racing()" || r.text == "keyDbHandle: 1") << r.text;
    }
}

// The debugging printer of a DN item: the text, its bytes, then CN and C.
TEST(DNItemPrinter, TextItsBytesAndTwoAttributes) {
    // The accented letter is two UTF-8 bytes, C3 A9. They show in hex as unsigned bytes and pass
    // unchanged into the text lines.
    char dnString[] = "CN=Jos\xc3\xa9,C=FR";
    char cn[] = "Jos\xc3\xa9";
    char c[] = "FR";
    ZEPKM_DNItem dn{};
    dn.dnString = dnString;
    dn.commonName = cn;
    dn.country = c;
    std::ostringstream out;
    printDNItem(out, &dn);
    EXPECT_EQ(out.str(),
              "CN=Jos\xc3\xa9,C=FR\n"
              "dnStr: 43 4E 3D 4A 6F 73 C3 A9 2C 43 3D 46 52\n"
              "CN=Jos\xc3\xa9\n"
              "C=FR\n");

    // Null members print as empty text, and the dnStr heading then has no trailing space; a null
    // item writes nothing at all.
    ZEPKM_DNItem empty{};
    std::ostringstream none;
    printDNItem(none, &empty);
    EXPECT_EQ(none.str(), "\ndnStr:\nCN=\nC=\n");
    std::ostringstream nothing;
    printDNItem(nothing, nullptr);
    EXPECT_EQ(nothing.str(), "");
}
