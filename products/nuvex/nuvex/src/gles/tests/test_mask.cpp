/*
 * Checks where a mask's rectangle lands on the surface and how nested masks share the context's
 * clip stack. Update() fixes each mask's world matrix and lists it before and after its subtree;
 * Render() then makes the mask push at the first entry and pop at the second. Probes placed
 * between the two record the rectangle in force, and after each frame the stack must be empty
 * again.
 */
#include <gtest/gtest.h>

#include "nuvex/GLESMask.h"
#include "support/Scene.h"

namespace nuvex {
namespace {

using testing::ClipProbe;
using testing::Fx;

// The same value a ClipProbe records when no mask is in force. Its width of -1 tells that apart
// from a mask that clips everything, which gives 0.
const Rect kEmptyStack(0, 0, -1, 0);

class MaskTest : public ::testing::Test {
protected:
    // The surface height of 536 is what turns the rectangles into window coordinates while
    // drawing.
    MaskTest() { context.GetSurfaceRect() = Rect(0, 0, 480, 536); }

    GLESMask* AddMask(Rect rectangle, Asset* parent = nullptr) {
        auto* mask = scene.Add(new GLESMask, parent);
        mask->GetRectangle().Set(rectangle);
        return mask;
    }

    testing::SceneFixture scene;
    RenderContext context;
};

// The expected y is 536 + parent y - rectangle y - rectangle height. The turned and scaled group
// still yields an unrotated 10 by 10 rectangle, and the mask's own position of (100, -100) changes
// nothing.
TEST_F(MaskTest, RectangleIsPlacedByTheTranslationOfTheEnclosingFrameOnly) {
    auto* atRoot = AddMask(Rect(0, 0, 100, 50));
    auto* parent = scene.Add(new Group);
    parent->GetPosition().Set(Vector3(Fx(20), Fx(-30), Fx(0)));
    auto* moved = AddMask(Rect(5, 10, 100, 50), parent);
    auto* turned = scene.Add(new Group);
    turned->GetPosition().Set(Vector3(Fx(40), Fx(-60), Fx(0)));
    turned->GetRotation().Set(Vector3(Fx(0), Fx(0), Fx(30)));
    turned->GetScale().Set(Vector3(Fx(2), Fx(3), Fx(1)));
    auto* rotated = AddMask(Rect(0, 0, 10, 10), turned);
    auto* ownPosition = AddMask(Rect(0, 0, 10, 10));
    ownPosition->GetPosition().Set(Vector3(Fx(100), Fx(-100), Fx(0)));
    scene.Update();

    EXPECT_EQ(atRoot->GetScissorRect(536), Rect(0, 486, 100, 50));
    EXPECT_EQ(moved->GetScissorRect(536), Rect(25, 536 - 30 - 10 - 50, 100, 50));
    EXPECT_EQ(rotated->GetScissorRect(536), Rect(40, 536 - 60 - 10, 10, 10));
    EXPECT_EQ(ownPosition->GetScissorRect(536), Rect(0, 526, 10, 10));
}

TEST_F(MaskTest, MaskAddedUnderAParentThatStoppedMovingFindsItsPlace) {
    auto* parent = scene.Add(new Group);
    parent->GetPosition().Set(Vector3(Fx(20), Fx(-30), Fx(0)));
    scene.Update();
    // The second update lets the parent's change signal die down, so the new mask must place
    // itself from its own first-update flag.
    scene.Update();
    auto* mask = AddMask(Rect(0, 0, 10, 10), parent);
    scene.Update();
    EXPECT_EQ(mask->GetScissorRect(536), Rect(20, 536 - 30 - 10, 10, 10));
}

// Swapping a and b in the first two cases gives the same overlap. Disjoint rectangles return a's
// corner with no size, while rectangles touching at x = 10 keep their shared edge: width 0 but
// height 10.
TEST(MaskIntersectTest, OverlapDisjointAndTouching) {
    const struct {
        Rect a, b, expected;
    } cases[] = {
        {Rect(0, 0, 100, 100), Rect(50, 50, 100, 100), Rect(50, 50, 50, 50)},
        {Rect(50, 50, 100, 100), Rect(0, 0, 100, 100), Rect(50, 50, 50, 50)},
        {Rect(10, 10, 20, 20), Rect(0, 0, 100, 100), Rect(10, 10, 20, 20)},
        {Rect(0, 0, 10, 10), Rect(20, 0, 10, 10), Rect(0, 0, 0, 0)},
        {Rect(200, 300, 10, 10), Rect(0, 0, 10, 10), Rect(200, 300, 0, 0)},
        {Rect(0, 0, 10, 10), Rect(0, 11, 10, 10), Rect(0, 0, 0, 0)},
        {Rect(0, 0, 10, 10), Rect(10, 0, 10, 10), Rect(10, 0, 0, 10)},
    };
    for (const auto& c : cases) EXPECT_EQ(GLESMask::Intersect(c.a, c.b), c.expected) << c.a.x << "," << c.b.x;
}

// outer { a, inner { b }, c }, d: the scissor rectangle in force while each
// probe draws.
TEST_F(MaskTest, NestedMasksIntersectAndRestoreTheOuterRectangle) {
    auto* outer = AddMask(Rect(0, 0, 100, 100));
    auto* a = scene.Add(new ClipProbe, outer);
    auto* inner = AddMask(Rect(50, 50, 100, 100), outer);
    auto* b = scene.Add(new ClipProbe, inner);
    auto* c = scene.Add(new ClipProbe, outer);
    auto* d = scene.Add(new ClipProbe);
    // Two frames show that the pushed flag returns to false; a mask left pushed would pop where it
    // should push in the second.
    for (int frame = 0; frame < 2; ++frame) {
        scene.Update();
        scene.Render(context);
    }
    const Rect outerRect(0, 436, 100, 100);
    // The inner mask starts at y 536 - 50 - 100 = 386 and reaches 486. Cut by the outer one, which
    // begins at 436, it keeps x 50 to 100 and y 436 to 486.
    for (auto [probe, expected] : {std::pair{a, outerRect}, std::pair{b, Rect(50, 436, 50, 50)},
                                   std::pair{c, outerRect}, std::pair{d, kEmptyStack}}) {
        ASSERT_EQ(probe->seen.size(), 2u);
        EXPECT_EQ(probe->seen[0], expected);
        EXPECT_EQ(probe->seen[1], expected);
    }
    EXPECT_TRUE(context.GetClipStack().empty());
    EXPECT_FALSE(outer->IsPushed());
    EXPECT_FALSE(inner->IsPushed());
}

TEST_F(MaskTest, DisjointNestedMasksLeaveNothingToDrawInto) {
    auto* outer = AddMask(Rect(0, 0, 10, 10));
    auto* inner = AddMask(Rect(200, 200, 10, 10), outer);
    auto* probe = scene.Add(new ClipProbe, inner);
    scene.Update();
    scene.Render(context);
    ASSERT_EQ(probe->seen.size(), 1u);
    // The inner mask still pushes its empty result; if it skipped the push, the probe would see
    // the outer rectangle.
    EXPECT_EQ(probe->seen[0].width, 0);
    EXPECT_EQ(probe->seen[0].height, 0);
    EXPECT_TRUE(context.GetClipStack().empty());
}

TEST_F(MaskTest, DefaultRectangleHidesTheSubtree) {
    auto* mask = scene.Add(new GLESMask);
    auto* probe = scene.Add(new ClipProbe, mask);
    scene.Update();
    scene.Render(context);
    ASSERT_EQ(probe->seen.size(), 1u);
    // With no height to subtract, y stays at the surface height of 536.
    EXPECT_EQ(probe->seen[0], Rect(0, 536, 0, 0));
}

TEST_F(MaskTest, InvisibleMaskKeepsTheStackBalanced) {
    auto* mask = AddMask(Rect(0, 0, 10, 10));
    mask->SetVisible(false);
    auto* probe = scene.Add(new ClipProbe, mask);
    scene.Update();
    scene.Render(context);
    // Whether a hidden mask is drawn or skipped, its push and pop must stay paired.
    EXPECT_TRUE(context.GetClipStack().empty());
    EXPECT_FALSE(mask->GetEffectiveVisibility());
    EXPECT_FALSE(probe->GetEffectiveVisibility());
}

// The scene is at frame 1 and the mask starts at 5, so its update ends before it joins the display
// list or reaches the probe.
TEST_F(MaskTest, MaskOutsideItsFrameSpanPushesNothing) {
    auto* mask = AddMask(Rect(0, 0, 10, 10));
    auto* probe = scene.Add(new ClipProbe, mask);
    mask->SetInFrame(5);
    scene.Update();
    scene.Render(context);
    EXPECT_TRUE(probe->seen.empty());
    EXPECT_TRUE(scene.GetDisplayList().empty());
}

}  // namespace
}  // namespace nuvex
