// Calendar times, UTCTime and GeneralizedTime, and the X.509 Time CHOICE.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "zepasntime.h"

namespace {

// Reads exactly n ASCII digits as a decimal number, "07" giving 7. A non-digit returns false
// before value is written, so the caller's variable keeps its old content. The callers here ask
// for two or four digits, so the int cannot overflow.
bool digits(const unsigned char* p, size_t n, int& value) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    value = v;
    return true;
}

int daysInMonth(int64_t year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        // Gregorian rule: 2000 is leap because 400 divides it, 1900 is not because 100 divides it
        // and 400 does not.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    // month must be 1 to 12, because nothing here guards the index; partsValid tests the month
    // before it calls this.
    return days[month - 1];
}

bool partsValid(int year, int month, int day, int hour, int minute, int second) {
    // The order of tests matters: && stops at a bad month before daysInMonth can index its table
    // with it. Second 60 is rejected, so a leap second cannot be represented.
    return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
           second >= 0 && second <= 59;
}

// Parses the zone at p: "Z" or +hhmm / -hhmm. Returns the offset east in
// seconds, or false when malformed.
bool parseZone(const unsigned char* p, size_t n, int64_t& offset) {
    // A zone must fill all the remaining n bytes, so anything after "Z" or after the four offset
    // digits makes the time malformed. An empty remainder fails as well.
    if (n == 1 && p[0] == 'Z') {
        offset = 0;
        return true;
    }
    if (n == 5 && (p[0] == '+' || p[0] == '-')) {
        int hh, mm;
        if (!digits(p + 1, 2, hh) || !digits(p + 3, 2, mm) || hh > 23 || mm > 59) return false;
        // East is positive: "+0530" gives 5 * 3600 + 30 * 60 = 19800 and "-0530" gives -19800.
        // Callers subtract this from the local time to reach UTC.
        offset = (p[0] == '+' ? 1 : -1) * (int64_t{hh} * 3600 + int64_t{mm} * 60);
        return true;
    }
    return false;
}

// UTCTime: YYMMDDhhmm[ss](Z|+-hhmm).
bool parseUTC(const unsigned char* p, size_t n, int64_t& seconds) {
    // Eleven bytes is the shortest form, ten digits and "Z". The check also makes the
    // fixed-position reads below stay inside the input and keeps n - i from wrapping.
    if (n < 11) return false;
    int yy, mo, dd, hh, mi, ss = 0;
    if (!digits(p, 2, yy) || !digits(p + 2, 2, mo) || !digits(p + 4, 2, dd) || !digits(p + 6, 2, hh) ||
        !digits(p + 8, 2, mi))
        return false;
    size_t i = 10;
    // Seconds are optional and ss stays 0 without them. A digit at this position can only start
    // the seconds, since a zone starts with "Z" or a sign.
    if (n - i > 1 && p[i] >= '0' && p[i] <= '9') {
        // Needs two digits plus at least one byte of zone, so i never passes n.
        if (n - i < 3 || !digits(p + i, 2, ss)) return false;
        i += 2;
    }
    int64_t offset;
    if (!parseZone(p + i, n - i, offset)) return false;
    // Two-digit years cover 1950 to 2049: 50 becomes 1950 and 49 becomes 2049.
    const int year = yy >= 50 ? 1900 + yy : 2000 + yy;
    if (!partsValid(year, mo, dd, hh, mi, ss)) return false;
    // The date and time are validated as written, in local time, and the offset is applied
    // afterwards. For example "700101053000+0530" gives day 0 plus 19800 seconds minus 19800,
    // which is 0, the epoch.
    seconds = ZEPVariantTime::days_from_civil(year, static_cast<unsigned>(mo), static_cast<unsigned>(dd)) * 86400 +
              hh * 3600 + mi * 60 + ss - offset;
    return true;
}

