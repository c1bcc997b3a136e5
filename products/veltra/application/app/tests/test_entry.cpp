// The program's entry: the line the first instance sends itself, a later
// start that forwards its line and ends, a full first run closed by the
// companions' markers, and starts that cannot go on.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "corvane/CloseMarkers.h"
#include "corvane/RegistryKey.h"
#include "platform/device.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "support/AppFixture.h"
#include "veltra/MainWindow.h"
#include "veltra/ProgramEntry.h"
#include "veltra/ShellState.h"

namespace Veltra::testing {
namespace {

TEST(OwnCommandLine, HomeIsAddedOnceAndNotBeforeAPageSwitch) {
    struct Case {
        const char16_t* line;
        bool landscape;
        const char16_t* sent;
    };
    const Case cases[] = {
        {u"", false, u" --home "},
        {u"--enabletrace", false, u" --home --enabletrace"},
        {u"--SwitchToPage Veltra://Home\\Clock.page", false, u"--SwitchToPage Veltra://Home\\Clock.page"},
        {u"--SWITCHTOPAGE=x", false, u"--SWITCHTOPAGE=x"},
        {u"--home", false, u"--home"},
        {u"--HOME --hide", false, u"--HOME --hide"},
        {u"--homepage", false, u" --home --homepage"},
        {u"", true, u""},
    };
    for (const Case& c : cases) EXPECT_EQ(OwnCommandLine(c.line, c.landscape), BString(c.sent));
}

std::vector<BString> g_Received;
LRESULT RunningShell(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        g_Received.emplace_back(static_cast<const char16_t*>(record->lpData));
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class EntryTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        g_Received.clear();
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Pages.nx"));
        ASSERT_TRUE(
            WriteUtf16File(u"\\Windows\\veltra.xml", ConfigurationText("ui\\Root.nx", "ui\\Pages.nx")));
    }

    void TearDown() override {
        SetCommandLineHandler(nullptr);
        if (HWND left = FindWindow(kWindowClass, nullptr)) DestroyWindow(left);
        AppTest::TearDown();
    }
};

TEST_F(EntryTest, ALaterStartForwardsItsLineAndEnds) {
    HANDLE held = CreateMutex(nullptr, FALSE, kMutexName);
    // Without the running shell's window the line is lost.
    std::u16string home = u"--home";
    EXPECT_EQ(WinMain(nullptr, nullptr, home.data(), SW_SHOW), 0);

    // The window class is the shell's; this test stands in for its procedure.
    WNDCLASS cls{};
    cls.lpfnWndProc = &RunningShell;
    cls.lpszClassName = kWindowClass;
    RegisterClass(&cls);
    HWND running = CreateWindow(kWindowClass, u"other", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(running, nullptr);
    std::u16string empty;
    EXPECT_EQ(WinMain(nullptr, nullptr, empty.data(), SW_SHOW), 0);
    EXPECT_EQ(WinMain(nullptr, nullptr, home.data(), SW_SHOW), 0);
    EXPECT_EQ(g_Received, std::vector<BString>{BString(u"--home")});
    EXPECT_FALSE(Application::HasInstance());
    DestroyWindow(running);
    UnregisterClass(kWindowClass, nullptr);
    CloseHandle(held);
}

TEST_F(EntryTest, AFirstStartRunsItsOwnLineAndEndsOnAMarkedClose) {
    std::vector<std::pair<BString, bool>> lines;
    SetCommandLineHandler([&lines](const BString& line, bool own) { lines.emplace_back(line, own); });
    static bool traced = false;
    traced = false;
    SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        // "DisableLogging" absent: tracing is on.
        traced = Application::Existing() && Application::Existing()->IsTraceEnabled();
        const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
        PostMessage(FindWindow(kWindowClass, nullptr), WM_CLOSE, 1, 2);  // ignored
        PostMessage(FindWindow(kWindowClass, nullptr), WM_CLOSE, markers.wParam, markers.lParam);
    });
    std::u16string home = u"--home";
    EXPECT_EQ(WinMain(nullptr, nullptr, home.data(), SW_SHOW), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, BString(u"--home"));
    EXPECT_TRUE(lines[0].second);
    EXPECT_EQ(FindWindow(kWindowClass, nullptr), nullptr);
    EXPECT_FALSE(Application::HasInstance());
    EXPECT_TRUE(traced);
    // The Home key posts to the shell's window.
    DWORD homeMessage = 0;
    EXPECT_TRUE(RegistryKey(HKEY_CURRENT_USER, u"ControlPanel\\Keybd\\ChangeHomeByPostMessage")
                    .ReadDWORD(kWindowClass, homeMessage));
    EXPECT_EQ(homeMessage, kBringToFront);
    // The name is free again: a new start would be the first instance.
    HANDLE mutex = CreateMutex(nullptr, FALSE, kMutexName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(mutex);
}

TEST_F(EntryTest, AFailedLaunchThrowsOnToTheCrashGuardAndFreesTheName) {
    // No configuration: the failure leaves the entry for the guard the
    // program runs in, which traces it and ends the process.
    platform::WriteDeviceFile(u"\\Windows\\veltra.xml", "");
    std::u16string empty;
    EXPECT_THROW(WinMain(nullptr, nullptr, empty.data(), SW_SHOW), std::runtime_error);
    HANDLE mutex = CreateMutex(nullptr, FALSE, kMutexName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(mutex);
}

TEST_F(EntryTest, AStaleWindowOfTheShellIsBroughtToTheFront) {
    ResetShellState();
    WNDCLASS cls{};
    cls.lpfnWndProc = &RunningShell;
    cls.lpszClassName = kWindowClass;
    RegisterClass(&cls);
    HWND stale =
        CreateWindow(kWindowClass, kWindowTitle, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::u16string empty;
    EXPECT_EQ(WinMain(nullptr, nullptr, empty.data(), SW_SHOW), 0);
    EXPECT_EQ(GetForegroundWindow(), stale);
    EXPECT_FALSE(Application::HasInstance());
    DestroyWindow(stale);
    UnregisterClass(kWindowClass, nullptr);
}

}  // namespace
}  // namespace Veltra::testing
