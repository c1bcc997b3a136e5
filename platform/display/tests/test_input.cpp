// X11 input to window messages, under a real X server (Xvfb when the test has
// no display).
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/testing/xvfb.h"
#include "support/x11_window.h"
#include "veltra/testing/Wait.h"

namespace {

// Input comes when the X server and the input thread get to it: only a hung
// test waits this long.
constexpr DWORD kWaitMs = veltra::testing::kHangBoundMilliseconds;

// x goes into the low word and y into the high word, as mouse messages carry them: (10, 20)
// becomes 0x0014000A.
LPARAM Point(int x, int y) {
    return MAKELPARAM(x, y);
}

// The voluntary context switches of the process's thread of that name so far;
// -1 when there is no such thread.
long VoluntarySwitches(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        // Linux cuts thread names to 15 characters, so a longer name passed in would never match.
        if (comm != name) continue;
        std::ifstream status(task.path() / "status");
        // The match has to be at the start of the line, because the line for nonvoluntary switches
        // contains the same text further in.
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

// A window of the test thread with an X11 window surface.
class X11Input : public ::testing::Test {
protected:
    void SetUp() override {
        switch (platform::testing::RunUnderX11("320x240x24")) {
            case platform::testing::X11Run::Unavailable:
                // The skip returns from SetUp, so control does not fall into the next case.
                GTEST_SKIP() << "no display and no xvfb-run";
            case platform::testing::X11Run::Done:
                // Returning from SetUp does not keep GoogleTest from running the test body, so
                // each test checks this flag first and leaves.
                m_ranElsewhere = true;
                return;
            case platform::testing::X11Run::Here:
                break;
        }
        // The fixture is set up anew for each test but the window class belongs to the process, so
        // it is registered only once.
        static const bool registered = [] {
            WNDCLASS cls{};
            cls.lpfnWndProc = DefWindowProc;
            cls.lpszClassName = u"InputTestWindow";
            return RegisterClass(&cls) != 0;
        }();
        ASSERT_TRUE(registered);
        m_window = CreateWindow(u"InputTestWindow", u"Input", WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_display = platform::egl::eglGetDisplay(m_window);
        ASSERT_TRUE(eglInitialize(m_display, nullptr, nullptr));
        // Any window configuration will do: these tests draw nothing and make no context, they
        // only need the surface's X11 window.
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        ASSERT_TRUE(platform::egl::eglChooseConfig(m_display, attributes, &config, 1, &count));
        ASSERT_EQ(count, 1);
        m_surface = platform::egl::eglCreateWindowSurface(m_display, config, m_window, nullptr);
        ASSERT_NE(m_surface, EGL_NO_SURFACE);
        m_x11Window = platform::GetSurfaceX11Window(m_surface);
        ASSERT_NE(m_x11Window, 0u);
        m_x11 = platform::GetX11Display();
    }

    void TearDown() override {
        // TearDown also runs after a skip or a failure halfway through SetUp, so each handle is
        // checked before use. The surface goes before the display and the window it was made from.
        if (m_surface != EGL_NO_SURFACE) platform::egl::eglDestroySurface(m_display, m_surface);
        if (m_display != EGL_NO_DISPLAY) eglTerminate(m_display);
        if (m_window) DestroyWindow(m_window);
    }

    // The next `count` messages of the range, waiting at most kWaitMs for them.
    std::vector<MSG> Take(size_t count, UINT first, UINT last) {
        std::vector<MSG> taken;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        // At the limit this returns what it has, so callers compare the size before they index the
        // result.
        while (taken.size() < count && std::chrono::steady_clock::now() < limit) {
            MSG msg;
            // PeekMessage reads the calling thread's queue, so this must run on the thread that
            // made the window. Input messages outside the range stay queued.
            if (PeekMessage(&msg, nullptr, first, last, PM_REMOVE)) {
                taken.push_back(msg);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return taken;
    }

    bool m_ranElsewhere = false;
    HWND m_window = nullptr;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLSurface m_surface = EGL_NO_SURFACE;
    // Zero until SetUp has found the surface's X11 window.
    unsigned long m_x11Window = 0;
    // The platform's own X11 connection, borrowed for sending events and not closed here.
    void* m_x11 = nullptr;
};

TEST_F(X11Input, PointerBecomesMouseMessagesThatWakeAWaitingThread) {
    if (m_ranElsewhere) return;
    // Taken before the input thread starts, since inside the lambda the call would name that
    // thread instead.
    const DWORD self = GetCurrentThreadId();
    std::thread input([&] {
        // The press comes while the window's thread sleeps in GetMessage.
        ASSERT_TRUE(platform::WaitUntilThreadWaitsForMessages(self, kWaitMs));
        EXPECT_TRUE(SendX11Pointer(m_x11, m_x11Window, X11Pointer::Press, 10, 20, false));
        EXPECT_TRUE(SendX11Pointer(m_x11, m_x11Window, X11Pointer::Motion, 15, 25, true));
        EXPECT_TRUE(SendX11Pointer(m_x11, m_x11Window, X11Pointer::Release, 17, 26, true));
        EXPECT_TRUE(SendX11Pointer(m_x11, m_x11Window, X11Pointer::Motion, 30, 40, false));
    });
    MSG msg;
    // GetMessage blocks, which is the state the other thread waits for before it sends the press.
    // The wake-up is thus part of what is tested.
    ASSERT_GT(GetMessage(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST), 0);
    // The join ensures that the four events have been sent before the rest are collected.
    input.join();
    std::vector<MSG> messages{msg};
    for (const MSG& next : Take(3, WM_MOUSEFIRST, WM_MOUSELAST)) messages.push_back(next);
    struct Expected {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // Windows gives the buttons as they are after the event, X as they were before it. The press,
    // sent with no button in its state, must therefore arrive with MK_LBUTTON, and the release,
    // sent with the button held, must arrive with 0.
    const Expected expected[] = {{WM_LBUTTONDOWN, MK_LBUTTON, Point(10, 20)},
                                 {WM_MOUSEMOVE, MK_LBUTTON, Point(15, 25)},
                                 {WM_LBUTTONUP, 0, Point(17, 26)},
                                 {WM_MOUSEMOVE, 0, Point(30, 40)}};
    ASSERT_EQ(messages.size(), std::size(expected));
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].hwnd, m_window) << i;
        EXPECT_EQ(messages[i].message, expected[i].message) << i;
        EXPECT_EQ(messages[i].wParam, expected[i].wParam) << i;
        EXPECT_EQ(messages[i].lParam, expected[i].lParam) << i;
    }
}

// While the window holds the mouse capture its X11 window holds the pointer,
// so that a release outside still comes to it.
TEST_F(X11Input, TheMouseCaptureGrabsThePointer) {
    if (m_ranElsewhere) return;
    // Checked first, so that the refusal after SetCapture can only come from the capture.
    EXPECT_TRUE(PointerFreeForAnotherClient(m_x11));
    SetCapture(m_window);
    EXPECT_FALSE(PointerFreeForAnotherClient(m_x11));
    ReleaseCapture();
    EXPECT_TRUE(PointerFreeForAnotherClient(m_x11));
    SetCapture(m_window);
    // The window is destroyed with the capture still held and no ReleaseCapture, and the pointer
    // must be let go all the same.
    DestroyWindow(m_window);
    // Keeps TearDown from destroying the window a second time.
    m_window = nullptr;
    EXPECT_TRUE(PointerFreeForAnotherClient(m_x11));
}

TEST_F(X11Input, KeysBecomeVirtualKeys) {
    if (m_ranElsewhere) return;
    struct Case {
        unsigned long keysym;
        bool shift;
        WPARAM key;
    };
    // Letters give the capital's code with or without Shift, so XK_a and XK_q become 'A' and 'Q'.
    // The bracket and the backslash are expected as their own characters.
    const Case cases[] = {
        {XK_a, false, 'A'},
        {XK_q, true, 'Q'},
        {XK_z, false, 'Z'},
        {XK_0, false, '0'},
        {XK_7, false, '7'},
        {XK_Return, false, VK_RETURN},
        {XK_Escape, false, VK_ESCAPE},
        {XK_space, false, VK_SPACE},
        {XK_BackSpace, false, VK_BACK},
        {XK_Left, false, VK_LEFT},
        {XK_Up, false, VK_UP},
        {XK_Right, false, VK_RIGHT},
        {XK_Down, false, VK_DOWN},
        {XK_F1, false, VK_F1},
        {XK_F4, false, VK_F4},
        {XK_bracketleft, false, '['},
        {XK_backslash, false, '\\'},
        {XK_KP_5, false, VK_NUMPAD0 + 5},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SendX11Key(m_x11, m_x11Window, true, c.keysym, c.shift)) << c.keysym;
        ASSERT_TRUE(SendX11Key(m_x11, m_x11Window, false, c.keysym, c.shift)) << c.keysym;
        // WM_KEYDOWN and WM_KEYUP are neighbouring numbers, so the range holds just these two.
        // Taking both here leaves nothing behind for the next key.
        const std::vector<MSG> messages = Take(2, WM_KEYDOWN, WM_KEYUP);
        ASSERT_EQ(messages.size(), 2u) << c.keysym;
        EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_KEYDOWN)) << c.keysym;
        EXPECT_EQ(messages[0].wParam, c.key) << c.keysym;
        // The mask keeps the repeat count in the low 16 bits, bit 30 for "was down before" and bit
        // 31 for "going up". It drops the scan code, which depends on the keyboard.
        EXPECT_EQ(messages[0].lParam & 0xC000FFFF, 1) << "a first press: count 1, not down before";
        EXPECT_EQ(messages[1].message, static_cast<UINT>(WM_KEYUP)) << c.keysym;
        EXPECT_EQ(messages[1].wParam, c.key) << c.keysym;
        EXPECT_EQ(messages[1].lParam & 0xC000FFFF, 0xC0000001) << "a release: down before, going up";
    }
}

