// The program itself on an X11 display: a first start runs its own " --home "
// line and shows the sample's first page; a second start with "--close" hands
// its line over and the first one ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/testing/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t Start(const std::string& log, const char* argument) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char program[] = VELTRA_PROGRAM;
    std::string word = argument ? argument : "";
    char* argv[] = {program, argument ? word.data() : nullptr, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The exit status, or -1 when the process did not end in time.
int WaitForExit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

bool WaitForText(const fs::path& file, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (Read(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

TEST(Program, RunsItsOwnHomeLineAndASecondStartWithCloseEndsIt) {
    const platform::testing::X11Run run = platform::testing::RunUnderX11("640x720x24");
    if (run == platform::testing::X11Run::Unavailable) GTEST_SKIP() << "no X server and no xvfb-run";
    if (run == platform::testing::X11Run::Done) return;

    // A device root of its own, laid out as the build lays out the sample.
    const fs::path root = fs::temp_directory_path() / ("veltra-program-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::copy(VELTRA_DEVICE_DIR, root, fs::copy_options::recursive);
    setenv("VELTRA_DEVICE_ROOT", root.c_str(), 1);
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
    EXPECT_NE(log.find("Command line: --close"), std::string::npos) << log;
    unsetenv("VELTRA_DEVICE_ROOT");
    fs::remove_all(root);
}

}  // namespace
