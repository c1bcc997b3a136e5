// The engine's script module: what its opener registers, the push function
// the shell uses, script events and the handled flag.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/LuaObjectRef.h"
#include "corvane/event.h"
#include "nuvex/Node.h"
#include "nuvex/Property.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/OutParam.h"
#include "nuvex/swig/Runtime.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

using corvane::LuaObjectRef;
using corvane::detail::ILuaEvent;

// Drives the Lua module that luaopen_nuvex registers, by running small script chunks against
// native events and objects and checking both sides of the boundary. The fixture opens the module
// in the state L before each test, and SetEvent exposes a native event as a script global. A
// typical test connects script handlers to that global, fires the event from C++, then reads
// script globals back with Eval or compares an error text from Run. The out-parameter tests fire
// inside an inner scope, because a handle the script keeps works only while the native out_param
// exists.
class EngineModuleTest : public ScriptTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since the module is opened into the state the base
        // class provides.
        ScriptTest::SetUp();
        luaopen_nuvex(L);
    }

    // Sets the global name to an event, borrowed, as event getters push it.
    void SetEvent(const char* name, ILuaEvent* event) {
        // The parameter type has already converted the event to its ILuaEvent base, so the address
        // agrees with the type tag passed here. The final 0 leaves ownership with the caller, so
        // the event must outlive its use by scripts.
        SwigPushNewObject_nuvex(L, event, nuvex::swig::g_pvLuaEventSwigType, 0);
        lua_setglobal(L, name);
    }
};

