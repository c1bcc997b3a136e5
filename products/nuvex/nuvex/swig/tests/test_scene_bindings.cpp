// The scene-graph script classes: assets and scene-graph objects, the movie,
// namespaces, clips, scenes, groups and behaviours, as scripts of a loaded
// movie see them; and who destroys a script-made object once it is attached.
#include <gtest/gtest.h>

#include <string>

#include "nuvex/Asset.h"
#include "nuvex/Node.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/Runtime.h"
#include "support/LoadedMovie.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

// A script state without a movie, so the objects made here have no parent, movie or namespace
// unless a test gives them one.
class FreeAssets : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_nuvex(L);
    }
};

TEST_F(FreeAssets, NewObjectsHaveTheEnginesDefaults) {
    Ok("a = Asset()");
    EXPECT_EQ(Eval("a.InFrame .. ' ' .. a.Duration .. ' ' .. tostring(a._visible)"), "1 40 true");
    EXPECT_EQ(Eval("a.Type .. ' [' .. a.InstanceName .. '] ' .. tostring(a.Tag)"), "Asset [] nil");
    EXPECT_EQ(
        Eval("tostring(a._parent) .. ' ' .. tostring(a:GetMovie()) .. ' ' .. tostring(a:GetMovieClip())"),
        "nil nil nil");
    // With no movie to ask, the mouse coordinates read as 0 instead of failing.
    EXPECT_EQ(Eval("tostring(a.Namespace) .. ' ' .. a._xmouse .. ' ' .. a:GetMouseY()"), "nil 0 0");
    // A fractional frame is cut to 5, a negative duration is kept as it is, and nil makes the
    // asset invisible.
    Ok("a.InFrame = 5.7; a:SetDuration(-2); a._visible = nil");
    EXPECT_EQ(Eval("a:GetInFrame() .. ' ' .. a.Duration .. ' ' .. tostring(a:GetVisible())"), "5 -2 false");

    struct Row {
        const char* make;
        const char* type;
    };
    // Each constructor must give its own class and not a base class, since the type name decides
    // which members a script can reach.
    const Row rows[] = {
        {"Asset()", "nuvex::Asset *"},         {"SceneGraphObject()", "nuvex::SceneGraphObject *"},
        {"MovieClip()", "nuvex::MovieClip *"}, {"Scene()", "nuvex::Scene *"},
        {"Group()", "nuvex::Group *"},         {"Behavior()", "nuvex::Behavior *"},
    };
    for (const Row& row : rows) EXPECT_EQ(Eval(std::string("swig_type(") + row.make + ")"), row.type);
    EXPECT_EQ(Eval("Scene().Type .. ' ' .. Group().Type .. ' ' .. Behavior().Type"), "Scene Group Behavior");
}

TEST_F(FreeAssets, TypeOfTestsTheTypeListOfTheWholeChain) {
    // A type matches itself and its bases but not the classes derived from it: a Scene is a
    // MovieClip, while an Asset is not a SceneGraphObject. The empty name matches nothing.
    struct Row {
        const char* object;
        const char* name;
        bool expected;
    };
    const Row rows[] = {
        {"Asset()", "Asset", true},
        {"Asset()", "SceneGraphObject", false},
        {"Asset()", "", false},
        {"SceneGraphObject()", "SceneGraphObject", true},
        {"SceneGraphObject()", "Asset", true},
        {"Scene()", "MovieClip", true},
        {"Group()", "Node", true},
        {"Group()", "MovieClip", false},
        {"Behavior()", "Behavior", true},
    };
    for (const Row& row : rows) {
        const std::string call = std::string(row.object) + ":TypeOf('" + row.name + "')";
        EXPECT_EQ(Eval(call), row.expected ? "true" : "false") << call;
    }
}

TEST_F(FreeAssets, TheTagHoldsAnyValueUntilReplaced) {
    Ok("a = Asset(); t = {}; a.Tag = t");
    // rawequal shows that the tag gives back the very same table and not a copy.
    EXPECT_EQ(Eval("rawequal(a.Tag, t) and rawequal(a:GetTag(), t)"), "true");
    // Once t is cleared the tag holds the only reference to the table. If the asset did not keep
    // it alive, the collection would take it.
    Ok("t = nil; collectgarbage(); collectgarbage()");
    EXPECT_EQ(Eval("type(a.Tag)"), "table");
    Ok("a:SetTag('word')");
    EXPECT_EQ(Eval("a.Tag"), "word");
    Ok("a.Tag = nil");
    EXPECT_EQ(Eval("tostring(a.Tag)"), "nil");
}

