// Input from a scene's own scripts: a movie loaded from a package, whose Lua
// state has the engine module, the globals Locale, Mouse, Keyboard and
// Selection, and its instances by name. Taps reach nodes through a camera that
// answers hit tests; keys reach the keyboard and the focused node.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corvane/Vector3.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Node.h"
#include "nuvex/Platform.h"
#include "nuvex/Stage.h"
#include "nuvex/testing/LuaChunks.h"
#include "nuvex/testing/PackageWriter.h"

namespace test {
namespace {

using nuvex::KeyboardEvent;
using nuvex::MouseEvent;
using nuvex::testing::PackageNode;

// The smallest camera: its subtree is hit inside the 100 x 100 square at each
// node's position.
class TestCamera : public nuvex::Node {
public:
    void UpdateChildren(nuvex::UpdateContext& context) override {
        nuvex::Node* enclosing = context.m_pCamera;
        context.m_pCamera = this;
        Node::UpdateChildren(context);
        context.m_pCamera = enclosing;
    }

    bool IsPointInside(nuvex::Node* target, const nuvex::Point& point) override {
        const nuvex::Vector3 at = target->GetPosition().Get();
        const int x = at.GetX().Raw() >> 16;
        const int y = at.GetY().Raw() >> 16;
        return point.x >= x && point.x < x + 100 && point.y >= y && point.y < y + 100;
    }
};

void RegisterTestAssets(nuvex::Platform& platform) {
    platform.AddAssetPlugin(std::make_unique<nuvex::AssetPlugin<TestCamera>>(u"TestCamera"));
    platform.AddAssetPlugin(std::make_unique<nuvex::AssetPlugin<nuvex::Node>>(u"Node"));
}

PackageNode& AddObject(PackageNode& children, const char16_t* type, const char16_t* name) {
    PackageNode& object = children.Child(u"Object").Value(u"Type", type);
    object.Child(u"Property").Value(u"Name", u"Instance Name").Value(u"Value", name);
    return object;
}

void AddProperty(PackageNode& object, const char16_t* name, const char16_t* value) {
    object.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

// camera { button (focusable, "other" below it), other (focusable, at x 200) }
bool WritePackage(const char16_t* path) {
    nuvex::testing::PackageWriter writer;
    PackageNode& movie = writer.Child(u"Movie");
    AddProperty(movie, u"Platform", u"GLESPlatform");
    movie.Child(u"LibraryManager").Child(u"Library");
    PackageNode& scene = movie.Child(u"Scene");
    AddProperty(scene, u"Instance Name", u"main");
    PackageNode& camera = AddObject(scene.Child(u"Children"), u"TestCamera", u"camera");
    PackageNode& children = camera.Child(u"Children");
    PackageNode& button = AddObject(children, u"Node", u"button");
    button.Child(u"Property").Value(u"Name", u"Focusable").Value(u"Value", true);
    AddProperty(button, u"Down Focus Name", u"other");
    PackageNode& other = AddObject(children, u"Node", u"other");
    other.Child(u"Property").Value(u"Name", u"Focusable").Value(u"Value", true);
    other.Child(u"Property").Value(u"Name", u"Position").Value(u"Value", nuvex::Vector3(200 << 16, 0, 0));
    return writer.WriteXml(path);
}

class NullStage : public nuvex::Stage {
public:
    bool BeginScene(nuvex::RenderContext*) override { return true; }
};

class SceneInputTest : public nuvex::testing::LuaChunks<> {
protected:
    void SetUp() override {
        static const bool registered = (nuvex::Platform::AddCommonRegistration(&RegisterTestAssets), true);
        static_cast<void>(registered);
        ASSERT_TRUE(WritePackage(u"\\ui\\Main.nx"));
        ASSERT_TRUE(m_movie.Load(u"\\ui\\Main.nx", u"en-us", false));
        ASSERT_EQ(m_movie.GetScenes().GetSize(), 1);
        L = m_movie.GetScenes()[0]->GetLuaState();
        ASSERT_NE(L, nullptr);
        Frame();
    }

    // One update of the active scene: nodes with handlers become listeners.
    void Frame() {
        m_movie.UpdateReset();
        m_movie.UpdateAndRender(&m_stage, &m_context);
    }

    bool Tap(int x, int y) {
        const bool pressed = m_movie.ProcessMouseEvent(MouseEvent::ButtonDown, x, y);
        const bool released = m_movie.ProcessMouseEvent(MouseEvent::ButtonUp, x, y);
        return pressed || released;
    }

    nuvex::Movie m_movie;
    NullStage m_stage;
    nuvex::RenderContext m_context;
};

TEST_F(SceneInputTest, GlobalsAndInstancesHaveTheirMostDerivedClass) {
    EXPECT_EQ(Eval("swig_type(Locale)"), "nuvex::Locale *");
    EXPECT_EQ(Eval("swig_type(Mouse)"), "nuvex::Mouse *");
    EXPECT_EQ(Eval("swig_type(Keyboard)"), "nuvex::Keyboard *");
    EXPECT_EQ(Eval("swig_type(Selection)"), "nuvex::Selection *");
    EXPECT_EQ(Eval("swig_type(camera) .. swig_type(button)"), "nuvex::Node *nuvex::Node *");
    EXPECT_EQ(Eval("camera.Nodes:size()"), "2");
    EXPECT_EQ(Eval("swig_equals(camera.Nodes[0], button) and swig_equals(camera:GetLuaNodes()[1], other)"),
              "true");
    EXPECT_EQ(Eval("Locale:GetLanguagePath(nil)"), "\\ui\\.\\locales\\en-us\\Main.en-us.xml");
    EXPECT_EQ(Eval("Locale:GetLanguagePath('common')"), "\\ui\\.\\locales\\en-us\\common.en-us.xml");
    EXPECT_EQ(Eval("Locale:GetString('greeting')"), "greeting");
}

TEST_F(SceneInputTest, AScriptHandlesATapOnANode) {
    Ok("calls, owner = {}, {}\n"
       "button.onPress:connect(function(self, node, handled)\n"
       "  calls[#calls + 1] = {self = self, node = node, before = handled.value}\n"
       "  handled.value = true\n"
       "  keptFlag = handled\n"
       "end, owner)\n"
       "Mouse.onDown:connect(function(b) downButton, downX, downY = b, Mouse.x, Mouse:GetY() end)");
    Frame();
    EXPECT_TRUE(m_movie.ProcessMouseEvent(MouseEvent::ButtonDown, 10, 20));
    EXPECT_EQ(Eval("#calls"), "1");
    EXPECT_EQ(Eval("calls[1].self == owner and calls[1].before"), "false");
    EXPECT_EQ(Eval("swig_type(calls[1].node) .. tostring(swig_equals(calls[1].node, button))"),
              "nuvex::Node *true");
    EXPECT_EQ(Eval("downButton .. ',' .. downX .. ',' .. downY"), "1,10,20");
    // The handled flag belongs to its call only.
    EXPECT_EQ(Run("return keptFlag.value"), "Invalid argument 1");
    EXPECT_EQ(Run("keptFlag.value = false"), "Invalid argument 1");

    // A press outside the node does not reach it and is not handled.
    EXPECT_FALSE(m_movie.ProcessMouseEvent(MouseEvent::ButtonDown, 150, 20));
    EXPECT_EQ(Eval("#calls"), "1");
}

TEST_F(SceneInputTest, ReleasesInsideAndOutsideThePressedNode) {
    Ok("log = ''\n"
       "button.onRelease:connect(function(node, handled) log = log .. 'in;' end)\n"
       "button.onReleaseOutside:connect(function(node, handled) log = log .. 'out;'; handled.value = true "
       "end)");
    Frame();
    EXPECT_FALSE(Tap(50, 50));
    EXPECT_FALSE(m_movie.ProcessMouseEvent(MouseEvent::ButtonDown, 50, 50));
    EXPECT_TRUE(m_movie.ProcessMouseEvent(MouseEvent::ButtonUp, 300, 300));
    // Not pressed: a release alone fires neither.
    EXPECT_FALSE(m_movie.ProcessMouseEvent(MouseEvent::ButtonUp, 50, 50));
    EXPECT_EQ(Eval("log"), "in;out;");
}

// Two userdata of one event: what is connected through one is disconnected
// through the other, and a node without handlers is no longer tapped.
TEST_F(SceneInputTest, EventObjectsAreViewsOfTheNodesEvent) {
    Ok("taps = 0\n"
       "function onTap() taps = taps + 1 end\n"
       "first, second = button.onPress, button.onPress\n"
       "first:connect(onTap)");
    EXPECT_EQ(Eval("rawequal(first, second)"), "false");
    EXPECT_EQ(Eval("swig_equals(first, second)"), "true");
    Frame();
    Tap(10, 10);
    EXPECT_EQ(Eval("taps"), "1");
    Ok("second:disconnect(onTap)");
    Frame();
    Tap(10, 10);
    EXPECT_EQ(Eval("taps"), "1");
}

TEST_F(SceneInputTest, KeysReachTheKeyboardAndTheFocusedNode) {
    Ok("keys = {}\n"
       "Keyboard.onKeyDown:connect(function(key)\n"
       "  keys[#keys + 1] = key.Code .. key.Char .. tostring(key.Repeat)\n"
       "  keptKey = key\n"
       "end)\n"
       "button.onKeyDown:connect(function(node, key, handled)\n"
       "  nodeKey = key.Code\n"
       "  handled.value = keepFocus\n"
       "end)");
    EXPECT_EQ(Eval("Selection:Focus(button)"), "true");

    m_movie.ProcessKeyEvent(KeyboardEvent::Down, 65, true);
    EXPECT_EQ(Eval("keys[1]"), "65Atrue");
    EXPECT_EQ(Eval("nodeKey"), "65");

    // A kept key is stale once its call has returned.
    EXPECT_EQ(Run("return keptKey.Code"), "Invalid argument 1");
    EXPECT_EQ(Run("keptKey.Char = 'x'"), "Invalid argument 1");

    // Key 40 moves the focus down to "other", unless the handler kept it.
    Ok("keepFocus = true");
    EXPECT_TRUE(m_movie.ProcessKeyEvent(KeyboardEvent::Down, 40, false));
    EXPECT_EQ(Eval("swig_equals(Selection:GetFocus(), button)"), "true");
    Ok("keepFocus = false");
    EXPECT_TRUE(m_movie.ProcessKeyEvent(KeyboardEvent::Down, 40, false));
    EXPECT_EQ(Eval("swig_equals(Selection:GetFocus(), other)"), "true");
    EXPECT_EQ(Eval("keys[3]"), "40(false");
}

TEST_F(SceneInputTest, SelectionMovesTheFocusFromScripts) {
    Ok("Selection:Focus(nil)\n"
       "changes = {}\n"
       "Selection.onFocusChange:connect(function(old, new)\n"
       "  changes[#changes + 1] = {old = old, new = new}\n"
       "end)");
    EXPECT_EQ(Eval("Selection:GetFocus()"), "nil");
    EXPECT_EQ(Eval("Selection:Focus(button)"), "true");
    EXPECT_EQ(Eval("#changes .. tostring(changes[1].old) .. tostring(swig_equals(changes[1].new, button))"),
              "1niltrue");
    // The owner again: true at once, nothing announced.
    EXPECT_EQ(Eval("Selection:Focus(button)"), "true");
    EXPECT_EQ(Eval("#changes"), "1");
    EXPECT_EQ(Eval("swig_type(Selection:GetFocus())"), "nuvex::Node *");

    Ok("button.Focusable = false");
    EXPECT_EQ(Eval("Selection:Focus(other) and Selection:Focus(button)"), "false");
    EXPECT_EQ(Eval("swig_equals(Selection:GetFocus(), other)"), "true");

    EXPECT_EQ(Eval("Selection:Focus(nil)"), "false");
    EXPECT_EQ(Eval("Selection:GetFocus()"), "nil");
    EXPECT_EQ(Eval("#changes .. tostring(changes[3].new)"), "3nil");
    EXPECT_EQ(Run("Selection:Focus(Locale)"), "Invalid argument 2");
}

// Handlers get the cancel flag as their third argument; setting it, through
// the attribute or the method, vetoes the move and the old owner keeps the
// focus. A flag kept past its call no longer reaches the selection's slot.
TEST_F(SceneInputTest, FocusChangeHandlersCanVetoTheMove) {
    Ok("Selection:Focus(nil)\n"
       "flags = {}\n"
       "veto = nil\n"
       "Selection.onFocusChange:connect(function(old, new, cancel)\n"
       "  flags[#flags + 1] = swig_type(cancel) .. '=' .. tostring(cancel:get())\n"
       "  keptCancel = cancel\n"
       "  if veto then veto(cancel) end\n"
       "end)");
    EXPECT_EQ(Eval("Selection:Focus(button)"), "true");
    EXPECT_EQ(Eval("#flags .. flags[1]"), "1out_param<bool > *=false");
    EXPECT_EQ(Eval("swig_equals(Selection:GetFocus(), button)"), "true");

    for (const char* veto :
         {"function(cancel) cancel.value = true end", "function(cancel) cancel:set(true) end"}) {
        SCOPED_TRACE(veto);
        Ok(std::string("veto = ") + veto);
        EXPECT_EQ(Eval("Selection:Focus(other)"), "false");
        EXPECT_EQ(Eval("swig_equals(Selection:GetFocus(), button)"), "true");
        EXPECT_EQ(Eval("button:HasFocus() and not other:HasFocus()"), "true");
        // Each call starts with the flag cleared.
        EXPECT_EQ(Eval("flags[#flags]"), "out_param<bool > *=false");
    }

    Ok("veto = nil");
    EXPECT_EQ(Eval("Selection:Focus(other)"), "true");
    EXPECT_EQ(Eval("swig_equals(Selection:GetFocus(), other)"), "true");

    EXPECT_EQ(Run("return keptCancel.value"), "Invalid argument 1");
    EXPECT_EQ(Run("keptCancel.value = true"), "Invalid argument 1");
    EXPECT_EQ(Run("keptCancel:set(true)"), "Invalid argument 1");
    EXPECT_EQ(Run("return keptCancel:get()"), "Invalid argument 1");
    EXPECT_EQ(Eval("swig_equals(Selection:GetFocus(), other)"), "true");
}

}  // namespace
}  // namespace test
