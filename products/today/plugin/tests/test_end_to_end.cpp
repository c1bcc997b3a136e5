// The whole chain as on the phone: the Today screen stand-in as a program of
// its own loads the plug-in, which starts the real shell once the system has
// booted, and starts it again after it was killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>

#include "corvane/CloseMarkers.h"
#include "platform/device.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/today_host.h"
#include "platform/window.h"

namespace {

using namespace std::chrono_literals;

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
    // test's output open until its time-out).
    struct Leftovers {
        pid_t host;
        bool done = false;
        ~Leftovers() {
            if (done) return;
            if (HANDLE shell = OpenShell()) {
                TerminateProcess(shell, 9);
                CloseHandle(shell);
            }
            kill(host, SIGKILL);
            platform::testing::WaitForExit(host);
        }
    } leftovers{host};
    platform::today::TodayHostClient screen;
    ASSERT_TRUE(screen.Connect(30000));
    ASSERT_TRUE(screen.LoadItem());
    Sleep(1000);
    EXPECT_EQ(ShellStarts(), 0);
    EXPECT_EQ(screen.State(), 0);

    ASSERT_TRUE(screen.Boot());
    ASSERT_TRUE(WaitFor([&] { return screen.State() == 3; }, 120s)) << "state " << screen.State();
    EXPECT_EQ(ShellStarts(), 1);
    // The nightly companion was started to schedule itself.
    EXPECT_EQ(platform::ProcessStarts().front().commandLine, u"-t");

    HANDLE shell = OpenShell();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(TerminateProcess(shell, 9));
    EXPECT_EQ(WaitForSingleObject(shell, 10000), WAIT_OBJECT_0);
    CloseHandle(shell);
    ASSERT_TRUE(WaitFor([&] { return ShellStarts() == 2 && screen.State() == 3; }, 120s))
        << "state " << screen.State();

    // The shell closes on the companions' request and the screen goes.
    shell = OpenShell();
    const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
    PostMessage(FindWindow(u"Veltra", nullptr), WM_CLOSE, markers.wParam, markers.lParam);
    EXPECT_EQ(WaitForSingleObject(shell, 30000), WAIT_OBJECT_0);
    CloseHandle(shell);
    screen.Quit();
    EXPECT_EQ(platform::testing::WaitForExit(host), 0);
    leftovers.done = true;
}

}  // namespace
