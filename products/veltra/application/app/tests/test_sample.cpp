// The sample home screen, laid out as the build lays it out and started the
// way the program starts: its tile answers a tap and the Enter key visibly.
#include <gtest/gtest.h>

#include "nuvex/Library.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "platform/display.h"
#include "support/AppFixture.h"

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

    bool LitShown() {
        nuvex::Asset* lit = nullptr;
        EXPECT_TRUE(App().GetMovie()->GetActiveScene()->FindFirst(u"lit", lit));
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

}  // namespace
}  // namespace Veltra::testing
