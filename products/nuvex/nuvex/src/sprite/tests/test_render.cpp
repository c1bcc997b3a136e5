#include <GLES/gl.h>
#include <GLES/glext.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "nuvex/GLESMask.h"
#include "nuvex/Image.h"
#include "nuvex/ResourceCache.h"
#include "platform/display.h"
#include "platform/testing/xvfb.h"
#include "support/SpriteScene.h"

namespace nuvex {
namespace {

using testing::Fx;
using testing::IsNear;
using testing::kBlack;
using testing::kBlue;
using testing::kGreen;
using testing::kRed;
using testing::kWhite;
using testing::RectOf;
using testing::Rgb;
using testing::Surface;

class SpriteRenderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Surface.IsReady()); }

    void Draw() { m_Scene.DrawFrame(m_Surface); }
    static Rgb Pixel(int x, int y) { return Surface::Pixel(x, y); }

    // A 64 x 64 picture: red on the left half, green on the right.
    static const char16_t* Halves() {
        static const bool written = testing::WritePicture(u"\\Pictures\\halves.png", 64, 64,
                                                          [](int x, int) { return x < 32 ? kRed : kGreen; });
        EXPECT_TRUE(written);
        return u"\\Pictures\\halves.png";
    }
    // A 64 x 64 picture of scattered colours.
    static const char16_t* Busy() {
        static const bool written = testing::WritePicture(u"\\Pictures\\busy.png", 64, 64, [](int x, int y) {
            const uint32_t n = static_cast<uint32_t>(y * 64 + x) * 2654435761u;
            return Rgb{static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xFF),
                       static_cast<int>((n >> 8) & 0xFF)};
        });
        EXPECT_TRUE(written);
        return u"\\Pictures\\busy.png";
    }
    static const char16_t* WhitePicture() {
        static const bool written =
            testing::WritePicture(u"\\Pictures\\white.png", 16, 16, [](int, int) { return kWhite; });
        EXPECT_TRUE(written);
        return u"\\Pictures\\white.png";
    }

    Surface m_Surface;
    testing::SpriteScene m_Scene;
};

