// Script classes through the runtime: lazy member tables, lookup and
// assignment rules, argument errors, overloads, ownership and the helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nuvex/Debug.h"
#include "nuvex/swig/Runtime.h"
#include "support/ScriptTest.h"
#include "support/TestModules.h"

namespace test {
namespace {

// Opens both modules in one Lua state, so that the type records they share are merged. The base
// SetUp has to come first because it provides L.
class ClassTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_alpha(L);
        luaopen_beta(L);
    }
};

// Checks two stages of laziness. The first object of a class creates the metatable with its
// metamethods, and the first member lookup fills in the member tables.
TEST_F(ClassTest, OpeningCreatesNoMetatableAndMemberTablesComeOnFirstUse) {
    EXPECT_EQ(Eval("debug.getregistry().SWIG"), "nil");
    EXPECT_EQ(Eval("type(Shape)"), "function");
    EXPECT_EQ(Eval("Holder ~= nil and Alpha_Make ~= nil and Square ~= nil"), "true");

    Ok("s = Shape(2, 3)");
    Ok("mt = debug.getregistry().SWIG.Shape");
    EXPECT_EQ(Eval("getmetatable(s) == mt"), "true");
    EXPECT_EQ(Eval("mt['.type']"), "Shape");
    EXPECT_EQ(Eval("type(mt.__index) == 'function' and type(mt.__newindex) == 'function'"), "true");
    EXPECT_EQ(Eval("type(mt.__gc) == 'function' and type(mt.__eq) == 'function'"), "true");
    // Creating s and inspecting the metatable directly does not go through __index, so the member
    // tables are still missing here. The read of s.Width below is what builds them.
    EXPECT_EQ(Eval("mt['.get'] == nil and mt['.set'] == nil and mt['.fn'] == nil"), "true");
    // Other classes are not touched.
    EXPECT_EQ(Eval("debug.getregistry().SWIG.Circle"), "nil");

    EXPECT_EQ(Eval("s.Width"), "2");
    Ok("get, fn = mt['.get'], mt['.fn']");
    EXPECT_EQ(Eval("type(get) == 'table' and type(mt['.set']) == 'table' and type(fn) == 'table'"), "true");
    EXPECT_EQ(Eval("type(fn.Area) == 'function' and type(get.Width) == 'function'"), "true");

    // A second object of the class reuses the metatable and its tables.
    Ok("t = Shape(4, 5)");
    // The "and" yields the area only if the metatables match, so one string checks both: 4 * 5 =
    // 20.
    EXPECT_EQ(Eval("getmetatable(t) == mt and t:Area()"), "20");
    EXPECT_EQ(Eval("mt['.get'] == get and mt['.fn'] == fn"), "true");
}

TEST_F(ClassTest, LookupOrderAndInheritance) {
    Ok("s = Shape(2, 3) c = Circle(1) h = Holder()");
    // Attributes before methods of the same name.
    EXPECT_EQ(Eval("s.Tag"), "attribute");
    EXPECT_EQ(Eval("s:Area()"), "6");
    // The derived class's method wins; base attributes and methods are found.
    EXPECT_EQ(Eval("c:Describe()"), "circle");
    // Describe is not virtual. Which version runs is decided by the script class on which the name
    // is found, not by C++ dispatch.
    EXPECT_EQ(Eval("s:Describe()"), "shape");
    EXPECT_EQ(Eval("c.Width .. 'x' .. c.Height .. ' r' .. c.Radius"), "2x2 r1");
    // A Circle passes twice its radius to Shape as width and height, so radius 1 gives 2 * 2 = 4.
    EXPECT_EQ(Eval("c:Area()"), "4");
    // Members first, then the class's "__getitem"; "__" methods act as
    // metamethods once the member tables are built.
    EXPECT_EQ(Eval("h.anything"), "item:anything");
    EXPECT_EQ(Eval("swig_type(h.part)"), "test::Shape *|Shape *");
    EXPECT_EQ(Eval("type(getmetatable(h).__getitem)"), "function");
    // Holder has no member of this name, so the assignment ends in SetItem, which records key and
    // value for the next line.
    Ok("h.somewhere = 12");
    EXPECT_EQ(Eval("h.lastKey .. '=' .. h.lastValue"), "somewhere=12");
    // Unknown names read as nil.
    EXPECT_EQ(Eval("s.Nothing"), "nil");
    EXPECT_EQ(Eval("c.Nothing"), "nil");
}

