// The pixels of the bitmap selected into a device context, for drawing a
// picture into it. Apart from the FreeImage sources: FreeImage and the
// graphics device interface name the same bitmap structures.
#pragma once

#include <cstdint>

#include "platform/imaging.h"

namespace platform::imaging {

struct DrawTarget {
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    int depth = 0;  // 16 or 32
    bool topDown = false;
    bool green6 = false;  // 16 bits: 5-6-5 rather than 5-5-5
};

// False when the context has no DIB section selected.
bool FindDrawTarget(HDC dc, DrawTarget& target);

}  // namespace platform::imaging
