// The 4x4 fixed-point matrix of the scene graph: nodes, masks, sprites, texts
// and cameras place and hit-test everything through it, with integer
// arithmetic only.
#pragma once

#include <cstdint>

#include "corvane/Vector3.h"
#include "corvane/fixed.h"

namespace nuvex {

// Sixteen 16.16 words stored row by row (element 4 * row + column). Points are
// column vectors multiplied on the right, so the translation sits in elements
// 3, 7 and 11. A default-constructed matrix is the identity.
class Matrix4 {
public:
    static constexpr int kElements = 16;

    Matrix4() noexcept;
    explicit Matrix4(const int32_t (&words)[kElements]) noexcept;

    // The process-wide identity that the identity tests compare against.
    static const Matrix4& Identity() noexcept;
    // Translation by v; the diagonal stays 1.
    static Matrix4 Translation(const Vector3& v) noexcept;
    // Diagonal (v.x, v.y, v.z, 1).
    static Matrix4 Scale(const Vector3& v) noexcept;
    // Rz(z) * Ry(y) * Rx(x) for angles in radians: a point turns about x
    // first, then y, then z. Sines and cosines come from CORDIC.
    static Matrix4 Rotation(corvane::fixed x, corvane::fixed y, corvane::fixed z) noexcept;

    int32_t& operator[](int index) noexcept { return m_words[index]; }
    int32_t operator[](int index) const noexcept { return m_words[index]; }
    int32_t At(int row, int column) const noexcept { return m_words[4 * row + column]; }
    const int32_t* Data() const noexcept { return m_words; }

    // All sixteen words equal, bit for bit.
    bool operator==(const Matrix4& other) const noexcept;
    bool IsIdentity() const noexcept;

    // Sets *this to left * *this. An identity on either side is taken as a
    // copy rather than multiplied: the fixed product drops the low bit of
    // words above 1.0, so multiplying by the identity would not be exact.
    void Premultiply(const Matrix4& left) noexcept;

    // p' = M * (p, 1), using the upper three rows only.
    Vector3 TransformPoint(const Vector3& point) const noexcept;

    // The column-major copy that the fixed-point GL matrix calls expect.
    void GetTransposed(int32_t (&out)[kElements]) const noexcept;

    // Gauss-Jordan elimination in 16.16 with row swaps for zero pivots. A
    // matrix without an inverse (a node scaled to 0 along an axis) leaves out
    // as the identity and answers false; nothing is ever divided by zero.
    bool Invert(Matrix4& out) const noexcept;

private:
    int32_t m_words[kElements];
};

// a * b, with the same identity shortcuts as Premultiply.
Matrix4 operator*(const Matrix4& a, const Matrix4& b) noexcept;

}  // namespace nuvex
