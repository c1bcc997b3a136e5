/*
 * Checks NextRunTime on fixed local times, without a clock or the scheduler.
 */
#include <gtest/gtest.h>

#include "veltra/today/ActivateToday.h"

namespace {

SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

TEST(NextRunTime, TheComingMidnightOrAfterALateRunTheOneAfter) {
    struct Case {
        SYSTEMTIME now;
        SYSTEMTIME next;
    };
    // The first two cases lie one second apart, on either side of the 23:50 limit. The last is
    // late in a leap year: 29 February is passed over for 1 March.
    const Case cases[] = {
        {At(2010, 6, 1, 23, 50, 59), At(2010, 6, 2, 0, 0, 0)},
        {At(2010, 6, 1, 23, 51, 0), At(2010, 6, 3, 0, 0, 0)},
        // A run that started right at midnight goes to the next one.
        {At(2010, 6, 2, 0, 0, 5), At(2010, 6, 3, 0, 0, 0)},
        {At(2010, 12, 31, 12, 0, 0), At(2011, 1, 1, 0, 0, 0)},
        {At(2012, 2, 28, 23, 59, 30), At(2012, 3, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        const SYSTEMTIME next = Veltra::ActivateToday::NextRunTime(c.now);
        // Compared field by field without the day of the week, which the conversion fills in but
        // At leaves at 0.
        EXPECT_EQ(
            std::make_tuple(next.wYear, next.wMonth, next.wDay, next.wHour, next.wMinute, next.wSecond,
                            next.wMilliseconds),
            std::make_tuple(c.next.wYear, c.next.wMonth, c.next.wDay, WORD{0}, WORD{0}, WORD{0}, WORD{0}))
            << c.now.wDay << " " << c.now.wHour << ":" << c.now.wMinute << ":" << c.now.wSecond;
    }
}

}  // namespace
