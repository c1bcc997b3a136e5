/*
 * Checks the time conversions, the zone rules, the device clock and the formatting of times and
 * dates against fixed expected values. Small helpers build a SYSTEMTIME, convert it and turn a
 * failed formatting call into a visible string. The zone, the clock and the clock style are state
 * beyond a single call, so the tests that change them set them back through a fixture, a scope or
 * a closing call.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/device.h"
#include "platform/locale.h"
#include "platform/registry.h"

namespace {

// Eastern time with its daylight-saving rules, without the zone database.
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";

// The weekday stays 0, so a right weekday in a result must have been worked out from the date.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
    return SYSTEMTIME{year, month, 0, day, hour, minute, second, 0};
}

int64_t Units(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// A refused date is reported as a test failure, but the test goes on with a file time of zero.
FILETIME FileTime(const SYSTEMTIME& t) {
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&t, &ft));
    return ft;
}

SYSTEMTIME Broken(const FILETIME& ft) {
    SYSTEMTIME t{};
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &t));
    return t;
}

class Zoned : public ::testing::Test {
protected:
    void SetUp() override { platform::SetTimeZone(kEastern); }
    // TZ belongs to the whole process, so it is unset here lest later tests run in Eastern time.
    void TearDown() override { platform::SetTimeZone(nullptr); }
};

TEST(FileTimes, RoundTripAndRange) {
    EXPECT_EQ(Units(FileTime(At(1601, 1, 1))), 0);
    // 1 January 1970 at midnight, as the platform counts it.
    EXPECT_EQ(Units(FileTime(At(1970, 1, 1))), 116444736000000000LL);
    const SYSTEMTIME leap = Broken(FileTime(At(2008, 2, 29, 23, 59, 58)));
    EXPECT_EQ(leap.wDay, 29);
    EXPECT_EQ(leap.wSecond, 58);
    EXPECT_EQ(leap.wDayOfWeek, 5);  // a Friday

    // In order: a leap day in a common year, the day before the range starts, month 13, hour 24,
    // and a date of zeros.
    const SYSTEMTIME bad[] = {At(2009, 2, 29), At(1600, 12, 31), At(2008, 13, 1), At(2008, 1, 1, 24),
                              At(0, 0, 0)};
    for (const SYSTEMTIME& t : bad) {
        FILETIME ft{};
        EXPECT_FALSE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SYSTEMTIME out{};
    // Only the top bit is set, which makes the signed 64-bit count negative.
    const FILETIME negative{0, 0x80000000u};
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &out));

    // The largest file time converts, past the last year a SYSTEMTIME takes in.
    const SYSTEMTIME last = Broken(FILETIME{0xFFFFFFFFu, 0x7FFFFFFFu});
    EXPECT_EQ(last.wYear, 30828);
    EXPECT_EQ(last.wMonth, 9);
    EXPECT_EQ(last.wDay, 14);
    EXPECT_EQ(last.wHour, 2);
    EXPECT_EQ(last.wMinute, 48);
    EXPECT_EQ(last.wSecond, 5);
    EXPECT_EQ(last.wMilliseconds, 477);
    // The two directions have different limits: year 30827 goes both ways, while the partial year
    // 30828 can be read from a file time but not turned back into one.
    EXPECT_EQ(Broken(FileTime(At(30827, 12, 31, 23, 59, 59))).wYear, 30827);
    FILETIME ft{};
    EXPECT_FALSE(SystemTimeToFileTime(&last, &ft));
}

TEST_F(Zoned, LocalAndUtcFollowTheZoneAtThatDate) {
    struct Case {
        SYSTEMTIME utc;
        SYSTEMTIME local;
    } cases[] = {
        {At(2009, 1, 15, 12), At(2009, 1, 15, 7)},       // standard time
        {At(2009, 7, 15, 12), At(2009, 7, 15, 8)},       // daylight saving
        {At(2009, 1, 1, 3), At(2008, 12, 31, 22)},       // across the year
        {At(2009, 3, 8, 7, 30), At(2009, 3, 8, 3, 30)},  // just after the spring change
    };
    for (const Case& c : cases) {
        const FILETIME utc = FileTime(c.utc);
        FILETIME local{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        // Both sides are compared as plain counts; FileTime applies no zone, so it can encode the
        // expected local fields as well.
        EXPECT_EQ(Units(local), Units(FileTime(c.local))) << c.local.wMonth << "/" << c.local.wDay;
        FILETIME back{};
        // The way back is unambiguous for these rows, since none falls in the autumn hour that
        // local clocks show twice.
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(Units(back), Units(utc));
    }
}

TEST_F(Zoned, TheWallClockGivesLocalAndSystemTime) {
    platform::TestWallClock clock(FileTime(At(2010, 6, 1, 2, 15)));
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    GetSystemTime(&utc);
    GetLocalTime(&local);
    EXPECT_EQ(utc.wHour, 2);
    // 02:15 UTC less four hours of daylight time is 22:15 the evening before, so day, month and
    // weekday all change.
    EXPECT_EQ(local.wDay, 31);
    EXPECT_EQ(local.wMonth, 5);
    EXPECT_EQ(local.wHour, 22);
    EXPECT_EQ(local.wDayOfWeek, 1);  // Monday
}

// Setting the time moves the device's clock for every process of the root
// (it reads the same clock), or the test clock while one holds; never the
// host's.
TEST(DeviceClock, SetSystemTimeMovesTheDevicesClock) {
    platform::ScopedDeviceRoot root;
    SYSTEMTIME set = At(2031, 3, 4, 5, 6, 7);
    ASSERT_TRUE(SetSystemTime(&set));
    SYSTEMTIME now{};
    GetSystemTime(&now);
    EXPECT_EQ(now.wYear, 2031);
    // The clock runs on after it is set, so the test allows a span of 600000000 units, which is 60
    // seconds.
    EXPECT_LE(Units(FileTime(now)) - Units(FileTime(set)), 600000000);  // within a minute

    {
        platform::TestWallClock clock(FileTime(At(2010, 6, 1, 2, 15)));
        set = At(2012, 1, 2);
        ASSERT_TRUE(SetSystemTime(&set));
        GetSystemTime(&now);
        EXPECT_EQ(now.wYear, 2012);
        // A test clock stands still, so the hour can be checked exactly.
        EXPECT_EQ(now.wHour, 0);
    }
    // The setting made inside the scope went to the test clock alone. The offset stored earlier is
    // untouched, and 2031 returns once the test clock is gone.
    GetSystemTime(&now);
    EXPECT_EQ(now.wYear, 2031);

    SYSTEMTIME invalid = At(2031, 13, 1);
    EXPECT_FALSE(SetSystemTime(&invalid));
    EXPECT_FALSE(SetSystemTime(nullptr));
}

std::u16string Time(DWORD flags, const SYSTEMTIME& t, const char16_t* picture = nullptr) {
    char16_t buffer[128] = {};
    // A zero return becomes a string that no expected text equals, so a mismatch shows the
    // failure. A null picture leaves the layout to the flags and the locale.
    return GetTimeFormat(LOCALE_USER_DEFAULT, flags, &t, picture, buffer, 128) ? buffer : u"<failed>";
}

std::u16string Date(DWORD flags, const SYSTEMTIME& t, const char16_t* picture = nullptr) {
    char16_t buffer[128] = {};
    return GetDateFormat(LOCALE_USER_DEFAULT, flags, &t, picture, buffer, 128) ? buffer : u"<failed>";
}

std::u16string Info(LCTYPE type) {
    char16_t buffer[10] = {};
    return GetLocaleInfo(LOCALE_SYSTEM_DEFAULT, type, buffer, 10) ? buffer : u"<failed>";
}

TEST(Formatting, TimesByFlagsPicturesAndClockStyle) {
    const SYSTEMTIME evening = At(2009, 3, 1, 21, 5, 9);
    const SYSTEMTIME midnight = At(2009, 3, 1, 0, 30);
    EXPECT_EQ(Info(LOCALE_ITIME), u"0");
    EXPECT_EQ(Time(0, evening), u"9:05:09 PM");
    EXPECT_EQ(Time(TIME_NOSECONDS, evening), u"9:05 PM");
    EXPECT_EQ(Time(TIME_NOSECONDS | TIME_NOTIMEMARKER, evening), u"9:05");
    EXPECT_EQ(Time(TIME_NOSECONDS, midnight), u"12:30 AM");
    // Quoted text is copied as it stands, so the h between quotes is a letter, while hh is the
    // twelve-hour 21 - 12 = 9 with a leading zero.
    EXPECT_EQ(Time(0, evening, u"tt' at 'hh'h'mm"), u"PM at 09h05");
    EXPECT_EQ(Time(0, evening, u"H:m:s t"), u"21:5:9 P");
    // Dropping the seconds also drops the separator before them.
    EXPECT_EQ(Time(TIME_NOSECONDS, evening, u"h:mm:ss"), u"9:05");
    EXPECT_EQ(Time(0, At(2009, 3, 1, 24)), u"<failed>");

    // The style outlives this test's calls, so it is switched back below, and the last check shows
    // that the twelve-hour form returns.
    platform::SetTwentyFourHourClock(true);
    EXPECT_EQ(Info(LOCALE_ITIME), u"1");
    EXPECT_EQ(Time(TIME_NOSECONDS, evening), u"21:05");
    EXPECT_EQ(Time(TIME_NOSECONDS | TIME_NOTIMEMARKER, midnight), u"00:30");
    platform::SetTwentyFourHourClock(false);
    EXPECT_EQ(Time(TIME_NOSECONDS, evening), u"9:05 PM");
}

TEST(Formatting, DatesByFlagsAndPictures) {
    const SYSTEMTIME day = At(2008, 2, 29, 10);
    EXPECT_EQ(Date(0, day), u"2/29/2008");
    EXPECT_EQ(Date(DATE_LONGDATE, day), u"Friday, February 29, 2008");
    EXPECT_EQ(Date(DATE_YEARMONTH, day), u"February, 2008");
    EXPECT_EQ(Date(0, day, u"dddd"), u"Friday");
    // Inside a quoted part, two quotes stand for one, so 'the ''d''' prints as the 'd'.
    EXPECT_EQ(Date(0, day, u"ddd dd MMM yy 'the ''d'''"), u"Fri 29 Feb 08 the 'd'");
    EXPECT_EQ(Date(0, At(0, 0, 0)), u"<failed>");
    // A format flag and a picture would both choose the layout, so the pair is refused.
    EXPECT_EQ(Date(DATE_LONGDATE, day, u"d"), u"<failed>");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, platform::kInternationalKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string shortDate = u"dd.MM.yyyy";
    // The size is in bytes and counts the terminator: (10 + 1) * 2 = 22.
    RegSetValueEx(key, u"sShortDate", 0, REG_SZ, reinterpret_cast<const BYTE*>(shortDate.c_str()),
                  static_cast<DWORD>((shortDate.size() + 1) * 2));
    RegCloseKey(key);
    // The user's value in the registry takes the place of the 2/29/2008 layout seen above.
    EXPECT_EQ(Date(DATE_SHORTDATE, day), u"29.02.2008");
}

TEST(Formatting, BufferSizes) {
    const SYSTEMTIME day = At(2008, 2, 29);
    // A buffer size of 0 asks for the length: four digits and the terminator. The four-character
    // buffer below is therefore one short.
    EXPECT_EQ(GetDateFormat(LOCALE_USER_DEFAULT, 0, &day, u"yyyy", nullptr, 0), 5);
    char16_t small[4] = {};
    EXPECT_EQ(GetDateFormat(LOCALE_USER_DEFAULT, 0, &day, u"yyyy", small, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetLocaleInfo(0x1234, LOCALE_ITIME, small, 4), 0);
    EXPECT_EQ(Info(0x7777), u"<failed>");
}

}  // namespace
