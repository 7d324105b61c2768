// The working directory and texts of times, with a size for every text and
// the environment's locale held for the calling thread only.
#include <locale.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "kmdebuglog.h"
#include "zepkm.h"
#include "zepsys.h"

namespace {

// The locale the environment names, in use on this thread while the object
// lives; the thread's previous locale comes back and the locale is released
// at the end. A locale that is not installed gives "C".
class EnvironmentLocale {
public:
    EnvironmentLocale() noexcept {
        m_locale = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        if (!m_locale) m_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (m_locale) m_previous = ::uselocale(m_locale);
    }
    ~EnvironmentLocale() {
        if (!m_locale) return;
        ::uselocale(m_previous);
        ::freelocale(m_locale);
    }
    EnvironmentLocale(const EnvironmentLocale&) = delete;
    EnvironmentLocale& operator=(const EnvironmentLocale&) = delete;

private:
    locale_t m_locale = static_cast<locale_t>(0);
    locale_t m_previous = static_cast<locale_t>(0);
};

// One strftime text into a buffer of size bytes: whole, or "" when it does
// not fit (or cannot be made).
void putText(char* out, size_t size, const char* format, const struct tm& parts) {
    if (!out || size == 0) return;
    char scratch[200];
    std::memset(scratch, 0, sizeof scratch);
    const size_t n = std::strftime(scratch, sizeof scratch, format, &parts);
    if (n == 0 || n >= size) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, scratch, n + 1);
}

}  // namespace

char* getCurrentDir(char* buffer, size_t size) {
    if (!buffer || size == 0) return nullptr;
    if (::getcwd(buffer, size)) return buffer;
    buffer[0] = '\0';
    return nullptr;
}

char* formatTimeParts(char* year, size_t yearSize, char* monthName, size_t monthNameSize, char* day, size_t daySize,
                      char* weekday, size_t weekdaySize, char* minute, size_t minuteSize, char* second,
                      size_t secondSize, time_t time, int utc) {
    struct tm parts;
    if (!(utc ? zep_gmtime(&time, &parts) : zep_localtime(&time, &parts))) return nullptr;
    EnvironmentLocale locale;
    putText(minute, minuteSize, "%M", parts);
    putText(second, secondSize, "%S", parts);
    putText(weekday, weekdaySize, "%A", parts);
    putText(day, daySize, "%d", parts);
    putText(monthName, monthNameSize, "%B", parts);
    putText(year, yearSize, "%Y", parts);
    char date[200];
    const size_t n = std::strftime(date, sizeof date, "%x", &parts);
    if (n == 0) return nullptr;
    char* out = static_cast<char*>(ZEPKM_Malloc(n + 1));
    if (out) std::memcpy(out, date, n + 1);
    return out;
}

int currentDateParts(int* year, int* month, int* day, int* hour, int* minute, int* second, long offset, int utc) {
    if (!utc) ::tzset();
    const time_t now = std::time(nullptr);
    if (now == static_cast<time_t>(-1)) return -1;
    const time_t then = now + static_cast<time_t>(offset);
    struct tm parts;
    if (!(utc ? zep_gmtime(&then, &parts) : zep_localtime(&then, &parts))) return -1;
    if (year) *year = parts.tm_year;
    if (month) *month = parts.tm_mon + 1;
    if (day) *day = parts.tm_mday;
    if (hour) *hour = parts.tm_hour;
    if (minute) *minute = parts.tm_min;
    if (second) *second = parts.tm_sec;
    return 0;
}
