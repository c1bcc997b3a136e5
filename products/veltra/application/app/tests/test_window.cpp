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
#include "platform/clock.h"
#include "platform/imm.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sim.h"
#include "platform/system_shell.h"
#include "support/ShellWindowFixture.h"
#include "veltra/MainLoop.h"
#include "veltra/MainWindow.h"
#include "veltra/ShellState.h"

namespace Veltra::testing {
namespace {

// The shell's window procedure on a started Application, with the command
// lines that reach it recorded in place of running them.
class WindowTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        m_Lines.clear();
        // The handler captures this fixture, so TearDown has to take it away before the fixture
        // goes.
        SetCommandLineHandler([this](const BString& line, bool own) { m_Lines.emplace_back(line, own); });
    }

    void TearDown() override {
        SetCommandLineHandler(nullptr);
        ShellWindowTest::TearDown();
    }

    std::vector<std::pair<BString, bool>> m_Lines;
};

TEST_F(WindowTest, KeysAndCharactersReachTheRootMovie) {
    // Bit 30 of a key message's lParam tells that the key was already down before the message,
    // which marks auto-repeat on a key press.
    constexpr LPARAM kRepeat = 1 << 30;
    struct Case {
        UINT message;
        WPARAM code;
        LPARAM lParam;
        // Each pair is the kind of key event, 1 for a press and 2 for a release, and the key code
        // the movie got.
        std::vector<std::pair<int, unsigned>> reached;
    };
    // A character message becomes a press and a release at once, with letters in upper case: 'q'
    // arrives as {1, 'Q'} and {2, 'Q'}. Repeated presses are dropped, but a release with bit 30
    // set must pass, because Windows always sets that bit on WM_KEYUP. 'A' as a key press is left
    // to its character message, or it would arrive twice. For hot keys the high word of lParam
    // holds the key, and 0x1000 in the low word marks the release.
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
        // The input method's processing key stands for the key it translated.
        {WM_KEYDOWN, VK_PROCESSKEY, 0, {{1, VK_RETURN}}},
        {0x0312, 0, MAKELPARAM(0, 'H'), {{1, 'H'}}},       // hot key down
        {0x0312, 0, MAKELPARAM(0x1000, 'H'), {{2, 'H'}}},  // and up
    };
    platform::SetImeVirtualKey(m_hWnd, VK_RETURN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Empties the record, so that keys from an earlier case do not count for this one.
        TakeKeys();
        Send(c.message, c.code, c.lParam);
        EXPECT_EQ(TakeKeys(), c.reached);
    }
    // Without input nothing reaches the movie.
    App().EnableInput(false);
    Send(WM_CHAR, 'q');
    EXPECT_TRUE(TakeKeys().empty());
}

TEST_F(WindowTest, KeysTheMovieLeavesGoToTheDesktop) {
    MakeDesktop();
    Send(WM_KEYDOWN, VK_SPACE);
    Send(WM_KEYUP, VK_SPACE);  // the desktop takes the character once
    Send(WM_KEYDOWN, VK_RETURN);
    Send(WM_CHAR, 'k');
    MSG msg;
    std::vector<WPARAM> chars;
    while (PeekMessage(&msg, m_Desktop, WM_CHAR, WM_CHAR, PM_REMOVE)) chars.push_back(msg.wParam);
    // Space arrives once although both its press and its release were sent, Return brings no
    // character, and 'k' arrives in upper case.
    EXPECT_EQ(chars, (std::vector<WPARAM>{' ', 'K'}));
    EXPECT_TRUE(GetShellState().desktopKey);
}

