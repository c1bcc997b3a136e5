// The Node, Key, Keyboard, Mouse, Selection and Library classes on objects
// that scripts make themselves: constructors, plain members, child reordering,
// read-only attributes and argument errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuvex/Input.h"
#include "nuvex/Library.h"
#include "nuvex/Node.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/Runtime.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

// Gives every test a script state in which the engine's classes are already registered, so
// constructors such as Node() and Key() are there as globals.
class NodeInputClassesTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // The base set-up comes first because L belongs to ScriptTest and the classes are
        // registered into it.
        luaopen_nuvex(L);
    }

    // Fetches the C++ object behind a script global so that a test can check it without the
    // bindings. The cast from the block's untyped pointer is unchecked, so T must be the class the
    // global really holds. A value that is no such userdata gives null.
    template <class T>
    T* Native(const char* global) {
        lua_getglobal(L, global);
        swig_lua_userdata* block = nuvex::swig::ToUserdata(L, -1);
        T* ptr = block ? static_cast<T*>(block->ptr) : nullptr;
        // The pop balances the stack. The pointer stays usable because the global still refers to
        // the userdata, so it is good only as long as the script keeps the object.
        lua_pop(L, 1);
        return ptr;
    }
};

TEST_F(NodeInputClassesTest, ANewNodeHasTheDefaultTransformAndNoFocusSettings) {
    // The three numbers are accepted and have no effect: the position checked below is still zero.
    Ok("n = Node(1, 2, 3)");
    EXPECT_EQ(Eval("swig_type(n)"), "nuvex::Node *");
    nuvex::Node* node = Native<nuvex::Node>("n");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetPosition().Get(), nuvex::Vector3(0, 0, 0));
    // Values are 16.16 fixed point, so 0x10000 is a scale of 1 on each axis and 100 << 16 is an
    // opacity of 100.
    EXPECT_EQ(node->GetScale().Get(), nuvex::Vector3(0x10000, 0x10000, 0x10000));
    EXPECT_EQ(node->GetOpacity().Get().Raw(), 100 << 16);
    EXPECT_EQ(Eval("n.Focusable"), "false");
    // Each side is read twice, as an attribute and through its getter, because the two are
    // separate entries of the binding.
    for (const char* side : {"Up", "Down", "Left", "Right"}) {
        EXPECT_EQ(Eval(std::string("n.Focus") + side + "Name"), "") << side;
        EXPECT_EQ(Eval(std::string("n:GetFocus") + side + "Name()"), "") << side;
    }
    EXPECT_EQ(Eval("n.Nodes:size()"), "0");
}

TEST_F(NodeInputClassesTest, FocusSettingsThroughAttributesAndMethods) {
    // The attribute and the setter method are mixed on purpose, as both must reach the same native
    // field. The number 1 counts as true, and the number 12 is stored as the string "12".
    Ok("n = Node()\n"
       "n.Focusable = 1\n"
       "n.FocusUpName = 'up'\n"
       "n:SetFocusDownName('down')\n"
       "n.FocusLeftName = 12\n"
       "n:SetFocusRightName('right')");
    nuvex::Node* node = Native<nuvex::Node>("n");
    EXPECT_TRUE(node->GetFocusable());
    EXPECT_EQ(node->GetFocusUpName(), Bstrlib::BString(u"up"));
    EXPECT_EQ(node->GetFocusDownName(), Bstrlib::BString(u"down"));
    EXPECT_EQ(node->GetFocusLeftName(), Bstrlib::BString(u"12"));
    EXPECT_EQ(Eval("n:GetFocusRightName() .. n.FocusUpName"), "rightup");
    // A boolean argument follows Lua's truth rules, so nil is accepted and means false.
    Ok("n:SetFocusable(nil)");
    EXPECT_EQ(Eval("n:GetFocusable()"), "false");
}

TEST_F(NodeInputClassesTest, ReadOnlyAttributesAndArgumentErrors) {
    Ok("n = Node()");
    for (const char* name : {"Nodes", "onMouseDown", "onMouseMove", "onMouseUp", "onPress", "onRelease",
                             "onReleaseOutside", "onRollOver", "onRollOut", "onKeyDown", "onKeyUp"}) {
        EXPECT_EQ(Run(std::string("n.") + name + " = function() end"),
                  std::string("Attempt to set immutable variable: ") + name);
    }
    EXPECT_EQ(Eval("swig_type(n.onPress)"), "corvane::detail::ILuaEvent *");
    // Argument numbers count the object itself. Called with a dot, the Key stands in the object's
    // place and is argument 1; called with a colon below, the node is argument 1 and the Key is
    // argument 2.
    EXPECT_EQ(Run("n.GetFocusable(Key())"), "Invalid argument 1");
    EXPECT_EQ(Run("n.PlayAll(nil)"), "Invalid argument 1");
    EXPECT_EQ(Run("n:MoveAssetToEnd(Key())"), "Invalid argument 2");
    EXPECT_EQ(Run("n:SetFrameAll(3)"), "");

    Ok("m = Mouse()");
    EXPECT_EQ(Run("m.x = 4"), "Attempt to set immutable variable: x");
    EXPECT_EQ(Run("m.onDown = 4"), "Attempt to set immutable variable: onDown");
    EXPECT_EQ(Run("Keyboard().onKeyUp = 4"), "Attempt to set immutable variable: onKeyUp");
    EXPECT_EQ(Run("Selection().onFocusChange = 4"), "Attempt to set immutable variable: onFocusChange");
    EXPECT_EQ(Run("Selection():Focus(Key())"), "Invalid argument 2");
}