TEST_F(SpriteRenderTest, DefaultSpriteIsAWhiteSquareOfAHundredBelowAndRightOfItsPosition) {
    auto* sprite = m_Scene.Add(new GLESSprite2D);
    sprite->GetPosition().Set(Vector3(Fx(10), Fx(-20), corvane::fixed()));
    Draw();
    EXPECT_THAT(Pixel(10, 20), IsNear(kWhite));
    EXPECT_THAT(Pixel(109, 119), IsNear(kWhite));
    EXPECT_THAT(Pixel(9, 60), IsNear(kBlack));
    EXPECT_THAT(Pixel(110, 60), IsNear(kBlack));
    EXPECT_THAT(Pixel(50, 19), IsNear(kBlack));
    EXPECT_THAT(Pixel(50, 120), IsNear(kBlack));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(SpriteRenderTest, ColourAndSizeChangesReachTheNextFrame) {
    auto* sprite = m_Scene.AddSprite(200, 300, 40, 30);
    Draw();
    sprite->GetColor().Set(Color(0, 0, 255));
    sprite->GetSize().Set(Size(Fx(60), Fx(10)));
    Draw();
    EXPECT_THAT(Pixel(205, 305), IsNear(kBlue));
    EXPECT_THAT(Pixel(255, 305), IsNear(kBlue));
    EXPECT_THAT(Pixel(205, 315), IsNear(kBlack));
    // The colour's alpha is not the sprite's: it still draws fully.
    sprite->GetColor().Set(Color(255, 0, 0, 0));
    Draw();
    EXPECT_THAT(Pixel(205, 305), IsNear(kRed));
}

TEST_F(SpriteRenderTest, TextureCoordinatesNameTheRightAndBottomEdges) {
    const struct {
        RectF uv;
        Rgb left, right;
    } cases[] = {
        {RectOf(0, 0, 1, 1), kRed, kGreen},
        {RectOf(0, 0, 0.5, 1), kRed, kRed},
        {RectOf(0.5, 0, 1, 1), kGreen, kGreen},
        {RectOf(1, 0, 0, 1), kGreen, kRed},
    };
    auto* sprite = m_Scene.AddSprite(0, 0, 100, 100);
    sprite->GetTexturePath().Set(Bstrlib::BString(Halves()));
    for (const auto& c : cases) {
        sprite->GetUV().Set(c.uv);
        Draw();
        EXPECT_TRUE(sprite->IsTextureSet());
        EXPECT_THAT(Pixel(10, 50), IsNear(c.left)) << c.uv.width.Raw();
        EXPECT_THAT(Pixel(90, 50), IsNear(c.right)) << c.uv.width.Raw();
    }
}

TEST_F(SpriteRenderTest, TextureIsModulatedByTheVertexColour) {
    auto* sprite = m_Scene.AddSprite(0, 0, 100, 100);
    ASSERT_TRUE(sprite->SetTexture(Bstrlib::BString(WhitePicture())));
    sprite->GetColor().Set(Color(0, 255, 0));
    Draw();
    EXPECT_THAT(Pixel(50, 50), IsNear(kGreen));
}

TEST_F(SpriteRenderTest, OpacityAndVisibilityComeDownTheTree) {
    auto* parent = m_Scene.Add(new Group);
    m_Scene.AddSprite(0, 0, 50, 50, parent);
    auto* hidden = m_Scene.AddSprite(100, 0, 50, 50);
    auto* inner = m_Scene.Add(new Group, hidden);
    m_Scene.AddSprite(0, 60, 50, 50, inner);
    // Opacity is a percentage.
    parent->GetOpacity().Set(Fx(50));
    hidden->GetOpacity().Set(Fx(0));
    Draw();
    EXPECT_THAT(Pixel(25, 25), testing::IsWithin(Rgb{128, 128, 128}, 30));
    EXPECT_THAT(Pixel(125, 25), IsNear(kBlack));
    EXPECT_THAT(Pixel(125, 85), IsNear(kBlack));
    hidden->GetOpacity().Set(Fx(100));
    hidden->SetVisible(false);
    Draw();
    EXPECT_THAT(Pixel(125, 85), IsNear(kBlack));
    hidden->SetVisible(true);
    Draw();
    EXPECT_THAT(Pixel(125, 25), IsNear(kWhite));
    EXPECT_THAT(Pixel(125, 85), IsNear(kWhite));
}

TEST_F(SpriteRenderTest, MasksAndNestedMasksClipSprites) {
    auto* outer = m_Scene.Add(new GLESMask);
    outer->GetRectangle().Set(Rect(0, 0, 200, 200));
    auto* inner = m_Scene.Add(new GLESMask, outer);
    inner->GetRectangle().Set(Rect(100, 100, 200, 200));
    m_Scene.AddSprite(0, 0, 400, 400, inner)->GetColor().Set(Color(255, 0, 0));
    m_Scene.AddSprite(0, 400, 40, 40);
    Draw();
    EXPECT_THAT(Pixel(150, 150), IsNear(kRed));
    EXPECT_THAT(Pixel(100, 100), IsNear(kRed));
    EXPECT_THAT(Pixel(199, 199), IsNear(kRed));
    EXPECT_THAT(Pixel(50, 50), IsNear(kBlack));
    EXPECT_THAT(Pixel(250, 150), IsNear(kBlack));
    EXPECT_THAT(Pixel(150, 250), IsNear(kBlack));
    // A sprite after the masks is drawn unclipped.
    EXPECT_THAT(Pixel(20, 420), IsNear(kWhite));
}

TEST_F(SpriteRenderTest, NestedCameraPlacesItsSpritesInItsViewport) {
    auto* inner = m_Scene.Add(new GLESOrthographicCamera);
    inner->GetViewport().Set(RectOf(240, -268, 240, 268));
    inner->GetViewRight().Set(Fx(240));
    inner->GetViewBottom().Set(Fx(-268));
    m_Scene.AddSprite(0, 0, 20, 20, inner)->GetColor().Set(Color(0, 255, 0));
    m_Scene.AddSprite(0, 0, 20, 20)->GetColor().Set(Color(0, 0, 255));
    Draw();
    EXPECT_THAT(Pixel(245, 273), IsNear(kGreen));
    EXPECT_THAT(Pixel(5, 5), IsNear(kBlue));
    EXPECT_THAT(Pixel(245, 5), IsNear(kBlack));
    EXPECT_THAT(Pixel(265, 273), IsNear(kBlack));
}

TEST_F(SpriteRenderTest, TextureStagesReplaceOrModulateAndSkipUnitsWithoutAPicture) {
    const struct {
        int mode;
        Rgb expected;
    } cases[] = {{GL_REPLACE, kWhite}, {GL_MODULATE, kBlue}};
    for (const auto& c : cases) {
        testing::SpriteScene scene;
        auto* sprite = scene.AddSprite(0, 0, 100, 100);
        sprite->GetColor().Set(Color(0, 0, 255));
        auto* empty = scene.Add(new GLESTexture, sprite);
        auto* stage = scene.Add(new GLESTexture, sprite);
        stage->GetTexturePath().Set(Bstrlib::BString(WhitePicture()));
        stage->GetEnvironmentMode().Set(c.mode);
        ASSERT_EQ(sprite->GetStages().size(), 2u);
        scene.DrawFrame(m_Surface);
        EXPECT_THAT(Pixel(50, 50), IsNear(c.expected)) << c.mode;
        EXPECT_FALSE(empty->HasTexture());
        EXPECT_TRUE(stage->HasTexture());
        // The unit of the stage is restored after the draw.
        glActiveTexture(GL_TEXTURE1);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        glActiveTexture(GL_TEXTURE0);
    }
}

TEST_F(SpriteRenderTest, OwnTextureWinsOverStagesAndInvisibleStagesAreSkipped) {
    auto* own = m_Scene.AddSprite(0, 0, 100, 100);
    own->GetTexturePath().Set(Bstrlib::BString(Halves()));
    m_Scene.Add(new GLESTexture, own)->GetTexturePath().Set(Bstrlib::BString(WhitePicture()));
    auto* staged = m_Scene.AddSprite(200, 0, 100, 100);
    staged->GetColor().Set(Color(0, 0, 255));
    auto* hidden = m_Scene.Add(new GLESTexture, staged);
    hidden->GetTexturePath().Set(Bstrlib::BString(WhitePicture()));
    hidden->SetVisible(false);
    Draw();
    EXPECT_THAT(Pixel(10, 50), IsNear(kRed));
    EXPECT_THAT(Pixel(90, 50), IsNear(kGreen));
    EXPECT_THAT(Pixel(250, 50), IsNear(kBlue));
    EXPECT_FALSE(hidden->HasTexture());
}

TEST_F(SpriteRenderTest, StageSetsItsElevenEnvironmentParametersOnItsOwnUnit) {
    GLESTexture stage;
    SPTextureResource texture;
    ASSERT_TRUE(ResourceCache::Instance().GetTexture(Bstrlib::BString(WhitePicture()), texture));
    stage.SetTexture(texture);
    stage.GetEnvironmentMode().Set(GL_COMBINE);
    stage.GetCombineRGB().Set(GL_INTERPOLATE);
    stage.GetSourceRGB(1).Set(GL_PREVIOUS);
    stage.GetSourceRGB(2).Set(GL_CONSTANT);
    stage.GetOperand0RGB().Set(GL_ONE_MINUS_SRC_COLOR);
    stage.GetCombineAlpha().Set(GL_MODULATE);
    stage.GetSourceAlpha(0).Set(GL_PRIMARY_COLOR);
    stage.GetOperand0Alpha().Set(GL_ONE_MINUS_SRC_ALPHA);
    stage.Apply(1);
    glActiveTexture(GL_TEXTURE1);
    const struct {
        GLenum parameter;
        GLint value;
    } expected[] = {
        {GL_TEXTURE_ENV_MODE, GL_COMBINE},
        {GL_COMBINE_RGB, GL_INTERPOLATE},
        {GL_SRC0_RGB, GL_TEXTURE},
        {GL_SRC1_RGB, GL_PREVIOUS},
        {GL_SRC2_RGB, GL_CONSTANT},
        {GL_OPERAND0_RGB, GL_ONE_MINUS_SRC_COLOR},
        {GL_COMBINE_ALPHA, GL_MODULATE},
        {GL_SRC0_ALPHA, GL_PRIMARY_COLOR},
        {GL_SRC1_ALPHA, GL_TEXTURE},
        {GL_SRC2_ALPHA, GL_TEXTURE},
        {GL_OPERAND0_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const auto& e : expected) {
        GLint value = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, e.parameter, &value);
        EXPECT_EQ(value, e.value) << std::hex << e.parameter;
    }
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    // Unit 0 was not touched.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    // An invisible stage leaves its unit alone.
    stage.SetVisible(false);
    stage.Apply(2);
    glActiveTexture(GL_TEXTURE2);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(SpriteRenderTest, RenderStatesAreSetForEachSpriteAlone) {
    auto* first = m_Scene.AddSprite(0, 0, 10, 10);
    first->GetDepthWrite().Set(GL_LESS);
    first->GetCullFace().Set(GL_BACK);
    first->Render(nullptr);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    GLint function = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &function);
    EXPECT_EQ(function, GL_LESS);
    Draw();
    auto* second = m_Scene.AddSprite(20, 0, 10, 10);
    second->GetSourceBlendFactor().Set(GL_ONE);
    second->GetDestBlendFactor().Set(GL_ZERO);
    Draw();
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    EXPECT_EQ(source, GL_ONE);
    EXPECT_EQ(destination, GL_ZERO);
}

// Sprites drawn one after another share what they set alike; each still gets
// its own vertices, texturing, blending and depth test, a sprite drawing
// through texture stages sets everything itself, and each frame starts afresh.
TEST_F(SpriteRenderTest, SpritesDrawnInARowEachGetTheirOwnStatesAndVertices) {
    auto* textured = m_Scene.AddSprite(0, 0, 40, 40);
    ASSERT_TRUE(textured->SetTexture(Bstrlib::BString(Halves())));
    m_Scene.AddSprite(50, 0, 40, 20)->GetColor().Set(Color(0, 0, 255));
    auto* replacing = m_Scene.AddSprite(100, 0, 40, 40);
    ASSERT_TRUE(replacing->SetTexture(Bstrlib::BString(Halves())));
    replacing->GetUV().Set(RectOf(0.5, 0, 1, 1));
    replacing->GetSourceBlendFactor().Set(GL_ONE);
    replacing->GetDestBlendFactor().Set(GL_ZERO);
    m_Scene.AddSprite(150, 0, 40, 40)->GetOpacity().Set(Fx(50));
    m_Scene.AddSprite(200, 0, 40, 40)->GetDepthWrite().Set(GL_NEVER);
    m_Scene.AddSprite(250, 0, 40, 40);
    auto* staged = m_Scene.AddSprite(300, 0, 40, 40);
    m_Scene.Add(new GLESTexture, staged)->GetTexturePath().Set(Bstrlib::BString(Halves()));
    for (int frame = 0; frame < 2; ++frame) {
        Draw();
        EXPECT_THAT(Pixel(5, 20), IsNear(kRed));
        EXPECT_THAT(Pixel(35, 20), IsNear(kGreen));
        EXPECT_THAT(Pixel(70, 10), IsNear(kBlue));
        EXPECT_THAT(Pixel(70, 30), IsNear(kBlack));
        EXPECT_THAT(Pixel(105, 20), IsNear(kGreen));
        EXPECT_THAT(Pixel(135, 20), IsNear(kGreen));
        EXPECT_THAT(Pixel(170, 20), testing::IsWithin(Rgb{128, 128, 128}, 30));
        EXPECT_THAT(Pixel(220, 20), IsNear(kBlack));
        EXPECT_THAT(Pixel(270, 20), IsNear(kWhite));
        EXPECT_THAT(Pixel(305, 20), IsNear(kRed));
        EXPECT_THAT(Pixel(335, 20), IsNear(kGreen));
        // What others set between frames is not taken for what a sprite set.
        glDisable(GL_BLEND);
        glDisableClientState(GL_COLOR_ARRAY);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
    }
}

// Sprites that follow one another with one texture and state are drawn in one
// go where they also share their place: the frame is the one they draw each
// alone (a hidden sprite between any two keeps them apart), byte for byte,
// for whole and part-pixel places and sizes, sprites reaching past the view's
// edges, colours, opacities, texture coordinates, and sprites that cannot
// join in between. The picture is busy, so that a texture coordinate
// interpolated a little apart shows.
TEST_F(SpriteRenderTest, SpritesInARunDrawWhatEachDrawsAlone) {
    struct Case {
        double x, y, width, height;
        bool textured;
        Color color;
        int opacity;
        double scale;
        bool replaces;
    };
    const Case cases[] = {
        {0, 0, 40, 40, true, Color(255, 255, 255), 100, 1, false},
        {30, 10, 40, 40, true, Color(255, 255, 255), 100, 1, false},
        {60.5, 20.25, 40, 40, true, Color(200, 100, 50), 100, 1, false},
        {90.75, 30.5, 33.5, 21.25, true, Color(255, 255, 255), 50, 1, false},
        {120.3, 40.7, 40, 40, true, Color(255, 255, 255), 100, 1, false},
        {150, 50, 40, 40, true, Color(255, 255, 255), 100, 1.5, false},
        {180, 60, 40, 40, true, Color(255, 255, 255), 100, 1, false},
        {200, 70, 40, 40, true, Color(255, 255, 255), 70, 1, true},
        {220, 80, 40, 40, false, Color(0, 0, 255), 100, 1, false},
        {240, 90, 40, 40, false, Color(0, 255, 0), 40, 1, false},
        {260.5, 100.5, 40, 40, false, Color(255, 0, 0), 100, 1, false},
        {280, 110, 40, 40, true, Color(255, 255, 255), 100, 1, false},
        {300, 120, 40, 40, true, Color(90, 90, 255), 100, 1, false},
        {-13, 130, 40, 40, true, Color(255, 255, 255), 100, 1, false},
        {455, 135, 40, 40, true, Color(255, 255, 255), 100, 1, false},
        {317, 141, 57, 23, true, Color(255, 255, 255), 100, 1, false},
        {317, 141, 31, 45, true, Color(255, 255, 255), 100, 1, false},
        {317, 141, 21.5, 12.75, true, Color(120, 255, 60), 50, 1, false},
        {101.125, 150.875, 61.5, 37.25, true, Color(255, 255, 255), 100, 1, false},
        {7, 155, 96, 44, true, Color(255, 255, 255), 100, 1, false},
        {411, 160, 64, 64, true, Color(255, 255, 255), 100, 1, false},
        {411, 160, 50.25, 40.5, true, Color(255, 255, 255), 100, 1, false},
        {-20.5, 170.25, 80, 30, true, Color(255, 255, 255), 100, 1, false},
        {-20.5, 170.25, 50, 40, true, Color(255, 200, 255), 100, 1, false},
    };
    std::vector<uint8_t> frames[2];
    for (int apart = 0; apart < 2; ++apart) {
        testing::SpriteScene scene;
        for (const Case& c : cases) {
            auto* sprite = scene.Add(new GLESSprite2D);
            sprite->GetPosition().Set(Vector3(Fx(c.x), Fx(-c.y), corvane::fixed()));
            sprite->GetSize().Set(Size(Fx(c.width), Fx(c.height)));
            sprite->GetColor().Set(c.color);
            sprite->GetOpacity().Set(Fx(c.opacity));
            sprite->GetScale().Set(Vector3(Fx(c.scale), Fx(c.scale), Fx(1)));
            if (c.textured) {
                ASSERT_TRUE(sprite->SetTexture(Bstrlib::BString(Busy())));
            }
            if (c.replaces) {
                sprite->GetUV().Set(RectOf(0.25, 0, 0.75, 1));
                sprite->GetSourceBlendFactor().Set(GL_ONE);
                sprite->GetDestBlendFactor().Set(GL_ZERO);
            }
            if (apart) scene.AddSprite(0, 0, 10, 10)->SetVisible(false);
        }
        scene.DrawFrame(m_Surface);
        ASSERT_TRUE(platform::ReadFramePixels(0, 0, Surface::kWidth, 220, frames[apart]));
    }
    ASSERT_EQ(frames[0].size(), frames[1].size());
    size_t differing = 0;
    for (size_t i = 0; i < frames[0].size(); ++i) differing += frames[0][i] != frames[1][i];
    EXPECT_EQ(differing, 0u);
    // The picture is there in all its colours.
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 3 < frames[0].size(); i += 4)
        colours.insert(static_cast<uint32_t>(frames[0][i] << 16 | frames[0][i + 1] << 8 | frames[0][i + 2]));
    EXPECT_GT(colours.size(), 2000u);
}

