/*
 * Checks who may change the driver's mode and which hardware reports reach the window under each
 * mode. A real window receives the messages, which stay queued until a test drains them and
 * compares their order and packed values. The driver's record outlives a single test, so the
 * fixture resets it before and after each one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/navdriver.h"

namespace {

class NavDriver : public ::testing::Test {
protected:
    void SetUp() override {
        platform::NavDriverReset();
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = u"NavDriverTest";
        RegisterClass(&wc);
        m_window = CreateWindow(u"NavDriverTest", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        // The driver lets go of the window before it is destroyed, and the class is unregistered
        // last because that fails while a window of it exists.
        platform::NavDriverReset();
        DestroyWindow(m_window);
        UnregisterClass(u"NavDriverTest", nullptr);
    }

    // Removes the messages queued for this window and returns them in the order they were posted.
    std::vector<MSG> Posted() {
        std::vector<MSG> messages;
        MSG msg;
        while (PeekMessage(&msg, m_window, 0, 0, PM_REMOVE)) messages.push_back(msg);
        return messages;
    }

    HWND m_window = nullptr;
};

TEST_F(NavDriver, OnlyTheWindowThatOpenedItMaySetTheMode) {
    // Before any open, even a valid window is refused, and the mode reads as 0.
    EXPECT_FALSE(NTQNavSetMode(m_window, 0x60));
    EXPECT_EQ(NTQNavGetMode(m_window), 0u);
    EXPECT_FALSE(NTQNavOpen(nullptr, 1));

    ASSERT_TRUE(NTQNavOpen(m_window, 1));
    EXPECT_EQ(NTQNavGetMode(m_window), NTQNAV_MODE_ON);
    EXPECT_TRUE(NTQNavSetMode(m_window, 0xE0));
    EXPECT_EQ(NTQNavGetMode(m_window), 0xE0u);
    // The handle is just compared with the stored one, so an invented value will do. The refused
    // call must leave 0xE0 in place.
    EXPECT_FALSE(NTQNavSetMode(reinterpret_cast<HWND>(0x1234), 0x24));
    EXPECT_EQ(platform::NavDriverMode(), 0xE0u);
}

// The mode decides what the hardware reports; the encoding is the one the
// shell decodes.
TEST_F(NavDriver, ReportsWhatTheModeLetsThrough) {
    EXPECT_FALSE(platform::NavHardwareButton(true, 0x5B)) << "not open";
    ASSERT_TRUE(NTQNavOpen(m_window, 1));

    // Opening sets NTQNAV_MODE_ON alone, so slides and wheel steps are held back while the button
    // passes.
    EXPECT_FALSE(platform::NavHardwareSlide(NTQNAV_SLIDE_UP));
    EXPECT_FALSE(platform::NavHardwareWheel(true, 5, 4, 3, 18, false));
    EXPECT_TRUE(platform::NavHardwareButton(true, 0x5B));

    ASSERT_TRUE(NTQNavSetMode(m_window, NTQNAV_MODE_ON | NTQNAV_MODE_VERTICAL_SLIDE));
    EXPECT_TRUE(platform::NavHardwareSlide(NTQNAV_SLIDE_UP));
    // Only the vertical bit is on, so a left slide is refused although an up slide has just
    // passed.
    EXPECT_FALSE(platform::NavHardwareSlide(NTQNAV_SLIDE_LEFT));
    EXPECT_FALSE(platform::NavHardwareSlide(3)) << "no such direction";
    EXPECT_TRUE(platform::NavHardwareSlideEnd());

    ASSERT_TRUE(NTQNavSetMode(m_window, NTQNAV_MODE_ON | NTQNAV_MODE_WHEEL));
    EXPECT_TRUE(platform::NavHardwareWheel(true, 5, 4, 3, 18, false));
    EXPECT_TRUE(platform::NavHardwareWheel(false, 1, 2, 3, 0xFFFF, true));

    // The wheel bit without the on bit must silence even buttons, which need no bit of their own.
    ASSERT_TRUE(NTQNavSetMode(m_window, NTQNAV_MODE_WHEEL));
    EXPECT_FALSE(platform::NavHardwareButton(false, 0x5B)) << "the driver is off without its on bit";

    const std::vector<MSG> posted = Posted();
    // The five accepted reports are the only ones queued. The assertion is fatal because the lines
    // below index the vector.
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted[0].message, UINT(WM_NTQNAV_BUTTON));
    EXPECT_EQ(posted[0].wParam, 1u);
    EXPECT_EQ(posted[0].lParam, 0x5B);
    EXPECT_EQ(posted[1].message, UINT(WM_NTQNAV_SLIDE));
    // Direction 6, up, sits in bits 8 to 15.
    EXPECT_EQ(posted[1].wParam, 0x0600u);
    EXPECT_EQ(posted[2].message, UINT(WM_NTQNAV_SLIDE_END));
    EXPECT_EQ(posted[3].message, UINT(WM_NTQNAV_WHEEL));
    // Clockwise 0x08 in the high byte, speed 5 in the low one.
    EXPECT_EQ(posted[3].wParam, 0x0805u);
    EXPECT_EQ(posted[3].lParam, (18 << 16) | (3 << 8) | 4);
    EXPECT_EQ(posted[4].message, UINT(WM_NTQNAV_WHEEL_END));
    EXPECT_EQ(posted[4].wParam, 0x0901u);
    // Compared as 32 bits, so the sign or width of LPARAM does not matter when the total's top bit
    // is set: total 0xFFFF, current 3, start 2.
    EXPECT_EQ(static_cast<DWORD>(posted[4].lParam), 0xFFFF0302u);
}

}  // namespace
