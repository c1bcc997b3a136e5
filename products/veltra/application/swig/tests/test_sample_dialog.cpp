// The sample home screen's dialog, started the way the program starts the
// shell (every state gets the modules and "_application"): the first page
// shows it on the Space key, and the Back key closes it.
#include <gtest/gtest.h>

#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "platform/display.h"
#include "support/AppFixture.h"
#include "support/ShellStates.h"
#include "veltra/DialogManager.h"

namespace Veltra::testing {
namespace {

class SampleDialog : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(LayOutSample(VELTRA_SAMPLE_DIR));
        UseShellWindow();
        Application::SetScriptStateHook(&test::RegisterShellState);
        App().Launch();
        App().SetVisibility(true);
        // As the program's own command line does.
        App().NavigateHome();
        Frames(6);
        nuvex::Asset* dock = nullptr;
        ASSERT_TRUE(App().GetMovie()->GetActiveScene()->FindFirst(u"ModalDock", dock));
        m_dock = dynamic_cast<nuvex::Node*>(dock);
        ASSERT_NE(m_dock, nullptr);
    }

    // Updates and drawn frames, however soon after the last one.
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            App().GetMovie()->UpdateReset();
            App().UpdateAndRender(true);
        }
    }

    void Space() {
        SendMessage(m_hWnd, WM_KEYDOWN, VK_SPACE, 1);
        SendMessage(m_hWnd, WM_KEYUP, VK_SPACE, 1);
    }
    void Back() { SendMessage(m_hWnd, WM_CHAR, VK_ESCAPE, 1); }

    // The dialog's blue panel over the tile's orange in the middle.
    static bool PanelShown() {
        std::vector<uint8_t> rgba;
        if (!platform::ReadFramePixels(240, 268, 1, 1, rgba)) return false;
        return rgba[2] > rgba[0];
    }

    bool Showing() { return App().GetDialogManager()->CurrentlyShowingDialog(); }

    nuvex::Node* m_dock = nullptr;
};

TEST_F(SampleDialog, SpaceShowsTheDialogAndBackClosesIt) {
    EXPECT_FALSE(PanelShown());
    Space();
    Frames(2);
    EXPECT_TRUE(Showing());
    EXPECT_EQ(m_dock->GetChildren()->size(), 1u);
    EXPECT_TRUE(PanelShown());
    // A second press while it shows asks for no second dialog.
    Space();
    Frames(1);
    EXPECT_EQ(m_dock->GetChildren()->size(), 1u);

    Back();
    Frames(3);
    EXPECT_FALSE(Showing());
    EXPECT_EQ(m_dock->GetChildren()->size(), 0u);
    EXPECT_FALSE(PanelShown());

    // Shown again, by a new request.
    Space();
    Frames(2);
    EXPECT_TRUE(PanelShown());
    Back();
    Frames(3);
    EXPECT_FALSE(Showing());
    EXPECT_EQ(m_dock->GetChildren()->size(), 0u);
}

}  // namespace
}  // namespace Veltra::testing
