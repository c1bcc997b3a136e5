/*
 * Turns times, dates and locale items into text by the user's registry settings, with English
 * defaults. A picture such as "h:mm tt" is parsed into fields and literal text, the time flags
 * drop fields from that list, and a formatter writes out what is left. The text then goes through
 * one shared routine that reports the size needed or copies it to the caller's buffer. Settings
 * are read from the registry again on each call, so a change shows at once. The clock style and
 * the UI language are kept in the registry too.
 */
#include <cstring>
#include <string>
#include <vector>

#include "locale_internal.h"
#include "platform/locale.h"
#include "platform/registry.h"

namespace {

using platform::locale_detail::DayOfWeek;
using platform::locale_detail::IsValidDate;
using platform::locale_detail::IsValidTime;
using platform::locale_detail::KnownLocale;

// Starts with Sunday to match DayOfWeek, whereas the locale items start with Monday; GetLocaleInfo
// shifts between the two.
const char16_t* const kDayNames[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                     u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kDayAbbreviations[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
// Indexed by wMonth - 1.
const char16_t* const kMonthNames[] = {u"January",   u"February", u"March",    u"April",
                                       u"May",       u"June",     u"July",     u"August",
                                       u"September", u"October",  u"November", u"December"};
const char16_t* const kMonthAbbreviations[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                               u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// A user setting from the registry, or the fallback.
std::u16string Setting(const char16_t* name, const char16_t* fallback) {
    HKEY key = nullptr;
    std::u16string value = fallback;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, platform::kInternationalKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    DWORD type = 0;
    DWORD size = 0;
    // The first query only asks for type and size. A value that is not a string, or is too short
    // for one character, leaves the fallback in place.
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size >= sizeof(char16_t)) {
        // The size is in bytes: "AM" with its terminator takes 6 bytes, so 3 units.
        std::u16string text(size / sizeof(char16_t), u'\0');
        if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) ==
            ERROR_SUCCESS) {
            // Cuts at the first terminator, which c_str() supplies even if the stored value has
            // none. A stored empty string is kept and replaces the fallback.
            text.resize(std::char_traits<char16_t>::length(text.c_str()));
            value = text;
        }
    }
    RegCloseKey(key);
    return value;
}

bool TwentyFourHour() {
    // Only the exact text "1" selects the 24-hour clock.
    return Setting(u"iTime", u"0") == u"1";
}

std::u16string TimeFormat() {
    // A stored "sTimeFormat" wins; "iTime" merely picks the default when there is none.
    return Setting(u"sTimeFormat", TwentyFourHour() ? u"HH:mm:ss" : u"h:mm:ss tt");
}

// Copies the text out as the platform's formatting calls do.
int Deliver(const std::u16string& text, LPWSTR buffer, int size) {
    const int needed = static_cast<int>(text.size()) + 1;
    // Tested before the buffer, so a size query may pass a null buffer. The size includes the
    // terminator: "13:05" needs 6.
    if (size == 0) return needed;
    if (size < 0 || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A short buffer is left untouched rather than filled in part.
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), needed * sizeof(char16_t));
    return needed;
}

// One element of a picture: a field (its letter and repeat count) or literal
// text between fields.
struct Element {
    char16_t letter;  // 0 for literal text
    // Length of the run of the letter, 2 for "mm"; 0 for literal text.
    size_t count;
    std::u16string text;
};

// Splits a picture into elements. With the letters "hHmst", "h:mm tt" becomes h once, ":", m
// twice, " " and t twice. A character outside quotes that is not among the letters is literal, so
// the caller's letters decide what counts as a field.
std::vector<Element> Parse(const std::u16string& picture, const char16_t* letters) {
    std::vector<Element> elements;
    auto literal = [&](char16_t c) {
        // Neighbouring literal characters share one element, so two literal elements never stand
        // side by side. Drop relies on this to remove a whole separator by erasing one element.
        if (elements.empty() || elements.back().letter != 0) elements.push_back({0, 0, {}});
        elements.back().text += c;
    };
    for (size_t i = 0; i < picture.size();) {
        const char16_t c = picture[i];
        if (c == u'\'') {
            // Reads quoted text, in which a doubled quote gives one quote: 'o''clock' becomes
            // o'clock. Without a closing quote the text runs to the end of the picture.
            size_t j = i + 1;
            for (; j < picture.size(); ++j) {
                if (picture[j] != u'\'') {
                    literal(picture[j]);
                } else if (j + 1 < picture.size() && picture[j + 1] == u'\'') {
                    literal(u'\'');
                    ++j;
                } else {
                    break;
                }
            }
            // An empty quote pair stands for one quote.
            if (j == i + 1 && j < picture.size()) literal(u'\'');
            // Steps over the closing quote. After an unclosed one i lies past the end, which the
            // loop condition allows for.
            i = j + 1;
            continue;
        }
        if (std::char_traits<char16_t>::find(letters, std::char_traits<char16_t>::length(letters), c)) {
            size_t j = i;
            while (j < picture.size() && picture[j] == c) ++j;
            elements.push_back({c, j - i, {}});
            i = j;
            continue;
        }
        literal(c);
        ++i;
    }
    return elements;
}

