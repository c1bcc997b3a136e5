// The Application's input: soft keys with their saved levels and lock, swipes
// and the navigation hardware as movie keys, the press the movie always gets
// back, the radio's broadcast text, the display's orientation and the command
// lines the window runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "corvane/Log.h"
#include "platform/display_settings.h"
#include "platform/radio.h"
#include "platform/system_shell.h"
#include "support/ShellWindowFixture.h"
#include "veltra/MainWindow.h"
#include "veltra/Navigation.h"
#include "veltra/ShellState.h"
#include "veltra/testing/Wait.h"

namespace Veltra::testing {
namespace {

using Veltra::Services::MachineStatus::Lifetime;

// Keeps the text of every record it is given, so that a test can check that a branch with no other
// visible effect was taken. Level and time are dropped.
class Texts : public Log::ILogListener {
public:
    // Copies the characters, so the kept lines stay valid after the caller's string is gone.
    void Write(const boost::posix_time::ptime&, int, const BString&, const BString& text) override {
        lines.emplace_back(text.View());
    }
    // Looks for a part of a line, not the whole: a fixed beginning such as "ParseCommandLine: " is
    // enough when the rest of the message varies.
    bool Has(std::u16string_view text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::u16string& line) {
            return line.find(text) != std::u16string::npos;
        });
    }
    std::vector<std::u16string> lines;
};

class InputTest : public ShellWindowTest {
protected:
    // The base goes first, since it sets up the Application whose log manager takes the listener.
    // The manager is handed the address of a member, so TearDown has to remove it again.
    void SetUp() override {
        ShellWindowTest::SetUp();
        App().GetLogManager().AddListener(&m_Log, 0, BString());
    }
    // Reverse order of SetUp: the listener is removed while the fixture still stands, before the
    // base takes the shell down.
    void TearDown() override {
        App().GetLogManager().RemoveListener(&m_Log);
        ShellWindowTest::TearDown();
    }

    // Reads the buttons back from the window's menu bar, left one first. Comparing with this
    // checks what the user would see, not what the Application remembers.
    std::vector<std::u16string> Shown() {
        std::vector<std::u16string> texts;
        for (const auto& button : platform::GetMenuBarButtons(SHFindMenuBar(m_hWnd)))
            texts.push_back(button.text);
        return texts;
    }
    // The context is written as script source, so a string needs quotes of its own: "'left'"
    // reaches the callback as left, and the default reaches it as nil.
    Softkey Key(const char16_t* text, const char* context = "nil") {
        return Softkey(text, ScriptValue("note"), ScriptValue(context));
    }
    // The two sides are saved and restored together, so their depths must agree. A mismatch is
    // reported without stopping the test, and the left depth stands for both.
    size_t Levels() {
        EXPECT_EQ(App().GetSavedLeftSoftkeys().size(), App().GetSavedRightSoftkeys().size());
        return App().GetSavedLeftSoftkeys().size();
    }

    Texts m_Log;
};

using Pair = std::vector<std::u16string>;

TEST_F(InputTest, SoftKeysShowTheirTextsAndRestoreTheirSavedLevels) {
    App().SetSoftkey(SoftkeySide_Left, Key(u"Back"));
    App().SetSoftkey(SoftkeySide_Right, Key(u"Menu"));
    EXPECT_EQ(Shown(), (Pair{u"Back", u"Menu"}));

    // Restoring with nothing saved says so for both sides and changes nothing.
    App().RestoreSoftkeys();
    EXPECT_TRUE(m_Log.Has(u"Attempted to restore a LSK that isn't in the stack!"));
    EXPECT_TRUE(m_Log.Has(u"Attempted to restore a RSK that isn't in the stack!"));
    EXPECT_EQ(Shown(), (Pair{u"Back", u"Menu"}));

    // Locking twice saves one level only: the first lock's level comes back
    // before the second one is saved.
    App().LockSoftkeyState(Key(u"Yes"), Key(u"No"));
    App().LockSoftkeyState(Key(u"Ok"), Key(u"Cancel"));
    EXPECT_EQ(Levels(), 1u);
    EXPECT_EQ(Shown(), (Pair{u"Ok", u"Cancel"}));

    // A key set while locked waits in the saved level and shows at unlock.
    App().SetSoftkey(SoftkeySide_Left, Key(u"Later"));
    EXPECT_EQ(Shown(), (Pair{u"Ok", u"Cancel"}));
    App().UnlockSoftkeyState();
    // The right side returns to the "Menu" that the first lock saved. The left one shows "Later",
    // because the key set under the lock replaced "Back" inside the saved level.
    EXPECT_EQ(Shown(), (Pair{u"Later", u"Menu"}));
    EXPECT_EQ(Levels(), 0u);
}

