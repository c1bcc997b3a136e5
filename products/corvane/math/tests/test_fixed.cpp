/*
 * Pins down the fixed-point functions, mostly through tables of raw words that run one call per
 * row. Conversions, arithmetic and square roots are compared exactly, including wrapping, rounding
 * and zero divisors. Trigonometry is checked against the double-precision library within a
 * tolerance, and exactly where the integer reduction decides the result. Three small helpers move
 * between words, doubles and radians.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "corvane/fixed.h"

using corvane::fixed;

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

fixed Raw(int32_t word) {
    return fixed::FromRaw(word);
}

// Exact, since a double holds every 32-bit word divided by a power of two.
double ToDouble(fixed value) {
    return value.Raw() / 65536.0;
}

// Rounds to the nearest word, so pi / 4 (51471.85) becomes 51472. The product has to fit 32 bits.
fixed FromRadians(double radians) {
    return Raw(static_cast<int32_t>(std::lround(radians * 65536.0)));
}

}  // namespace

TEST(FixedConversion, FromFloatTruncatesOnTheBitPattern) {
    // The rows at 2^-121 and 2^-122 sit on either side of a sign change: their biased exponents 6
    // and 5 plus 122 give 128, read as -128 and answered with 1, and 127, a large left shift
    // answered with 0.
    const struct {
        float value;
        int32_t word;
    } cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {1.0f, 65536},
        {-1.5f, -98304},
        {0.5f, 32768},
        {1.99999f, 131071},  // 131071.34: truncated
        {-2.7f, -176947},    // -176947.2: truncated toward zero
        {0.00001f, 1},       // below one step: the smallest step
        {-0.00001f, -1},
        {std::ldexp(1.0f, -121), 1},
        {std::ldexp(1.0f, -122), 0},
        {1e-40f, 0},  // subnormal
        {32767.5f, 2147450880},
        {40000.0f, static_cast<int32_t>(40000u * 65536u)},  // high bits lost, a negative word
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    // EXPECT carries on after a failure, so every bad row is reported with its input.
    for (const auto& c : cases) {
        EXPECT_EQ(corvane::FixedFromFloat(c.value).Raw(), c.word) << c.value;
    }
}

TEST(FixedConversion, ToFloatAndIntegers) {
    // Exact float comparison is fine here because each of these words is exactly representable.
    EXPECT_EQ(corvane::FixedToFloat(Raw(65536)), 1.0f);
    EXPECT_EQ(corvane::FixedToFloat(Raw(-98304)), -1.5f);
    EXPECT_EQ(corvane::FixedToFloat(Raw(1)), std::ldexp(1.0f, -16));
    EXPECT_EQ(corvane::FixedToFloat(Raw(kMin)), -32768.0f);

    const struct {
        int32_t whole;
        int32_t word;
    } fromInt[] = {{0, 0}, {5, 327680}, {-3, -196608}, {40000, static_cast<int32_t>(40000u << 16)}};
    for (const auto& c : fromInt) EXPECT_EQ(corvane::FixedFromInt(c.whole).Raw(), c.word) << c.whole;

    // Whole parts round toward minus infinity.
    const struct {
        int32_t word;
        int32_t whole;
    } toInt[] = {{98304, 1}, {-98304, -2}, {-1, -1}, {65535, 0}, {kMin, -32768}, {kMax, 32767}};
    for (const auto& c : toInt) EXPECT_EQ(corvane::FixedToInt(Raw(c.word)), c.whole) << c.word;
}

TEST(FixedArithmetic, MultiplyDropsTheLowBitOfTheLargerOperandAndWraps) {
    // Equal operands halve the second: -1.5 squared is (-49152 * -98304) >> 15 = 147456. For kMax
    // squared the shifted product is 2^46 - 98304, whose low 32 bits are -98304.
    const struct {
        int32_t a, b, product;
    } cases[] = {
        {0x10000, 0x10000, 0x10000},
        {3, 0x10000, 3},
        {0x10001, 0x10000, 0x10000},
        {0x10000, 0x10001, 0x10000},
        {-0x10000, 0x20000, -0x20000},
        {-98304, -98304, 147456},  // -1.5 squared
        {kMax, 0x10000, kMax - 1},
        {kMin, 0x10000, kMin},
        {kMax, 2, 65535},
        {kMax, kMax, -98304},  // wraps, no saturation
        {kMin, kMin, 0},
        {kMax, kMin, 65536},
    };
    for (const auto& c : cases) {
        // Each row runs through both the raw-word function and the operator, which must agree.
        EXPECT_EQ(corvane::FixedMul(c.a, c.b), c.product) << c.a << " * " << c.b;
        EXPECT_EQ((Raw(c.a) * Raw(c.b)).Raw(), c.product) << c.a << " * " << c.b;
    }
}

TEST(FixedArithmetic, DivideTruncatesAndNeverTrapsOnZero) {
    // In the kMax / 1 row the full quotient is 2^47 - 65536, so -65536 remains. In the kMin / -1
    // row it is 2^47, whose low 32 bits are 0.
    const struct {
        int32_t a, b, quotient;
    } cases[] = {
        {0x10000, 0x20000, 0x8000},
        {-0x30000, 0x20000, -98304},
        {1, 3, 21845},
        {-1, 3, -21845},  // toward zero
        {kMax, kMax, 0x10000},
        {kMax, 1, -65536},  // the low 32 bits of the quotient
        {kMin, -1, 0},
        {kMax, -0x10000, -kMax},
        // A zero divisor saturates with the dividend's sign.
        {5, 0, kMax},
        {kMax, 0, kMax},
        {-5, 0, kMin},
        {kMin, 0, kMin},
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(corvane::FixedDiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ((Raw(c.a) / Raw(c.b)).Raw(), c.quotient) << c.a << " / " << c.b;
    }
}

TEST(FixedArithmetic, AddAndSubtractWrapAndCompare) {
    EXPECT_EQ((Raw(kMax) + Raw(1)).Raw(), kMin);
    EXPECT_EQ((Raw(kMin) - Raw(1)).Raw(), kMax);
    // Negation is 0 - x, and 2^31 wraps back to kMin.
    EXPECT_EQ((-Raw(kMin)).Raw(), kMin);
    EXPECT_EQ((Raw(0x18000) - Raw(0x8000)).Raw(), 0x10000);
    EXPECT_LT(Raw(-1), Raw(0));
    EXPECT_EQ(Raw(7), Raw(7));
}

TEST(FixedTrigonometry, SineAndCosineAtListedAngles) {
    fixed sine, cosine;
    corvane::FixedSinCos(fixed(), sine, cosine);
    EXPECT_EQ(sine.Raw(), 0);
    EXPECT_EQ(cosine.Raw(), 65536);

    const double pi = std::acos(-1.0);
    // Covers the four quadrants, negative angles, and 10.0 and -20.0, which lie more than a turn
    // out.
    const double angles[] = {pi / 6,     pi / 4,      pi / 3,     pi / 2, 2 * pi / 3, pi,
                             5 * pi / 4, 3 * pi / 2,  7 * pi / 4, 2 * pi, -pi / 6,    -pi / 2,
                             -pi,        -5 * pi / 3, 10.0,       -20.0};
    for (double angle : angles) {
        corvane::FixedSinCos(FromRadians(angle), sine, cosine);
        // A tolerance of 0.001 is about 65 raw steps.
        EXPECT_NEAR(ToDouble(sine), std::sin(angle), 0.001) << angle;
        EXPECT_NEAR(ToDouble(cosine), std::cos(angle), 0.001) << angle;
    }

    // At pi/2 the cosine is near 0 and the sine reaches 1 at most.
    corvane::FixedSinCos(Raw(102944), sine, cosine);
    // The clamp in FixedSinCos makes 65536 a hard limit, so this bound is exact while the others
    // leave 64 steps of room.
    EXPECT_LE(sine.Raw(), 65536);
    EXPECT_GT(sine.Raw(), 65536 - 64);
    EXPECT_NEAR(cosine.Raw(), 0, 64);
}

TEST(FixedTrigonometry, SineNearMultiplesOfPiTakesTheSignOfTheReducedAngle) {
    // Exact words: the angle is reduced in 2.14 units (pi is 51471 there, 2 pi
    // 102943), and the rotation leaves a residue of 7 to 9 in y whose own sign
    // is rounding. The sine is that residue with the sign of the reduced angle.
    const struct {
        int32_t word;
        int32_t sine;
        int32_t cosine;
    } cases[] = {
        {1, 36, 65536},        {4, 28, 65536},        {-1, -28, 65536},      {-8, -28, 65536},
        {205880, 28, -65536},  {205884, -36, -65536}, {205887, -36, -65536}, {205888, -28, -65536},
        {-205884, 36, -65536}, {-205887, 28, -65536}, {-205892, 28, -65536}, {411772, 36, 65536},
        {411775, 36, 65536},   {411776, 28, 65536},   {-411772, 36, 65536},  {-411776, -28, 65536},
    };
    // Word 205884 reduces to 51471, exactly kPi14, so it falls in quadrant 2 with folded angle 0;
    // the residue 9 times 4, negated, gives -36. Word 205880 reduces to 51470, in quadrant 1 with
    // angle 1, and gives +28.
    for (const auto& c : cases) {
        fixed sine, cosine;
        corvane::FixedSinCos(Raw(c.word), sine, cosine);
        EXPECT_EQ(sine.Raw(), c.sine) << c.word;
        EXPECT_EQ(cosine.Raw(), c.cosine) << c.word;
    }
}

TEST(FixedTrigonometry, SineAndCosineStayBoundedAndPeriodic) {
    // 2 pi as the rotation reduces it; a few turns out, its rounding stays
    // within the bound.
    const int32_t fullTurn = 102943 * 4;
    // The step of 97 skips word 0 from this start. At 0 the sine is exactly 0, but one full turn
    // later it is 36, so the equality check below would fail there.
    for (int64_t word = -1500000; word <= 1500000; word += 97) {
        fixed sine, cosine;
        corvane::FixedSinCos(Raw(static_cast<int32_t>(word)), sine, cosine);
        const double angle = word / 65536.0;
        // ASSERT ends the test at the first failure, so a broken rotation does not print thousands
        // of lines.
        ASSERT_NEAR(ToDouble(sine), std::sin(angle), 0.001) << word;
        ASSERT_NEAR(ToDouble(cosine), std::cos(angle), 0.001) << word;
        // fullTurn is a multiple of 4, so after the two-bit shift it adds exactly one modulus and
        // the words must be equal. Negative words are left out because adding a turn can change
        // the remainder's sign and so the fold.
        if (word >= 0) {
            fixed sine2, cosine2;
            corvane::FixedSinCos(Raw(static_cast<int32_t>(word + fullTurn)), sine2, cosine2);
            ASSERT_EQ(sine2, sine) << word;
            ASSERT_EQ(cosine2, cosine) << word;
        }
    }
    // Only the bound is checked at the extremes. The reduction drops about 0.7 units per turn, and
    // over some 5200 turns that shifts the angle by roughly 0.2 radians, so comparing with
    // std::sin would fail.
    for (int32_t word : {kMin, kMin + 1, kMax, -1, 1}) {
        fixed sine, cosine;
        corvane::FixedSinCos(Raw(word), sine, cosine);
        EXPECT_LE(std::abs(sine.Raw()), 65536) << word;
        EXPECT_LE(std::abs(cosine.Raw()), 65536) << word;
    }
}

TEST(FixedTrigonometry, Tangent) {
    const double pi = std::acos(-1.0);
    // Includes angles from the second half of the period (3 pi / 4, 2.0) and beyond pi (5 pi / 4,
    // 7.0), but none close to a right angle, where the tangent is too steep for a fixed tolerance.
    const double angles[] = {pi / 6,     pi / 4,     pi / 3, -pi / 4, -pi / 3,
                             3 * pi / 4, 5 * pi / 4, 2.0,    -2.5,    7.0};
    for (double angle : angles) {
        EXPECT_NEAR(ToDouble(corvane::FixedTan(FromRadians(angle))), std::tan(angle), 0.005) << angle;
    }
}

TEST(FixedTrigonometry, TangentAtRightAnglesIsLargeWithTheRightSign) {
    // pi/2 and 3pi/2 from below and above: the division by the tiny cosine is
    // guarded and never traps.
    const struct {
        int32_t word;
        bool positive;
    } cases[] = {{102940, true},  {102950, false}, {-102940, false},
                 {-102950, true}, {308820, true},  {308840, false}};
    // Word 102940 reduces to 25735, still in the first half, so the result is positive. Word
    // 102950 reduces to 25737, just past the middle, and turns negative. Words near 308830 do the
    // same after one multiple of kPi14 is removed.
    for (const auto& c : cases) {
        const int32_t tangent = corvane::FixedTan(Raw(c.word)).Raw();
        if (c.positive) {
            EXPECT_GT(tangent, 1000 * 65536) << c.word;
        } else {
            EXPECT_LT(tangent, -1000 * 65536) << c.word;
        }
    }
    // No value is expected; the calls only have to return. kMin exercises the 64-bit absolute
    // value.
    for (int32_t word : {kMin, kMax}) corvane::FixedTan(Raw(word));
}

TEST(FixedSquareRoot, RoundsToTheNearest256th) {
    // The root of kMax is about 46340.95 and rounds up to 46341; times 256 it still fits 32 bits.
    const struct {
        int32_t word, root;
    } cases[] = {
        {0, 0},
        {262144, 131072},  // 4 -> 2
        {65536, 65536},
        {131072, 92672},  // sqrt 2: 362.04 * 256
        {1, 256},
        {2, 256},  // 1.41: rounds down
        {3, 512},  // 1.73: rounds up
        {kMax, 46341 * 256},
        {-65536, 0},  // no root: 0
        {kMin, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(corvane::FixedSqrt(Raw(c.word)).Raw(), c.root) << c.word;
}
