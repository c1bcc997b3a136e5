#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "nuvex/Debug.h"
#include "nuvex/GLESText.h"
#include "nuvex/TextCache.h"
#include "nuvex/swig/Runtime.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/gdi.h"
#include "support/SpriteScene.h"

namespace nuvex {
namespace {

using Bstrlib::BString;
using testing::Fx;
using testing::Rgb;
using testing::Surface;

swig_type_info g_TextType{"_p_nuvex__testing_text", "nuvex::testing::text *", nullptr, nullptr};

// The inked pixels of a region of the frame: their bounding box, relative to
// the region, and how many there are.
struct Ink {
    int left = -1, top = -1, right = -1, bottom = -1;
    int count = 0;
};

Ink InkIn(int x, int y, int width, int height) {
    std::vector<uint8_t> rgba;
    Ink ink;
    if (!platform::ReadFramePixels(x, y, width, height, rgba)) return ink;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const uint8_t* p = &rgba[(static_cast<size_t>(row) * width + column) * 4];
            if (p[0] < 96 && p[1] < 96 && p[2] < 96) continue;
            if (ink.count++ == 0) {
                ink.left = ink.right = column;
                ink.top = ink.bottom = row;
            }
            ink.left = std::min(ink.left, column);
            ink.right = std::max(ink.right, column);
            ink.top = std::min(ink.top, row);
            ink.bottom = std::max(ink.bottom, row);
        }
    return ink;
}

// Text nodes on the headless surface, with a DejaVu font in the device.
class TextRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Surface.IsReady());
        if (!GLESText::s_pvSwigType) GLESText::s_pvSwigType = &g_TextType;
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\DejaVuSans.ttf", bytes.str()));
        Debug::OnTrace.Connect(this, &TextRenderTest::Record);
    }

    void TearDown() override { Debug::OnTrace.Disconnect(this, &TextRenderTest::Record); }

    void Record(const char16_t* text) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Traces.emplace_back(text);
    }

    bool Traced(const std::u16string& text) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const std::u16string& trace : m_Traces)
            if (trace.find(text) != std::u16string::npos) return true;
        return false;
    }

    // A text node with the package font, its top-left corner at pixel (x, y).
    GLESText* AddText(const char16_t* text, int x = 0, int y = 0, int width = 200, int height = 50) {
        auto* node = m_Scene.Add(new GLESText);
        node->GetPosition().Set(Vector3(Fx(x), Fx(-y), corvane::fixed()));
        node->GetFontPath().Set(BString(u"\\ui\\DejaVuSans.ttf"));
        node->GetString().Set(BString(text));
        node->GetSize().Set(Size(Fx(width), Fx(height)));
        return node;
    }

    void Draw() { m_Scene.DrawFrame(m_Surface); }
    // DrawTextW calls made by one frame.
    long DrawsOfAFrame() {
        const long before = platform::gdi::DrawTextCallCount();
        Draw();
        return platform::gdi::DrawTextCallCount() - before;
    }

    Surface m_Surface;
    testing::SpriteScene m_Scene;
    std::mutex m_Mutex;
    std::vector<std::u16string> m_Traces;
};

TEST_F(TextRenderTest, ANewTextShowsTextInWhiteAtTheTopLeftOfA256By64Texture) {
    auto* node = m_Scene.Add(new GLESText);
    node->GetPosition().Set(Vector3(Fx(10), Fx(-20), corvane::fixed()));
    Draw();
    EXPECT_EQ(node->GetTextureWidth(), 256);
    EXPECT_EQ(node->GetTextureHeight(), 64);
    const int32_t* uv = node->GetTexCoords();
    EXPECT_EQ(uv[6], 200 * 65536 / 256);
    EXPECT_EQ(uv[7], 50 * 65536 / 64);
    EXPECT_EQ(uv[0], 0);
    EXPECT_EQ(node->GetPositions()[10], -50 * 65536);
    const Ink ink = InkIn(0, 0, Surface::kWidth, 120);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 60);
    EXPECT_GE(ink.top, 20);
    EXPECT_LE(ink.bottom, 40);
    // The empty font path is no font: the text comes in the context's default.
    EXPECT_TRUE(Traced(u"ERROR - Invalid font path:  String: Text"));
    RectF bounds;
    node->GetBounds(bounds);
    EXPECT_EQ(bounds.height.Raw(), -50 * 65536);
}