// The constants as the engine's enumerations define them.
std::vector<std::pair<std::string, int>> ExpectedConstants() {
    // Values repeat between entries and even within one family, as Alignment_Left and
    // Alignment_Top are both 0, so the tests look constants up by name and never by value.
    std::vector<std::pair<std::string, int>> c = {
        {"Image_FilterBox", 0},     {"Image_FilterBilinear", 2},   {"Image_FilterBSpline", 3},
        {"Image_FilterBicubic", 1}, {"Image_FilterCatmullRom", 4}, {"Image_FilterLanczos3", 5},
        {"Interpolate_Linear", 0},
    };
    // The curves are numbered in one run from 1, four to a family: Quad takes 1 to 4, Cubic 5 to
    // 8, and Bounce, the tenth family, 37 to 40. The order of both loops therefore decides the
    // values, and moving a family or a kind renumbers the curves after it.
    int curve = 1;
    for (const char* family :
         {"Quad", "Cubic", "Quart", "Quint", "Sine", "Expo", "Circ", "Elastic", "Back", "Bounce"}) {
        for (const char* kind : {"EaseIn", "EaseOut", "EaseInOut", "EaseOutIn"}) {
            c.emplace_back(std::string("Interpolate_") + kind + family, curve++);
        }
    }
    c.insert(c.end(), {{"Alignment_Left", 0},
                       {"Alignment_HorizontalCenter", 1},
                       {"Alignment_Right", 2},
                       {"Alignment_Top", 0},
                       {"Alignment_VerticalCenter", 4},
                       {"Alignment_Bottom", 8},
                       {"KeyboardEvent_Down", 1},
                       {"KeyboardEvent_Up", 2}});
    // Key codes with gaps between them are spelled out here; digits, letters and function keys
    // form unbroken runs and are computed below.
    const std::pair<const char*, int> keys[] = {
        {"Backspace", 8},
        {"Tab", 9},
        {"Clear", 12},
        {"Return", 13},
        {"Shift", 16},
        {"Control", 17},
        {"Menu", 18},
        {"Pause", 19},
        {"Capital", 20},
        {"Escape", 27},
        {"Space", 32},
        {"Prior", 33},
        {"Next", 34},
        {"Left", 37},
        {"Up", 38},
        {"Right", 39},
        {"Down", 40},
        {"Select", 41},
        {"Print", 42},
        {"Snapshot", 44},
        {"Insert", 45},
        {"Delete", 46},
        {"Help", 47},
        {"Multiply", 106},
        {"Add", 107},
        {"Seperator", 108},
        {"Subtract", 109},
        {"Decimal", 110},
        {"Divide", 111},
        {"NumLock", 144},
        {"Scroll", 145},
        {"LShift", 160},
        {"RShift", 161},
        {"LControl", 162},
        {"RControl", 163},
        {"LMenu", 164},
        {"RMenu", 165},
        {"Semicolon", 186},
        {"Equals", 187},
        {"Comma", 188},
        {"Minus", 189},
        {"Period", 190},
        {"ForwardSlash", 191},
        {"Tilde", 192},
        {"OpenBracket", 219},
        {"BackSlash", 220},
        {"CloseBracket", 221},
        {"Quote", 222},
        {"Home", 224},
        {"Back", 225},
        {"Send", 226},
        {"End", 227},
        {"SwipeUp", 228},
        {"SwipeDown", 229},
        {"SwipeLeft", 230},
        {"SwipeRight", 231},
    };
    for (const auto& [name, value] : keys) c.emplace_back(std::string("KeyCode_") + name, value);
    const char* const digits[] = {"Zero", "One", "Two",   "Three", "Four",
                                  "Five", "Six", "Seven", "Eight", "Nine"};
    // Each digit gives two constants. For i = 7 they are KeyCode_Seven with 55 and KeyCode_NumPad7
    // with 103.
    for (int i = 0; i < 10; ++i) {
        c.emplace_back(std::string("KeyCode_") + digits[i], 48 + i);
        c.emplace_back("KeyCode_NumPad" + std::to_string(i), 96 + i);
    }
    // A letter's code is its character value, so the run goes from 65 for A to 90 for Z.
    for (char letter = 'A'; letter <= 'Z'; ++letter) c.emplace_back(std::string("KeyCode_") + letter, letter);
    // F1 is 112 and F24 is 135, which stays below NumLock at 144.
    for (int f = 1; f <= 24; ++f) c.emplace_back("KeyCode_F" + std::to_string(f), 111 + f);
    c.insert(c.end(), {{"MouseButtonEvent_Down", 1},
                       {"MouseButtonEvent_Up", 2},
                       {"MouseButtonEvent_DoubleClick", 3},
                       {"MouseButton_None", 0},
                       {"MouseButton_Left", 1},
                       {"MouseButton_Middle", 2},
                       {"MouseButton_Right", 4},
                       {"ListAlignment_ClosestVertical", 0},
                       {"ListAlignment_Top", 1},
                       {"ListAlignment_Bottom", 2},
                       {"ListAlignment_ClosestHorizontal", 0},
                       {"ListAlignment_Left", 16},
                       {"ListAlignment_Right", 32},
                       {"ListAlignmentOptions_Snap", 0},
                       {"ListAlignmentOptions_Animate", 1},
                       {"ScrollBehavior_Normal", 0},
                       {"ScrollBehavior_Snake", 1},
                       {"URLType_Empty", 0},
                       {"URLType_Relative", 1},
                       {"URLType_File", 2},
                       {"URLType_Http", 3},
                       {"URLType_Https", 4},
                       {"URLType_Custom", 5},
                       {"URLParts_None", 0},
                       {"URLParts_ProtocolPrefix", 1},
                       {"URLParts_Parameters", 2},
                       {"URLParts_All", 3},
                       {"URLRelationships_RedheadedStepChild", 0},
                       {"URLRelationships_Peer", 2},
                       {"URLRelationships_Ancestor", 3},
                       {"URLRelationships_Descendant", 4}});
    return c;
}

