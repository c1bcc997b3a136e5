/*
 * Implements a 4 by 4 matrix of 16.16 fixed-point words, stored row by row and applied to column
 * vectors: the translation sits in words 3, 7 and 11, and the right-hand factor of a product acts
 * first. The factories start from the identity and overwrite the words they need. Premultiply does
 * the composing, and operator* is built on it. Sums go through Add and Sub, products and quotients
 * through FixedMul and FixedDiv, so results are rounded words and not exact values.
 */
#include "nuvex/Matrix4.h"

#include <algorithm>
#include <cstring>

namespace nuvex {

using corvane::fixed;
using corvane::FixedDiv;
using corvane::FixedMul;
using corvane::kFixedOne;

namespace {

// Sums and differences of words wrap in 32 bits, as the fixed type does.
int32_t Add(int32_t a, int32_t b) {
    // The sum is taken on unsigned words because signed overflow is undefined in C++. For example,
    // 0x7FFFFFFF plus 1 gives 0x80000000.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t Neg(int32_t a) {
    // Going through Sub keeps the lowest word defined: it has no positive counterpart and negates
    // to itself.
    return Sub(0, a);
}

void SwapRows(Matrix4& m, int a, int b) {
    for (int j = 0; j < 4; ++j) std::swap(m[4 * a + j], m[4 * b + j]);
}

}  // namespace

Matrix4::Matrix4() noexcept
    : m_words{kFixedOne, 0, 0, 0, 0, kFixedOne, 0, 0, 0, 0, kFixedOne, 0, 0, 0, 0, kFixedOne} {}

Matrix4::Matrix4(const int32_t (&words)[kElements]) noexcept {
    std::copy(words, words + kElements, m_words);
}

const Matrix4& Matrix4::Identity() noexcept {
    static const Matrix4 identity;
    return identity;
}

Matrix4 Matrix4::Translation(const Vector3& v) noexcept {
    Matrix4 m;
    m[3] = v.GetX().Raw();
    m[7] = v.GetY().Raw();
    m[11] = v.GetZ().Raw();
    return m;
}

Matrix4 Matrix4::Scale(const Vector3& v) noexcept {
    Matrix4 m;
    m[0] = v.GetX().Raw();
    m[5] = v.GetY().Raw();
    m[10] = v.GetZ().Raw();
    return m;
}

// Angles are in radians. The result is Rz * Ry * Rx, so a point turns about x first, then y, then
// z. A quarter turn about z alone takes (1, 0, 0) to about (0, 1, 0).
Matrix4 Matrix4::Rotation(fixed x, fixed y, fixed z) noexcept {
    fixed sx, cx, sy, cy, sz, cz;
    corvane::FixedSinCos(x, sx, cx);
    corvane::FixedSinCos(y, sy, cy);
    corvane::FixedSinCos(z, sz, cz);
    const int32_t sxw = sx.Raw(), cxw = cx.Raw(), syw = sy.Raw(), cyw = cy.Raw(), szw = sz.Raw(),
                  czw = cz.Raw();

    Matrix4 m;
    m[0] = FixedMul(czw, cyw);
    m[4] = FixedMul(szw, cyw);
    m[8] = Neg(syw);

    // The product of sin y and sin x is shared by the words of column 1, as n below is by column
    // 2. Each FixedMul rounds, so grouping the factors differently can change the last bits.
    const int32_t o = FixedMul(syw, sxw);
    m[1] = Sub(FixedMul(czw, o), FixedMul(szw, cxw));
    m[5] = Add(FixedMul(szw, o), FixedMul(czw, cxw));
    m[9] = FixedMul(cyw, sxw);

    const int32_t n = FixedMul(syw, cxw);
    m[2] = Add(FixedMul(czw, n), FixedMul(szw, sxw));
    m[6] = Sub(FixedMul(szw, n), FixedMul(czw, sxw));
    m[10] = FixedMul(cyw, cxw);
    return m;
}

// Compares word for word without tolerance: a difference of 1/65536 in one word makes two matrices
// unequal.
bool Matrix4::operator==(const Matrix4& other) const noexcept {
    return std::memcmp(m_words, other.m_words, sizeof(m_words)) == 0;
}

bool Matrix4::IsIdentity() const noexcept {
    return *this == Identity();
}

// Replaces this matrix by left * this, so `left` acts after what is already here.
void Matrix4::Premultiply(const Matrix4& left) noexcept {
    if (left.IsIdentity()) return;
    if (IsIdentity()) {
        *this = left;
        return;
    }
    // A product with a zero word is zero, so only the terms of two non-zero
    // words are summed: the sums are those of all sixteen terms, for far
    // fewer multiplications in the usual transforms, which are mostly zeros.
    int32_t result[kElements];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            int32_t sum = 0;
            for (int k = 0; k < 4; ++k) {
                const int32_t a = left.At(i, k);
                const int32_t b = At(k, j);
                if (a != 0 && b != 0) sum = Add(sum, FixedMul(a, b));
            }
            result[4 * i + j] = sum;
        }
    }
    // Written back only now, since every result word needs a whole column of the old matrix. It
    // also lets `left` be this same matrix.
    std::copy(result, result + kElements, m_words);
}