TEST_F(ClassTest, AssignmentRules) {
    Ok("s = Shape(2, 3)");
    Ok("s.Width = 10");
    EXPECT_EQ(Eval("s:GetWidth()"), "10");
    EXPECT_EQ(Run("s.Kind = 3"), "Attempt to set immutable variable: Kind");
    EXPECT_EQ(Eval("s.Kind"), "7");
    // The setter table has an entry for a read-only attribute too. Called directly it raises its
    // own message, which differs from the one that plain assignment gives.
    EXPECT_EQ(Run("getmetatable(s)['.set'].Kind(s, 1)"), "This variable is immutable");
    // A name the class does not have: an error whose value is nil.
    EXPECT_EQ(Run("s.Nothing = 1"), "<nil>");
    EXPECT_EQ(Run("Circle(2).Radius = 1"), "Attempt to set immutable variable: Radius");
}

// Runs each snippet and compares its error text, where an empty string means no error. Positions
// count the object before the colon as argument 1, so in h:Combine(s, 1, 5) the 5 is argument 4.
// Combine takes its first shape by pointer, which may be nil, and its last by reference, which may
// not. Alpha_Area(h) fails although h begins with a Shape, because the type decides and not the
// address. Describe of Circle refuses s because a base object does not convert to a derived class.
TEST_F(ClassTest, InvalidArgumentNamesThePositionAndNilIsNotAbsent) {
    Ok("s = Shape(2, 3) h = Holder() t = Alpha_Token()");
    struct Case {
        const char* code;
        const char* error;
    };
    const Case cases[] = {
        {"return Alpha_Area(nil)", ""},  // nil gives the native call a null pointer
        {"assert(Alpha_Area(nil) == -1)", ""},
        {"return Alpha_Area()", "Invalid argument 1"},
        {"return Alpha_Area(5)", "Invalid argument 1"},
        {"return Alpha_Area(t)", "Invalid argument 1"},
        {"return Alpha_Area(io.stdout)", "Invalid argument 1"},
        {"return Alpha_Area(h)", "Invalid argument 1"},
        {"assert(h:Combine(nil, 1, s) == 7)", ""},
        {"return h:Combine(s, 1, 5)", "Invalid argument 4"},
        {"return h:Combine(s, 1)", "Invalid argument 4"},
        {"return h:Combine(s, 1, nil)", "Invalid argument 4"},
        {"return h:Combine(h, 1, s)", "Invalid argument 2"},
        {"return s.Area(5)", "Invalid argument 1"},
        {"return s.Area(nil)", "Invalid argument 1"},
        {"return s.Area()", "Invalid argument 1"},
        {"return Circle(1).Describe(s)", "Invalid argument 1"},
        {"return Alpha_MustGet(1, h)",
         "Error in Alpha_MustGet, expected a test::Shape *|Shape * at argument number 2\n"},
        {"assert(Alpha_MustGet(1, s))", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.error) << c.code;
}

// Overloads are first narrowed by the number of arguments, then tried by type. A count that no
// overload has gives the "No matching function" error.
TEST_F(ClassTest, OverloadsDispatchByCountThenByArguments) {
    EXPECT_EQ(Eval("Shape():Area()"), "0");
    EXPECT_EQ(Eval("Shape(2, 5):Area()"), "10");
    EXPECT_EQ(Run("Shape(1)"), "No matching function for overloaded 'new_Shape'");
    EXPECT_EQ(Run("Shape(1, 2, 3)"), "No matching function for overloaded 'new_Shape'");
    Ok("s = Shape(1, 1)");
    Ok("s:Grow(2)");
    EXPECT_EQ(Eval("s.Width"), "3");
    Ok("s:Grow(Shape(10, 20))");
    // Width and height were both 3 after Grow(2), so adding the 10 by 20 shape gives 13 and 23.
    EXPECT_EQ(Eval("s.Width .. 'x' .. s.Height"), "13x23");
    EXPECT_EQ(Run("s:Grow()"), "No matching function for overloaded 'Shape_Grow'");
    // The last overload of a count takes what the others refuse.
    EXPECT_EQ(Run("s:Grow('7')"), "");
    // The string was converted to the number 7, and 13 + 7 = 20.
    EXPECT_EQ(Eval("s.Width"), "20");
}

// Two kinds of equality are at work: swig_equals compares addresses, while the == operator also
// needs the classes to agree.
TEST_F(ClassTest, HelperGlobals) {
    Ok("s = Shape(1, 2) h = Holder() c = Circle(2)");
    EXPECT_EQ(Eval("swig_type(5)"), "number");
    EXPECT_EQ(Eval("swig_type(nil)"), "nil");
    EXPECT_EQ(Eval("swig_type({})"), "table");
    EXPECT_EQ(Eval("swig_type(s)"), "test::Shape *|Shape *");
    EXPECT_EQ(Eval("swig_type(c)"), "test::Circle *");
    EXPECT_EQ(Eval("swig_type(Alpha_Token())"), "test::Token *");
    EXPECT_EQ(Eval("swig_type(io.stdout)"), "userdata (unknown type)");

    // The holder and its first member share an address but not a class.
    EXPECT_EQ(Eval("swig_equals(h, h.part)"), "true");
    EXPECT_EQ(Eval("h == h.part"), "false");
    EXPECT_EQ(Eval("swig_equals(s, h)"), "false");
    // With an argument that is no native object, swig_equals returns no value at all rather than
    // false, so the test counts results.
    EXPECT_EQ(Eval("select('#', swig_equals(s, 1))"), "0");
    // Two pushes of one object of one class compare equal with the operator.
    EXPECT_EQ(Eval("Alpha_Shared() == Alpha_Shared()"), "true");
    // Each push makes a new userdata, so raw equality fails even for the same native object.
    EXPECT_EQ(Eval("rawequal(Alpha_Shared(), Alpha_Shared())"), "false");
    // The Shape part of a circle lies elsewhere in the object.
    EXPECT_EQ(Eval("swig_equals(c, Alpha_AsShape(c))"), "false");
    // Circle(2) is a 4 by 4 shape. The area comes out right only if the cast moved the pointer
    // past the Spoke part.
    EXPECT_EQ(Eval("Alpha_AsShape(c):Area()"), "16");
}

TEST_F(ClassTest, OwnershipFollowsCreationAndDisown) {
    // Makes sure that the shared shape exists before the count is taken, so that its creation
    // cannot shift the numbers below.
    SharedShape();
    const int before = Live().shapesAlive;
    Ok("a = Shape(1, 1) b = Alpha_Make(2, 2) c = Alpha_Copy(Alpha_Shared()) d = Alpha_Shared()");
    // Three new shapes belong to the script: a, b and the copy c. The fourth, d, refers to the
    // shared shape and adds none.
    EXPECT_EQ(Live().shapesAlive, before + 3);
    Ok("a, b, c, d = nil, nil, nil, nil");
    Collect();
    EXPECT_EQ(Live().shapesAlive, before);

    // A disowned object outlives its userdata; native code deletes it later.
    Ok("e = Shape(1, 1) swig_disown(e)");
    lua_getglobal(L, "e");
    auto* block = nuvex::swig::ToUserdata(L, -1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->own, 0);
    auto* shape = static_cast<Shape*>(block->ptr);
    // The pop matters: a userdata left on the stack would stay reachable and not be collected, and
    // the check below would prove nothing.
    lua_pop(L, 1);
    Ok("e = nil");
    Collect();
    EXPECT_EQ(Live().shapesAlive, before + 1);
    // With own at 0 the collector left the object alone, so the test has to delete it.
    delete shape;
}

// Ownership may pass to native code only when the call is really made. Otherwise nobody would
// delete the object. Each Holder contains a Shape, so a living holder also counts as one shape.
TEST_F(ClassTest, DisownHappensOnlyAfterASuccessfulConversion) {
    const int shapes = Live().shapesAlive;
    const int holders = Live().holdersAlive;
    Ok("h = Holder() other = Holder()");
    // The holder is no Shape: the conversion fails and other stays owned.
    EXPECT_EQ(Run("h:Take(other)"), "Invalid argument 2");
    Ok("other = nil");
    Collect();
    // Only h is left. Had the failed call disowned other, its holder would have leaked and the
    // count would be two higher than at the start.
    EXPECT_EQ(Live().holdersAlive, holders + 1);

    // Nor does it pass when a later argument fails and the call is not made.
    Ok("lost = Shape(1, 1)");
    EXPECT_EQ(Run("h:TakeBeside(lost, 5)"), "Invalid argument 3");
    Ok("lost = nil");
    Collect();
    EXPECT_EQ(Live().shapesAlive, shapes + 1);  // h.part

    // A shape that converts passes to the holder, which deletes it.
    Ok("s = Shape(1, 1) h:Take(s) s = nil");
    Collect();
    EXPECT_EQ(Live().shapesAlive, shapes + 2);  // h.part and the taken shape
    Ok("h = nil");
    Collect();
    EXPECT_EQ(Live().shapesAlive, shapes);
    EXPECT_EQ(Live().holdersAlive, holders);
}

// A member pushed from an object points into that object's memory, so its userdata must hold on to
// the owner. Here p is the last thing that keeps the holder from being collected.
TEST_F(ClassTest, DependentKeepsItsOwnerAlive) {
    const int holders = Live().holdersAlive;
    Ok("h = Holder() p = h.part p.Width = 4 h = nil");
    Collect();
    EXPECT_EQ(Live().holdersAlive, holders + 1);
    EXPECT_EQ(Eval("p.Width"), "4");
    Ok("p = nil");
    Collect();
    EXPECT_EQ(Live().holdersAlive, holders);

    // Assigning an object member copies it in.
    Ok("h = Holder() h.part = Shape(3, 3)");
    // The temporary 3 by 3 shape stays a separate object, and the holder's part takes on its
    // values: 3 * 3 = 9.
    EXPECT_EQ(Eval("h.part:Area()"), "9");
    EXPECT_EQ(Run("h.part = 5"), "Invalid argument 2");
}

// The script holds one reference, which collecting the userdata gives back through the release
// callback. The second Collect shows that it is not given back twice.
TEST_F(ClassTest, ReleaseCallbackRunsOnce) {
    const int destroyed = Live().countedDestroyed;
    Ok("k = Alpha_MakeCounted()");
    Ok("k = nil");
    Collect();
    Collect();
    EXPECT_EQ(Live().countedDestroyed, destroyed + 1);

    // A reference held by native code outlives the script's.
    Ok("k = Alpha_MakeCounted()");
    lua_getglobal(L, "k");
    auto* counter = static_cast<Counter*>(nuvex::swig::ToUserdata(L, -1)->ptr);
    lua_pop(L, 1);
    // Now two references exist. Collection drops the script's, and the Release below drops the
    // last one, returns 0 and destroys the counter.
    counter->AddRef();
    Ok("k = nil");
    Collect();
    EXPECT_EQ(Live().countedDestroyed, destroyed + 1);
    EXPECT_EQ(counter->Release(), 0);
    EXPECT_EQ(Live().countedDestroyed, destroyed + 2);
}

// C++ exceptions must not cross the Lua C API, so the runtime turns them into script errors. The
// Tracked counts show that the failing call's locals were destroyed on the way.
TEST_F(ClassTest, NativeExceptionsBecomeScriptErrorsAfterUnwinding) {
    Ok("h = Holder()");
    const int tracked = Live().trackedDestroyed;
    EXPECT_EQ(Run("h:Explode()"), "native failure");
    EXPECT_EQ(Live().trackedDestroyed, tracked + 2);
    EXPECT_EQ(Run("Alpha_ThrowNonStandard()"), "unknown native exception");
    // The script runtime's own errors pass through the funnel untouched.
    EXPECT_EQ(Run("Alpha_RaiseScriptError()"), "[string \"test\"]:1: raised by the script runtime 5");
    EXPECT_EQ(Live().trackedDestroyed, tracked + 3);
    // The state goes on working.
    EXPECT_EQ(Eval("select(2, pcall(h.Explode, h))"), "native failure");
    EXPECT_EQ(Eval("Shape(2, 2):Area()"), "4");
}

// Integers are floored and results are held within the 16.16 range: 2.75 becomes 2 and gives 4,
// -2.5 becomes -3 and gives -6, and twice -20000 stops at -32768. A fixed value keeps steps as
// small as 1 / 65536. Eval needs an expression, so cases that assign first are wrapped in a
// function called on the spot. The label with decimal escapes is UTF-8 and must survive the trip
// through the 16-bit string and back.
TEST_F(ClassTest, NumbersFollowTheFixedPointRule) {
    Ok("s = Shape()");
    const std::pair<const char*, const char*> cases[] = {
        {"Alpha_Twice(3)", "6"},
        {"Alpha_Twice(2.75)", "4"},  // whole numbers round towards minus infinity
        {"Alpha_Twice(-2.5)", "-6"},
        {"Alpha_Twice('4')", "8"},
        {"Alpha_Twice({})", "0"},
        {"Alpha_Big()", "32767"},  // 40000 does not fit in 16.16: the nearest that does
        {"Alpha_Twice(-20000)", "-32768"},
        {"Alpha_Twice(16383.5)", "32766"},
        {"Alpha_NextColor(3)", "1"},
        {"(function() s.Scale = 2.25 return s.Scale end)()", "2.25"},
        {"(function() s.Scale = 1 / 65536 return s.Scale * 65536 end)()", "1"},
        {"(function() s.Ratio = 0.5 return s.Ratio end)()", "0.5"},
        {"(function() s.Ratio = -3.25 return s.Ratio end)()", "-3.25"},
        {"(function() s.Width = -1 return s.Width end)()", "-1"},
        {"(function() s.Label = 'h\\195\\169llo \\228\\184\\173' return s.Label end)()",
         "h\xc3\xa9llo \xe4\xb8\xad"},
        {"(function() s.Label = 12 return s.Label end)()", "12"},
        {"(function() s.Label = {} return s.Label end)()", ""},
    };
    for (const auto& [expression, value] : cases) EXPECT_EQ(Eval(expression), value) << expression;
}

TEST_F(ClassTest, ConstantsOfEveryKind) {
    EXPECT_EQ(Eval("ALPHA_INT"), "40");
    EXPECT_EQ(Eval("ALPHA_FLOAT"), "1.5");
    EXPECT_EQ(Eval("ALPHA_STRING"), "wide \xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(Eval("ALPHA_CHAR"), "A");
    EXPECT_EQ(Eval("swig_type(ALPHA_POINTER)"), "test::Token *");
    EXPECT_EQ(Eval("swig_equals(ALPHA_POINTER, Alpha_Token())"), "true");
    EXPECT_EQ(Eval("swig_type(ALPHA_BINARY)"), "test::Token *");
    lua_getglobal(L, "ALPHA_BINARY");
    auto* packed = nuvex::swig::ToUserdata(L, -1);
    ASSERT_NE(packed, nullptr);
    // The script does not own the packed bytes as a native object, so no destructor may run on
    // them.
    EXPECT_EQ(packed->own, 0);
    const auto* bytes = static_cast<const unsigned char*>(packed->ptr);
    EXPECT_EQ(bytes[0] + bytes[1] + bytes[2] + bytes[3], 10);
    lua_pop(L, 1);
}

// Blob keeps its own type name but borrows Shape's metatable, so Shape's members work on it. Token
// has no equivalent type with a class and gets no metatable.
TEST_F(ClassTest, TypesWithoutClassTakeTheClassOfTheirEquivalentType) {
    EXPECT_EQ(Eval("swig_type(Alpha_Blob())"), "test::Blob *");
    EXPECT_EQ(Eval("getmetatable(Alpha_Blob())['.type']"), "Shape");
    EXPECT_EQ(Eval("Alpha_Area(Alpha_Blob())"), "0");
    EXPECT_EQ(Eval("getmetatable(Alpha_Token())"), "nil");
}

// The helper takes the owner from index 1 of the running call, so it is tried inside a C function
// whose first argument is a plain integer. It must raise a Lua error, which the protected call
// catches.
TEST_F(ClassTest, DependentPushNeedsAnObjectAtIndexOne) {
    lua_settop(L, 0);
    lua_pushinteger(L, 1);
    lua_pushcfunction(L, [](lua_State* S) -> int {
        SWIG_Lua_NewDepPointerObj(S, &SharedShape(), AlphaShapeType());
        return 1;
    });
    // The argument was pushed before the function, but lua_pcall expects the function below its
    // arguments.
    lua_insert(L, 1);
    ASSERT_NE(lua_pcall(L, 1, 0, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "SWIG_Lua_NewDepPointerObj: invalid object at index 1");
    lua_settop(L, 0);
}

// The trace handler is a plain function without access to the fixture, so the texts are kept in a
// static list. It outlives a test, which is why the test clears it first.
std::vector<std::u16string>& Traces() {
    static std::vector<std::u16string> traces;
    return traces;
}

void KeepTrace(const char16_t* text) {
    Traces().emplace_back(text);
}

// Calls two metamethods by hand with values that are not userdata. Each must trace one failed
// assertion and return without a Lua error.
TEST_F(ClassTest, BrokenAssumptionsAreTracedAndTheRuntimeCarriesOn) {
    nuvex::Debug::OnTrace.Connect(&KeepTrace);
    Traces().clear();
    Ok("s = Shape(1, 2) mt = getmetatable(s)");
    EXPECT_EQ(Eval("select('#', mt.__index(5, 'Width'))"), "0");
    Ok("mt.__gc({})");
    // Disconnected before the ASSERT below, which would leave the test early and keep the handler
    // attached for later tests.
    nuvex::Debug::OnTrace.Disconnect(&KeepTrace);
    ASSERT_EQ(Traces().size(), 2u);
    const std::u16string expected =
        u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - lua_isuserdata(L,1) in nuvexluabindings";
    // Compares the start of the text only, so whatever follows the module name does not matter.
    EXPECT_EQ(Traces()[0].substr(0, expected.size()), expected);
    EXPECT_EQ(Traces()[1].substr(0, expected.size()), expected);
    EXPECT_EQ(Eval("s.Width"), "1");
}

}  // namespace
}  // namespace test