TEST_F(FreeAssets, ClipsKeepTheFrameTheyAreGivenAndTheirPlayState) {
    Ok("c = MovieClip()");
    EXPECT_EQ(Eval("c.Frame .. ' ' .. tostring(c.IsPlaying)"), "1 true");
    // Frames are stored without limiting them to a range, so both 0 and 5000 read back as given.
    Ok("c.Frame = 0");
    EXPECT_EQ(Eval("c.Frame"), "0");
    Ok("c:SetCurrentFrame(5000)");
    EXPECT_EQ(Eval("c:GetCurrentFrame()"), "5000");
    Ok("c:stop()");
    EXPECT_EQ(Eval("tostring(c.IsPlaying) .. ' ' .. tostring(c:GetPlaying())"), "false false");
    Ok("c:play()");
    EXPECT_EQ(Eval("c.IsPlaying"), "true");
    // The clip has no children, so the changes seen here show that StopAll, SetFrameAll and
    // PlayAll act on the clip itself as well.
    Ok("c:StopAll(); c:SetFrameAll(3)");
    EXPECT_EQ(Eval("tostring(c.IsPlaying) .. ' ' .. c.Frame"), "false 3");
    Ok("c:PlayAll(); c:RequestUpdate()");
    EXPECT_EQ(Eval("c.IsPlaying"), "true");
    // The child list is a wrapped C++ vector and not a Lua table, which is why its length is asked
    // with size().
    EXPECT_EQ(Eval("c.Nodes:size() .. ' ' .. swig_type(c:GetLuaNodes())"),
              "0 std::vector<corvane::SwigScriptObject > *");
}

TEST_F(FreeAssets, ArgumentErrorsAndReadOnlyAttributes) {
    struct Row {
        const char* code;
        const char* error;
    };
    // Attributes that can only be read name themselves in the error. Calls with a dot put the
    // wrong object in first place and report argument 1, while calls with a colon count the group
    // first and report argument 2.
    const Row rows[] = {
        {"Asset().Type = 'x'", "Attempt to set immutable variable: Type"},
        {"Asset().Namespace = nil", "Attempt to set immutable variable: Namespace"},
        {"Asset()._parent = Asset()", "Attempt to set immutable variable: _parent"},
        {"Asset()._xmouse = 1", "Attempt to set immutable variable: _xmouse"},
        {"Asset()._ymouse = 1", "Attempt to set immutable variable: _ymouse"},
        {"Asset().InstanceName = 'x'", "Attempt to set immutable variable: InstanceName"},
        {"Asset().onLoad = print", "Attempt to set immutable variable: onLoad"},
        {"Asset().onDetached = print", "Attempt to set immutable variable: onDetached"},
        {"SceneGraphObject().onFocusIn = print", "Attempt to set immutable variable: onFocusIn"},
        {"MovieClip().Nodes = 1", "Attempt to set immutable variable: Nodes"},
        {"MovieClip().IsPlaying = false", "Attempt to set immutable variable: IsPlaying"},
        {"Asset().NoSuchMember = 1", "<nil>"},
        {"Asset().GetVisible(Vector3())", "Invalid argument 1"},
        {"Asset().GetVisible(nil)", "Invalid argument 1"},
        {"Group():Attach(Vector3())", "Invalid argument 2"},
        {"Group():Detach(RectF())", "Invalid argument 2"},
        {"MovieClip().play(Asset())", "Invalid argument 1"},
        {"SceneGraphObject().Focus(Asset())", "Invalid argument 1"},
    };
    for (const Row& row : rows) EXPECT_EQ(Run(row.code), row.error) << row.code;
    // Reading an unknown member gives nil, in contrast to the row above that assigns one.
    EXPECT_EQ(Eval("tostring(Asset().NoSuchMember)"), "nil");
}

using SceneScripts = LoadedMovie;

