/*
 * Checks who owns the keyboard focus as keys, vetoes, detached nodes and scene updates act on it.
 * The tests build a small tree of ProbeNodes under the fixture's scene, act on a node or on the
 * movie, then read the owner back from the movie's Selection. A node must be attached before it
 * can take the focus. Neighbours are given by instance name, so a test can name one that is
 * attached later. A node that a test detaches is deleted by that test.
 */
#include <gtest/gtest.h>

#include "corvane/NameHash.h"
#include "support/SceneFixture.h"

namespace {

using namespace nuvex;
using nuvex::testing::MakeNode;
using nuvex::testing::ProbeNode;
using nuvex::testing::SceneFixture;

// One key press: the node that owns the focus before it, the key, and the node that should own it
// afterwards.
struct Row {
    const char16_t* start;
    unsigned int key;
    const char16_t* expected;
};

TEST(Focus, ArrowKeysMoveBetweenNamedNeighbours) {
    SceneFixture f;
    ProbeNode* a = MakeNode(u"a", true);
    ProbeNode* b = MakeNode(u"b", true);
    ProbeNode* hidden = MakeNode(u"hidden", true);
    ProbeNode* c = MakeNode(u"c", true);
    a->SetFocusRightName(u"b");
    b->SetFocusLeftName(u"a");
    b->SetFocusRightName(u"hidden");
    hidden->SetFocusRightName(u"c");
    hidden->SetVisible(false);
    c->SetFocusUpName(u"a");
    for (ProbeNode* node : {a, b, hidden, c}) f.scene->Attach(node);

    Asset* named = nullptr;
    const Row rows[] = {
        {u"a", kKeyRight, u"b"},  // a neighbour by name
        {u"b", kKeyRight, u"c"},  // an invisible neighbour is passed over
        {u"b", kKeyLeft, u"a"},   //
        {u"c", kKeyUp, u"a"},     //
        {u"a", kKeyLeft, u"a"},   // no neighbour: the focus stays
        {u"a", 65, u"a"},         // other keys never move it
    };
    // The focus is set anew for each row, so the rows do not depend on one another. For b and the
    // right key the search reaches hidden, which is invisible, and goes on through hidden's own
    // right name to c.
    for (const Row& row : rows) {
        ASSERT_TRUE(f.scene->GetNamespace()->FindName(row.start, named));
        ASSERT_TRUE(static_cast<SceneGraphObject*>(named)->Focus());
        f.movie->ProcessKeyEvent(KeyboardEvent::Down, row.key, false);
        ASSERT_TRUE(f.scene->GetNamespace()->FindName(row.expected, named));
        EXPECT_EQ(f.movie->GetSelection()->GetFocus(), named) << "key " << row.key;
        EXPECT_TRUE(static_cast<SceneGraphObject*>(named)->HasFocus());
    }
}

TEST(Focus, ANeighbourLoopThatMissesTheStartEnds) {
    SceneFixture f;
    ProbeNode* start = MakeNode(u"start", true);
    ProbeNode* x = MakeNode(u"x");
    ProbeNode* y = MakeNode(u"y");
    start->SetFocusLeftName(u"x");
    x->SetFocusLeftName(u"y");
    y->SetFocusLeftName(u"x");
    for (ProbeNode* node : {start, x, y}) f.scene->Attach(node);
    // The search runs from start to x, y, x and so on. Neither x nor y is focusable and the way
    // does not lead back to start, so stopping at a focusable node or at the start would not be
    // enough to end it.
    EXPECT_EQ(start->FindFocusLeft(), nullptr);
}

TEST(Focus, AVetoKeepsTheOldOwner) {
    SceneFixture f;
    ProbeNode* a = MakeNode(u"a", true);
    ProbeNode* b = MakeNode(u"b", true);
    f.scene->Attach(a);
    f.scene->Attach(b);
    ASSERT_TRUE(a->Focus());
    // Static because a lambda turned into a plain function pointer cannot capture; the assignment
    // below resets it when the test runs again in the same process.
    static int changes = 0;
    changes = 0;
    auto veto = +[](corvane::SwigScriptObject, corvane::SwigScriptObject, out_param<bool> cancel) {
        ++changes;
        *cancel.Slot() = true;
    };
    f.movie->GetSelection()->onFocusChange.Connect(veto);
    EXPECT_TRUE(a->Focus());  // the owner already: nothing fires
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(b->Focus());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.movie->GetSelection()->GetFocus(), a);
    EXPECT_FALSE(b->HasFocus());
    f.movie->GetSelection()->onFocusChange.Disconnect(veto);
}