TEST_F(EngineModuleTest, GlobalsHoldEveryConstantWithItsValue) {
    const auto expected = ExpectedConstants();
    // Guards the table itself: 7 filter and linear entries, 40 curves, 8 alignment and keyboard
    // event entries, 56 listed keys, 20 digits, 26 letters, 24 function keys and the 31 entries of
    // the last block make 212. Adding a constant means changing this number and the count below
    // together.
    ASSERT_EQ(expected.size(), 212u);
    for (const auto& [name, value] : expected) {
        lua_getglobal(L, name.c_str());
        // The type is checked separately because lua_tonumber returns 0 for nil, so a missing
        // constant whose expected value is 0 would otherwise pass.
        EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << name;
        EXPECT_EQ(lua_tonumber(L, -1), value) << name;
        // Keeps the stack level through all 212 rounds, as Lua guarantees only a small number of
        // free slots.
        lua_pop(L, 1);
    }
    // Nothing else of an enumeration's name was registered.
    const std::string count = Eval(
        "(function() local n = 0 for k, v in pairs(_G) do if type(v) == 'number' and "
        "k:find('^%u%a*_') then n = n + 1 end end return n end)()");
    // The loop above shows that the expected names exist; this equal count shows that no further
    // numeric global has such a name. The pattern wants a capital, then letters only, then an
    // underscore, as in KeyCode_Tab.
    EXPECT_EQ(count, "212");
}

TEST_F(EngineModuleTest, OpeningRegistersHelpersButNoMetatable) {
    // Joining the three type names lets one comparison cover all three helpers; a missing one
    // would put nil into the text.
    EXPECT_EQ(Eval("type(swig_type) .. type(swig_equals) .. type(swig_disown)"), "functionfunctionfunction");
    EXPECT_EQ(Eval("debug.getregistry().SWIG"), "nil");
    // Neither class of the events can be created by scripts.
    EXPECT_EQ(Eval("ILuaEvent"), "nil");
    EXPECT_EQ(Eval("out_param_bool"), "nil");
    // The last value follows from the numbering of the curves: nine families before Bounce use 36
    // numbers, and EaseOutIn is the fourth kind, giving 40.
    EXPECT_EQ(Eval("KeyCode_Seperator .. ' ' .. KeyCode_Home .. ' ' .. Interpolate_EaseOutInBounce"),
              "108 224 40");

    // Opens the module in a second, independent state and closes that state again; the first one
    // must still answer afterwards, so opening and closing elsewhere may not disturb it.
    lua_State* other = luaL_newstate();
    luaopen_nuvex(other);
    lua_getglobal(other, "KeyCode_SwipeRight");
    EXPECT_EQ(lua_tonumber(other, -1), 231);
    lua_close(other);
    EXPECT_EQ(Eval("KeyCode_SwipeRight"), "231");
}

// Records which of the four operations a script reached.
class RecordingEvent : public ILuaEvent {
public:
    // The two overloads record different labels, because the recorded types alone cannot tell an
    // omitted self from one passed as nil.
    void connect(LuaObjectRef function, LuaObjectRef self) override {
        Record("connect+self", function, self);
    }
    void connect(LuaObjectRef function) override { Record("connect", function, LuaObjectRef()); }
    void disconnect(LuaObjectRef function, LuaObjectRef self) override {
        Record("disconnect+self", function, self);
    }
    void disconnect(LuaObjectRef function) override { Record("disconnect", function, LuaObjectRef()); }

    std::vector<std::string> calls;

private:
    // An empty reference is reported as "no value", and so is one made from a script nil. The null
    // state is acceptable because lua_typename does not use its state argument.
    void Record(const char* what, const LuaObjectRef& function, const LuaObjectRef& self) {
        calls.push_back(std::string(what) + " " + lua_typename(nullptr, function.GetType()) + " " +
                        lua_typename(nullptr, self.GetType()));
    }
};

