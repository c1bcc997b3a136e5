// Rectangles of the engine: RectF in 16.16 fixed point (texture coordinates,
// viewports, bounds; height is negative for rectangles that extend downwards),
// Rect in whole pixels (scissor rectangles, the render surface).
#pragma once

#include <cstdint>

#include "corvane/fixed.h"

namespace nuvex {

// Nothing here orders or clamps the four words, so a negative height is kept as given and code
// that looks for the lower edge has to allow for its sign.
struct RectF {
    // Gives four zeros, because fixed starts its word at 0.
    RectF() = default;
    RectF(corvane::fixed x, corvane::fixed y, corvane::fixed width, corvane::fixed height) noexcept
        : x(x), y(y), width(width), height(height) {}

    corvane::fixed GetX() const noexcept { return x; }
    corvane::fixed GetY() const noexcept { return y; }
    corvane::fixed GetWidth() const noexcept { return width; }
    corvane::fixed GetHeight() const noexcept { return height; }
    void SetX(corvane::fixed value) noexcept { x = value; }
    void SetY(corvane::fixed value) noexcept { y = value; }
    void SetWidth(corvane::fixed value) noexcept { width = value; }
    void SetHeight(corvane::fixed value) noexcept { height = value; }
    void Set(corvane::fixed newX, corvane::fixed newY, corvane::fixed newWidth,
             corvane::fixed newHeight) noexcept {
        x = newX;
        y = newY;
        width = newWidth;
        height = newHeight;
    }

    // Compares raw words, not areas: y 0 with height -2 and y -2 with height 2 are unequal.
    friend bool operator==(const RectF&, const RectF&) = default;

    corvane::fixed x;
    corvane::fixed y;
    corvane::fixed width;
    corvane::fixed height;
};

// Whole numbers, not raw words: a width of 1 is one pixel here, while the raw word 1 in a RectF is
// 1/65536.
struct Rect {
    Rect() = default;
    Rect(int32_t x, int32_t y, int32_t width, int32_t height) noexcept
        : x(x), y(y), width(width), height(height) {}

    friend bool operator==(const Rect&, const Rect&) = default;

    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Another member or a virtual function would change the size and stop the build here.
static_assert(sizeof(RectF) == 16 && sizeof(Rect) == 16, "rectangles are stored as four words");

}  // namespace nuvex
