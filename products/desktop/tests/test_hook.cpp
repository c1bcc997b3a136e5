// The desktop hook loaded into this process, which owns a desktop window and a
// taskbar as the Today screen's process does; the shell is another process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/device.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "platform/window.h"

namespace {

constexpr UINT kBringToFront = 102037;
constexpr UINT kTaskBarUpdate = 1155;

// The longest wait for the shell stand-in (to show its window, to log what it
// got, to end): it only ends a test that hangs, and holds on a machine loaded
// to five times its cores.
constexpr DWORD kProgramWaitMs = 120000;

int g_DesktopActivations = 0;

LRESULT DesktopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) ++g_DesktopActivations;
    return DefWindowProc(window, message, wParam, lParam);
}

class DesktopHook : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\VeltraDesktop.dll", VELTRA_DESKTOP_LIBRARY));
        m_library = LoadLibrary(u"VeltraDesktop");
        ASSERT_NE(m_library, nullptr);
        m_initialize = reinterpret_cast<int (*)()>(GetProcAddress(m_library, u"Initialize"));
        m_cleanup = reinterpret_cast<int (*)()>(GetProcAddress(m_library, u"Cleanup"));
        ASSERT_TRUE(m_initialize && m_cleanup);
        for (const char16_t* name : {u"DesktopExplorerWindow", u"HHTaskBar", u"Other"}) {
            WNDCLASS windowClass{};
            windowClass.lpfnWndProc =
                name == std::u16string_view(u"DesktopExplorerWindow") ? &DesktopProc : &DefWindowProc;
            windowClass.lpszClassName = name;
            RegisterClass(&windowClass);
        }
        m_log = m_root.Path() + "/shell.log";
    }

    void TearDown() override {
        if (m_shell.hProcess) {
            TerminateProcess(m_shell.hProcess, 0);
            WaitForSingleObject(m_shell.hProcess, kProgramWaitMs);
            CloseHandle(m_shell.hProcess);
        }
        if (m_library) FreeLibrary(m_library);
    }

    HWND Make(const char16_t* name) {
        return CreateWindowEx(0, name, u"", WS_VISIBLE, 0, 0, 480, 640, nullptr, nullptr, nullptr, nullptr);
    }

    void StartShell() {
        ASSERT_TRUE(
            platform::RegisterProgram(u"\\windows\\veltra.exe", {SHELL_PEER_PROGRAM, "--log", m_log}));
        ASSERT_TRUE(CreateProcess(u"\\windows\\veltra.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  nullptr, &m_shell));
        CloseHandle(m_shell.hThread);
        ASSERT_TRUE(WaitFor([] { return FindWindow(u"Veltra", nullptr) != nullptr; }));
    }

    // Asks `done` every 50 ms until it holds, for at most kProgramWaitMs.
    template <class Done>
    static bool WaitFor(Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Sleep(50);
        }
        return true;
    }

    std::string ShellLog() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The taskbar updates waiting in this thread's queue, taken.
    static int TaskBarUpdates() {
        int count = 0;
        MSG msg;
        while (PeekMessage(&msg, nullptr, kTaskBarUpdate, kTaskBarUpdate, PM_REMOVE)) ++count;
        return count;
    }

    platform::ScopedDeviceRoot m_root;
    HMODULE m_library = nullptr;
    int (*m_initialize)() = nullptr;
    int (*m_cleanup)() = nullptr;
    PROCESS_INFORMATION m_shell{};
    std::string m_log;
};

TEST_F(DesktopHook, AnActivationAsksTheShellToComeForwardAndUpdatesTheTaskBar) {
    StartShell();
    HWND desktop = Make(u"DesktopExplorerWindow");
    Make(u"HHTaskBar");
    HWND other = Make(u"Other");
    ASSERT_EQ(m_initialize(), 1);

    SetForegroundWindow(other);  // the desktop is deactivated: nothing is posted
    EXPECT_EQ(TaskBarUpdates(), 0);
    const int activations = g_DesktopActivations;
    SetForegroundWindow(desktop);
    // The desktop's own procedure still gets the message.
    EXPECT_EQ(g_DesktopActivations, activations + 1);
    EXPECT_EQ(TaskBarUpdates(), 1);
    WaitFor([&] { return ShellLog().find("message 102037") != std::string::npos; });
    EXPECT_NE(ShellLog().find("message " + std::to_string(kBringToFront)), std::string::npos) << ShellLog();
}

TEST_F(DesktopHook, WithoutAShellOnlyTheTaskBarHears) {
    HWND desktop = Make(u"DesktopExplorerWindow");
    Make(u"HHTaskBar");
    HWND other = Make(u"Other");
    ASSERT_EQ(m_initialize(), 1);
    SetForegroundWindow(other);
    SetForegroundWindow(desktop);
    EXPECT_EQ(TaskBarUpdates(), 1);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, kBringToFront, kBringToFront, PM_NOREMOVE));
}

TEST_F(DesktopHook, InitializeSubclassesOnceAndCleanupRestoresOnlyWhatItSubclassed) {
    EXPECT_EQ(m_cleanup(), 0);
    EXPECT_EQ(m_initialize(), 0);  // no desktop window yet
    HWND desktop = Make(u"DesktopExplorerWindow");
    const LONG_PTR own = GetWindowLongPtr(desktop, GWL_WNDPROC);
    ASSERT_EQ(m_initialize(), 1);
    const LONG_PTR hooked = GetWindowLongPtr(desktop, GWL_WNDPROC);
    EXPECT_NE(hooked, own);
    EXPECT_EQ(m_initialize(), 1);
    EXPECT_EQ(GetWindowLongPtr(desktop, GWL_WNDPROC), hooked);

    // Subclassed once: one activation reaches the desktop's procedure once.
    HWND other = Make(u"Other");
    SetForegroundWindow(other);
    const int activations = g_DesktopActivations;
    SetForegroundWindow(desktop);
    EXPECT_EQ(g_DesktopActivations, activations + 1);

    EXPECT_EQ(m_cleanup(), 1);
    EXPECT_EQ(GetWindowLongPtr(desktop, GWL_WNDPROC), own);
    EXPECT_EQ(m_cleanup(), 0);
    EXPECT_EQ(GetWindowLongPtr(desktop, GWL_WNDPROC), own);
}

}  // namespace
