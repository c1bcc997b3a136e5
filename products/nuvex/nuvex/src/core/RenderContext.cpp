#include <algorithm>
#include <array>
#include <cmath>

#include "nuvex/Stage.h"

namespace nuvex {

namespace {

constexpr int32_t kOne = 0x10000;
// How far past an edge of the view, in units of the half view, every corner
// must lie. GL takes the fixed words through floats; the margin is far above
// what that rounding can move a corner, and well below a pixel.
constexpr double kMargin = 1.0 / 1024.0;

// How far, in pixels, an edge must lie from the nearest pixel centre for GL
// to leave that centre on the side the exact edge does: above the snapping
// of positions to sub-pixels and float rounding, plus a share of the edge's
// distance from the frame's origin for the rounding of GL's fixed-point
// conversion, which grows with the coordinate.
constexpr double kCentreMargin = 1.0 / 16.0;
constexpr double kCentreMarginPerPixel = 1.0 / 4096.0;
// Corners of one edge of a rectangle along the frame's axes lie on one line,
// to within this many pixels.
constexpr double kAligned = 1.0 / 64.0;

// The bottom row of a matrix that keeps w at 1.
bool KeepsW(const Matrix4& m) {
    return m.At(3, 0) == 0 && m.At(3, 1) == 0 && m.At(3, 2) == 0 && m.At(3, 3) == kOne;
}

// x and y, and z when asked for, in clip space of the four corners (16.16)
// taken through world and projection, both keeping w at 1.
std::array<std::array<double, 3>, 4> ClipCorners(const Matrix4& projection, const Matrix4& world,
                                                 const int32_t (&corners)[12], bool depth) {
    const int count = depth ? 3 : 2;
    // The upper rows of projection x world, in units.
    std::array<double, 12> rows{};
    for (int row = 0; row < count; ++row) {
        for (int column = 0; column < 4; ++column) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(projection.At(row, k)) * static_cast<double>(world.At(k, column));
            rows[static_cast<size_t>(row * 4 + column)] = sum / (static_cast<double>(kOne) * kOne);
        }
    }
    std::array<std::array<double, 3>, 4> clip{};
    for (int corner = 0; corner < 4; ++corner) {
        for (int row = 0; row < count; ++row) {
            const double* r = &rows[static_cast<size_t>(row * 4)];
            double value = r[3];
            for (int axis = 0; axis < 3; ++axis)
                value += r[axis] * static_cast<double>(corners[corner * 3 + axis]) / kOne;
            clip[static_cast<size_t>(corner)][static_cast<size_t>(row)] = value;
        }
    }
    return clip;
}

// The pixel centres (k + 0.5) that lie between two edges, each given by the
// span its two corners reach: [first, end). False when a centre lies within
// the margin of either edge's span.
bool CentresBetween(double lowFrom, double lowTo, double highFrom, double highTo, int& first, int& end) {
    const double lowMargin =
        kCentreMargin + kCentreMarginPerPixel * std::max(std::abs(lowFrom), std::abs(lowTo));
    const double highMargin =
        kCentreMargin + kCentreMarginPerPixel * std::max(std::abs(highFrom), std::abs(highTo));
    const double low = std::floor(lowTo + lowMargin - 0.5) + 1.0;
    const double high = std::ceil(highFrom - highMargin - 0.5);
    // No centre may lie in the margins of either span.
    if (low - 1.0 + 0.5 >= lowFrom - lowMargin) return false;
    if (high + 0.5 <= highTo + highMargin) return false;
    if (std::abs(low) > 1e9 || std::abs(high) > 1e9) return false;
    first = static_cast<int>(low);
    end = std::max(first, static_cast<int>(high));
    return true;
}

}  // namespace

bool RenderContext::IsOutsideView(const Matrix4& world, const int32_t (&corners)[12]) const noexcept {
    if (!m_bProjection || !KeepsW(m_Projection) || !KeepsW(world)) return false;
    const auto clip = ClipCorners(m_Projection, world, corners, false);
    // Per edge (left, right, bottom, top): the corners that lie past it.
    int past[4] = {};
    constexpr double kEdge = 1.0 + kMargin;
    for (const auto& corner : clip) {
        past[0] += corner[0] < -kEdge;
        past[1] += corner[0] > kEdge;
        past[2] += corner[1] < -kEdge;
        past[3] += corner[1] > kEdge;
    }
    return past[0] == 4 || past[1] == 4 || past[2] == 4 || past[3] == 4;
}

bool RenderContext::GetCoveredPixels(const Matrix4& world, const int32_t (&corners)[12], const Rect& viewport,
                                     Rect& covered) const noexcept {
    if (!m_bProjection || !KeepsW(m_Projection) || !KeepsW(world) || viewport.width <= 0 ||
        viewport.height <= 0)
        return false;
    const auto clip = ClipCorners(m_Projection, world, corners, true);
    // Window positions; GL clips nothing off in depth when every corner
    // lies within the depth range.
    double x[4], y[4];
    for (size_t corner = 0; corner < 4; ++corner) {
        if (std::abs(clip[corner][2]) > 1.0 - kMargin) return false;
        x[corner] = viewport.x + (clip[corner][0] + 1.0) * viewport.width / 2.0;
        y[corner] = viewport.y + (clip[corner][1] + 1.0) * viewport.height / 2.0;
    }
    // The corners, in the order the sprite draws them (top-left, bottom-left,
    // top-right, bottom-right), pair up into the upright edges either as
    // (0, 1) and (2, 3) or, turned a quarter, as (0, 2) and (1, 3).
    const auto near = [](double a, double b) { return std::abs(a - b) <= kAligned; };
    int upright[2][2], level[2][2];
    if (near(x[0], x[1]) && near(x[2], x[3]) && near(y[0], y[2]) && near(y[1], y[3])) {
        upright[0][0] = 0, upright[0][1] = 1, upright[1][0] = 2, upright[1][1] = 3;
        level[0][0] = 0, level[0][1] = 2, level[1][0] = 1, level[1][1] = 3;
    } else if (near(x[0], x[2]) && near(x[1], x[3]) && near(y[0], y[1]) && near(y[2], y[3])) {
        upright[0][0] = 0, upright[0][1] = 2, upright[1][0] = 1, upright[1][1] = 3;
        level[0][0] = 0, level[0][1] = 1, level[1][0] = 2, level[1][1] = 3;
    } else {
        return false;
    }
    const auto span = [](const double* values, const int(&pair)[2]) {
        return std::array<double, 2>{std::min(values[pair[0]], values[pair[1]]),
                                     std::max(values[pair[0]], values[pair[1]])};
    };
    auto left = span(x, upright[0]), right = span(x, upright[1]);
    if (left[0] > right[0]) std::swap(left, right);
    auto bottom = span(y, level[0]), top = span(y, level[1]);
    if (bottom[0] > top[0]) std::swap(bottom, top);
    int x0, x1, y0, y1;
    if (!CentresBetween(left[0], left[1], right[0], right[1], x0, x1) ||
        !CentresBetween(bottom[0], bottom[1], top[0], top[1], y0, y1))
        return false;
    // GL clips the quad to the viewport.
    x0 = std::max(x0, viewport.x);
    x1 = std::min(x1, viewport.x + viewport.width);
    y0 = std::max(y0, viewport.y);
    y1 = std::min(y1, viewport.y + viewport.height);
    covered = Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
    return true;
}

}  // namespace nuvex
