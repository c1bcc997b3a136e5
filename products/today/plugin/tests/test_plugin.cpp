/*
 * Checks the item from the outside: the picture it paints in each phase, its answers to selection
 * keys and taps, and the registry values it reads and writes. Expected() draws a reference picture
 * with the same GDI calls a painter would use, and ExpectDrawn compares it pixel by pixel with
 * what the host hands back. The tests write their settings first, since the item is created by
 * LoadItem and starts its work at Boot, then poll for a state because the shell runs in another
 * process. The last tests cover closing the shell through StopSign and through unloading.
 */
#include <cstring>

#include "platform/gdi.h"
#include "support/TodayFixture.h"

namespace {

using namespace Veltra::Today::testing;
using platform::today::kHighlightedTextColor;
using platform::today::kTextColor;
using platform::today::kWatermarkColor;

constexpr char16_t kTapText[] = u"Tap here to launch Palmora™ 3D";
constexpr char16_t kLaunchingText[] = u"Launching Palmora™ 3D...";
constexpr char16_t kFailureText[] = u"Unable to start Palmora™ 3D, tap here to try again.";

// The line height the item takes from the screen's font.
int LineHeight() {
    // The item's height and the top of its text both derive from this value, so the 6 added pixels
    // have to agree with the item's own. With a tmHeight of 14 it returns 20: ExpectDrawn then
    // wants an item 80 pixels high, and Expected() starts the text at y = 20.
    HDC screen = GetDC(nullptr);
    TEXTMETRIC metrics{};
    GetTextMetrics(screen, &metrics);
    ReleaseDC(nullptr, screen);
    return metrics.tmHeight + 6;
}

// The item as it should look: the background, and the text one line below
// the top, 10 pixels in from each side, centred and wrapped.
std::vector<uint32_t> Expected(int width, int height, COLORREF background, COLORREF color,
                               const char16_t* text) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height stores the rows from the top down, so pixel (x, y) lands at y * width +
    // x in the copied vector. At 32 bits a pixel the rows need no padding, which lets one memcpy
    // take them all.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc, bitmap);
    RECT all{0, 0, width, height};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    // In the default opaque mode DrawTextW would fill the cells behind the letters with the
    // context's own background colour and spoil the brush's fill.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    RECT rect{10, LineHeight(), width - 10, height};
    DrawTextW(dc, text, -1, &rect, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    std::memcpy(pixels.data(), bits, pixels.size() * 4);
    // The top byte of a BI_RGB pixel is not colour. Masking it turns 0xFF102030 into 0x00102030,
    // so the comparison rests on red, green and blue alone.
    for (uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
    // The context goes first because a bitmap cannot be deleted while it is selected into one. The
    // pixels were copied before that, since bits points into the bitmap's own memory.
    DeleteDC(dc);
    DeleteObject(bitmap);
    return pixels;
}

class Plugin : public TodayFixture {
protected:
    // The item painted now matches the text in the colours.
    void ExpectDrawn(COLORREF background, COLORREF color, const char16_t* text) {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        // A failed ASSERT here returns from this helper and not from the test that called it,
        // which goes on with its next step.
        ASSERT_TRUE(Host().Paint(&width, &height, pixels));
        EXPECT_EQ(width, 480);
        EXPECT_EQ(height, 4 * LineHeight());
        EXPECT_TRUE(pixels == Expected(width, height, background, color, text))
            << "state " << Host().State() << ", expected \"" << platform::Utf16ToUtf8(text) << "\"";
    }
};

TEST_F(Plugin, EachStateDrawsItsTextOnTheScreensWatermark) {
    UseShell({"--no-window", "--exit-after", "30000"});
    // With automatic starts off the item stops at Waiting after the boot, so the start counted at
    // the end can be put down to the tap.
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"AutoLaunchToday", 0);
    ASSERT_TRUE(Host().LoadItem());
    EXPECT_EQ(Host().State(), Initial);
    EXPECT_FALSE(Host().ItemVisible());
    ExpectDrawn(kWatermarkColor, kTextColor, u"");

    ASSERT_TRUE(Host().Boot());
    ASSERT_TRUE(WaitForState(Waiting)) << m_debug.Text();
    EXPECT_TRUE(WaitFor([&] { return Host().ItemVisible(); }, kProgramWait));
    EXPECT_EQ(ShellStarts(), 0);
    ExpectDrawn(kWatermarkColor, kTextColor, kTapText);
    EXPECT_EQ(Host().Select(VK_LEFT), 0);
    EXPECT_EQ(Host().Select(VK_DOWN), 1);
    ExpectDrawn(kWatermarkColor, kHighlightedTextColor, kTapText);
    EXPECT_TRUE(Host().LoseSelection());

    // A tap starts the shell; it never shows its window.
    ASSERT_TRUE(Host().Tap());
    // The item posts its claim on the selection to the screen.
    EXPECT_TRUE(WaitFor([&] { return Host().TookSelectionCount() == 1; }, kProgramWait));
    ASSERT_TRUE(WaitForState(Launching)) << m_debug.Text();
    // The tap has claimed the selection, yet the launching text is expected in the normal colour,
    // unlike the highlighted tap text above.
    ExpectDrawn(kWatermarkColor, kTextColor, kLaunchingText);
    // A tap while launching changes nothing.
    ASSERT_TRUE(Host().Tap());
    EXPECT_EQ(Host().State(), Launching);
    ASSERT_TRUE(WaitForState(Failed)) << m_debug.Text();
    ExpectDrawn(kWatermarkColor, kTextColor, kFailureText);
    EXPECT_EQ(ShellStarts(), 1);
}

TEST_F(Plugin, WithoutTheWatermarkTheItemDrawsInTheUsersColours) {
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"AutoLaunchToday", 0);
    // These values are in place before the item is loaded, so the test does not depend on the item
    // noticing a later change.
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"UseTodayWatermark", 0);
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"BackGroundColor", RGB(0, 0, 128));
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"NormalTextColor", RGB(0, 255, 0));
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"HilightTextColor", RGB(255, 0, 255));
    LoadAndBoot(Waiting);
    ExpectDrawn(RGB(0, 0, 128), RGB(0, 255, 0), kTapText);
    Host().Select(VK_UP);
    ExpectDrawn(RGB(0, 0, 128), RGB(255, 0, 255), kTapText);
}