// GeneralizedTime: YYYYMMDDhhmm[ss[(.|,)f+]](Z|+-hhmm).
bool parseGeneralized(const unsigned char* p, size_t n, int64_t& seconds) {
    // Twelve digits and "Z" are the shortest form, which covers the fixed-position reads that
    // follow.
    if (n < 13) return false;
    int yyyy, mo, dd, hh, mi, ss = 0;
    if (!digits(p, 4, yyyy) || !digits(p + 4, 2, mo) || !digits(p + 6, 2, dd) || !digits(p + 8, 2, hh) ||
        !digits(p + 10, 2, mi))
        return false;
    size_t i = 12;
    if (n - i > 1 && p[i] >= '0' && p[i] <= '9') {
        if (n - i < 3 || !digits(p + i, 2, ss)) return false;
        i += 2;
        // A fraction is accepted only after seconds, so "202401010000.5Z" fails: its "." reaches
        // parseZone, which rejects it.
        if (n - i > 1 && (p[i] == '.' || p[i] == ',')) {
            ++i;
            size_t f = 0;
            // Fraction digits are checked and counted but their value is dropped, so
            // "20240101000000.75Z" yields the same seconds as "20240101000000Z". If the digits run
            // to the end of the input, parseZone gets zero bytes and fails.
            while (i < n && p[i] >= '0' && p[i] <= '9') {
                ++i;
                ++f;
            }
            // A point or comma with no digit after it is malformed.
            if (f == 0) return false;
        }
    }
    int64_t offset;
    if (!parseZone(p + i, n - i, offset)) return false;
    if (!partsValid(yyyy, mo, dd, hh, mi, ss)) return false;
    seconds = ZEPVariantTime::days_from_civil(yyyy, static_cast<unsigned>(mo), static_cast<unsigned>(dd)) * 86400 +
              hh * 3600 + mi * 60 + ss - offset;
    return true;
}

}  // namespace

// ---- ZEPVariantTime -------------------------------------------------------------

