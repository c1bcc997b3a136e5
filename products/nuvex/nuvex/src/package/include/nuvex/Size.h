// A width and height in 16.16 fixed point: the value of size properties, as
// packages store it (two words) and scripts see it (width, height).
#pragma once

#include "corvane/fixed.h"

namespace nuvex {

struct Size {
    Size() = default;
    Size(corvane::fixed width, corvane::fixed height) noexcept : width(width), height(height) {}

    friend bool operator==(const Size&, const Size&) = default;

    corvane::fixed width;
    corvane::fixed height;
};

static_assert(sizeof(Size) == 8, "a size is stored as two words");

}  // namespace nuvex
