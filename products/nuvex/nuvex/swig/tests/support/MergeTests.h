// Tests of the type merge across the two test modules, shared by the programs
// that open them in either order (the merge happens once per process, so each
// order needs a program of its own). The including file defines kAlphaFirst.
#pragma once

#include <gtest/gtest.h>

#include "nuvex/swig/Runtime.h"
#include "support/ScriptTest.h"
#include "support/TestModules.h"

namespace test {
namespace {

class MergeTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        OpenBoth(L);
    }

    static void OpenBoth(lua_State* S) {
        if (kAlphaFirst) {
            luaopen_alpha(S);
            luaopen_beta(S);
        } else {
            luaopen_beta(S);
            luaopen_alpha(S);
        }
    }
};

TEST_F(MergeTest, ModulesShareOneRecordPerMangledName) {
    EXPECT_EQ(AlphaShapeType(), BetaShapeType());
    // Objects beta pushes with its record get alpha's class.
    EXPECT_EQ(Eval("getmetatable(Beta_Shared())['.type']"), "Shape");
    EXPECT_EQ(Eval("Beta_Shared():Area()"), "12");
    EXPECT_EQ(Eval("Beta_Shared() == Alpha_Shared()"), "true");
    EXPECT_EQ(Eval("Beta_Describe(Shape(1, 1))"), "shape");
}

TEST_F(MergeTest, CastsCrossModules) {
    EXPECT_EQ(Eval("Alpha_Area(Square(3))"), "9");
    EXPECT_EQ(Eval("Beta_Area(Circle(1))"), "4");
    EXPECT_EQ(Run("Beta_Area(Holder())"), "Invalid argument 1");
    // Square's base is alpha's Shape, found by its readable name.
    EXPECT_EQ(Eval("Square(3):Area()"), "9");
    EXPECT_EQ(Eval("Square(2).Side + Square(2).Width"), "4");
}

TEST_F(MergeTest, ScriptTypeSlotsKeepTheFirstOpener) {
    EXPECT_EQ(Shape::s_pvSwigType, AlphaShapeType());
    swig_type_info* const first = kAlphaFirst ? AlphaCircleType() : BetaSquareType();
    EXPECT_EQ(g_sharedSlot, first);

    lua_State* other = luaL_newstate();
    OpenBoth(other);
    EXPECT_EQ(g_sharedSlot, first);
    EXPECT_EQ(Shape::s_pvSwigType, AlphaShapeType());
    lua_close(other);
}

TEST_F(MergeTest, EachStateHasItsChainGlobalsAndMetatables) {
    swig_module_info* head = SWIG_Lua_GetModule(L);
    ASSERT_NE(head, nullptr);
    luaopen_alpha(L);
    luaopen_beta(L);
    EXPECT_EQ(SWIG_Lua_GetModule(L), head);

    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    EXPECT_EQ(SWIG_Lua_GetModule(other), nullptr);
    OpenBoth(other);
    EXPECT_NE(SWIG_Lua_GetModule(other), nullptr);
    luaL_dostring(other, "ok = Square(2):Area() == 4 and Beta_Shared():Area() == 12");
    lua_getglobal(other, "ok");
    EXPECT_TRUE(lua_toboolean(other, -1));
    lua_close(other);
    EXPECT_EQ(Eval("Square(5):Area()"), "25");
}

// Classes follow the modules a state opened, not what other states opened: a
// state with beta alone passes alpha's shapes as objects without methods.
TEST_F(MergeTest, AStateGivesTypesOnlyTheClassesOfTheModulesItOpened) {
    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    luaopen_beta(other);
    auto run = [other](const char* chunk) {
        const int failed = luaL_dostring(other, chunk);
        const std::string text = lua_isstring(other, -1) ? lua_tostring(other, -1) : "";
        lua_settop(other, 0);
        return failed ? "error: " + text : text;
    };
    EXPECT_EQ(run("return type(Beta_Shared())"), "userdata");
    EXPECT_EQ(run("return tostring(getmetatable(Beta_Shared())['.type'])"), "nil");
    EXPECT_EQ(run("return pcall(function() return Beta_Shared():Area() end) and 'called' or 'refused'"),
              "refused");
    EXPECT_EQ(run("return tostring(Shape)"), "nil");
    // Beta's own class.
    EXPECT_EQ(run("return Square(3).Side"), "3");
    // Passed back to the module that knows the type, the object still works.
    EXPECT_EQ(run("return Beta_Area(Beta_Shared())"), "12");
    run("kept = Beta_Shared() collectgarbage() collectgarbage()");

    luaopen_alpha(other);
    EXPECT_EQ(run("return Beta_Shared():Area()"), "12");
    EXPECT_EQ(run("return getmetatable(Beta_Shared())['.type']"), "Shape");
    lua_close(other);
    // The first state keeps its classes.
    EXPECT_EQ(Eval("Beta_Shared():Area()"), "12");
}

TEST_F(MergeTest, TypeQueryFindsMangledAndReadableNames) {
    swig_module_info* head = SWIG_Lua_GetModule(L);
    EXPECT_EQ(SWIG_TypeQueryModule(head, head, "_p_test__Shape"), AlphaShapeType());
    EXPECT_EQ(SWIG_TypeQueryModule(head, head, "test::Shape *"), AlphaShapeType());
    // The merged record keeps the readable names of the module that brought it
    // first, alternative spellings included.
    EXPECT_EQ(SWIG_TypeQueryModule(head, head, "Shape *"), kAlphaFirst ? AlphaShapeType() : nullptr);
    EXPECT_EQ(SWIG_TypeQueryModule(head, head, "test::Square *"), BetaSquareType());
    EXPECT_EQ(SWIG_TypeQueryModule(head, head, "test::Nothing *"), nullptr);
}

}  // namespace
}  // namespace test
