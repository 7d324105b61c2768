// ctest-labels: concurrency
// The working directory and the texts of times: a size for every text, the
// environment's locale for the call only, never the process locale.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "kmdebuglog.h"
#include "testsupport.h"
#include "zepkm.h"

// glibc's newlocale leaks its copy of LOCPATH on every call while LOCPATH is
// set (string/argz-addsep.c); the German locale of these tests is found
// through LOCPATH, so that one leak is not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

// Sets an environment variable for the life of the object.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

struct Parts {
    std::string year, month, day, weekday, minute, second, date;
};

// All six texts of a time in buffers of 64 bytes, and the date text.
Parts partsOf(time_t t, int utc) {
    char y[64], mo[64], d[64], w[64], mi[64], s[64];
    char* date = formatTimeParts(y, sizeof y, mo, sizeof mo, d, sizeof d, w, sizeof w, mi, sizeof mi, s, sizeof s, t, utc);
    Parts p{y, mo, d, w, mi, s, date ? date : "(null)"};
    ZEPKM_Free(date);
    return p;
}

// 2024-02-29 13:05:09 UTC, a Thursday.
constexpr time_t kLeapDay = 1709211909;

// A German locale compiled into a folder of its own, found through LOCPATH.
class GermanLocale {
public:
    GermanLocale() {
        m_ok = zepkmtest::run("localedef -i de_DE -f UTF-8 '" + m_dir.file("de_DE.UTF-8") + "' >/dev/null 2>&1") == 0;
    }
    bool ok() const { return m_ok; }
    const std::string& path() const { return m_dir.path(); }

private:
    zepkmtest::TempDir m_dir;
    bool m_ok = false;
};
const GermanLocale& german() {
    static const GermanLocale locale;
    return locale;
}

}  // namespace

TEST(TimeParts, TextsOfATimeInTheCLocale) {
    EnvironmentVariable lc("LC_ALL", "C");
    const Parts p = partsOf(kLeapDay, 1);
    EXPECT_EQ(p.year, "2024");
    EXPECT_EQ(p.month, "February");
    EXPECT_EQ(p.day, "29");
    EXPECT_EQ(p.weekday, "Thursday");
    EXPECT_EQ(p.minute, "05");
    EXPECT_EQ(p.second, "09");
    EXPECT_EQ(p.date, "02/29/24");
    // A locale that is not installed reads as "C".
    EnvironmentVariable unknown("LC_ALL", "xx_YY.UTF-8");
    EXPECT_EQ(partsOf(kLeapDay, 1).month, "February");
}

// Local time follows TZ; UTC does not.
TEST(TimeParts, LocalTimeFollowsTheTimeZone) {
    EnvironmentVariable lc("LC_ALL", "C");
    {
        EnvironmentVariable tz("TZ", "UTC-14");
        ::tzset();
        const Parts local = partsOf(kLeapDay, 0);
        EXPECT_EQ(local.day, "01");
        EXPECT_EQ(local.month, "March");
        EXPECT_EQ(local.weekday, "Friday");
        EXPECT_EQ(partsOf(kLeapDay, 1).day, "29");
    }
    ::tzset();
}

// Every text is written whole into its own buffer or not at all: too small a
// buffer gets "", size 0 or a null buffer nothing; the others are unaffected.
TEST(TimeParts, EachTextFitsItsBufferOrIsLeftEmpty) {
    EnvironmentVariable lc("LC_ALL", "C");
    const struct {
        size_t size;
        const char* month;
    } rows[] = {{9, "February"}, {8, ""}, {1, ""}, {0, "untouched"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.size);
        char month[16] = "untouched";
        char year[5];
        char* date = formatTimeParts(year, sizeof year, month, r.size, nullptr, 0, nullptr, 99, nullptr, 0, nullptr,
                                     0, kLeapDay, 1);
        EXPECT_STREQ(month, r.month);
        EXPECT_STREQ(year, "2024");  // exactly its four digits and the NUL
        ASSERT_NE(date, nullptr);
        ZEPKM_Free(date);
    }
    char shortYear[4] = "abc";
    char* date = formatTimeParts(shortYear, sizeof shortYear, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                 0, kLeapDay, 1);
    EXPECT_STREQ(shortYear, "");
    ZEPKM_Free(date);
}

