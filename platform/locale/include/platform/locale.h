// The platform's calendar time and locale: the wall clock, conversions
// between UTC, local time and file times by the C library's time-zone rules
// (the TZ environment), and the locale's time and date formatting. The
// user's formats and clock style are registry values under HKEY_CURRENT_USER
// "Control Panel\International" ("iTime", "sTimeFormat", "sShortDate",
// "sLongDate", "sYearMonth", "s1159", "s2359"); a value that is absent takes
// the English default. Day and month names are English.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1-12
    WORD wDayOfWeek;  // 0 Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;
typedef DWORD LCID;
typedef WORD LANGID;
typedef DWORD LCTYPE;

#define LOCALE_NEUTRAL 0x0000u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u

#define LOCALE_SSHORTDATE 0x001Fu
#define LOCALE_SLONGDATE 0x0020u
#define LOCALE_ITIME 0x0023u
#define LOCALE_S1159 0x0028u
#define LOCALE_S2359 0x0029u
#define LOCALE_SDAYNAME1 0x002Au  // Monday; to LOCALE_SDAYNAME7, Sunday
#define LOCALE_SABBREVDAYNAME1 0x0031u
#define LOCALE_SMONTHNAME1 0x0038u  // January; to LOCALE_SMONTHNAME12
#define LOCALE_SABBREVMONTHNAME1 0x0044u
#define LOCALE_STIMEFORMAT 0x1003u
#define LOCALE_SYEARMONTH 0x1006u

#define TIME_NOMINUTESORSECONDS 0x1u
#define TIME_NOSECONDS 0x2u
#define TIME_NOTIMEMARKER 0x4u
#define TIME_FORCE24HOURFORMAT 0x8u

#define DATE_SHORTDATE 0x1u
#define DATE_LONGDATE 0x2u
#define DATE_YEARMONTH 0x8u

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

// The current time: the device's clock, which is the host's clock moved by
// SetSystemTime, or a TestWallClock.
void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

// Sets the device's clock (UTC), never the host's: the device root keeps how
// far it stands from the host's clock, so every process of the root reads the
// new time; while a TestWallClock holds, the test clock moves instead. FALSE
// with ERROR_INVALID_PARAMETER for a null or invalid time.
BOOL SetSystemTime(const SYSTEMTIME* time);

// FALSE with ERROR_INVALID_PARAMETER for a field out of range (years 1601 to
// 30827); the day of week is ignored on input and set on output.
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, LPFILETIME fileTime);
// Every file time from 0 to 0x7FFFFFFFFFFFFFFF (30828-09-14 02:48:05.477)
// converts; FALSE with ERROR_INVALID_PARAMETER for one with the top bit set.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME time);
// Both use the zone's offset at the time converted, daylight saving included.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);

// Formats a time (a null time: now) by the picture, or without one by the
// user's time format; "h", "hh", "H", "HH", "m", "mm", "s", "ss", "t", "tt"
// and 'quoted text'. The flags drop parts together with the separator before
// them. Returns the characters written with the terminator, or with a size of
// 0 the size needed; 0 on failure (ERROR_INVALID_PARAMETER for a time out of
// range or an unknown locale, ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS
// for flags given with a picture).
int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size);
// The same for dates: "d", "dd", "ddd", "dddd", "M" to "MMMM", "y", "yy",
// "yyyy", "g"; without a picture the short date, or the long date or year
// and month by the flags. A date out of range fails.
int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size);
// The item's text; sizes as above. ERROR_INVALID_FLAGS for an unknown item.
int GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR buffer, int size);

// The user's UI language: the DWORD "CurLang" under HKEY_CURRENT_USER "MUI",
// as the language settings write it; 0x0409 (English, United States) when it
// is absent.
LANGID GetUserDefaultUILanguage();

namespace platform {

// Where the user's UI language lives.
constexpr const char16_t* kUILanguageKey = u"MUI";
constexpr const char16_t* kUILanguageValue = u"CurLang";

// The registry key of the user's locale settings, below HKEY_CURRENT_USER.
constexpr const char16_t* kInternationalKey = u"Control Panel\\International";

// Writes the user's clock style as the control panel does: "iTime" and the
// matching "sTimeFormat".
void SetTwentyFourHourClock(bool twentyFourHour);

// Sets the process's time zone (a TZ value such as "America/New_York" or
// "CET-1CEST,M3.5.0,M10.5.0/3"); null restores the host's own.
void SetTimeZone(const char* zone);

// Fixes the wall clock at a UTC file time while it lives; Set moves it. Not
// nested. The clock holds for the whole process and for every other process
// of the device root current at construction that has no test clock of its
// own (programs the test starts read the same time).
class TestWallClock {
public:
    explicit TestWallClock(const FILETIME& utcNow);
    ~TestWallClock();
    TestWallClock(const TestWallClock&) = delete;
    TestWallClock& operator=(const TestWallClock&) = delete;

    void Set(const FILETIME& utcNow);

private:
    std::string m_devicePath;
};

}  // namespace platform