TEST_F(WindowTest, ActivationSetsVisibilityAndAsksForAFrame) {
    // This connection turns a visibility change into a frame request; the counts below depend on
    // it.
    App().OnVisibilityChanged.Connect(&OnRenderRequested);
    Send(WM_ACTIVATE, WA_ACTIVE);
    EXPECT_TRUE(App().GetVisibility());
    EXPECT_TRUE(GetShellState().windowActive);
    EXPECT_EQ(TakeMessages(m_hWnd, kFrameRequest), 1);
    // The high word of wParam is the minimised flag. It outweighs WA_ACTIVE in the low word, so
    // the window counts as hidden and no frame is asked for.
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

// The window holds the mouse capture from press to release, so that a
// release outside it still reaches the movie.
TEST_F(WindowTest, TapsReachTheRootMovie) {
    // The low word of lParam is x and the high word is y, which gives the 12 and 34 checked below.
    Send(WM_LBUTTONDOWN, 1, MAKELPARAM(12, 34));
    EXPECT_EQ(GetCapture(), m_hWnd);
    Send(WM_LBUTTONUP, 0, MAKELPARAM(12, 34));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(App().GetMovie()->GetMouseX(), 12);
    EXPECT_EQ(App().GetMovie()->GetMouseY(), 34);
}

TEST_F(WindowTest, JobsFromOtherThreadsRunOnTheWindowsThread) {
    // The signal brings a posted job to the attention of the window's message loop. The scoped
    // connection ends with the test.
    boost::signals2::scoped_connection posted = App().GetDispatcher().jobPosted.connect(&OnTaskPosted);
    // Static, so that the job's lambda can write it without a capture; it is set again on the next
    // line in case the test runs more than once in a process.
    static DWORD ranOn = 0;
    ranOn = 0;
    std::thread worker([this] {
        App().GetDispatcher().Post([] {
            ranOn = GetCurrentThreadId();
            // The quit message goes to the queue of the thread that runs the job, so the loop
            // below returns 5 only if the job ran on its own thread.
            PostQuitMessage(5);
        });
    });
    // After the join the job has been posted before the loop starts, which shows that a job posted
    // early is not lost.
    worker.join();
    EXPECT_EQ(RunMessageLoop(), 5);
    EXPECT_EQ(ranOn, GetCurrentThreadId());
}

TEST_F(WindowTest, CommandLinesArriveOnceEvenWhileClosing) {
    std::u16string text = u"--home";
    // cbData counts bytes: six characters and the terminator, two bytes each, make 14.
    COPYDATASTRUCT record{1, static_cast<DWORD>((text.size() + 1) * 2), text.data()};
    Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    // A message without a record must be survived and must add no line.
    Send(WM_COPYDATA, 0, 0);
    // A count that ends inside the text keeps only what it covers.
    record.cbData = 4;
    Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    ASSERT_EQ(m_Lines.size(), 2u);
    EXPECT_EQ(m_Lines[0].first, BString(u"--home"));
    EXPECT_TRUE(m_Lines[0].second);
    // Four bytes cover two UTF-16 characters, so "--home" is cut to "--".
    EXPECT_EQ(m_Lines[1].first, BString(u"--"));

    // The watched test command line runs when it changes and is not empty.
    for (const char16_t* value : {u"--back", u"--back", u"", u"--close"}) {
        RegistryKey(HKEY_CURRENT_USER, u"Software\\NTQ").WriteString(u"VeltraTestCommandLine", value);
        Send(kTestCommandLineChanged);
    }
    // Two lines came from the records and two from the setting: the second "--back" is no change
    // and the empty value is skipped.
    ASSERT_EQ(m_Lines.size(), 4u);
    EXPECT_EQ(m_Lines[2].first, BString(u"--back"));
    EXPECT_EQ(m_Lines[3].first, BString(u"--close"));

    // While closing a line is still taken, but it brings no Application back.
    GetShellState().closing = true;
    record.cbData = static_cast<DWORD>((text.size() + 1) * 2);
    Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(m_Lines.size(), 5u);
    EXPECT_EQ(Application::Existing(), nullptr);
}

TEST_F(WindowTest, OnlyAMarkedCloseEndsTheShell) {
    const corvane::CloseMarkers markers = corvane::kDefaultCloseMarkers;
    Send(WM_CLOSE, 0, 0);
    // One matching marker is not enough; wParam and lParam must both match.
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
    // The window is already destroyed, so the fixture must not keep its handle.
    m_hWnd = nullptr;
    EXPECT_TRUE(GetShellState().closing);
    EXPECT_FALSE(Application::HasInstance());
    // Asking for the instance after the close must not create a new Application.
    EXPECT_EQ(Application::Instance(), nullptr);
    MSG msg;
    // Takes the quit message out of the thread's queue, where it would otherwise end the message
    // loop of a later test, and checks its exit code of 0.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    // The values are deleted again, since later tests close the window with the built-in markers,
    // which these would replace.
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
    // With a pop-up in front, the first close only asks the pop-up to close and posts itself to
    // the shell again.
    Send(WM_CLOSE, markers.wParam, markers.lParam);
    EXPECT_TRUE(IsWindow(m_hWnd));
    EXPECT_EQ(TakeMessages(popup, WM_CLOSE), 1);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    DestroyWindow(popup);
    SetForegroundWindow(m_hWnd);
    // The posted close is held back until the pop-up is gone and then dispatched by hand; this
    // second pass ends the shell.
    DispatchMessage(&msg);
    EXPECT_FALSE(IsWindow(m_hWnd));
    m_hWnd = nullptr;
}

// Runs the window's posted messages of one kind until none is left; answers
// how many ran.
int RunPosted(HWND window, UINT message, int most = 100) {
    int count = 0;
    MSG msg;
    // The limit is checked first, so no message is removed without being run. The window is
    // checked on every turn because a dispatched message may destroy it.
    while (count < most && IsWindow(window) && PeekMessage(&msg, window, message, message, PM_REMOVE)) {
        DispatchMessage(&msg);
        ++count;
    }
    return count;
}

TEST_F(WindowTest, TheMenuBarIsMadeWithTheWindowWithEmptyTexts) {
    const HWND bar = SHFindMenuBar(m_hWnd);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetShellState().menuBar, bar);
    const auto buttons = platform::GetMenuBarButtons(bar);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].command, 40000u);
    EXPECT_EQ(buttons[1].command, 40001u);
    EXPECT_EQ(buttons[0].text, u"");
    EXPECT_EQ(buttons[1].text, u"");
}

