/*
 * Checks text nodes the way a package and its Lua scripts use them. The fixture writes a font and
 * an XML package to the device, loads the package into a movie and draws one frame. Tests then run
 * Lua chunks against the node "label" and look at the node itself, at the frame's pixels, or at
 * both. What a script changes can be seen in the pixels only after another call of Frame(). The
 * last test needs neither movie nor surface and asks the platforms directly for a node.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nuvex/GLESText.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Platform.h"
#include "nuvex/testing/LuaChunks.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/display.h"
#include "support/SpriteScene.h"

namespace nuvex {
namespace {

using nuvex::testing::PackageNode;
using testing::Fx;
using testing::RectOf;
using testing::Surface;

// Returns the new Property child, not the node it was added to. It takes string values only, so
// numbers, sizes and rectangles are written out with Child and Value below.
PackageNode& AddProperty(PackageNode& node, const char16_t* name, const char16_t* value) {
    return node.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

// The columns of the frame's top rows (y 0 to 39) that hold ink, from x 0 to 479.
std::vector<int> InkedColumns() {
    std::vector<uint8_t> rgba;
    std::vector<int> columns;
    // A failed read gives an empty list, the same as a frame without ink, so callers assert that
    // the list is not empty before they use front() or back().
    if (!platform::ReadFramePixels(0, 0, Surface::kWidth, 40, rgba)) return columns;
    // Columns are visited from left to right, so the list ascends and its front and back are the
    // left and right edges of the ink. Only the red byte is compared: white or red text counts,
    // pure green or blue text would not.
    for (int x = 0; x < Surface::kWidth; ++x)
        for (int y = 0; y < 40; ++y)
            if (rgba[(static_cast<size_t>(y) * Surface::kWidth + x) * 4] > 96) {
                // One bright pixel is enough, and leaving the inner loop here keeps a column from
                // being listed twice.
                columns.push_back(x);
                break;
            }
    return columns;
}

// A package "\ui\Texts.nx" with the font "DejaVuSans.ttf" beside it, whose
// scene holds a full-surface 2D camera with the text "label": "Hello" in the
// package's font at 20 pixels, in a 400 x 40 box at the top left.
class TextScriptTest : public testing::LuaChunks<> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Surface.IsReady());
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\DejaVuSans.ttf", bytes.str()));
        nuvex::testing::PackageWriter writer;
        PackageNode& movie = writer.Child(u"Movie");
        AddProperty(movie, u"Platform", u"GLESPlatform");
        movie.Child(u"LibraryManager");
        PackageNode& scene = movie.Child(u"Scene");
        AddProperty(scene, u"Instance Name", u"main");
        PackageNode& cam = scene.Child(u"Children").Child(u"Object").Value(u"Type", u"2D Camera");
        AddProperty(cam, u"Instance Name", u"cam");
        cam.Child(u"Property").Value(u"Name", u"Viewport").Value(u"Value", RectOf(0, 0, 480, 536));
        cam.Child(u"Property").Value(u"Name", u"View Right").Value(u"Value", Fx(480));
        // The scene's y axis points up, so the bottom edge is negative. With a view of 480 by 536
        // in a viewport of the same size, one scene unit is one pixel, which lets the tests
        // compare columns with text widths.
        cam.Child(u"Property").Value(u"Name", u"View Bottom").Value(u"Value", Fx(-536));
        PackageNode& label = cam.Child(u"Children").Child(u"Object").Value(u"Type", u"GLESText");
        AddProperty(label, u"Instance Name", u"label");
        AddProperty(label, u"String", u"Hello");
        AddProperty(label, u"Font Path", u"DejaVuSans.ttf");
        // The font size is the raw word 20, not 20.0 in fixed point; scripts read it back as plain
        // 20.
        label.Child(u"Property").Value(u"Name", u"Font Size").Value(u"Value", corvane::fixed::FromRaw(20));
        label.Child(u"Property").Value(u"Name", u"Size").Value(u"Value", Size(Fx(400), Fx(40)));
        ASSERT_TRUE(writer.WriteXml(u"\\ui\\Texts.nx"));

        m_Movie = std::make_unique<Movie>();
        m_Movie->Initialize(nullptr);
        ASSERT_TRUE(m_Movie->Load(u"\\ui\\Texts.nx", u"en-us", false));
        // The chunks have to run in the scene's own Lua state, where "label" is known, so L can
        // only be set once the package is loaded.
        L = m_Movie->GetActiveScene()->GetLuaState();
        ASSERT_NE(L, nullptr);
        m_Movie->UpdateReset();
        // Each test starts with "Hello" already drawn, so it can read pixels or the node's texture
        // size without calling Frame() first.
        Frame();
    }

    // Drops the movie while the surface and the clock it was driven with still exist.
    void TearDown() override { m_Movie.reset(); }

    // The clock moves before the update, so no two frames are drawn at the same time. Update and
    // drawing are one call: a property set before it is in the pixels when it returns.
    void Frame() {
        m_Clock.Advance(34);
        m_Movie->UpdateAndRender(&m_Surface.GetStage(), &m_Surface.GetContext());
    }

    // Looks the node up by instance name on each call. The result is null both when nothing has
    // that name and when the asset found is not a GLESText; the movie keeps ownership.
    GLESText* Label() {
        Asset* found = nullptr;
        if (!m_Movie->GetActiveScene()->FindFirst(Bstrlib::BString(u"label"), found)) return nullptr;
        return dynamic_cast<GLESText*>(found);
    }

    Surface m_Surface;
    platform::TestClock m_Clock;
    std::unique_ptr<Movie> m_Movie;
};

TEST_F(TextScriptTest, ThePackagesTextIsDrawnInItsOwnFont) {
    GLESText* label = Label();
    ASSERT_NE(label, nullptr);
    ASSERT_NE(label->GetFont(), nullptr);
    EXPECT_EQ(label->GetFont()->GetFontName().ToUtf8(), "DejaVu Sans");
    // The box is 400 wide and the texture takes the next power of two, 512.
    EXPECT_EQ(label->GetTextureWidth(), 512);
    const std::vector<int> columns = InkedColumns();
    ASSERT_FALSE(columns.empty());
    EXPECT_LE(columns.front(), 3);
    // "Hello" at 20 pixels is about 50 pixels wide.
    EXPECT_GT(columns.back(), 35);
    EXPECT_LT(columns.back(), 70);
}

TEST_F(TextScriptTest, ScriptsSetAndReadBackStringColourFontAndAlignment) {
    const struct {
        // An expression whose value is compared as text. Cases that need statements wrap them in a
        // function called on the spot, so that one expression can both set a property and read it
        // back.
        const char* code;
        const char* result;
    } cases[] = {
        {"label:GetString()", "Hello"},
        {"label.String", "Hello"},
        {"label:TypeOf('GLESText')", "true"},
        {"label:GetFontSize()", "20"},
        {"label.HorizontalAlignment == Alignment_Left", "true"},
        {"(function() label:SetString('Hi there'); return label.String end)()", "Hi there"},
        {"(function() label.String = 'Again'; return label:GetString() end)()", "Again"},
        {"swig_type(label:GetColor())", "nuvex::Color *"},
        {"rawequal(label.Color, label.Color)", "false"},
        {"(function() label.HorizontalAlignment = Alignment_HorizontalCenter; return "
         "label.HorizontalAlignment end)()",
         "1"},
        {"(function() label:SetHorizontalAlignment(7); return label:GetHorizontalAlignment() end)()", "7"},
        {"(function() label:SetVerticalAlignment(Alignment_Bottom); return label.VerticalAlignment end)()",
         "8"},
        {"(function() label.FontName = 'Sans'; return label:GetFontName() end)()", "Sans"},
        {"(function() label:SetFontSize(30); return label.FontSize end)()", "30"},
        {"(function() local s = Size(); s.width = 300; s.height = 30; label.Size = s; return "
         "label.Size.width end)()",
         "300"},
        {"GLESText().String", "Text"},
    };
    // All cases share one label and run in order, so those that read the package's values, such as
    // "Hello" and 20, must stay ahead of those that overwrite them.
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.result) << c.code;
    // The node counts as the first argument of a setter, so a value of the wrong type is reported
    // as argument 2.
    EXPECT_EQ(Run("label.Size = Color()"), "Invalid argument 2");
    EXPECT_EQ(Run("label.Color = 3"), "Invalid argument 2");
    Ok("label:SetColor(Color(255, 0, 0))");
    // Read through the C++ node rather than by script, which shows that the colour reached the
    // property itself.
    EXPECT_TRUE(Label()->GetColor().Get() == Color(255, 0, 0));
    Ok("label.Color = Color(1, 2, 3, 4)");
    EXPECT_TRUE(Label()->GetColor().Get() == Color(1, 2, 3, 4));
}

TEST_F(TextScriptTest, AStringSetByAScriptReachesTheNextFrame) {
    const std::vector<int> before = InkedColumns();
    ASSERT_FALSE(before.empty());
    Ok("label.String = 'Hello, wide world'");
    Frame();
    const std::vector<int> after = InkedColumns();
    ASSERT_FALSE(after.empty());
    // The new string has 17 characters against 5, so its last inked column must lie well to the
    // right of the old one.
    EXPECT_GT(after.back(), before.back() + 60);
    // Red text on the black background: red only.
    Ok("label.Color = Color(255, 0, 0); label.String = '\\226\\150\\136'");
    Frame();
    // The escapes are the UTF-8 bytes of U+2588, the full block. Its ink is solid, so the pixel at
    // (5, 10) cannot fall between the strokes of a letter.
    const testing::Rgb block = Surface::Pixel(5, 10);
    EXPECT_GT(block.r, 200);
    EXPECT_LT(block.g, 40);
}

TEST(TextPluginTest, GLESPlatformMakesTextNodesByExactNameAfterTheSprites) {
    GLESPlatform platform;
    platform.Initialize();
    Asset* asset = nullptr;
    ASSERT_TRUE(platform.CreateAsset(Bstrlib::BString(u"GLESText"), &asset));
    EXPECT_TRUE(asset->TypeOf(u"GLESText"));
    EXPECT_TRUE(asset->TypeOf(u"Node"));
    // The caller owns the asset that CreateAsset hands out.
    delete asset;
    // Names are matched with their case, so the lower-case spelling makes nothing.
    EXPECT_FALSE(platform.CreateAsset(Bstrlib::BString(u"glestext"), &asset));
    Platform common;
    common.Initialize();
    // The base platform does not know the type, even after its own Initialize().
    EXPECT_FALSE(common.CreateAsset(Bstrlib::BString(u"GLESText"), &asset));
}

}  // namespace
}  // namespace nuvex