TEST(Focus, DetachingTheOwnerLeavesNoOwnerWhenNoAncestorTakesIt) {
    SceneFixture f;
    ProbeNode* group = MakeNode(u"group");
    ProbeNode* leaf = MakeNode(u"leaf", true);
    group->Attach(leaf);
    f.scene->Attach(group);
    ASSERT_TRUE(leaf->Focus());
    EXPECT_TRUE(group->Detach(leaf));
    EXPECT_EQ(f.movie->GetSelection()->GetFocus(), nullptr);
    EXPECT_FALSE(leaf->HasFocus());
    EXPECT_FALSE(leaf->Focus());  // not attached
    delete leaf;
}

TEST(Focus, DetachingTheOwnerHandsTheFocusToAFocusableAncestor) {
    SceneFixture f;
    ProbeNode* group = MakeNode(u"group", true);
    ProbeNode* leaf = MakeNode(u"leaf", true);
    group->Attach(leaf);
    f.scene->Attach(group);
    ASSERT_TRUE(leaf->Focus());
    EXPECT_TRUE(group->Detach(leaf));
    EXPECT_EQ(f.movie->GetSelection()->GetFocus(), group);
    delete leaf;
}

TEST(Focus, TheSceneGivesItsDefaultFocusOnItsFirstUpdate) {
    SceneFixture f;
    ProbeNode* a = MakeNode(u"a", true);
    ProbeNode* b = MakeNode(u"b", true);
    f.scene->Attach(a);
    f.scene->Attach(b);
    // The property is looked up by the hash of its name and cast without a type check, so the name
    // must belong to a string property.
    auto* name =
        static_cast<StringProperty*>(f.scene->GetPropertyList().GetProperty(NameHash(u"Default Focus")));
    ASSERT_NE(name, nullptr);
    name->Set(u"b");
    f.Update();
    EXPECT_EQ(f.movie->GetSelection()->GetFocus(), b);
    ASSERT_TRUE(a->Focus());
    f.Update();
    // The second update leaves the focus on a, though b is still named as the default.
    EXPECT_EQ(f.movie->GetSelection()->GetFocus(), a);
}

// The default-focus child is kept by pointer: one that leaves the tree must
// be forgotten, though its name is still registered while it goes, or the
// clip would hand the focus to a deleted node.
TEST(Focus, ADefaultFocusChildThatLeavesIsForgotten) {
    // Local to this test, where it hides the file's other Row.
    struct Row {
        const char* what;
        bool nested;     // the child leaves with its group
        bool focusLeft;  // the focus left it before
    };
    const Row rows[] = {
        {"the focus owner", false, false},
        {"a child the focus has left", false, true},
        {"the focus owner inside a group", true, false},
        {"a child inside a group the focus has left", true, true},
    };
    for (const Row& row : rows) {
        SceneFixture f;
        ProbeNode* group = MakeNode(u"group");
        ProbeNode* button = MakeNode(u"button", true);
        if (row.nested) {
            group->Attach(button);
            f.scene->Attach(group);
        } else {
            f.scene->Attach(button);
        }
        auto* name =
            static_cast<StringProperty*>(f.scene->GetPropertyList().GetProperty(NameHash(u"Default Focus")));
        name->Set(u"button");
        f.Update();
        ASSERT_EQ(f.movie->GetSelection()->GetFocus(), button) << row.what;
        if (row.focusLeft) f.movie->GetSelection()->SetFocus(nullptr, FocusMovedDirection::NoDirection);

        ProbeNode* leaving = row.nested ? group : button;
        EXPECT_TRUE(f.scene->Detach(leaving)) << row.what;
        delete leaving;
        // In the rows without nesting the group was not attached to anything, so it has to be
        // freed here.
        if (!row.nested) delete group;
        EXPECT_EQ(f.movie->GetSelection()->GetFocus(), nullptr) << row.what;
        // Focusing the scene would pass the focus to its default child; with that child forgotten
        // there is nothing to take it, so the call fails.
        EXPECT_FALSE(f.scene->Focus()) << row.what;

        // A new child of that name is the default again.
        ProbeNode* again = MakeNode(u"button", true);
        f.scene->Attach(again);
        EXPECT_TRUE(f.scene->Focus()) << row.what;
        EXPECT_EQ(f.movie->GetSelection()->GetFocus(), again) << row.what;
    }
}

}  // namespace
