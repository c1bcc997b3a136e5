// The program itself on an X11 display: a first start opens the build's
// cities catalogue, runs its own " --home " line and shows the sample's first
// page; a second start with "--close" hands its line over and the first one
// ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/xvfb.h"
#include "support/ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using namespace Veltra::testing;

TEST(Program, RunsItsOwnHomeLineAndASecondStartWithCloseEndsIt) {
    const platform::testing::X11Run run = platform::testing::RunUnderX11("640x720x24");
    if (run == platform::testing::X11Run::Unavailable) GTEST_SKIP() << "no X server and no xvfb-run";
    if (run == platform::testing::X11Run::Done) return;

    const fs::path root = LayOutSampleRoot();
    ASSERT_FALSE(root.empty());
    const fs::path firstLog = root / "first.log";

    const pid_t first = Start(firstLog.string(), nullptr);
    ASSERT_GT(first, 0);
    const bool shown =
        WaitForText(firstLog, "Navigate in complete: Veltra://Clock.page", std::chrono::seconds(60));
    const pid_t second = Start((root / "second.log").string(), "--close");
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitForExit(second, std::chrono::seconds(60)), 0);
    const int firstExit = WaitForExit(first, std::chrono::seconds(60));
    if (firstExit < 0) {
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
    }
    EXPECT_EQ(firstExit, 0);

    const std::string log = Read(firstLog);
    EXPECT_TRUE(shown) << log;
    EXPECT_NE(log.find("Command line:  --home "), std::string::npos) << log;
    // The build's own cities catalogue, with no setting.
    EXPECT_NE(
        log.find("Application::Launch opened the cities catalogue \\Windows\\ntq\\databases\\cities.db"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Command line: --close"), std::string::npos) << log;
}

}  // namespace