// The colon call passes the event as argument 1, so two arguments choose the plain form and three
// the form with self. An explicit nil still counts: connect(f, nil) reaches the self overload,
// while connect(f) does not.
TEST_F(EngineModuleTest, EventMethodsDispatchByArgumentCount) {
    RecordingEvent event;
    SetEvent("ev", &event);
    Ok("f = function() end");
    Ok("ev:connect(f)");
    Ok("ev:connect(f, {})");
    Ok("ev:connect(f, nil)");
    Ok("ev:connect(nil)");
    Ok("ev:disconnect(f)");
    Ok("ev:disconnect(f, ev)");
    EXPECT_EQ(event.calls, (std::vector<std::string>{
                               "connect function no value", "connect+self function table",
                               "connect+self function no value", "connect no value no value",
                               "disconnect function no value", "disconnect+self function userdata"}));

    EXPECT_EQ(Run("ev:connect()"), "No matching function for overloaded 'ILuaEvent_connect'");
    EXPECT_EQ(Run("ev:connect(f, 1, 2)"), "No matching function for overloaded 'ILuaEvent_connect'");
    EXPECT_EQ(Run("ev:disconnect()"), "No matching function for overloaded 'ILuaEvent_disconnect'");
    // Called with a dot, the first argument is whatever the script gives. The count fits an
    // overload here, so the failure is reported for the argument and not as a missing match.
    EXPECT_EQ(Run("ev.connect(5, f)"), "Invalid argument 1");
    EXPECT_EQ(Run("ev.connect({}, f, 1)"), "Invalid argument 1");
    // The count is still the six calls made before the failing ones, so a rejected call never
    // reached the native object.
    EXPECT_EQ(event.calls.size(), 6u);
}

TEST_F(EngineModuleTest, ScriptsConnectToNativeEvents) {
    corvane::event<void(int)> event;
    SetEvent("ev", &event);
    // The function plain is connected twice on purpose. One Fire(5) yields "plain5 owner5 ", so
    // the repeat adds no second call, handlers run in the order they were connected, and owner
    // arrives as the method's first argument.
    Ok("got = '' "
       "plain = function(n) got = got .. 'plain' .. n .. ' ' end "
       "owner = {name = 'owner'} "
       "method = function(self, n) got = got .. self.name .. n .. ' ' end "
       "ev:connect(plain) ev:connect(method, owner) ev:connect(plain)");
    event.Fire(5);
    EXPECT_EQ(Eval("got"), "plain5 owner5 ");
    // A single disconnect is enough despite the two connects, and it leaves the method bound to
    // owner in place.
    Ok("ev:disconnect(plain) got = ''");
    event.Fire(6);
    EXPECT_EQ(Eval("got"), "owner6 ");
    // The userdata is a borrowed view: collecting it leaves the event alone.
    Ok("ev = nil");
    Collect();
    Ok("got = ''");
    event.Fire(7);
    EXPECT_EQ(Eval("got"), "owner7 ");
}

// What a coroutine hands to native code outlives the coroutine: the values a
// collection holds and the handlers connected to its events are released and
// called on the main state once the coroutine has been collected.
TEST_F(EngineModuleTest, ValuesAndHandlersFromACoroutineOutliveIt) {
    // The first push_back happens before the handler is connected, so it does not count. The push
    // from the main state below is the only one that raises added, to 1.
    Ok("added = 0 "
       "co = coroutine.create(function() "
       "  local v = VectorNotifyLuaObject() v:push_back({}) "
       "  v.ItemsAdded:connect(function() added = added + 1 end) _G.keep = v end) "
       "assert(coroutine.resume(co)) co = nil");
    Collect();
    Ok("keep:push_back({})");
    EXPECT_EQ(Eval("added"), "1");
    // Dropping the collection releases the table it stores and the connected handler, both of
    // which were handed over by a coroutine that no longer exists.
    Ok("keep = nil");
    Collect();
}

// A script number outside an enumeration's values reaches the native call as
// it is (no undefined conversion): the layouts read only the parts of the
// alignment and options they know, and the scroll behaviour is stored as
// given.
TEST_F(EngineModuleTest, NumbersOutsideAnEnumerationCrossAsTheyAre) {
    // Going by the constants above, 64 and -7 are no ListAlignment value, and 3, -1 and 1000 are
    // no ListAlignmentOptions value. The check is only that no call raises an error.
    for (const char* call :
         {"SequentialLayout():JumpToIndex(1, 2, 3)", "SequentialLayout():JumpToIndex(0, 64, -1)",
          "TileLayout():JumpToIndex(0, 64, 3)", "PathLayout():JumpToIndex(2, -7, 1000)"})
        Ok(call);
    // ScrollBehavior has the constants 0 and 1, so reading 7 back shows that the number was
    // neither clamped nor rejected.
    Ok("t = TileLayout() t.ScrollBehavior = 7");
    EXPECT_EQ(Eval("t.ScrollBehavior"), "7");
}

