// Calendar and locale checks that the clock, the formatting and the text
// services share.
#pragma once

#include "platform/locale.h"

namespace platform::locale_detail {

unsigned DaysInMonth(unsigned year, unsigned month);
bool IsValidDate(const SYSTEMTIME& t);
bool IsValidTime(const SYSTEMTIME& t);
// 0 Sunday.
unsigned DayOfWeek(const SYSTEMTIME& t);
// The locales the stand-in knows: the defaults, neutral and US English.
inline bool KnownLocale(LCID locale) {
    return locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_NEUTRAL ||
           locale == 0x0409;
}

}  // namespace platform::locale_detail
