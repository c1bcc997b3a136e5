// The main window procedure: keys and characters to the root movie, the
// desktop's keys, taps, activation, paint, jobs from other threads, command
// lines, and the close that only the companions' markers open.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "corvane/CloseMarkers.h"
#include "corvane/RegistryKey.h"
#include "nuvex/Input.h"
#include "platform/registry.h"
#include "support/AppFixture.h"
#include "veltra/MainLoop.h"
#include "veltra/MainWindow.h"
#include "veltra/ShellState.h"

namespace Veltra::testing {
namespace {

std::vector<std::pair<int, unsigned>> g_Keys;
void KeyDown(nuvex::Key* key) {
    g_Keys.emplace_back(1, key->Code);
}
void KeyUp(nuvex::Key* key) {
    g_Keys.emplace_back(2, key->Code);
}

// The shell's window procedure on a started Application.
class WindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        static const bool registered = [] {
            WNDCLASS cls{};
            cls.lpfnWndProc = &WndProc;
            cls.lpszClassName = u"VeltraMain";
            RegisterClass(&cls);
            cls.lpfnWndProc = &DefWindowProc;
            cls.lpszClassName = u"DesktopExplorerWindow";
            return RegisterClass(&cls) != 0;
        }();
        ASSERT_TRUE(registered);
        DestroyWindow(m_hWnd);
        m_hWnd = CreateWindow(u"VeltraMain", u"Start", WS_VISIBLE, 0, 52, 480, 536, nullptr, nullptr, nullptr,
                              nullptr);
        ASSERT_NE(m_hWnd, nullptr);
        GetShellState().mainWindow = m_hWnd;
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        App().SetRootPath(corvane::URL(u"ui\\Root.nx"));
        App().StartEngine();
        TakeMessages(m_hWnd, kFrameRequest);
        g_Keys.clear();
        App().GetMovie()->GetKeyboard()->onKeyDown.Connect(&KeyDown);
        App().GetMovie()->GetKeyboard()->onKeyUp.Connect(&KeyUp);
        m_Lines.clear();
        SetCommandLineHandler([this](const BString& line, bool own) { m_Lines.emplace_back(line, own); });
    }

    void TearDown() override {
        SetCommandLineHandler(nullptr);
        if (m_Desktop) DestroyWindow(m_Desktop);
        AppTest::TearDown();
    }

    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessage(m_hWnd, message, wParam, lParam);
    }

    std::vector<std::pair<BString, bool>> m_Lines;
    HWND m_Desktop = nullptr;
};

TEST_F(WindowTest, KeysAndCharactersReachTheRootMovie) {
    constexpr LPARAM kRepeat = 1 << 30;
    struct Case {
        UINT message;
        WPARAM code;
        LPARAM lParam;
        std::vector<std::pair<int, unsigned>> reached;
    };
    const Case cases[] = {
        {WM_CHAR, 'q', 0, {{1, 'Q'}, {2, 'Q'}}},
        {WM_CHAR, '5', 0, {{1, '5'}, {2, '5'}}},
        {WM_CHAR, 'z', kRepeat, {}},
        {WM_CHAR, '%', 0, {}},  // 0x25 is left to the key messages
        {WM_CHAR, ' ', 0, {}},
        {WM_KEYDOWN, VK_RETURN, 0, {{1, VK_RETURN}}},
        {WM_KEYDOWN, VK_RETURN, kRepeat, {}},
        {WM_KEYUP, VK_RETURN, kRepeat, {{2, VK_RETURN}}},
        {WM_KEYDOWN, 0x26, 0, {{1, 0x26}}},
        {WM_KEYDOWN, 'A', 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        g_Keys.clear();
        Send(c.message, c.code, c.lParam);
        EXPECT_EQ(g_Keys, c.reached);
    }
    // Without input nothing reaches the movie.
    App().EnableInput(false);
    g_Keys.clear();
    Send(WM_CHAR, 'q');
    EXPECT_TRUE(g_Keys.empty());
}

TEST_F(WindowTest, KeysTheMovieLeavesGoToTheDesktop) {
    m_Desktop =
        CreateWindow(u"DesktopExplorerWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Send(WM_KEYDOWN, VK_SPACE);
    Send(WM_KEYDOWN, VK_RETURN);
    Send(WM_CHAR, 'k');
    MSG msg;
    std::vector<WPARAM> chars;
    while (PeekMessage(&msg, m_Desktop, WM_CHAR, WM_CHAR, PM_REMOVE)) chars.push_back(msg.wParam);
    EXPECT_EQ(chars, (std::vector<WPARAM>{' ', 'K'}));
    EXPECT_TRUE(GetShellState().desktopKey);
}

TEST_F(WindowTest, ActivationSetsVisibilityAndAsksForAFrame) {
    App().OnVisibilityChanged.Connect(&OnRenderRequested);
    Send(WM_ACTIVATE, WA_ACTIVE);
    EXPECT_TRUE(App().GetVisibility());
    EXPECT_TRUE(GetShellState().windowActive);
    EXPECT_EQ(TakeMessages(m_hWnd, kFrameRequest), 1);
    Send(WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1));  // minimised
    EXPECT_FALSE(App().GetVisibility());
    EXPECT_EQ(TakeMessages(m_hWnd, kFrameRequest), 0);
    // A paint asks for a forced frame.
    EXPECT_EQ(Send(WM_PAINT), 0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, m_hWnd, kFrameRequest, kFrameRequest, PM_REMOVE));
    EXPECT_EQ(msg.wParam, kForceNextFrame);
    App().OnVisibilityChanged.Disconnect(&OnRenderRequested);
}