TEST_F(EngineModuleTest, HandledFlagIsSetThroughTheOutParameter) {
    corvane::event<void(out_param<bool>)> event;
    SetEvent("ev", &event);
    // Each body is the whole handler. The value follows Lua truth, where only nil and false are
    // false, so 0 and the string both set the flag, and the empty body leaves it as the caller had
    // it.
    const std::pair<const char*, bool> cases[] = {
        {"h.value = 0", true},  // 0 is true in the script language
        {"h.value = nil", false},
        {"h.value = false", false},
        {"h:set(true) seen = h:get() and h.value", true},
        {"h:set('yes')", true},
        {"", false},
    };
    for (const auto& [body, expected] : cases) {
        // The previous handler is removed first so that only the current body runs. On the first
        // pass handler is still nil, so disconnect has to accept nil without raising.
        Ok(std::string("ev:disconnect(handler) handler = function(h) ") + body + " end ev:connect(handler)");
        bool handled = false;
        {
            // The flag is read only after this scope closes, when the out-parameter is gone and
            // the result rests in the caller's variable alone.
            out_param<bool> param(&handled);
            event.Fire(param);
        }
        EXPECT_EQ(handled, expected) << body;
    }
    EXPECT_EQ(Eval("seen"), "true");
}

TEST_F(EngineModuleTest, OutParameterKeptAfterItsCallIsHarmless) {
    corvane::event<void(out_param<bool>)> event;
    SetEvent("ev", &event);
    Ok("ev:connect(function(h) kept = h h.value = true end)");
    bool handled = false;
    {
        out_param<bool> param(&handled);
        event.Fire(param);
        EXPECT_EQ(Eval("swig_type(kept)"), "out_param<bool > *");
        // While the out-parameter is alive, a handle stored by the script still reads the caller's
        // variable, even though the handler has returned.
        EXPECT_EQ(Eval("kept.value"), "true");
    }
    EXPECT_TRUE(handled);
    // The scope has ended, so the handle no longer leads to the flag: writing and reading both
    // raise an error instead of touching a variable whose call is over.
    EXPECT_EQ(Run("kept.value = false"), "Invalid argument 1");
    EXPECT_EQ(Run("return kept:get()"), "Invalid argument 1");
    EXPECT_EQ(Run("return kept.get(5)"), "Invalid argument 1");
    // Here the argument is a live object of another class, which is refused with the same message
    // as a number or a stale handle.
    EXPECT_EQ(Run("return kept.set(ev, true)"), "Invalid argument 1");
    // The stale handle must also be collectable without reaching for the out-parameter that is
    // gone.
    Ok("kept = nil");
    Collect();
}

