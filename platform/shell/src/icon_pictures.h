// Decoding the pictures that give files their icons, apart from the GDI
// declarations, which FreeImage's own clash with.
#pragma once

#include <string>

#include "platform/shell_icons.h"

namespace platform {

// The picture file's pixels, scaled down (nearest pixel) to at most
// largestSide on either side; false when it is missing or no picture.
bool DecodePicture(const std::u16string& devicePath, int largestSide, IconPixels& icon);

}  // namespace platform
