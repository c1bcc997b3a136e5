/*
 * Turns elapsed time into an eased value. Ease converts its four 16.16 words to float, Evaluate
 * picks the formula by curve number, and the result goes back to 16.16. The formulas use two forms
 * of the time: t / d, running from 0 to 1, and t / (d / 2), running from 0 to 2 so that curves
 * made of two halves can switch at 1. Evaluate divides by d before it looks at the curve, so d
 * must not be 0.
 */
#include "nuvex/Interpolate.h"

#include <cmath>

namespace nuvex {

namespace {

using corvane::fixed;

// The curves were tuned with these float values; keep them as they are rather
// than using more exact ones.
constexpr float kHalfPi = 1.570795f;
constexpr float kPi = 3.14159f;
constexpr float kTwoPi = 6.28318f;
// Sets how far the back curves pass their ends: at t / d near 0.42, EaseInBack lies about 0.1 * c
// behind the start.
constexpr float kBackOvershoot = 1.70158f;
// This is 1.70158 * 1.525. Each half of a split curve covers only c / 2, and the larger factor
// keeps the excursion near 0.1 * c.
constexpr float kBackOvershootInOut = 2.5949095f;
constexpr float kElasticPeriod = 0.3f;
constexpr float kElasticPeriodInOut = kElasticPeriod * 1.5f;

// The transcendental functions run in double precision on float arguments.
float Sin(float x) {
    return static_cast<float>(std::sin(static_cast<double>(x)));
}
float Cos(float x) {
    return static_cast<float>(std::cos(static_cast<double>(x)));
}
float Sqrt(float x) {
    return static_cast<float>(std::sqrt(static_cast<double>(x)));
}
float Pow2(float x) {
    return static_cast<float>(std::pow(2.0, static_cast<double>(x)));
}

float Linear(float t, float b, float c, float d) {
    return c * (t / d) + b;
}

// 7.5625 is 2.75 squared, so the first arc reaches 1 at u = 1 / 2.75. Each later arc is the same
// parabola, shifted to its own low point and lifted by 0.75, 0.9375 or 0.984375 so that neighbours
// meet at 1. For u = 0.5 the shift gives about -0.04545 and r = 0.015625 + 0.75 = 0.765625.
float EaseOutBounce(float t, float b, float c, float d) {
    float u = t / d;
    float r;
    if (u < 0.36363637f) {
        r = 7.5625f * u * u;
    } else if (u < 0.72727275f) {
        u -= 0.54545456f;
        r = 7.5625f * u * u + 0.75f;
    } else if (u < 0.90909094f) {
        u -= 0.8181818f;
        r = 7.5625f * u * u + 0.9375f;
    } else {
        u -= 0.95454544f;
        r = 7.5625f * u * u + 0.984375f;
    }
    return c * r + b;
}

float EaseInBounce(float t, float b, float c, float d) {
    // Plays the out curve backwards and takes it from c. The inner call starts at 0 so that b is
    // added just once. Halfway this gives c - 0.765625 * c = 0.234375 * c above b.
    return c - EaseOutBounce(d - t, 0.0f, c, d) + b;
}

// The elastic curves use the default amplitude (the change itself) and phase
// (a quarter period), so a change of 0 stays at the start.
float EaseInElastic(float t, float b, float c, float d) {
    // Without this test the start would be off by about c / 2048, as the power is still 1 / 1024
    // there and the sine about 0.5.
    if (t == 0.0f) return b;
    const float tp = t / d;
    if (tp == 1.0f) return b + c;
    const float p = kElasticPeriod * d;
    const float a = c;
    // The quarter-period shift makes the sine -1 when g is 0, so the curve runs into b + c at the
    // end.
    const float s = p / 4.0f;
    const float g = tp - 1.0f;
    return b - a * Pow2(10.0f * g) * Sin((g * d - s) * kTwoPi / p);
}

float EaseOutElastic(float t, float b, float c, float d) {
    if (t == 0.0f) return b;
    const float tp = t / d;
    if (tp == 1.0f) return b + c;
    const float p = kElasticPeriod * d;
    const float a = c;
    const float s = p / 4.0f;
    // The swing starts at full size and shrinks towards 1 / 1024 of it. At t = 0.15 * d the sine
    // is 1 and the power 2^-1.5, so the value is about b + 1.35 * c before it settles.
    return a * Pow2(-10.0f * tp) * Sin((tp * d - s) * kTwoPi / p) + c + b;
}

float EaseInOutElastic(float t, float b, float c, float d) {
    if (t == 0.0f) return b;
    const float h = t / (d / 2.0f);
    if (h == 2.0f) return b + c;
    const float p = kElasticPeriodInOut * d;
    const float a = c;
    const float s = p / 4.0f;
    const float g = h - 1.0f;
    if (h < 1.0f) return b - a / 2.0f * Pow2(10.0f * g) * Sin((g * d - s) * kTwoPi / p);
    return a / 2.0f * Pow2(-10.0f * g) * Sin((g * d - s) * kTwoPi / p) + b + c;
}

// Both halves take the sine of h itself, not of the half's own time.
float EaseOutInElastic(float t, float b, float c, float d) {
    if (t == 0.0f) return b;
    const float h = t / (d / 2.0f);
    // At h = 2 the sine is about 0.94 rather than 1, so the exact end comes from this test and not
    // from the formula.
    if (h == 2.0f) return b + c;
    const float p = kElasticPeriodInOut * d;
    const float a = c;
    const float s = p / 4.0f;
    // The power falls from 1 to 1 / 1024 in the first half and rises back to 1 in the second, so
    // the swing around b + c / 2 is smallest in the middle.
    const float e = h < 1.0f ? h : h - 2.0f;
    const float k = h < 1.0f ? -10.0f : 10.0f;
    return (a * Pow2(k * e) * Sin((h * d - s) * kTwoPi / p) + c) / 2.0f + b;
}

float Evaluate(int curve, float t, float b, float c, float d) {
    const float tp = t / d;
    const float h = t / (d / 2.0f);
    switch (curve) {
        case Interpolate::EaseInQuad:
            return c * tp * tp + b;
        case Interpolate::EaseOutQuad:
            return b - c * tp * (tp - 2.0f);
        case Interpolate::EaseInOutQuad: {
            if (h < 1.0f) return c / 2.0f * h * h + b;
            const float g = h - 1.0f;
            return b - c / 2.0f * (g * (g - 2.0f) - 1.0f);
        }
        case Interpolate::EaseOutInQuad: {
            const float g = h - 1.0f;
            // Squaring loses the sign of g, so the half before the midpoint subtracts. For h =
            // 0.5, g is -0.5 and the result b + 0.375 * c.
            if (h < 1.0f) return b - c / 2.0f * (g * g - 1.0f);
            return b + c / 2.0f * (g * g + 1.0f);
        }
        case Interpolate::EaseInCubic:
            return c * tp * tp * tp + b;
        case Interpolate::EaseOutCubic: {
            const float g = tp - 1.0f;
            return c * (g * g * g + 1.0f) + b;
        }
        case Interpolate::EaseInOutCubic: {
            if (h < 1.0f) return c / 2.0f * h * h * h + b;
            const float g = h - 2.0f;
            return c / 2.0f * (g * g * g + 2.0f) + b;
        }
        case Interpolate::EaseOutInCubic: {
            const float g = h - 1.0f;
            // An odd power keeps the sign of g, so one formula serves both halves: h = 0.5 gives b
            // + 0.4375 * c.
            return c / 2.0f * (g * g * g + 1.0f) + b;
        }
        case Interpolate::EaseInQuart:
            return c * tp * tp * tp * tp + b;
        case Interpolate::EaseOutQuart: {
            const float g = tp - 1.0f;
            return b - c * (g * g * g * g - 1.0f);
        }
        case Interpolate::EaseInOutQuart: {
            if (h < 1.0f) return c / 2.0f * h * h * h * h + b;
            const float g = h - 2.0f;
            return b - c / 2.0f * (g * g * g * g - 2.0f);
        }
        case Interpolate::EaseOutInQuart: {
            const float g = h - 1.0f;
            if (h < 1.0f) return b - c / 2.0f * (g * g * g * g - 1.0f);
            return b + c / 2.0f * (g * g * g * g + 1.0f);
        }
        case Interpolate::EaseInQuint:
            return c * tp * tp * tp * tp * tp + b;
        case Interpolate::EaseOutQuint: {
            const float g = tp - 1.0f;
            return c * (g * g * g * g * g + 1.0f) + b;
        }
        case Interpolate::EaseInOutQuint: {
            if (h < 1.0f) return c / 2.0f * h * h * h * h * h + b;
            const float g = h - 2.0f;
            return c / 2.0f * (g * g * g * g * g + 2.0f) + b;
        }
        case Interpolate::EaseOutInQuint: {
            const float g = h - 1.0f;
            return c / 2.0f * (g * g * g * g * g + 1.0f) + b;
        }
        case Interpolate::EaseInSine:
            return c * (1.0f - Cos(tp * kHalfPi)) + b;
        case Interpolate::EaseOutSine:
            return c * Sin(tp * kHalfPi) + b;
        case Interpolate::EaseInOutSine:
            return b - c / 2.0f * (Cos(kPi * tp) - 1.0f);
        case Interpolate::EaseOutInSine: {
            if (h < 1.0f) return c / 2.0f * Sin(h * kHalfPi) + b;
            const float g = h - 1.0f;
            return b - c / 2.0f * (Cos(g * kHalfPi) - 2.0f);
        }
        case Interpolate::EaseInExpo:
            // 2^-10 is not 0, so the start needs a test; at t = d the power is 1 and the end needs
            // none. EaseOutExpo is the reverse case and tests the end.
            if (t == 0.0f) return b;
            return c * Pow2(10.0f * (tp - 1.0f)) + b;
        case Interpolate::EaseOutExpo:
            if (t == d) return b + c;
            return c * (1.0f - Pow2(-10.0f * tp)) + b;
        case Interpolate::EaseInOutExpo:
            if (t == 0.0f) return b;
            if (t == d) return b + c;
            if (h < 1.0f) return c / 2.0f * Pow2(10.0f * (h - 1.0f)) + b;
            return c / 2.0f * (2.0f - Pow2(-10.0f * (h - 1.0f))) + b;
        case Interpolate::EaseOutInExpo:
            if (t == 0.0f) return b;
            if (t == d) return b + c;
            if (h < 1.0f) return c / 2.0f * (1.0f - Pow2(-10.0f * h)) + b;
            return c / 2.0f * (Pow2(10.0f * (h - 2.0f)) + 1.0f) + b;
        case Interpolate::EaseInCirc:
            // t must not pass d, or the root's argument turns negative. For tp = 0.6 the root is
            // 0.8 and the value b + 0.2 * c.
            return b - c * (Sqrt(1.0f - tp * tp) - 1.0f);
        case Interpolate::EaseOutCirc: {
            const float g = tp - 1.0f;
            return c * Sqrt(1.0f - g * g) + b;
        }
        case Interpolate::EaseInOutCirc: {
            if (h < 1.0f) return b - c / 2.0f * (Sqrt(1.0f - h * h) - 1.0f);
            const float g = h - 2.0f;
            return c / 2.0f * (Sqrt(1.0f - g * g) + 1.0f) + b;
        }
        case Interpolate::EaseOutInCirc: {
            const float g = h - 1.0f;
            if (h < 1.0f) return c / 2.0f * Sqrt(1.0f - g * g) + b;
            return c / 2.0f * (2.0f - Sqrt(1.0f - g * g)) + b;
        }
        case Interpolate::EaseInElastic:
            return EaseInElastic(t, b, c, d);
        case Interpolate::EaseOutElastic:
            return EaseOutElastic(t, b, c, d);
        case Interpolate::EaseInOutElastic:
            return EaseInOutElastic(t, b, c, d);
        case Interpolate::EaseOutInElastic:
            return EaseOutInElastic(t, b, c, d);
        case Interpolate::EaseInBack: {
            const float s = kBackOvershoot;
            return c * tp * tp * ((s + 1.0f) * tp - s) + b;
        }
        case Interpolate::EaseOutBack: {
            const float s = kBackOvershoot;
            const float g = tp - 1.0f;
            return c * (g * g * ((s + 1.0f) * g + s) + 1.0f) + b;
        }
        case Interpolate::EaseInOutBack: {
            const float s = kBackOvershootInOut;
            if (h < 1.0f) return c / 2.0f * h * h * ((s + 1.0f) * h - s) + b;
            const float g = h - 2.0f;
            return c / 2.0f * (g * g * ((s + 1.0f) * g + s) + 2.0f) + b;
        }
        case Interpolate::EaseOutInBack: {
            const float s = kBackOvershootInOut;
            const float g = h - 1.0f;
            // The sign of s flips between the halves: the first runs past b + c / 2 and comes back
            // to it, the second draws back behind it before moving on to the end.
            if (h < 1.0f) return c / 2.0f * (g * g * ((s + 1.0f) * g + s) + 1.0f) + b;
            return c / 2.0f * (g * g * ((s + 1.0f) * g - s) + 1.0f) + b;
        }
        case Interpolate::EaseInBounce:
            return EaseInBounce(t, b, c, d);
        case Interpolate::EaseOutBounce:
            return EaseOutBounce(t, b, c, d);
        case Interpolate::EaseInOutBounce:
            // Each half plays a whole bounce from 0 at double speed and then halves it; b is added
            // last so that it is not halved too. The second half adds c before halving, which
            // starts it at c / 2.
            if (t < d / 2.0f) return EaseInBounce(t * 2.0f, 0.0f, c, d) / 2.0f + b;
            return (EaseOutBounce(t * 2.0f - d, 0.0f, c, d) + c) / 2.0f + b;
        case Interpolate::EaseOutInBounce:
            if (t < d / 2.0f) return EaseOutBounce(t * 2.0f, 0.0f, c, d) / 2.0f + b;
            return (EaseInBounce(t * 2.0f - d, 0.0f, c, d) + c) / 2.0f + b;
        default:
            return Linear(t, b, c, d);
    }
}

}  // namespace

fixed Ease(fixed t, fixed b, fixed c, fixed d, int curve) noexcept {
    // A float holds 24 significant bits, so inputs of magnitude 256 or more can lose their lowest
    // 16.16 bits, whatever the curve.
    return corvane::FixedFromFloat(Evaluate(curve, corvane::FixedToFloat(t), corvane::FixedToFloat(b),
                                            corvane::FixedToFloat(c), corvane::FixedToFloat(d)));
}

}  // namespace nuvex
