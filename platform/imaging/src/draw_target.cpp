/*
 * Exposes the pixel memory and layout of the DIB section selected into a device context, leaving
 * the target untouched on failure.
 */
#include "draw_target.h"

#include "platform/gdi.h"

namespace platform::imaging {

bool FindDrawTarget(HDC dc, DrawTarget& target) {
    DIBSECTION section{};
    const HGDIOBJ selected = GetCurrentObject(dc, OBJ_BITMAP);
    // A device-dependent bitmap fills only the shorter BITMAP part, so the returned size gives it
    // away.
    if (!selected || GetObjectW(selected, sizeof section, &section) != static_cast<int>(sizeof section) ||
        !section.dsBm.bmBits)
        return false;
    target.bits = static_cast<uint8_t*>(section.dsBm.bmBits);
    target.width = section.dsBm.bmWidth;
    target.height = section.dsBm.bmHeight;
    target.stride = section.dsBm.bmWidthBytes;
    target.depth = section.dsBm.bmBitsPixel;
    target.topDown = section.dsBmih.biHeight < 0;
    target.green6 = section.dsBitfields[1] == 0x07E0;
    return true;
}

}  // namespace platform::imaging
