// 16.16 fixed-point numbers: the engine's coordinates, angles and durations and
// every number it exchanges with scripts. Integer-only arithmetic, because the
// phone has no floating-point unit.
#pragma once

#include <compare>
#include <cstdint>

namespace corvane {

// The raw word of 1.0.
inline constexpr int32_t kFixedOne = 0x10000;

// One signed 32-bit word whose value is word / 65536. It is a type of its own
// (not an int) so that an int and a fixed overload can sit side by side, and it
// never converts implicitly: a raw word and a whole number look alike.
class fixed {
public:
    constexpr fixed() noexcept = default;

    static constexpr fixed FromRaw(int32_t word) noexcept {
        fixed f;
        f.m_word = word;
        return f;
    }
    constexpr int32_t Raw() const noexcept { return m_word; }

    constexpr auto operator<=>(const fixed&) const noexcept = default;

    fixed& operator+=(fixed other) noexcept;
    fixed& operator-=(fixed other) noexcept;
    fixed& operator*=(fixed other) noexcept;
    fixed& operator/=(fixed other) noexcept;

    friend fixed operator+(fixed a, fixed b) noexcept { return a += b; }
    friend fixed operator-(fixed a, fixed b) noexcept { return a -= b; }
    friend fixed operator*(fixed a, fixed b) noexcept { return a *= b; }
    friend fixed operator/(fixed a, fixed b) noexcept { return a /= b; }
    friend fixed operator-(fixed a) noexcept { return fixed() - a; }

private:
    int32_t m_word = 0;
};

static_assert(sizeof(fixed) == 4, "fixed is stored as one 32-bit word in packages");

// Truncates toward zero on the float's bit pattern; NaN, infinities and
// magnitudes below 2^-121 give 0, other magnitudes below 2^-16 give the
// smallest step, and magnitudes of 32768 and more wrap (no saturation).
fixed FixedFromFloat(float value) noexcept;
float FixedToFloat(fixed value) noexcept;
// n << 16, wrapping.
fixed FixedFromInt(int32_t n) noexcept;
// word >> 16: rounds toward minus infinity.
int32_t FixedToInt(fixed value) noexcept;

// Product of two 16.16 words: the larger operand (the second when equal) loses
// its lowest bit, the 64-bit product is shifted right by 15 and wraps to 32
// bits. The raw-word form serves matrix code that keeps plain words.
int32_t FixedMul(int32_t a, int32_t b) noexcept;
fixed FixedMul(fixed a, fixed b) noexcept;

// (a * 65536) / b truncated toward zero, wrapping to 32 bits. A zero divisor
// never traps: it gives the largest magnitude with the dividend's sign
// (0x7fffffff or -0x80000000), and 0 for 0 / 0.
int32_t FixedDiv(int32_t a, int32_t b) noexcept;
fixed FixedDiv(fixed a, fixed b) noexcept;

// Sine and cosine of an angle in radians by CORDIC in 2.14 steps; both results
// lie in [-1, 1]. An angle of 0 gives exactly 0 and 1.
void FixedSinCos(fixed angle, fixed& sine, fixed& cosine) noexcept;

// Tangent of an angle in radians. At an odd multiple of pi/2, where the
// rotation leaves a cosine of 0, the result saturates to the largest magnitude
// with the sign of the sine (0 when that is 0 too).
fixed FixedTan(fixed angle) noexcept;

// Square root, rounded to the nearest 1/256. A negative argument has no root
// and gives 0.
fixed FixedSqrt(fixed value) noexcept;

}  // namespace corvane