// Names and the date come from the locale the environment names; the
// process locale stays "C" and the calling thread gets its own locale back.
TEST(TimeParts, NamesFollowTheEnvironmentNotTheProcessLocale) {
    ASSERT_TRUE(german().ok()) << "localedef could not build de_DE.UTF-8";
    EnvironmentVariable path("LOCPATH", german().path());
    EnvironmentVariable lc("LC_ALL", "de_DE.UTF-8");
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const Parts p = partsOf(kLeapDay, 1);
    EXPECT_EQ(p.month, "Februar");
    EXPECT_EQ(p.weekday, "Donnerstag");
    EXPECT_EQ(p.date, "29.02.2024");
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    EXPECT_EQ(::uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
    char buffer[64];
    struct tm parts;
    gmtime_r(&kLeapDay, &parts);
    std::strftime(buffer, sizeof buffer, "%B", &parts);
    EXPECT_STREQ(buffer, "February");
}

// While one thread formats in German, another formatting in the process
// locale never sees a German name.
TEST(TimeParts, OtherThreadsKeepTheProcessLocale) {
    ASSERT_TRUE(german().ok()) << "localedef could not build de_DE.UTF-8";
    EnvironmentVariable path("LOCPATH", german().path());
    EnvironmentVariable lc("LC_ALL", "de_DE.UTF-8");
    std::atomic<bool> done{false};
    std::atomic<int> foreign{0};
    std::thread other([&] {
        struct tm parts;
        gmtime_r(&kLeapDay, &parts);
        while (!done.load()) {
            char buffer[64];
            std::strftime(buffer, sizeof buffer, "%B", &parts);
            if (std::strcmp(buffer, "February") != 0) foreign.fetch_add(1);
        }
    });
    for (int i = 0; i < 300; ++i) EXPECT_EQ(partsOf(kLeapDay, 1).month, "Februar");
    done.store(true);
    other.join();
    EXPECT_EQ(foreign.load(), 0);
}

TEST(CurrentDate, FieldsOfNowAndAnOffset) {
    int y = -1, mo = -1, d = -1, h = -1, mi = -1, s = -1;
    const time_t before = std::time(nullptr);
    ASSERT_EQ(currentDateParts(&y, &mo, &d, &h, &mi, &s, 86400, 1), 0);
    const time_t after = std::time(nullptr);
    struct tm read {};
    read.tm_year = y;
    read.tm_mon = mo - 1;
    read.tm_mday = d;
    read.tm_hour = h;
    read.tm_min = mi;
    read.tm_sec = s;
    const time_t t = timegm(&read);
    EXPECT_GE(t, before + 86400);
    EXPECT_LE(t, after + 86400);
    EXPECT_GE(mo, 1);
    EXPECT_LE(mo, 12);
    EXPECT_GT(y, 100);  // counted from 1900
    // Only the fields asked for are written.
    int onlyYear = -1;
    EXPECT_EQ(currentDateParts(&onlyYear, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_GT(onlyYear, 100);
}

TEST(CurrentDir, TheWorkingDirectoryOrNullWhenItDoesNotFit) {
    zepkmtest::TempDir dir;
    char previous[4096];
    ASSERT_TRUE(::getcwd(previous, sizeof previous));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    char buffer[4096];
    char* got = getCurrentDir(buffer, sizeof buffer);
    const std::string resolved = buffer;
    char tiny[4] = "abc";
    char* none = getCurrentDir(tiny, sizeof tiny);
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(got, buffer);
    char real[4096];
    ASSERT_TRUE(::realpath(dir.path().c_str(), real));
    EXPECT_EQ(resolved, real);
    EXPECT_EQ(none, nullptr);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(getCurrentDir(nullptr, 10), nullptr);
    EXPECT_EQ(getCurrentDir(buffer, 0), nullptr);
}