// Reordering works on direct children only; the scene graph owns them once the
// script has disowned them.
TEST_F(NodeInputClassesTest, ChildrenMoveToEitherEndOfTheList) {
    Ok("p, a, b, c, g = Node(), Node(), Node(), Node(), Node()\n"
       "for _, child in ipairs({a, b, c, g}) do swig_disown(child) end");
    // p is left out of the disowning above, so the script still owns it and its collection ends
    // the whole tree.
    nuvex::Node* p = Native<nuvex::Node>("p");
    nuvex::Node* a = Native<nuvex::Node>("a");
    nuvex::Node* b = Native<nuvex::Node>("b");
    nuvex::Node* c = Native<nuvex::Node>("c");
    // The attaching is done natively, not through the script's Attach, so the disowning above is
    // what keeps the collector from destroying the nodes as well. g goes under a, which makes it a
    // grandchild of p for the refusals below.
    ASSERT_TRUE(p->Attach(a) && p->Attach(b) && p->Attach(c) && a->Attach(Native<nuvex::Node>("g")));
    // Returns a copy of the list at the time of the call, so every comparison sees the current
    // order.
    auto order = [&] { return *p->GetChildren(); };

    // c is already last, and moving it there still reports success and leaves the order alone.
    EXPECT_EQ(Eval("p:MoveAssetToEnd(c)"), "true");
    EXPECT_EQ(order(), (std::vector<nuvex::Node*>{a, b, c}));
    EXPECT_EQ(Eval("p:MoveAssetToEnd(a)"), "true");
    EXPECT_EQ(order(), (std::vector<nuvex::Node*>{b, c, a}));
    EXPECT_EQ(Eval("p:MoveAssetToBeginning(a)"), "true");
    EXPECT_EQ(order(), (std::vector<nuvex::Node*>{a, b, c}));
    // A grandchild, nil and the parent itself are not direct children. Each is refused with false
    // instead of an error, and the order must come through unchanged.
    for (const char* call : {"p:MoveAssetToEnd(g)", "p:MoveAssetToBeginning(g)", "p:MoveAssetToEnd(nil)",
                             "p:MoveAssetToEnd(p)"}) {
        EXPECT_EQ(Eval(call), "false") << call;
    }
    EXPECT_EQ(order(), (std::vector<nuvex::Node*>{a, b, c}));
}

// A global counter, because the handler is a plain function with no state of its own. It outlives
// a test, so it has to be reset before use.
int g_positionChanges = 0;
void CountPositionChange(nuvex::Vector3) {
    ++g_positionChanges;
}

// Assigning a property attribute copies the other property's value; the two
// properties stay apart.
TEST_F(NodeInputClassesTest, PropertyAttributesTakeAnotherPropertysValue) {
    Ok("a, b = Node(), Node()\n"
       "b.Position.x, b.Position.y, b.Position.z = 1, 2.5, -3\n"
       "b.Opacity.value = 40");
    nuvex::Node* a = Native<nuvex::Node>("a");
    g_positionChanges = 0;
    a->GetPosition().GetChangeEvent().Connect(&CountPositionChange);
    Ok("a.Position = b.Position");
    // In 16.16 fixed point 1 is 0x10000, 2.5 is 0x28000 and -3 is -0x30000. All three components
    // arrive in one assignment, which announces one change.
    EXPECT_EQ(a->GetPosition().Get(), nuvex::Vector3(0x10000, 0x28000, -0x30000));
    EXPECT_EQ(g_positionChanges, 1);
    Ok("a.Position = b.Position");
    EXPECT_EQ(g_positionChanges, 1) << "an equal value is not announced";
    // Had the assignment shared the property instead of copying its value, a would now read 9 as
    // well. The loop below then uses this 9 to tell a fresh copy from older values.
    Ok("b.Position.x = 9");
    EXPECT_EQ(Eval("a.Position.x"), "1");
    Ok("a.Opacity = b.Opacity");
    EXPECT_EQ(a->GetOpacity().Get().Raw(), 40 << 16);
    for (const char* name : {"Rotation", "Scale", "Center"}) {
        Ok(std::string("a.") + name + " = b.Position");
        EXPECT_EQ(Eval(std::string("a.") + name + ".x"), "9") << name;
    }

    EXPECT_EQ(Eval("swig_type(a.Position) .. ' ' .. swig_type(a.Opacity)"),
              "nuvex::Vector3Property * nuvex::FixedProperty *");
    // The value must be a property of the same kind. It is argument 2 because the node counts as
    // argument 1.
    EXPECT_EQ(Run("a.Position = b.Opacity"), "Invalid argument 2");
    EXPECT_EQ(Run("a.Opacity = b.Position"), "Invalid argument 2");
    // Assigning nil raises no error and leaves the old value in place, so z is still -3.
    Ok("a.Position = nil");
    EXPECT_EQ(Eval("a.Position.z"), "-3");
}

