// Times: ZEPVariantTime (a UTC calendar time), UTCTime, GeneralizedTime,
// ZEPASNTime (the X.509 Time CHOICE) and ZEPASNCorviTime (with the current
// time and comparison).
//
// Written times follow RFC 5280: UTCTime for the years 1950 to 2049,
// GeneralizedTime from 2050 (and before 1950), always with seconds and "Z".
// Read times may also carry a zone offset (UTCTime YYMMDDhhmm[ss](Z|+-hhmm),
// GeneralizedTime YYYYMMDDhhmm[ss[.fff]](Z|+-hhmm)); anything else fails
// with ZEPASN_ERR_BAD_TIME (82313251) when it is read.
//
// The 64-bit integer form of a time is seconds since 1970-01-01T00:00:00Z.
#ifndef ZEPASNTIME_H
#define ZEPASNTIME_H

#include <cstdint>

#include "zepasncomposite.h"
#include "zepasnprimitive.h"
#include "zepqaxapi.h"

class ZEPQAX_API ZEPVariantTime {
public:
    ZEPVariantTime() noexcept = default;
    explicit ZEPVariantTime(int64_t seconds) noexcept : m_seconds(seconds) {}
    // A UTC calendar time; out-of-range parts give the epoch and is_valid false.
    ZEPVariantTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) noexcept;

    static ZEPVariantTime now();

    int64_t get_value() const noexcept { return m_seconds; }
    void set_value(int64_t seconds) noexcept {
        m_seconds = seconds;
        m_valid = true;
    }
    // 0, or ZEPASN_ERR_BAD_TIME for parts out of range (years 0 to 9999).
    int set_parts(int year, int month, int day, int hour, int minute, int second) noexcept;
    void get_parts(int& year, int& month, int& day, int& hour, int& minute, int& second) const noexcept;
    int get_year() const noexcept;
    bool is_valid() const noexcept { return m_valid; }

    // Negative, 0 or positive as this time is before, equal to or after other.
    int compare(const ZEPVariantTime& other) const noexcept {
        return m_seconds < other.m_seconds ? -1 : (m_seconds > other.m_seconds ? 1 : 0);
    }
    void add_seconds(int64_t seconds) noexcept { m_seconds += seconds; }
    void add_hours(int64_t hours) noexcept { m_seconds += hours * 3600; }
    void add_days(int64_t days) noexcept { m_seconds += days * 86400; }
    bool operator==(const ZEPVariantTime& o) const noexcept { return m_seconds == o.m_seconds; }

    // Days since 1970-01-01 of a civil date, and back.
    static int64_t days_from_civil(int64_t year, unsigned month, unsigned day) noexcept;
    static void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) noexcept;

private:
    int64_t m_seconds = 0;
    bool m_valid = true;
};

class ZEPQAX_API ZEPASNUTCTime : public ZEPASNOctetString {
public:
    explicit ZEPASNUTCTime(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNUTCTime() override = default;
    int display(ZEPBuffer& out) const override;
    const char* getRTTI() const override;

    // A local time with its offset from UTC (hours, minutes east); written in
    // UTC. The year is given in full (1950 to 2049) or as two digits.
    int set_value(int year, int month, int day, int hour, int minute, int second, int offsetHours = 0,
                  int offsetMinutes = 0);
    int set_value(const ZEPVariantTime& time);
    int get_value(ZEPVariantTime& time) const;

protected:
    int check_contents(const unsigned char* data, size_t length) const override;
};

class ZEPQAX_API ZEPASNGeneralizedTime : public ZEPASNOctetString {
public:
    explicit ZEPASNGeneralizedTime(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL) noexcept;
    ~ZEPASNGeneralizedTime() override = default;
    int display(ZEPBuffer& out) const override;
    const char* getRTTI() const override;

    int set_value(int year, int month, int day, int hour, int minute, int second, int offsetHours = 0,
                  int offsetMinutes = 0);
    int set_value(const ZEPVariantTime& time);
    int get_value(ZEPVariantTime& time) const;

protected:
    int check_contents(const unsigned char* data, size_t length) const override;
};

// Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }
class ZEPQAX_API ZEPASNTime : public ZEPASNChoice {
public:
    enum { UTC_TIME = 0, GENERALIZED_TIME = 1 };

    ZEPASNUTCTime utcTime;
    ZEPASNGeneralizedTime generalTime;

    explicit ZEPASNTime(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNTime() override = default;
    const char* getRTTI() const override;

    // Chooses UTCTime or GeneralizedTime by the year (RFC 5280).
    int set_value(const ZEPVariantTime& time);
    int set_value(int64_t seconds) { return set_value(ZEPVariantTime(seconds)); }
    int get_value(ZEPVariantTime& time) const;
    int get_value(int64_t& seconds) const;
};

class ZEPQAX_API ZEPASNCorviTime : public ZEPASNTime {
public:
    explicit ZEPASNCorviTime(ZEPASNSecurityType security = ZEPASN_SECURITY_NORMAL);
    ~ZEPASNCorviTime() override = default;
    const char* getRTTI() const override;

    // The current time; ZEPASN_ERR_BAD_TIME when the clock cannot be read.
    int set_now();
    // Moves the time; the encoding follows the new year.
    int add_seconds(int64_t seconds);
    int add_hours(int64_t hours) { return add_seconds(hours * 3600); }
    // Negative, 0 or positive as this time is before, equal to or after
    // other; a time that cannot be read counts as earlier than any other.
    using ZEPASNObject::compare;
    int compare(const ZEPASNCorviTime& other) const;
    int compare(const ZEPVariantTime& other) const;
};

#endif
