/*
 * Implements 16.16 arithmetic, float and integer conversion, sine, cosine, tangent and square root
 * on plain 32-bit words. The operators and the fixed overloads of multiply and divide forward to
 * the raw-word functions, which compute in 64 bits and cut the result back with Wrap. FixedSinCos
 * and FixedTan drop two bits of the angle, fold it into [0, pi/2], call Rotate, then restore sign
 * and scale.
 */
#include "corvane/fixed.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

namespace corvane {

namespace {

// CORDIC works on angles and results in 2.14 units, a quarter of the 16.16 scale.
constexpr int32_t kHalfPi14 = 25736;
// These limits are not exact multiples of one another: twice kPi14 is 102942, one less than
// kTwoPi14. Changing one moves the folds and the exact words that the tests expect.
constexpr int32_t kPi14 = 51471;
constexpr int32_t kThreeHalfPi14 = 77206;
constexpr int32_t kTwoPi14 = 102943;
constexpr int32_t kOne14 = 16384;
// 0.6072529 in 2.14: the rotations' gain, applied in advance.
constexpr int32_t kCordicGain14 = 9949;
// The last step shifts by 14 - 14 = 0; a sixteenth would need a negative shift.
constexpr int kCordicSteps = 15;
// atan(2^-i) in 16.16; the rotation uses a quarter of each.
constexpr int32_t kArcTangents[kCordicSteps] = {51472, 30386, 16055, 8150, 4091, 2047, 1024, 512,
                                                256,   128,   64,    32,   16,   8,    4};

constexpr int32_t Wrap(int64_t value) {
    return static_cast<int32_t>(static_cast<uint64_t>(value));
}

// Rotates (gain, 0) by the angle d (2.14, within [0, pi/2]) and returns the
// cosine and sine in 2.14, unclamped.
void Rotate(int32_t d, int32_t& cosine, int32_t& sine) {
    int32_t x = kCordicGain14;
    int32_t y = 0;
    // The quartered table entries add up to 28558, so an angle up to 25736 (pi/2) can be reached,
    // but larger ones must be folded by the caller. Each pass turns towards a remaining angle of
    // 0.
    for (int i = 0; i < kCordicSteps; ++i) {
        // An angle of exactly 0 still turns, so d = 0 first swings to 45 degrees and works its way
        // back, leaving a small residue in y.
        const int32_t sigma = d < 0 ? -1 : 1;
        d -= sigma * (kArcTangents[i] / 4);
        const int32_t step = int32_t{1} << (14 - i);
        // Kept aside because the next line still needs the old x. Multiplying by step and shifting
        // by 14 divides by 2^i.
        const int32_t nx = x - ((y * step * sigma) >> 14);
        y = y + ((x * step * sigma) >> 14);
        x = nx;
    }
    cosine = x;
    sine = y;
}

}  // namespace

fixed& fixed::operator+=(fixed other) noexcept {
    m_word = Wrap(int64_t{m_word} + other.m_word);
    return *this;
}

fixed& fixed::operator-=(fixed other) noexcept {
    m_word = Wrap(int64_t{m_word} - other.m_word);
    return *this;
}

fixed& fixed::operator*=(fixed other) noexcept {
    m_word = FixedMul(m_word, other.m_word);
    return *this;
}

fixed& fixed::operator/=(fixed other) noexcept {
    m_word = FixedDiv(m_word, other.m_word);
    return *this;
}

fixed FixedFromFloat(float value) noexcept {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t exponent = (bits >> 23) & 0xff;
    // Puts back the leading 1 that a float does not store. For 1.0f the shift is -7, and 0x800000
    // >> 7 is 65536.
    const uint32_t mantissa = (bits & 0x7fffff) | 0x800000;
    // The biased exponent plus 122, read back as a signed byte: e - 134 for
    // normal numbers, a large left shift (hence 0) for the tiniest and for
    // infinities and NaN.
    const int shift = static_cast<int8_t>(static_cast<uint8_t>(exponent + 122));
    uint32_t word;
    if (shift > 0) {
        // Shifting a 32-bit word by 32 or more is undefined, so those cases are answered with 0.
        word = shift >= 32 ? 0 : mantissa << shift;
    } else if (shift >= -23) {
        word = mantissa >> -shift;
    } else {
        word = 1;
    }
    if (bits & 0x80000000u) word = 0u - word;
    return fixed::FromRaw(static_cast<int32_t>(word));
}

float FixedToFloat(fixed value) noexcept {
    // Large words are rounded to 24 significant bits first: 0x7fffffff gives 32768.0. The scaling
    // by 2^-16 is exact.
    return static_cast<float>(value.Raw()) * (1.0f / 65536.0f);
}

fixed FixedFromInt(int32_t n) noexcept {
    return fixed::FromRaw(static_cast<int32_t>(static_cast<uint32_t>(n) << 16));
}

int32_t FixedToInt(fixed value) noexcept {
    return value.Raw() >> 16;
}

int32_t FixedMul(int32_t a, int32_t b) noexcept {
    // Larger means by signed value, so -1 counts as larger than -65536. With 0x10001 and 0x10000
    // the first is halved to 0x8000 and its low bit is lost, giving 0x10000.
    const int64_t product = a > b ? int64_t{a >> 1} * b : int64_t{b >> 1} * a;
    return Wrap(product >> 15);
}

fixed FixedMul(fixed a, fixed b) noexcept {
    return fixed::FromRaw(FixedMul(a.Raw(), b.Raw()));
}

int32_t FixedDiv(int32_t a, int32_t b) noexcept {
    if (b == 0) {
        if (a == 0) return 0;
        return a > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    }
    return Wrap(int64_t{a} * 65536 / b);
}

fixed FixedDiv(fixed a, fixed b) noexcept {
    return fixed::FromRaw(FixedDiv(a.Raw(), b.Raw()));
}

void FixedSinCos(fixed angle, fixed& sine, fixed& cosine) noexcept {
    // Without this exit the rotation's residue would make the sine of 0 nonzero.
    if (angle.Raw() == 0) {
        sine = fixed();
        cosine = fixed::FromRaw(kFixedOne);
        return;
    }
    // The remainder keeps the angle's sign, which the sine needs later.
    const int32_t a = (angle.Raw() >> 2) % kTwoPi14;
    int32_t d = std::abs(a);
    int quadrant;
    // Example: 2 pi / 3 is word 137258, or 34314 after the shift. That is quadrant 1 and folds to
    // 51471 - 34314 = 17157, about pi/3, so the cosine is negated and the sine is not.
    if (d < kHalfPi14) {
        quadrant = 0;
    } else if (d < kPi14) {
        quadrant = 1;
        d = kPi14 - d;
    } else {
        quadrant = d > kThreeHalfPi14 ? 3 : 2;
        d = d <= kThreeHalfPi14 ? d - kPi14 : kTwoPi14 - d;
    }

    int32_t c;
    int32_t s;
    Rotate(d, c, s);
    c = std::clamp(c, -kOne14, kOne14);
    // Near a multiple of pi the rotation can overshoot to a tiny negative y;
    // the sign belongs to the reduced angle, not to that rounding.
    s = std::abs(std::clamp(s, -kOne14, kOne14));
    if (a < 0) s = -s;

    cosine = fixed::FromRaw(quadrant == 0 || quadrant == 3 ? c * 4 : -c * 4);
    sine = fixed::FromRaw(quadrant <= 1 ? s * 4 : -s * 4);
}

fixed FixedTan(fixed angle) noexcept {
    const bool negative = angle.Raw() < 0;
    // Tangent repeats every pi, so the reduction uses kPi14. The absolute value is taken in 64
    // bits because -0x80000000 has no positive 32-bit counterpart.
    const int32_t x = static_cast<int32_t>((std::abs(int64_t{angle.Raw()}) >> 2) % kPi14);
    const bool firstHalf = x < kHalfPi14 + 1;
    // Positive in the first half of the period and negative in the second, flipped for negative
    // angles.
    const int32_t sign = firstHalf != negative ? 1 : -1;
    const int32_t d = firstHalf ? x : kPi14 + 1 - x;

    int32_t c;
    int32_t s;
    Rotate(d, c, s);
    const int32_t numerator = s * kOne14 * sign;
    if (c == 0) {
        if (numerator == 0) return fixed();
        return fixed::FromRaw(numerator > 0 ? std::numeric_limits<int32_t>::max()
                                            : std::numeric_limits<int32_t>::min());
    }
    return fixed::FromRaw(numerator / c * 4);
}

fixed FixedSqrt(fixed value) noexcept {
    if (value.Raw() <= 0) return fixed();
    uint32_t remainder = static_cast<uint32_t>(value.Raw());
    uint32_t root = 0;
    uint32_t bit = uint32_t{1} << 30;
    while (bit > remainder) bit >>= 2;
    while (bit != 0) {
        // Settles one bit of the integer root per pass, from high to low, with bit going down
        // through powers of four.
        if (remainder >= root + bit) {
            remainder -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    // A remainder above root means the value lies nearer to root + 1: 3 leaves root 1 and
    // remainder 2, so it rounds to 2.
    if (remainder > root) ++root;
    // The root of word / 65536 is the root of word over 256, so 8 more bits restore the 16.16
    // scale.
    return fixed::FromRaw(static_cast<int32_t>(root << 8));
}

}  // namespace corvane
