#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "nuvex/GLESCamera.h"
#include "nuvex/GLESMask.h"
#include "nuvex/GLESStage.h"
#include "platform/display.h"
#include "platform/window.h"
#include "support/Scene.h"

namespace nuvex {
namespace {

using testing::Fx;
using testing::RectOf;

struct Rgb {
    bool r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& p) {
    return out << "(" << p.r << "," << p.g << "," << p.b << ")";
}
const Rgb kBlack{false, false, false};
const Rgb kRed{true, false, false};
const Rgb kGreen{false, true, false};
const Rgb kBlue{false, false, true};

// A solid rectangle of one colour, drawn in its world space through whatever
// projection and viewport are loaded.
class ColorQuad : public testing::BoxNode {
public:
    ColorQuad(RectF box, Rgb color) : BoxNode(box), m_Color(color) {}

    void Render(RenderContext*) override {
        Vector3 a, b, c, d;
        GetBounds(a, b, c, d);
        const GLfixed corners[] = {a.GetX().Raw(), a.GetY().Raw(), b.GetX().Raw(), b.GetY().Raw(),
                                   c.GetX().Raw(), c.GetY().Raw(), d.GetX().Raw(), d.GetY().Raw()};
        int32_t columns[Matrix4::kElements];
        GetWorldTransform().GetTransposed(columns);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixx(columns);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DITHER);
        glColor4x(m_Color.r ? 0x10000 : 0, m_Color.g ? 0x10000 : 0, m_Color.b ? 0x10000 : 0, 0x10000);
        glVertexPointer(2, GL_FIXED, 0, corners);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

private:
    Rgb m_Color;
};

// A headless stage, 120 x 100 unless a test opens another, current on the
// test thread, and a scene drawn into it.
class RenderTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 120;
    static constexpr int kHeight = 100;

    void SetUp() override {
        if (const char* display = std::getenv("DISPLAY")) m_display = display;
        unsetenv("DISPLAY");
        static const bool registered = [] {
            WNDCLASS cls{};
            cls.lpfnWndProc = DefWindowProc;
            cls.lpszClassName = u"GLESRenderTest";
            return RegisterClass(&cls) != 0;
        }();
        ASSERT_TRUE(registered);
        ASSERT_TRUE(Open(kWidth, kHeight));
    }

    void TearDown() override {
        Close();
        if (!m_display.empty()) setenv("DISPLAY", m_display.c_str(), 1);
    }

    // Replaces the stage by one of the size.
    bool Open(int width, int height) {
        Close();
        m_hWnd = CreateWindow(u"GLESRenderTest", u"Cameras and masks", WS_VISIBLE, 0, 0, width, height,
                              nullptr, nullptr, nullptr, nullptr);
        if (!m_hWnd) return false;
        m_stage = std::make_unique<GLESStage>();
        m_context.GetSurfaceRect() = Rect(0, 0, width, height);
        return m_stage->Initialize(m_hWnd);
    }

    void Close() {
        m_stage.reset();
        if (m_hWnd) DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
    }

    void DrawFrame() { DrawFrame(m_scene); }
    void DrawFrame(testing::SceneFixture& scene) {
        scene.Update();
        m_stage->BeginScene(&m_context);
        scene.Render(m_context);
        glFinish();
    }

    // The colour at (x, y), y counted from the top.
    static Rgb Pixel(int x, int y) {
        std::vector<uint8_t> rgba;
        if (!platform::ReadFramePixels(x, y, 1, 1, rgba)) return {true, true, true};
        return {rgba[0] > 127, rgba[1] > 127, rgba[2] > 127};
    }

    // A 2D camera whose view is the viewport's size, so that a scene unit is a
    // pixel.
    GLESOrthographicCamera* AddCamera(RectF viewport, Asset* parent = nullptr) {
        return AddCamera(m_scene, viewport, parent);
    }
    static GLESOrthographicCamera* AddCamera(testing::SceneFixture& scene, RectF viewport,
                                             Asset* parent = nullptr) {
        auto* camera = scene.Add(new GLESOrthographicCamera, parent);
        camera->GetViewport().Set(viewport);
        camera->GetViewRight().Set(viewport.width);
        camera->GetViewBottom().Set(-viewport.height);
        return camera;
    }

    // Runs check(size, left, top, scene, camera) on a stage of each size, with
    // a 2D camera over it whose view has the stage's size and its top-left
    // corner at (left, top): at the origin and at places away from it, where
    // a translation that disagrees with the scale moves the near edges too.
    template <class Size, size_t kSizes, class Check>
    void ForEachViewPlace(const Size (&sizes)[kSizes], Check check) {
        const struct { double left, top; } origins[] = {{0, 0}, {1000, -2000}, {-700, 900}};
        for (const Size& size : sizes) {
            ASSERT_TRUE(Open(size.width, size.height));
            for (const auto& origin : origins) {
                SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", view at "
                                                  << origin.left << ", " << origin.top);
                testing::SceneFixture scene;
                auto* camera = AddCamera(scene, RectOf(0, 0, size.width, size.height));
                camera->GetViewLeft().Set(Fx(origin.left));
                camera->GetViewRight().Set(Fx(origin.left + size.width));
                camera->GetViewTop().Set(Fx(origin.top));
                camera->GetViewBottom().Set(Fx(origin.top - size.height));
                check(size, origin.left, origin.top, scene, camera);
            }
        }
    }

