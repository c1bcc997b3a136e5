/*
 * Checks both cameras from their properties to their effect: the matrices, the GL viewport, the
 * display list order and the hit tests. Most tests add nodes to a fresh scene, set properties and
 * call scene.Update(), since matrices and world transforms are recomputed there and stay stale
 * until then. Scene y grows upwards while pointer y grows downwards, so a box at scene y -20 is
 * expected 20 pixels down the screen. Expected matrix words are 16.16 fixed point, where 0x10000
 * is 1.
 */
#include <gtest/gtest.h>

#include "nuvex/GLESCamera.h"
#include "nuvex/Platform.h"
#include "platform/debug_output.h"
#include "support/Scene.h"

namespace nuvex {
namespace {

using corvane::fixed;
using testing::BoxNode;
using testing::Fx;
using testing::RectOf;

double ToDouble(int32_t word) {
    return word / 65536.0;
}

// The projected point in normalised device coordinates.
void Project(const Matrix4& m, double x, double y, double z, double& nx, double& ny) {
    // Goes through the fixed-point transform on purpose, so the rounding of the matrix words shows
    // up in the result and the callers compare with a tolerance.
    const Vector3 p = m.TransformPoint(Vector3(Fx(x), Fx(y), Fx(z)));
    nx = ToDouble(p.GetX().Raw());
    ny = ToDouble(p.GetY().Raw());
}

class CameraTest : public ::testing::Test {
protected:
    testing::SceneFixture scene;
};

// The far corner shows why 0.01 is allowed: 273 * 480 steps is 1.9995 rather than 2, and 205 * 640
// is 2.002, so (480, -640) lands near (1, -1) but not on it.
TEST_F(CameraTest, DefaultOrthographicProjectionMapsTheViewOntoTheViewport) {
    auto* camera = scene.Add(new GLESOrthographicCamera);
    scene.Update();
    const Matrix4& p = camera->GetProjection();
    // 2 / 480 is 273.07 steps, and 273 reaches past the last column's
    // centre; 2 / 640 is 204.8 steps, and 204 stops 2.5 rows short.
    EXPECT_EQ(p[0], 273);
    EXPECT_EQ(p[5], 205);
    EXPECT_EQ(p[10], -0x10000);
    EXPECT_EQ(p[15], 0x10000);
    double x = 0, y = 0;
    Project(p, 0, 0, 0, x, y);
    EXPECT_NEAR(x, -1.0, 0.01);
    EXPECT_NEAR(y, 1.0, 0.01);
    Project(p, 480, -640, 0, x, y);
    EXPECT_NEAR(x, 1.0, 0.01);
    EXPECT_NEAR(y, -1.0, 0.01);
    EXPECT_TRUE(camera->GetView().IsIdentity());
    EXPECT_TRUE(camera->TypeOf(u"2D Camera"));
    EXPECT_TRUE(camera->TypeOf(u"GLESBaseCamera"));
}

// The GL y is surface height + viewport y - viewport height in whole pixels: 536 - 30 - 50 = 456.
// A y of -0.5 goes down to -1, not to 0, which gives 100 - 1 - 50 = 49. A zero height counts as 1
// in the y as well, hence 640 - 1 = 639.
TEST_F(CameraTest, GLViewportTakesWholePixelsAndCountsFromTheSurfaceBottom) {
    GLESOrthographicCamera camera;
    const struct {
        RectF viewport;
        int surfaceHeight;
        Rect expected;
    } cases[] = {
        {RectOf(0, 0, 480, 640), 640, Rect(0, 0, 480, 640)},
        {RectOf(0, -100, 480, 640), 640, Rect(0, -100, 480, 640)},
        {RectOf(20, -30, 100, 50), 536, Rect(20, 456, 100, 50)},
        {RectOf(10.75, -0.5, 99.9, 50.2), 100, Rect(10, 49, 99, 50)},
        {RectOf(0, 0, 480, 0), 640, Rect(0, 639, 480, 1)},
    };
    for (const auto& c : cases) {
        camera.GetViewport().Set(c.viewport);
        EXPECT_EQ(camera.GetGLViewport(c.surfaceHeight), c.expected) << c.expected.y;
    }
}

TEST_F(CameraTest, ZeroViewportHeightDrawsOnePixelHighAndSaysSoAtEveryDraw) {
    GLESOrthographicCamera camera;
    // Half a pixel has no whole part, so this height counts as zero although the property is not
    // 0.
    camera.GetViewport().Set(RectOf(0, 0, 480, 0.5));
    RenderContext context;
    context.GetSurfaceRect() = Rect(0, 0, 480, 640);
    platform::DebugCapture capture;
    camera.Render(&context);
    // The second draw must report again: the message is not limited to the first occurrence.
    camera.Render(&context);
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[0], u"ooxxoo Prevent divied by zero ooxxoo\n");
}

// A 100 x 50 box at "Position" (10, -20) under a default 2D camera: its
// top-left corner is 10 pixels right of and 20 below the viewport's.
TEST_F(CameraTest, OrthographicHitTestExcludesTheEdgesAndMeasuresUV) {
    auto* camera = scene.Add(new GLESOrthographicCamera);
    auto* box = scene.Add(new BoxNode(RectOf(0, 0, 100, -50)), camera);
    box->GetPosition().Set(Vector3(Fx(10), Fx(-20), Fx(0)));
    scene.Update();
    ASSERT_EQ(box->GetCamera(), camera);

    const struct {
        Point point;
        bool hit;
        double u, v;
    } cases[] = {
        {{10, 40}, false, 0, 0},  {{11, 40}, true, 0.01, 0.4},   {{60, 45}, true, 0.5, 0.5},
        {{110, 40}, false, 0, 0}, {{109, 69}, true, 0.99, 0.98}, {{60, 20}, false, 0, 0},
        {{60, 70}, false, 0, 0},  {{5, 5}, false, 0, 0},
    };
    for (const auto& c : cases) {
        fixed u, v;
        EXPECT_EQ(camera->HitTest(c.point, box, &u, &v), c.hit) << c.point.x << "," << c.point.y;
        if (c.hit) {
            EXPECT_NEAR(ToDouble(u.Raw()), c.u, 1e-3);
            EXPECT_NEAR(ToDouble(v.Raw()), c.v, 1e-3);
        }
        // The node's own hit test has to agree with its camera's for the same point.
        EXPECT_EQ(box->HitTest(c.point), c.hit);
    }
}

TEST_F(CameraTest, ViewportOffsetMovesWhatIsHitWithWhatIsDrawn) {
    auto* camera = scene.Add(new GLESOrthographicCamera);
    camera->GetViewport().Set(RectOf(100, -50, 200, 200));
    auto* box = scene.Add(new BoxNode(RectOf(0, 0, 20, -20)), camera);
    scene.Update();
    // The viewport's top-left pixel is (100, 50) on the surface.
    EXPECT_FALSE(box->HitTest({5, 5}));
    // Counted from the viewport's corner, (105, 55) is (5, 5), inside the 20 by 20 box, and (125,
    // 55) is (25, 5), past its right edge.
    EXPECT_TRUE(box->HitTest({105, 55}));
    EXPECT_FALSE(box->HitTest({125, 55}));
}

// A zero x scale folds the box into a line, which leaves no width to measure u against. The point
// (50, 50) would hit the unscaled box, so the miss comes from the scale alone.
TEST_F(CameraTest, NodeScaledToNothingIsNeverHit) {
    auto* camera = scene.Add(new GLESOrthographicCamera);
    auto* box = scene.Add(new BoxNode(RectOf(0, 0, 100, -100)), camera);
    box->GetScale().Set(Vector3(Fx(0), Fx(1), Fx(1)));
    scene.Update();
    fixed u, v;
    EXPECT_FALSE(camera->HitTest({0, 50}, box, &u, &v));
    EXPECT_FALSE(box->HitTest({50, 50}));

    auto* perspective = scene.Add(new GLESPerspectiveCamera);
    auto* flat = scene.Add(new BoxNode(RectOf(-1, 1, 2, -2)), perspective);
    flat->GetScale().Set(Vector3(Fx(0), Fx(0), Fx(0)));
    scene.Update();
    // With every scale at 0 the box is a single point at the origin, which shows at the centre of
    // the screen. The pointer is aimed straight at it and still has to miss.
    EXPECT_FALSE(flat->HitTest({240, 320}));
}

// Equal left and right, top and bottom, near and far planes, or a viewing
// angle of 0 give no projection: the last one stays loaded.
TEST(CameraProjectionTest, DegenerateViewKeepsTheLastProjection) {
    using Setter = void (*)(GLESBaseCamera&);
    // The setters take the base class, so one table drives both kinds of camera.
    const Setter degenerate[] = {
        [](GLESBaseCamera& c) { c.GetViewRight().Set(c.GetViewLeft().Get()); },
        [](GLESBaseCamera& c) { c.GetViewBottom().Set(c.GetViewTop().Get()); },
        [](GLESBaseCamera& c) { c.GetClippingEnd().Set(c.GetClippingStart().Get()); },
    };
    for (size_t i = 0; i < std::size(degenerate); ++i) {
        SCOPED_TRACE(i);
        const Setter set = degenerate[i];
        // Each case needs its own scene, because a degenerate property left over from the case
        // before would spoil the valid projection taken as reference.
        testing::SceneFixture scene;
        auto* ortho = scene.Add(new GLESOrthographicCamera);
        auto* perspective = scene.Add(new GLESPerspectiveCamera);
        scene.Update();
        const Matrix4 orthoBefore = ortho->GetProjection();
        const Matrix4 perspectiveBefore = perspective->GetProjection();
        set(*ortho);
        set(*perspective);
        scene.Update();
        EXPECT_EQ(ortho->GetProjection(), orthoBefore);
        EXPECT_EQ(perspective->GetProjection(), perspectiveBefore);
        // The flag is cleared even though no new matrix came out, so a degenerate view is not
        // tried again until a property changes.
        EXPECT_FALSE(perspective->IsProjectionDirty());
    }
    // Never valid: the identity of construction stays.
    GLESPerspectiveCamera flat;
    // A bottom of 0 leaves the view without height. This camera is in no scene, so the
    // recomputation is called directly.
    flat.GetViewBottom().Set(Fx(0));
    flat.UpdateProjection();
    EXPECT_TRUE(flat.GetProjection().IsIdentity());
}

// Setting a property just marks the matrix dirty; the old one stays readable until the next
// update. With left at -480 and right at 480 the view is 960 units wide, which halves the x scale.
TEST_F(CameraTest, ProjectionFollowsViewChangesAtTheNextUpdate) {
    auto* camera = scene.Add(new GLESOrthographicCamera);
    scene.Update();
    EXPECT_FALSE(camera->IsProjectionDirty());
    const Matrix4 before = camera->GetProjection();

    camera->GetViewport().Set(RectOf(0, 0, 100, 100));
    // The viewport does not enter the projection, so changing it leaves the flag alone.
    EXPECT_FALSE(camera->IsProjectionDirty());
    camera->GetViewLeft().Set(Fx(-480));
    EXPECT_TRUE(camera->IsProjectionDirty());
    EXPECT_EQ(camera->GetProjection(), before);
    scene.Update();
    EXPECT_FALSE(camera->IsProjectionDirty());
    EXPECT_EQ(camera->GetProjection()[0], 137);  // 2 / 960 is 136.53 steps
}

// outer { inner { a }, b }, c: each subtree draws through its own camera and
// what follows a subtree through the camera around it again.
TEST_F(CameraTest, NestedCamerasHandTheViewportBackAfterTheirSubtree) {
    auto* outer = scene.Add(new GLESOrthographicCamera);
    auto* inner = scene.Add(new GLESOrthographicCamera, outer);
    auto* a = scene.Add(new BoxNode(RectOf(0, 0, 10, -10)), inner);
    auto* b = scene.Add(new BoxNode(RectOf(0, 0, 10, -10)), outer);
    auto* c = scene.Add(new BoxNode(RectOf(0, 0, 10, -10)));
    inner->GetViewport().Set(RectOf(100, -100, 50, 50));
    scene.Update();

    // A camera entry sets the viewport and projection for what follows it. The outer camera is
    // therefore listed again after the inner subtree, or b would be drawn with the inner one's
    // state. Nothing is repeated before c, which has no camera around it.
    const DisplayList expected = {outer, inner, a, outer, b, c};
    EXPECT_EQ(scene.GetDisplayList(), expected);
    EXPECT_EQ(a->GetCamera(), inner);
    EXPECT_EQ(b->GetCamera(), outer);
    EXPECT_EQ(c->GetCamera(), nullptr);
    EXPECT_EQ(inner->GetCamera(), outer);
    // The inner viewport starts at (100, 100) on the surface, so this point is (5, 5) from its
    // corner and inside the 10 by 10 box.
    EXPECT_TRUE(a->HitTest({105, 105}));
    EXPECT_FALSE(a->HitTest({5, 5}));
    EXPECT_TRUE(b->HitTest({5, 5}));
    // The point lies within c's rectangle, but without a camera a node cannot be hit.
    EXPECT_FALSE(c->HitTest({5, 5}));
}

TEST_F(CameraTest, SubtreeLivesInTheCamerasSpace) {
    auto* parent = scene.Add(new BoxNode(RectOf(0, 0, 1, -1)));
    parent->GetPosition().Set(Vector3(Fx(200), Fx(-200), Fx(0)));
    auto* camera = scene.Add(new GLESOrthographicCamera, parent);
    camera->GetPosition().Set(Vector3(Fx(5), Fx(-5), Fx(0)));
    auto* box = scene.Add(new BoxNode(RectOf(0, 0, 10, -10)), camera);
    scene.Update();
    // The camera's own offset of 5 reaches the box, but the parent's 200 does not; otherwise this
    // would be 205. The box then covers 5 to 15 on both axes, which holds (10, 10).
    EXPECT_EQ(box->GetWorldTransform()[3], 5 << 16);
    EXPECT_TRUE(box->HitTest({10, 10}));
}

// A camera outside its span returns from the update before its children are reached, so the box
// neither loads nor joins the display list. The span starts at frame 2 with a duration of 2, and
// by frame 4 the camera has to be unloaded again.
TEST_F(CameraTest, CameraOutsideItsFrameSpanLeavesItsSubtreeAlone) {
    auto* camera = scene.Add(new GLESOrthographicCamera);
    auto* box = scene.Add(new BoxNode(RectOf(0, 0, 10, -10)), camera);
    camera->SetInFrame(2);
    camera->SetDuration(2);
    scene.Update();
    EXPECT_TRUE(scene.GetDisplayList().empty());
    EXPECT_FALSE(camera->IsLoaded());
    scene.scene->SetCurrentFrame(2);
    scene.Update();
    EXPECT_TRUE(camera->IsLoaded());
    EXPECT_TRUE(box->IsLoaded());
    scene.scene->SetCurrentFrame(4);
    scene.Update();
    EXPECT_FALSE(camera->IsLoaded());
    EXPECT_TRUE(scene.GetDisplayList().empty());
}

TEST_F(CameraTest, DefaultPerspectiveLooksDownTheZAxisWithoutMirroring) {
    auto* camera = scene.Add(new GLESPerspectiveCamera);
    scene.Update();
    EXPECT_TRUE(camera->TypeOf(u"GLESPerspectiveCamera"));
    // 0.1 is 6553.6 steps, and the default is the truncated 6553; Fx(0.1) would round to 6554 and
    // not match.
    EXPECT_EQ(camera->GetClippingStart().Get().Raw(), 0x1999);
    // The third row makes eye z = -z - 1, so the origin sits at -1, one unit ahead of an eye that
    // looks down -z.
    const int32_t view[16] = {-0x10000, 0, 0,        0,        0, 0x10000, 0, 0,
                              0,        0, -0x10000, -0x10000, 0, 0,       0, 0x10000};
    EXPECT_EQ(camera->GetView(), Matrix4(view));
    const Matrix4& p = camera->GetProjection();
    EXPECT_EQ(p[14], -0x10000);
    EXPECT_EQ(p[15], 0);
    EXPECT_LT(p[0], 0);  // the aspect is negative ...
    EXPECT_NEAR(ToDouble(p[5]), 1.0, 0.01);
    // ... and the view's side axis points to -x: +x lands on the right.
    const Matrix4 eye = camera->GetView();
    const Vector3 onEye = eye.TransformPoint(Vector3(Fx(0.5), Fx(0), Fx(0)));
    // x = 0.5 becomes -0.5 in eye space, and the negative p[0] turns it positive again. If just
    // one of the two signs changed, the picture would be mirrored.
    EXPECT_GT(corvane::FixedMul(p[0], onEye.GetX().Raw()), 0);
}

// A 0.5 x 0.5 square at the origin, one unit in front of the default 3D
// camera: a world point (x, y) shows at about (240 + 320x, 320 - 320y).
TEST_F(CameraTest, PerspectiveHitTestFindsBothTrianglesOfTheRectangle) {
    auto* camera = scene.Add(new GLESPerspectiveCamera);
    auto* box = scene.Add(new BoxNode(RectOf(-0.25, 0.25, 0.5, -0.5)), camera);
    scene.Update();
    const struct {
        Point point;
        bool hit;
        double u, v;
    } cases[] = {
        {{200, 280}, true, 0.25, 0.25},  // upper-left triangle
        {{280, 360}, true, 0.75, 0.75},  // lower-right triangle: measured from the top-left corner
        {{120, 320}, false, 0, 0},
        {{240, 200}, false, 0, 0},
    };
    for (const auto& c : cases) {
        fixed u, v;
        EXPECT_EQ(camera->HitTest(c.point, box, &u, &v), c.hit) << c.point.x << "," << c.point.y;
        if (c.hit) {
            EXPECT_NEAR(ToDouble(u.Raw()), c.u, 0.02);
            EXPECT_NEAR(ToDouble(v.Raw()), c.v, 0.02);
        }
    }
}

// The box is far larger than what the camera sees, so the misses can come just from the viewport's
// bounds: x = 300 is past its width of 240, and y = -1 is above its top. Passing null for u and v
// asks for the hit alone.
TEST_F(CameraTest, PerspectiveHitTestOutsideTheViewportMisses) {
    auto* camera = scene.Add(new GLESPerspectiveCamera);
    auto* box = scene.Add(new BoxNode(RectOf(-100, 100, 200, -200)), camera);
    camera->GetViewport().Set(RectOf(0, 0, 240, 320));
    scene.Update();
    EXPECT_TRUE(camera->HitTest({100, 150}, box, nullptr, nullptr));
    EXPECT_FALSE(camera->HitTest({300, 160}, box, nullptr, nullptr));
    EXPECT_FALSE(camera->HitTest({120, -1}, box, nullptr, nullptr));
}

TEST_F(CameraTest, MovingThePerspectiveCameraRecomputesTheView) {
    auto* camera = scene.Add(new GLESPerspectiveCamera);
    scene.Update();
    camera->GetCameraPosition().Set(Vector3(Fx(0), Fx(0), Fx(-2)));
    EXPECT_TRUE(camera->IsViewDirty());
    camera->GetViewingAngle().Set(Fx(30));
    EXPECT_TRUE(camera->IsProjectionDirty());
    scene.Update();
    EXPECT_FALSE(camera->IsViewDirty());
    // The last word of the third row is the eye's distance along z: it was -1 for the default
    // position and follows the camera to -2.
    EXPECT_EQ(camera->GetView()[11], -2 << 16);
}

}  // namespace
}  // namespace nuvex