// Clearing the levels does not end the lock. A key set now has neither a saved level to wait in
// nor the right to change the bar, so it is dropped.
TEST_F(InputTest, ASoftKeySetWhileLockedAfterANavigationEmptiedTheLevelsDoesNothing) {
    App().SetSoftkey(SoftkeySide_Left, Key(u"Back"));
    App().LockSoftkeyState(Key(u"Yes"), Key(u"No"));
    App().ClearSavedSoftkeys();  // what a navigation does
    App().SetSoftkey(SoftkeySide_Left, Key(u"Lost"));
    App().SetSoftkey(SoftkeySide_Right, Key(u"Lost"));
    EXPECT_EQ(Levels(), 0u);
    EXPECT_EQ(Shown(), (Pair{u"Yes", u"No"}));
    App().UnlockSoftkeyState();
    // With no level left there is nothing to bring back, so the unlock leaves the locked texts in
    // place.
    EXPECT_EQ(Shown(), (Pair{u"Yes", u"No"}));
}

TEST_F(InputTest, APressCallsTheCallbackWithItsContextUnlessInputIsOff) {
    App().SetSoftkey(SoftkeySide_Left, Key(u"Back", "'left'"));
    // Built without a context, unlike the left key, so its callback receives nil.
    App().SetSoftkey(SoftkeySide_Right, Softkey(u"Menu", ScriptValue("note")));
    const HWND bar = SHFindMenuBar(m_hWnd);
    ASSERT_TRUE(platform::PressMenuBarButton(bar, 0));
    ASSERT_TRUE(platform::PressMenuBarButton(bar, 1));
    // The callback adds its context and a semicolon for every press, so the string shows both the
    // number of calls and their order.
    EXPECT_EQ(ScriptGlobal("pressed"), "left;nil;");
    App().EnableInput(false);
    platform::PressMenuBarButton(bar, 0);
    EXPECT_EQ(ScriptGlobal("pressed"), "left;nil;");
    // A key without a callback, and one whose script state is gone, do nothing.
    App().EnableInput(true);
    App().SetSoftkey(SoftkeySide_Left, Softkey());
    platform::PressMenuBarButton(bar, 0);
    App().SetSoftkey(SoftkeySide_Right, Key(u"Gone"));
    lua_close(L);
    // A closed state must not be used or closed a second time, so the pointer is cleared at once.
    // The right key still refers to that state when it is pressed below.
    L = nullptr;
    platform::PressMenuBarButton(bar, 1);
}

// Records whether the movie saw a button go up.
int g_MouseUps = 0;
void OnMouseUp(nuvex::MouseButton::Value, nuvex::Point) {
    ++g_MouseUps;
}
// Setting the flag tells the sender that a script has dealt with the event.
void Claim(bool* handled) {
    *handled = true;
}