TEST_F(Plugin, AScreenWithoutAWatermarkGetsTheWindowColour) {
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"AutoLaunchToday", 0);
    platform::today::HostOptions options;
    options.watermark = false;
    // Host() uses its options only when it creates the host thread. This call therefore has to
    // come before LoadAndBoot, whose own Host() calls get the same host back.
    Host(options);
    LoadAndBoot(Waiting);
    ExpectDrawn(GetSysColor(COLOR_WINDOW), kTextColor, kTapText);
}

TEST_F(Plugin, TheItemSwitchesEveryOtherTodayItemOff) {
    const std::u16string items = platform::today::kItemsKey;
    WriteDWORD(HKEY_LOCAL_MACHINE, (items + u"\\Calendar").c_str(), u"Enabled", 1);
    WriteDWORD(HKEY_LOCAL_MACHINE, (items + u"\\Tasks").c_str(), u"Enabled", 0);
    WriteDWORD(HKEY_LOCAL_MACHINE, (items + u"\\Palmora 3D").c_str(), u"Enabled", 1);
    WriteDWORD(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Today", u"Date", 1);
    // Loading alone switches the others off; no boot is needed. Calendar and Date go from 1 to 0,
    // Tasks stays 0 and the item's own entry keeps its 1. A value that is missing would read as
    // 0xDEAD and fail these checks as well.
    ASSERT_TRUE(Host().LoadItem());
    EXPECT_EQ(ReadDWORD(HKEY_LOCAL_MACHINE, (items + u"\\Calendar").c_str(), u"Enabled"), 0u);
    EXPECT_EQ(ReadDWORD(HKEY_LOCAL_MACHINE, (items + u"\\Tasks").c_str(), u"Enabled"), 0u);
    EXPECT_EQ(ReadDWORD(HKEY_LOCAL_MACHINE, (items + u"\\Palmora 3D").c_str(), u"Enabled"), 1u);
    EXPECT_EQ(ReadDWORD(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Today", u"Date"), 0u);
    EXPECT_EQ(ReadDWORD(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Shell\\Keys\\40C3", u"Flags"), 4u);
    // The screen is told to reload its items, once.
    EXPECT_TRUE(WaitFor([&] { return Host().SettingChangeCount() == 1; }, kProgramWait));
    EXPECT_EQ(Host().ItemHeight(), 4 * LineHeight());
    EXPECT_EQ(Host().RefreshCache(), 0);
}

TEST_F(Plugin, StopSignClosesTheShellAndHoldsItBackUntilCleared) {
    LoadAndBoot(Running);
    EXPECT_EQ(ShellStarts(), 1);
    // A tap while it runs changes nothing.
    ASSERT_TRUE(Host().Tap());
    EXPECT_EQ(Host().State(), Running);

    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"StopSign", 1);
    ASSERT_TRUE(WaitForLog("close accepted")) << ShellLog();
    ASSERT_TRUE(WaitForState(Failed)) << m_debug.Text();
    // While StopSign is set even a tap must not start the shell. The pause gives a wrong start
    // time to show up in the count. Clearing the value below brings the second start without
    // another tap.
    ASSERT_TRUE(Host().Tap());
    Sleep(1500);
    EXPECT_EQ(ShellStarts(), 1);
    EXPECT_EQ(Host().State(), Failed);

    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"StopSign", 0);
    ASSERT_TRUE(WaitForState(Running)) << m_debug.Text();
    EXPECT_EQ(ShellStarts(), 2);
}

TEST_F(Plugin, AnotherWriteOfStopSignOffLeavesARunningShellAlone) {
    LoadAndBoot(Running);
    // The 3 is a marker: another automatic start inside the window would count it up to 4, and a
    // newly opened window would reset it to 0. Finding 3 at the end shows that neither took place.
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter", 3);
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"StopSign", 0);
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    Sleep(500);
    EXPECT_EQ(Host().State(), Running);
    EXPECT_EQ(ShellStarts(), 1);
    EXPECT_EQ(ReadDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter"), 3u);
    EXPECT_EQ(ShellLog().find("close"), std::string::npos) << ShellLog();
}

TEST_F(Plugin, UnloadingASwitchedOffItemClosesTheShell) {
    LoadAndBoot(Running);
    // Opened while the window still exists, because OpenShell finds the process through it. The
    // handle stays usable after the window has gone and lets the test wait for the process to end.
    HANDLE shell = OpenShell();
    ASSERT_NE(shell, nullptr);
    WriteDWORD(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Today\\Items\\Palmora 3D", u"Enabled", 0);
    ASSERT_TRUE(Host().UnloadItem());
    EXPECT_EQ(WaitForSingleObject(shell, kProgramWaitMs), WAIT_OBJECT_0);
    EXPECT_NE(ShellLog().find("close accepted"), std::string::npos) << ShellLog();
    // The item's end cleared LastLaunch, so the next start is not held back.
    EXPECT_EQ(ReadLastLaunch(), 0);
    CloseHandle(shell);
}

TEST_F(Plugin, UnloadingAnEnabledItemLeavesTheShellRunning) {
    LoadAndBoot(Running);
    HANDLE shell = OpenShell();
    ASSERT_TRUE(Host().UnloadItem());
    // Here the time-out is the wanted result: the process is still running half a second after the
    // unload. TearDown ends it later.
    EXPECT_EQ(WaitForSingleObject(shell, 500), WAIT_TIMEOUT);
    CloseHandle(shell);
}

}  // namespace
