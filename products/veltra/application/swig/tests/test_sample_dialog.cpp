// The sample home screen's dialog, started the way the program starts the
// shell (every state gets the modules and "_application"): the first page
// shows it on the Space key, and the Back key closes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "nuvex/swig/EngineModule.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/utf.h"
#include "support/AppFixture.h"
#include "veltra/DialogManager.h"
#include "veltra/MainWindow.h"
#include "veltra/ScriptModules.h"
#include "veltra/ShellState.h"

namespace Veltra::testing {
namespace {

class SampleDialog : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        namespace fs = std::filesystem;
        const fs::path source(VELTRA_SAMPLE_DIR);
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            if (!entry.is_regular_file() || entry.path().extension() == ".py") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            std::u16string device =
                u"\\Windows\\" + platform::Utf8ToUtf16(fs::relative(entry.path(), source).string());
            for (auto& unit : device)
                if (unit == u'/') unit = u'\\';
            ASSERT_TRUE(platform::WriteDeviceFile(device, bytes.str()));
        }
        static const bool registered = [] {
            WNDCLASS cls{};
            cls.lpfnWndProc = &WndProc;
            cls.lpszClassName = u"VeltraSampleDialog";
            return RegisterClass(&cls) != 0;
        }();
        ASSERT_TRUE(registered);
        DestroyWindow(m_hWnd);
        m_hWnd = CreateWindow(u"VeltraSampleDialog", u"Start", WS_VISIBLE, 0, 52, 480, 536, nullptr, nullptr,
                              nullptr, nullptr);
        GetShellState().mainWindow = m_hWnd;
        Application::SetScriptStateHook([](lua_State* L) {
            const int top = lua_gettop(L);
            lua_getglobal(L, "Vector3");
            if (lua_isnil(L, -1)) luaopen_nuvex(L);
            lua_settop(L, top);
            RegisterShellScriptState(L);
        });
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
