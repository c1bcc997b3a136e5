#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "nuvex/Matrix4.h"
#include "corvane/fixed.h"
#include "nuvex/Transform.h"

using corvane::fixed;
using nuvex::Matrix4;
using nuvex::Vector3;

namespace {

constexpr int32_t kOne = 0x10000;

// A vector of whole numbers.
Vector3 V(int x, int y, int z) {
    return Vector3(x * kOne, y * kOne, z * kOne);
}

const Vector3 kZero = V(0, 0, 0);
const Vector3 kUnitScale = V(1, 1, 1);

// Rotated results carry the CORDIC error and the 1144-for-pi/180 error: a few
// hundred words at the distances used here.
constexpr int32_t kRotationTolerance = 0x0200;

void ExpectNear(const Vector3& actual, const Vector3& expected, int32_t tolerance) {
    EXPECT_LE(std::abs(actual.GetX().Raw() - expected.GetX().Raw()), tolerance) << actual.GetX().Raw();
    EXPECT_LE(std::abs(actual.GetY().Raw() - expected.GetY().Raw()), tolerance) << actual.GetY().Raw();
    EXPECT_LE(std::abs(actual.GetZ().Raw() - expected.GetZ().Raw()), tolerance) << actual.GetZ().Raw();
}

void ExpectNearIdentity(const Matrix4& m, int32_t tolerance) {
    for (int i = 0; i < Matrix4::kElements; ++i) {
        EXPECT_LE(std::abs(m[i] - Matrix4::Identity()[i]), tolerance) << "element " << i << " is " << m[i];
    }
}

}  // namespace

TEST(Matrix4, LayoutIsRowMajorWithTranslationInTheLastColumnAndTransposedForGl) {
    const Matrix4 t = Matrix4::Translation(Vector3(1, 2, 3));
    EXPECT_EQ(t[3], 1);
    EXPECT_EQ(t[7], 2);
    EXPECT_EQ(t[11], 3);
    EXPECT_EQ(t[15], kOne);

    int32_t columnMajor[Matrix4::kElements];
    t.GetTransposed(columnMajor);
    EXPECT_EQ(columnMajor[12], 1);
    EXPECT_EQ(columnMajor[13], 2);
    EXPECT_EQ(columnMajor[14], 3);
    EXPECT_EQ(columnMajor[3], 0);
    EXPECT_EQ(columnMajor[0], kOne);
}

TEST(Matrix4, FullProductDropsTheLowBitOfTheLargerFactorButIdentityIsCopied) {
    // Words above 1.0 lose their lowest bit in a product: fm(0x10001, 0x10000)
    // and fm(0x10000, 0x10001) are both 0x10000, while small words survive.
    int32_t words[Matrix4::kElements] = {0x10001, 3, 0, 0, 0, kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne};
    const Matrix4 odd(words);

    Matrix4 kept = odd;
    kept.Premultiply(Matrix4::Identity());
    EXPECT_EQ(kept, odd);

    Matrix4 copied;
    copied.Premultiply(odd);
    EXPECT_EQ(copied, odd);

    // A non-identity left factor forces the sixteen sums.
    Matrix4 product = odd;
    product.Premultiply(Matrix4::Scale(V(1, 1, 2)));
    EXPECT_EQ(product[0], 0x10000);
    EXPECT_EQ(product[1], 3);
    EXPECT_EQ(product[10], 2 * kOne);

    EXPECT_EQ((Matrix4::Scale(V(1, 1, 2)) * odd), product);
}

TEST(Matrix4, ProductSumsEverySixteenTermsWhateverTheZeros) {
    // Each word of the product is the wrapping sum of its four terms, each a
    // fixed-point product with its low-bit loss: matrices of zeros, odd and
    // large words, negatives and overflowing sums give exactly those sums.
    std::srand(7);
    const int32_t picks[] = {0, 0, 0, kOne, -kOne, 0x10001, 3, -5, 0x7fffffff, INT32_MIN, 0x12345, -0x54321};
    for (int round = 0; round < 200; ++round) {
        int32_t a[Matrix4::kElements];
        int32_t b[Matrix4::kElements];
        for (int i = 0; i < Matrix4::kElements; ++i) {
            a[i] = round % 3 == 0 ? std::rand() - RAND_MAX / 2 : picks[std::rand() % std::size(picks)];
            b[i] = picks[std::rand() % std::size(picks)];
        }
        Matrix4 product{b};
        product.Premultiply(Matrix4(a));
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                uint32_t sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += static_cast<uint32_t>(corvane::FixedMul(a[4 * i + k], b[4 * k + j]));
                ASSERT_EQ(product[4 * i + j], static_cast<int32_t>(sum)) << "round " << round << " at " << i << j;
            }
        }
    }
}

