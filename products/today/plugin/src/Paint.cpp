// Drawing the Today item: its background (the screen's watermark or the
// user's colour), the logo when it is shown, and the text of the item's state
// in the UI language.
#include <cmath>

#include "Plugin.h"
#include "platform/todaycmn.h"
#include "veltra/today/Languages.h"

namespace Veltra::Today {

namespace {

// Plugin.cpp keeps its own copy of this size for the item's height, so the two must change
// together.
constexpr int kLogoSize = 185;
constexpr int kLogoHalf = 92;
constexpr int kTextInset = 10;
constexpr COLORREF kLogoTransparent = RGB(0, 0, 0);
constexpr UINT kTextFormat = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX;

// Initial and Running fall to the default and show no text.
const char16_t* StateText(int32_t state, const LanguageRow& row) {
    switch (state) {
        case Waiting:
        case Ended:
            return row.tapText;
        case Launching:
            return row.launchingText;
        case Failed:
            return row.failureText;
        default:
            return u"";
    }
}

}  // namespace

// The logo: a blue disc in a light ring on black, the colour that is drawn
// transparent.
HBITMAP Plugin_LoadLogo() {
    BITMAPINFO info{};
    // The negative height makes the rows run from the top down, and at 32 bits a pixel a row has
    // no padding, so pixel (x, y) is at y * kLogoSize + x.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kLogoSize, -kLogoSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP logo = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!logo) return nullptr;
    auto* pixels = static_cast<uint32_t*>(bits);
    // The centre is (185 - 1) / 2 = 92. The middle of the left edge is 92 away, beyond the ring's
    // 90, so it stays black and is not drawn.
    const double centre = (kLogoSize - 1) / 2.0;
    for (int y = 0; y < kLogoSize; ++y) {
        for (int x = 0; x < kLogoSize; ++x) {
            const double distance = std::hypot(x - centre, y - centre);
            uint32_t pixel = 0;  // 0x00RRGGBB as the bitmap keeps it
            if (distance <= 70) {
                pixel = 0x2060D0;
            } else if (distance <= 90) {
                pixel = 0xD0E0F0;
            }
            pixels[y * kLogoSize + x] = pixel;
        }
    }
    // The caller owns the bitmap; OnDestroy deletes it.
    return logo;
}

void Plugin_PaintItem(HWND window, HDC dc) {
    PluginGlobals& g = Globals();
    RECT rect{};
    GetClientRect(window, &rect);
    COLORREF selectedColor;
    COLORREF normalColor;
    if (g.useTodayWatermark) {
        HWND parent = GetParent(window);
        TODAYDRAWWATERMARKINFO watermark{dc, rect, window};
        // The parent draws its watermark straight into this DC. A zero answer means it did not,
        // and the plain window colour fills the item instead.
        if (!SendMessage(parent, TODAYM_DRAWWATERMARK, 0, reinterpret_cast<LPARAM>(&watermark)))
            FillRect(dc, &rect, GetSysColorBrush(COLOR_WINDOW));
        selectedColor =
            static_cast<COLORREF>(SendMessage(parent, TODAYM_GETCOLOR, TODAYCOLOR_HIGHLIGHTEDTEXT, 0));
        normalColor = static_cast<COLORREF>(SendMessage(parent, TODAYM_GETCOLOR, TODAYCOLOR_TEXT, 0));
    } else {
        HBRUSH background = CreateSolidBrush(g.backgroundColor);
        FillRect(dc, &rect, background);
        DeleteObject(background);
        selectedColor = g.hilightTextColor;
        normalColor = g.normalTextColor;
    }
    rect.left += kTextInset;
    rect.right -= kTextInset;

    const char16_t* text = StateText(g.state, kLanguages[g.languageRow]);
    const int previousMode = SetBkMode(dc, TRANSPARENT);
    if (g.logo) {
        if (HDC picture = CreateCompatibleDC(dc)) {
            HGDIOBJ previous = SelectObject(picture, g.logo);
            const int x = (rect.right - rect.left) / 2 - kLogoHalf;
            // With a line height of 22, y is (44 + 185) / 2 = 114, so the text area starts at 114
            // + 185 = 299 and, after one more line, at 321.
            const int y = (2 * g.lineHeight + kLogoSize) / 2;
            TransparentImage(dc, x, y, kLogoSize, kLogoSize, picture, 0, 0, kLogoSize, kLogoSize,
                             kLogoTransparent);
            // The logo outlives this paint, so it is taken out of the memory DC before that is
            // deleted.
            if (previous) SelectObject(picture, previous);
            DeleteDC(picture);
            rect.top += y + kLogoSize;
        }
    }
    rect.top += g.lineHeight;
    // Bit 0 of the window's user data is the selection mark that TodayItemWndProc sets and clears.
    const bool selected = (GetWindowLongPtr(window, GWL_USERDATA) & 1) != 0;
    const COLORREF previousColor = SetTextColor(dc, selected ? selectedColor : normalColor);
    DrawTextW(dc, text, -1, &rect, kTextFormat);
    SetTextColor(dc, previousColor);
    SetBkMode(dc, previousMode);
}

}  // namespace Veltra::Today
