/*
 * Answers questions about a calendar time by turning the stored fields into whichever form suits
 * the question. Differences and zone conversions go through a 64-bit file time, day comparisons
 * through a Boost calendar date, and text through the platform's locale formatting. A file time of
 * 0 stands for no time and passes through conversions as an all-zero object. Nothing in an object
 * records whether it is local or UTC; the day tests compare its fields with the current local time
 * as they stand.
 */
#include "veltra/services/time/Time.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <optional>

namespace Veltra::Services::Time {

namespace {

// Counted in characters with the terminator; longer text makes the platform call fail, and the
// result is then an empty string.
constexpr int kBufferSize = 128;
// 24 * 60 * 60 seconds of 10,000,000 units each.
constexpr int64_t kUnitsPerDay = 864000000000LL;
constexpr int64_t kUnitsPerMinute = 600000000LL;
// Beyond any calendar date from any other: the comparison is false.
constexpr int64_t kMonthsRange = 12 * 20000;

// The calendar date of a time, when it has one the calendar knows.
std::optional<boost::gregorian::date> DateOf(const SYSTEMTIME& time) {
    try {
        // Boost checks year, month and day and throws types derived from std::out_of_range; an
        // all-zero time ends there because year 0 is outside its range.
        return boost::gregorian::date(time.wYear, time.wMonth, time.wDay);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// The date and time formatters share one signature, so the caller passes the one it wants. A null
// picture selects the user's own format, as adjusted by the flags.
BString Formatted(int (*format)(LCID, DWORD, const SYSTEMTIME*, LPCWSTR, LPWSTR, int), DWORD flags,
                  const SYSTEMTIME& time, LPCWSTR picture) {
    char16_t buffer[kBufferSize] = {};
    if (!format(LOCALE_USER_DEFAULT, flags, &time, picture, buffer, kBufferSize)) return BString();
    return BString(buffer);
}

FILETIME ToFileTime(int64_t units) {
    const auto value = static_cast<uint64_t>(units);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace

void* Time::Time::s_pvSwigType = nullptr;

Time::Time() : m_time{} {}

Time::Time(const SYSTEMTIME& time) : m_time(time) {}

Time::Time(const FILETIME& fileTime) : m_time{} {
    // Zero would otherwise convert to 1 January 1601, which IsValid accepts as a real time.
    if (fileTime.dwLowDateTime == 0 && fileTime.dwHighDateTime == 0) return;
    SYSTEMTIME time{};
    if (FileTimeToSystemTime(&fileTime, &time)) m_time = time;
}

Time Time::Time::GetNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return Time(now);
}

int Time::Time::GetMinutesBetweenTheseTwoTimes(const Time& first, const Time& second) {
    // Divides in 64 bits before narrowing: 90 seconds are 900,000,000 units and give 1, and the
    // same span backwards gives -1.
    const int64_t minutes = (second.GetFileTimeInt64() - first.GetFileTimeInt64()) / kUnitsPerMinute;
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(minutes)));
}

bool Time::Time::IsTwentyFourHour() {
    char16_t answer[10] = {};
    // "0" is the locale's answer for a 12-hour clock; a failed query falls through to true.
    return !(GetLocaleInfo(LOCALE_SYSTEM_DEFAULT, LOCALE_ITIME, answer, 10) && answer[0] == u'0');
}

bool Time::IsValid() const {
    // Seconds are not looked at, so a bare time of day at midnight counts as no time.
    return m_time.wYear || m_time.wMonth || m_time.wDay || m_time.wHour || m_time.wMinute;
}

BString Time::GetTimeString(TimeFormatOptions options) const {
    const DWORD flags =
        TIME_NOSECONDS | (options == TimeFormatOptions::ExcludeTimeMarker ? TIME_NOTIMEMARKER : 0u);
    return Formatted(GetTimeFormat, flags, m_time, nullptr);
}

BString Time::GetTimeString(const BString& picture) const {
    return Formatted(GetTimeFormat, 0, m_time, picture);
}

BString Time::GetDateString(DateFormatOptions options) const {
    switch (options) {
        case DateFormatOptions::UseLongDate:
            return Formatted(GetDateFormat, DATE_LONGDATE, m_time, nullptr);
        case DateFormatOptions::UseDayOfWeek:
            return Formatted(GetDateFormat, 0, m_time, u"dddd");
        case DateFormatOptions::UseYearMonth:
            return Formatted(GetDateFormat, DATE_YEARMONTH, m_time, nullptr);
        // Also serves UseShortDate: without flags or a picture the platform gives the short date.
        default:
            return Formatted(GetDateFormat, 0, m_time, nullptr);
    }
}

BString Time::GetDateString(const BString& picture) const {
    return Formatted(GetDateFormat, 0, m_time, picture);
}

bool Time::IsToday() const {
    return IsSameDay(GetNow(), 0, 0, 0);
}

bool Time::IsYesterday() const {
    return IsSameDay(GetNow(), 0, 0, -1);
}

bool Time::IsWithinLastWeek() const {
    const auto date = DateOf(m_time);
    const auto today = DateOf(GetNow().m_time);
    if (!date || !today) return false;
    // Counts calendar days and ignores the clock: yesterday at 23:59 is 1 even just after
    // midnight, and tomorrow is -1 and fails.
    const long days = (*today - *date).days();
    return days >= 0 && days <= 6;
}

bool Time::IsWithinTwentyFourHours() const {
    const int64_t time = GetFileTimeInt64();
    const int64_t now = GetNow().GetFileTimeInt64();
    if (time < now) return false;
    // The division drops part days: 47 hours ahead gives 1 and passes, 48 hours gives 2 and fails.
    // A time that is not valid has file time 0 and has already failed the test against now.
    return (time - now) / kUnitsPerDay <= 1;
}

bool Time::IsSameDay(const Time& other, int years, int months, int days) const {
    if (!IsValid() || !other.IsValid()) return false;
    const auto date = DateOf(m_time);
    const auto base = DateOf(other.m_time);
    if (!date || !base) return false;
    // Multiplied in 64 bits and range-checked before the cast to int, so a huge year offset cannot
    // overflow: 20,001 years make 240,012 months, past the limit of 240,000.
    const int64_t yearMonths = static_cast<int64_t>(years) * 12;
    if (yearMonths < -kMonthsRange || yearMonths > kMonthsRange) return false;
    try {
        // The order matters: from 31 January 2024, one month and one day lead to 29 February and
        // then 1 March. A move that leaves Boost's range throws, and the answer is false.
        const boost::gregorian::date moved = *base + boost::gregorian::months(static_cast<int>(yearMonths)) +
                                             boost::gregorian::months(months) + boost::gregorian::days(days);
        return *date == moved;
    } catch (const std::out_of_range&) {
        return false;
    }
}

bool Time::GetIsAM() const {
    return !IsTwentyFourHour() && m_time.wHour < 12;
}

bool Time::GetIsPM() const {
    return !IsTwentyFourHour() && m_time.wHour >= 12;
}

int64_t Time::GetFileTimeInt64() const {
    FILETIME fileTime{};
    // The validity test comes first so that an all-zero time never reaches the platform; Converted
    // relies on 0 meaning there is nothing to convert.
    if (!IsValid() || !SystemTimeToFileTime(&m_time, &fileTime)) return 0;
    return static_cast<int64_t>((static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) |
                                fileTime.dwLowDateTime);
}

// The function passed in sets the direction. Either failure, no file time or a refused conversion,
// returns an all-zero time.
Time Time::Converted(BOOL (*convert)(const FILETIME*, LPFILETIME)) const {
    const int64_t units = GetFileTimeInt64();
    if (!units) return Time();
    const FILETIME from = ToFileTime(units);
    FILETIME to{};
    if (!convert(&from, &to)) return Time();
    return Time(to);
}

Time Time::ToUTC() const {
    // Takes the fields to be local; calling it on a result that is already UTC applies the zone
    // offset again.
    return Converted(LocalFileTimeToFileTime);
}

Time Time::ToLocal() const {
    return Converted(FileTimeToLocalFileTime);
}

}  // namespace Veltra::Services::Time
