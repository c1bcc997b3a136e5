/*
 * Drives a menu bar through window messages, platform helpers and real X11 events, and checks what
 * its owner window receives. OwnerProc records commands and key presses in two globals, which
 * SetUp empties before each test. Keys that the bar takes turn up as commands, the others as keys,
 * so the two lists together show who handled a key. Messages sent with SendMessage are handled
 * before it returns, while X11 input arrives later and has to be pumped with PumpUntilCommands.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/clock.h"
#include "platform/system_shell.h"
#include "platform/testing/x11_input.h"
#include "platform/testing/xvfb.h"
#include "veltra/testing/Wait.h"

// Xlib's macros come after the test framework, which uses some of their names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

constexpr UINT kBarResource = 102;
constexpr UINT kLeft = 40000;
constexpr UINT kRight = 40001;

std::vector<MSG> g_commands;
std::vector<WPARAM> g_keys;

// Records a message and still passes it on to the default handling. A WM_KEYDOWN gets here when no
// bar in front of this procedure has taken it.
LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) g_commands.push_back({window, message, wParam, lParam, 0, {0, 0}});
    if (message == WM_KEYDOWN) g_keys.push_back(wParam);
    return DefWindowProc(window, message, wParam, lParam);
}

class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_commands.clear();
        g_keys.clear();
        // Button order counts: index 0 is the left button and index 1 the right, as
        // PressMenuBarButton and the strip's title use them.
        platform::SetMenuBarResource(kBarResource, {{kLeft, u"OK"}, {kRight, u"HELP"}});
        WNDCLASS wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = u"MenuBarOwner";
        // The result goes unchecked because the class may still be registered from an earlier
        // test; the assertion on the window below covers a real failure.
        RegisterClass(&wc);
        owner =
            CreateWindow(u"MenuBarOwner", u"owner", 0, 0, 0, 240, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
    }
    void TearDown() override {
        // A test may have destroyed the owner itself, as the first one does.
        if (IsWindow(owner)) DestroyWindow(owner);
    }

    // Returns null when the bar is refused, leaving the reason in GetLastError.
    HWND CreateBar(DWORD flags = SHCMBF_HIDESIPBUTTON) {
        SHMENUBARINFO info{sizeof(SHMENUBARINFO), owner, flags, kBarResource, nullptr, 0, 0, nullptr, 0};
        return SHCreateMenuBar(&info) ? info.hwndMB : nullptr;
    }

    // Returns the bar's own answer to the message, which the first test checks: 1 for a new text,
    // 0 for an empty one and -1 for a command that no button has.
    static LRESULT SetText(HWND bar, UINT command, const char16_t* text) {
        TBBUTTONINFO info{};
        info.cbSize = sizeof info;
        info.dwMask = TBIF_TEXT;
        info.pszText = const_cast<LPWSTR>(text);
        return SendMessage(bar, TB_SETBUTTONINFO, command, reinterpret_cast<LPARAM>(&info));
    }

    // Waits for commands posted to the owner and dispatches them.
    void PumpUntilCommands(size_t count) {
        // The messages are dispatched inside the condition, on the test's own thread, so OwnerProc
        // can fill g_commands between two checks. Reaching more than count also ends the wait, so
        // callers check the exact number afterwards.
        veltra::testing::WaitUntil(
            [count] {
                MSG msg;
                while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
                return g_commands.size() >= count;
            },
            std::chrono::milliseconds(5));
    }

    HWND owner = nullptr;
};

TEST_F(MenuBarTest, KeepsItsButtonTextsAndSendsTheOwnerTheirCommands) {
    HWND bar = CreateBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(SHFindMenuBar(owner), bar);
    auto buttons = platform::GetMenuBarButtons(bar);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].text, u"OK");
    EXPECT_EQ(buttons[1].command, kRight);

    EXPECT_EQ(SetText(bar, kLeft, u""), 0);
    EXPECT_EQ(SetText(bar, kRight, u"Menu"), 1);
    EXPECT_EQ(SetText(bar, 12345, u"nobody"), -1);
    buttons = platform::GetMenuBarButtons(bar);
    EXPECT_EQ(buttons[0].text, u"");
    EXPECT_EQ(buttons[1].text, u"Menu");

    // Room for two characters and the terminator, so "Menu" reads back as "Me".
    char16_t text[3] = {};
    TBBUTTONINFO read{sizeof(TBBUTTONINFO), TBIF_TEXT, 0, 0, 0, 0, 0, 0, text, 3};
    EXPECT_EQ(SendMessage(bar, TB_GETBUTTONINFO, kRight, reinterpret_cast<LPARAM>(&read)), 1);
    EXPECT_EQ(std::u16string(text), u"Me");  // cut to the caller's buffer

    ASSERT_TRUE(platform::PressMenuBarButton(bar, 1));
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(LOWORD(g_commands[0].wParam), kRight);
    EXPECT_EQ(HIWORD(g_commands[0].wParam), 0);
    EXPECT_EQ(g_commands[0].lParam, reinterpret_cast<LPARAM>(bar));
    // Index 2 is one past the last of the two buttons.
    EXPECT_FALSE(platform::PressMenuBarButton(bar, 2));

    // The soft keys reach the bar, not the owner's procedure; a repeat presses nothing.
    g_keys.clear();
    SendMessage(owner, WM_KEYDOWN, 0x70, 1);
    // Bit 30 of lParam says that the key was already down, which marks an automatic repeat.
    SendMessage(owner, WM_KEYDOWN, 0x70, 1 | (1 << 30));
    SendMessage(owner, WM_KEYUP, 0x70, 1);
    SendMessage(owner, WM_KEYDOWN, 0x71, 1);
    SendMessage(owner, WM_KEYDOWN, 'Q', 1);
    // One command came from PressMenuBarButton above, and one each from 0x70 and 0x71; the repeat
    // and the key release added none.
    ASSERT_EQ(g_commands.size(), 3u);
    EXPECT_EQ(LOWORD(g_commands[1].wParam), kLeft);
    EXPECT_EQ(LOWORD(g_commands[2].wParam), kRight);
    // 'Q' is no soft key, so it passes through the bar to the owner.
    EXPECT_EQ(g_keys, std::vector<WPARAM>{'Q'});

    // One bar an owner.
    EXPECT_EQ(CreateBar(), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    // Without its bar the owner gets its keys again.
    DestroyWindow(bar);
    SendMessage(owner, WM_KEYDOWN, 0x70, 1);
    EXPECT_EQ(g_commands.size(), 3u);
    EXPECT_EQ(g_keys, (std::vector<WPARAM>{'Q', 0x70}));

    // A procedure put in front of the bar's keeps reaching the owner's own
    // after the bar goes.
    bar = CreateBar();
    ASSERT_NE(bar, nullptr);
    // Static, because a lambda turned into a plain window procedure can't capture a local
    // variable.
    static WNDPROC s_inFront = nullptr;
    // With the bar alive, this is the procedure in front of the owner at that moment. The lambda
    // goes on calling it after the bar is destroyed, so it must still pass messages on to
    // OwnerProc then.
    s_inFront = reinterpret_cast<WNDPROC>(GetWindowLongPtr(owner, GWL_WNDPROC));
    SetWindowLongPtr(owner, GWL_WNDPROC,
                     reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                         return CallWindowProc(s_inFront, w, m, wp, lp);
                     }));
    DestroyWindow(bar);
    SendMessage(owner, WM_KEYDOWN, 'R', 1);
    EXPECT_EQ(g_keys.back(), static_cast<WPARAM>('R'));
    bar = CreateBar();
    ASSERT_NE(bar, nullptr);
    // The new bar works even with the lambda installed: 0x71 becomes the fourth command and 'R'
    // stays the last key recorded.
    SendMessage(owner, WM_KEYDOWN, 0x71, 1);
    EXPECT_EQ(g_commands.size(), 4u);
    EXPECT_EQ(g_keys.back(), static_cast<WPARAM>('R'));

    // The bar goes with its owner.
    DestroyWindow(owner);
    EXPECT_EQ(SHFindMenuBar(owner), nullptr);
    // The old handle must be harmless to use: no buttons, and no press succeeds.
    EXPECT_TRUE(platform::GetMenuBarButtons(bar).empty());
    EXPECT_FALSE(platform::PressMenuBarButton(bar, 0));
}

TEST_F(MenuBarTest, RefusesUnknownResourcesAndOwners) {
    // SetUp registers resource 102, so 999 names none.
    SHMENUBARINFO info{sizeof(SHMENUBARINFO), owner, 0, 999, nullptr, 0, 0, nullptr, 0};
    EXPECT_FALSE(SHCreateMenuBar(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(info.hwndMB, nullptr);

    // The same structure is used again, still with resource 999, so success here shows that the
    // flag skips the lookup.
    info.dwFlags = SHCMBF_EMPTYBAR;  // needs no resource
    ASSERT_TRUE(SHCreateMenuBar(&info));
    EXPECT_TRUE(platform::GetMenuBarButtons(info.hwndMB).empty());

    info.hwndParent = reinterpret_cast<HWND>(0x1234);
    EXPECT_FALSE(SHCreateMenuBar(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(SHCreateMenuBar(nullptr));
}

TEST_F(MenuBarTest, TheStripBelowTheOwnerTakesClicksAndSoftKeys) {
    VELTRA_ON_X11_SCREEN("640x480x24");
    // The strip starts where the owner ends: top 20 plus height 200 gives the 220 expected below,
    // and the width of 240 carries over.
    MoveWindow(owner, 10, 20, 240, 200, FALSE);
    HWND bar = CreateBar();
    ASSERT_NE(bar, nullptr);
    const Window strip = platform::GetMenuBarX11Window(bar);
    ASSERT_NE(strip, 0u);

    // A connection of the test's own, so it looks at the strip and sends it input as another X
    // client would.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display, strip, &attributes));
    EXPECT_EQ(attributes.y, 220);
    EXPECT_EQ(attributes.width, 240);

    // A click on the right half, then F1.
    XEvent click{};
    click.xbutton.type = ButtonPress;
    click.xbutton.display = display;
    click.xbutton.window = strip;
    click.xbutton.button = Button1;
    // The right half of the 240 wide strip starts at 120, so x 200 falls on the right button.
    click.xbutton.x = 200;
    click.xbutton.y = 10;
    click.xbutton.same_screen = True;
    ASSERT_TRUE(XSendEvent(display, strip, False, ButtonPressMask, &click));
    // Xlib buffers requests, so the click is flushed out before the key press is sent.
    XFlush(display);
    ASSERT_TRUE(platform::testing::SendKeyPress(display, strip, XK_F1));

    PumpUntilCommands(2);
    ASSERT_EQ(g_commands.size(), 2u);
    // The order shows which input made which command: the click on the right button came first,
    // the key for the left one second.
    EXPECT_EQ(LOWORD(g_commands[0].wParam), kRight);
    EXPECT_EQ(LOWORD(g_commands[1].wParam), kLeft);
    EXPECT_EQ(g_commands[1].lParam, reinterpret_cast<LPARAM>(bar));

    // The strip's title carries the texts for other processes to read, also
    // after changes that come faster than the strip redraws.
    const auto setText = [bar](UINT command, const char16_t* text) {
        TBBUTTONINFO info{};
        info.cbSize = sizeof info;
        info.dwMask = TBIF_TEXT;
        info.pszText = const_cast<LPWSTR>(text);
        SendMessage(bar, TB_SETBUTTONINFO, command, reinterpret_cast<LPARAM>(&info));
    };
    // Fetches the title again at each check and returns the last one seen, so that a failed
    // comparison prints what the strip really showed.
    const auto titleBecomes = [&](const std::string& wanted) {
        std::string title;
        veltra::testing::WaitUntil(
            [&] {
                char* name = nullptr;
                if (XFetchName(display, strip, &name) && name) {
                    title = name;
                    // XFetchName allocates the name, and the caller has to free it.
                    XFree(name);
                }
                return title == wanted;
            },
            std::chrono::milliseconds(10));
        return title;
    };
    setText(kLeft, u"Back");
    EXPECT_EQ(titleBecomes("Back | HELP"), "Back | HELP");
    // Three changes in a row with no wait between them: the title must end with the last text of
    // each button, so "Hide" may not remain.
    setText(kLeft, u"Mail");
    setText(kRight, u"Hide");
    setText(kRight, u"Menu");
    EXPECT_EQ(titleBecomes("Mail | Menu"), "Mail | Menu");

    DestroyWindow(bar);
    XCloseDisplay(display);
    // A destroyed bar has no strip, so its old handle gives 0.
    EXPECT_EQ(platform::GetMenuBarX11Window(bar), 0u);
}

}  // namespace