// A plain sprite drawn first onto the frame as the stage cleared it, and
// covering nearly all of it, may draw as a clear: the frame is the one its
// draw gives (a sprite outside the view before it keeps it from being
// first), byte for byte, on a frame of 8-bit channels: covering all (the
// projection leaves the bottom row out), reaching past every edge, leaving a
// strip on each side, with edges near or on pixel centres, too small, turned
// a quarter (which fixed-point turning leaves a little askew), over a
// coloured clear; and what is drawn next, relying on the state it left, is
// the same too, as are the clear colour and scissor box it leaves.
TEST(SpriteFrameTest, APlainSpriteOverTheClearedFrameDrawsWhatItsDrawGives) {
    VELTRA_ON_X11_SCREEN("640x720x24");
    testing::Surface surface(testing::Surface::Screen::Display);
    ASSERT_TRUE(surface.IsReady());
    ASSERT_TRUE(testing::WritePicture(u"\\Pictures\\stripes.png", 16, 16,
                                      [](int x, int) { return x % 4 < 2 ? kRed : kBlue; }));
    struct Case {
        double x, y, width, height;
        Color color;
        float clear;
        double turn;
    };
    const Case cases[] = {
        {0, 0, 480, 536, Color(255, 255, 255), 0, 0},    {-10, -12, 500, 560, Color(20, 130, 250), 0, 0},
        {3, 2, 470, 530, Color(200, 100, 50), 0.25f, 0}, {3, 2.75, 470.5, 530, Color(200, 100, 50), 0.25f, 0},
        {0.5, 0, 479, 536, Color(90, 200, 30), 0, 0},    {100, 100, 200, 200, Color(255, 255, 0), 0.5f, 0},
        {-1, -1, 482, 538, Color(1, 2, 3), 0.75f, 0},    {0, 536, 536, 480, Color(60, 70, 80), 0.25f, 90},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frames[2];
        GLfloat clear[2][4] = {};
        GLint box[2][4] = {};
        for (int first = 0; first < 2; ++first) {
            testing::SpriteScene scene;
            if (!first) scene.AddSprite(-100, -100, 1, 1);
            auto* paper = scene.Add(new GLESSprite2D);
            paper->GetPosition().Set(Vector3(Fx(c.x), Fx(-c.y), corvane::fixed()));
            paper->GetSize().Set(Size(Fx(c.width), Fx(c.height)));
            paper->GetColor().Set(c.color);
            paper->GetRotation().Set(Vector3(corvane::fixed(), corvane::fixed(), Fx(c.turn)));
            ASSERT_TRUE(
                scene.AddSprite(40, 30, 60, 50)->SetTexture(Bstrlib::BString(u"\\Pictures\\stripes.png")));
            auto* over = scene.AddSprite(70, 60, 60, 50);
            over->GetColor().Set(Color(250, 10, 120));
            over->GetOpacity().Set(Fx(50));
            glClearColor(c.clear, c.clear / 2, 1 - c.clear, 1);
            glScissor(7, 8, 9, 10);
            scene.DrawFrame(surface);
            glGetFloatv(GL_COLOR_CLEAR_VALUE, clear[first]);
            glGetIntegerv(GL_SCISSOR_BOX, box[first]);
            EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
            ASSERT_TRUE(platform::ReadFramePixels(0, 0, testing::Surface::kWidth, testing::Surface::kHeight,
                                                  frames[first]));
        }
        ASSERT_EQ(frames[0].size(), frames[1].size());
        size_t differing = 0;
        for (size_t i = 0; i < frames[0].size(); ++i) differing += frames[0][i] != frames[1][i];
        EXPECT_EQ(differing, 0u) << c.x << ", " << c.y;
        EXPECT_THAT(testing::Surface::Pixel(200, 200), IsNear(Rgb{c.color.red, c.color.green, c.color.blue}));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(clear[0][i], clear[1][i]);
            EXPECT_EQ(box[0][i], box[1][i]);
        }
    }
}

