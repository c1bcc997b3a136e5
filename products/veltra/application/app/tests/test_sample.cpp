// The sample home screen, laid out as the build lays it out and started the
// way the program starts: its tile answers a tap and the Enter key visibly,
// and played by the loop it settles once its first page is in and again once
// each input is handled and drawn.
#include <gtest/gtest.h>

#include <vector>

#include "nuvex/Library.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "platform/display.h"
#include "support/AppFixture.h"
#include "veltra/MainLoop.h"
#include "veltra/Navigation.h"
#include "veltra/ShellState.h"

namespace Veltra::testing {
namespace {

class SampleTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(LayOutSample(VELTRA_SAMPLE_DIR));
        UseShellWindow();
        App().Launch();
        App().SetVisibility(true);
        Frame();
    }

    // One update and one drawn frame, however soon after the last one.
    void Frame() {
        App().GetMovie()->UpdateReset();
        App().UpdateAndRender(true);
    }

    static bool LitShown() {
        nuvex::Asset* lit = nullptr;
        EXPECT_TRUE(Application::Existing()->GetMovie()->GetActiveScene()->FindFirst(u"lit", lit));
        return lit && lit->GetVisible();
    }

    // Green over red in the tile, above its caption, whose glyphs the middle
    // pixel may fall on.
    static bool TileLooksLit() {
        std::vector<uint8_t> rgba;
        if (!platform::ReadFramePixels(240, 215, 1, 1, rgba)) return false;
        return rgba[1] > rgba[0];
    }
};

TEST_F(SampleTest, TheTileAnswersATapAndTheEnterKey) {
    EXPECT_FALSE(LitShown());
    EXPECT_FALSE(TileLooksLit());
    SendMessage(m_hWnd, WM_LBUTTONDOWN, 1, MAKELPARAM(240, 268));
    SendMessage(m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(240, 268));
    Frame();
    EXPECT_TRUE(LitShown());
    EXPECT_TRUE(TileLooksLit());
    SendMessage(m_hWnd, WM_KEYDOWN, VK_RETURN, 1);
    SendMessage(m_hWnd, WM_KEYUP, VK_RETURN, 1);
    Frame();
    EXPECT_FALSE(LitShown());
    EXPECT_FALSE(TileLooksLit());
    // A tap beside the tile changes nothing.
    SendMessage(m_hWnd, WM_LBUTTONDOWN, 1, MAKELPARAM(20, 500));
    SendMessage(m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(20, 500));
    Frame();
    EXPECT_FALSE(LitShown());
    // Both pages of the sample name the same package, loaded at launch.
    EXPECT_NE(App().GetMovie()->GetLibraryManager()->GetLibrary(u"pages", false), nullptr);
}

// What the shell showed each time it settled.
struct Settled {
    bool pageIn;
    bool lit;
    bool looksLit;
};
std::vector<Settled> g_Settled;

// The loop plays the home screen as the program plays it headless: a first
// burst before any page, then the home page with its fade, a tap on the tile
// and Enter, each posted when the shell settles. It settles only with the page
// in, and each input has been handled and drawn when it settles again.
TEST_F(SampleTest, TheLoopSettlesOnceThePageIsInAndAgainOnceEachInputIsDrawn) {
    g_Settled.clear();
    GetShellState().settledHook = [] {
        Request* request = Application::Existing()->GetNavigation()->GetCurrentRequest();
        g_Settled.push_back({request && request->HasNavigatedIn(), LitShown(), TileLooksLit()});
        HWND shell = GetShellState().mainWindow;
        if (g_Settled.size() == 1) {
            PostMessage(shell, WM_LBUTTONDOWN, 1, MAKELPARAM(240, 268));
            PostMessage(shell, WM_LBUTTONUP, 0, MAKELPARAM(240, 268));
        } else if (g_Settled.size() == 2) {
            PostMessage(shell, WM_KEYDOWN, VK_RETURN, 1);
            PostMessage(shell, WM_KEYUP, VK_RETURN, 1);
        } else {
            PostQuitMessage(0);
            return;
        }
        PostMessage(shell, kFrameRequest, kForceNextFrame, 0);
    };
    // The page is asked for once the first burst has come to rest without
    // one; a bound ends a loop that never settles.
    PostMessage(m_hWnd, kFrameRequest, kForceNextFrame, 0);
    SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        Application::Existing()->NavigateHome();
    });
    const UINT_PTR bound =
        SetTimer(nullptr, 0, 120000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(7); });
    EXPECT_EQ(RunMessageLoop(), 0);
    KillTimer(nullptr, bound);

    ASSERT_EQ(g_Settled.size(), 3u);
    for (const Settled& settled : g_Settled) EXPECT_TRUE(settled.pageIn);
    EXPECT_FALSE(g_Settled[0].lit || g_Settled[0].looksLit);
    EXPECT_TRUE(g_Settled[1].lit && g_Settled[1].looksLit);
    EXPECT_FALSE(g_Settled[2].lit || g_Settled[2].looksLit);
}

}  // namespace
}  // namespace Veltra::testing