TEST_F(WindowTest, ActivationHidesTheTaskBarAndAnsweredLockTurnsTheNextNonClientActivation) {
    HWND taskBar = MakeTopLevel(u"HHTaskBar");
    Send(WM_ACTIVATE, WA_ACTIVE);
    EXPECT_TRUE(platform::IsTaskBarHidden(m_hWnd));
    EXPECT_EQ(TakeMessages(taskBar, kTaskBarUpdate), 1);
    EXPECT_NE(GetShellState().activationTimer, 0u);
    // WM_NCACTIVATE counts only after an activation that saw the device lock.
    Send(WM_ACTIVATE, WA_INACTIVE);
    EXPECT_FALSE(App().GetVisibility());
    Send(WM_NCACTIVATE, 1);
    EXPECT_FALSE(App().GetVisibility());
    // The lock is set only around the deactivation and is open again before WM_NCACTIVATE, so it
    // is the remembered lockSeen that makes the window visible, not the current state.
    RegistryKey(HKEY_LOCAL_MACHINE, u"System\\State").WriteDWORD(u"Lock", 1);
    Send(WM_ACTIVATE, WA_INACTIVE);
    RegistryKey(HKEY_LOCAL_MACHINE, u"System\\State").WriteDWORD(u"Lock", 0);
    EXPECT_EQ(Send(WM_NCACTIVATE, 1), 0);
    EXPECT_TRUE(App().GetVisibility());
    // The remembered lock is used up by one non-client activation.
    EXPECT_FALSE(GetShellState().lockSeen);
}

