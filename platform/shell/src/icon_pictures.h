// Decoding the pictures that give files their icons, apart from the GDI
// declarations, which FreeImage's own clash with.
#pragma once

#include <string>

#include "platform/shell_icons.h"

namespace platform {

// The picture file's pixels; false when it is missing or no picture.
bool DecodePicture(const std::u16string& devicePath, IconPixels& icon);

}  // namespace platform