TEST(Matrix4, PremultiplyPutsTheNewFactorOnTheLeft) {
    // Scale then translate: L * M applies M first.
    Matrix4 m = Matrix4::Scale(V(2, 2, 1));
    m.Premultiply(Matrix4::Translation(V(5, 0, 0)));
    EXPECT_EQ(m.TransformPoint(V(1, 1, 0)), V(7, 2, 0));

    Matrix4 other = Matrix4::Translation(V(5, 0, 0));
    other.Premultiply(Matrix4::Scale(V(2, 2, 1)));
    EXPECT_EQ(other.TransformPoint(V(1, 1, 0)), V(12, 2, 0));
}

TEST(Matrix4, RotationTurnsAboutXThenYThenZ) {
    const struct {
        Vector3 degrees;
        Vector3 point;
        Vector3 expected;
    } cases[] = {
        {V(0, 0, 90), V(1, 0, 0), V(0, 1, 0)},
        {V(0, 0, 90), V(0, 1, 0), V(-1, 0, 0)},
        {V(90, 0, 0), V(0, 1, 0), V(0, 0, 1)},
        {V(0, 90, 0), V(0, 0, 1), V(1, 0, 0)},
        // x first: (0, 1, 0) goes to (0, 0, 1), which a turn about z keeps.
        {V(90, 0, 90), V(0, 1, 0), V(0, 0, 1)},
        // x, then y: (0, 0, 1) is then carried to (1, 0, 0).
        {V(90, 90, 0), V(0, 1, 0), V(1, 0, 0)},
        {V(0, 0, 180), V(3, 4, 0), V(-3, -4, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.degrees.GetX().Raw() / kOne << ", " << c.degrees.GetY().Raw() / kOne << ", "
                     << c.degrees.GetZ().Raw() / kOne);
        ExpectNear(nuvex::RotationFromDegrees(c.degrees).TransformPoint(c.point), c.expected,
                   kRotationTolerance);
    }
}

TEST(Transform, DegreesBecomeRadiansByTheFixedProductWith1144) {
    EXPECT_EQ(nuvex::DegreesToRadians(fixed::FromRaw(90 * kOne)).Raw(), 102960);
    EXPECT_EQ(nuvex::DegreesToRadians(fixed::FromRaw(180 * kOne)).Raw(), 205920);
    EXPECT_EQ(nuvex::DegreesToRadians(fixed::FromRaw(0)).Raw(), 0);
}

TEST(Transform, DefaultNodeValuesGiveTheExactIdentity) {
    const Matrix4 local = nuvex::CalculateLocalTransform(kZero, kZero, kUnitScale, kZero, false);
    EXPECT_TRUE(local.IsIdentity());
    EXPECT_TRUE(nuvex::CalculateLocalTransform(kZero, kZero, kUnitScale, kZero, true).IsIdentity());
}

TEST(Transform, LocalMatrixMapsPointsExactlyWithoutRotation) {
    // Whole-number scales and offsets keep every product exact, so these are
    // compared word for word.
    const struct {
        Vector3 position;
        Vector3 scale;
        Vector3 center;
        bool centering;
        Vector3 point;
        Vector3 expected;
    } cases[] = {
        {V(5, 0, 0), kUnitScale, kZero, false, V(1, 2, 3), V(6, 2, 3)},
        {kZero, V(2, 3, 1), kZero, false, V(1, 1, 1), V(2, 3, 1)},
        // The centre lands on "Center" + "Position" ...
        {V(5, 0, 0), V(2, 2, 1), V(10, 10, 0), false, V(10, 10, 0), V(15, 10, 0)},
        {V(5, 0, 0), V(2, 2, 1), V(10, 10, 0), false, V(0, 0, 0), V(-5, -10, 0)},
        // ... or on "Position" with position centering.
        {V(5, 0, 0), V(2, 2, 1), V(10, 10, 0), true, V(10, 10, 0), V(5, 0, 0)},
        {V(5, 0, 0), V(2, 2, 1), V(10, 10, 0), true, V(11, 10, 0), V(7, 0, 0)},
        // Scaling about the centre keeps the centre in place.
        {kZero, V(3, 3, 1), V(4, -6, 0), false, V(4, -6, 0), V(4, -6, 0)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        const Matrix4 local =
            nuvex::CalculateLocalTransform(c.position, kZero, c.scale, c.center, c.centering);
        EXPECT_EQ(local.TransformPoint(c.point), c.expected);
    }
}

TEST(Transform, LocalMatrixRotatesAboutTheCentreAndScalesAlongScreenAxes) {
    const struct {
        Vector3 position;
        Vector3 rotation;
        Vector3 scale;
        Vector3 center;
        bool centering;
        Vector3 point;
        Vector3 expected;
    } cases[] = {
        // The scale applies after the rotation, along the screen axes.
        {kZero, V(0, 0, 90), V(2, 1, 1), kZero, false, V(1, 0, 0), V(0, 1, 0)},
        {kZero, V(0, 0, 90), V(2, 1, 1), kZero, false, V(0, 1, 0), V(-2, 0, 0)},
        // Half a turn about the centre (10, 10).
        {kZero, V(0, 0, 180), kUnitScale, V(10, 10, 0), false, V(10, 10, 0), V(10, 10, 0)},
        {kZero, V(0, 0, 180), kUnitScale, V(10, 10, 0), false, V(0, 0, 0), V(20, 20, 0)},
        {kZero, V(0, 0, 180), kUnitScale, V(10, 10, 0), true, V(10, 10, 0), V(0, 0, 0)},
        // Position moves the turned node last.
        {V(100, 50, 0), V(0, 0, 90), kUnitScale, kZero, false, V(10, 0, 0), V(100, 60, 0)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        const Matrix4 local =
            nuvex::CalculateLocalTransform(c.position, c.rotation, c.scale, c.center, c.centering);
        ExpectNear(local.TransformPoint(c.point), c.expected, kRotationTolerance);
    }
}

TEST(Transform, WorldMatrixIsEnclosingTimesLocal) {
    const Matrix4 local = nuvex::CalculateLocalTransform(V(5, 0, 0), kZero, V(2, 2, 1), kZero, false);
    Matrix4 world;

    nuvex::ComposeWorldTransform(nullptr, local, world);
    EXPECT_EQ(world, local);

    nuvex::ComposeWorldTransform(&Matrix4::Identity(), local, world);
    EXPECT_EQ(world, local);

    const Matrix4 parent = Matrix4::Translation(V(0, 100, 0));
    nuvex::ComposeWorldTransform(&parent, local, world);
    // Local first (scale, then move right), the parent's move last.
    EXPECT_EQ(world.TransformPoint(V(1, 1, 0)), V(7, 102, 0));

    // An untransformed node under a parent sees the parent's matrix.
    nuvex::ComposeWorldTransform(&parent, Matrix4::Identity(), world);
    EXPECT_EQ(world, parent);
}

TEST(Transform, RenderOpacityIsAFractionOfTheEnclosingOne) {
    const fixed half = fixed::FromRaw(0x8000);
    const struct {
        int32_t ownPercent;
        const fixed* enclosing;
        int32_t expected;
    } cases[] = {
        {50 * kOne, &half, 0x4000},
        {50 * kOne, nullptr, 0x8000},
        {100 * kOne, nullptr, kOne},
        {100 * kOne, &half, 0x8000},
        {0, &half, 0},
        // 33 / 100 truncated.
        {33 * kOne, nullptr, 21626},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nuvex::CombineOpacity(fixed::FromRaw(c.ownPercent), c.enclosing).Raw(), c.expected)
            << c.ownPercent / kOne << "%";
    }
}

TEST(Matrix4, InverseUndoesTheTransform) {
    const Matrix4 local =
        nuvex::CalculateLocalTransform(V(40, -25, 0), V(0, 0, 30), V(2, 3, 1), V(5, 5, 0), false);
    Matrix4 inverse;
    ASSERT_TRUE(local.Invert(inverse));
    // 16.16 rounding of a few words per step, grown by the translation's tens of units.

    ExpectNearIdentity(inverse * local, 0x100);
    ExpectNearIdentity(local * inverse, 0x100);
    const Vector3 point = V(12, -7, 0);
    ExpectNear(inverse.TransformPoint(local.TransformPoint(point)), point, 0x80);
}

TEST(Matrix4, InverseOfExactMatricesIsExact) {
    Matrix4 inverse;
    ASSERT_TRUE(Matrix4::Translation(V(3, -4, 5)).Invert(inverse));
    EXPECT_EQ(inverse, Matrix4::Translation(V(-3, 4, -5)));

    ASSERT_TRUE(Matrix4::Scale(V(2, 4, 1)).Invert(inverse));
    EXPECT_EQ(inverse, Matrix4::Scale(Vector3(kOne / 2, kOne / 4, kOne)));

    // A zero pivot is found a partner row below: a swap of x and y.
    const int32_t swapWords[Matrix4::kElements] = {0, kOne, 0,    0, kOne, 0, 0, 0,
                                                   0, 0,    kOne, 0, 0,    0, 0, kOne};
    const Matrix4 swap(swapWords);
    ASSERT_TRUE(swap.Invert(inverse));
    EXPECT_EQ(inverse, swap);
}

TEST(Matrix4, SingularMatrixHasNoInverseAndGivesTheIdentity) {
    const int32_t equalRows[Matrix4::kElements] = {kOne, 2 * kOne, 0,    0, kOne, 2 * kOne, 0, 0,
                                                   0,    0,        kOne, 0, 0,    0,        0, kOne};
    const Matrix4 singular[] = {
        // A turned node scaled to 0 along x, and a node scaled to 0 everywhere.
        nuvex::CalculateLocalTransform(V(10, 10, 0), V(0, 0, 45), V(0, 1, 1), kZero, false),
        Matrix4::Scale(kZero),
        Matrix4(equalRows),
    };
    for (size_t i = 0; i < std::size(singular); ++i) {
        SCOPED_TRACE(i);
        Matrix4 inverse = Matrix4::Translation(V(1, 2, 3));
        EXPECT_FALSE(singular[i].Invert(inverse));
        EXPECT_TRUE(inverse.IsIdentity());
    }
}
