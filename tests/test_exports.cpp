#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"
#include "tracecapture.h"
#include "zepkm.h"
#include "zeptrace.h"

TEST(Exports, OnlyTheInterfaceUnderZEPUVO) {
    int status = -1;
    std::string out = zepkmtest::capture(std::string("nm -D --defined-only ") + ZEPKM_SHARED_LIBRARY, &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::regex symbol(R"(^[0-9a-f]+ (\S) (\S+)$)");
    std::regex allowed(R"(^(ZEPKM_\w+|zepkm2_SCCSInfo|zepkm2_Copyright)@@ZEPUVO$)");
    int functions = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, symbol)) << line;
        std::string name = m[2];
        if (name == "ZEPUVO" && m[1] == "A") continue;  // the version node itself
        EXPECT_TRUE(std::regex_match(name, allowed)) << "exported: " << name;
        if (name.rfind("ZEPKM_", 0) == 0) ++functions;
    }
    EXPECT_GT(functions, 0);
    // The numbered mutexes are internal, though their names start with ZEPKM_.
    EXPECT_EQ(out.find("ZEPKM_CreateMutex"), std::string::npos);
}

TEST(Exports, VersionInformation) {
    std::istringstream lines(zepkm2_SCCSInfo);
    std::vector<std::string> keys;
    std::string version;
    std::regex entry(R"(^@\(#\)(\w+):\s+(.*)$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        keys.push_back(m[1]);
        if (m[1] == "FileVersion") version = m[2];
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"CompanyName", "LegalTrademarks", "FileDescription", "FileVersion",
                                              "InternalName", "LegalCopyright", "OriginalFilename", "ProductName",
                                              "ProductVersion"}));
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << version;
    EXPECT_NE(std::string(zepkm2_Copyright).find("Copyright"), std::string::npos);
}

TEST(Exports, MemoryFunctionsTraceEntryAndExit) {
    zepkmtest::TraceCapture trace;
    char* copy = ZEPKM_Strdup("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    EXPECT_EQ(ZEPKM_Strdup(nullptr), nullptr);
    void* block = ZEPKM_Calloc(4, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[31], 0);
    block = ZEPKM_Realloc(block, 64);
    ASSERT_NE(block, nullptr);
    void* plain = ZEPKM_Malloc(0);
    EXPECT_NE(plain, nullptr);
    ZEPKM_Free(plain);
    ZEPKM_Free(block);
    ZEPKM_Free(copy);
    ZEPKM_Free(nullptr);
    std::vector<std::string> expected;
    for (const char* name : {"ZEPKM_Strdup", "ZEPKM_Strdup", "ZEPKM_Calloc", "ZEPKM_Realloc", "ZEPKM_Malloc",
                             "ZEPKM_Free", "ZEPKM_Free", "ZEPKM_Free", "ZEPKM_Free"}) {
        expected.push_back(name);
        expected.push_back(name);
    }
    auto records = trace.records();
    std::vector<std::string> texts;
    for (size_t i = 0; i < records.size(); ++i) {
        texts.push_back(records[i].text);
        EXPECT_EQ(records[i].level, i % 2 ? ZEPTrace::LEVEL_EXIT : ZEPTrace::LEVEL_ENTRY);
        if (i % 2 == 0) {
            EXPECT_EQ(records[i].source, "zepkmapi");
        }
    }
    EXPECT_EQ(texts, expected);
}