TEST_F(X11Input, AHeldKeyRepeatsAndTranslatesToCharacters) {
    if (m_ranElsewhere) return;
    ASSERT_TRUE(SendX11Key(m_x11, m_x11Window, true, XK_a, false));
    // A second press with no release between is how a held key repeats.
    ASSERT_TRUE(SendX11Key(m_x11, m_x11Window, true, XK_a, false));
    ASSERT_TRUE(SendX11Key(m_x11, m_x11Window, false, XK_a, false));
    std::vector<MSG> seen;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Two presses with a character each and one release make five messages.
    while (seen.size() < 5 && std::chrono::steady_clock::now() < limit) {
        MSG msg;
        if (!PeekMessage(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // This posts the WM_CHAR for a key press. It has to run before the next message is taken,
        // or the character would not come straight after its own press as the order below
        // requires.
        TranslateMessage(&msg);
        seen.push_back(msg);
    }
    ASSERT_EQ(seen.size(), 5u);
    const UINT order[] = {WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR, WM_KEYUP};
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].message, order[i]) << i;
    EXPECT_EQ(seen[1].wParam, static_cast<WPARAM>('a'));
    // Bit 30 tells whether the key was already down: clear for the first press, set for the
    // second.
    EXPECT_EQ(seen[0].lParam & 0x40000000, 0);
    EXPECT_EQ(seen[2].lParam & 0x40000000, 0x40000000) << "the repeat has the repeat bit";
    EXPECT_EQ(seen[3].lParam & 0x40000000, 0x40000000) << "so has its character";
}

