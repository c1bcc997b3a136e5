// What the icon thread and IconToImage share: the 32-bit surface an icon is
// drawn on and the drawing itself.
#pragma once

#include <cstdint>

#include "platform/gdi.h"
#include "platform/window.h"

namespace Veltra::Services::Launcher::detail {

// Bottom-up, 32 bits, BI_BITFIELDS with the 8-8-8 colour masks.
BITMAPINFO DescribeIconBitmap(int width, int height);

// Draws the icon's mask into the mask surface and its colours into the colour
// surface (both zeroed first) in one pass, then gives each colour pixel its
// alpha: 0 where the mask is set, 0xFF elsewhere. False when the icon could
// not be drawn.
bool DrawIconPixels(HICON icon, int width, int height, HBITMAP mask, uint32_t* maskBits, HBITMAP color,
                    uint32_t* colorBits);

}  // namespace Veltra::Services::Launcher::detail
