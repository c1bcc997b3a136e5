/*
 * Exercises the scene graph through its public calls: type lookup, parentage, names shared with
 * Lua, frame windows, name search and script chunks. Tests that need a live scene build a
 * SceneFixture, attach probe nodes to its scene and drive it with f.Update(). Outside an update,
 * attaching and detaching take effect at once; inside one, the child list changes when the pass
 * ends. Loading waits for an update whose frame lies in the node's window, so checks of loaded
 * state, the display list or script results come after f.Update().
 */
#include <gtest/gtest.h>

#include <string_view>

#include "nuvex/Asset.h"
#include "nuvex/MovieClip.h"
#include "platform/utf.h"
#include "support/SceneFixture.h"

namespace {

using namespace nuvex;
using nuvex::testing::MakeNode;
using nuvex::testing::ProbeNode;
using nuvex::testing::SceneFixture;

TEST(SceneTree, TypeListsHoldEveryClassOfTheChain) {
    Group group;
    Behavior behavior;
    for (const char16_t* name : {u"Asset", u"SceneGraphObject", u"Node", u"Group"})
        EXPECT_TRUE(group.TypeOf(name));
    // The match is exact: another case, an empty name and null all answer false instead of
    // failing.
    EXPECT_FALSE(group.TypeOf(u"group"));
    EXPECT_FALSE(group.TypeOf(u""));
    EXPECT_FALSE(group.TypeOf(nullptr));
    EXPECT_TRUE(behavior.TypeOf(u"Behavior"));
    EXPECT_FALSE(behavior.TypeOf(u"Node"));
    EXPECT_STREQ(reinterpret_cast<const char*>(group.GetType()), reinterpret_cast<const char*>(u"Group"));

    // A scene is a clip of its own type, and no node.
    Scene scene;
    for (const char16_t* name : {u"Asset", u"SceneGraphObject", u"MovieClip", u"Scene"})
        EXPECT_TRUE(scene.TypeOf(name)) << platform::Utf16ToUtf8(name);
    EXPECT_FALSE(scene.TypeOf(u"Node"));
    // The chain holds a class and its bases, not what derives from it.
    EXPECT_FALSE(MovieClip().TypeOf(u"Scene"));
    EXPECT_EQ(std::u16string_view(scene.GetType()), u"Scene");
}

TEST(SceneTree, ChildrenGoToTheListOfTheirType) {
    Group parent;
    auto* behavior = new Behavior;
    auto* child = new Group;
    EXPECT_TRUE(parent.Attach(behavior));
    EXPECT_TRUE(parent.Attach(child));
    // Both attachments succeeded, yet the count is 1 and the group sits at index 0 although it
    // came second: a behavior takes no place among the children.
    ASSERT_EQ(parent.GetChildren()->size(), 1u);
    EXPECT_EQ((*parent.GetChildren())[0], child);

    Behavior lone;
    Group refused;
    EXPECT_FALSE(lone.Attach(&refused));
    EXPECT_FALSE(parent.Attach(nullptr));

    Group outsider;
    Group inserted;
    // Neither argument is a child of parent, so there is no position to insert at; the call must
    // fail and leave the list as it was.
    EXPECT_FALSE(parent.AttachBefore(&outsider, &inserted));
    EXPECT_EQ(parent.GetChildren()->size(), 1u);
}

TEST(SceneTree, AttachedNamesBecomeScriptGlobalsAndDetachingRemovesThem) {
    SceneFixture f;
    ProbeNode* first = MakeNode(u"button");
    ProbeNode* second = MakeNode(u"button");
    ASSERT_TRUE(f.scene->Attach(first));
    ASSERT_TRUE(f.scene->Attach(second));
    lua_State* L = f.scene->GetLuaState();
    lua_getglobal(L, "button");
    EXPECT_EQ(lua_type(L, -1), LUA_TUSERDATA);
    lua_pop(L, 1);
    Asset* found = nullptr;
    ASSERT_TRUE(f.scene->GetNamespace()->FindName(u"button", found));
    // Where two nodes share a name, the one attached first answers to it.
    EXPECT_EQ(found, first);
    EXPECT_TRUE(f.scene->Detach(second));
    ASSERT_TRUE(f.scene->GetNamespace()->FindName(u"button", found));
    // Detaching a node that does not hold the shared name must not remove the entry of the one
    // that does.
    EXPECT_EQ(found, first);
    EXPECT_TRUE(f.scene->Detach(first));
    EXPECT_FALSE(f.scene->GetNamespace()->FindName(u"button", found));
    EXPECT_EQ(first->GetParent(), nullptr);
    // Detached nodes are the caller's to delete.
    delete first;
    delete second;
}

TEST(SceneTree, AttachDuringAnUpdateJoinsAtTheEndOfThePass) {
    SceneFixture f;
    ProbeNode* host = MakeNode(u"host");
    f.scene->Attach(host);
    ProbeNode* late = MakeNode(u"late");
    host->onUpdate = [&] {
        // True in the first pass alone: from the second on the list holds two nodes, so late is
        // not attached again.
        if (f.scene->GetChildNodes().size() == 1) {
            EXPECT_TRUE(f.scene->Attach(late));
            // Told at once, listed only when the pass ends.
            EXPECT_EQ(late->GetParent(), f.scene);
            EXPECT_EQ(f.scene->GetChildNodes().size(), 1u);
        }
    };
    f.Update();
    // The pass that attached late does not reach it; its first update comes with the next one.
    EXPECT_EQ(late->updates, 0);
    ASSERT_EQ(f.scene->GetChildNodes().size(), 2u);
    f.Update();
    EXPECT_EQ(late->updates, 1);
}

TEST(SceneTree, DetachDuringAnUpdateRunsTheDetachmentAtTheEndOfThePass) {
    SceneFixture f;
    ProbeNode* host = MakeNode(u"host");
    ProbeNode* leaving = MakeNode(u"leaving");
    f.scene->Attach(host);
    f.scene->Attach(leaving);
    lua_State* L = f.scene->GetLuaState();
    host->onUpdate = [&] {
        // Once the detachment has run the parent is null, which keeps a later pass from detaching
        // twice.
        if (leaving->GetParent()) {
            EXPECT_TRUE(f.scene->Detach(leaving));
            EXPECT_EQ(leaving->GetParent(), f.scene);
        }
    };
    f.Update();
    // The host runs first and detaches its sibling, which still gets its update in this pass.
    EXPECT_EQ(leaving->updates, 1);
    EXPECT_EQ(f.scene->GetChildNodes().size(), 1u);
    EXPECT_EQ(leaving->GetParent(), nullptr);
    Asset* found = nullptr;
    EXPECT_FALSE(f.scene->GetNamespace()->FindName(u"leaving", found));
    lua_getglobal(L, "leaving");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // The handler reads leaving, so it is dropped before that node is deleted.
    host->onUpdate = nullptr;
    delete leaving;
}

TEST(SceneTree, FrameWindowsLoadAndUnloadChildren) {
    SceneFixture f;
    ProbeNode* early = MakeNode(u"early");
    early->SetDuration(2);
    ProbeNode* late = MakeNode(u"late");
    late->SetInFrame(2);
    late->SetDuration(2);
    f.scene->Attach(early);
    f.scene->Attach(late);
    // The total is one past the last frame played: late starts at 2 and lasts 2, giving 4, so the
    // loop runs 1, 2, 3 and back to 1.
    ASSERT_EQ(f.scene->GetTotalFrames(), 4);

    struct Row {
        int frame;
        bool early;
        bool late;
    };
    const Row rows[] = {
        {1, true, false}, {2, true, true}, {3, false, true}, {1, true, false}, {2, true, true}};
    for (const Row& row : rows) {
        // Read before the update, which plays this frame and then moves on.
        EXPECT_EQ(f.scene->GetCurrentFrame(), row.frame);
        f.Update();
        EXPECT_EQ(early->IsLoaded(), row.early) << "frame " << row.frame;
        EXPECT_EQ(late->IsLoaded(), row.late) << "frame " << row.frame;
    }
    const DisplayList& shown = f.scene->GetDisplayList();
    EXPECT_EQ(shown.size(), 2u);
}

// A playing clip asks for the next frame only while something in it follows
// its frame; a timeline that changes nothing plays on without drawing.
TEST(SceneTree, APlayingClipAsksForFramesOnlyWhileItsFrameChangesSomething) {
    struct Row {
        const char* what;
        int inFrame;
        int duration;
        bool playing;
        bool asks;
    };
    const Row rows[] = {
        {"every frame alive", 1, 40, true, false},
        {"alive in part of the loop", 5, 10, true, true},
        {"never alive", 1, 0, true, false},
        {"alive in part of the loop, stopped", 5, 10, false, false},
    };
    for (const Row& row : rows) {
        SceneFixture f;
        f.scene->Attach(MakeNode(u"still"));
        ProbeNode* probe = MakeNode(u"probe");
        probe->SetInFrame(row.inFrame);
        probe->SetDuration(row.duration);
        f.scene->Attach(probe);
        if (!row.playing) f.scene->Stop();
        for (int update = 0; update < 3; ++update) {
            // Cleared each round so that the check sees this update's own request, not one left by
            // attaching or by the round before.
            f.context.m_bUpdateRequested = false;
            f.Update();
            // Three updates end well before frame 5, where the second row's probe comes alive, yet
            // each must ask: the answer depends on the whole loop, not on a change in the current
            // frame.
            EXPECT_EQ(f.context.IsUpdateRequested(), row.asks) << row.what;
        }
    }
}

TEST(SceneTree, ZeroDurationKeepsAnAssetOutOfEveryFrame) {
    SceneFixture f;
    ProbeNode* never = MakeNode(u"never");
    never->SetDuration(0);
    f.scene->Attach(never);
    f.Update();
    f.Update();
    EXPECT_FALSE(never->IsLoaded());
    EXPECT_TRUE(f.scene->GetDisplayList().empty());
}

TEST(SceneTree, FindFirstSearchesDepthFirst) {
    SceneFixture f;
    ProbeNode* outer = MakeNode(u"outer");
    ProbeNode* inner = MakeNode(u"target");
    ProbeNode* later = MakeNode(u"target");
    outer->Attach(inner);
    f.scene->Attach(outer);
    f.scene->Attach(later);
    Asset* found = nullptr;
    ASSERT_TRUE(f.scene->FindFirst(u"target", found));
    // A search level by level would meet later first, since it is a direct child of the scene
    // while inner lies one level down.
    EXPECT_EQ(found, inner);
    EXPECT_FALSE(f.scene->FindFirst(u"missing", found));
}

TEST(SceneTree, ScriptChunksRunOnLoadWithThisSet) {
    SceneFixture f;
    ProbeNode* node = MakeNode(u"scripted");
    node->SetScriptText(u"loaded = type(this) == 'userdata' and type(scripted) == 'userdata'");
    f.scene->Attach(node);
    f.Update();
    lua_State* L = f.scene->GetLuaState();
    lua_getglobal(L, "loaded");
    // The chunk leaves its result in a global; had it not run, the global would be nil, which
    // reads as false and fails here too.
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
}

}  // namespace