// On a window's frame, which keeps alpha where the screen offers it, blending
// that reads the destination's alpha draws as on the phone's screen, which
// has none: over pixels left with alpha one half, "Destination Alpha" keeps what
// is below, "One Minus Destination Alpha" drops it and "Source Alpha
// Saturate" takes nothing of the source.
TEST(SpriteFrameTest, BlendingReadsTheDestinationsAlphaAsOne) {
    VELTRA_ON_X11_SCREEN("640x720x24");
    testing::Surface surface(testing::Surface::Screen::Display);
    ASSERT_TRUE(surface.IsReady());
    const Color kRedColour(255, 0, 0);
    struct Case {
        GLenum source, dest;
        Rgb expected;
    };
    const Case cases[] = {
        {GL_ZERO, GL_DST_ALPHA, kRed},
        {GL_ONE, GL_ONE_MINUS_DST_ALPHA, kGreen},
        {GL_SRC_ALPHA_SATURATE, GL_ONE, kRed},
    };
    testing::SpriteScene scene;
    for (int i = 0; i < 3; ++i) {
        // Red with alpha one half, written as it is.
        auto* below = scene.AddSprite(i * 100, 0, 80, 80);
        below->GetColor().Set(kRedColour);
        below->GetOpacity().Set(Fx(50));
        below->GetSourceBlendFactor().Set(GL_ONE);
        below->GetDestBlendFactor().Set(GL_ZERO);
        auto* over = scene.AddSprite(i * 100, 0, 80, 80);
        over->GetColor().Set(Color(0, 255, 0));
        over->GetSourceBlendFactor().Set(cases[i].source);
        over->GetDestBlendFactor().Set(cases[i].dest);
    }
    scene.DrawFrame(surface);
    GLint alphaBits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
    if (alphaBits == 0) GTEST_SKIP() << "the frame keeps no alpha";
    for (int i = 0; i < 3; ++i)
        EXPECT_THAT(testing::Surface::Pixel(i * 100 + 40, 40), IsNear(cases[i].expected)) << "case " << i;
}