// Treats the point as having a fourth coordinate of one: column 3 is added unscaled, the bottom
// row is ignored and nothing is divided.
Vector3 Matrix4::TransformPoint(const Vector3& point) const noexcept {
    const int32_t p[3] = {point.GetX().Raw(), point.GetY().Raw(), point.GetZ().Raw()};
    int32_t out[3];
    for (int r = 0; r < 3; ++r) {
        int32_t sum = FixedMul(At(r, 0), p[0]);
        sum = Add(sum, FixedMul(At(r, 1), p[1]));
        sum = Add(sum, FixedMul(At(r, 2), p[2]));
        out[r] = Add(sum, At(r, 3));
    }
    return Vector3(out[0], out[1], out[2]);
}

void Matrix4::GetTransposed(int32_t (&out)[kElements]) const noexcept {
    for (int r = 0; r < 4; ++r) {
        // Words 3, 7 and 11, the translation, end up in 12, 13 and 14, the column-major order
        // OpenGL ES uses.
        for (int c = 0; c < 4; ++c) out[4 * c + r] = At(r, c);
    }
}

// Gauss-Jordan elimination: each row step that turns `work` into the identity is repeated on
// `inverse`, which began as the identity. A scale of 2 has the pivot 0x20000 and leaves 0x8000,
// one half, in the inverse.
bool Matrix4::Invert(Matrix4& out) const noexcept {
    Matrix4 work(*this);
    Matrix4 inverse;
    for (int c = 0; c < 4; ++c) {
        if (work.At(c, c) == 0) {
            int r = c + 1;
            while (r < 4 && work.At(r, c) == 0) ++r;
            // No usable pivot is left in this column, so there is no inverse. `out` still receives
            // a valid matrix, the identity.
            if (r == 4) {
                out = Identity();
                return false;
            }
            SwapRows(work, c, r);
            SwapRows(inverse, c, r);
        }
        // Copied first, because the loop overwrites the pivot itself when j reaches c; `factor`
        // below is a copy for the same reason.
        const int32_t pivot = work.At(c, c);
        for (int j = 0; j < 4; ++j) {
            work[4 * c + j] = FixedDiv(work.At(c, j), pivot);
            inverse[4 * c + j] = FixedDiv(inverse.At(c, j), pivot);
        }
        for (int r = 0; r < 4; ++r) {
            const int32_t factor = work.At(r, c);
            if (r == c || factor == 0) continue;
            for (int j = 0; j < 4; ++j) {
                work[4 * r + j] = Sub(work.At(r, j), FixedMul(work.At(c, j), factor));
                inverse[4 * r + j] = Sub(inverse.At(r, j), FixedMul(inverse.At(c, j), factor));
            }
        }
    }
    out = inverse;
    return true;
}

Matrix4 operator*(const Matrix4& a, const Matrix4& b) noexcept {
    Matrix4 result(b);
    result.Premultiply(a);
    return result;
}

}  // namespace nuvex
