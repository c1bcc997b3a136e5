// The value types' script classes: constructors and their argument counts,
// component access, number conversions and the float-vector operations.
#include <gtest/gtest.h>

#include <string>

#include "corvane/Color.h"
#include "corvane/Rect.h"
#include "corvane/Vector2.h"
#include "corvane/Vector3.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/Runtime.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

// Holds the script state that both sides of a test look at: script text run through Ok, Eval or
// Run creates objects as globals, and Native then reads the same objects from C++, so a value can
// be checked to the bit and not just as Lua prints it.
class ValueTypesTest : public ScriptTest {
protected:
    // The base set-up goes first because luaopen_nuvex registers the script classes into L, the
    // state that the base provides.
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_nuvex(L);
    }

    // The native object behind the global name.
    template <class T>
    T* Native(const char* global) {
        // The result is borrowed: the script object still owns it, and it stays alive after the
        // pop because the global refers to it. It is null when the global holds no userdata. The
        // cast checks nothing, so T has to match the type the script created.
        lua_getglobal(L, global);
        void* ptr = nullptr;
        swig_lua_userdata* block = nuvex::swig::ToUserdata(L, -1);
        if (block) ptr = block->ptr;
        lua_pop(L, 1);
        return static_cast<T*>(ptr);
    }
};

