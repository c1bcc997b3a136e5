// Easing curves: the shapes by which key frames and script-started
// interpolations move a value from a start to an end. Curves are evaluated in
// single-precision float and handed back in 16.16 fixed point.
#pragma once

#include "corvane/fixed.h"

namespace nuvex {

// The holder of the curve numbers; scripts see them as Interpolate_Linear ...
// Interpolate_EaseOutInBounce.
class Interpolate {
public:
    enum Curve : int {
        Linear = 0,
        EaseInQuad,
        EaseOutQuad,
        EaseInOutQuad,
        EaseOutInQuad,
        EaseInCubic,
        EaseOutCubic,
        EaseInOutCubic,
        EaseOutInCubic,
        EaseInQuart,
        EaseOutQuart,
        EaseInOutQuart,
        EaseOutInQuart,
        EaseInQuint,
        EaseOutQuint,
        EaseInOutQuint,
        EaseOutInQuint,
        EaseInSine,
        EaseOutSine,
        EaseInOutSine,
        EaseOutInSine,
        EaseInExpo,
        EaseOutExpo,
        EaseInOutExpo,
        EaseOutInExpo,
        EaseInCirc,
        EaseOutCirc,
        EaseInOutCirc,
        EaseOutInCirc,
        EaseInElastic,
        EaseOutElastic,
        EaseInOutElastic,
        EaseOutInElastic,
        EaseInBack,
        EaseOutBack,
        EaseInOutBack,
        EaseOutInBack,
        EaseInBounce,
        EaseOutBounce,
        EaseInOutBounce,
        EaseOutInBounce,
    };

    static constexpr int kCurveCount = EaseOutInBounce + 1;
};

// The value of curve at elapsed time t of duration d, starting at b and moving
// by c: all four are 16.16 words (frame counts are passed as frames * 65536).
// A curve number outside 1 ... 40 eases linearly.
corvane::fixed Ease(corvane::fixed t, corvane::fixed b, corvane::fixed c, corvane::fixed d,
                    int curve) noexcept;

}  // namespace nuvex
