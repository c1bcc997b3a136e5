// Calendar checks that the clock and the formatting share.
#pragma once

#include "platform/locale.h"

namespace platform::locale_detail {

unsigned DaysInMonth(unsigned year, unsigned month);
bool IsValidDate(const SYSTEMTIME& t);
bool IsValidTime(const SYSTEMTIME& t);
// 0 Sunday.
unsigned DayOfWeek(const SYSTEMTIME& t);

}  // namespace platform::locale_detail