TEST_F(X11Input, WindowManagersCloseBecomesWMClose) {
    if (m_ranElsewhere) return;
    ASSERT_TRUE(SendX11Close(m_x11, m_x11Window));
    // The message is taken but not dispatched, because DefWindowProc would answer WM_CLOSE by
    // destroying the window that TearDown still has to clean up.
    const std::vector<MSG> messages = Take(1, WM_CLOSE, WM_CLOSE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].hwnd, m_window);
}

// With no input coming the input thread sleeps: it wakes for events, not to
// look for them.
TEST_F(X11Input, TheInputThreadSleepsWhileNoInputComes) {
    if (m_ranElsewhere) return;
    // Whatever the window's making brought is read once a later key is.
    ASSERT_TRUE(SendX11Key(m_x11, m_x11Window, true, XK_a, false));
    ASSERT_TRUE(SendX11Key(m_x11, m_x11Window, false, XK_a, false));
    // Events arrive in order, so once this key pair is here, what came before it has been handled
    // and cannot wake the thread during the measurement.
    ASSERT_EQ(Take(2, WM_KEYDOWN, WM_KEYUP).size(), 2u);
    const long before = VoluntarySwitches("x11-input");
    ASSERT_GE(before, 0) << "the input thread goes by its name";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A thread that blocks adds a voluntary switch each time. One that looked for input every 10
    // ms would add about 30 in 300 ms, while a sleeping one stays near 0; two are allowed for
    // stray wake-ups.
    EXPECT_LE(VoluntarySwitches("x11-input") - before, 2);
}

}  // namespace