TEST_F(ValueTypesTest, ConstructorsByArgumentCount) {
    Ok("v2, v2d = Vector2(1.5, -2), Vector2()");
    ASSERT_NE(Native<nuvex::Vector2>("v2"), nullptr);
    // Raw() gives the 16.16 word: 1.5 * 65536 is 98304, or 0x18000, and -2 * 65536 is -0x20000.
    EXPECT_EQ(Native<nuvex::Vector2>("v2")->x.Raw(), 0x18000);
    EXPECT_EQ(Native<nuvex::Vector2>("v2")->y.Raw(), -0x20000);
    EXPECT_EQ(*Native<nuvex::Vector2>("v2d"), nuvex::Vector2());

    Ok("v3, v3d = Vector3(1, 2, 3), Vector3()");
    const nuvex::Vector3* v3 = Native<nuvex::Vector3>("v3");
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(v3->GetX().Raw(), 65536);
    EXPECT_EQ(v3->GetY().Raw(), 131072);
    EXPECT_EQ(v3->GetZ().Raw(), 196608);
    EXPECT_EQ(*Native<nuvex::Vector3>("v3d"), nuvex::Vector3());

    Ok("f, fd = Vector3F(1.5, 0, -0.25), Vector3F()");
    // 1.5 and -0.25 are exact both as 16.16 words and as floats, so plain equality holds here.
    EXPECT_EQ(*Native<nuvex::Vector3F>("f"), nuvex::Vector3F(1.5f, 0.0f, -0.25f));
    EXPECT_EQ(*Native<nuvex::Vector3F>("fd"), nuvex::Vector3F());

    Ok("r, rd = RectF(1, 2, 3, -4), RectF()");
    const nuvex::RectF* r = Native<nuvex::RectF>("r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->x.Raw(), 0x10000);
    EXPECT_EQ(r->height.Raw(), -0x40000);
    EXPECT_EQ(*Native<nuvex::RectF>("rd"), nuvex::RectF());

    Ok("c0, c3, c4 = Color(), Color(10, 20, 30), Color(10, 20, 30, 40)");
    // A color made without arguments is opaque white, and one made from three channels gets alpha
    // 255.
    EXPECT_EQ(*Native<nuvex::Color>("c0"), nuvex::Color(255, 255, 255, 255));
    EXPECT_EQ(*Native<nuvex::Color>("c3"), nuvex::Color(10, 20, 30, 255));
    EXPECT_EQ(*Native<nuvex::Color>("c4"), nuvex::Color(10, 20, 30, 40));

    // The type names matter as much as the values, since Native casts blindly and would not notice
    // an object of the wrong class.
    EXPECT_EQ(Eval("swig_type(v2) .. ' ' .. swig_type(v3) .. ' ' .. swig_type(f)"),
              "nuvex::Vector2 * nuvex::Vector3 * nuvex::Vector3F *");
    EXPECT_EQ(Eval("swig_type(r) .. ' ' .. swig_type(c0)"), "nuvex::RectF * nuvex::Color *");
}

TEST_F(ValueTypesTest, OtherArgumentCountsRaiseTheOverloadMessage) {
    struct Case {
        const char* call;
        const char* message;
    };
    // The counts lie next to the accepted ones: Vector2 takes 0 or 2 arguments, Vector3 and
    // Vector3F 0 or 3, RectF 0 or 4, and Color 0, 3 or 4.
    const Case cases[] = {
        {"Vector2(1)", "No matching function for overloaded 'new_Vector2'"},
        {"Vector2(1, 2, 3)", "No matching function for overloaded 'new_Vector2'"},
        {"Vector3(1, 2)", "No matching function for overloaded 'new_Vector3'"},
        {"Vector3(1, 2, 3, 4)", "No matching function for overloaded 'new_Vector3'"},
        {"Vector3F(1)", "No matching function for overloaded 'new_Vector3F'"},
        {"RectF(1, 2, 3)", "No matching function for overloaded 'new_RectF'"},
        {"Color(1, 2)", "No matching function for overloaded 'new_Color'"},
        {"Color(1, 2, 3, 4, 5)", "No matching function for overloaded 'new_Color'"},
    };
    // Run returns the error text, or an empty string on success, so a call that was wrongly
    // accepted fails the comparison too.
    for (const Case& c : cases) EXPECT_EQ(Run(std::string("local x = ") + c.call), c.message) << c.call;
}

TEST_F(ValueTypesTest, ColorChannelsKeepTheLowBitsOfTheWholeNumber) {
    struct Case {
        const char* channel;
        uint8_t expected;
    };
    // The number is rounded down and its low 8 bits are kept: 300 is 0x12C, which leaves 0x2C, or
    // 44. -0.5 becomes -1 and so 255, where cutting toward zero would give 0.
    for (const Case& c : {Case{"300", 44}, Case{"-1", 255}, Case{"1.75", 1}, Case{"-0.5", 255},
                          Case{"256", 0}, Case{"255.99", 255}, Case{"nil", 0}}) {
        // Blue is a constant 0 and is not checked. In the nil case the last argument still counts,
        // so the four-argument constructor runs and alpha becomes 0, not the 255 of the
        // three-argument one.
        Ok(std::string("c = Color(") + c.channel + ", " + c.channel + ", 0, " + c.channel + ")");
        const nuvex::Color* color = Native<nuvex::Color>("c");
        ASSERT_NE(color, nullptr);
        EXPECT_EQ(color->red, c.expected) << c.channel;
        EXPECT_EQ(color->green, c.expected) << c.channel;
        EXPECT_EQ(color->alpha, c.expected) << c.channel;
    }
    // Neither class shows its components.
    EXPECT_EQ(Eval("Color(1, 2, 3).red"), "nil");
    EXPECT_EQ(Eval("Vector2(1, 2).x"), "nil");
}

TEST_F(ValueTypesTest, Vector3ComponentsThroughMethodsAndAttributes) {
    Ok("v = Vector3(1, 2, 3)");
    EXPECT_EQ(Eval("v.x .. ' ' .. v.y .. ' ' .. v.z"), "1 2 3");
    EXPECT_EQ(Eval("v:GetX() + v:GetY() + v:GetZ()"), "6");
    // Mixes the setter method with attribute assignment, which must reach the same component.
    // 40000 * 65536 is 2621440000, above the signed 32-bit maximum of 2147483647, so the word
    // wraps to -25536 * 65536.
    Ok("v:SetX(-1.5) v.y = 0.25 v.z = 40000");
    const nuvex::Vector3* v = Native<nuvex::Vector3>("v");
    EXPECT_EQ(v->GetX().Raw(), -0x18000);
    EXPECT_EQ(v->GetY().Raw(), 0x4000);
    // 16.16 words wrap: 40000 does not fit.
    EXPECT_EQ(Eval("v.z"), std::to_string(40000 - 65536));
    EXPECT_EQ(Eval("v:GetY()"), "0.25");
}

TEST_F(ValueTypesTest, Vector3FComponentsAreFloats) {
    Ok("f = Vector3F(1.5, 0, 0)");
    EXPECT_EQ(Eval("f.x"), "1.5");
    Ok("f.y = 2.75 f.z = -3");
    EXPECT_EQ(*Native<nuvex::Vector3F>("f"), nuvex::Vector3F(1.5f, 2.75f, -3.0f));

    // A float keeps 24 significant bits: the word 0x01000001 needs 25.
    Ok("f.x = 16777217 / 65536");
    // 16777217 lies halfway between two floats and rounds to the even one, 16777216, which divided
    // by 65536 is exactly 256.
    EXPECT_EQ(Native<nuvex::Vector3F>("f")->x, 256.0f);
    EXPECT_EQ(Eval("f.x"), "256");
}

TEST_F(ValueTypesTest, LengthAndNormalize) {
    // A 3-4-5 triangle keeps the results whole: 9 + 16 is 25, its root is 5, and the unit vector
    // is (0.6, 0.8, 0).
    Ok("f = Vector3F(3, 4, 0)");
    EXPECT_EQ(Eval("f:LengthSquared()"), "25");
    EXPECT_EQ(Eval("f:Length()"), "5");
    Ok("n = f:Normalize()");
    EXPECT_EQ(Eval("swig_type(n)"), "nuvex::Vector3F *");
    // Normalize returns a new object and must leave its source alone, which the check of f further
    // down confirms.
    EXPECT_EQ(Eval("swig_equals(n, f)"), "false");
    const nuvex::Vector3F* n = Native<nuvex::Vector3F>("n");
    ASSERT_NE(n, nullptr);
    // 0.6 and 0.8 have no exact float, so these two allow a few units in the last place; z is
    // exactly zero.
    EXPECT_FLOAT_EQ(n->x, 0.6f);
    EXPECT_FLOAT_EQ(n->y, 0.8f);
    EXPECT_EQ(n->z, 0.0f);
    EXPECT_EQ(*Native<nuvex::Vector3F>("f"), nuvex::Vector3F(3.0f, 4.0f, 0.0f));
    // 0.6f truncated to the 16.16 word 39321.
    EXPECT_EQ(Eval("n.x"), "0.59999084472656");

    // A zero vector stays zero rather than turning into NaNs.
    Ok("z = Vector3F():Normalize()");
    EXPECT_EQ(*Native<nuvex::Vector3F>("z"), nuvex::Vector3F());
    EXPECT_EQ(Eval("z.x .. ' ' .. z.y .. ' ' .. z.z .. ' ' .. z:Length()"), "0 0 0 0");
}

TEST_F(ValueTypesTest, RectFMembers) {
    Ok("r = RectF() r:set(1, 2, 3, 4)");
    EXPECT_EQ(Eval("r.x .. ' ' .. r.y .. ' ' .. r.width .. ' ' .. r.height"), "1 2 3 4");
    Ok("r:SetX(5) r:SetY(-6) r.width = 7.5 r.height = 0.125");
    EXPECT_EQ(Eval("r:GetX() .. ' ' .. r:GetY() .. ' ' .. r:GetWidth() .. ' ' .. r:GetHeight()"),
              "5 -6 7.5 0.125");
    // Compares raw words: 7.5 * 65536 is 0x78000 and 0.125 * 65536 is 0x2000. The -6 is multiplied
    // because shifting a negative number left is undefined before C++20.
    EXPECT_EQ(*Native<nuvex::RectF>("r"),
              nuvex::RectF(corvane::fixed::FromRaw(5 << 16), corvane::fixed::FromRaw(-6 * 65536),
                           corvane::fixed::FromRaw(0x78000), corvane::fixed::FromRaw(0x2000)));
}

TEST_F(ValueTypesTest, WrongObjectsRaiseInvalidArgument) {
    Ok("v, f, r = Vector3(1, 2, 3), Vector3F(1, 2, 3), RectF(1, 2, 3, 4)");
    struct Case {
        const char* code;
        const char* message;
    };
    // Calls with a dot pass the object by hand, so a method can be given one of another class, a
    // plain number or nothing. Vector3 and Vector3F do not stand in for each other. The '.get' and
    // '.set' tables reach the attribute accessors directly. In the last row the error value itself
    // is nil, which Run reports as "<nil>".
    const Case cases[] = {
        {"v.GetX(r)", "Invalid argument 1"},
        {"v.GetX()", "Invalid argument 1"},
        {"v.GetX(5)", "Invalid argument 1"},
        {"v.SetX(nil, 1)", "Invalid argument 1"},
        {"f.Length(v)", "Invalid argument 1"},
        {"f.Normalize({})", "Invalid argument 1"},
        {"r.set(f, 1, 2, 3, 4)", "Invalid argument 1"},
        {"getmetatable(f)['.get'].x(nil)", "Invalid argument 1"},
        {"getmetatable(f)['.set'].x(v, 1)", "Invalid argument 1"},
        {"v.w = 1", "<nil>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.message) << c.code;
    EXPECT_EQ(Eval("v.w"), "nil");

    // The float setters let a null object pass and store nothing.
    Ok("getmetatable(f)['.set'].x(nil, 9)");
    // f was built with x = 1, so reading 1 shows that the 9 went nowhere.
    EXPECT_EQ(Eval("f.x"), "1");
}

TEST_F(ValueTypesTest, ScriptsOwnWhatTheyCreate) {
    // Collected objects are freed (AddressSanitizer reports a leak otherwise);
    // the engine learns the exported script types once the module is open.
    Ok("for i = 1, 100 do local a, b, c, d, e = Vector2(), Vector3(), Vector3F(), RectF(), Color() end");
    // The source vector is a temporary that nothing refers to once Normalize returns, so reading n
    // after the collections shows that the result does not depend on it.
    Ok("n = Vector3F(1, 0, 0):Normalize()");
    Collect();
    EXPECT_EQ(Eval("n.x"), "1");
    EXPECT_NE(nuvex::Vector3::s_pvSwigType, nullptr);
    EXPECT_NE(nuvex::Vector3F::s_pvSwigType, nullptr);
    // The std::string on the right makes this compare characters; two char pointers would be
    // compared by address.
    EXPECT_EQ(static_cast<swig_type_info*>(nuvex::Vector3F::s_pvSwigType)->str,
              std::string("nuvex::Vector3F *"));
}

}  // namespace
}  // namespace test