TEST_F(InputTest, SwipesAndSlidesReachTheMovieAsKeysUnlessClaimed) {
    struct Case {
        POINT from, to;
        std::vector<std::pair<int, unsigned>> reached;
    };
    // Screen y grows downwards, so going from 300 to 200 is a finger moving up. A vertical way of
    // 100 counts as a swipe and one of 50 does not. An accepted swipe gives two entries with the
    // same code, first 1, then 2.
    const Case cases[] = {
        {{200, 300}, {200, 200}, {{1, 228}, {2, 228}}},  // finger up
        {{200, 200}, {200, 300}, {{1, 229}, {2, 229}}},  // finger down
        {{100, 300}, {250, 300}, {{1, 231}, {2, 231}}},  // finger right
        {{250, 300}, {100, 300}, {{1, 230}, {2, 230}}},  // finger left
        {{200, 300}, {200, 250}, {}},                    // 50 down is no swipe
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to.y);
        Send(WM_LBUTTONDOWN, 1, MAKELPARAM(c.from.x, c.from.y));
        Send(WM_LBUTTONUP, 0, MAKELPARAM(c.to.x, c.to.y));
        // Taking the keys also empties the record, so a case sees only its own keys.
        EXPECT_EQ(TakeKeys(), c.reached);
    }
    // The slide's value travels in the second byte of the parameter, here 0x0600. It ends in the
    // same two entries as the swipe with the finger up.
    Send(kNavSlide, 6 << 8);
    Send(kNavSlide, 2 << 8);  // a second slide before the end is dropped
    Send(kNavSlideEnd);
    EXPECT_EQ(TakeKeys(), (std::vector<std::pair<int, unsigned>>{{1, 228}, {2, 228}}));
}

