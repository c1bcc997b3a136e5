// The calendar time that scripts see: one platform SYSTEMTIME, local unless
// converted, with localized strings, day comparisons and conversions. All
// zero means no time.
#pragma once

#include <cstdint>

#include "corvane/BString.h"
#include "platform/locale.h"

namespace Veltra::Services::Time {

using Bstrlib::BString;

enum class TimeFormatOptions : int {
    Default = 0,
    ExcludeTimeMarker = 1,
};

enum class DateFormatOptions : int {
    Default = 0,
    UseShortDate = 1,
    UseLongDate = 2,
    UseDayOfWeek = 3,
    UseYearMonth = 4,
};

class Time {
public:
    // All zero: not valid.
    Time();
    explicit Time(const SYSTEMTIME& time);
    // A zero file time, or one the platform cannot convert, gives all zero.
    explicit Time(const FILETIME& fileTime);

    // The current local time.
    static Time GetNow();
    // Whole minutes from first to second, truncated toward zero (a time that
    // is not valid counts as file time 0); the low 32 bits.
    static int GetMinutesBetweenTheseTwoTimes(const Time& first, const Time& second);
    // Whether the phone shows 24-hour time: true unless the system locale
    // says otherwise.
    static bool IsTwentyFourHour();

    // At least one of year, month, day, hour and minute is non-zero.
    bool IsValid() const;

    // The user's time without seconds (and without the marker when asked);
    // "" when the platform cannot format the time.
    BString GetTimeString(TimeFormatOptions options) const;
    BString GetTimeString(const BString& picture) const;
    // The short date, the long date, the day's name, or year and month.
    BString GetDateString(DateFormatOptions options) const;
    BString GetDateString(const BString& picture) const;

    // Calendar tests. A time without a calendar date (a time of day alone,
    // or a date the calendar does not know) is on no day: they answer false.
    bool IsToday() const;
    bool IsYesterday() const;
    // Today or one of the six days before.
    bool IsWithinLastWeek() const;
    // From now to just under two whole days ahead; false for any past time.
    bool IsWithinTwentyFourHours() const;
    // This date equals other's date moved by the offsets, years first, then
    // months (an end of month stays at the end of the month), then days.
    bool IsSameDay(const Time& other, int years = 0, int months = 0, int days = 0) const;

    // Both false on a 24-hour clock.
    bool GetIsAM() const;
    bool GetIsPM() const;
    bool GetIsTwentyFourHour() const { return IsTwentyFourHour(); }

    // 100-nanosecond units since 1601; 0 for a time that is not valid or
    // that the platform cannot convert.
    int64_t GetFileTimeInt64() const;
    // All zero for a time that is not valid.
    Time ToUTC() const;
    Time ToLocal() const;

    int GetYear() const { return m_time.wYear; }
    int GetMonth() const { return m_time.wMonth; }
    int GetDay() const { return m_time.wDay; }
    int GetHour() const { return m_time.wHour; }
    int GetMinute() const { return m_time.wMinute; }
    const SYSTEMTIME& GetSystemTime() const { return m_time; }

    // The script type record of the class, filled by the module that binds it.
    static void* s_pvSwigType;

private:
    Time Converted(BOOL (*convert)(const FILETIME*, LPFILETIME)) const;

    SYSTEMTIME m_time;
};

}  // namespace Veltra::Services::Time
