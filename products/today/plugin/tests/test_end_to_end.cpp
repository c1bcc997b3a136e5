// The whole chain as on the phone: the Today screen stand-in as a program of
// its own loads the plug-in, which starts the real shell once the system has
// booted, and starts it again after it was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "corvane/CloseMarkers.h"
#include "platform/device.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/testing/child_programs.h"
#include "platform/today_host.h"
#include "platform/window.h"

namespace {

using namespace std::chrono_literals;

// The longest wait for another process (the screen, the shell): it only ends a
// test that hangs, and holds on a machine loaded to five times its cores,
// where the sanitized shell takes tens of seconds to start and to end.
constexpr std::chrono::seconds kProgramWait{120};
constexpr DWORD kProgramWaitMs = std::chrono::milliseconds(kProgramWait).count();

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

int ShellStarts() {
    int starts = 0;
    for (const auto& start : platform::ProcessStarts()) starts += start.program == u"\\windows\\veltra.exe";
    return starts;
}

HANDLE OpenShell() {
    DWORD process = 0;
    GetWindowThreadProcessId(FindWindow(u"Veltra", nullptr), &process);
    return process ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process) : nullptr;
}

// Whether the process runs on this process's device root: the number of an
// ended process may name another program now, and a program whose parent
// has ended is no longer anybody's child here.
bool OnThisDeviceRoot(DWORD processId) {
    std::ifstream environment("/proc/" + std::to_string(processId) + "/environ", std::ios::binary);
    const std::string root = "VELTRA_DEVICE_ROOT=" + platform::DeviceRoot();
    for (std::string variable; std::getline(environment, variable, '\0');) {
        if (variable == root) return true;
    }
    return false;
}

TEST(EndToEnd, TheRealShellStartsAfterTheBootEventsAndAgainAfterItWasKilled) {
    platform::ScopedDeviceRoot root;
    ASSERT_TRUE(platform::CopyHostFolderToDevice(VELTRA_DEVICE_DIR, u"\\"));
    ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\VeltraToday.dll", VELTRA_TODAY_LIBRARY));
    ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\VeltraDesktop.dll", VELTRA_DESKTOP_LIBRARY));
    ASSERT_TRUE(platform::RegisterProgram(u"\\windows\\veltra.exe", {VELTRA_PROGRAM, "--keep-running"}));
    ASSERT_TRUE(platform::RegisterProgram(u"\\windows\\VeltraActivateToday.exe", {ACTIVATE_TODAY_PROGRAM}));
    ASSERT_TRUE(platform::RegisterProgram(u"\\windows\\reelkit.exe", {"true"}));

    const pid_t host = platform::testing::StartOnDeviceRoot(TODAY_HOST_PROGRAM, {}, nullptr);
    ASSERT_GT(host, 0);
    // A failed step leaves no screen or shell running (they would hold the
    // test's output open until its time-out), a shell that has not shown its
    // window yet or outlived the screen included.
    struct Leftovers {
        pid_t host;
        bool reaped = false;
        ~Leftovers() {
            // The screen first, so that its item starts no shell meanwhile.
            if (!reaped) {
                kill(host, SIGKILL);
                platform::testing::WaitForExit(host);
            }
            platform::testing::EndStartedPrograms(OnThisDeviceRoot, kProgramWaitMs);
        }
    } leftovers{host};
    platform::today::TodayHostClient screen;
    ASSERT_TRUE(screen.Connect(kProgramWaitMs));
    ASSERT_TRUE(screen.LoadItem());
    Sleep(1000);
    EXPECT_EQ(ShellStarts(), 0);
    EXPECT_EQ(screen.State(), 0);

    ASSERT_TRUE(screen.Boot());
    ASSERT_TRUE(WaitFor([&] { return screen.State() == 3; }, kProgramWait)) << "state " << screen.State();
    EXPECT_EQ(ShellStarts(), 1);
    // The nightly companion was started to schedule itself.
    EXPECT_EQ(platform::ProcessStarts().front().commandLine, u"-t");

    HANDLE shell = OpenShell();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(TerminateProcess(shell, 9));
    EXPECT_EQ(WaitForSingleObject(shell, kProgramWaitMs), WAIT_OBJECT_0);
    CloseHandle(shell);
    ASSERT_TRUE(WaitFor([&] { return ShellStarts() == 2 && screen.State() == 3; }, kProgramWait))
        << "state " << screen.State();

    // The shell closes on the companions' request and the screen goes.
    shell = OpenShell();
    const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
    PostMessage(FindWindow(u"Veltra", nullptr), WM_CLOSE, markers.wParam, markers.lParam);
    EXPECT_EQ(WaitForSingleObject(shell, kProgramWaitMs), WAIT_OBJECT_0);
    CloseHandle(shell);
    screen.Quit();
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(host, &status, WNOHANG) == host; }, kProgramWait));
    leftovers.reaped = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