TEST_F(WindowTest, NavigationButtonsReachTheMovieOrTheKeyboardDriver) {
    struct Case {
        LPARAM code;
        bool input;
        std::vector<std::pair<int, unsigned>> reached;
        size_t injected;
    };
    // Some buttons reach the movie under codes of their own, such as '[' as 224, while 'x' passes
    // unchanged. Code 0x72 is offered to the movie first and then injected as a press and a
    // release. With input off, 0x73 skips the movie but must still reach the phone.
    const Case cases[] = {
        {'[', true, {{1, 224}, {2, 224}}, 0},
        {'\\', true, {{1, 225}, {2, 225}}, 0},
        // The movie leaves the talk and end keys: the phone gets them.
        {0x72, true, {{1, 226}, {2, 226}}, 2},
        {0x73, false, {}, 2},
        {'x', true, {{1, 'x'}, {2, 'x'}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        App().EnableInput(c.input);
        TakeKeys();
        // The list of injected keys grows over the whole run, so each case counts only what it
        // added.
        const size_t before = platform::InjectedKeys().size();
        EXPECT_EQ(Send(kNavButton, 1, c.code), 0);
        EXPECT_EQ(Send(kNavButton, 2, c.code), 0);
        EXPECT_EQ(TakeKeys(), c.reached);
        const auto injected = platform::InjectedKeys();
        // This has to be an assertion that ends the test, because the entries are indexed below.
        ASSERT_EQ(injected.size() - before, c.injected);
        if (c.injected) {
            EXPECT_EQ(injected[before].key, c.code);
            EXPECT_EQ(injected[before].state, 1);
            EXPECT_EQ(injected[before + 1].state, 0);
        }
    }
}

TEST_F(WindowTest, HomeClosesPopUpsOneByOneThenGoesHome) {
    HWND taskBar = MakeTopLevel(u"HHTaskBar");
    // No pop-up: the second step follows and brings the shell forward.
    EXPECT_EQ(Send(kBringToFront), 0);
    // Bringing the shell to the front takes two messages: the first looks for pop-ups and, finding
    // none, posts the second step.
    EXPECT_EQ(RunPosted(m_hWnd, kBringToFrontSecondStep), 1);
    EXPECT_EQ(GetForegroundWindow(), m_hWnd);
    EXPECT_EQ(TakeMessages(taskBar, kTaskBarUpdate), 1);

    // A pop-up that ignores every request: six more tries, then nothing.
    HWND stubborn = MakePopup(u"Popup");
    SetForegroundWindow(stubborn);
    Send(kBringToFront);
    // The sent message is the first try and the six posted ones follow, so the pop-up gets seven
    // close requests. The shell itself stops there, well below RunPosted's limit of 100.
    EXPECT_EQ(RunPosted(m_hWnd, kBringToFront), 6);
    EXPECT_EQ(TakeMessages(stubborn, WM_CLOSE), 7);
    EXPECT_EQ(TakeMessages(m_hWnd, kBringToFrontSecondStep), 0);

    // A dialog is asked to cancel; once it is gone the shell goes home.
    DestroyWindow(stubborn);
    HWND dialog = MakePopup(u"Dialog");
    SetForegroundWindow(dialog);
    Send(kBringToFront);
    // A dialog gets two commands and a key release in one pass, where an ordinary pop-up gets
    // WM_CLOSE.
    EXPECT_EQ(TakeMessages(dialog, WM_COMMAND), 2);
    EXPECT_EQ(TakeMessages(dialog, WM_KEYUP), 1);
    DestroyWindow(dialog);
    // The retry left in the queue finds no dialog any more, so it posts the second step and
    // forgets its target.
    EXPECT_EQ(RunPosted(m_hWnd, kBringToFront), 1);
    EXPECT_EQ(TakeMessages(m_hWnd, kBringToFrontSecondStep), 1);
    EXPECT_EQ(GetShellState().bringToFrontTarget, nullptr);
}

TEST_F(WindowTest, TheStartupDialerWinsForThreeMinutes) {
    // The dialer of the phone's services process: a window with both halves.
    platform::SetModuleFileName(u"\\Windows\\services.exe");
    HWND dialer = CreateWindow(u"Popup", u"dialer", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    CreateWindow(u"Popup", u"", 0, 0, 0, 1, 1, dialer, nullptr, nullptr, nullptr);
    WNDCLASS cls{};
    cls.lpfnWndProc = &DefWindowProc;
    for (const char16_t* name : {u"DIALER", u"sbedit"}) {
        cls.lpszClassName = name;
        // The class must be registered before a child window of that name can be created.
        RegisterClass(&cls);
        CreateWindow(name, u"", 0, 0, 0, 1, 1, dialer, nullptr, nullptr, nullptr);
    }
    SetForegroundWindow(m_hWnd);
    // Although the shell was in front, the dialer is brought forward and the second step is never
    // posted.
    EXPECT_EQ(Send(kBringToFront), 0);
    EXPECT_EQ(GetForegroundWindow(), dialer);
    EXPECT_EQ(TakeMessages(m_hWnd, kBringToFrontSecondStep), 0);
    TakeKeys();
    // While the dialer has the front, navigation buttons are kept from the movie.
    Send(kNavButton, 1, '[');
    EXPECT_TRUE(TakeKeys().empty());

    // From three minutes after the first check the dialer is not looked for.
    GetShellState().dialerCheckStart = GetTickCount() - 180000;
    EXPECT_FALSE(IsStartupDialerInFront());
    Send(kBringToFront);
    EXPECT_EQ(TakeMessages(m_hWnd, kBringToFrontSecondStep), 1);
    DestroyWindow(dialer);
    // Restores the module name for the tests that follow.
    platform::SetModuleFileName(kProgramPath);
}

TEST_F(WindowTest, TheSimManagerStartsOnlyForASimThatWaitsForACode) {
    // The program must be registered for the start to succeed; here it runs a command that does
    // nothing.
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\LINE_SW.exe", {"/bin/true"}));
    struct Case {
        std::vector<HRESULT> errors;
        DWORD state;
        bool started;
    };
    // The state is asked for at most twice. A missing or unready SIM ends the check at once, even
    // with a PIN state behind it, while another error is tried once more: one E_FAIL still leads
    // to a start, two do not.
    const Case cases[] = {
        {{}, SIM_LOCKEDSTATE_READY, false},
        {{}, SIM_LOCKEDSTATE_UNKNOWN, false},
        {{}, SIM_LOCKEDSTATE_SIM_PIN, true},
        {{}, SIM_LOCKEDSTATE_SIM_PUK, true},
        {{SIM_E_NOSIM}, SIM_LOCKEDSTATE_SIM_PIN, false},
        {{SIM_E_NOTREADY}, SIM_LOCKEDSTATE_SIM_PIN, false},
        {{E_FAIL}, SIM_LOCKEDSTATE_SIM_PIN, true},
        {{E_FAIL, E_FAIL}, SIM_LOCKEDSTATE_SIM_PIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        platform::ResetSim();
        platform::SetSimLockedState(c.state);
        platform::QueueSimQueryErrors(c.errors);
        const size_t before = platform::ProcessStarts().size();
        Send(kSimCheckMessage);
        const auto starts = platform::ProcessStarts();
        EXPECT_EQ(starts.size() - before, c.started ? 1u : 0u);
        if (c.started) EXPECT_EQ(starts.back().image, u"LINE_SW.exe");
        // The SIM handle must be closed on every path, including those where the query fails.
        EXPECT_EQ(platform::OpenSimHandles(), 0u);
    }
    // Without the service nothing is asked.
    platform::ResetSim();
    platform::SetSimServiceAvailable(false);
    platform::SetSimLockedState(SIM_LOCKEDSTATE_SIM_PIN);
    const size_t before = platform::ProcessStarts().size();
    Send(kSimCheckMessage);
    EXPECT_EQ(platform::ProcessStarts().size(), before);
    platform::ResetSim();
    platform::UnregisterProgram(u"\\Windows\\LINE_SW.exe");
}

TEST_F(WindowTest, ThePingAnswersWithTheKeyOfTheSetting) {
    const UINT ping = GetShellState().pingMessage = RegisterWindowMessage(u"WMVeltraAppPing");
    const LRESULT first = Send(ping, 0, 0x12345678);
    EXPECT_EQ(Send(ping, 0, 0x12345678), first);
    // The answer is lParam combined with the key by exclusive or, so a caller that knows the key
    // can check it.
    EXPECT_EQ(static_cast<uint32_t>(first), 0x12345678u ^ kDefaultPingKey);
    RegistryKey settings(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra");
    settings.WriteDWORD(kPingKeyName, 0x0F0F0F0F);
    EXPECT_EQ(ReadPingKey(), 0x0F0F0F0Fu);
    // The setting is read for each ping, so the new key counts without a restart: 0x12345678 ^
    // 0x0F0F0F0F is 0x1D3B5977.
    EXPECT_EQ(static_cast<uint32_t>(Send(ping, 0, 0x12345678)), 0x12345678u ^ 0x0F0F0F0Fu);
    HKEY key = nullptr;
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra", 0, KEY_ALL_ACCESS, &key);
    // With the value deleted, later pings use the default key again.
    RegDeleteValue(key, kPingKeyName);
    RegCloseKey(key);
}

// Two stacked dialogs over the shell get a marked close: both are asked to
// cancel in the first pass, and the close comes back.
std::pair<HWND, HWND> CloseOverTwoDialogs(HWND shell, std::vector<HWND>& made) {
    const corvane::CloseMarkers markers = corvane::kDefaultCloseMarkers;
    // The shell owns the lower dialog and the lower one owns the upper, so the close has to follow
    // the chain of owners to reach both.
    HWND lower = CreateWindow(u"Dialog", u"", WS_POPUP, 0, 0, 10, 10, shell, nullptr, nullptr, nullptr);
    HWND upper = CreateWindow(u"Dialog", u"", WS_POPUP, 0, 0, 10, 10, lower, nullptr, nullptr, nullptr);
    made.insert(made.end(), {upper, lower});
    SetForegroundWindow(upper);
    SendMessage(shell, WM_CLOSE, markers.wParam, markers.lParam);
    EXPECT_TRUE(IsWindow(shell));
    // Taking the messages here also empties the queues, so a caller's counts start with the second
    // pass.
    EXPECT_EQ(TakeMessages(upper, WM_COMMAND), 2);
    EXPECT_EQ(TakeMessages(lower, WM_COMMAND), 2);
    EXPECT_EQ(TakeMessages(upper, WM_KEYUP), 1);
    return {lower, upper};
}

TEST_F(WindowTest, AppNotificationsAreAnsweredAndTheLayoutResetTurnsTheShell) {
    const UINT notify = GetShellState().appNotifyMessage = RegisterWindowMessage(u"SHWMAppNotify");
    for (WPARAM kind : {1, 2, 3, 4}) Send(notify, kind, 100 + static_cast<LPARAM>(kind));
    const auto replies = platform::AppNotifyReplies();
    ASSERT_GE(replies.size(), 4u);
    // Replies pile up over the whole run, so only the last four belong to this test.
    const std::vector<platform::AppNotifyReply> last(replies.end() - 4, replies.end());
    EXPECT_TRUE(last[0].flag && last[1].flag && last[2].flag);
    EXPECT_FALSE(last[3].flag);
    EXPECT_EQ(last[0].name, u"");
    EXPECT_EQ(last[2].name, u":NTQVELTRA");
    EXPECT_EQ(last[3].notification, 104);

    // A static member of a local struct cannot use the test's automatic variables, hence a static
    // counter that is set to zero for each run.
    static int turned = 0;
    turned = 0;
    struct Handler {
        static void Turned() { ++turned; }
    };
    App().OnOrientationChanged.Connect(&Handler::Turned);
    Send(WM_SETTINGCHANGE, 0x3002);
    EXPECT_EQ(turned, 0);  // landscape is off
    App().GetStore()->SetStringValue(Veltra::Services::MachineStatus::Lifetime::Permanent, u"EnableLandscape",
                                     u"true");
    Send(WM_SETTINGCHANGE, 0x3002);
    // Any other setting change turns nothing, but it is still passed on, as the last recorded
    // change below shows.
    Send(WM_SETTINGCHANGE, 0x1234);
    EXPECT_EQ(turned, 1);
    EXPECT_EQ(platform::LastSettingChange(m_hWnd), 0x1234);
    // The setting is stored permanently, so it is switched off again for later tests.
    App().GetStore()->SetStringValue(Veltra::Services::MachineStatus::Lifetime::Permanent, u"EnableLandscape",
                                     u"false");
    App().OnOrientationChanged.Disconnect(&Handler::Turned);
}

TEST_F(WindowTest, AMarkedCloseCancelsStackedDialogsAndTheThirtyThirdCloses) {
    const auto [lower, upper] = CloseOverTwoDialogs(m_hWnd, m_Popups);
    // The dialogs ignore the requests: every pass asks again, 32 in all.
    for (int pass = 2; pass <= 32; ++pass) ASSERT_EQ(RunPosted(m_hWnd, WM_CLOSE, 1), 1) << pass;
    EXPECT_TRUE(IsWindow(m_hWnd));
    // The helper took the first pass's commands; the 31 passes from 2 to 32 send two each, which
    // makes 62.
    EXPECT_EQ(TakeMessages(upper, WM_COMMAND), 62);
    // The thirty-third close no longer waits and ends the shell with both dialogs still open.
    EXPECT_EQ(RunPosted(m_hWnd, WM_CLOSE), 1);
    EXPECT_FALSE(IsWindow(m_hWnd));
    m_hWnd = nullptr;
}

TEST_F(WindowTest, AMarkedCloseEndsOnceTheDialogsAreGone) {
    const auto [lower, upper] = CloseOverTwoDialogs(m_hWnd, m_Popups);
    // The upper dialog goes first, because destroying an owner also destroys the windows it owns.
    DestroyWindow(upper);
    DestroyWindow(lower);
    // One posted close is left from the first pass; with no dialog in the way it ends the shell at
    // once.
    EXPECT_EQ(RunPosted(m_hWnd, WM_CLOSE), 1);
    EXPECT_FALSE(IsWindow(m_hWnd));
    m_hWnd = nullptr;
}

}  // namespace
}  // namespace Veltra::testing
