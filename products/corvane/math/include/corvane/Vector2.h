// A two-component 16.16 vector: positions and sizes in the plane, as packages
// store them ("x, y") and scripts pass them to properties.
#pragma once

#include "corvane/fixed.h"

namespace nuvex {

struct Vector2 {
    Vector2() = default;
    Vector2(corvane::fixed x, corvane::fixed y) noexcept : x(x), y(y) {}

    friend bool operator==(const Vector2&, const Vector2&) = default;

    corvane::fixed x;
    corvane::fixed y;
};

static_assert(sizeof(Vector2) == 8, "Vector2 is stored as two words");

}  // namespace nuvex
