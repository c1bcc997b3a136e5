/*
 * Checks the easing function Ease on fixed-point numbers with 16 fraction bits: both ends, known
 * points along the curves, curve numbers outside the table, overshoot and zero change. Ease takes
 * the time, the start, the change (not the end value), the duration and the curve, in that order.
 * EaseAt reduces a curve to a rise from 0 to 1, so that its results can be compared with plain
 * fractions. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "corvane/fixed.h"
#include "nuvex/Interpolate.h"

namespace {

using corvane::fixed;
using nuvex::Ease;
using nuvex::Interpolate;

fixed Whole(int n) {
    return corvane::FixedFromInt(n);
}

// The curve at a fraction of a 4-unit duration, from 0 by 1.0, as a fraction.
double EaseAt(int curve, double fraction) {
    const fixed d = Whole(4);
    // The cast drops the part below one raw unit: 0.85 of 262144 is 222822.4 and becomes 222822,
    // so callers must allow a small tolerance.
    const fixed t = fixed::FromRaw(static_cast<int32_t>(fraction * d.Raw()));
    return Ease(t, fixed(), Whole(1), d, curve).Raw() / 65536.0;
}

TEST(EaseTest, EveryCurveStartsAtTheStartAndEndsAtTheEnd) {
    struct Span {
        int from;
        int to;
    };
    // A rise, a fall that crosses zero (a change of -150), and a change of one unit between
    // negative numbers.
    for (const Span span : {Span{10, 110}, Span{100, -50}, Span{-300, -299}}) {
        const fixed b = Whole(span.from);
        const fixed c = Whole(span.to - span.from);
        const fixed d = Whole(20);
        for (int curve = 0; curve < Interpolate::kCurveCount; ++curve) {
            SCOPED_TRACE(testing::Message()
                         << "curve " << curve << " from " << span.from << " to " << span.to);
            // The cosine of the rounded pi/2 is not quite 0: these two end a
            // few words short.
            const bool shortEnd = curve == Interpolate::EaseInSine || curve == Interpolate::EaseOutInSine;
            const int slack = shortEnd ? 16 : 0;
            EXPECT_LE(std::abs(Ease(fixed(), b, c, d, curve).Raw() - b.Raw()), slack);
            EXPECT_LE(std::abs(Ease(d, b, c, d, curve).Raw() - Whole(span.to).Raw()), slack);
        }
    }
}

// At 0.25 and 0.75 a two-part curve is halfway through one of its parts, so the quadratic rows
// follow from the single curves: in-out gives 0.25 / 2 = 0.125 and 0.5 + 0.75 / 2 = 0.875, and
// out-in swaps the parts to give 0.75 / 2 = 0.375 and 0.5 + 0.25 / 2 = 0.625.
TEST(EaseTest, CurvesFollowTheirEquations) {
    struct Row {
        int curve;
        double fraction;
        double expected;
    };
    // Halving does not work for the back rows: in at 0.5 is -0.0876975, yet in-out at 0.25 is
    // -0.0996818 rather than -0.0438, because the two-part back curves overshoot more strongly.
    // The out-bounce fractions 0.25, 0.5, 0.85 and 0.95 each land on a different arc, so a wrong
    // offset in one arc shows.
    const Row rows[] = {
        {Interpolate::Linear, 0.25, 0.25},
        {Interpolate::EaseInQuad, 0.5, 0.25},
        {Interpolate::EaseOutQuad, 0.5, 0.75},
        {Interpolate::EaseInOutQuad, 0.25, 0.125},
        {Interpolate::EaseInOutQuad, 0.75, 0.875},
        {Interpolate::EaseOutInQuad, 0.25, 0.375},
        {Interpolate::EaseOutInQuad, 0.75, 0.625},
        {Interpolate::EaseInCubic, 0.5, 0.125},
        {Interpolate::EaseOutCubic, 0.5, 0.875},
        {Interpolate::EaseInOutCubic, 0.25, 0.0625},
        {Interpolate::EaseInOutCubic, 0.75, 0.9375},
        {Interpolate::EaseOutInCubic, 0.25, 0.4375},
        {Interpolate::EaseOutInCubic, 0.75, 0.5625},
        {Interpolate::EaseInQuart, 0.5, 0.0625},
        {Interpolate::EaseOutQuart, 0.5, 0.9375},
        {Interpolate::EaseInOutQuart, 0.25, 0.03125},
        {Interpolate::EaseInOutQuart, 0.75, 0.96875},
        {Interpolate::EaseOutInQuart, 0.25, 0.46875},
        {Interpolate::EaseOutInQuart, 0.75, 0.53125},
        {Interpolate::EaseInQuint, 0.5, 0.03125},
        {Interpolate::EaseOutQuint, 0.5, 0.96875},
        {Interpolate::EaseInOutQuint, 0.25, 0.015625},
        {Interpolate::EaseInOutQuint, 0.75, 0.984375},
        {Interpolate::EaseOutInQuint, 0.25, 0.484375},
        {Interpolate::EaseOutInQuint, 0.75, 0.515625},
        {Interpolate::EaseInSine, 0.5, 0.2928932},
        {Interpolate::EaseOutSine, 0.5, 0.7071068},
        {Interpolate::EaseInOutSine, 0.25, 0.1464466},
        {Interpolate::EaseOutInSine, 0.25, 0.3535534},
        {Interpolate::EaseOutInSine, 0.75, 0.6464466},
        {Interpolate::EaseInExpo, 0.5, 0.03125},
        {Interpolate::EaseOutExpo, 0.5, 0.96875},
        {Interpolate::EaseInOutExpo, 0.25, 0.015625},
        {Interpolate::EaseInOutExpo, 0.75, 0.984375},
        {Interpolate::EaseOutInExpo, 0.25, 0.484375},
        {Interpolate::EaseOutInExpo, 0.75, 0.515625},
        {Interpolate::EaseInCirc, 0.5, 0.1339746},
        {Interpolate::EaseOutCirc, 0.5, 0.8660254},
        {Interpolate::EaseInOutCirc, 0.25, 0.0669873},
        {Interpolate::EaseInOutCirc, 0.75, 0.9330127},
        {Interpolate::EaseOutInCirc, 0.25, 0.4330127},
        {Interpolate::EaseOutInCirc, 0.75, 0.5669873},
        {Interpolate::EaseInElastic, 0.5, -0.015625},
        {Interpolate::EaseOutElastic, 0.5, 1.015625},
        {Interpolate::EaseInOutElastic, 0.25, 0.0119694},
        {Interpolate::EaseOutInElastic, 0.25, 0.4880306},
        {Interpolate::EaseInBack, 0.5, -0.0876975},
        {Interpolate::EaseOutBack, 0.5, 1.0876975},
        {Interpolate::EaseInOutBack, 0.25, -0.0996818},
        {Interpolate::EaseInOutBack, 0.75, 1.0996818},
        {Interpolate::EaseOutInBack, 0.25, 0.5996818},
        {Interpolate::EaseOutInBack, 0.75, 0.4003182},
        {Interpolate::EaseInBounce, 0.5, 0.234375},
        {Interpolate::EaseOutBounce, 0.5, 0.765625},
        {Interpolate::EaseOutBounce, 0.25, 0.47265625},
        {Interpolate::EaseOutBounce, 0.85, 0.9451563},
        {Interpolate::EaseOutBounce, 0.95, 0.9845313},
        {Interpolate::EaseInOutBounce, 0.25, 0.1171875},
        {Interpolate::EaseInOutBounce, 0.75, 0.8828125},
        {Interpolate::EaseOutInBounce, 0.25, 0.3828125},
        {Interpolate::EaseOutInBounce, 0.75, 0.6171875},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "curve " << row.curve << " at " << row.fraction);
        EXPECT_NEAR(EaseAt(row.curve, row.fraction), row.expected, 4.0 / 65536);
    }
}

// The first arc ends at 1/2.75 of the duration, before time 5 of 10; its formula carried on to
// here would give 7.5625 * 0.25, about 1.89 times the change. The second arc gives 0.765625 * 64 =
// 49, so the value is 69.
TEST(EaseTest, OutBounceAtHalfwayIsOnItsSecondArc) {
    const fixed b = Whole(20);
    const fixed c = Whole(64);
    const fixed value = Ease(Whole(5), b, c, Whole(10), Interpolate::EaseOutBounce);
    EXPECT_NEAR(value.Raw(), Whole(20).Raw() + 0.765625 * Whole(64).Raw(), 2);
}

TEST(EaseTest, NumbersOutsideTheTableEaseLinearly) {
    for (int curve : {41, -1, 1000, -2147483647 - 1}) {
        for (int t = 0; t <= 8; ++t) {
            SCOPED_TRACE(testing::Message() << "curve " << curve << " t " << t);
            EXPECT_EQ(Ease(Whole(t), Whole(3), Whole(16), Whole(8), curve),
                      Ease(Whole(t), Whole(3), Whole(16), Whole(8), Interpolate::Linear));
        }
    }
    // Comparing with Linear alone would pass if both were wrong, so one value is pinned: 3 + 16 *
    // 2 / 8 = 7.
    EXPECT_EQ(Ease(Whole(2), Whole(3), Whole(16), Whole(8), 41), Whole(7));
}

TEST(EaseTest, BackCurvesOvershoot) {
    double lowest = 1.0;
    double lowestAt = 0.0;
    double highest = 0.0;
    for (int i = 0; i <= 100; ++i) {
        const double in = EaseAt(Interpolate::EaseInBack, i / 100.0);
        if (in < lowest) {
            lowest = in;
            lowestAt = i / 100.0;
        }
        highest = std::max(highest, EaseAt(Interpolate::EaseOutBack, i / 100.0));
    }
    EXPECT_NEAR(lowest, -0.1, 0.005);
    // The curve is flat around its minimum and is sampled in steps of 0.01, so the position gets a
    // wider tolerance than the depth.
    EXPECT_NEAR(lowestAt, 0.42, 0.02);
    EXPECT_NEAR(highest, 1.1, 0.005);
}

// A swing that did not scale with the change would move the value off 42 at some time from 0 to
// 12. Equality is exact, so even one raw unit of drift fails.
TEST(EaseTest, ElasticCurvesWithoutChangeStayAtTheStart) {
    const fixed b = Whole(42);
    for (int curve : {Interpolate::EaseInElastic, Interpolate::EaseOutElastic, Interpolate::EaseInOutElastic,
                      Interpolate::EaseOutInElastic}) {
        for (int t = 0; t <= 12; ++t) {
            SCOPED_TRACE(testing::Message() << "curve " << curve << " t " << t);
            EXPECT_EQ(Ease(Whole(t), b, fixed(), Whole(12), curve), b);
        }
    }
}

}  // namespace
