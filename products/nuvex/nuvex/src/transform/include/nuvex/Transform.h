// How a node's "Position", "Rotation", "Scale" and "Center" values become its
// local matrix, and how local matrices and opacities combine down the tree.
// The node code owns the values and the dirty flags; these functions only
// compute.
#pragma once

#include "corvane/Vector3.h"
#include "corvane/fixed.h"
#include "nuvex/Matrix4.h"

namespace nuvex {

// pi / 180 in 16.16: a "Rotation" component in degrees times this (by the
// fixed product) is the angle in radians.
inline constexpr int32_t kDegreesToRadians = 1144;

// The angle of a "Rotation" component (degrees) in radians.
corvane::fixed DegreesToRadians(corvane::fixed degrees) noexcept;

// The rotation of a node whose "Rotation" holds the three angles in degrees.
Matrix4 RotationFromDegrees(const Vector3& degrees) noexcept;

// A node's local matrix, Tc * Tp * S * R * Tn: the centre is moved to the
// origin, the node is rotated, then scaled along the screen axes, moved by the
// position and moved back by the centre. With position centering the position
// is taken relative to the centre, so the centre lands on "Position" itself
// rather than on "Center" + "Position".
Matrix4 CalculateLocalTransform(const Vector3& position, const Vector3& rotationDegrees, const Vector3& scale,
                                const Vector3& center, bool positionCentering) noexcept;

// The world matrix under an enclosing frame: enclosing * local, or local
// alone when there is no enclosing matrix. Cameras pass their view matrix as
// the enclosing one.
void ComposeWorldTransform(const Matrix4* enclosing, const Matrix4& local, Matrix4& world) noexcept;

// A render opacity: the own "Opacity" (a 16.16 percentage) as a 16.16
// fraction, times the enclosing render opacity when there is one.
corvane::fixed CombineOpacity(corvane::fixed ownPercent, const corvane::fixed* enclosing) noexcept;

}  // namespace nuvex
