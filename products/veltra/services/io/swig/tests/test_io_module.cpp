/*
 * Runs Lua chunks against the real module and checks what scripts see: globals, error texts,
 * object lifetimes and results. The fixture builds a fresh Lua state and a 512x300 picture for
 * each test. Loading and resizing are asynchronous, so a test connects a handler to OnComplete,
 * starts the task and then runs the UI thread's jobs until a global set by the handler changes. Ok
 * runs a chunk that must succeed, Run gives the error text of one that fails, and Eval gives a
 * value as text.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <string>

#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "support/io_test.h"
#include "veltra/ScriptModules.h"

namespace {

// A Lua state as the shell makes them: the engine's module, then the core
// module and the service modules' preload entries; io_svc is required.
class IoModule : public nuvex::testing::LuaChunks<io_test::IoTest> {
protected:
    // The base fixture comes first, since the picture is written to the device it sets up. The
    // engine's module is opened before the script modules, because io_svc uses its Image, RectF
    // and event classes.
    void SetUp() override {
        IoTest::SetUp();
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        Veltra::RegisterScriptModules(L);
        Ok("io = require 'io_svc'");
        io_test::WritePicture(u"\\Pictures\\wide.png", 512, 300, FIF_PNG);
    }
    // Closing the state collects the remaining script objects while the base fixture is still up;
    // the reverse order would release tasks after their surroundings have gone.
    void TearDown() override {
        lua_close(L);
        L = nullptr;
        IoTest::TearDown();
    }

    // Runs the UI thread's jobs until the expression is true.
    bool RunUntilTrue(const std::string& expression) {
        return RunUntil([&] { return Eval(expression) == "true"; });
    }
};

TEST_F(IoModule, RequireRegistersClassesAndConstantsInTheGlobals) {
    // The module returns the name it was required by, so io is a string and the classes are found
    // in the globals.
    EXPECT_EQ(Eval("io"), "io_svc");
    for (const char* name : {"AsyncImageLoader", "MusicAsyncImageLoader", "AsyncImageFactoryLoader",
                             "FileOperation", "swig_type", "swig_equals"})
        EXPECT_EQ(Eval(std::string("type(") + name + ")"), "function") << name;
    // These have no constructor to call, so no global is made for them.
    for (const char* name : {"AsyncTask", "TaskPriority", "EncoderType", "out_param_bool"})
        EXPECT_EQ(Eval(name), "nil") << name;
    // Pins the numbers themselves, as scripts may hold them as plain integers.
    const struct {
        const char* name;
        const char* value;
    } constants[] = {
        {"TaskPriority_TimeCritical", "0"}, {"TaskPriority_AboveNormal", "2"}, {"TaskPriority_Normal", "3"},
        {"TaskPriority_Idle", "7"},         {"EncoderType_BMP", "0"},          {"EncoderType_GIF", "2"},
        {"EncoderType_PNG", "4"},
    };
    for (const auto& c : constants) EXPECT_EQ(Eval(c.name), c.value) << c.name;
}

TEST_F(IoModule, BeginLoadFileFormsAreToldApartByTheirArguments) {
    Ok("loader = AsyncImageLoader() music = MusicAsyncImageLoader()");
    // The first six calls fail the choice of a form: a number or string in place of a boolean, no
    // path, a table as path, a loader of the other class, and one argument too many. In the last
    // two the function is settled and the object is refused, hence the other message.
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"loader:BeginLoadFile('\\\\x.png', 1)",
         "No matching function for overloaded 'AsyncImageLoader_BeginLoadFile'"},
        {"loader:BeginLoadFile('\\\\x.png', true, 'yes')",
         "No matching function for overloaded 'AsyncImageLoader_BeginLoadFile'"},
        {"loader:BeginLoadFile()", "No matching function for overloaded 'AsyncImageLoader_BeginLoadFile'"},
        {"loader:BeginLoadFile({}, true)",
         "No matching function for overloaded 'AsyncImageLoader_BeginLoadFile'"},
        {"loader.BeginLoadFile(music, 'x')",
         "No matching function for overloaded 'AsyncImageLoader_BeginLoadFile'"},
        {"music:BeginLoadFile('x', false, false, false)",
         "No matching function for overloaded 'MusicAsyncImageLoader_BeginLoadFile'"},
        {"loader.BeginLoadFile(nil, 'x')", "Invalid argument 1"},
        {"loader.Cancel(FileOperation())", "Invalid argument 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.call), c.error) << c.call;

    // Each form, with the flags it sets.
    Ok("done = 0 "
       "loader.OnComplete:connect(function(task, ok) done = done + 1 last = ok end) "
       "assert(loader:BeginLoadFile('\\\\Pictures\\\\wide.png'))");
    ASSERT_TRUE(RunUntilTrue("done == 1"));
    // Without flags the picture keeps its own height.
    EXPECT_EQ(Eval("loader.Image.Height"), "300");
    Ok("assert(loader:BeginLoadFile('\\\\Pictures\\\\wide.png', true))");
    ASSERT_TRUE(RunUntilTrue("done == 2"));
    // With rescale set the picture is stretched to the full 512 rows, so the texture coordinates
    // cover the whole height.
    EXPECT_EQ(Eval("loader.Image.Height"), "512");
    EXPECT_EQ(Eval("loader.TextureCoords:GetHeight()"), "1");
    Ok("assert(loader:BeginLoadFile('\\\\Pictures\\\\wide.png', false, true))");
    ASSERT_TRUE(RunUntilTrue("done == 3"));
    // With resize alone the picture fills 300 of 512 rows, and 300 / 512 = 0.5859375. The value is
    // exact in 16.16 numbers (38400 / 65536), so comparing text is reliable.
    EXPECT_EQ(Eval("loader.TextureCoords:GetHeight()"), "0.5859375");
    EXPECT_EQ(Eval("last"), "true");
}

TEST_F(IoModule, TheImageIsOnePartOfItsLoaderAndGoesWithIt) {
    // The image can be reached before anything is loaded and has width 0. Both ways of asking for
    // it must give the same object.
    Ok("loader = AsyncImageLoader() "
       "a = loader.Image b = loader:GetImage() "
       "assert(swig_equals(a, b) and a ~= nil and a.Width == 0) "
       "assert(swig_type(a) == 'nuvex::Image *')");
    EXPECT_EQ(Run("loader.OnComplete = nil"), "Attempt to set immutable variable: OnComplete");
    EXPECT_EQ(Run("loader.Image = nil"), "Attempt to set immutable variable: Image");
    Ok("loader.OnComplete:connect(function(task, ok) sender = task success = ok end) "
       "assert(loader:BeginLoadFile('\\\\Pictures\\\\wide.png'))");
    ASSERT_TRUE(RunUntilTrue("success == true"));
    // The handler gets the loader itself, as its own class.
    EXPECT_EQ(Eval("swig_equals(sender, loader) and swig_type(sender)"), "Veltra::IO::AsyncImageLoader *");
    // The variable was set before the load, so the width shows that loading fills the existing
    // image and does not put another in its place.
    EXPECT_EQ(Eval("a.Width"), "512");

    // The loader goes with its script object, whatever part of it is kept:
    // the image and the event kept are stale.
    Ok("event = loader.OnComplete loader = nil sender = nil");
    // The globals loader and sender both refer to the loader, so both have to be cleared before
    // the collection can release it.
    Collect();
    EXPECT_EQ(Run("return a.Width"), "Invalid argument 1");
    EXPECT_EQ(Run("return a:GetHeight()"), "Invalid argument 1");
    EXPECT_EQ(Run("event:connect(function() end)"), "Invalid argument 1");
}

TEST_F(IoModule, AMusicLoaderTheScriptDroppedStillReportsItsEnd) {
    // The loader is local to the chunk, so after it ends no script variable refers to the task.
    // The handler reads the width itself, because the loader cannot be reached by name later.
    Ok("local loader = MusicAsyncImageLoader() "
       "loader.OnComplete:connect(function(task, ok) success = ok width = task.Image.Width end) "
       "assert(loader:BeginLoadFile('\\\\Pictures\\\\wide.png', true, false))");
    Collect();
    // Waits for either outcome, so that a failed load shows up in the next check and not as a wait
    // that never ends well.
    ASSERT_TRUE(RunUntilTrue("success ~= nil"));
    EXPECT_EQ(Eval("success"), "true");
    EXPECT_EQ(Eval("width"), "512");
}

TEST_F(IoModule, TaskAttributesAndTheFactoryLoader) {
    Ok("task = AsyncImageFactoryLoader() "
       "assert(task.Priority == TaskPriority_Normal and task.Quality == 100 and not task:IsRunning()) "
       "task.Priority = TaskPriority_BelowNormal task:SetQuality(40) "
       "assert(task:GetPriority() == 4 and task.Quality == 40) "
       "task.OnComplete:connect(function(t, ok) result = ok end) "
       "assert(task:ResizeImage('\\\\Pictures\\\\wide.png', '\\\\small.jpg', EncoderType_JPEG, 128, 128, "
       "true, false)) "
       "assert(task:IsRunning())");
    ASSERT_TRUE(RunUntilTrue("result ~= nil"));
    EXPECT_EQ(Eval("result"), "true");
    // The box is 128x128 and the proportions are kept: 512 * 0.25 = 128 and 300 * 0.25 = 75.
    EXPECT_EQ(io_test::DecodeFile(u"\\small.jpg").width, 128);
    EXPECT_EQ(io_test::DecodeFile(u"\\small.jpg").height, 75);
    // No encoder type has the value 7. The call still starts the task, and the failure arrives
    // through OnComplete. The result is set back to nil first, or the wait would end at once on
    // the earlier value.
    Ok("result = nil assert(task:ResizeImage('\\\\Pictures\\\\wide.png', '\\\\none', 7, 10, 10, true, "
       "false))");
    ASSERT_TRUE(RunUntilTrue("result ~= nil"));
    EXPECT_EQ(Eval("result"), "false");
    // nil is no path.
    EXPECT_EQ(Eval("task:ResizeImage(nil, '\\\\x', 1, 1, 1, true, true)"), "false");
}

TEST_F(IoModule, FileOperationsFromScripts) {
    // The two sizes lie on either side of the 32768 limit that script numbers have.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\big.bin", std::string(40000, 'x')));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\small.bin", std::string(1000, 'x')));
    Ok("op = FileOperation()");
    EXPECT_EQ(Eval("op:FindFile('\\\\small.bin')"), "true");
    EXPECT_EQ(Eval("op:FindFile('\\\\Nowhere\\\\small.bin')"), "false");
    EXPECT_EQ(Eval("op:FileSize('\\\\small.bin')"), "1000");
    EXPECT_EQ(Eval("op:FileSize('\\\\missing.bin')"), "-1");
    // Sizes reach scripts as 16.16 numbers: from 32768 bytes on they read
    // as the largest one, 32767.
    EXPECT_EQ(Eval("op:FileSize('\\\\big.bin')"), "32767");
    // The target exists already, so the size read next shows that Move replaced it: 1000 instead
    // of 40000 bytes.
    EXPECT_EQ(Eval("op:Move('\\\\small.bin', '\\\\big.bin')"), "true");
    EXPECT_EQ(Eval("op:FileSize('\\\\big.bin')"), "1000");
    EXPECT_EQ(Eval("op:DelFile('\\\\big.bin')"), "true");
    EXPECT_EQ(Eval("op:FindFile('\\\\big.bin')"), "false");
    // A nil path reaches the operation as a null pointer and gives the same answers as a missing
    // file, with no script error.
    EXPECT_EQ(Eval("op:FindFile(nil)"), "false");
    EXPECT_EQ(Eval("op:FileSize(nil)"), "-1");
    // Called with a dot to pass a foreign object as self; it must be refused before anything is
    // deleted.
    EXPECT_EQ(Run("op.DelDir(AsyncImageLoader(), '\\\\x')"), "Invalid argument 1");
}

}  // namespace