    std::string m_display;
    HWND m_hWnd = nullptr;
    std::unique_ptr<GLESStage> m_stage;
    RenderContext m_context;
    testing::SceneFixture m_scene;
};

TEST_F(RenderTest, CameraDrawsItsSubtreeIntoItsViewport) {
    auto* camera = AddCamera(RectOf(10, -20, 40, 30));
    m_scene.Add(new ColorQuad(RectOf(0, 0, 40, -30), kRed), camera);
    DrawFrame();
    EXPECT_EQ(Pixel(10, 20), kRed);
    EXPECT_EQ(Pixel(49, 49), kRed);
    EXPECT_EQ(Pixel(30, 35), kRed);
    EXPECT_EQ(Pixel(9, 35), kBlack);
    EXPECT_EQ(Pixel(50, 35), kBlack);
    EXPECT_EQ(Pixel(30, 19), kBlack);
    EXPECT_EQ(Pixel(30, 50), kBlack);
}

// outer { inner { green }, blue }: blue, drawn after the inner subtree, lands
// through the outer camera again.
TEST_F(RenderTest, NestedCameraViewportsHandBackToTheOuterCamera) {
    auto* outer = AddCamera(RectOf(0, 0, kWidth, kHeight));
    auto* inner = AddCamera(RectOf(60, -50, 60, 50), outer);
    m_scene.Add(new ColorQuad(RectOf(0, 0, 60, -50), kGreen), inner);
    m_scene.Add(new ColorQuad(RectOf(0, 0, 20, -20), kBlue), outer);
    DrawFrame();
    EXPECT_EQ(Pixel(5, 5), kBlue);
    EXPECT_EQ(Pixel(19, 19), kBlue);
    EXPECT_EQ(Pixel(25, 25), kBlack);
    EXPECT_EQ(Pixel(60, 50), kGreen);
    EXPECT_EQ(Pixel(119, 99), kGreen);
    EXPECT_EQ(Pixel(59, 75), kBlack);
    EXPECT_EQ(Pixel(90, 49), kBlack);
}