// Drops the fields of the given letters with the literal text that separates
// them from the field before (or, for a leading field, after).
void Drop(std::vector<Element>& elements, const char16_t* letters) {
    auto dropped = [&](const Element& e) {
        return e.letter && std::char_traits<char16_t>::find(
                               letters, std::char_traits<char16_t>::length(letters), e.letter);
    };
    for (size_t i = 0; i < elements.size();) {
        if (!dropped(elements[i])) {
            ++i;
            continue;
        }
        size_t first = i;
        size_t last = i + 1;
        // Dropping "ms" from "h:mm:ss tt" removes ":mm" and then ":ss", leaving "h tt". In "tt
        // h:mm" the marker has nothing before it, so the space after it goes instead.
        if (i > 0 && elements[i - 1].letter == 0) {
            first = i - 1;
        } else if (last < elements.size() && elements[last].letter == 0) {
            ++last;
        }
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(first),
                       elements.begin() + static_cast<std::ptrdiff_t>(last));
        // The erase moved the following elements down to first, so the scan goes on from there
        // without skipping any.
        i = first;
    }
}

// Writes decimal digits with zeros in front up to width: 5 at width 2 gives "05". Longer numbers
// are not cut, and 0 still gives one digit because the loop runs at least once.
std::u16string Number(unsigned value, size_t width) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value);
    while (digits.size() < width) digits.insert(digits.begin(), u'0');
    return digits;
}

std::u16string FormatTime(const SYSTEMTIME& t, std::vector<Element> elements, bool force24) {
    std::u16string out;
    const std::u16string am = Setting(u"s1159", u"AM");
    const std::u16string pm = Setting(u"s2359", u"PM");
    for (const Element& e : elements) {
        // Runs longer than two count as two, so "hhh" formats like "hh".
        const size_t width = e.count >= 2 ? 2 : 1;
        switch (e.letter) {
            case 0:
                out += e.text;
                break;
            case u'h':
                if (!force24) {
                    // Maps the hour to the 12-hour clock: 0 and 12 give 12, 13 gives 1.
                    out += Number(t.wHour % 12 == 0 ? 12 : t.wHour % 12, width);
                    break;
                }
                // With the 24-hour clock forced, "h" writes the hour as "H" does but keeps its own
                // width: 9 stays "9" and 13 gives "13".
                [[fallthrough]];
            case u'H':
                out += Number(t.wHour, width);
                break;
            case u'm':
                out += Number(t.wMinute, width);
                break;
            case u's':
                out += Number(t.wSecond, width);
                break;
            case u't': {
                const std::u16string& marker = t.wHour < 12 ? am : pm;
                // A single "t" takes the marker's first character; for an empty marker substr(0,
                // 1) is simply empty.
                out += e.count >= 2 ? marker : marker.substr(0, 1);
                break;
            }
        }
    }
    return out;
}

// Indexes the month tables without a range check of its own, so GetDateFormat has to refuse
// invalid dates first.
std::u16string FormatDate(const SYSTEMTIME& t, const std::vector<Element>& elements) {
    std::u16string out;
    const unsigned weekday = DayOfWeek(t);
    for (const Element& e : elements) {
        switch (e.letter) {
            case 0:
                out += e.text;
                break;
            case u'd':
                if (e.count >= 4) {
                    out += kDayNames[weekday];
                } else if (e.count == 3) {
                    out += kDayAbbreviations[weekday];
                } else {
                    // The count is 1 or 2 here and serves as the width: day 5 gives "5" for "d"
                    // and "05" for "dd".
                    out += Number(t.wDay, e.count);
                }
                break;
            case u'M':
                if (e.count >= 4) {
                    out += kMonthNames[t.wMonth - 1];
                } else if (e.count == 3) {
                    out += kMonthAbbreviations[t.wMonth - 1];
                } else {
                    out += Number(t.wMonth, e.count);
                }
                break;
            case u'y':
                // "yyy" also gives the four-digit year. The shorter forms take the last two
                // digits: 2005 gives "05" for "yy" and "5" for "y".
                if (e.count >= 3) {
                    out += Number(t.wYear, 4);
                } else {
                    out += Number(t.wYear % 100, e.count);
                }
                break;
            case u'g':
                out += u"A.D.";
                break;
        }
    }
    return out;
}

SYSTEMTIME Now() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return now;
}

}  // namespace

