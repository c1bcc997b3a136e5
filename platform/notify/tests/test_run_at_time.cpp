/*
 * Tests the schedule and its runner against a scratch device root and a wall clock that stands at
 * noon on 1 June 2010 until a test moves it. One test covers replacing, ordering, removing and
 * refusing entries, the other what is started once the clock reaches an entry's time.
 */
#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/notify.h"
#include "platform/process.h"
#include "veltra/testing/Wait.h"

namespace {

// The zero is the day of the week, which SystemTimeToFileTime ignores.
SYSTEMTIME At(WORD day, WORD hour, WORD minute) {
    return SYSTEMTIME{2010, 6, 0, day, hour, minute, 0, 0};
}

FILETIME Utc(WORD day, WORD hour, WORD minute) {
    const SYSTEMTIME time = At(day, hour, minute);
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return file;
}

class RunAtTime : public ::testing::Test {
protected:
    // With UTC as the zone, the local times given to the schedule match the clock's UTC times
    // directly.
    void SetUp() override { platform::SetTimeZone("UTC"); }
    platform::ScopedDeviceRoot root;
    platform::TestWallClock clock{Utc(1, 12, 0)};
};

TEST_F(RunAtTime, OneEntryPerProgramSoonestFirst) {
    const SYSTEMTIME late = At(3, 0, 0), early = At(2, 0, 0), earlier = At(1, 23, 0);
    ASSERT_TRUE(CeRunAppAtTime(u"\\windows\\a.exe", &late));
    ASSERT_TRUE(CeRunAppAtTime(u"\\windows\\b.exe", &early));
    // The same program, whatever the case, replaces its entry.
    ASSERT_TRUE(CeRunAppAtTime(u"\\WINDOWS\\A.EXE", &earlier));
    auto runs = platform::ScheduledRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].program, u"\\WINDOWS\\A.EXE");
    EXPECT_EQ(runs[0].time.wHour, 23);
    EXPECT_EQ(runs[1].program, u"\\windows\\b.exe");

    ASSERT_TRUE(CeRunAppAtTime(u"\\windows\\a.exe", nullptr));
    runs = platform::ScheduledRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, u"\\windows\\b.exe");

    // June has 30 days, so the 31st fails the conversion to a file time.
    const SYSTEMTIME invalid = At(31, 0, 0);
    EXPECT_FALSE(CeRunAppAtTime(u"\\windows\\a.exe", &invalid));
    EXPECT_FALSE(CeRunAppAtTime(u"", &early));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(RunAtTime, TheRunnerStartsWhatIsDueOnceWithItsCommandLine) {
    ASSERT_TRUE(platform::RegisterProgram(u"\\windows\\due.exe", {"true"}));
    const SYSTEMTIME soon = At(1, 12, 30), later = At(2, 0, 0);
    ASSERT_TRUE(CeRunAppAtTime(u"\\windows\\due.exe", &soon));
    ASSERT_TRUE(CeRunAppAtTime(u"\\windows\\missing.exe", &soon));
    ASSERT_TRUE(CeRunAppAtTime(u"\\windows\\later.exe", &later));
    // At 12:00 the earliest entry is still half an hour away.
    EXPECT_TRUE(platform::RunDueApps().empty());

    // The clock lands exactly on the entries' time, which already counts as due.
    clock.Set(Utc(1, 12, 30));
    const std::vector<HANDLE> started = platform::RunDueApps();
    // The missing program was never registered, so of the two due entries only one yields a
    // handle.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(WaitForSingleObject(started[0], veltra::testing::kHangBoundMilliseconds), WAIT_OBJECT_0);
    CloseHandle(started[0]);
    const auto starts = platform::ProcessStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].commandLine, APP_RUN_AT_TIME);
    // Both due entries are gone, the one that could not start as well.
    const auto runs = platform::ScheduledRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, u"\\windows\\later.exe");
    EXPECT_TRUE(platform::RunDueApps().empty());
}

}  // namespace
