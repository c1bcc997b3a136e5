/*
 * Does the arithmetic of the fixed and the float vectors. Fixed sums, products and quotients stay
 * in integers and wrap to 32 bits, while the fixed cross product, float lengths and normalisation
 * convert to float, and vector results come back truncated through FixedFromFloat. Scalar forms of
 * the fixed class spread the scalar over a temporary vector and reuse the component-wise
 * operators.
 */
#include "corvane/Vector3.h"

#include <cmath>

using corvane::fixed;
using corvane::FixedDiv;
using corvane::FixedFromFloat;
using corvane::FixedMul;
using corvane::FixedToFloat;

namespace nuvex {

void* Vector3::s_pvSwigType = nullptr;
void* Vector3F::s_pvSwigType = nullptr;

namespace {

// Adds as unsigned because signed overflow is undefined: 0x7fffffff + 1 gives -0x80000000.
int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// Vector3(65536, 0, 0) is the unit x vector; Vector3(1, 0, 0) is only 1/65536 long.
Vector3::Vector3(int x, int y, int z) noexcept
    : m_x(fixed::FromRaw(x)), m_y(fixed::FromRaw(y)), m_z(fixed::FromRaw(z)) {}

Vector3::Vector3(fixed x, fixed y, fixed z) noexcept : m_x(x), m_y(y), m_z(z) {}

Vector3& Vector3::operator+=(const Vector3& other) noexcept {
    m_x += other.m_x;
    m_y += other.m_y;
    m_z += other.m_z;
    return *this;
}

Vector3& Vector3::operator-=(const Vector3& other) noexcept {
    m_x -= other.m_x;
    m_y -= other.m_y;
    m_z -= other.m_z;
    return *this;
}

Vector3& Vector3::operator*=(const Vector3& other) noexcept {
    m_x = FixedMul(m_x, other.m_x);
    m_y = FixedMul(m_y, other.m_y);
    m_z = FixedMul(m_z, other.m_z);
    return *this;
}

Vector3& Vector3::operator/=(const Vector3& other) noexcept {
    m_x = FixedDiv(m_x, other.m_x);
    m_y = FixedDiv(m_y, other.m_y);
    m_z = FixedDiv(m_z, other.m_z);
    return *this;
}

Vector3& Vector3::operator*=(int scalar) noexcept {
    return *this *= Vector3(scalar, scalar, scalar);
}

// A zero scalar saturates each component by its sign: (65536, -65536, 0) becomes (0x7fffffff,
// -0x80000000, 0).
Vector3& Vector3::operator/=(int scalar) noexcept {
    return *this /= Vector3(scalar, scalar, scalar);
}

int Vector3::LengthSquared() const noexcept {
    return DotProduct(*this, *this);
}

// For (3.0, 4.0, 0) the squared length is 25.0, word 1638400, and the root is 327680, or 5.0. The
// squared length has to stay below 32768.0: an x of 200.0 squares to 40000.0, which wraps negative
// and gives length 0. LengthF has no such limit.
int Vector3::Length() const noexcept {
    return corvane::FixedSqrt(fixed::FromRaw(LengthSquared())).Raw();
}

float Vector3::LengthSquaredF() const noexcept {
    return DotProductF(*this, *this);
}

float Vector3::LengthF() const noexcept {
    return static_cast<float>(std::sqrt(double{LengthSquaredF()}));
}

Vector3 Vector3::Normalize() const noexcept {
    const float lengthSquared = LengthSquaredF();
    // Must come before the reciprocal, since 0 times infinity would be NaN. Only the zero vector
    // gets here: a single raw step squares to 2^-32, well within float range.
    if (lengthSquared == 0.0f) return Vector3();
    const float k = 1.0f / std::sqrt(lengthSquared);
    return Vector3(FixedFromFloat(FixedToFloat(m_x) * k), FixedFromFloat(FixedToFloat(m_y) * k),
                   FixedFromFloat(FixedToFloat(m_z) * k));
}

// Working in float keeps the intermediate products from wrapping; only the final components have
// to fit 16.16.
Vector3 Vector3::CrossProduct(const Vector3& a, const Vector3& b) noexcept {
    const Vector3F fa(a);
    const Vector3F fb(b);
    const Vector3F cross = Vector3F::CrossProduct(fa, fb);
    return Vector3(FixedFromFloat(cross.x), FixedFromFloat(cross.y), FixedFromFloat(cross.z));
}

int Vector3::DotProduct(const Vector3& a, const Vector3& b) noexcept {
    int32_t sum = FixedMul(a.m_x.Raw(), b.m_x.Raw());
    sum = WrappingAdd(sum, FixedMul(a.m_y.Raw(), b.m_y.Raw()));
    return WrappingAdd(sum, FixedMul(a.m_z.Raw(), b.m_z.Raw()));
}

float Vector3::DotProductF(const Vector3& a, const Vector3& b) noexcept {
    return Vector3F::DotProduct(Vector3F(a), Vector3F(b));
}

// Not explicit, so a Vector3 can be passed where a Vector3F is expected. Words above 2^24 in
// magnitude may lose low bits.
Vector3F::Vector3F(const Vector3& v) noexcept : Vector3F(v.GetX(), v.GetY(), v.GetZ()) {}

Vector3F::Vector3F(fixed x, fixed y, fixed z) noexcept
    : x(FixedToFloat(x)), y(FixedToFloat(y)), z(FixedToFloat(z)) {}

Vector3F::Vector3F(int x, int y, int z) noexcept
    : Vector3F(fixed::FromRaw(x), fixed::FromRaw(y), fixed::FromRaw(z)) {}

Vector3F& Vector3F::operator+=(const Vector3F& other) noexcept {
    x += other.x;
    y += other.y;
    z += other.z;
    return *this;
}

Vector3F& Vector3F::operator-=(const Vector3F& other) noexcept {
    x -= other.x;
    y -= other.y;
    z -= other.z;
    return *this;
}

Vector3F& Vector3F::operator*=(const Vector3F& other) noexcept {
    x *= other.x;
    y *= other.y;
    z *= other.z;
    return *this;
}

Vector3F& Vector3F::operator/=(const Vector3F& other) noexcept {
    x /= other.x;
    y /= other.y;
    z /= other.z;
    return *this;
}

Vector3F& Vector3F::operator*=(float scalar) noexcept {
    x *= scalar;
    y *= scalar;
    z *= scalar;
    return *this;
}

// Rounds twice, so the last bit can differ from a direct division.
Vector3F& Vector3F::operator/=(float scalar) noexcept {
    return *this *= 1.0f / scalar;
}

float Vector3F::LengthSquared() const noexcept {
    return x * x + y * y + z * z;
}

float Vector3F::Length() const noexcept {
    return static_cast<float>(std::sqrt(double{LengthSquared()}));
}

Vector3F Vector3F::Normalize() const noexcept {
    const float length = Length();
    // Also catches tiny vectors whose squares underflow: (1e-30, 0, 0) gives zero, not a unit
    // vector.
    if (length == 0.0f) return Vector3F();
    return *this / length;
}

Vector3F Vector3F::CrossProduct(const Vector3F& a, const Vector3F& b) noexcept {
    return Vector3F(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Adds from z to x, the reverse of LengthSquared, so the two can differ in the last bit for the
// same vector.
float Vector3F::DotProduct(const Vector3F& a, const Vector3F& b) noexcept {
    return a.z * b.z + a.y * b.y + a.x * b.x;
}

}  // namespace nuvex