// Properties and events are parts of their object: one that a script keeps
// keeps an object the script owns alive instead of outliving it.
TEST_F(NodeInputClassesTest, KeptPartsKeepTheirObjectAlive) {
    // The node and the mouse are locals, so after this chunk only the kept parts refer to them.
    Ok("local n, m = Node(), Mouse()\n"
       "press, position, down = n.onPress, n.Position, m.onDown");
    Collect();
    // Using the events after a collection would touch destroyed objects if the parts did not hold
    // their owners.
    Ok("local f = function() end\n"
       "press:connect(f)\n"
       "press:disconnect(f)\n"
       "down:connect(f)");
    EXPECT_EQ(Native<nuvex::Vector3Property>("position")->Get(), nuvex::Vector3(0, 0, 0));
    // With the last parts gone the owners can be collected too, the mouse with a handler still
    // connected to onDown.
    Ok("press, position, down = nil, nil, nil");
    Collect();
}

TEST_F(NodeInputClassesTest, KeysMadeByScriptsAndTheirFields) {
    Ok("k = Key()");
    EXPECT_EQ(Eval("swig_type(k)"), "nuvex::Key *");
    EXPECT_EQ(Eval("k.Code .. '|' .. k.Char .. '|' .. tostring(k.Repeat)"), "0||false");
    // A fractional code is cut to a whole number, 65.75 to 65, and Char takes more than one
    // character. Repeat becomes true because 0 is a true value in Lua.
    Ok("k.Code = 65.75; k.Char = 'xy'; k.Repeat = 0");
    const nuvex::Key* key = Native<nuvex::Key>("k");
    EXPECT_EQ(key->Code, 65u);
    EXPECT_EQ(key->Char, Bstrlib::BString(u"xy"));
    EXPECT_TRUE(key->Repeat);
    EXPECT_EQ(Eval("k.Code .. k.Char"), "65xy");
    Ok("k.Repeat = nil");
    EXPECT_FALSE(key->Repeat);
}

// Objects the script makes stand alone: the engine never moves or fires them.
TEST_F(NodeInputClassesTest, FreeStandingInputObjects) {
    Ok("m, kb, s = Mouse(), Keyboard(), Selection()");
    EXPECT_EQ(Eval("m.x .. ',' .. m.y .. ',' .. m:GetX() .. ',' .. m:GetY()"), "0,0,0,0");
    // Written natively, since scripts cannot assign x or y. The attribute and the getter must both
    // show the new position.
    Native<nuvex::Mouse>("m")->position = {12, -3};
    EXPECT_EQ(Eval("m.x .. ',' .. m:GetY()"), "12,-3");
    for (const char* event : {"m.onDown", "m.onUp", "m.onDoubleClick", "m.onMove", "kb.onKeyDown",
                              "kb.onKeyUp", "s.onFocusChange"}) {
        EXPECT_EQ(Eval(std::string("swig_type(") + event + ")"), "corvane::detail::ILuaEvent *") << event;
    }
    Ok("m.onDown:connect(function() end)");
    EXPECT_EQ(Eval("s:GetFocus()"), "nil");
    EXPECT_EQ(Eval("s:Focus(nil)"), "false");
    // For a value that is no wrapped object swig_type gives the Lua type name, which shows that
    // the constructors are plain functions.
    EXPECT_EQ(Eval("swig_type(Mouse) .. swig_type(Keyboard) .. swig_type(Selection)"),
              "functionfunctionfunction");
}

TEST_F(NodeInputClassesTest, LibrariesAreOpaqueHandles) {
    Ok("lib = Library()");
    EXPECT_EQ(Eval("swig_type(lib)"), "nuvex::Library *");
    // Reading an unknown member gives nil, not an error.
    EXPECT_EQ(Eval("lib.anything"), "nil");
    EXPECT_EQ(Eval("Locale"), "nil");
    EXPECT_EQ(Eval("Language"), "nil");

    // One the engine hands over stays the engine's.
    nuvex::Library library;
    // The final 0 says that the script does not own the object. The library lives on this
    // function's stack, so the collection below must not try to destroy it.
    SwigPushNewObject_nuvex(L, &library, nuvex::Library::s_pvSwigType, 0);
    lua_setglobal(L, "engineLibrary");
    EXPECT_EQ(Eval("swig_type(engineLibrary)"), "nuvex::Library *");
    Ok("engineLibrary = nil");
    Collect();
}

}  // namespace
}  // namespace test