TEST_F(WindowTest, TapsReachTheRootMovie) {
    Send(WM_LBUTTONDOWN, 1, MAKELPARAM(12, 34));
    Send(WM_LBUTTONUP, 0, MAKELPARAM(12, 34));
    EXPECT_EQ(App().GetMovie()->GetMouseX(), 12);
    EXPECT_EQ(App().GetMovie()->GetMouseY(), 34);
}

TEST_F(WindowTest, JobsFromOtherThreadsRunOnTheWindowsThread) {
    boost::signals2::scoped_connection posted = App().GetDispatcher().jobPosted.connect(&OnTaskPosted);
    static DWORD ranOn = 0;
    ranOn = 0;
    std::thread worker([this] {
        App().GetDispatcher().Post([] {
            ranOn = GetCurrentThreadId();
            PostQuitMessage(5);
        });
    });
    worker.join();
    EXPECT_EQ(RunMessageLoop(), 5);
    EXPECT_EQ(ranOn, GetCurrentThreadId());
}

TEST_F(WindowTest, CommandLinesArriveOnceAndNotAfterClosing) {
    std::u16string text = u"--home";
    COPYDATASTRUCT record{1, static_cast<DWORD>((text.size() + 1) * 2), text.data()};
    Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    Send(WM_COPYDATA, 0, 0);
    // A count that ends inside the text keeps only what it covers.
    record.cbData = 4;
    Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    ASSERT_EQ(m_Lines.size(), 2u);
    EXPECT_EQ(m_Lines[0].first, BString(u"--home"));
    EXPECT_TRUE(m_Lines[0].second);
    EXPECT_EQ(m_Lines[1].first, BString(u"--"));

    // The watched test command line runs when it changes and is not empty.
    for (const char16_t* value : {u"--back", u"--back", u"", u"--close"}) {
        RegistryKey(HKEY_CURRENT_USER, u"Software\\NTQ").WriteString(u"VeltraTestCommandLine", value);
        Send(kTestCommandLineChanged);
    }
    ASSERT_EQ(m_Lines.size(), 4u);
    EXPECT_EQ(m_Lines[2].first, BString(u"--back"));
    EXPECT_EQ(m_Lines[3].first, BString(u"--close"));

    GetShellState().closing = true;
    record.cbData = static_cast<DWORD>((text.size() + 1) * 2);
    Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(m_Lines.size(), 4u);
    EXPECT_EQ(Application::Existing(), nullptr);
}

TEST_F(WindowTest, OnlyAMarkedCloseEndsTheShell) {
    const corvane::CloseMarkers markers = corvane::kDefaultCloseMarkers;
    Send(WM_CLOSE, 0, 0);
    Send(WM_CLOSE, markers.wParam, 0);
    EXPECT_TRUE(IsWindow(m_hWnd));
    EXPECT_FALSE(GetShellState().closing);

    // Markers set on the device replace the built-in ones.
    RegistryKey settings(HKEY_LOCAL_MACHINE, corvane::kCloseMarkersPath);
    settings.WriteDWORD(corvane::kCloseMarkerWParamName, 11);
    settings.WriteDWORD(corvane::kCloseMarkerLParamName, 22);
    Send(WM_CLOSE, markers.wParam, markers.lParam);
    EXPECT_TRUE(IsWindow(m_hWnd));

    Send(WM_CLOSE, 11, 22);
    EXPECT_FALSE(IsWindow(m_hWnd));
    m_hWnd = nullptr;
    EXPECT_TRUE(GetShellState().closing);
    EXPECT_FALSE(Application::HasInstance());
    EXPECT_EQ(Application::Instance(), nullptr);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    HKEY key = nullptr;
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, corvane::kCloseMarkersPath, 0, KEY_ALL_ACCESS, &key);
    RegDeleteValue(key, corvane::kCloseMarkerWParamName);
    RegDeleteValue(key, corvane::kCloseMarkerLParamName);
    RegCloseKey(key);
}

TEST_F(WindowTest, AMarkedCloseAsksPopUpsToCloseFirst) {
    HWND popup = CreateWindow(u"DesktopExplorerWindow", u"popup", WS_POPUP, 0, 0, 10, 10, m_hWnd, nullptr,
                              nullptr, nullptr);
    SetForegroundWindow(popup);
    const corvane::CloseMarkers markers = corvane::kDefaultCloseMarkers;
    Send(WM_CLOSE, markers.wParam, markers.lParam);
    EXPECT_TRUE(IsWindow(m_hWnd));
    EXPECT_EQ(TakeMessages(popup, WM_CLOSE), 1);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    DestroyWindow(popup);
    SetForegroundWindow(m_hWnd);
    DispatchMessage(&msg);
    EXPECT_FALSE(IsWindow(m_hWnd));
    m_hWnd = nullptr;
}

}  // namespace
}  // namespace Veltra::testing
