/*
 * Converts between file times, signed 64-bit counts of 100 ns from 1601, and calendar fields, and
 * answers what time it is. The current time comes from the first source that holds: this process's
 * test clock, the clock file under the device's system folder, or the host's clock plus a stored
 * offset. Setting the time writes to whichever source is then in force, so a later reading sees
 * it. Local times come from the C library's zone rules, which follow the TZ variable.
 */
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "locale_internal.h"
#include "platform/device.h"
#include "platform/locale.h"

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kUnitsPerMillisecond = 10000;
constexpr int64_t kUnitsPerDay = kUnitsPerSecond * 86400;
// Days from 1 January 1601 to 1 January 1970.
constexpr int64_t kDaysTo1970 = 134774;
constexpr int64_t kSecondsTo1970 = kDaysTo1970 * 86400;
// The largest file time, 30828-09-14 02:48:05.4775807.
constexpr int64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFF;

// Raised after g_testNow is stored and lowered before the file goes, so a reader that sees true
// finds a time already set.
std::atomic<bool> g_testClockActive{false};
std::atomic<int64_t> g_testNow{0};

// The high half is widened before the shift, which would otherwise exceed its 32 bits. A set top
// bit gives a negative count, which the conversions refuse.
int64_t ToUnits(const FILETIME& ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FromUnits(int64_t units) {
    const auto value = static_cast<uint64_t>(units);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Days since 1 January 1970 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end; January and February belong to
    // the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are moved down by 399 to land in the right
    // 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before it: 31 for April,
    // 337 for February. So 29 February is day 365, counted from 0.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1 January 1970 is year 1969 here: era 4, day 135080 of the era, and 4 * 146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days before dividing by 365. On the era's last day, 146096,
    // they give 146096 - 100 + 4 - 1 = 145999, hence year 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of DaysFromCivil: day 30 gives 152 / 153 = 0, March, and day 31
    // gives 157 / 153 = 1, April.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// The test clock that a process of the device root set, which every process
// of the root follows: a file in the system folder while a TestWallClock lives.
constexpr char kDeviceClockFile[] = "wall-clock";

// A missing file, text that is no number and a negative value all give false and leave units
// alone, so the caller falls through to its next source.
bool ReadDeviceClock(int64_t& units) {
    std::ifstream in(platform::DeviceSystemPath(kDeviceClockFile));
    long long value = 0;
    if (!(in >> value) || value < 0) return false;
    units = value;
    return true;
}

void WriteDeviceClock(const std::string& path, int64_t units) {
    // Readers see the old time or the new one, never half of it.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << units;
        // A failed write returns before the rename, so the previous file stays in force. The scope
        // closes the stream before the file is renamed.
        if (!out.flush()) return;
    }
    std::rename(temporary.c_str(), path.c_str());
}

// How far the device's clock stands from the host's, in file-time units: a
// file in the system folder once the device's time was set.
constexpr char kClockOffsetFile[] = "clock-offset";

// A negative offset is valid here, for a device behind the host; without a readable file the
// device follows the host.
int64_t ReadClockOffset() {
    std::ifstream in(platform::DeviceSystemPath(kClockOffsetFile));
    long long value = 0;
    return in >> value ? value : 0;
}

int64_t HostNowUnits() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<int64_t>(ts.tv_sec) + kSecondsTo1970) * kUnitsPerSecond + ts.tv_nsec / 100;
}

int64_t NowUnits() {
    if (g_testClockActive.load()) return g_testNow.load();
    int64_t device = 0;
    if (ReadDeviceClock(device)) return device;
    return HostNowUnits() + ReadClockOffset();
}

// The zone's offset from UTC, in seconds, at a UTC file time.
int64_t OffsetAt(int64_t utcUnits) {
    const time_t seconds = static_cast<time_t>(utcUnits / kUnitsPerSecond - kSecondsTo1970);
    tm local{};
    if (!localtime_r(&seconds, &local)) return 0;
    // Seconds east of UTC, -18000 for a zone five hours behind, so it is added to UTC to give
    // local time.
    return local.tm_gmtoff;
}

// Every file time from 0 to kMaxFileTime has one, up to 30828.
bool ToSystemTime(int64_t units, SYSTEMTIME& out) {
    if (units < 0) return false;
    const int64_t days = units / kUnitsPerDay;
    int64_t rest = units % kUnitsPerDay;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days - kDaysTo1970, year, month, day);
    out.wYear = static_cast<WORD>(year);
    out.wMonth = static_cast<WORD>(month);
    out.wDay = static_cast<WORD>(day);
    // 1 January 1601 was a Monday.
    out.wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    out.wHour = static_cast<WORD>(rest / (kUnitsPerSecond * 3600));
    rest %= kUnitsPerSecond * 3600;
    out.wMinute = static_cast<WORD>(rest / (kUnitsPerSecond * 60));
    rest %= kUnitsPerSecond * 60;
    out.wSecond = static_cast<WORD>(rest / kUnitsPerSecond);
    rest %= kUnitsPerSecond;
    // Truncates: 4775807 units past the second become 477 ms.
    out.wMilliseconds = static_cast<WORD>(rest / kUnitsPerMillisecond);
    return true;
}

}  // namespace

