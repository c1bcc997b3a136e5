/*
 * Draws a shell icon into two bitmap sections, mask and colour, and turns the mask into the alpha
 * of the colour pixels. IconToImage makes temporary sections for one icon and returns an image
 * copied from them, while the icon thread calls the same detail functions on surfaces that it
 * keeps.
 */
#include <cstring>

#include "IconDrawing.h"
#include "platform/shell_icons.h"
#include "veltra/services/launcher/IconLoader.h"

namespace Veltra::Services::Launcher {

namespace detail {

namespace {

DWORD ImageSize(int width, int height) {
    // Rows are rounded to whole 4-byte units: for width 3, (96 + 31) >> 3 is 15, which the mask
    // cuts to 12 bytes, so height 2 gives 24.
    return static_cast<DWORD>((((width * 32 + 31) >> 3) & ~3) * height);
}

}  // namespace

BITMAPINFO DescribeIconBitmap(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_BITFIELDS,
                      ImageSize(width, height), 0,     0,      0, 0};
    const DWORD masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    std::memcpy(info.bmiColors, masks, sizeof masks);
    return info;
}

bool DrawIconPixels(HICON icon, int width, int height, HBITMAP mask, uint32_t* maskBits, HBITMAP color,
                    uint32_t* colorBits) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::memset(maskBits, 0, count * 4);
    std::memset(colorBits, 0, count * 4);
    const bool drawn = platform::DrawIconMaskAndColor(icon, width, height, mask, color);
    for (size_t i = 0; i < count; ++i) {
        // A colour of 0x00123456 stays as it is where the mask is set and becomes 0xFF123456 where
        // the mask is 0.
        colorBits[i] = (maskBits[i] & 0x00FFFFFF) ? colorBits[i] & 0x00FFFFFF : colorBits[i] | 0xFF000000;
    }
    return drawn;
}

}  // namespace detail

std::shared_ptr<nuvex::Image> IconToImage(HICON icon, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    // The icon is drawn straight into the sections: no device context is
    // needed, nor the screen's.
    const BITMAPINFO info = detail::DescribeIconBitmap(width, height);
    std::shared_ptr<nuvex::Image> image;
    uint32_t* maskBits = nullptr;
    uint32_t* colorBits = nullptr;
    HBITMAP mask =
        CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&maskBits), nullptr, 0);
    HBITMAP color = mask ? CreateDIBSection(nullptr, &info, DIB_RGB_COLORS,
                                            reinterpret_cast<void**>(&colorBits), nullptr, 0)
                         : nullptr;
    // The colour pixels are already a bottom-up 32-bit bitmap's rows: the
    // image copies them.
    if (mask && color && detail::DrawIconPixels(icon, width, height, mask, maskBits, color, colorBits)) {
        image = std::make_shared<nuvex::Image>();
        if (!image->LoadMemory(reinterpret_cast<unsigned char*>(colorBits), width, height, 32)) image.reset();
    }
    // Reached on success and failure alike; the sections can go because the image holds its own
    // copy.
    if (color) DeleteObject(color);
    if (mask) DeleteObject(mask);
    return image;
}

}  // namespace Veltra::Services::Launcher
