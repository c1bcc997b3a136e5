/*
 * Exercises the Time value class with fixed inputs and hand-worked results: validity, file times,
 * local and UTC conversion, day and minute comparisons, and formatting. Small helpers build times
 * from plain fields, and the fixture pins the time zone so the expected hours do not depend on the
 * machine. Tests that compare with the present call SetNow first, which installs or moves a test
 * clock. The fixture then drops the clock and resets the zone and clock style after the test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/locale.h"
#include "veltra/services/time/Time.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::Time::DateFormatOptions;
using Veltra::Services::Time::Time;
using Veltra::Services::Time::TimeFormatOptions;

// The third member of SYSTEMTIME is the day of the week, which stays 0 here, so no test input
// carries a weekday that could disagree with its date.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
    return SYSTEMTIME{year, month, 0, day, hour, minute, second, 0};
}

Time T(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
    return Time(At(year, month, day, hour, minute, second));
}

// Local times in a fixed zone with daylight saving, "now" set by local time.
class TimeTest : public ::testing::Test {
protected:
    // Standard time is five hours behind UTC; daylight saving runs from the second Sunday in March
    // to the first Sunday in November and makes it four.
    void SetUp() override { platform::SetTimeZone("EST5EDT,M3.2.0,M11.1.0"); }
    void TearDown() override {
        m_clock.reset();
        platform::SetTimeZone(nullptr);
        platform::SetTwentyFourHourClock(false);
    }

    // The clock takes UTC, so the local fields pass through both file time conversions. The first
    // call creates the clock and later calls move the same one. A failed ASSERT leaves only this
    // helper, not the calling test.
    void SetNow(const SYSTEMTIME& local) {
        FILETIME localFileTime{};
        FILETIME utc{};
        ASSERT_TRUE(SystemTimeToFileTime(&local, &localFileTime));
        ASSERT_TRUE(LocalFileTimeToFileTime(&localFileTime, &utc));
        if (m_clock) {
            m_clock->Set(utc);
        } else {
            m_clock = std::make_unique<platform::TestWallClock>(utc);
        }
    }

    std::unique_ptr<platform::TestWallClock> m_clock;
};

TEST_F(TimeTest, ValidityAndFileTimes) {
    EXPECT_FALSE(Time().IsValid());
    EXPECT_EQ(Time().GetFileTimeInt64(), 0);
    const Time zero(FILETIME{0, 0});
    EXPECT_FALSE(zero.IsValid());
    EXPECT_FALSE(zero.ToUTC().IsValid());
    EXPECT_EQ(zero.ToUTC().GetYear(), 0);

    // One non-zero field is enough to be valid, even with year, month and day all 0.
    SYSTEMTIME minuteOnly{};
    minuteOnly.wMinute = 5;
    EXPECT_TRUE(Time(minuteOnly).IsValid());
    // A time of day has no file time.
    EXPECT_EQ(Time(minuteOnly).GetFileTimeInt64(), 0);

    // The file time is taken from the fields as they stand, with no zone applied: local midnight
    // in this zone would otherwise come out five hours later.
    const Time epoch = T(1970, 1, 1);
    EXPECT_EQ(epoch.GetFileTimeInt64(), 116444736000000000LL);
    // The cast keeps the low 32 bits and the shift supplies the high 32, the order in which
    // FILETIME stores them.
    const Time back(FILETIME{static_cast<DWORD>(116444736000000000LL), 116444736000000000LL >> 32});
    EXPECT_EQ(back.GetYear(), 1970);
    EXPECT_EQ(back.GetDay(), 1);
}

TEST_F(TimeTest, ConversionsFollowTheZone) {
    // January is on standard time: 7:30 plus five hours is 12:30 UTC.
    const Time winter = T(2009, 1, 15, 7, 30).ToUTC();
    EXPECT_EQ(winter.GetHour(), 12);
    EXPECT_EQ(winter.GetMinute(), 30);
    const Time summer = T(2009, 7, 1, 2).ToUTC().ToLocal();
    EXPECT_EQ(summer.GetHour(), 2);
    EXPECT_EQ(summer.GetDay(), 1);
    // Here the fields are read as UTC: 3:00 on 1 January less five hours is 22:00 on 31 December
    // 2008, so the year changes too.
    const Time yearEnd = T(2009, 1, 1, 3).ToLocal();
    EXPECT_EQ(yearEnd.GetYear(), 2008);
    EXPECT_EQ(yearEnd.GetHour(), 22);
}

TEST_F(TimeTest, DayComparisons) {
    // Yesterday goes by the calendar, not by elapsed hours: 23:59 on 1 March counts at 9:00 on 2
    // March. The last week covers today and the six days before it, and excludes the future. 2008
    // is a leap year, so 28 February lies two days before 1 March.
    const struct {
        const char* what;
        Time now;
        Time time;
        bool today;
        bool yesterday;
        bool lastWeek;
    } cases[] = {
        {"1 March, today 2 March", T(2009, 3, 2, 9), T(2009, 3, 1, 23, 59), false, true, true},
        {"28 Feb, today 1 March 2008", T(2008, 3, 1, 9), T(2008, 2, 28, 12), false, false, true},
        {"29 Feb, today 1 March 2008", T(2008, 3, 1, 0, 1), T(2008, 2, 29), false, true, true},
        {"31 Dec, today 1 Jan", T(2009, 1, 1, 8), T(2008, 12, 31, 18), false, true, true},
        {"today", T(2009, 3, 2, 9), T(2009, 3, 2, 23, 30), true, false, true},
        {"six days ago", T(2009, 3, 8, 9), T(2009, 3, 2), false, false, true},
        {"seven days ago", T(2009, 3, 9, 9), T(2009, 3, 2), false, false, false},
        {"tomorrow", T(2009, 3, 2, 9), T(2009, 3, 3), false, false, false},
        {"no time", T(2009, 3, 2, 9), Time(), false, false, false},
        {"a time of day alone", T(2009, 3, 2, 9), Time(At(0, 0, 0, 7, 30)), false, false, false},
        {"day 31 of April", T(2009, 5, 1, 9), T(2009, 4, 31), false, false, false},
    };
    for (const auto& c : cases) {
        SetNow(c.now.GetSystemTime());
        EXPECT_EQ(c.time.IsToday(), c.today) << c.what;
        EXPECT_EQ(c.time.IsYesterday(), c.yesterday) << c.what;
        EXPECT_EQ(c.time.IsWithinLastWeek(), c.lastWeek) << c.what;
    }
}

TEST_F(TimeTest, SameDayWithOffsets) {
    // The offsets are years, months and days, added to the argument before its date is compared.
    const Time endOfJanuary = T(2008, 1, 31, 10);
    // One month after 31 January would be 31 February, so the day is cut back to the month's last,
    // the 29th in 2008.
    EXPECT_TRUE(T(2008, 2, 29, 23).IsSameDay(endOfJanuary, 0, 1, 0));
    EXPECT_TRUE(T(2008, 1, 31).IsSameDay(endOfJanuary));
    EXPECT_FALSE(T(2008, 2, 1).IsSameDay(endOfJanuary));
    EXPECT_TRUE(T(2009, 2, 28).IsSameDay(T(2008, 2, 29), 1, 0, 0));
    // The order of the steps shows here: two years give 31 January 2010, one month gives 28
    // February, and three days give 3 March.
    EXPECT_TRUE(T(2010, 3, 3).IsSameDay(endOfJanuary, 2, 1, 3));
    EXPECT_FALSE(Time().IsSameDay(Time()));
    // Offsets that carry the year far out of range must give false rather than wrap round to a
    // match.
    EXPECT_FALSE(endOfJanuary.IsSameDay(endOfJanuary, 2000000000, 0, 0));
    EXPECT_FALSE(endOfJanuary.IsSameDay(endOfJanuary, 9000, 0, 0));
}

TEST_F(TimeTest, WithinTwentyFourHoursMeansUnderTwoDaysAhead) {
    // With now at noon on 2 March, the accepted span starts at noon itself and ends just before
    // noon on 4 March: 47 hours ahead passes, 48 does not.
    SetNow(At(2009, 3, 2, 12));
    const struct {
        Time time;
        bool expected;
    } cases[] = {
        {T(2009, 3, 2, 11, 59), false}, {T(2009, 3, 2, 11), false}, {T(2009, 3, 2, 12), true},
        {T(2009, 3, 2, 13), true},      {T(2009, 3, 3, 18), true},  {T(2009, 3, 4, 11), true},
        {T(2009, 3, 4, 12), false},     {T(2009, 3, 4, 13), false}, {Time(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.time.IsWithinTwentyFourHours(), c.expected)
            << c.time.GetDay() << " " << c.time.GetHour() << ":" << c.time.GetMinute();
}

TEST_F(TimeTest, MinutesBetweenTruncateTowardZero) {
    // The result is second minus first. Thirty seconds back gives 0, not -1, and 119 seconds
    // forward give 1.
    const struct {
        Time first;
        Time second;
        int minutes;
    } cases[] = {
        {T(2009, 3, 2, 10), T(2009, 3, 2, 9, 59, 30), 0}, {T(2009, 3, 2, 10), T(2009, 3, 2, 11, 30), 90},
        {T(2009, 3, 2, 11, 30), T(2009, 3, 2, 10), -90},  {T(2009, 3, 2, 10), T(2009, 3, 2, 10, 1, 59), 1},
        {T(2009, 3, 2, 10), T(2009, 3, 3, 10), 1440},
    };
    for (const auto& c : cases) EXPECT_EQ(Time::GetMinutesBetweenTheseTwoTimes(c.first, c.second), c.minutes);
    // A time that is not valid counts as file time 0, in minutes since 1601.
    EXPECT_EQ(Time::GetMinutesBetweenTheseTwoTimes(Time(), T(1601, 1, 2)), 1440);
}

TEST_F(TimeTest, StringsAndClockStyle) {
    const Time evening = T(2008, 2, 29, 21, 5, 9);
    EXPECT_EQ(evening.GetTimeString(TimeFormatOptions::Default), u"9:05 PM");
    EXPECT_EQ(evening.GetTimeString(TimeFormatOptions::ExcludeTimeMarker), u"9:05");
    // Text in single quotes is copied as it is, so the quoted h is a letter and not an hour field.
    EXPECT_EQ(evening.GetTimeString(BString(u"HH'h'mm:ss")), u"21h05:09");
    EXPECT_EQ(evening.GetDateString(DateFormatOptions::UseDayOfWeek), u"Friday");
    EXPECT_EQ(evening.GetDateString(DateFormatOptions::UseLongDate), u"Friday, February 29, 2008");
    EXPECT_EQ(evening.GetDateString(DateFormatOptions::UseYearMonth), u"February, 2008");
    EXPECT_EQ(evening.GetDateString(DateFormatOptions::UseShortDate), u"2/29/2008");
    // A value outside the enumeration falls back to the short date.
    EXPECT_EQ(evening.GetDateString(static_cast<DateFormatOptions>(9)), u"2/29/2008");
    EXPECT_EQ(evening.GetDateString(BString(u"yyyy-MM-dd")), u"2008-02-29");
    EXPECT_EQ(Time().GetDateString(DateFormatOptions::Default), u"");

    EXPECT_FALSE(Time::IsTwentyFourHour());
    EXPECT_TRUE(T(2009, 1, 1, 0, 30).GetIsAM());
    EXPECT_FALSE(T(2009, 1, 1, 0, 30).GetIsPM());
    EXPECT_TRUE(T(2009, 1, 1, 12, 5).GetIsPM());
    EXPECT_FALSE(T(2009, 1, 1, 11, 59).GetIsPM());
    // On the 24-hour clock a time is neither AM nor PM, and the default time string loses its
    // marker.
    platform::SetTwentyFourHourClock(true);
    EXPECT_TRUE(evening.GetIsTwentyFourHour());
    EXPECT_FALSE(evening.GetIsAM());
    EXPECT_FALSE(evening.GetIsPM());
    EXPECT_EQ(evening.GetTimeString(TimeFormatOptions::Default), u"21:05");
}

}  // namespace