int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size) {
    const SYSTEMTIME t = time ? *time : Now();
    if (!KnownLocale(locale) || !IsValidTime(t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::vector<Element> elements = Parse(format ? std::u16string(format) : TimeFormat(), u"hHmst");
    if (flags & TIME_NOMINUTESORSECONDS) Drop(elements, u"ms");
    if (flags & TIME_NOSECONDS) Drop(elements, u"s");
    // A forced 24-hour clock needs no AM or PM marker, so that flag drops it as well: 13:05:09 by
    // "h:mm:ss tt" becomes "13:05:09".
    if (flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) Drop(elements, u"t");
    return Deliver(FormatTime(t, std::move(elements), flags & TIME_FORCE24HOURFORMAT), buffer, size);
}

int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size) {
    const SYSTEMTIME t = date ? *date : Now();
    if (!KnownLocale(locale) || !IsValidDate(t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD kinds = flags & (DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH);
    // kinds & (kinds - 1) is nonzero when more than one bit is set: short and long together are 3,
    // and 3 & 2 is 2. A single kind, or none, gives 0.
    if ((flags & ~kinds) || (format && kinds) || (kinds & (kinds - 1))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::u16string picture;
    if (format) {
        picture = format;
    } else if (kinds == DATE_LONGDATE) {
        picture = Setting(u"sLongDate", u"dddd, MMMM dd, yyyy");
    } else if (kinds == DATE_YEARMONTH) {
        picture = Setting(u"sYearMonth", u"MMMM, yyyy");
    } else {
        // Reached both for DATE_SHORTDATE and for no flag at all.
        picture = Setting(u"sShortDate", u"M/d/yyyy");
    }
    return Deliver(FormatDate(t, Parse(picture, u"dMyg")), buffer, size);
}

LANGID GetUserDefaultUILanguage() {
    constexpr LANGID kEnglishUS = 0x0409;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, platform::kUILanguageKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return kEnglishUS;
    DWORD type = 0, value = 0, size = sizeof value;
    const LONG read = RegQueryValueEx(key, platform::kUILanguageValue, nullptr, &type,
                                      reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // A missing value, another type or a stored 0 falls back to US English; otherwise the low 16
    // bits are the language.
    return read == ERROR_SUCCESS && type == REG_DWORD && value != 0 ? static_cast<LANGID>(value) : kEnglishUS;
}

int GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR buffer, int size) {
    if (!KnownLocale(locale)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text;
    if (type == LOCALE_ITIME) {
        // Reports "1" or "0" whatever text is stored, so the answer agrees with the test that
        // TimeFormat uses.
        text = TwentyFourHour() ? u"1" : u"0";
    } else if (type == LOCALE_STIMEFORMAT) {
        text = TimeFormat();
    } else if (type == LOCALE_SSHORTDATE) {
        text = Setting(u"sShortDate", u"M/d/yyyy");
    } else if (type == LOCALE_SLONGDATE) {
        text = Setting(u"sLongDate", u"dddd, MMMM dd, yyyy");
    } else if (type == LOCALE_SYEARMONTH) {
        text = Setting(u"sYearMonth", u"MMMM, yyyy");
    } else if (type == LOCALE_S1159) {
        text = Setting(u"s1159", u"AM");
    } else if (type == LOCALE_S2359) {
        text = Setting(u"s2359", u"PM");
    } else if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7) {
        // Item 1 is Monday and item 7 Sunday, but the table starts with Sunday: offset 0 becomes
        // index 1, and offset 6 becomes 7 % 7 = 0.
        text = kDayNames[(type - LOCALE_SDAYNAME1 + 1) % 7];
    } else if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7) {
        text = kDayAbbreviations[(type - LOCALE_SABBREVDAYNAME1 + 1) % 7];
    } else if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12) {
        text = kMonthNames[type - LOCALE_SMONTHNAME1];
    } else if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12) {
        text = kMonthAbbreviations[type - LOCALE_SABBREVMONTHNAME1];
    } else {
        // An item outside the ranges above is reported as a flags error, not a parameter error.
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    return Deliver(text, buffer, size);
}

namespace platform {

void SetTwentyFourHourClock(bool twentyFourHour) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kInternationalKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return;
    auto write = [key](const char16_t* name, std::u16string_view value) {
        // The size counts a terminator that the view itself does not include, so write may only be
        // given string literals or other text with a terminator behind it.
        RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    };
    write(u"iTime", twentyFourHour ? u"1" : u"0");
    // Both values are written because TimeFormat prefers a stored "sTimeFormat"; changing "iTime"
    // alone would leave the old format in use.
    write(u"sTimeFormat", twentyFourHour ? u"HH:mm:ss" : u"h:mm:ss tt");
    RegCloseKey(key);
}

}  // namespace platform
