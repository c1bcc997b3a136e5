// The message and render loop: frame requests and their flags while hidden,
// a quit inside a burst, mouse moves straight to the engine, the first-frame
// step, and the backlight that suspends drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nuvex/Movie.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/power.h"
#include "support/AppFixture.h"
#include "veltra/MainLoop.h"
#include "veltra/ShellState.h"
#include "veltra/services/launcher/IconLoader.h"
#include "veltra/testing/Wait.h"

namespace Veltra::testing {
namespace {

int g_FirstFrames = 0;
void CountFirstFrame() {
    ++g_FirstFrames;
}

// A still root package played by a started Application, hidden.
class LoopTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        App().SetRootPath(corvane::URL(u"ui\\Root.nx"));
        App().StartEngine();
        TakeMessages(m_hWnd, kFrameRequest);
        g_FirstFrames = 0;
        GetShellState().firstFrameHook = &CountFirstFrame;
    }

    // The engine wants frames until the timer turns it idle and quits with
    // 3: the first tick after the engine has taken `turns` turns from now,
    // however slowly the machine draws them (a loop that stops drawing ends
    // once the test is taken as hung, and the count tells).
    void BusyEngineUntilTimer(UINT ms, unsigned turns = 0) {
        App().GetMovie()->ForceUpdateEnable(true);
        s_App = &App();
        s_UntilTurn = App().GetEngineTurns() + turns;
        s_GiveUpTick = GetTickCount() + veltra::testing::kHangBoundMilliseconds;
        SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR id, DWORD) {
            const bool late = static_cast<int32_t>(GetTickCount() - s_GiveUpTick) > 0;
            if (s_App->GetEngineTurns() < s_UntilTurn && !late) return;
            KillTimer(nullptr, id);
            s_App->GetMovie()->ForceUpdateEnable(false);
            PostQuitMessage(3);
        });
    }

    static Application* s_App;
    static unsigned s_UntilTurn;
    static DWORD s_GiveUpTick;
};
Application* LoopTest::s_App = nullptr;
unsigned LoopTest::s_UntilTurn = 0;
DWORD LoopTest::s_GiveUpTick = 0;

TEST_F(LoopTest, HiddenShellDrawsOnlyWhatTheFlagsForce) {
    struct Case {
        WPARAM flags;
        bool moreThanOne;
        bool none;
    };
    for (const Case& c :
         {Case{0, false, true}, Case{kForceNextFrame, false, false}, Case{kForceBurst, true, false}}) {
        SCOPED_TRACE(c.flags);
        const unsigned before = App().GetEngineTurns();
        BusyEngineUntilTimer(60, c.moreThanOne ? 2 : 0);
        PostMessage(m_hWnd, kFrameRequest, c.flags, 0);
        EXPECT_EQ(RunMessageLoop(), 3);
        const unsigned turns = App().GetEngineTurns() - before;
        if (c.none) EXPECT_EQ(turns, 0u);
        if (!c.none && !c.moreThanOne) EXPECT_EQ(turns, 1u);
        if (c.moreThanOne) EXPECT_GT(turns, 1u);
    }
    // The step before the first frame ran once in each run that drew.
    EXPECT_EQ(g_FirstFrames, 2);
}

// The icon loader is there, preloading, by the time the first frame shows.
TEST_F(LoopTest, TheFirstFrameMakesTheIconLoader) {
    Veltra::Services::Launcher::IconLoader::DestroyInstance();
    platform::DebugCapture capture;
    BusyEngineUntilTimer(30);
    PostMessage(m_hWnd, kFrameRequest, kForceNextFrame, 0);
    EXPECT_EQ(RunMessageLoop(), 3);
    EXPECT_NE(capture.Text().find("Preload Icons. count = "), std::string::npos) << capture.Text();
    Veltra::Services::Launcher::IconLoader::DestroyInstance();
}

TEST_F(LoopTest, AVisibleShellDrawsUntilTheEngineIsIdleAndAQuitEndsTheBurst) {
    App().SetVisibility(true);
    const unsigned before = App().GetEngineTurns();
    BusyEngineUntilTimer(60, 2);
    PostMessage(m_hWnd, kFrameRequest, 0, 0);
    EXPECT_EQ(RunMessageLoop(), 3);
    EXPECT_GT(App().GetEngineTurns() - before, 1u);

    // A quit taken in the middle of a burst ends the loop with its code.
    App().GetMovie()->ForceUpdateEnable(true);
    PostMessage(m_hWnd, kFrameRequest, 0, 0);
    PostQuitMessage(9);
    EXPECT_EQ(RunMessageLoop(), 9);
    App().GetMovie()->ForceUpdateEnable(false);
}

TEST_F(LoopTest, MouseMovesInABurstGoToTheEngineAndEachTriesAFrame) {
    App().SetVisibility(true);
    // An engine that wants frames keeps the burst going past the moves.
    App().GetMovie()->ForceUpdateEnable(true);
    PostMessage(m_hWnd, kFrameRequest, 0, 0);
    for (int x = 1; x <= 3; ++x) PostMessage(m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(x * 10, -5));
    PostQuitMessage(0);
    const unsigned before = App().GetEngineTurns();
    EXPECT_EQ(RunMessageLoop(), 0);
    App().GetMovie()->ForceUpdateEnable(false);
    EXPECT_EQ(App().GetMovie()->GetMouseX(), 30);
    EXPECT_EQ(App().GetMovie()->GetMouseY(), -5);
    EXPECT_GE(App().GetEngineTurns() - before, 3u);
    EXPECT_EQ(g_FirstFrames, 1);
}

TEST_F(LoopTest, NothingIsDrawnWhileTheBacklightIsOff) {
    ASSERT_TRUE(OpenShellPowerQueue());
    App().SetVisibility(true);
    platform::SetBacklightOn(false);
    static std::atomic<bool> backOn;
    static std::atomic<bool> drawnWhileOff;
    backOn = false;
    drawnWhileOff = false;
    GetShellState().firstFrameHook = [] {
        if (!backOn) drawnWhileOff = true;
    };
    PostMessage(m_hWnd, kFrameRequest, kForceNextFrame, 0);
    PostQuitMessage(4);
    std::thread power([] {
        Sleep(80);
        backOn = true;
        platform::SetBacklightOn(true);
    });
    EXPECT_EQ(RunMessageLoop(), 4);
    power.join();
    EXPECT_FALSE(drawnWhileOff);
    EXPECT_TRUE(backOn);
    CloseShellPowerQueue();
}

TEST_F(LoopTest, PowerRecordsThatChangeNothingAreIgnored) {
    EXPECT_FALSE(PollPowerQueue());  // no queue
    ASSERT_TRUE(OpenShellPowerQueue());
    EXPECT_FALSE(PollPowerQueue());  // nothing read
    DWORD resume[2] = {PBT_RESUME, 0};
    WriteMsgQueue(GetShellState().powerQueue, resume, sizeof resume, 0, 0);
    EXPECT_FALSE(PollPowerQueue());
    // A transition that finds the backlight on.
    platform::SetBacklightOn(false);
    platform::ResetPowerStates();
    EXPECT_FALSE(PollPowerQueue());
    CloseShellPowerQueue();
}

}  // namespace
}  // namespace Veltra::testing
