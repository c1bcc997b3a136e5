/*
 * Drives sprites, texture stages and images from Lua and checks both what the scripts return and
 * what is drawn. The fixture writes a picture and a package, loads them as a movie and borrows the
 * active scene's Lua state, in which the package's objects can be reached by their instance names.
 * Script changes are seen in pixels only after another frame is drawn. The last test needs no
 * movie: it asks the platforms directly for assets and characters by type name.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <string>

#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Platform.h"
#include "nuvex/testing/LuaChunks.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/clock.h"
#include "support/SpriteScene.h"

namespace nuvex {
namespace {

using nuvex::testing::PackageNode;
using testing::Fx;
using testing::IsNear;
using testing::kBlack;
using testing::kGreen;
using testing::kRed;
using testing::RectOf;
using testing::Surface;

// Returns the new Property node, not the one passed in, so a chained call would nest under the
// property. Values that are not text, such as rectangles and fixed point numbers, are written with
// Child and Value directly.
PackageNode& AddProperty(PackageNode& node, const char16_t* name, const char16_t* value) {
    return node.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

// Returns the object itself, so the caller can go on to add its properties and a Children node.
PackageNode& AddObject(PackageNode& children, const char16_t* type, const char16_t* name) {
    PackageNode& object = children.Child(u"Object").Value(u"Type", type);
    AddProperty(object, u"Instance Name", name);
    return object;
}

// A package "\ui\Sprites.nx" whose scene "main" holds a full-surface 2D
// camera "cam" with the sprite "spr" (100 x 100 at the top left, with the
// texture stage "tex") and the sprite "ref", which takes its picture from the
// library texture character "pic" ("halves.png": red left half, green right).
class SpriteScriptTest : public testing::LuaChunks<> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Surface.IsReady());
        ASSERT_TRUE(testing::WritePicture(u"\\ui\\halves.png", 64, 64,
                                          [](int x, int) { return x < 32 ? kRed : kGreen; }));
        nuvex::testing::PackageWriter writer;
        PackageNode& movie = writer.Child(u"Movie");
        AddProperty(movie, u"Platform", u"GLESPlatform");
        PackageNode& library = movie.Child(u"LibraryManager").Child(u"Library");
        PackageNode& character = library.Child(u"Character").Value(u"Type", u"GLESTextureCharacter");
        // This number is what ties the library entry to a sprite: the reference under "ref"
        // carries the same 7.
        character.Child(u"Property").Value(u"Name", u"LibraryID").Value(u"Value", 7);
        AddProperty(character, u"Name", u"pic");
        AddProperty(character, u"Path", u"halves.png");
        PackageNode& scene = movie.Child(u"Scene");
        AddProperty(scene, u"Instance Name", u"main");
        PackageNode& cam = AddObject(scene.Child(u"Children"), u"2D Camera", u"cam");
        cam.Child(u"Property").Value(u"Name", u"Viewport").Value(u"Value", RectOf(0, 0, 480, 536));
        // The view is 480 by 536 units on a viewport of 480 by 536 pixels, so one unit is one
        // pixel. The bottom is negative because y grows upwards in the scene, while pixel rows
        // grow downwards.
        cam.Child(u"Property").Value(u"Name", u"View Right").Value(u"Value", Fx(480));
        cam.Child(u"Property").Value(u"Name", u"View Bottom").Value(u"Value", Fx(-536));
        PackageNode& children = cam.Child(u"Children");
        PackageNode& spr = AddObject(children, u"GLESSprite2D", u"spr");
        AddObject(spr.Child(u"Children"), u"GLESTexture", u"tex");
        PackageNode& ref = AddObject(children, u"GLESSprite2D", u"ref");
        // Moved 200 to the right, the 100 wide sprite covers pixels 200 to 299: the red half up to
        // 249 and the green half from 250. That leaves "spr" free to be tested on its own.
        ref.Child(u"Property").Value(u"Name", u"Position").Value(u"Value", Vector3(Fx(200), Fx(0), Fx(0)));
        ref.Child(u"CharacterReference").Value(u"LibraryName", u"sprites").Value(u"Value", 7);
        ASSERT_TRUE(writer.WriteXml(u"\\ui\\Sprites.nx"));

        m_Movie = std::make_unique<Movie>();
        m_Movie->Initialize(nullptr);
        ASSERT_TRUE(m_Movie->Load(u"\\ui\\Sprites.nx", u"en-us", false));
        // The state belongs to the scene, so it must not be used once the movie is gone.
        L = m_Movie->GetActiveScene()->GetLuaState();
        ASSERT_NE(L, nullptr);
        m_Movie->UpdateReset();
        // One frame is drawn here, so a test can read pixels at once without calling Frame itself.
        Frame();
    }

    void TearDown() override { m_Movie.reset(); }

    void Frame() {
        m_Clock.Advance(34);
        m_Movie->UpdateAndRender(&m_Surface.GetStage(), &m_Surface.GetContext());
    }

    Surface m_Surface;
    platform::TestClock m_Clock;
    std::unique_ptr<Movie> m_Movie;
};

TEST_F(SpriteScriptTest, CharacterReferenceOfThePackageGivesTheSpriteItsPicture) {
    EXPECT_EQ(Eval("ref:IsTextureSet()"), "true");
    EXPECT_THAT(Surface::Pixel(210, 50), IsNear(kRed));
    EXPECT_THAT(Surface::Pixel(290, 50), IsNear(kGreen));
}

TEST_F(SpriteScriptTest, ScriptsSetTexturesByPathImageHandleAndLibraryName) {
    // The rows share one state and run in order, so moving one can change the results after it.
    // The handle of an empty Image is accepted, yet leaves the sprite without a texture. A failed
    // SetTextureRef, by contrast, keeps the picture set before it. In the error texts the object
    // before the colon counts as argument 1, so a bad value is argument 2.
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"spr:IsTextureSet()", "false"},
        {"spr:SetTexture('halves.png')", "true"},
        {"spr:IsTextureSet()", "true"},
        {"spr:SetTexture('missing.png')", "false"},
        {"spr:SetTexture(12)", "false"},
        {"spr:SetTexture(Image():GetTexture())", "true"},
        {"spr:IsTextureSet()", "false"},
        {"spr:SetTextureRef('pic')", "true"},
        {"spr:IsTextureSet()", "true"},
        {"spr:SetTextureRef('nope')", "false"},
        {"spr:SetTextureRef('')", "false"},
        {"spr:IsTextureSet()", "true"},
        {"(function() local i = Image(); i:LoadFile('\\\\ui\\\\halves.png'); return spr:SetTexture(i) end)()",
         "true"},
        {"spr:SetTexture()", "error: No matching function for overloaded 'GLESSprite2D_SetTexture'"},
        {"tex:SetTexture(Image():GetTexture())", "true"},
        {"tex:SetTexture(Image())", "false"},
        {"tex:SetTexture(nil)", "error: Invalid argument 2"},
        {"tex:SetTexture(RectF())", "error: Invalid argument 2"},
        {"tex:SetTexture(1, 2)", "error: No matching function for overloaded 'GLESTexture_SetTexture'"},
        {"spr:TypeOf('GLESSprite2D')", "true"},
        {"tex:TypeOf('GLESTexture')", "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.result) << c.code;
    // Setting the texture never changes the path a package gave.
    EXPECT_EQ(Eval("spr.TextureCoords.width"), "1");
}

TEST_F(SpriteScriptTest, ScriptsSetUVsColoursSizesAndCameras) {
    // Without a texture of its own and with an empty stage the sprite shows its colour.
    Ok("spr.Color = Color(0, 0, 255)");
    Frame();
    EXPECT_THAT(Surface::Pixel(50, 50), IsNear(testing::kBlue));
    // White again, so that the blue of the step above plays no part in the pixels checked next.
    Ok("spr:SetColor(Color(255, 255, 255))");
    Ok("spr:SetTexture('halves.png')");
    // Sampling starts at u 0.5, which is column 32 of the 64 and the first green one, so no red
    // may show at either end of the sprite.
    Ok("spr.TextureCoords = RectFProperty(RectF(0.5, 0, 1, 1))");
    Ok("s = Size(); s.width = 50; s.height = 20; spr.Size = s");
    // A viewport at 100, -100 shifts the picture 100 pixels right and 100 down. The 50 by 20
    // sprite then covers x 100 to 149 and y 100 to 119: the first two pixels below lie inside it,
    // the third just right of it and the fourth just under it.
    Ok("cam.Viewport = RectFProperty(RectF(100, -100, 480, 536))");
    Frame();
    EXPECT_THAT(Surface::Pixel(105, 105), IsNear(kGreen));
    EXPECT_THAT(Surface::Pixel(145, 115), IsNear(kGreen));
    EXPECT_THAT(Surface::Pixel(155, 105), IsNear(kBlack));
    EXPECT_THAT(Surface::Pixel(105, 125), IsNear(kBlack));
    EXPECT_EQ(Run("spr.Color = 3"), "Invalid argument 2");
    EXPECT_EQ(Run("spr.TextureCoords = Size()"), "Invalid argument 2");
}

TEST_F(SpriteScriptTest, ImagesLoadScaleCropAndHandOverTheirTextures) {
    // The global img lives on from row to row, so each size follows from the row before: 64 by 64
    // loaded, 32 by 32 with a single size, 16 by 8 with two, then 8 by 4 cropped. The numbers
    // given to the constructor leave the image empty. Collecting t1 must not take away the texture
    // that t2 still holds.
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"img = Image(1, 2, 3); return img.Width, img.Height, img.Depth", "0 0 0"},
        {"return img:FlipHorizontal()", "false"},
        {"return img:LoadFile('\\\\ui\\\\halves.png'), img:GetWidth(), img:GetDepth()", "true 64 24"},
        {"return img:Rescale(32, Image_FilterBilinear), img.Width, img.Height", "true 32 32"},
        {"return img:Rescale(16, 8, Image_FilterBox), img.Width, img.Height", "true 16 8"},
        {"return img:Crop(0, 0, 8, 4), img.Width, img.Height", "true 8 4"},
        {"t1 = img:GetTexture(); t2 = img:GetTexture(); t1 = nil; collectgarbage(); return "
         "spr:SetTexture(t2), "
         "spr:IsTextureSet()",
         "true true"},
        {"img:Clear(); return img.Width", "0"},
        {"return img:Rescale(2)", "error: No matching function for overloaded 'Image_Rescale'"},
        {"img.Width = 3", "error: Attempt to set immutable variable: Width"},
        {"return img:LoadFile(5)", "false"},
    };
    for (const auto& c : cases) {
        // The row's code runs inside a function so that all its return values land in a table.
        // They are turned into text first, since table.concat refuses booleans, and joined with
        // spaces: true, 64 and 24 become "true 64 24".
        const std::string code =
            std::string("local r = {(function() ") + c.code +
            " end)()}; for i = 1, #r do r[i] = tostring(r[i]) end; __r = table.concat(r, ' ')";
        const std::string error = Run(code);
        std::string value;
        if (!error.empty()) {
            value = "error: " + error;
        } else {
            lua_getglobal(L, "__r");
            // The text is copied before the pop, because Lua keeps the pointer valid only while
            // the value is on the stack.
            value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
        }
        EXPECT_EQ(value, c.result) << c.code;
    }
}

TEST(SpritePluginsTest, GLESPlatformMakesSpritesStagesAndTextureCharactersByExactName) {
    GLESPlatform platform;
    platform.Initialize();
    for (const char16_t* type : {u"GLESSprite2D", u"GLESTexture", u"2D Camera", u"GLESMask"}) {
        Asset* asset = nullptr;
        ASSERT_TRUE(platform.CreateAsset(Bstrlib::BString(type), &asset));
        EXPECT_EQ(std::u16string_view(asset->GetType()), std::u16string_view(type));
        // CreateAsset leaves the object to its caller, so each one is deleted here.
        delete asset;
    }
    Asset* asset = nullptr;
    // Differs from the known name in case alone, and is refused.
    EXPECT_FALSE(platform.CreateAsset(Bstrlib::BString(u"glessprite2d"), &asset));
    CharacterPtr character;
    ASSERT_TRUE(platform.CreateCharacter(Bstrlib::BString(u"GLESTextureCharacter"), character));
    EXPECT_TRUE(character->TypeOf(u"GLESTextureCharacter"));
    Platform common;
    common.Initialize();
    // The common platform does not know the sprite type even after Initialize; it comes with the
    // GLES platform.
    EXPECT_FALSE(common.CreateAsset(Bstrlib::BString(u"GLESSprite2D"), &asset));
}

}  // namespace
}  // namespace nuvex