TEST_F(TextRenderTest, TextureSizeIsThePowerOfTwoOfTheBox) {
    const struct {
        double width, height;
        int tw, th;
        int32_t u, v;
    } cases[] = {
        {128, 32, 128, 32, 0x10000, 0x10000},
        {129.5, 33, 256, 64, 129 * 65536 / 256, 33 * 65536 / 64},
        {1, 1, 1, 1, 0x10000, 0x10000},
        {0.5, 40, 0, 0, 0, 0},
        {100, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto* node = AddText(u"Size");
        node->GetSize().Set(Size(Fx(c.width), Fx(c.height)));
        Draw();
        EXPECT_EQ(node->GetTexture() != 0, c.tw != 0) << c.width;
        if (c.tw != 0) {
            EXPECT_EQ(node->GetTextureWidth(), c.tw) << c.width;
            EXPECT_EQ(node->GetTextureHeight(), c.th) << c.width;
            EXPECT_EQ(node->GetTexCoords()[6], c.u) << c.width;
            EXPECT_EQ(node->GetTexCoords()[7], c.v) << c.width;
        }
        node->SetVisible(false);
    }
}

TEST_F(TextRenderTest, OnlyARealChangeOfTheTextDrawsAgain) {
    auto* node = AddText(u"");
    EXPECT_EQ(DrawsOfAFrame(), 0);
    EXPECT_EQ(node->GetTexture(), 0u);
    EXPECT_EQ(InkIn(0, 0, 200, 50).count, 0);
    node->GetString().Set(BString(u"Hi"));
    EXPECT_EQ(DrawsOfAFrame(), 1);
    EXPECT_EQ(DrawsOfAFrame(), 0);
    node->GetString().SetAndFire(BString(u"Hi"));
    EXPECT_EQ(DrawsOfAFrame(), 0);
    const Ink left = InkIn(0, 0, 200, 50);
    EXPECT_LT(left.right, 40);
    // Alignment alone draws nothing new...
    node->GetHorizontalAlignment().Set(DT_RIGHT);
    EXPECT_EQ(DrawsOfAFrame(), 0);
    EXPECT_LT(InkIn(0, 0, 200, 50).right, 40);
    // ...until the text, the size or the texture changes.
    node->GetString().Set(BString(u"Hi!"));
    EXPECT_EQ(DrawsOfAFrame(), 1);
    EXPECT_GT(InkIn(0, 0, 200, 50).left, 150);
    node->GetHorizontalAlignment().Set(DT_CENTER);
    node->GetSize().Set(Size(Fx(100), Fx(50)));
    EXPECT_EQ(DrawsOfAFrame(), 1);
    const Ink centred = InkIn(0, 0, 200, 50);
    EXPECT_GT(centred.left, 30);
    EXPECT_LT(centred.right, 70);
}

TEST_F(TextRenderTest, AlignmentTrimmingAndLinesPlaceTheInk) {
    auto* bottom = AddText(u"Bottom", 0, 0, 200, 50);
    bottom->GetVerticalAlignment().Set(DT_BOTTOM);
    auto* clipped = AddText(u"a rather long line of text to clip", 0, 100, 80, 30);
    clipped->GetTrimming().Set(0);
    auto* ended = AddText(u"a rather long line of text to clip", 0, 150, 80, 30);
    // Two lines of 15 pixels in a box 50 high start at (50 - 30) / 2 = 10.
    auto* lines = AddText(u"first\nsecond", 0, 200, 200, 50);
    lines->GetMultiline().Set(true);
    lines->GetVerticalAlignment().Set(DT_VCENTER);
    auto* wrapped = AddText(u"one two three four five", 0, 300, 60, 100);
    wrapped->GetMultiline().Set(true);
    Draw();
    const Ink low = InkIn(0, 0, 200, 50);
    EXPECT_GE(low.top, 35);
    EXPECT_GE(InkIn(0, 100, 100, 30).right, 74);
    EXPECT_LE(InkIn(0, 100, 100, 30).right, 79);
    const Ink dots = InkIn(0, 150, 100, 30);
    EXPECT_LT(dots.right, 80);
    EXPECT_GT(dots.right, 60);
    // The ellipsis ends the line: only the baseline is inked in its last columns.
    const Ink tail = InkIn(dots.right - 1, 150, 2, 30);
    EXPECT_GE(tail.top, dots.bottom - 3);
    const Ink block = InkIn(0, 200, 200, 50);
    EXPECT_GE(block.top, 10);
    EXPECT_LE(block.top, 14);
    EXPECT_LE(block.bottom, 40);
    EXPECT_GE(block.bottom, 30);
    const Ink column = InkIn(0, 300, 100, 100);
    EXPECT_LE(column.right, 59);
    EXPECT_GE(column.bottom, 38);
}

TEST_F(TextRenderTest, HiddenTextsGiveTheirTexturesBackAndCachedOnesComeBackWithoutDrawing) {
    auto* node = AddText(u"Cached once");
    node->GetCache().Set(true);
    EXPECT_EQ(DrawsOfAFrame(), 1);
    ASSERT_NE(node->GetTexture(), 0u);
    node->SetVisible(false);
    Draw();
    EXPECT_EQ(node->GetTexture(), 0u);
    node->SetVisible(true);
    EXPECT_EQ(DrawsOfAFrame(), 0);
    EXPECT_NE(node->GetTexture(), 0u);
    EXPECT_GT(InkIn(0, 0, 200, 50).count, 20);
    // Another box of the same texture size is another picture.
    node->GetSize().Set(Size(Fx(255), Fx(63)));
    EXPECT_EQ(DrawsOfAFrame(), 1);

    // Without "Cache" and above 1 MiB a text is drawn again.
    auto* big = AddText(u"Big", 0, 0, 1024, 1024);
    big->GetCache().Set(true);
    node->GetOpacity().Set(Fx(0));
    EXPECT_EQ(DrawsOfAFrame(), 1);
    EXPECT_EQ(node->GetTexture(), 0u);
    big->SetVisible(false);
    Draw();
    big->SetVisible(true);
    EXPECT_EQ(DrawsOfAFrame(), 1);
    EXPECT_FALSE(TextCache::Instance().InternalExistEleemnt(
        TextCache::MakeKey(BString(u"\\ui\\DejaVuSans.ttf"), BString(), 12, false, false, false, false, 1024,
                           1024, DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE, BString(u"Big"))));
}

TEST_F(TextRenderTest, AnInvalidFontPathIsTracedAndTheTextDrawnInTheDefaultFont) {
    auto* node = AddText(u"Fallback");
    node->GetFontPath().Set(BString(u"\\ui\\missing.ttf"));
    Draw();
    EXPECT_TRUE(Traced(u"ERROR - Invalid font path: \\ui\\missing.ttf String: Fallback"));
    EXPECT_NE(node->GetTexture(), 0u);
    EXPECT_GT(InkIn(0, 0, 200, 50).count, 20);
}

TEST_F(TextRenderTest, ColoursBlendAsCoverageOverTheBackground) {
    // Full blocks over white and black backgrounds, in four colours.
    const struct {
        Color color;
        bool whiteBackground;
        Rgb expected;
    } cases[] = {
        {Color(255, 0, 0), true, testing::kRed},
        {Color(0, 0, 255), false, testing::kBlue},
        {Color(0, 0, 0), true, testing::kBlack},
        {Color(255, 255, 255), false, testing::kWhite},
    };
    int x = 0;
    for (const auto& c : cases) {
        GLESSprite2D* background = m_Scene.AddSprite(x, 0, 60, 60);
        background->GetColor().Set(c.whiteBackground ? Color(255, 255, 255) : Color(0, 0, 0));
        auto* node = AddText(u"\u2588", x, 0, 60, 60);
        node->GetFontSize().Set(corvane::fixed::FromRaw(40));
        node->GetColor().Set(c.color);
        x += 100;
    }
    Draw();
    for (int i = 0; i < 4; ++i)
        EXPECT_THAT(Surface::Pixel(i * 100 + 10, 20), testing::IsNear(cases[i].expected)) << i;
    // Outside the glyph the background stays.
    EXPECT_THAT(Surface::Pixel(55, 55), testing::IsNear(testing::kWhite));
}

TEST_F(TextRenderTest, OpacityScalesTheCoverage) {
    auto* half = AddText(u"\u2588", 0, 0, 60, 60);
    half->GetFontSize().Set(corvane::fixed::FromRaw(40));
    half->GetOpacity().Set(Fx(50));
    Draw();
    EXPECT_THAT(Surface::Pixel(10, 20), testing::IsWithin(Rgb{128, 128, 128}, 30));
}

// A text whose ink lies all but its last column or row beyond an edge of the
// view still draws that column or row: only what lies wholly outside is left
// out.
TEST_F(TextRenderTest, InkReachingIntoTheViewFromBeyondAnEdgeIsDrawn) {
    // Measured at the view's top-left corner, where its units are pixels.
    auto* node = AddText(u"\u2588", 0, 0, 60, 60);
    node->GetFontSize().Set(corvane::fixed::FromRaw(40));
    Draw();
    const Ink ink = InkIn(0, 0, 60, 60);
    ASSERT_GT(ink.count, 0);
    const int middleX = (ink.left + ink.right) / 2;
    const int middleY = (ink.top + ink.bottom) / 2;
    const struct {
        double x, y;  // the box's top-left corner
        int px, py;   // the pixel at the edge its ink reaches
    } cases[] = {
        {-ink.right, 200, 0, 200 + middleY},
        {m_Scene.ColumnToScene(Surface::kWidth - 1) - ink.left, 200, Surface::kWidth - 1, 200 + middleY},
        {200, -ink.bottom, 200 + middleX, 0},
        {200, m_Scene.RowToScene(Surface::kHeight - 1) - ink.top, 200 + middleX, Surface::kHeight - 1},
    };
    for (const auto& c : cases) {
        node->GetPosition().Set(Vector3(Fx(c.x), Fx(-c.y), corvane::fixed()));
        Draw();
        EXPECT_EQ(InkIn(c.px, c.py, 1, 1).count, 1) << c.x << ", " << c.y;
    }
}

// A text that draws nothing, wholly outside the view or without ink, sets no
// state either: the plain sprite after it relies on what the plain sprite
// before it left set, and shows its own colour, neither blended nor textured
// by the text.
TEST_F(TextRenderTest, ATextThatDrawsNothingLeavesTheSpriteAfterItAsItsOwnColour) {
    const struct {
        const char16_t* text;
        int x, y;
    } cases[] = {
        {u"\u2588", -300, 10},
        {u"\u2588", 300, Surface::kHeight + 10},
        {u"\u2588", Surface::kWidth + 10, 100},
        {u"   ", 300, 300},
    };
    int y = 0;
    for (const auto& c : cases) {
        m_Scene.AddSprite(0, y, 40, 40)->GetColor().Set(Color(255, 0, 0));
        auto* node = AddText(c.text, c.x, c.y, 200, 60);
        node->GetFontSize().Set(corvane::fixed::FromRaw(40));
        node->GetColor().Set(Color(0, 255, 0));
        m_Scene.AddSprite(100, y, 40, 40)->GetColor().Set(Color(0, 0, 255));
        y += 60;
    }
    Draw();
    for (int i = 0; i < 4; ++i) {
        EXPECT_THAT(Surface::Pixel(20, i * 60 + 20), testing::IsNear(testing::kRed)) << i;
        EXPECT_THAT(Surface::Pixel(120, i * 60 + 20), testing::IsNear(testing::kBlue)) << i;
    }
    EXPECT_EQ(InkIn(300, 300, 150, 60).count, 0);
}

}  // namespace
}  // namespace nuvex
