// The property script classes: constructors, values and components, change
// announcements, the Interpolate forms chosen by argument count, and a node's
// property animated by a script over the movie's frames.
#include <gtest/gtest.h>

#include <string>

#include "corvane/Rect.h"
#include "corvane/Vector3.h"
#include "nuvex/Property.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/Runtime.h"
#include "support/LoadedMovie.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

using corvane::fixed;

// The value 1 in 16.16 fixed point, so that expected raw values can be written as multiples or
// fractions of it.
constexpr int32_t kOne = 0x10000;

// Evaluates any script expression and returns the C++ object behind the result. The expression is
// stored in the global __native, which keeps a temporary result alive until the next call
// overwrites it. T must match the real class, because the cast is unchecked.
template <class T>
T* NativeOf(lua_State* L, const std::string& expression) {
    const std::string code = "__native = " + expression;
    // On an error Lua leaves the message on the stack. It is reported as a test failure and
    // popped, and the caller gets null.
    if (luaL_dostring(L, code.c_str()) != 0) {
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return nullptr;
    }
    lua_getglobal(L, "__native");
    swig_lua_userdata* block = nuvex::swig::ToUserdata(L, -1);
    lua_pop(L, 1);
    return block ? static_cast<T*>(block->ptr) : nullptr;
}

// Counts the change announcements of a property.
template <class P>
struct ChangeCounter {
    // The handler is static and so is the count, which means that all counters for one property
    // type share it. Making a new counter starts the count again from zero, so use one at a time
    // for each type.
    explicit ChangeCounter(P* property) {
        s_count = 0;
        property->GetChangeEvent().Connect(&Count);
    }
    static void Count(typename P::ValueType) { ++s_count; }
    static inline int s_count = 0;
};

// A script state with the engine's classes but no movie, for tests that need no frames to pass.
class PropertyBindings : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_nuvex(L);
    }
};

