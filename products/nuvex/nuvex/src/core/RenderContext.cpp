#include <array>

#include "nuvex/Stage.h"

namespace nuvex {

namespace {

constexpr int32_t kOne = 0x10000;
// How far past an edge of the view, in units of the half view, every corner
// must lie. GL takes the fixed words through floats; the margin is far above
// what that rounding can move a corner, and well below a pixel.
constexpr double kMargin = 1.0 / 1024.0;

// The bottom row of a matrix that keeps w at 1.
bool KeepsW(const Matrix4& m) {
    return m.At(3, 0) == 0 && m.At(3, 1) == 0 && m.At(3, 2) == 0 && m.At(3, 3) == kOne;
}

}  // namespace

bool RenderContext::IsOutsideView(const Matrix4& world, const int32_t (&corners)[12]) const noexcept {
    if (!m_bProjection || !KeepsW(m_Projection) || !KeepsW(world)) return false;
    // The upper rows of projection x world, in units.
    std::array<double, 8> rows{};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum +=
                    static_cast<double>(m_Projection.At(row, k)) * static_cast<double>(world.At(k, column));
            rows[static_cast<size_t>(row * 4 + column)] = sum / (static_cast<double>(kOne) * kOne);
        }
    }
    // Per edge (left, right, bottom, top): the corners that lie past it.
    int past[4] = {};
    constexpr double kEdge = 1.0 + kMargin;
    for (int corner = 0; corner < 4; ++corner) {
        double clip[2];
        for (int row = 0; row < 2; ++row) {
            const double* r = &rows[static_cast<size_t>(row * 4)];
            clip[row] = r[3];
            for (int axis = 0; axis < 3; ++axis)
                clip[row] += r[axis] * static_cast<double>(corners[corner * 3 + axis]) / kOne;
        }
        past[0] += clip[0] < -kEdge;
        past[1] += clip[0] > kEdge;
        past[2] += clip[1] < -kEdge;
        past[3] += clip[1] > kEdge;
    }
    return past[0] == 4 || past[1] == 4 || past[2] == 4 || past[3] == 4;
}

}  // namespace nuvex
