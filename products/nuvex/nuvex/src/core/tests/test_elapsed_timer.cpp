/*
 * Drives an ElapsedTimer from a TestClock, so that stated milliseconds pass without waiting, and
 * compares the readings in seconds with a tolerance that absorbs float rounding.
 */
#include <gtest/gtest.h>

#include "nuvex/ElapsedTimer.h"
#include "platform/clock.h"

namespace {

using nuvex::ElapsedTimer;

TEST(ElapsedTimer, ReadsTimeSinceThePreviousReadAndSkipsStoppedTime) {
    platform::TestClock clock;
    ElapsedTimer timer;
    EXPECT_TRUE(timer.IsStopped());
    timer.Start();
    clock.Advance(250);
    EXPECT_NEAR(timer.GetElapsedTime(), 0.25f, 1e-4f);
    clock.Advance(100);
    EXPECT_NEAR(timer.GetElapsedTime(), 0.10f, 1e-4f);
    timer.Stop();
    clock.Advance(1000);
    EXPECT_NEAR(timer.GetElapsedTime(), 0.0f, 1e-4f);
    timer.Start();
    clock.Advance(50);
    // GetTime is the running total: 250 + 100 + 50 ms make 0.40 s, and the 1000 ms spent stopped
    // are left out.
    EXPECT_NEAR(timer.GetTime(), 0.40f, 1e-4f);
}

TEST(ElapsedTimer, AdvanceStepsOnlyAStoppedTimer) {
    platform::TestClock clock;
    ElapsedTimer timer;
    timer.Start();
    clock.Advance(200);
    timer.Advance();
    clock.Advance(100);
    // A running timer keeps following the clock.
    EXPECT_NEAR(timer.GetElapsedTime(), 0.30f, 1e-4f);
    clock.Advance(100);
    EXPECT_NEAR(timer.GetElapsedTime(), 0.10f, 1e-4f);

    timer.Stop();
    timer.Advance();
    // The clock has not moved since the last read; the 0.10 s comes from Advance stepping the
    // stopped timer.
    EXPECT_NEAR(timer.GetElapsedTime(), 0.10f, 1e-4f);
}

TEST(ElapsedTimer, ResetRestartsTheRunningTime) {
    platform::TestClock clock;
    ElapsedTimer timer;
    timer.Start();
    clock.Advance(500);
    timer.Reset();
    clock.Advance(20);
    EXPECT_NEAR(timer.GetTime(), 0.02f, 1e-4f);
    EXPECT_FALSE(timer.IsStopped());
}

}  // namespace
