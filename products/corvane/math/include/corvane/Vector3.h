// Three-component vectors of the engine: Vector3 in 16.16 fixed point for the
// integer-only transform and camera paths, Vector3F in float for layouts and
// scrolling. Both are plain values laid out as their three components.
#pragma once

#include <cstdint>

#include "corvane/fixed.h"

namespace nuvex {

class Vector3 {
public:
    Vector3() = default;
    // Each argument is a raw 16.16 word.
    Vector3(int x, int y, int z) noexcept;
    Vector3(corvane::fixed x, corvane::fixed y, corvane::fixed z) noexcept;

    corvane::fixed GetX() const noexcept { return m_x; }
    corvane::fixed GetY() const noexcept { return m_y; }
    corvane::fixed GetZ() const noexcept { return m_z; }
    void SetX(corvane::fixed x) noexcept { m_x = x; }
    void SetY(corvane::fixed y) noexcept { m_y = y; }
    void SetZ(corvane::fixed z) noexcept { m_z = z; }

    // Wrapping 32-bit sums and differences.
    Vector3& operator+=(const Vector3& other) noexcept;
    Vector3& operator-=(const Vector3& other) noexcept;
    // Component-wise fixed products and quotients (a zero component divides as
    // `corvane::FixedDiv` does: saturated, never a trap).
    Vector3& operator*=(const Vector3& other) noexcept;
    Vector3& operator/=(const Vector3& other) noexcept;
    // The scalar is a raw 16.16 word: 131072 doubles every component.
    Vector3& operator*=(int scalar) noexcept;
    Vector3& operator/=(int scalar) noexcept;

    friend bool operator==(const Vector3&, const Vector3&) = default;
    friend Vector3 operator+(Vector3 a, const Vector3& b) noexcept { return a += b; }
    friend Vector3 operator-(Vector3 a, const Vector3& b) noexcept { return a -= b; }
    friend Vector3 operator*(Vector3 a, const Vector3& b) noexcept { return a *= b; }
    friend Vector3 operator/(Vector3 a, const Vector3& b) noexcept { return a /= b; }
    friend Vector3 operator*(Vector3 a, int scalar) noexcept { return a *= scalar; }
    friend Vector3 operator/(Vector3 a, int scalar) noexcept { return a /= scalar; }

    // Raw 16.16 results: fixed products summed in 32 bits, and the fixed root of that.
    int LengthSquared() const noexcept;
    int Length() const noexcept;
    float LengthSquaredF() const noexcept;
    float LengthF() const noexcept;
    // A unit-length copy computed in float; the zero vector stays zero.
    Vector3 Normalize() const noexcept;

    static Vector3 CrossProduct(const Vector3& a, const Vector3& b) noexcept;
    static int DotProduct(const Vector3& a, const Vector3& b) noexcept;
    static float DotProductF(const Vector3& a, const Vector3& b) noexcept;

    // The script type of this class, filled in by the engine's script module so
    // that engine code can hand values of it to scripts.
    static void* s_pvSwigType;

private:
    corvane::fixed m_x;
    corvane::fixed m_y;
    corvane::fixed m_z;
};

class Vector3F {
public:
    Vector3F() = default;
    Vector3F(float x, float y, float z) noexcept : x(x), y(y), z(z) {}
    Vector3F(const Vector3& v) noexcept;
    Vector3F(corvane::fixed x, corvane::fixed y, corvane::fixed z) noexcept;
    // Each argument is a raw 16.16 word.
    Vector3F(int x, int y, int z) noexcept;

    Vector3F& operator+=(const Vector3F& other) noexcept;
    Vector3F& operator-=(const Vector3F& other) noexcept;
    Vector3F& operator*=(const Vector3F& other) noexcept;
    Vector3F& operator/=(const Vector3F& other) noexcept;
    Vector3F& operator*=(float scalar) noexcept;
    // Multiplies by the reciprocal, computed once; IEEE rules apply to a zero scalar.
    Vector3F& operator/=(float scalar) noexcept;

    friend bool operator==(const Vector3F&, const Vector3F&) = default;
    friend Vector3F operator+(Vector3F a, const Vector3F& b) noexcept { return a += b; }
    friend Vector3F operator-(Vector3F a, const Vector3F& b) noexcept { return a -= b; }
    friend Vector3F operator*(Vector3F a, const Vector3F& b) noexcept { return a *= b; }
    friend Vector3F operator/(Vector3F a, const Vector3F& b) noexcept { return a /= b; }
    friend Vector3F operator*(Vector3F a, float scalar) noexcept { return a *= scalar; }
    friend Vector3F operator/(Vector3F a, float scalar) noexcept { return a /= scalar; }

    float LengthSquared() const noexcept;
    float Length() const noexcept;
    // A copy divided by its length; a zero-length vector gives (0, 0, 0)
    // rather than NaNs that would spread through a layout.
    Vector3F Normalize() const noexcept;

    static Vector3F CrossProduct(const Vector3F& a, const Vector3F& b) noexcept;
    static float DotProduct(const Vector3F& a, const Vector3F& b) noexcept;

    // See Vector3::s_pvSwigType.
    static void* s_pvSwigType;

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

static_assert(sizeof(Vector3) == 12 && sizeof(Vector3F) == 12, "vectors are stored as three words");

}  // namespace nuvex