TEST_F(SceneScripts, ObjectsArriveAsTheirMostDerivedClass) {
    // The class a script sees decides which members it can use, so the globals must arrive as
    // Scene and Group and not as a common base.
    EXPECT_EQ(Eval("swig_type(_root) .. ' ' .. swig_type(box) .. ' ' .. swig_type(inner)"),
              "nuvex::Scene * nuvex::Group * nuvex::Group *");
    // The child list counts from 0, unlike a Lua table. GetMovieClip hands its result over as a
    // plain MovieClip even when the object is a Scene.
    EXPECT_EQ(Eval("swig_type(_root.Nodes[0]) .. ' ' .. swig_type(box:GetMovieClip())"),
              "nuvex::Group * nuvex::MovieClip *");
    EXPECT_EQ(Eval("swig_type(box:GetMovie()) .. ' ' .. swig_type(box.Namespace)"),
              "nuvex::Movie * nuvex::INamespace *");
    // The two values carry different type names, MovieClip and Scene, so swig_equals compares the
    // objects and not their types.
    EXPECT_EQ(Eval("swig_equals(box:GetMovieClip(), _root)"), "true");
    EXPECT_EQ(Eval("swig_type(_root.Namespace:FindName('inner'))"), "nuvex::Group *");
    EXPECT_EQ(Eval("box.InstanceName .. ' ' .. _root.InstanceName"), "box main");
}

TEST_F(SceneScripts, AParentReadsAsAnAsset) {
    // The parent of inner is box, a Group with a Position. Handed over as an Asset it offers only
    // Asset members, so Position reads as nil while InFrame below still works.
    EXPECT_EQ(Eval("swig_type(inner._parent) .. ' ' .. tostring(inner._parent.Position)"),
              "nuvex::Asset * nil");
    // The narrower type does not change which object it is.
    EXPECT_EQ(Eval("swig_equals(inner:GetParent(), box) and swig_equals(box._parent, _root)"), "true");
    EXPECT_EQ(Eval("tostring(inner._parent.InFrame)"), "1");
}

TEST_F(SceneScripts, NamesRegisterOnceAndFindTheirAsset) {
    // The two groups are kept in globals so that they stay alive while the namespace refers to one
    // of them.
    Ok("ns = _root.Namespace; first, second = Group(), Group()");
    EXPECT_EQ(Eval("ns:RegisterName('probe', first)"), "true");
    // A name that is taken is refused with false and keeps its first asset. Unregistering needs
    // the matching asset too, so second cannot remove the entry of first.
    EXPECT_EQ(Eval("ns:RegisterName('probe', second)"), "false");
    EXPECT_EQ(Eval("ns:UnregisterName('probe', second)"), "false");
    // In Lua the and gives its second operand when the first is true, so one check covers both the
    // identity and the type.
    EXPECT_EQ(Eval("swig_equals(ns:FindName('probe'), first) and swig_type(ns:FindName('probe'))"),
              "nuvex::Group *");
    // A nil name is refused with false, whereas a value that is no asset raises an error, as
    // checked below. The asset is argument 3, after the namespace and the name.
    EXPECT_EQ(Eval("ns:RegisterName(nil, first)"), "false");
    EXPECT_EQ(Eval("tostring(ns:FindName('nobody'))"), "nil");
    EXPECT_EQ(Eval("ns:UnregisterName('probe', first)"), "true");
    EXPECT_EQ(Eval("tostring(ns:FindName('probe'))"), "nil");
    // A registered node found by name answers Node members.
    EXPECT_EQ(Eval("ns:FindName('box').Position.x .. ' ' .. ns:FindName('box').Opacity.value"), "0 100");
    EXPECT_EQ(Run("ns:RegisterName('x', 5)"), "Invalid argument 3");
    EXPECT_EQ(Run("ns:UnregisterName('x', RectF())"), "Invalid argument 3");
}

TEST_F(SceneScripts, VisibilityAnnouncesOnlyChanges) {
    nuvex::Asset* box = nullptr;
    ASSERT_TRUE(GetScene()->FindFirst(Bstrlib::BString(u"box"), box));
    // Static so that the handler, a lambda without captures, can reach it. It is set to 0 again on
    // the next line because a static is initialised only once, even if the test is repeated in one
    // process.
    static int changes = 0;
    changes = 0;
    // The list gives out properties by name under a common type, so the cast relies on Visible
    // being a BoolProperty.
    auto* visible = static_cast<nuvex::BoolProperty*>(box->GetPropertyList().GetProperty(u"Visible"));
    ASSERT_NE(visible, nullptr);
    // The plus sign turns the lambda into an ordinary function pointer for Connect.
    visible->GetChangeEvent().Connect(+[](bool) { ++changes; });
    // The box is already visible, and 1 counts as true, so neither assignment changes anything.
    Ok("box._visible = true; box:SetVisible(1)");
    EXPECT_EQ(changes, 0);
    Ok("box._visible = false");
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(box->GetVisible());
}

