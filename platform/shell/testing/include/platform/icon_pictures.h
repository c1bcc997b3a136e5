// Test support: PNG pictures that give files their shell icons
// (platform/shell_icons.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell_icons.h"

namespace platform::testing {

// The pixels (0xAARRGGBB, top row first) that FreeImage's own loader makes
// of a picture file's bytes, turned to 32 bits; empty when it makes none.
IconPixels DecodedByFreeImage(const std::string& bytes);

// The pixels (0xAARRGGBB, top row first) encoded as a PNG file's bytes.
std::string EncodePng(const IconPixels& icon);

// An icon of one colour, with its right half transparent when halfClear.
IconPixels PlainIcon(int width, int height, uint32_t color, bool halfClear = false);

// Writes the picture as a PNG file of the device.
bool WriteIconPicture(std::u16string_view devicePath, const IconPixels& icon);

}  // namespace platform::testing
