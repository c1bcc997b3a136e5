/*
 * Drives the camera album through its Lua module, as a script would. The fixture writes two
 * pictures, a file posing as a video and a media list, then starts a Lua state that holds the
 * album in the global "album". The tests run Lua chunks and compare results as text, covering the
 * module's globals, item queries, the shared thumbnail image, the lifetime of an album's parts,
 * and 16-bit tick counts.
 */
#include <string>

#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/broker.h"
#include "platform/clock.h"
#include "support/album_test.h"
#include "veltra/ScriptModules.h"

namespace {

// A Lua state as the shell makes them, with camera_album_svc required and an
// album of two pictures and a video loaded.
class CameraAlbumModule : public nuvex::testing::LuaChunks<album_test::AlbumTest> {
protected:
    // The files and the media list must exist before Init, since the tests expect the album to
    // hold these three items. The script modules are registered before the chunk that requires one
    // of them.
    void SetUp() override {
        AlbumTest::SetUp();
        const std::u16string folder = album_test::kPictures;
        album_test::WriteFile(folder + u"\\wide.jpg", album_test::MakeJpeg(1600, 500));
        album_test::WriteFile(folder + u"\\four.jpg", album_test::MakeJpeg(640, 480));
        album_test::WriteFile(folder + u"\\clip.mp4", "no video");
        album_test::WriteMediaList(
            u"\\My Documents\\My Pictures\\wide.jpg:5:6:wide\r\n"
            u"\\My Documents\\My Pictures\\four.jpg\r\n"
            u"\\My Documents\\My Pictures\\clip.mp4\r\n");
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        Veltra::RegisterScriptModules(L);
        Ok("name = require 'camera_album_svc'");
        Ok("album = NTQCameraAlbum() ok = album:Init(3)");
    }
    // Closing the state finalizes the script objects still alive, the album among them, while the
    // base fixture's surroundings still stand.
    void TearDown() override {
        lua_close(L);
        L = nullptr;
        AlbumTest::TearDown();
    }
};

TEST_F(CameraAlbumModule, OpensIntoTheGlobals) {
    EXPECT_EQ(Eval("name"), "camera_album_svc");
    for (const char* name : {"NTQCameraAlbum", "swig_type", "swig_equals", "swig_disown"})
        EXPECT_EQ(Eval(std::string("type(") + name + ")"), "function") << name;
    // The module has a type entry for this class, yet no global of that name may appear.
    EXPECT_EQ(Eval("out_param_bool"), "nil");
    // Init returns false here although the list was loaded, as the count of 3 on the next line
    // shows.
    EXPECT_EQ(Eval("ok"), "false");
    EXPECT_EQ(Eval("album:GetImageCount()"), "3");
    EXPECT_EQ(Eval("album:EnableScaladoCodec()"), "1");
}

// The property getters take the property first and the item second. The list line
// "wide.jpg:5:6:wide" gives item 0 the integers 5 and 6 as properties 0 and 1 and the string
// "wide" as property 2. Asking with the wrong type, or for an item that is not there, gives an
// empty string or 0 and raises no error.
TEST_F(CameraAlbumModule, ItemQueriesAndTheirNeutralValues) {
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"album:GetImageFilePath(0)", "\\My Documents\\My Pictures\\wide.jpg"},
        {"album:GetImageFileType(2)", "1"},
        {"album:IsItemPlayable(2)", "true"},
        {"album:IsItemPlayable(0)", "false"},
        {"album:GetItemPropertyAsString(2, 0)", "wide"},
        {"album:GetItemPropertyAsInt(0, 0)", "5"},
        {"album:GetItemPropertyAsInt(1, 0)", "6"},
        {"album:GetEnableSlideshow()", "1"},
        // Bad indexes and properties.
        {"album:GetImageFilePath(3)", ""},
        {"album:GetImageFileType(-1)", "-1"},
        {"album:GetImageFileType(3)", "-1"},
        {"album:IsItemPlayable(-1)", "false"},
        {"album:GetItemPropertyAsString(0, 0)", ""},
        {"album:GetItemPropertyAsString(2, 9)", ""},
        {"album:GetItemPropertyAsInt(2, 0)", "0"},
        {"album:GetItemPropertyAsInt(0, -1)", "0"},
        // Numbers and the system.
        {"album:GetRandom(3, 3)", "3"},
        {"album:GetRandom(5, 2)", "5"},
        {"(function() for i = 1, 50 do local r = album:GetRandom(1, 4) "
         "if r < 1 or r > 4 then return r end end return 'in range' end)()",
         "in range"},
        {"album:IsDBExists()", "true"},
        {"album:IsCameraEnabled()", "true"},  // no "SensorType"
        {"NTQCameraAlbum():GetImageCount()", "0"},
        {"NTQCameraAlbum():GetEnableSlideshow()", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expression), c.value) << c.expression;

    // Has to follow the table above, which expects the camera to be enabled while the value is
    // absent.
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, u"\\Drivers\\BuiltIn\\Camera", u"SensorType", 0), S_OK);
    EXPECT_EQ(Eval("album:IsCameraEnabled()"), "false");
    // Called with a dot, so the argument itself stands where the album should be.
    EXPECT_EQ(Run("album.GetImageCount(nil)"), "Invalid argument 1");
    EXPECT_EQ(Run("album.GetImageCount(FileOperation)"), "Invalid argument 1");
}

