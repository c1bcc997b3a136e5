/*
 * Writes a small movie package, loads it into a real Movie and runs Lua chunks in the active
 * scene's state to check how cameras and sounds look to scripts. Each test runs once on the XML
 * form and once on the binary form of the same node tree. Script changes are read back either
 * through Lua or through the native object found by name in the scene's namespace. Projection and
 * view values are read after a Frame call, which moves the test clock and updates the movie.
 * Sounds are checked against the platform layer's list of open sounds.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <string>

#include "nuvex/GLESCamera.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Sound.h"
#include "nuvex/Stage.h"
#include "nuvex/testing/LuaChunks.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/sound.h"
#include "platform/wave_file.h"

namespace {

using nuvex::testing::PackageNode;

// Reports a begun scene so that UpdateAndRender can run in the tests without a real stage.
class NullStage : public nuvex::Stage {
public:
    bool BeginScene(nuvex::RenderContext*) override { return true; }
};

// Returns the new object's node so that the caller can hang more Property nodes on it. Each Child
// call adds another node, which is how one object carries several properties.
PackageNode& AddObject(PackageNode& children, const char16_t* type, const char16_t* name) {
    PackageNode& object = children.Child(u"Object").Value(u"Type", type);
    object.Child(u"Property").Value(u"Name", u"Instance Name").Value(u"Value", name);
    return object;
}

// A scene "main" with a 2D camera "cam", a 3D camera "cam3" and a sound
// "snd" playing "beep.wav" beside the package, in both package forms.
class CameraBindingsTest : public nuvex::testing::LuaChunks<::testing::TestWithParam<bool>> {
protected:
    // The order matters: the sound file is on the device before the movie loads, and the package
    // is written before Load reads it. A failed ASSERT here keeps the test body from running, so
    // the tests may use m_movie and L without checks.
    void SetUp() override {
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\ui\\beep.wav", platform::WaveFile(60000)));
        nuvex::testing::PackageWriter writer;
        PackageNode& movie = writer.Child(u"Movie");
        movie.Child(u"Property").Value(u"Name", u"Platform").Value(u"Value", u"GLESPlatform");
        movie.Child(u"LibraryManager").Child(u"Library");
        PackageNode& scene = movie.Child(u"Scene");
        scene.Child(u"Property").Value(u"Name", u"Instance Name").Value(u"Value", u"main");
        PackageNode& children = scene.Child(u"Children");
        PackageNode& cam = AddObject(children, u"2D Camera", u"cam");
        cam.Child(u"Property").Value(u"Name", u"Viewport").Value(u"Value", Rect(0, -100, 240, 320));
        cam.Child(u"Property").Value(u"Name", u"View Right").Value(u"Value", corvane::FixedFromInt(240));
        AddObject(children, u"3D Camera", u"cam3");
        PackageNode& snd = AddObject(children, u"Sound", u"snd");
        snd.Child(u"Property").Value(u"Name", u"Sound File").Value(u"Value", u"beep.wav");
        const bool binary = GetParam();
        const char16_t* path = binary ? u"\\ui\\Cameras.nuvex" : u"\\ui\\Cameras.nx";
        ASSERT_TRUE(binary ? writer.WriteBinary(path) : writer.WriteXml(path));

        m_movie = std::make_unique<nuvex::Movie>();
        m_movie->Initialize(nullptr);
        ASSERT_TRUE(m_movie->Load(path, u"en-us", false));
        // Chunks run in the scene's own state, where the package's objects are globals under their
        // instance names.
        L = m_movie->GetActiveScene()->GetLuaState();
        ASSERT_NE(L, nullptr);
        m_movie->UpdateReset();
        Frame();
    }

    // Drops the movie while the stage and context still exist. Left to the destructor it would go
    // after them, since they are declared later.
    void TearDown() override { m_movie.reset(); }

    static nuvex::RectF Rect(int x, int y, int width, int height) {
        using corvane::FixedFromInt;
        return nuvex::RectF(FixedFromInt(x), FixedFromInt(y), FixedFromInt(width), FixedFromInt(height));
    }

    // The clock has to move before the update, so that the movie sees 34 ms pass.
    void Frame() {
        m_clock.Advance(34);
        m_movie->UpdateAndRender(&m_stage, &m_context);
    }

    // Gives null both for an unknown name and for an asset of another class, so callers assert on
    // the result before using it.
    template <class T>
    T* Find(const char16_t* name) {
        nuvex::Asset* asset = nullptr;
        if (!m_movie->GetActiveScene()->GetNamespace()->FindName(Bstrlib::BString(name), asset))
            return nullptr;
        return dynamic_cast<T*>(asset);
    }

    platform::ScopedDeviceRoot m_root;
    platform::TestClock m_clock;
    std::unique_ptr<nuvex::Movie> m_movie;
    NullStage m_stage;
    nuvex::RenderContext m_context;
};

TEST_P(CameraBindingsTest, PackageCamerasAndSoundsReachScriptsAsTheirClasses) {
    EXPECT_EQ(Eval("swig_type(cam) .. ' ' .. swig_type(cam3) .. ' ' .. swig_type(snd)"),
              "nuvex::GLESOrthographicCamera * nuvex::GLESPerspectiveCamera * nuvex::Sound *");
    EXPECT_EQ(Eval("cam.Viewport.y .. ' ' .. cam.Viewport.height .. ' ' .. cam.ViewRight.value"),
              "-100 320 240");
    EXPECT_EQ(Eval("cam3.ViewAngle.value .. ' ' .. cam3.CameraPosition.z .. ' ' .. cam3.UpVector.y"),
              "45 -1 1");
    EXPECT_EQ(Eval("cam:TypeOf('2D Camera') and cam3:TypeOf('GLESPerspectiveCamera')"), "true");
    // Node's members reach cameras; a sound is only an Asset to scripts.
    EXPECT_EQ(Eval("cam.Position.x"), "0");
    // Reading a member that the class lacks gives nil and no error.
    EXPECT_EQ(Eval("snd.Position"), "nil");
    EXPECT_EQ(Eval("cam.CameraPosition"), "nil");
}

TEST_P(CameraBindingsTest, ScriptsSetViewportViewAndClipping) {
    auto* cam = Find<nuvex::GLESOrthographicCamera>(u"cam");
    auto* cam3 = Find<nuvex::GLESPerspectiveCamera>(u"cam3");
    ASSERT_NE(cam, nullptr);
    ASSERT_NE(cam3, nullptr);

    Ok("cam.Viewport:set(10, -20, 200, 300)");
    // The script's y is negative downwards, while the GL rectangle is measured from the bottom of
    // the 640 high screen: 640 - 20 - 300 = 320.
    EXPECT_EQ(cam->GetGLViewport(640), nuvex::Rect(10, 320, 200, 300));
    Ok("cam.Viewport = RectFProperty(RectF(1, 2, 3, 4))");
    EXPECT_EQ(cam->GetViewport().Get(), Rect(1, 2, 3, 4));

    // View Right is still 240 from the package, so a left edge of -240 makes the view 480 wide.
    Ok("cam.ViewLeft:Set(-240)  cam.ViewBottom:Set(-320)  cam.ClippingEnd:Set(10)");
    EXPECT_TRUE(cam->IsProjectionDirty());
    Frame();
    // 2 / 480 and 2 / 320 are 273.07 and 409.6 steps: 273 reaches past the
    // last column's centre, 409 not past the last row's.
    EXPECT_EQ(cam->GetProjection()[0], 273);
    EXPECT_EQ(cam->GetProjection()[5], 410);
    // The depth scale is -2 over the clipping range in 16.16. A range of 11 with the end at 10
    // means that clipping starts at -1.
    EXPECT_EQ(cam->GetProjection()[10], corvane::FixedDiv(-2 << 16, 11 << 16));

    Ok("cam3.CameraPosition = Vector3Property(Vector3(0, 0, -2))");
    Ok("cam3.ViewAngle:Set(30)  cam3.ClippingStart:Set(1)");
    Frame();
    EXPECT_EQ(cam3->GetView()[11], -2 << 16);
    // The angle counts from the axis to the edge: the cotangent of 30 degrees is 1.732, whereas a
    // full opening of 30 degrees would give 3.732.
    EXPECT_NEAR(cam3->GetProjection()[5] / 65536.0, 1.732, 0.01);
    // SetX changes the camera's own property in place, so the native getter sees it without
    // another frame.
    Ok("cam3.LookAtPosition:SetX(1)");
    EXPECT_EQ(cam3->GetLookAtPosition().Get().GetX().Raw(), 1 << 16);

    // The object being assigned to is argument 1 and the new value argument 2.
    EXPECT_EQ(Run("cam3.CameraPosition = FixedProperty()"), "Invalid argument 2");
    EXPECT_EQ(Run("cam.Viewport = Vector3Property()"), "Invalid argument 2");
}

TEST_P(CameraBindingsTest, ScriptMadeCamerasHaveTheirKinds) {
    EXPECT_EQ(Eval("GLESOrthographicCamera():TypeOf('2D Camera')"), "true");
    EXPECT_EQ(Eval("GLESOrthographicCamera().Type"), "2D Camera");
    EXPECT_EQ(Eval("GLESPerspectiveCamera().Type .. ' ' .. GLESPerspectiveCamera().ClippingEnd.value"),
              "3D Camera 100");
    EXPECT_NE(Run("GLESBaseCamera()"), "");
    // The viewport must keep its camera alive: c is dropped and collected before v is read.
    EXPECT_EQ(Run("local c = GLESOrthographicCamera(); local v = c.Viewport; c = nil; collectgarbage(); "
                  "collectgarbage(); assert(v.width == 480)"),
              "");
}

TEST_P(CameraBindingsTest, SoundPlaysAndStopsOnlyWithAnOpenFile) {
    ASSERT_EQ(platform::OpenSounds().size(), 1u);
    EXPECT_EQ(platform::OpenSounds()[0].path, u"\\ui\\beep.wav");
    EXPECT_EQ(Eval("snd:Stop()"), "true");
    EXPECT_FALSE(platform::OpenSounds()[0].playing);
    EXPECT_EQ(Eval("snd:Play()"), "true");
    EXPECT_TRUE(platform::OpenSounds()[0].playing);
    // A chain of "or" yields its last operand when the earlier ones are false, so "false" here
    // covers all four calls, even while the device sound is playing.
    EXPECT_EQ(Eval("snd:IsPlaying() or snd:IsPaused() or snd:IsStopped() or snd:Pause()"), "false");

    // A Sound made by a script has no file open, so both calls report failure.
    EXPECT_EQ(Eval("Sound():Play() or Sound():Stop()"), "false");

    EXPECT_EQ(Eval("snd.Volume.value"), "100");
    Ok("local v = FixedProperty(); v:Set(0); snd.Volume = v");
    EXPECT_EQ(Eval("snd.Volume.value"), "0");
    // Volume 0 silences the sound but does not stop it.
    EXPECT_TRUE(platform::OpenSounds()[0].playing);
    EXPECT_EQ(Run("snd.Volume = RectFProperty()"), "Invalid argument 2");
    // Called with a dot, cam lands in the place of the sound itself, hence argument 1.
    EXPECT_EQ(Run("snd.Play(cam)"), "Invalid argument 1");
}

INSTANTIATE_TEST_SUITE_P(BothForms, CameraBindingsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Binary" : "Xml";
                         });

}  // namespace
