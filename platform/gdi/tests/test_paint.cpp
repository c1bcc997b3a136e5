/*
 * Tests drawing through the public GDI calls by reading back pixels, metrics and return values.
 * Canvas gives a test a memory context whose pixels it can set and inspect directly; the window
 * test reads its pixels through ReadWindowPixels instead. Expected pixels are written as
 * 0x00RRGGBB, the reverse byte order of a COLORREF.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/device.h"
#include "platform/gdi.h"

namespace {

// A 32-bit top-down bitmap in a memory context.
struct Canvas {
    Canvas(int width, int height) : width(width), height(height) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        // The negative height makes the bitmap top-down, so bits[0] is the top left pixel and At
        // can index rows from the top.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        SelectObject(dc, bitmap);
    }
    // The context goes first, because a bitmap still selected into one cannot be deleted. The
    // pixels belong to the bitmap, so bits is invalid after this.
    ~Canvas() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // Rows of 32-bit pixels have no padding, so the width is the stride. The mask drops the top
    // byte, which holds no colour.
    uint32_t At(int x, int y) const { return bits[y * width + x] & 0xFFFFFF; }

    int width;
    int height;
    HDC dc;
    HBITMAP bitmap;
    uint32_t* bits = nullptr;
};

TEST(Paint, ATransparentBlitLeavesTheTransparentColourOutAndScales) {
    Canvas picture(2, 2);
    picture.bits[0] = 0x000000;  // transparent
    picture.bits[1] = 0xFF0000;
    picture.bits[2] = 0x00FF00;
    picture.bits[3] = 0x0000FF;
    Canvas target(6, 4);
    RECT all{0, 0, 6, 4};
    // Grey differs from all four picture colours, so a pixel that is still grey was not written.
    HBRUSH grey = CreateSolidBrush(RGB(0x80, 0x80, 0x80));
    FillRect(target.dc, &all, grey);
    DeleteObject(grey);

    // The 2 by 2 picture fills columns 1 to 4 and rows 0 to 3, two target pixels per source pixel
    // each way. Target (3, 0) therefore comes from source column (3 - 1) / 2 = 1 and is red, and
    // (4, 3) comes from (1, 1) and is blue. Column 5 lies just past the right edge.
    ASSERT_TRUE(TransparentImage(target.dc, 1, 0, 4, 4, picture.dc, 0, 0, 2, 2, RGB(0, 0, 0)));
    EXPECT_EQ(target.At(0, 0), 0x808080u);  // left of the blit
    EXPECT_EQ(target.At(1, 0), 0x808080u);  // the transparent quarter, twice as large
    EXPECT_EQ(target.At(2, 1), 0x808080u);
    EXPECT_EQ(target.At(3, 0), 0xFF0000u);
    EXPECT_EQ(target.At(4, 1), 0xFF0000u);
    EXPECT_EQ(target.At(1, 2), 0x00FF00u);
    EXPECT_EQ(target.At(4, 3), 0x0000FFu);
    EXPECT_EQ(target.At(5, 3), 0x808080u);
    // A target width of zero must be refused.
    EXPECT_FALSE(TransparentImage(target.dc, 0, 0, 0, 4, picture.dc, 0, 0, 2, 2, 0));
}

TEST(Paint, TheScreenReportsItsSizeAndItsFontsMetrics) {
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 480);
    EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 640);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
    TEXTMETRIC metrics{};
    ASSERT_TRUE(GetTextMetrics(screen, &metrics));
    EXPECT_EQ(metrics.tmHeight, metrics.tmAscent + metrics.tmDescent);
    EXPECT_GT(metrics.tmHeight, 10);
    // The height is the line height DrawTextW uses.
    RECT rect{0, 0, 400, 0};
    // DT_CALCRECT measures without drawing, and one line without alignment flags returns exactly
    // the line height.
    EXPECT_EQ(DrawTextW(screen, u"Ag", -1, &rect, DT_CALCRECT), metrics.tmHeight);
    ReleaseDC(nullptr, screen);

    // A memory context is expected to report the size and depth of its selected bitmap, not those
    // of the screen.
    Canvas memory(30, 20);
    EXPECT_EQ(GetDeviceCaps(memory.dc, HORZRES), 30);
    EXPECT_EQ(GetDeviceCaps(memory.dc, VERTRES), 20);
    EXPECT_EQ(GetDeviceCaps(memory.dc, BITSPIXEL), 32);
}

TEST(Paint, AWindowKeepsWhatItsPaintingDrew) {
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message != WM_PAINT) return DefWindowProc(window, message, wParam, lParam);
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(window, &paint);
        // The system brush is shared and is not deleted here. The pixels expected below are the
        // default highlight colour, so a different stored colour would change the result.
        FillRect(dc, &paint.rcPaint, GetSysColorBrush(COLOR_HIGHLIGHT));
        EndPaint(window, &paint);
        return 0;
    };
    windowClass.lpszClassName = u"Painted";
    RegisterClass(&windowClass);
    HWND window = CreateWindowEx(0, u"Painted", u"", 0, 0, 0, 12, 7, nullptr, nullptr, nullptr, nullptr);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Before the first painting there are no pixels to read, so the call must fail.
    EXPECT_FALSE(platform::gdi::ReadWindowPixels(window, &width, &height, pixels));

    // UpdateWindow sends WM_PAINT only if the window has an update region, so the invalidation has
    // to come first.
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));  // painting validated it
    ASSERT_TRUE(platform::gdi::ReadWindowPixels(window, &width, &height, pixels));
    EXPECT_EQ(width, 12);
    EXPECT_EQ(height, 7);
    // 0x00RRGGBB of RGB(0, 0, 128).
    EXPECT_EQ(pixels, std::vector<uint32_t>(12 * 7, 0x000080u));
    DestroyWindow(window);
    // The kept pixels must go away with the window.
    EXPECT_FALSE(platform::gdi::ReadWindowPixels(window, &width, &height, pixels));
}

TEST(Paint, DisplayEscapesAreRecordedAndAnsweredAsNotImplemented) {
    platform::ScopedDeviceRoot root;
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(ExtEscape(screen, 100025, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(ExtEscape(screen, 7, 0, nullptr, 0, nullptr), 0);
    // The comparison is exact, so the record must hold just these two codes, in call order.
    EXPECT_EQ(platform::gdi::DisplayEscapes(), (std::vector<int>{100025, 7}));
    // A null context is an error, -1, as distinct from the 0 for an escape that is not
    // implemented.
    EXPECT_EQ(ExtEscape(nullptr, 1, 0, nullptr, 0, nullptr), -1);
    ReleaseDC(nullptr, screen);
}

}  // namespace