namespace platform::locale_detail {

unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The check keeps the index inside the table, and 0 days means that no day of such a month
    // passes IsValidDate.
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Stops at the last whole year that file times cover, which also keeps the multiplication in
// SystemTimeToFileTime from overflowing. wDayOfWeek is not looked at.
bool IsValidDate(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysInMonth(t.wYear, t.wMonth);
}

bool IsValidTime(const SYSTEMTIME& t) {
    return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

unsigned DayOfWeek(const SYSTEMTIME& t) {
    const int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
    // 1 January 1970 was a Thursday.
    return static_cast<unsigned>(((days % 7) + 7 + 4) % 7);
}

}  // namespace platform::locale_detail

using platform::locale_detail::IsValidDate;
using platform::locale_detail::IsValidTime;

void GetSystemTimeAsFileTime(LPFILETIME time) {
    if (time) *time = FromUnits(NowUnits());
}

void GetSystemTime(LPSYSTEMTIME time) {
    if (time) ToSystemTime(NowUnits(), *time);
}

void GetLocalTime(LPSYSTEMTIME time) {
    if (!time) return;
    // One reading serves both the offset and the sum, so they belong to the same instant.
    const int64_t now = NowUnits();
    ToSystemTime(now + OffsetAt(now) * kUnitsPerSecond, *time);
}

BOOL SetSystemTime(const SYSTEMTIME* time) {
    FILETIME fileTime{};
    if (!SystemTimeToFileTime(time, &fileTime)) return FALSE;
    const int64_t units = ToUnits(fileTime);
    int64_t device = 0;
    if (g_testClockActive.load()) {
        g_testNow = units;
        WriteDeviceClock(platform::DeviceSystemPath(kDeviceClockFile), units);
    } else if (ReadDeviceClock(device)) {
        WriteDeviceClock(platform::DeviceSystemPath(kDeviceClockFile), units);
    } else {
        // Measured against the bare host clock, so a new setting replaces the old offset instead
        // of adding to it, and the device's clock keeps running. One hour ahead is stored as
        // 36000000000.
        WriteDeviceClock(platform::DeviceSystemPath(kClockOffsetFile), units - HostNowUnits());
    }
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime) {
    if (!time || !fileTime || !IsValidDate(*time) || !IsValidTime(*time)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t days = DaysFromCivil(time->wYear, time->wMonth, time->wDay) + kDaysTo1970;
    const int64_t seconds = days * 86400 + time->wHour * 3600 + time->wMinute * 60 + time->wSecond;
    *fileTime = FromUnits(seconds * kUnitsPerSecond + time->wMilliseconds * kUnitsPerMillisecond);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME time) {
    SYSTEMTIME result{};
    if (!fileTime || !time || !ToSystemTime(ToUnits(*fileTime), result)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *time = result;
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t utc = ToUnits(*fileTime);
    const int64_t offset = OffsetAt(utc) * kUnitsPerSecond;
    // The limit is tested by subtraction, before utc + offset could overflow; a local time before
    // 1601 is refused too.
    if (utc < 0 || (offset > 0 && utc > kMaxFileTime - offset) || utc + offset < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localFileTime = FromUnits(utc + offset);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
    if (!localFileTime || !fileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t local = ToUnits(*localFileTime);
    if (local < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The offset at the local time read as UTC, then at the UTC time that
    // gives: right on both sides of a daylight-saving change.
    const int64_t guess = local - OffsetAt(local) * kUnitsPerSecond;
    // In US Eastern time, 03:30 on 8 March 2009 read as UTC precedes the change, so the guess is
    // 08:30 UTC; the offset there is -4 hours, giving 07:30. A guess before 1601 falls back to the
    // first reading.
    const int64_t offset = OffsetAt(guess < 0 ? local : guess) * kUnitsPerSecond;
    if ((offset < 0 && local > kMaxFileTime + offset) || local - offset < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *fileTime = FromUnits(local - offset);
    return TRUE;
}

namespace platform {

void SetTimeZone(const char* zone) {
    if (zone) {
        setenv("TZ", zone, 1);
    } else {
        unsetenv("TZ");
    }
    // localtime_r need not reread TZ by itself, so the new zone is loaded here. It applies to the
    // whole process.
    tzset();
}

// The path is worked out once, so Set and the destructor act on the same file.
TestWallClock::TestWallClock(const FILETIME& utcNow) : m_devicePath(DeviceSystemPath(kDeviceClockFile)) {
    Set(utcNow);
    g_testClockActive = true;
}

TestWallClock::~TestWallClock() {
    g_testClockActive = false;
    std::remove(m_devicePath.c_str());
}

void TestWallClock::Set(const FILETIME& utcNow) {
    g_testNow = ToUnits(utcNow);
    WriteDeviceClock(m_devicePath, ToUnits(utcNow));
}

}  // namespace platform
