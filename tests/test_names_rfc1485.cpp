// The RFC 1485 unit: quoting test, separator search, blank trimming, value
// writer and the name parser.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "krysupport.h"
#include "zepkmrfc1485.h"

namespace {

TEST(RFC1485, NeedQuoteCheck) {
    struct Case {
        const char* value;
        int quote;
    } cases[] = {
        {"plain value", 0}, {"ends in a blank ", 1}, {" starts with one", 1}, {"a#b", 1},  {"a+b", 1},
        {"a,b", 1},         {"a=b", 1},              {"a<b", 1},              {"a>b", 1},  {"a;b", 1},
        {"a\"b", 1},        {"a\rb", 1},             {"a\nb", 1},             {"a\tb", 0}, {"a\\b", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(NeedQuoteCheck(c.value, static_cast<uint32_t>(std::strlen(c.value))), c.quote);
    }
    // Only the given length is looked at.
    EXPECT_EQ(NeedQuoteCheck("ab,", 2), 0);
    EXPECT_EQ(NeedQuoteCheck("ab ", 2), 0);
    EXPECT_EQ(NeedQuoteCheck(",", 0), 0);
    EXPECT_EQ(krytest::errorOf([] { NeedQuoteCheck(nullptr, 1); }), ZEP_ERR_BAD_ARGUMENT);
}

TEST(RFC1485, FindNextSeparator) {
    struct Case {
        const char* text;
        int position;
        int result;
    } cases[] = {
        {"a,b", 2, 0},          {"ab", 2, 0},       {"\"a,b\",c", 6, 0}, {"\"a,b\"", 5, 0},
        {"\"a\",\"b\",c", 4, 0}, {"a,\"b", 2, 0},    {"\"a,b", 0, 3},     {"a\",b", 0, 3},
        {"", 0, 0},             {"a,", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int position = -1;
        EXPECT_EQ(FindNextSeparator(c.text, &position, ','), c.result);
        EXPECT_EQ(position, c.position);
    }
    int position = -1;
    EXPECT_EQ(FindNextSeparator(nullptr, &position, ','), 0);
    EXPECT_EQ(position, 0);
}

TEST(RFC1485, TrimBlank) {
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {{"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\ta\t", "\ta\t"}, {"x", "x"}};
    for (const Case& c : cases) {
        std::string copy = c.text;
        EXPECT_STREQ(TrimBlank(copy.data()), c.trimmed) << c.text;
    }
    EXPECT_EQ(krytest::errorOf([] { TrimBlank(nullptr); }), ZEP_ERR_BAD_ARGUMENT);
}

TEST(RFC1485, MakeRFC1485String) {
    char* out = nullptr;
    MakeRFC1485String("a,b", 3, &out);
    EXPECT_STREQ(out, "=\"a,b\"");
    delete[] out;
    MakeRFC1485String("plain,ignored", 5, &out);
    EXPECT_STREQ(out, "=plain");
    delete[] out;
    EXPECT_EQ(krytest::errorOf([] { MakeRFC1485String(nullptr, 1, nullptr); }), ZEP_ERR_BAD_ARGUMENT);
    EXPECT_EQ(krytest::errorOf([] { MakeRFC1485String("a", 1, nullptr); }), ZEP_ERR_BAD_ARGUMENT);
}

using RDNs = std::vector<std::vector<std::pair<std::string, std::string>>>;

RDNs flatten(const RDNSeq* list) {
    RDNs out;
    for (; list; list = list->next) {
        out.emplace_back();
        for (const RDN* r = list->rdn; r; r = r->next) out.back().emplace_back(r->type, r->value);
    }
    return out;
}

TEST(RFC1485, ParseRDNSeq) {
    struct Case {
        const char* text;
        int result;
        RDNs rdns;  // from the last RDN of the text to the first
    } cases[] = {
        {"CN=a,O=b", 0, {{{"O", "b"}}, {{"CN", "a"}}}},
        {"CN=a;O=b", 0, {{{"O", "b"}}, {{"CN", "a"}}}},
        {"CN = \" a \"", 0, {{{"CN", " a "}}}},
        {"CN=a+SN=b,O=c", 0, {{{"O", "c"}}, {{"CN", "a"}, {"SN", "b"}}}},
        {"CN=\"a,b\",O=\"c;d+e\"", 0, {{{"O", "c;d+e"}}, {{"CN", "a,b"}}}},
        {"CN=a;", 0, {{{"CN", "a;"}}}},
        {"CN=a,", 0, {{{"CN", "a,"}}}},
        {"CN=a\\,b", 4, {}},  // no backslash escapes: "b" is an attribute of its own
        {"CN=a,Ox", 4, {}},
        {"CN=\"a,O=b", 3, {}},
        {"CN=\"a;O=b", 1, {}},
        {"CN=\"a+SN=b", 3, {}},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RDNSeq* sentinel = reinterpret_cast<RDNSeq*>(&sentinel);
        RDNSeq* out = sentinel;
        EXPECT_EQ(ParseRDNSeq(c.text, &out), c.result);
        if (c.result != 0) {
            EXPECT_EQ(out, sentinel);
            continue;
        }
        EXPECT_EQ(flatten(out), c.rdns);
        EXPECT_EQ(countRDNList(out), static_cast<int>(c.rdns.size()));
        if (out) {
            EXPECT_EQ(countRDNList(out->rdn), static_cast<int>(c.rdns.front().size()));
        }
        freeRDNSeqList(out);
    }
    RDNSeq* untouched = nullptr;
    EXPECT_EQ(ParseRDNSeq(nullptr, &untouched), 0);
    EXPECT_EQ(untouched, nullptr);
}

}  // namespace