// A picture without alpha at full opacity covers what is below it and is
// drawn without blending: the frame is the one blending draws (the same
// texels in a texture not known to be opaque) over colours, at whole and
// part-pixel places, scaled, coloured, part-transparent and in runs. A
// picture with alpha still lets the frame below show through.
TEST_F(SpriteRenderTest, PicturesWithoutAlphaDrawWhatBlendingDraws) {
    constexpr int kSide = 64;
    std::vector<uint16_t> texels(kSide * kSide);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint16_t>((i * 2654435761u) >> 11);
    auto* bytes = reinterpret_cast<unsigned char*>(texels.data());
    SPTextureResource opaque;
    ASSERT_TRUE(Image::CreateTexture(GL_RGB, kSide, kSide, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, bytes, opaque));
    ASSERT_TRUE(opaque->IsOpaque());
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kSide, kSide, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, bytes);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const SPTextureResource blended = TextureResource::Create(name);
    ASSERT_FALSE(blended->IsOpaque());

    struct Case {
        double x, y, width, height, scale;
        Color color;
        int opacity;
    };
    const Case cases[] = {
        {0, 0, 40, 40, 1, Color(255, 255, 255), 100},
        {30, 10, 40, 40, 1, Color(255, 255, 255), 100},
        {60.5, 20.25, 40, 40, 1, Color(200, 100, 50), 100},
        {90.75, 30.5, 33.5, 21.25, 1, Color(255, 255, 255), 100},
        {120.3, 40.7, 40, 40, 1.5, Color(255, 255, 255), 100},
        {150, 50, 40, 40, 1, Color(255, 255, 255), 60},
        {180.5, 60, 40, 40, 1, Color(90, 90, 255), 100},
        {200, 70, 40, 40, 0.7, Color(255, 255, 255), 100},
    };
    std::vector<uint8_t> frames[2];
    GLint source[2] = {};
    for (int known = 0; known < 2; ++known) {
        testing::SpriteScene scene;
        const Color under[] = {Color(255, 0, 0), Color(0, 255, 0), Color(0, 0, 255), Color(250, 250, 20)};
        for (int band = 0; band < 4; ++band) {
            GLESSprite2D* colour = scene.AddSprite(band * 70, 0, 70, 150);
            colour->GetColor().Set(under[band]);
            if (band % 2) colour->GetOpacity().Set(Fx(50));
        }
        for (const Case& c : cases) {
            auto* sprite = scene.Add(new GLESSprite2D);
            sprite->GetPosition().Set(Vector3(Fx(c.x), Fx(-c.y), corvane::fixed()));
            sprite->GetSize().Set(Size(Fx(c.width), Fx(c.height)));
            sprite->GetScale().Set(Vector3(Fx(c.scale), Fx(c.scale), Fx(1)));
            sprite->GetColor().Set(c.color);
            sprite->GetOpacity().Set(Fx(c.opacity));
            sprite->SetTexture(known ? opaque : blended);
        }
        scene.DrawFrame(m_Surface);
        glGetIntegerv(GL_BLEND_SRC, &source[known]);
        ASSERT_TRUE(platform::ReadFramePixels(0, 0, Surface::kWidth, 150, frames[known]));
    }
    EXPECT_EQ(source[0], GL_SRC_ALPHA);
    EXPECT_EQ(source[1], GL_ONE);
    EXPECT_TRUE(frames[0] == frames[1]);

    // White at half alpha over red.
    std::vector<uint16_t> halfWhite(kSide * kSide, 0xFFF8);
    SPTextureResource translucent;
    ASSERT_TRUE(Image::CreateTexture(GL_RGBA, kSide, kSide, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4,
                                     reinterpret_cast<unsigned char*>(halfWhite.data()), translucent));
    EXPECT_FALSE(translucent->IsOpaque());
    m_Scene.AddSprite(0, 0, 40, 40)->GetColor().Set(Color(255, 0, 0));
    m_Scene.AddSprite(0, 0, 40, 40)->SetTexture(translucent);
    Draw();
    EXPECT_THAT(Pixel(20, 20), testing::IsWithin(Rgb{255, 136, 136}, 30));
}

