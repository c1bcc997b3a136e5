/*
 * Turns a node's position, rotation, scale, centre and opacity into a local matrix and a fraction,
 * then combines them with the enclosing node's values, where a null pointer means there is none.
 */
#include "nuvex/Transform.h"

namespace nuvex {

using corvane::fixed;
using corvane::FixedMul;

namespace {

// A percentage becomes a fraction: (value * 65536) / (100 * 65536).
constexpr int32_t kHundredPercent = 100 * corvane::kFixedOne;

Vector3 Negated(const Vector3& v) {
    return Vector3() - v;
}

}  // namespace

fixed DegreesToRadians(fixed degrees) noexcept {
    return fixed::FromRaw(FixedMul(degrees.Raw(), kDegreesToRadians));
}

Matrix4 RotationFromDegrees(const Vector3& degrees) noexcept {
    return Matrix4::Rotation(DegreesToRadians(degrees.GetX()), DegreesToRadians(degrees.GetY()),
                             DegreesToRadians(degrees.GetZ()));
}

Matrix4 CalculateLocalTransform(const Vector3& position, const Vector3& rotationDegrees, const Vector3& scale,
                                const Vector3& center, bool positionCentering) noexcept {
    const Matrix4 toCenter = Matrix4::Translation(center);
    const Matrix4 fromCenter = Matrix4::Translation(Negated(center));
    // Subtracting the centre cancels the later move by toCenter, so the centre lands on the
    // position itself. With position 10 and centre 4, it lands on 10, otherwise on 14.
    const Matrix4 move = Matrix4::Translation(positionCentering ? position - center : position);

    // Each Premultiply acts after the ones above it. Rotation precedes scale, so uneven scaling
    // stretches along the unrotated axes.
    Matrix4 m = fromCenter;
    m.Premultiply(RotationFromDegrees(rotationDegrees));
    m.Premultiply(Matrix4::Scale(scale));
    m.Premultiply(move);
    m.Premultiply(toCenter);
    return m;
}

void ComposeWorldTransform(const Matrix4* enclosing, const Matrix4& local, Matrix4& world) noexcept {
    world = local;
    if (enclosing) world.Premultiply(*enclosing);
}

fixed CombineOpacity(fixed ownPercent, const fixed* enclosing) noexcept {
    const fixed own = corvane::FixedDiv(ownPercent, fixed::FromRaw(kHundredPercent));
    // `enclosing` is already a fraction: 50 percent inside one half gives one quarter.
    return enclosing ? FixedMul(own, *enclosing) : own;
}

}  // namespace nuvex