TEST_F(CameraAlbumModule, TheOneImageShowsTheLatestThumbnail) {
    Ok("first = album:GetThumbnailImage(0)");
    EXPECT_EQ(Eval("album:GetActualWidth()"), "1600");
    EXPECT_EQ(Eval("first:GetHeight()"), "128");
    Ok("second = album:GetThumbnailImage(1)");
    // Asking for the second thumbnail changed what the first handle shows, from height 128 to 256,
    // because both refer to one image. A script must finish with a thumbnail before it asks for
    // the next.
    EXPECT_EQ(Eval("first:GetHeight()"), "256");
    EXPECT_EQ(Eval("swig_equals(first, second)"), "true");
    // The video cannot be shown: it leaves the list.
    EXPECT_EQ(Eval("album:GetThumbnailImage(2):GetWidth()"), "0");
    EXPECT_EQ(Eval("album:GetImageCount()"), "2");
}

TEST_F(CameraAlbumModule, PartsGoWithTheirAlbum) {
    EXPECT_NE(Run("album.OnDBUpdate = nil").find("immutable"), std::string::npos);
    // The backslashes are escaped twice, once for C++ and once for Lua. The connected handler also
    // checks that a listener does not keep the album alive.
    Ok("image = album:LoadImageFromFile('\\\\My Documents\\\\My Pictures\\\\four.jpg') "
       "event = album.OnDBUpdate "
       "event:connect(function(n) end)");
    EXPECT_EQ(Eval("image:GetWidth()"), "256");
    Ok("album = nil");
    // Clearing the variable only drops the reference; the album is destroyed when its script
    // object is collected. The image and the event kept by the script must then be refused with an
    // error.
    Collect();
    EXPECT_EQ(Run("return image:GetWidth()"), "Invalid argument 1");
    EXPECT_EQ(Run("event:connect(function() end)"), "Invalid argument 1");
}

TEST_F(CameraAlbumModule, StartTickCountStartsTheDelta) {
    // With the test clock, time moves only through Advance, so the deltas can be compared exactly.
    platform::TestClock clock;
    Ok("album:StartTickCount()");
    EXPECT_EQ(Eval("album:TickCountDelta()"), "0");
    clock.Advance(25);
    EXPECT_EQ(Eval("album:TickCountDelta()"), "25");
}

// Tick counts keep their low 16 bits, read as signed: a phone on for 100 s
// reads 100,000 - 2 x 65,536, and two readings still time what lies between.
TEST_F(CameraAlbumModule, TickCountsWrapAt16Bits) {
    platform::TestClock clock;
    clock.Advance(DWORD{100000} - GetTickCount());  // the tick count wraps with the DWORD
    Ok("a = album:GetTickCount()");
    EXPECT_EQ(Eval("a"), "-31072");
    clock.Advance(1000);
    Ok("b = album:GetTickCount()");
    EXPECT_EQ(Eval("b"), "-30072");
    EXPECT_EQ(Eval("(b - a) % 65536"), "1000");

    // Across the wrap from 32,767 to -32,768 as well.
    clock.Advance(DWORD{32500} - GetTickCount());
    Ok("a = album:GetTickCount()");
    clock.Advance(600);
    Ok("b = album:GetTickCount()");
    // 32,500 + 600 is 33,100, which reads as 33,100 - 65,536 = -32,436. The plain difference is
    // -64,936, and Lua's modulo, which takes the sign of the divisor, brings it back to 600.
    EXPECT_EQ(Eval("a .. ' ' .. b"), "32500 -32436");
    EXPECT_EQ(Eval("(b - a) % 65536"), "600");

    Ok("album:StartTickCount()");
    clock.Advance(40000);
    // A delta above 32,767 comes out negative too: 40,000 - 65,536 = -25,536. Scripts need the
    // modulo here as well.
    EXPECT_EQ(Eval("album:TickCountDelta()"), "-25536");
}

}  // namespace
