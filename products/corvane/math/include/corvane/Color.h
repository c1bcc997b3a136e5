// A colour of four 8-bit channels in the order red, green, blue, alpha,
// copied as one 4-byte value. A colour made without channels is opaque white.
#pragma once

#include <cstdint>

namespace nuvex {

struct Color {
    Color() = default;
    Color(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255) noexcept
        : red(red), green(green), blue(blue), alpha(alpha) {}

    friend bool operator==(const Color&, const Color&) = default;

    uint8_t red = 255;
    uint8_t green = 255;
    uint8_t blue = 255;
    uint8_t alpha = 255;
};

static_assert(sizeof(Color) == 4, "a colour is one 4-byte value");

}  // namespace nuvex
