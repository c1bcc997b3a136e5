/*
 * Checks fixed-point and float vectors, rectangles and colours against exact expected values. The
 * fixed-point checks compare raw 16.16 words, so wrapping, saturation and truncation show up to
 * the last bit. The float checks mostly use operands that binary floats hold exactly, so plain
 * equality is enough there. The tests share only the constants and the raw-comparison helper, and
 * each builds its own values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "corvane/Color.h"
#include "corvane/Rect.h"
#include "corvane/Vector2.h"
#include "corvane/Vector3.h"

using corvane::fixed;
using nuvex::Vector3;
using nuvex::Vector3F;

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
// 1.0 as a raw 16.16 word, so kOne / 2 is 0.5 and -kOne / 4 is -0.25.
constexpr int kOne = 65536;

// Compares through Raw() so that a difference in the lowest bit is seen. EXPECT_EQ carries on
// after a failure, so all three axes get reported.
void ExpectRaw(const Vector3& v, int32_t x, int32_t y, int32_t z) {
    EXPECT_EQ(v.GetX().Raw(), x);
    EXPECT_EQ(v.GetY().Raw(), y);
    EXPECT_EQ(v.GetZ().Raw(), z);
}

}  // namespace

TEST(Vector3, ConstructionAndComponents) {
    ExpectRaw(Vector3(), 0, 0, 0);
    // Plain integers are taken as raw words, not whole numbers: 1 here is 1/65536.
    ExpectRaw(Vector3(1, -2, 3), 1, -2, 3);
    ExpectRaw(Vector3(fixed::FromRaw(kOne), fixed::FromRaw(2 * kOne), fixed::FromRaw(3 * kOne)), kOne,
              2 * kOne, 3 * kOne);
    Vector3 v;
    v.SetX(fixed::FromRaw(4));
    v.SetY(fixed::FromRaw(5));
    v.SetZ(fixed::FromRaw(6));
    EXPECT_EQ(v, Vector3(4, 5, 6));
    EXPECT_NE(v, Vector3(4, 5, 7));
}

TEST(Vector3, ComponentWiseArithmetic) {
    ExpectRaw(Vector3(kMax, 1, -1) + Vector3(1, 2, -3), kMin, 3, -4);  // wraps
    ExpectRaw(Vector3(kMin, 1, 0) - Vector3(1, 2, 0), kMax, -1, 0);
    // Products keep the 16.16 scale: 2.0 * 0.5 gives 1.0, which is 65536, and -1.0 * 4.0 gives
    // -4.0.
    ExpectRaw(Vector3(2 * kOne, 3 * kOne, -kOne) * Vector3(kOne / 2, kOne, 4 * kOne), kOne, 3 * kOne,
              -4 * kOne);
    ExpectRaw(Vector3(kOne, 3 * kOne, -kOne) / Vector3(2 * kOne, kOne, 4 * kOne), kOne / 2, 3 * kOne,
              -kOne / 4);

    // The scalar is a raw 16.16 word: 131072 is 2.0.
    ExpectRaw(Vector3(kOne, -3, 5 * kOne) * 131072, 2 * kOne, -6, 10 * kOne);
    ExpectRaw(Vector3(kOne, -4, 5 * kOne) / 131072, kOne / 2, -2, 5 * kOne / 2);

    Vector3 v(1, 2, 3);
    v += Vector3(1, 1, 1);
    v -= Vector3(0, 1, 0);
    EXPECT_EQ(v, Vector3(2, 2, 4));
}

TEST(Vector3, DivisionByZeroSaturates) {
    // By a zero scalar: the largest magnitude with the component's sign, 0 for 0.
    ExpectRaw(Vector3(kOne, -kOne, 0) / 0, kMax, kMin, 0);
    // By a vector with one zero component: only that component saturates.
    ExpectRaw(Vector3(kOne, -3 * kOne, 4 * kOne) / Vector3(2 * kOne, 0, 0), kOne / 2, kMin, kMax);
}

TEST(Vector3, LengthsAndProducts) {
    const Vector3 v(3 * kOne, 4 * kOne, 0);
    // The plain forms give raw words, the F forms floats: 9.0 + 16.0 is 25.0, so 1638400 here and
    // 25.0f below.
    EXPECT_EQ(v.LengthSquared(), 25 * kOne);
    EXPECT_EQ(v.Length(), 5 * kOne);
    EXPECT_EQ(v.LengthSquaredF(), 25.0f);
    EXPECT_EQ(v.LengthF(), 5.0f);

    // 0.6 and 0.8 truncated to 16.16; the vector itself is unchanged.
    EXPECT_EQ(v.Normalize(), Vector3(39321, 52428, 0));
    EXPECT_EQ(v, Vector3(3 * kOne, 4 * kOne, 0));
    EXPECT_EQ(Vector3().Normalize(), Vector3());

    const Vector3 a(kOne, 2 * kOne, 3 * kOne);
    const Vector3 b(4 * kOne, 5 * kOne, 6 * kOne);
    EXPECT_EQ(Vector3::DotProduct(a, b), 32 * kOne);
    EXPECT_EQ(Vector3::DotProductF(a, b), 32.0f);
    // Per axis 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3; swapping the operands would flip
    // the signs.
    EXPECT_EQ(Vector3::CrossProduct(a, b), Vector3(-3 * kOne, 6 * kOne, -3 * kOne));
    EXPECT_EQ(Vector3::CrossProduct(Vector3(kOne, 0, 0), Vector3(0, kOne, 0)), Vector3(0, 0, kOne));
}

TEST(Vector3F, ConstructionFromFixedWords) {
    // 98304 / 65536 is 1.5, and a raw 1 becomes 1/65536, a power of two that a float holds
    // exactly.
    EXPECT_EQ(Vector3F(Vector3(98304, -kOne, 1)), Vector3F(1.5f, -1.0f, 1.0f / 65536));
    EXPECT_EQ(Vector3F(fixed::FromRaw(kOne), fixed(), fixed::FromRaw(-kOne / 4)),
              Vector3F(1.0f, 0.0f, -0.25f));
    // The argument type picks the meaning: integers are raw words, floats are values, so
    // Vector3F(1, 2, 0) would not equal Vector3F(1.0f, 2.0f, 0.0f).
    EXPECT_EQ(Vector3F(kOne, 2 * kOne, 0), Vector3F(1.0f, 2.0f, 0.0f));
    EXPECT_EQ(Vector3F(), Vector3F(0.0f, 0.0f, 0.0f));
}

TEST(Vector3F, ArithmeticLengthsAndProducts) {
    EXPECT_EQ(Vector3F(1.0f, 2.0f, 3.0f) + Vector3F(0.5f, 0.5f, 0.5f), Vector3F(1.5f, 2.5f, 3.5f));
    EXPECT_EQ(Vector3F(1.0f, 2.0f, 3.0f) - Vector3F(0.5f, 0.5f, 0.5f), Vector3F(0.5f, 1.5f, 2.5f));
    EXPECT_EQ(Vector3F(1.0f, 2.0f, 3.0f) * Vector3F(2.0f, 3.0f, 4.0f), Vector3F(2.0f, 6.0f, 12.0f));
    EXPECT_EQ(Vector3F(2.0f, 6.0f, 12.0f) / Vector3F(2.0f, 3.0f, 4.0f), Vector3F(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(Vector3F(1.0f, 2.0f, 3.0f) * 2.0f, Vector3F(2.0f, 4.0f, 6.0f));
    EXPECT_EQ(Vector3F(2.0f, 4.0f, 8.0f) / 4.0f, Vector3F(0.5f, 1.0f, 2.0f));

    const Vector3F v(3.0f, 4.0f, 0.0f);
    EXPECT_EQ(v.LengthSquared(), 25.0f);
    EXPECT_EQ(v.Length(), 5.0f);
    const Vector3F unit = v.Normalize();
    // 0.6 and 0.8 have no exact binary form, so these two checks allow a few units in the last
    // place.
    EXPECT_FLOAT_EQ(unit.x, 0.6f);
    EXPECT_FLOAT_EQ(unit.y, 0.8f);
    EXPECT_EQ(unit.z, 0.0f);
    EXPECT_EQ(v, Vector3F(3.0f, 4.0f, 0.0f));
    // A zero length has no direction: zero rather than NaNs.
    EXPECT_EQ(Vector3F().Normalize(), Vector3F());

    EXPECT_EQ(Vector3F::DotProduct(Vector3F(1.0f, 2.0f, 3.0f), Vector3F(4.0f, 5.0f, 6.0f)), 32.0f);
    EXPECT_EQ(Vector3F::CrossProduct(Vector3F(1.0f, 2.0f, 3.0f), Vector3F(4.0f, 5.0f, 6.0f)),
              Vector3F(-3.0f, 6.0f, -3.0f));
}

TEST(ValueTypes, DefaultsAndComponents) {
    EXPECT_EQ(nuvex::Vector2(), nuvex::Vector2(fixed(), fixed()));
    EXPECT_EQ(nuvex::Vector2(fixed::FromRaw(1), fixed::FromRaw(2)).y.Raw(), 2);

    nuvex::RectF rect;
    EXPECT_EQ(rect, nuvex::RectF(fixed(), fixed(), fixed(), fixed()));
    // Four different values, so that two mixed-up fields cannot pass.
    rect.Set(fixed::FromRaw(1), fixed::FromRaw(2), fixed::FromRaw(3), fixed::FromRaw(4));
    EXPECT_EQ(rect.GetX().Raw(), 1);
    EXPECT_EQ(rect.GetY().Raw(), 2);
    EXPECT_EQ(rect.GetWidth().Raw(), 3);
    EXPECT_EQ(rect.GetHeight().Raw(), 4);
    // A negative height is stored as it is, with no clamping.
    rect.SetHeight(fixed::FromRaw(-5));
    EXPECT_EQ(rect.height.Raw(), -5);

    EXPECT_EQ(nuvex::Rect(), nuvex::Rect(0, 0, 0, 0));
    EXPECT_EQ(nuvex::Rect(1, 2, 3, 4).width, 3);

    EXPECT_EQ(nuvex::Color(), nuvex::Color(255, 255, 255, 255));
    EXPECT_EQ(nuvex::Color(1, 2, 3), nuvex::Color(1, 2, 3, 255));
    const nuvex::Color c(10, 20, 30, 40);
    EXPECT_EQ(c.red, 10);
    EXPECT_EQ(c.green, 20);
    EXPECT_EQ(c.blue, 30);
    EXPECT_EQ(c.alpha, 40);
}
