/*
 * Tests the tick count, the performance counter and Sleep, first on the real clock and then under
 * a TestClock. While a TestClock is in scope, time stands still until Advance or Sleep moves it,
 * so long waits and the 32-bit wrap can be tested at once. Elapsed times are taken as unsigned
 * differences, which stay right across a wrap.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"

namespace {

TEST(Clock, RealClockMovesForwardAndSleepWaits) {
    ASSERT_FALSE(platform::IsTestClockActive());
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_GT(frequency.QuadPart, 0);

    LARGE_INTEGER before{};
    LARGE_INTEGER after{};
    const DWORD ticksBefore = GetTickCount();
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    Sleep(20);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    const DWORD elapsedTicks = GetTickCount() - ticksBefore;
    // One millisecond less than the sleep is accepted, since the tick count is in whole
    // milliseconds.
    EXPECT_GE(elapsedTicks, 19u);
    // However busy the machine, not a minute.
    EXPECT_LT(elapsedTicks, 60000u);
    EXPECT_GE((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart, 19);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(Clock, TestClockFreezesAdvancesAndTurnsSleepIntoAdvance) {
    // Declared outside the block because the last check compares the resumed real clock with this
    // start.
    DWORD start = 0;
    LARGE_INTEGER counterStart{};
    {
        platform::TestClock clock;
        start = GetTickCount();
        QueryPerformanceCounter(&counterStart);
        // A real wait that bypasses the platform's Sleep, so the frozen tick count must not follow
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        EXPECT_EQ(GetTickCount(), start);

        clock.Advance(250);
        EXPECT_EQ(GetTickCount() - start, 250u);

        // A day's sleep moves the clock and returns: slept for real, it would
        // outlast the test's time-out however fast the machine.
        constexpr DWORD kDay = 24 * 60 * 60 * 1000;
        const auto wallBefore = std::chrono::steady_clock::now();
        Sleep(kDay);
        EXPECT_LT(std::chrono::steady_clock::now() - wallBefore, std::chrono::hours(1));
        EXPECT_EQ(GetTickCount() - start, kDay + 250);

        LARGE_INTEGER frequency{};
        LARGE_INTEGER counter{};
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&counter);
        // The counter must agree with the tick count: 86,400,000 ms of sleep and the 250 advanced
        // before.
        EXPECT_EQ((counter.QuadPart - counterStart.QuadPart) * 1000 / frequency.QuadPart, kDay + 250);

        {
            platform::TestClock inner;
            inner.Advance(5);
        }
        EXPECT_TRUE(platform::IsTestClockActive());
        // The inner clock's 5 ms carry over to the outer one, which is still active after the
        // inner one ends.
        EXPECT_EQ(GetTickCount() - start, kDay + 255);
    }
    EXPECT_FALSE(platform::IsTestClockActive());
    // The real clock resumes without going back behind the frozen time.
    EXPECT_GE(GetTickCount() - start, 24u * 60 * 60 * 1000 + 255);
}

TEST(Clock, TickCountWrapsAtThirtyTwoBits) {
    platform::TestClock clock;
    const DWORD start = GetTickCount();
    const DWORD toWrap = 0xFFFFFFFFu - start;
    clock.Advance(toWrap);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu);
    // Two steps from 0xFFFFFFFF pass through 0 to 1.
    clock.Advance(2);
    EXPECT_EQ(GetTickCount(), 1u);
    EXPECT_EQ(GetTickCount() - start, toWrap + 2);
}

}  // namespace