TEST_F(SceneScripts, AssetEventsCallTheirHandlersWithSelfAndTheAsset) {
    // A second argument to connect is passed to the handler as its first parameter, with the asset
    // after it. The handlers connected without one get the asset first.
    Ok("log = {}\n"
       "owner = {}\n"
       "box.onLoad:connect(function(self, asset) log[#log + 1] = 'load ' .. tostring(self == owner) ..\n"
       "                   ' ' .. swig_type(asset) .. ' ' .. asset.InstanceName end, owner)\n"
       "inner.onUpdate:connect(function(asset) updates = (updates or 0) + 1 end)\n"
       "box.onDetached:connect(function(asset) log[#log + 1] = 'detached ' .. asset.InstanceName end)");
    // Two frames tell the events apart: onUpdate must count both, while onLoad fires once.
    Frame();
    Frame();
    EXPECT_EQ(Eval("log[1]"), "load true nuvex::Group * box");
    EXPECT_EQ(Eval("updates"), "2");
    // Detaching unregisters the name (and its global); the scene takes the
    // box back, so that it is not left to nobody.
    Ok("detached = box; _root:Detach(detached)");
    // The detach message is the second log entry, so the load handler ran only once in the two
    // frames.
    EXPECT_EQ(Eval("log[2] .. ' ' .. tostring(box)"), "detached box nil");
    Ok("_root:Attach(detached)");
}

TEST_F(SceneScripts, FocusAndTheMoviesTiming) {
    EXPECT_EQ(Eval("box:HasFocus()"), "false");
    Ok("box.Focusable = true");
    EXPECT_EQ(Eval("box:Focus()"), "true");
    EXPECT_EQ(Eval("box:HasFocus()"), "true");
    Ok("_root:GetMovie():UpdateReset()");
    Frame();
    // The box is a Group and not a Movie, so it is rejected as the object of the call.
    EXPECT_EQ(Run("box:GetMovie().UpdateReset(box)"), "Invalid argument 1");
}

// Attaching hands a script-made object to the scene graph: its parent destroys
// it, and the collector leaves it alone (AddressSanitizer reports a second
// destruction).
TEST_F(SceneScripts, AnAttachedScriptObjectIsDestroyedOnceByItsParent) {
    // The opacity of 42 marks the group so that it can be recognised after its global is gone.
    // child hangs one level deeper, to show that ownership passes on at each level. A plain Asset
    // is refused by Attach and so never changes owner.
    Ok("made = Group(); made.Opacity.value = 42; behaviour = Behavior()\n"
       "assert(_root:Attach(made)); assert(box:Attach(behaviour))\n"
       "child = Group(); assert(made:Attach(child))\n"
       "kept = Asset(); assert(not box:Attach(kept))");
    // Without the handover, this collection would destroy objects that the scene still lists.
    Ok("made, child, behaviour = nil, nil, nil; collectgarbage(); collectgarbage()");
    // Still in the scene after the collection.
    EXPECT_EQ(Eval("_root.Nodes:size() .. ' ' .. _root.Nodes[1].Opacity.value"), "2 42");
    Frame();
    // A refused child stays the script's: it goes with the collector.
    Ok("kept = nil; collectgarbage(); collectgarbage()");
    // Ending the movie destroys the scene and what is attached to it, so a second owner would show
    // up here at the latest.
    m_movie.reset();
}

TEST_F(SceneScripts, AScriptObjectAttachedToAFreeParentGoesWithIt) {
    // None of the three is in the scene. The script keeps owning only parent, which owns child,
    // which in turn owns grandchild.
    Ok("parent = Group(); child = Group(); parent:Attach(child)\n"
       "grandchild = Group(); child:Attach(grandchild)\n"
       "parent, child, grandchild = nil, nil, nil");
    // The collector destroys parent alone and the rest must go with it. If child or grandchild
    // still belonged to the script, they would be destroyed twice.
    Collect();
    m_movie.reset();
}

}  // namespace
}  // namespace test