// Out-parameters of objects and of nodes: value is the caller's slot (a
// component written through it lands there), set copies another object or
// stores a node that the caller takes over, and a kept one raises afterwards.
TEST_F(EngineModuleTest, ObjectAndNodeOutParametersReachTheCallersSlot) {
    corvane::event<void(out_param<nuvex::Vector3>)> position;
    corvane::event<void(out_param<nuvex::RectFProperty>)> rect;
    corvane::event<void(out_param<nuvex::Node*>)> node;
    SetEvent("position", &position);
    SetEvent("rect", &rect);
    SetEvent("node", &node);
    // Only y is assigned, through p.value, so the change shows up natively only if value refers to
    // the caller's vector and not to a copy.
    Ok("position:connect(function(p) p.value.y = 7 keptPosition = p "
       "  positionClass = getmetatable(p)['.type'] end)");
    // The property o is local to the handler, so the caller's rectangle has to hold its own copy
    // once the script's object is collected.
    Ok("rect:connect(function(r) local o = RectFProperty() o:Set(RectF(1, 2, 3, 4)) r:set(o) keptRect = r end)");
    // The pcall keeps the deliberate type error inside the handler and saves its text in wrong.
    // The node stored just before must survive that failed set, as the slot is checked for null
    // later.
    Ok("node:connect(function(n) made = Node() n.value = made keptNode = n "
       "  slotType = swig_type(n:get()) "
       "  ok, wrong = pcall(n.set, n, Vector3()) end)");
    // Native coordinates are raw fixed-point numbers with 16 fraction bits, so the script's 7 is
    // compared as 7 << 16, which is 458752.
    nuvex::Vector3 v(1 << 16, 2 << 16, 3 << 16);
    nuvex::RectFProperty r;
    nuvex::Node* stored = nullptr;
    {
        out_param<nuvex::Vector3> p(&v);
        position.Fire(p);
        out_param<nuvex::RectFProperty> q(&r);
        rect.Fire(q);
        out_param<nuvex::Node*> n(&stored);
        node.Fire(n);
    }
    EXPECT_EQ(v, nuvex::Vector3(1 << 16, 7 << 16, 3 << 16));
    EXPECT_EQ(r.Get(), nuvex::RectF(corvane::fixed::FromRaw(1 << 16), corvane::fixed::FromRaw(2 << 16),
                                    corvane::fixed::FromRaw(3 << 16), corvane::fixed::FromRaw(4 << 16)));
    EXPECT_EQ(Eval("positionClass"), "out_paramVector3");
    EXPECT_EQ(Eval("slotType"), "nuvex::Node **");
    EXPECT_EQ(Eval("wrong"), "Error in out_paramNodep_set, expected a nuvex::Node * at argument number 2\n");
    // The node is the caller's now: the script's collection leaves it alone.
    ASSERT_NE(stored, nullptr);
    // Takes ownership before the script's handle is dropped, so the node is freed once, at the end
    // of the test. If the script still owned it, the collection below would free it first.
    const std::unique_ptr<nuvex::Node> taken(stored);
    Ok("made = nil");
    Collect();
    for (const char* kept : {"keptPosition", "keptRect", "keptNode"}) {
        EXPECT_EQ(Run(std::string("return ") + kept + ":get()"), "Invalid argument 1") << kept;
        EXPECT_EQ(Run(std::string(kept) + ".value = nil"), "Invalid argument 1") << kept;
    }
}

TEST_F(EngineModuleTest, PushFunctionGivesOrdinaryBorrowedObjects) {
    // A null object returns null but still pushes one value, nil, so the caller has to pop it like
    // any other result.
    EXPECT_EQ(SwigPushNewObject_nuvex(L, nullptr, nuvex::swig::g_pvLuaEventSwigType, 0), nullptr);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);

    corvane::event<void()> event;
    // The cast picks the ILuaEvent part of the event, whose address the type tag describes; the 0
    // marks the object as not owned by the script.
    const corvane::SwigScriptObject object{nuvex::swig::g_pvLuaEventSwigType, static_cast<ILuaEvent*>(&event),
                                           0};
    object.Push(L);
    lua_setglobal(L, "ev");
    EXPECT_EQ(Eval("swig_type(ev)"), "corvane::detail::ILuaEvent *");
    EXPECT_EQ(Eval("getmetatable(ev)['.type']"), "ILuaEvent");
    Ok("fired = 0 ev:connect(function() fired = fired + 1 end)");
    event.Fire();
    EXPECT_EQ(Eval("fired"), "1");
    Ok("ev = nil");
    Collect();
    // The handler still runs after the script's handle was collected, because the connection
    // belongs to the event and not to the handle.
    event.Fire();
    EXPECT_EQ(Eval("fired"), "2");

    EXPECT_EQ(Eval("swig_type(ev)"), "nil");
    // A default-made script object follows the same rule as a null pointer: it pushes exactly one
    // nil.
    corvane::SwigScriptObject{}.Push(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

}  // namespace
}  // namespace test