TEST_F(InputTest, APressTheMovieSawIsAlwaysReleasedToIt) {
    App().GetMovie()->GetMouse()->onUp.Connect(&OnMouseUp);
    g_MouseUps = 0;
    // A script claims the swipe: the detector takes the release and completes
    // the swipe (which tells the movie's mouse, not its pressed nodes); the
    // movie gets the release as well.
    App().GetPalmora().OnUp.Connect(&Claim);
    Send(WM_LBUTTONDOWN, 1, MAKELPARAM(200, 300));
    Send(WM_LBUTTONUP, 0, MAKELPARAM(200, 100));
    // One call comes from the swipe the detector completes, the other from the release that is
    // passed on to the movie.
    EXPECT_EQ(g_MouseUps, 2);
    App().GetPalmora().OnUp.Disconnect(&Claim);
    // A navigation turns input off between the press and its release.
    Send(WM_LBUTTONDOWN, 1, MAKELPARAM(20, 20));
    App().EnableInput(false);
    Send(WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    // Press and release are at the same point, so no swipe adds a call: the count goes from 2 to 3
    // through the passed release alone.
    EXPECT_EQ(g_MouseUps, 3);
    // A release without a press the movie saw stays away from it.
    Send(WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    EXPECT_EQ(g_MouseUps, 3);
    App().GetMovie()->GetMouse()->onUp.Disconnect(&OnMouseUp);
}

// With both directions off the press leaves no starting point. The navigation turns them on before
// the release, whose way of 300 would be long enough for a swipe, so a start taken from anywhere
// else would show up as keys.
TEST_F(InputTest, AReleaseWithoutARecordedPressFiresNoSwipe) {
    App().GetPalmora().DisableAll();
    Send(WM_LBUTTONDOWN, 1, MAKELPARAM(200, 400));
    App().OnNavigationEvent();  // turns both directions on
    EXPECT_TRUE(App().GetPalmora().GetVerticalEnabled());
    EXPECT_TRUE(App().GetPalmora().GetHorizontalEnabled());
    Send(WM_LBUTTONUP, 0, MAKELPARAM(200, 100));
    EXPECT_TRUE(TakeKeys().empty());
}

void KeepWheel(Services::Navigator::WheelEvent event);
Services::Navigator::WheelEvent g_Wheel;
// Copies the event, so its fields can be checked after the message has been handled.
void KeepWheel(Services::Navigator::WheelEvent event) {
    g_Wheel = event;
}

TEST_F(InputTest, NavigationsTurnSlidesOnAndTheWheelIsDecoded) {
    App().OnNavigationEvent();
    EXPECT_EQ(App().GetNavigator().GetMode(), 0x60u);
    App().GetNavigator().OnWheel.Connect(&KeepWheel);
    // The first parameter holds the direction in its high byte (0x08) and the speed in its low
    // byte (5). The second holds the start position in the lowest byte (2), the current one in the
    // next (3) and the total movement in the high word (7).
    Send(kNavWheel, 0x0805, 0x00070302);
    EXPECT_EQ(g_Wheel.direction, Services::Navigator::WheelDirection_Clockwise);
    EXPECT_EQ(g_Wheel.speed, 5);
    EXPECT_EQ(g_Wheel.startPosition, 2);
    EXPECT_EQ(g_Wheel.currentPosition, 3);
    EXPECT_EQ(g_Wheel.totalMovement, 7);
    // Only the direction byte differs from the first message: 0x09 is the other way round.
    Send(kNavWheel, 0x0905, 0);
    EXPECT_EQ(g_Wheel.direction, Services::Navigator::WheelDirection_CounterClockwise);
}

TEST_F(InputTest, TheBroadcastTextArrivesTrimmedOnTheUiThread) {
    App().GetStore()->SetIntValue(Lifetime::Permanent, u"EnableBroadcastMsg", 1);
    App().StartBroadcastMessages();
    ASSERT_EQ(platform::OpenRadioHandles(), 1u);
    // Static because the member function of a local struct can reach only static variables of the
    // enclosing test. The count is set again below, as its value would survive a repeated run in
    // the same process.
    static DWORD firedOn = 0;
    static int fired = 0;
    fired = 0;
    struct Handler {
        static void Changed() {
            firedOn = GetCurrentThreadId();
            ++fired;
        }
    };
    App().OnBroadcastMessageChanged.Connect(&Handler::Changed);
    EXPECT_EQ(platform::DeliverRadioNotification(RIL_NOTIFY_BROADCASTMESSAGE, u"  Operator news  "), 1u);
    EXPECT_EQ(platform::DeliverRadioNotification(RIL_NOTIFY_BROADCASTMESSAGE, u"   "), 1u);
    // The notifications are handled away from this thread. Waiting until the radio is idle makes
    // the zero below meaningful: the work is done and still nothing has fired.
    ASSERT_TRUE(platform::WaitForRadioIdle(veltra::testing::kHangBoundMilliseconds));
    EXPECT_EQ(fired, 0);  // nothing changes off the UI thread
    App().GetDispatcher().RunAll();
    // Two notifications lead to one change: the text of blanks is empty once trimmed and neither
    // fires the event nor replaces the message.
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(firedOn, GetCurrentThreadId());
    EXPECT_EQ(App().GetBroadcastMessage(), BString(u"Operator news"));
    // The length is that of the trimmed text: 8 letters, a space and 4 letters make 13, where the
    // delivered text had 17.
    EXPECT_EQ(App().GetBroadcastMessageLength(), 13);
    // A notification delivered after the Application went finds nothing.
    platform::DeliverRadioNotification(RIL_NOTIFY_BROADCASTMESSAGE, u"late");
    App().OnBroadcastMessageChanged.Disconnect(&Handler::Changed);
    Application::DestroyInstance();
    EXPECT_EQ(platform::OpenRadioHandles(), 0u);
    HKEY key = nullptr;
    // The permanent setting outlives the Application, so it is deleted directly from the registry;
    // left there, it would switch the broadcast text on for later tests.
    RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", 0, KEY_ALL_ACCESS, &key);
    RegDeleteValue(key, u"EnableBroadcastMsg");
    RegCloseKey(key);
}

TEST_F(InputTest, OrientationFollowsTheDisplayOnlyWithLandscapeOn) {
    platform::SetDisplayOrientation(DMDO_90);
    // The display is turned, but without the setting the answer stays 0.
    EXPECT_EQ(App().GetOrientation(), 0);
    App().GetStore()->SetStringValue(Lifetime::Permanent, u"EnableLandscape", u"true");
    EXPECT_EQ(App().GetOrientation(), 1);
    App().SetOrientation(0);
    EXPECT_EQ(platform::DisplayOrientation(), DMDO_0);
    App().SetOrientation(1);
    // Landscape is set as 270 degrees, although a display found at 90 degrees was reported as
    // landscape too.
    EXPECT_EQ(platform::DisplayOrientation(), DMDO_270);
    platform::SetDisplaySettingsRefused(true);
    // The display is still turned and the setting still on; when the display settings cannot be
    // read the answer falls back to 0.
    EXPECT_EQ(App().GetOrientation(), 0);
    platform::SetDisplaySettingsRefused(false);
    // The setting and the display are shared with later tests, so both are put back.
    App().GetStore()->SetStringValue(Lifetime::Permanent, u"EnableLandscape", u"false");
    platform::SetDisplayOrientation(DMDO_0);
}

TEST_F(InputTest, CommandLinesChangeTheApplication) {
    // Lines count as coming from another process unless a call says otherwise, so the restricted
    // case is the default here.
    auto run = [this](const char16_t* line, CommandLineSource source = CommandLineSource::Other) {
        App().RunCommandLine(line, source);
    };
    auto setting = [this](const char16_t* name) {
        return App().GetStore()->GetStringValue(Lifetime::Application, name);
    };
    // Each word is split at its first equals sign, so "x=y=z" stores "y=z" under x. A word without
    // one, like c, stores nothing.
    run(u"--setting a=1 b=2 c x=y=z");
    EXPECT_EQ(setting(u"a"), BString(u"1"));
    EXPECT_EQ(setting(u"b"), BString(u"2"));
    EXPECT_EQ(setting(u"x"), BString(u"y=z"));
    EXPECT_EQ(setting(u"c"), BString());

    const std::pair<const char16_t*, int> modes[] = {{u"--uimode Fullscreen", 2},
                                                     {u"--uimode NOFRAMEWORKUI", 1},
                                                     {u"--uimode normal", 0},
                                                     {u"--uimode x", 0}};
    for (const auto& [line, mode] : modes) {
        run(line);
        EXPECT_EQ(App().GetUiMode(), mode) << std::string(line, line + 20);
    }

    App().EnableTrace(false);
    // With both options on one line tracing ends up off.
    run(u"--enabletrace --disabletrace");
    EXPECT_FALSE(App().IsTraceEnabled());
    run(u"--enabletrace");
    EXPECT_TRUE(App().IsTraceEnabled());

    // Another process's line cannot move the packages; the shell's own can.
    const BString folder = App().GetApplicationFolder();
    run(u"--setrootpath \\Temp\\");
    EXPECT_EQ(App().GetApplicationFolder(), folder);
    run(u"--setrootpath \\Temp\\", CommandLineSource::Own);
    EXPECT_EQ(App().GetApplicationFolder(), BString(u"\\Temp\\"));

    // Rejected lines and hide or show change nothing.
    m_Log.lines.clear();
    // "--set" is the beginning of both --setting and --setrootpath, so it names neither. A
    // rejected line is dropped as a whole: the --close in it must not run either.
    run(u"--set a=9 --close");
    run(u"--nosuchoption --close");
    // Giving the same option twice is an error too; neither value is taken.
    run(u"--uimode Fullscreen --uimode normal --close");
    run(u"--hide Veltra://Home --show Veltra://Home");
    EXPECT_TRUE(m_Log.Has(u"ParseCommandLine: "));
    EXPECT_EQ(setting(u"a"), BString(u"1"));
    EXPECT_EQ(App().GetUiMode(), 0);
    EXPECT_FALSE(App().IsCloseRequested());
}

TEST_F(InputTest, AClosingLineEndsTheLoop) {
    std::u16string text = u"--close";
    // The size is in bytes and includes the terminator: 7 characters and the null make 8 units, 16
    // bytes.
    COPYDATASTRUCT record{1, static_cast<DWORD>((text.size() + 1) * 2), text.data()};
    MSG msg;
    // Removes quit messages left by earlier tests, so the one found below can only come from this
    // line.
    while (PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    EXPECT_TRUE(App().IsCloseRequested());
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
}

// The shell started from a configuration, on a page with a title.
class PageInputTest : public InputTest {
protected:
    // Packages and configuration have to be on the device before Launch, which reads them. A
    // failed assertion returns from here, so Launch is not tried with half the files.
    void StartShell() override {
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Pages.nx"));
        ASSERT_TRUE(
            WriteUtf16File(u"\\Windows\\veltra.xml", ConfigurationText("ui\\Root.nx", "ui\\Pages.nx")));
        App().Launch();
    }
};

// The shell writes its keys again when it is shown, provided the title is the one it was hidden
// with and no key was set meanwhile. Each case breaks at most one of these conditions.
TEST_F(PageInputTest, ShowingTheSamePageAgainBringsItsSoftKeysBack) {
    Navigation* navigation = App().GetNavigation();
    ASSERT_NE(navigation, nullptr);
    navigation->NavigateHome();
    ASSERT_NE(navigation->GetCurrentRequest(), nullptr);
    navigation->SetTitle(u"Clock");
    const HWND bar = SHFindMenuBar(m_hWnd);
    auto overwrite = [bar] {
        // Something else writes the bar while the shell is away.
        char16_t text[] = u"Other";
        // The two commands belong to the two soft keys. Writing to the bar directly bypasses the
        // Application, which therefore still believes its own texts are shown.
        for (int command : {40000, 40001}) {
            TBBUTTONINFO info{};
            info.cbSize = sizeof info;
            info.dwMask = TBIF_TEXT;
            info.pszText = text;
            SendMessage(bar, TB_SETBUTTONINFO, command, reinterpret_cast<LPARAM>(&info));
        }
    };
    struct Case {
        const char16_t* titleWhenShown;
        bool setInBetween;
        Pair shown;
    };
    const Case cases[] = {
        {u"Clock", false, {u"Back", u"Menu"}},
        {u"Mail", false, {u"Other", u"Other"}},
        {u"Clock", true, {u"Other", u"Other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setInBetween);
        // An earlier case may have left another title, and the title at the moment of hiding is
        // what counts.
        navigation->SetTitle(u"Clock");
        App().SetSoftkey(SoftkeySide_Left, Key(u"Back"));
        App().SetSoftkey(SoftkeySide_Right, Key(u"Menu"));
        // The cases end hidden, so the shell is shown first; otherwise the hide that follows would
        // change nothing.
        App().SetVisibility(true);
        App().SetVisibility(false);
        // Setting the very same text is enough to give up the remembered keys: the left one is not
        // restored either.
        if (c.setInBetween) App().SetSoftkey(SoftkeySide_Left, Key(u"Back"));
        overwrite();
        navigation->SetTitle(c.titleWhenShown);
        App().SetVisibility(true);
        EXPECT_EQ(Shown(), c.shown);
        App().SetVisibility(false);
    }
}

TEST_F(PageInputTest, CommandLinesNavigateInTheirOrder) {
    Navigation* navigation = App().GetNavigation();
    App().RunCommandLine(u" --home ", CommandLineSource::Own);
    ASSERT_NE(navigation->GetCurrentRequest(), nullptr);
    // Kept in the same form as the later comparisons use, so that only equal parts of the URLs are
    // compared.
    const BString home = navigation->GetCurrentURL().ToString(corvane::URLParts_Parameters);
    // The pushed URL enters the history before the switch adds the current one.
    App().RunCommandLine(
        u"--switchtopage Veltra://Clock.page --pushontohistory Veltra://Clock.page?from=line",
        CommandLineSource::Other);
    std::vector<corvane::URL> history = navigation->GetHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].ToString(), BString(u"Veltra://Clock.page?from=line"));
    EXPECT_EQ(history[1].ToString(corvane::URLParts_Parameters), home);
    // Home comes after the switch: the shell ends at home with no history.
    App().RunCommandLine(u"--home --sw Veltra://Clock.page", CommandLineSource::Other);
    EXPECT_EQ(navigation->GetCurrentURL().ToString(corvane::URLParts_Parameters), home);
    EXPECT_TRUE(navigation->GetHistory().empty());
}

}  // namespace
}  // namespace Veltra::testing