// A sprite that reaches a pixel or less into the view from beyond an edge
// still draws there, and one wholly outside the view leaves the state the
// next sprite takes as set: only draws that lie wholly outside are left out.
TEST_F(SpriteRenderTest, SpritesReachingIntoTheViewFromBeyondAnEdgeAreDrawn) {
    const double lastColumn = m_Scene.ColumnToScene(Surface::kWidth - 1);
    const double lastRow = m_Scene.RowToScene(Surface::kHeight - 1);
    const struct {
        double x, y, width, height, scale;
        int px, py;  // a pixel at the edge the sprite reaches
    } cases[] = {
        {-39, 100, 40, 40, 1, 0, 120},
        {-39.25, 200, 40, 40, 1, 0, 220},
        {lastColumn, 100, 40, 40, 1, Surface::kWidth - 1, 120},
        {m_Scene.ColumnToScene(Surface::kWidth - 0.75), 200, 40, 40, 1, Surface::kWidth - 1, 220},
        {100, -39, 40, 40, 1, 120, 0},
        {200, lastRow, 40, 40, 1, 220, Surface::kHeight - 1},
        {-40, 300, 20, 20, 2.1, 1, 310},
    };
    for (const auto& c : cases) {
        // Wholly outside, textured as the one that follows it is (with
        // another picture, so that the two do not draw as one).
        GLESSprite2D* outside = m_Scene.AddSprite(-100, static_cast<int>(c.y), 40, 40);
        ASSERT_TRUE(outside->SetTexture(Bstrlib::BString(Halves())));
        GLESSprite2D* sprite = m_Scene.Add(new GLESSprite2D);
        sprite->GetPosition().Set(Vector3(Fx(c.x), Fx(-c.y), corvane::fixed()));
        sprite->GetSize().Set(Size(Fx(c.width), Fx(c.height)));
        sprite->GetScale().Set(Vector3(Fx(c.scale), Fx(c.scale), Fx(1)));
        sprite->GetColor().Set(Color(0, 0, 255));
        ASSERT_TRUE(sprite->SetTexture(Bstrlib::BString(WhitePicture())));
    }
    Draw();
    for (const auto& c : cases) EXPECT_THAT(Pixel(c.px, c.py), IsNear(kBlue)) << c.x << ", " << c.y;
}

}  // namespace
}  // namespace nuvex