TEST_F(PropertyBindings, ConstructorsTakeAValueOrCopyAProperty) {
    // Copying takes the value and not the link: after g is set to 1 below, f must still hold 2.5.
    Ok("f = FixedProperty(); f.value = 2.5; g = FixedProperty(f)");
    EXPECT_EQ(Eval("f.value .. ' ' .. g:Get()"), "2.5 2.5");
    Ok("g:Set(1)");
    EXPECT_EQ(Eval("f.value"), "2.5");

    Ok("r = RectFProperty(RectF(1, 2, 3, 4)); r2 = RectFProperty(r); r0 = RectFProperty()");
    EXPECT_EQ(Eval("r.x .. r.y .. r.width .. r.height .. ' ' .. r2.height .. ' ' .. r0.width"), "1234 4 0");
    Ok("v2 = Vector2Property(Vector2(5, 6)); v3 = Vector3Property(Vector3(7, 8, 9)); v3c = "
       "Vector3Property(v3)");
    EXPECT_EQ(Eval("v2.x .. v2.y .. ' ' .. v3.x .. v3.y .. v3.z .. ' ' .. v3c.z"), "56 789 9");
    EXPECT_EQ(Eval("Vector3Property().x .. Vector2Property().y"), "00");
    // The arguments of Size and FilepathProperty are accepted and ignored, so the width is 0 and
    // the path is empty. The script class Size makes a SizeProperty.
    EXPECT_EQ(Eval("swig_type(Size(1, 2)) .. ' ' .. Size(1, 2).width"), "nuvex::SizeProperty * 0");
    EXPECT_EQ(Eval("'[' .. FilepathProperty('ignored').value .. ']'"), "[]");

    // The argument count is checked before the types. One argument selects a constructor, which
    // then rejects a wrong kind as argument 1, while two arguments match no constructor and give
    // the overload message.
    struct Case {
        const char* call;
        const char* error;
    };
    const Case cases[] = {
        {"FixedProperty(5)", "Invalid argument 1"},  // scripts cannot make a fixed userdata
        {"FixedProperty(nil)", "Invalid argument 1"},
        {"FixedProperty(RectFProperty())", "Invalid argument 1"},
        {"Vector3Property(Vector2(1, 2))", "Invalid argument 1"},
        {"FixedProperty(1, 2)", "No matching function for overloaded 'new_FixedProperty'"},
        {"RectFProperty(1, 2)", "No matching function for overloaded 'new_RectFProperty'"},
        {"Vector2Property(1, 2)", "No matching function for overloaded 'new_Vector2Property'"},
        {"Vector3Property(1, 2)", "No matching function for overloaded 'new_Vector3Property'"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(std::string("x = ") + c.call), c.error) << c.call;
}

TEST_F(PropertyBindings, ValuesAreCopiesAndComponentsAreRawNumbers) {
    // v.value hands out a new Vector3, so changing copy.x to 10 must leave v.x at 1.
    Ok("v = Vector3Property(Vector3(1, 2, 3)); copy = v.value; copy.x = 10");
    EXPECT_EQ(Eval("v.x .. ' ' .. copy.x .. ' ' .. swig_type(copy)"), "1 10 nuvex::Vector3 *");
    // Sets y and z singly and then the whole vector built from their getters, so a getter that
    // lost precision would show in the raw check. The expected raw parts are 4, 0.5 and -1.25
    // times 0x10000.
    Ok("v:SetY(0.5); v.z = -1.25; v.value = Vector3(4, v:GetY(), v:GetZ())");
    const auto* v = NativeOf<nuvex::Vector3Property>(L, "v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Get(), nuvex::Vector3(4 * kOne, kOne / 2, -5 * kOne / 4));

    // set stores all four parts, then width and height are replaced one by one, so 1, 2, 3, 4 ends
    // as 1, 2, 7, 8.
    Ok("r = RectFProperty(); r:set(1, 2, 3, 4); r:SetWidth(7); r.height = 8");
    EXPECT_EQ(Eval("r:GetXFixed() .. r:GetYFixed() .. r:GetWidthFixed() .. r:GetHeightFixed()"), "1278");
    EXPECT_EQ(Eval("swig_type(r:Get()) .. ' ' .. r:Get().width"), "nuvex::RectF * 7");

    // The height is 256 plus 1/65536, one step of the fixed format. That needs 25 significant bits
    // and a float has 24, so it rounds to 256.
    Ok("s = Size(); s.width = 2.5; s:SetHeightFloat(256.0000152587890625)");
    // A size component passes through one float: 2.5 survives, 24 bits do.
    EXPECT_EQ(Eval("s.width .. ' ' .. s:GetWidthFloat() .. ' ' .. s.height"), "2.5 2.5 256");

    Ok("p = FilepathProperty(); p:Set('\\\\ui\\\\a.png')");
    EXPECT_EQ(Eval("p.value .. ' ' .. p:Get()"), "\\ui\\a.png \\ui\\a.png");

    // A plain Vector3 is not accepted where the property is expected. Unlike a node's property
    // attribute, value also rejects nil.
    EXPECT_EQ(Run("v.GetX(Vector3(1, 2, 3))"), "Invalid argument 1");
    EXPECT_EQ(Run("v.value = RectF()"), "Invalid argument 2");
    EXPECT_EQ(Run("v.value = nil"), "Invalid argument 2");
}

TEST_F(PropertyBindings, ScriptSettersAnnounceEveryValueEvenAnUnchangedOne) {
    // New properties already hold zero or an empty path, so none of the assignments below changes
    // a value and each count comes from the setter alone.
    Ok("f = FixedProperty(); v = Vector3Property(); r = RectFProperty(); s = Size(); p = FilepathProperty()");
    ChangeCounter<nuvex::FixedProperty> fixedChanges(NativeOf<nuvex::FixedProperty>(L, "f"));
    Ok("f:Set(0); f.value = 0");
    EXPECT_EQ(fixedChanges.s_count, 2);

    ChangeCounter<nuvex::Vector3Property> vectorChanges(NativeOf<nuvex::Vector3Property>(L, "v"));
    // Setting a single component announces just as setting the whole vector does, which makes
    // three.
    Ok("v.x = 0; v:SetZ(0); v.value = Vector3()");
    EXPECT_EQ(vectorChanges.s_count, 3);

    ChangeCounter<nuvex::RectFProperty> rectChanges(NativeOf<nuvex::RectFProperty>(L, "r"));
    // The four parts are stored as one value, so there is one announcement and not four.
    Ok("r:set(1, 2, 3, 4)");
    EXPECT_EQ(rectChanges.s_count, 1);

    ChangeCounter<nuvex::SizeProperty> sizeChanges(NativeOf<nuvex::SizeProperty>(L, "s"));
    Ok("s.width = 0; s:SetHeightFloat(0)");
    EXPECT_EQ(sizeChanges.s_count, 2);

    ChangeCounter<nuvex::FilepathProperty> pathChanges(NativeOf<nuvex::FilepathProperty>(L, "p"));
    Ok("p:Set(''); p.value = ''");
    EXPECT_EQ(pathChanges.s_count, 2);
}

// The Interpolate forms, read back from the interpolation each call sets up on
// a node's own properties.
TEST_F(PropertyBindings, InterpolateFormsAreChosenByArgumentCountAndKind) {
    // The properties are taken from a group because one that belongs to no asset cannot be
    // interpolated. The globals g, o and pos keep the objects behind the native pointers below
    // alive.
    Ok("g = Group(); o = g.Opacity; pos = g.Position; f = function() end");
    auto* opacity = NativeOf<nuvex::FixedProperty>(L, "o");
    auto* position = NativeOf<nuvex::Vector3Property>(L, "pos");
    ASSERT_NE(opacity, nullptr);
    ASSERT_NE(position, nullptr);

    // With four arguments after the property there is no start value. With five, a number in fifth
    // place means a start value is given, while a function or nil there is the callback. With six,
    // a function in sixth place is the callback of the form with a start value, and anything else
    // is the callback's argument. LUA_TNONE marks a part the form does not have.
    struct FixedCase {
        const char* call;
        int from, to, duration, delay, curve;
        int callbackType, argumentType;
    };
    // The opacity is 100 throughout: the forms without a start value start there.
    const FixedCase fixedCases[] = {
        {"o:Interpolate(10, 5, 2, Interpolate_EaseInQuad)", 100, 10, 5, 2, 1, LUA_TNONE, LUA_TNONE},
        {"o:Interpolate(10, 5, 2, 3, nil)", 100, 10, 5, 2, 3, LUA_TNONE, LUA_TNONE},
        {"o:Interpolate(10, 5, 2, 3, f)", 100, 10, 5, 2, 3, LUA_TFUNCTION, LUA_TNONE},
        {"o:Interpolate(1, 10, 5, 2, 3)", 1, 10, 5, 2, 3, LUA_TNONE, LUA_TNONE},
        {"o:Interpolate(10, 5, 2, 3, f, {})", 100, 10, 5, 2, 3, LUA_TFUNCTION, LUA_TTABLE},
        {"o:Interpolate(1, 10, 5, 2, 3, f)", 1, 10, 5, 2, 3, LUA_TFUNCTION, LUA_TNONE},
        // A C function seventh is the callback of the form with a start value.
        {"o:Interpolate(1, 10, 5, 2, f, print)", 1, 10, 5, 2, 0, LUA_TFUNCTION, LUA_TNONE},
        {"o:Interpolate(1, 10, 5, 2, 3, f, 'x')", 1, 10, 5, 2, 3, LUA_TFUNCTION, LUA_TSTRING},
    };
    // No frame passes between the calls, so the opacity stays at 100 and every row without a start
    // value begins there. Each call replaces the interpolation of the row before, so its result is
    // read at once.
    for (const FixedCase& c : fixedCases) {
        Ok(c.call);
        const auto* run = opacity->GetInterpolation();
        ASSERT_NE(run, nullptr) << c.call;
        EXPECT_EQ(run->from.Raw(), c.from * kOne) << c.call;
        EXPECT_EQ(run->to.Raw(), c.to * kOne) << c.call;
        EXPECT_EQ(run->duration, c.duration) << c.call;
        EXPECT_EQ(run->delay, c.delay) << c.call;
        // In the row that passes f where the curve belongs, the function is no number and reads as
        // curve 0.
        EXPECT_EQ(run->curve, c.curve) << c.call;
        EXPECT_EQ(run->callback.GetType(), c.callbackType) << c.call;
        EXPECT_EQ(run->argument.GetType(), c.argumentType) << c.call;
    }

    // The same choice of forms with vectors for start and target. Only x is compared, and delay
    // and curve are left out.
    struct VectorCase {
        const char* call;
        int fromX, toX, duration;
        int callbackType, argumentType;
    };
    // The current x of 9 differs from both a and b, so the start value found below tells which
    // form was chosen.
    Ok("pos.x = 9; a, b = Vector3(1, 0, 0), Vector3(2, 0, 0)");
    const VectorCase vectorCases[] = {
        {"pos:Interpolate(b, 4, 0, 0)", 9, 2, 4, LUA_TNONE, LUA_TNONE},
        {"pos:Interpolate(a, b, 4, 0, 0)", 1, 2, 4, LUA_TNONE, LUA_TNONE},
        {"pos:Interpolate(b, 4, 0, 0, f)", 9, 2, 4, LUA_TFUNCTION, LUA_TNONE},
        {"pos:Interpolate(a, b, 4, 0, 0, f)", 1, 2, 4, LUA_TFUNCTION, LUA_TNONE},
        // A table seventh is no callback: the form without a start value,
        // whose callback is the sixth argument and its argument the seventh.
        {"pos:Interpolate(b, a, 4, 0, 0, {})", 9, 2, 0, LUA_TNUMBER, LUA_TTABLE},
        {"pos:Interpolate(a, b, 4, 0, 0, f, 1)", 1, 2, 4, LUA_TFUNCTION, LUA_TNUMBER},
    };
    for (const VectorCase& c : vectorCases) {
        Ok(c.call);
        const auto* run = position->GetInterpolation();
        ASSERT_NE(run, nullptr) << c.call;
        EXPECT_EQ(run->from.GetX().Raw(), c.fromX * kOne) << c.call;
        EXPECT_EQ(run->to.GetX().Raw(), c.toX * kOne) << c.call;
        // In the row ending in a table, b is the target and a lands in the duration's place, where
        // a vector reads as 0. The last 0 before the table is then stored as the callback, hence
        // the type number.
        EXPECT_EQ(run->duration, c.duration) << c.call;
        EXPECT_EQ(run->callback.GetType(), c.callbackType) << c.call;
        EXPECT_EQ(run->argument.GetType(), c.argumentType) << c.call;
    }

    // Three kinds of failure: a count that matches no form, a wrong type inside a chosen form, and
    // correct arguments on a property without an asset. Argument numbers count the property as 1,
    // so a bad start vector is 2 and a bad target after a good start is 3.
    struct ErrorCase {
        const char* call;
        const char* error;
    };
    const ErrorCase errors[] = {
        {"o:Interpolate(1, 2, 3)", "No matching function for overloaded 'FixedProperty_Interpolate'"},
        {"o:Interpolate(1, 2, 3, 4, 5, f, 6, 7)",
         "No matching function for overloaded 'FixedProperty_Interpolate'"},
        {"pos:Interpolate(b, 1, 2)", "No matching function for overloaded 'Vector3Property_Interpolate'"},
        {"RectFProperty().Interpolate(1, 2)",
         "No matching function for overloaded 'RectFProperty_Interpolate'"},
        {"Vector2Property().Interpolate(1)",
         "No matching function for overloaded 'Vector2Property_Interpolate'"},
        {"pos:Interpolate(5, 1, 2, 3)", "Invalid argument 2"},
        {"pos:Interpolate(5, b, 1, 2, 3, f, 0)", "Invalid argument 2"},
        {"pos:Interpolate(a, 5, 1, 2, 3, f, 0)", "Invalid argument 3"},
        {"o.Interpolate(pos, 1, 2, 3, 4)", "Invalid argument 1"},
        {"FixedProperty():Interpolate(1, 2, 3, 4)", "Interpolate of a property that belongs to no asset"},
        {"Vector3Property():Interpolate(a, 2, 3, 4)", "Interpolate of a property that belongs to no asset"},
    };
    for (const ErrorCase& c : errors) EXPECT_EQ(Run(c.call), c.error) << c.call;

    // Clearing twice, or clearing a free property, is no error, although starting an interpolation
    // on a free property is.
    Ok("o:ClearInterpolate(); o:ClearInterpolate(); pos:ClearInterpolate(); "
       "FixedProperty():ClearInterpolate()");
    EXPECT_EQ(opacity->GetInterpolation(), nullptr);
    EXPECT_FALSE(opacity->IsCounted());
    EXPECT_EQ(position->GetInterpolation(), nullptr);
}

using PropertyAnimation = LoadedMovie;

TEST_F(PropertyAnimation, AScriptEasesANodesPropertyAndIsCalledBackAtTheEnd) {
    // The sixth argument is a string and not a function, so this is the form without a start value
    // and 'done' is handed to the callback. The callback records the opacity it sees, which shows
    // that the end value is stored before it runs.
    Ok("calls = 0\n"
       "box.Opacity:Interpolate(10, 10, 0, Interpolate_EaseInQuad,\n"
       "                        function(arg) calls = calls + 1; got = arg; final = box.Opacity.value end,\n"
       "                        'done')");
    std::vector<std::string> values;
    // Runs past the ten frames of the animation, so that the value after the end and a second
    // callback would show too.
    for (int frame = 0; frame < 14; ++frame) {
        Frame();
        values.push_back(Eval("box.Opacity.value"));
    }
    // Frame k shows the curve at k - 1 of 10 frames: 100 + (10 - 100) * (t / 10)^2.
    EXPECT_EQ(values[0], "100");
    // Index 5 is the sixth frame, where t is 5: 100 - 90 * 0.25 = 77.5.
    EXPECT_EQ(values[5], "77.5");
    EXPECT_EQ(values[10], "10");
    EXPECT_EQ(values[13], "10");
    EXPECT_EQ(Eval("calls .. ' ' .. got .. ' ' .. final"), "1 done 10");
}

TEST_F(PropertyAnimation, ANewInterpolationReplacesTheRunningOneFromWhereItIs) {
    Ok("first, second = 0, 0\n"
       "box.Position:Interpolate(Vector3(100, 0, 0), 10, 0, Interpolate_Linear, function() first = first + 1 "
       "end)");
    // The first frame shows the start, so the fourth is three steps of 10 along the way from 0 to
    // 100.
    for (int frame = 0; frame < 4; ++frame) Frame();
    EXPECT_EQ(Eval("box.Position.x"), "30");
    // Started while the first is still running. It must begin at the present 30, not at the first
    // one's start or target.
    Ok("box.Position:Interpolate(Vector3(0, 0, 0), 3, 2, Interpolate_Linear, function() second = second + 1 "
       "end)");
    const auto* position = NativeOf<nuvex::Vector3Property>(L, "box.Position");
    ASSERT_NE(position, nullptr);
    ASSERT_NE(position->GetInterpolation(), nullptr);
    EXPECT_EQ(position->GetInterpolation()->from.GetX().Raw(), 30 * kOne);
    // Ten frames are enough for the delay of 2 and the duration of 3. The replaced interpolation
    // never calls back, so first stays 0 and second becomes 1.
    for (int frame = 0; frame < 10; ++frame) Frame();
    EXPECT_EQ(Eval("box.Position.x .. ' ' .. first .. ' ' .. second"), "0 0 1");
}

TEST_F(PropertyAnimation, ClearingInTheMiddleKeepsTheValueAndCallsNothing) {
    Ok("called = false\n"
       "box.Opacity:Interpolate(0, 10, 0, Interpolate_Linear, function() called = true end)");
    for (int frame = 0; frame < 3; ++frame) Frame();
    Ok("box.Opacity:ClearInterpolate()");
    const std::string held = Eval("box.Opacity.value");
    // After three frames the line from 100 to 0 is two steps of 10 down, at 80.
    EXPECT_EQ(held, "80");
    // Long enough for the cleared interpolation to have finished, so a value that moved or a late
    // callback would be seen.
    for (int frame = 0; frame < 12; ++frame) Frame();
    EXPECT_EQ(Eval("box.Opacity.value .. ' ' .. tostring(called)"), held + " false");
}

TEST_F(PropertyAnimation, ACallbackMayStartTheNextAnimationAndAFailingOneEndsItsOwn) {
    // The first callback starts a new interpolation on the very property whose interpolation is
    // just ending, so ending the old one must not remove the new one. The second goes from 50 to 0
    // and its callback raises an error.
    Ok("box.Opacity:Interpolate(50, 2, 0, Interpolate_Linear, function()\n"
       "  box.Opacity:Interpolate(0, 2, 0, Interpolate_Linear, function() error('late') end)\n"
       "end)");
    for (int frame = 0; frame < 10; ++frame) Frame();
    EXPECT_EQ(Eval("box.Opacity.value"), "0");
    const auto* opacity = NativeOf<nuvex::FixedProperty>(L, "box.Opacity");
    ASSERT_NE(opacity, nullptr);
    // The error in the callback must not leave the finished interpolation behind or the property
    // counted.
    EXPECT_EQ(opacity->GetInterpolation(), nullptr);
    EXPECT_FALSE(opacity->IsCounted());
}

}  // namespace
}  // namespace test