int64_t ZEPVariantTime::days_from_civil(int64_t y, unsigned m, unsigned d) noexcept {
    // Counts days from 1970-01-01 in the Gregorian calendar. Years are taken to start in March, so
    // January and February belong to the previous year and the leap day falls at the year's end,
    // where it shifts no other month.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are biased to round down: y = -1 gives era
    // -1 and yoe 399. Without the bias yoe would be negative and wrap when cast to unsigned.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. (153 * k + 2) / 5 yields the days before the k-th month
    // after March: 0 for March, 31 for April, 306 for January.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01.
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void ZEPVariantTime::civil_from_days(int64_t z, int64_t& year, unsigned& month, unsigned& day) noexcept {
    // Inverse of days_from_civil, working with the same March-based years and 400-year eras. Day 0
    // goes through doe 135080, yoe 369, doy 306 and mp 10 and comes out as 1970-01-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days before dividing by 365. The last term matters on the
    // final day of an era: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, where leaving it
    // out would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted in the previous March-based year, so one is added back.
    year = y + (month <= 2);
}

ZEPVariantTime::ZEPVariantTime(int year, int month, int day, int hour, int minute, int second) noexcept {
    // set_parts leaves the object alone when it fails, so the constructor itself puts it into the
    // invalid state. Callers have to test is_valid, since a constructor returns no code.
    if (set_parts(year, month, day, hour, minute, second) != 0) {
        m_seconds = 0;
        m_valid = false;
    }
}

ZEPVariantTime ZEPVariantTime::now() {
    const std::time_t t = std::time(nullptr);
    ZEPVariantTime v(static_cast<int64_t>(t));
    // std::time reports failure as -1, which would otherwise look like one second before the
    // epoch.
    if (t == static_cast<std::time_t>(-1)) v.m_valid = false;
    return v;
}

int ZEPVariantTime::set_parts(int year, int month, int day, int hour, int minute, int second) noexcept {
    // Everything is checked before any member is written, so a failed call keeps the previous time
    // and validity.
    if (!partsValid(year, month, day, hour, minute, second)) return ZEPASN_ERR_BAD_TIME;
    m_seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    m_valid = true;
    return 0;
}

void ZEPVariantTime::get_parts(int& year, int& month, int& day, int& hour, int& minute, int& second) const noexcept {
    int64_t days = m_seconds / 86400;
    int64_t rest = m_seconds % 86400;
    // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1
    // second, days 0 and rest -1 become days -1 and rest 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    year = static_cast<int>(y);
    month = static_cast<int>(m);
    day = static_cast<int>(d);
    hour = static_cast<int>(rest / 3600);
    minute = static_cast<int>((rest / 60) % 60);
    second = static_cast<int>(rest % 60);
}

int ZEPVariantTime::get_year() const noexcept {
    int y, mo, d, h, mi, s;
    get_parts(y, mo, d, h, mi, s);
    return y;
}

namespace {

using Parser = bool (*)(const unsigned char*, size_t, int64_t&);

// A local time with its offset from UTC (hours, minutes east), as UTC.
int utcOf(int year, int month, int day, int hour, int minute, int second, int offsetHours, int offsetMinutes,
          ZEPVariantTime& time) {
    int rc = time.set_parts(year, month, day, hour, minute, second);
    if (rc) return rc;
    // Subtracts the eastward offset: 12:00 at +2 hours becomes 10:00 UTC. For a zone west of UTC
    // both parts must be negative, so -3:30 is passed as -3 and -30.
    time.add_seconds(-(int64_t{offsetHours} * 3600 + int64_t{offsetMinutes} * 60));
    return 0;
}

// The time a UTCTime or GeneralizedTime holds, read by its parser.
int timeOf(const ZEPASNOctetString& object, Parser parse, ZEPVariantTime& time) {
    const unsigned char* p;
    size_t n;
    int rc = object.get_contents(p, n);
    if (rc) return rc;
    int64_t s;
    // time is written only after the parse succeeds, so on an error the caller's value is
    // unchanged.
    if (!parse(p, n, s)) return ZEPASN_ERR_BAD_TIME;
    time.set_value(s);
    return 0;
}

// Times display as the text they hold.
int displayText(const ZEPASNOctetString& object, ZEPBuffer& out) {
    const unsigned char* p;
    size_t n;
    int rc = object.get_contents(p, n);
    if (rc) return rc;
    // Appends the contents as they stand, so the original zone and any fraction show here although
    // get_value reduces them to whole UTC seconds.
    out.append(p, n);
    return 0;
}

}  // namespace

// ---- ZEPASNUTCTime ----------------------------------------------------------------

ZEPASNUTCTime::ZEPASNUTCTime(ZEPASNSecurityType security) noexcept : ZEPASNOctetString(security) {
    m_tag = ZEPASN_TAG_UTC_TIME;
}
const char* ZEPASNUTCTime::getRTTI() const { return "ZEPASNUTCTime"; }

int ZEPASNUTCTime::check_contents(const unsigned char* data, size_t length) const {
    int64_t s;
    // Runs the same parser as get_value, so the format that is accepted and the format that can be
    // read back cannot drift apart. The parsed seconds are discarded.
    return parseUTC(data, length, s) ? 0 : ZEPASN_ERR_BAD_TIME;
}

int ZEPASNUTCTime::set_value(int year, int month, int day, int hour, int minute, int second, int offsetHours,
                             int offsetMinutes) {
    // Years 0 to 99 use the same window as parseUTC: 49 means 2049 and 50 means 1950. Other years
    // pass through unchanged and are range-checked later.
    if (year >= 0 && year <= 99) year += year >= 50 ? 1900 : 2000;
    ZEPVariantTime t;
    int rc = utcOf(year, month, day, hour, minute, second, offsetHours, offsetMinutes, t);
    if (rc) return rc;
    return set_value(t);
}

int ZEPASNUTCTime::set_value(const ZEPVariantTime& time) {
    int y, mo, d, h, mi, s;
    time.get_parts(y, mo, d, h, mi, s);
    // The range applies to the UTC year, after any offset: 1950-01-01 00:30 at +1 hour falls in
    // 1949 and is refused. Outside 1950 to 2049 the two-digit year would read back as another
    // century.
    if (!time.is_valid() || y < 1950 || y > 2049) return ZEPASN_ERR_BAD_TIME;
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", y % 100, mo, d, h, mi, s);
    // Writes YYMMDDhhmmssZ, with seconds and "Z" present even when the time came with an offset.
    // The length 13 leaves out the terminating zero from snprintf.
    return set_contents(text, 13);
}

int ZEPASNUTCTime::get_value(ZEPVariantTime& time) const { return timeOf(*this, parseUTC, time); }

int ZEPASNUTCTime::display(ZEPBuffer& out) const { return displayText(*this, out); }

// ---- ZEPASNGeneralizedTime ----------------------------------------------------------

ZEPASNGeneralizedTime::ZEPASNGeneralizedTime(ZEPASNSecurityType security) noexcept : ZEPASNOctetString(security) {
    m_tag = ZEPASN_TAG_GENERALIZED_TIME;
}
const char* ZEPASNGeneralizedTime::getRTTI() const { return "ZEPASNGeneralizedTime"; }

int ZEPASNGeneralizedTime::check_contents(const unsigned char* data, size_t length) const {
    int64_t s;
    return parseGeneralized(data, length, s) ? 0 : ZEPASN_ERR_BAD_TIME;
}

int ZEPASNGeneralizedTime::set_value(int year, int month, int day, int hour, int minute, int second,
                                     int offsetHours, int offsetMinutes) {
    ZEPVariantTime t;
    int rc = utcOf(year, month, day, hour, minute, second, offsetHours, offsetMinutes, t);
    if (rc) return rc;
    return set_value(t);
}

int ZEPASNGeneralizedTime::set_value(const ZEPVariantTime& time) {
    int y, mo, d, h, mi, s;
    time.get_parts(y, mo, d, h, mi, s);
    // The offset can carry a valid local year out of range, for instance from year 0 to year -1,
    // so the UTC year is checked again here. Four digits can hold only 0 to 9999.
    if (!time.is_valid() || y < 0 || y > 9999) return ZEPASN_ERR_BAD_TIME;
    char text[20];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", y, mo, d, h, mi, s);
    // Fifteen characters, YYYYMMDDhhmmssZ, without the terminating zero.
    return set_contents(text, 15);
}

int ZEPASNGeneralizedTime::get_value(ZEPVariantTime& time) const { return timeOf(*this, parseGeneralized, time); }

int ZEPASNGeneralizedTime::display(ZEPBuffer& out) const { return displayText(*this, out); }

// ---- ZEPASNTime and ZEPASNCorviTime -----------------------------------------------------

ZEPASNTime::ZEPASNTime(ZEPASNSecurityType security) : ZEPASNChoice(security), utcTime(0), generalTime(0) {
    register_child(&utcTime);
    register_child(&generalTime);
}
const char* ZEPASNTime::getRTTI() const { return "ZEPASNTime"; }

int ZEPASNTime::set_value(const ZEPVariantTime& time) {
    if (!time.is_valid()) return ZEPASN_ERR_BAD_TIME;
    const int year = time.get_year();
    // Picks the form by UTC year, as X.509 requires: 2049-12-31 23:59:59 is stored as UTCTime and
    // one second later as GeneralizedTime.
    if (year >= 1950 && year <= 2049) {
        int rc = utcTime.set_value(time);
        if (rc) return rc;
        // The alternative is selected only after its value has been stored, so an error returns
        // before select is called.
        return select(UTC_TIME);
    }
    int rc = generalTime.set_value(time);
    if (rc) return rc;
    return select(GENERALIZED_TIME);
}

int ZEPASNTime::get_value(ZEPVariantTime& time) const {
    switch (selected()) {
        case UTC_TIME: return utcTime.get_value(time);
        case GENERALIZED_TIME: return generalTime.get_value(time);
        // With no alternative chosen there is no time, and the caller's variable is not written.
        default: return ZEPASN_ERR_VALUE_MISSING;
    }
}

int ZEPASNTime::get_value(int64_t& seconds) const {
    ZEPVariantTime t;
    int rc = get_value(t);
    if (rc) return rc;
    seconds = t.get_value();
    return 0;
}

ZEPASNCorviTime::ZEPASNCorviTime(ZEPASNSecurityType security) : ZEPASNTime(security) {}
const char* ZEPASNCorviTime::getRTTI() const { return "ZEPASNCorviTime"; }

int ZEPASNCorviTime::set_now() {
    const ZEPVariantTime now = ZEPVariantTime::now();
    if (!now.is_valid()) return ZEPASN_ERR_BAD_TIME;
    return set_value(now);
}

int ZEPASNCorviTime::add_seconds(int64_t seconds) {
    ZEPVariantTime t;
    int rc = get_value(t);
    if (rc) return rc;
    t.add_seconds(seconds);
    // Storing through set_value chooses the form again, so adding one second to 2049-12-31
    // 23:59:59 moves the value to GeneralizedTime. It also rewrites the text in UTC, without a
    // fraction.
    return set_value(t);
}

int ZEPASNCorviTime::compare(const ZEPASNCorviTime& other) const {
    ZEPVariantTime b;
    // An unreadable time sorts before a readable one: if only other is unreadable the result is 1,
    // if both are it is 0, and if only this one is, the overload below gives -1.
    if (other.get_value(b) != 0) {
        ZEPVariantTime a;
        return get_value(a) == 0 ? 1 : 0;
    }
    return compare(b);
}

int ZEPASNCorviTime::compare(const ZEPVariantTime& other) const {
    ZEPVariantTime a;
    if (get_value(a) != 0) return -1;
    // Both sides are UTC seconds here, so differences in text form or zone do not affect the
    // order.
    return a.compare(other);
}
