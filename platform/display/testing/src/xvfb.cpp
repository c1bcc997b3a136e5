#include "platform/testing/xvfb.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace platform::testing {

namespace {

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string OwnExecutable() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<size_t>(length)) : std::string();
}

}  // namespace

X11Run RunUnderX11(const char* screen) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return X11Run::Here;
    const std::string self = OwnExecutable();
    if (self.empty() || !OnPath("xvfb-run") || !OnPath("Xvfb")) return X11Run::Unavailable;

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string serverArgs = std::string("-screen 0 ") + screen;
    std::vector<std::string> args{"xvfb-run", "-a", "-s", serverArgs, self, filter};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    if (posix_spawnp(&child, "xvfb-run", nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "xvfb-run could not be started";
        return X11Run::Done;
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    EXPECT_TRUE(waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed under xvfb-run (status " << status << ")";
    return X11Run::Done;
}

}  // namespace platform::testing
