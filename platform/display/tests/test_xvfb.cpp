#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/testing/xvfb.h"

namespace {

// Runs in two processes: here without a display it starts itself again
// under xvfb-run, and that child, on the screen asked for, skips.
TEST(XvfbRun, ASkipOnTheChosenScreenFailsTheTest) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) GTEST_SKIP() << "the child's side of the run";
    ::testing::TestPartResultArray failures;
    platform::testing::X11Run run;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        run = platform::testing::RunUnderX11("320x240x16");
    }
    if (run == platform::testing::X11Run::Unavailable) GTEST_SKIP() << "no xvfb-run";
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).failed());
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("skipped under xvfb-run"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
}

}  // namespace