TEST_F(RenderTest, MaskScissorsItsSubtreeOnly) {
    auto* camera = AddCamera(RectOf(0, 0, kWidth, kHeight));
    auto* mask = m_scene.Add(new GLESMask, camera);
    mask->GetRectangle().Set(Rect(10, 10, 30, 20));
    m_scene.Add(new ColorQuad(RectOf(0, 0, kWidth, -kHeight), kRed), mask);
    m_scene.Add(new ColorQuad(RectOf(100, -80, 20, -20), kBlue), camera);
    DrawFrame();
    EXPECT_EQ(Pixel(10, 10), kRed);
    EXPECT_EQ(Pixel(39, 29), kRed);
    EXPECT_EQ(Pixel(9, 20), kBlack);
    EXPECT_EQ(Pixel(40, 20), kBlack);
    EXPECT_EQ(Pixel(20, 30), kBlack);
    EXPECT_EQ(Pixel(110, 90), kBlue);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

// outer { red, inner { green }, blue }: green only where both masks overlap,
// blue inside the outer mask again.
TEST_F(RenderTest, NestedMasksClipToTheirOverlap) {
    auto* camera = AddCamera(RectOf(0, 0, kWidth, kHeight));
    auto* outer = m_scene.Add(new GLESMask, camera);
    outer->GetRectangle().Set(Rect(0, 0, 60, 60));
    m_scene.Add(new ColorQuad(RectOf(0, 0, kWidth, -kHeight), kRed), outer);
    auto* inner = m_scene.Add(new GLESMask, outer);
    inner->GetRectangle().Set(Rect(30, 30, 60, 60));
    m_scene.Add(new ColorQuad(RectOf(0, 0, kWidth, -kHeight), kGreen), inner);
    m_scene.Add(new ColorQuad(RectOf(0, 0, 10, -10), kBlue), outer);
    DrawFrame();
    EXPECT_EQ(Pixel(5, 5), kBlue);
    EXPECT_EQ(Pixel(20, 20), kRed);
    EXPECT_EQ(Pixel(30, 30), kGreen);
    EXPECT_EQ(Pixel(59, 59), kGreen);
    EXPECT_EQ(Pixel(70, 70), kBlack);
    EXPECT_EQ(Pixel(45, 65), kBlack);
    EXPECT_TRUE(m_context.GetClipStack().empty());
}

// 2 / 536 is 244.5 steps of 1 / 65536: a projection whose scale stops short
// of it leaves the last row out.
TEST_F(RenderTest, SpriteCoveringTheViewCoversEveryRowAndColumn) {
    const struct {
        int width, height;
    } sizes[] = {{480, 536}, {480, 320}, {480, 480}, {480, 640}, {400, 536}, {536, 320}, {600, 600}};
    ForEachViewPlace(sizes, [&](const auto& size, double left, double top, testing::SceneFixture& scene,
                                GLESOrthographicCamera* camera) {
        scene.Add(new ColorQuad(RectOf(left, top, size.width, -size.height), kRed), camera);
        DrawFrame(scene);

        std::vector<uint8_t> rgba;
        ASSERT_TRUE(platform::ReadFramePixels(0, 0, size.width, size.height, rgba));
        auto uncovered = [&](int x0, int y0, int dx, int dy, int count) {
            int missing = 0;
            for (int i = 0; i < count; ++i) {
                const uint8_t* p = &rgba[(static_cast<size_t>(y0 + i * dy) * size.width + x0 + i * dx) * 4];
                if (p[0] <= 127) ++missing;
            }
            return missing;
        };
        EXPECT_EQ(uncovered(0, 0, 1, 0, size.width), 0) << "first row";
        EXPECT_EQ(uncovered(0, size.height - 1, 1, 0, size.width), 0) << "last row";
        EXPECT_EQ(uncovered(0, 0, 0, 1, size.height), 0) << "first column";
        EXPECT_EQ(uncovered(size.width - 1, 0, 0, 1, size.height), 0) << "last column";
    });
}

// The pointer finds a node where it is drawn. A node whose far edge lies a
// few pixels inside the view's right or bottom edge is drawn up to the last
// column (row) that hits it: exactly where the truncated scale reaches the
// last pixel (480 columns), and within the one step the scale takes where it
// does not (536, 640 and 320 rows).
TEST_F(RenderTest, NodesAreDrawnWhereTheyAreHitUpToTheFarEdges) {
    const struct {
        int width, height;
        int columns, rows;  // how far the last drawn and the last hit may lie apart
    } sizes[] = {{480, 536, 0, 1}, {480, 640, 0, 1}, {480, 320, 0, 1}};
    ForEachViewPlace(sizes, [&](const auto& size, double left, double top, testing::SceneFixture& scene,
                                GLESOrthographicCamera* camera) {
        // Right edge 4 columns, bottom edge 6 rows inside the view.
        const int right = size.width - 4, bottom = size.height - 6;
        auto* node =
            scene.Add(new ColorQuad(RectOf(left + right - 40, top - (bottom - 40), 40, -40), kRed), camera);
        DrawFrame(scene);

        const int row = bottom - 20, column = right - 20;
        int lastDrawnColumn = -1, lastHitColumn = -1, lastDrawnRow = -1, lastHitRow = -1;
        for (int x = right - 10; x < size.width; ++x) {
            if (Pixel(x, row) == kRed) lastDrawnColumn = x;
            if (camera->HitTest(Point(x, row), node, nullptr, nullptr)) lastHitColumn = x;
        }
        for (int y = bottom - 10; y < size.height; ++y) {
            if (Pixel(column, y) == kRed) lastDrawnRow = y;
            if (camera->HitTest(Point(column, y), node, nullptr, nullptr)) lastHitRow = y;
        }
        ASSERT_GE(lastHitColumn, 0);
        ASSERT_GE(lastHitRow, 0);
        EXPECT_LE(std::abs(lastDrawnColumn - lastHitColumn), size.columns)
            << "drawn to column " << lastDrawnColumn << ", hit to " << lastHitColumn;
        EXPECT_LE(std::abs(lastDrawnRow - lastHitRow), size.rows)
            << "drawn to row " << lastDrawnRow << ", hit to " << lastHitRow;
    });
}

// Depth has no rows to miss, but the same rounding moves the clipping planes:
// whatever lies between them, on them included, is drawn, also where
// 2 / (end - start) is no whole number of steps.
TEST_F(RenderTest, SpriteOnEitherClippingPlaneIsDrawn) {
    const struct {
        double start, end;
    } planes[] = {{-1, 1}, {2, 5}, {5, 11}, {-1, 2}, {0, 1000}, {-3, 7}, {0.1, 100}, {-7, -1}};
    for (const auto& p : planes) {
        for (const double z : {-p.start, -p.end}) {
            SCOPED_TRACE(::testing::Message() << "planes " << p.start << " to " << p.end << ", z " << z);
            testing::SceneFixture scene;
            auto* camera = AddCamera(scene, RectOf(0, 0, kWidth, kHeight));
            camera->GetClippingStart().Set(Fx(p.start));
            camera->GetClippingEnd().Set(Fx(p.end));
            auto* quad = scene.Add(new ColorQuad(RectOf(0, 0, kWidth, -kHeight), kRed), camera);
            quad->GetPosition().Set(Vector3(Fx(0), Fx(0), Fx(z)));
            DrawFrame(scene);
            EXPECT_EQ(Pixel(60, 50), kRed);
        }
    }
}

}  // namespace
}  // namespace nuvex
