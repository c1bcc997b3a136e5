// vector_SwigScriptObject: the engine's lists of scene objects as scripts see
// them, indexed from 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/LuaObjectRef.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/Runtime.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

using Vector = std::vector<corvane::SwigScriptObject>;

class ScriptObjectVectorTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_nuvex(L);
        Ok(R"(a = URL("\\a"); b = URL("\\b"); c = URL("\\c"))");
    }

    // Sets the global name to a new vector owned by the script, as engine
    // wrappers return them.
    void NewVector(const char* name) {
        swig_module_info* chain = SWIG_Lua_GetModule(L);
        swig_type_info* type =
            SWIG_TypeQueryModule(chain, chain, "std::vector<corvane::SwigScriptObject > *");
        ASSERT_NE(type, nullptr);
        SwigPushNewObject_nuvex(L, new Vector, type, 1);
        lua_setglobal(L, name);
    }
};

TEST_F(ScriptObjectVectorTest, IndexesFromZero) {
    NewVector("v");
    EXPECT_EQ(Eval("swig_type(v)"), "std::vector<corvane::SwigScriptObject > *");
    EXPECT_EQ(Eval("v:empty()"), "true");
    Ok("v:push_back(a); v:push_back(b); v:push_back(c)");
    EXPECT_EQ(Eval("v:size()"), "3");
    EXPECT_EQ(Eval("v:empty()"), "false");
    EXPECT_EQ(Eval("swig_equals(v[0], a)"), "true");
    EXPECT_EQ(Eval("swig_equals(v[2], c)"), "true");
    EXPECT_EQ(Eval("swig_equals(v[1.75], b)"), "true");
    EXPECT_EQ(Eval("v[0]:ToString()"), R"(\a)");
    EXPECT_EQ(Eval("swig_equals(v:front(), a)"), "true");
    EXPECT_EQ(Eval("swig_equals(v:back(), c)"), "true");
    EXPECT_EQ(Eval("v:max_size()"), "32767");  // the limit does not fit a script number

    Ok("v[1] = c");
    EXPECT_EQ(Eval("swig_equals(v[1], c)"), "true");
    Ok("v[1] = nil; v:push_back(nil)");
    EXPECT_EQ(Eval("v[1]"), "nil");
    EXPECT_EQ(Eval("v[3]"), "nil");
    EXPECT_EQ(Eval("v:size()"), "4");
    Ok("v:pop_back(); v:pop_back()");
    EXPECT_EQ(Eval("v:size()"), "2");
    Ok("v:clear()");
    EXPECT_EQ(Eval("v:size()"), "0");
}

TEST_F(ScriptObjectVectorTest, OutOfRangeIndicesAreScriptErrors) {
    NewVector("v");
    Ok("v:push_back(a); v:push_back(b); v:push_back(c)");
    for (const char* index : {"3", "-1", "-0.5", "32768"}) {
        EXPECT_EQ(Run(std::string("local x = v[") + index + "]"), "SWIG_IndexError:in vector::__getitem__()")
            << index;
        EXPECT_EQ(Run(std::string("v[") + index + "] = a"), "SWIG_IndexError:in vector::__setitem__()")
            << index;
    }
    EXPECT_EQ(Eval("v:size()"), "3");
}

TEST_F(ScriptObjectVectorTest, TheEndsOfAnEmptyVectorAreScriptErrors) {
    NewVector("v");
    EXPECT_EQ(Run("v:pop_back()"), "SWIG_IndexError:in vector::pop_back()");
    EXPECT_EQ(Run("v:front()"), "SWIG_IndexError:in vector::front()");
    EXPECT_EQ(Run("v:back()"), "SWIG_IndexError:in vector::back()");
    EXPECT_EQ(Eval("v:size()"), "0");
}

TEST_F(ScriptObjectVectorTest, OnlyObjectsAndNilGoIn) {
    NewVector("v");
    // The error value is the refused value itself.
    EXPECT_EQ(Run("v:push_back(42)"), "42");
    EXPECT_EQ(Run(R"(v:push_back("text"))"), "text");
    EXPECT_EQ(Run("v:push_back({})"), "<non-string error>");
    EXPECT_EQ(Run("v:push_back(io.stdout)"), "<non-string error>");
    EXPECT_EQ(Eval("v:size()"), "0");
    Ok("v:push_back(a)");
    EXPECT_EQ(Run("v[0] = 7"), "7");
    EXPECT_EQ(Eval("swig_equals(v[0], a)"), "true");
}

TEST_F(ScriptObjectVectorTest, NamesAreMembersNotIndices) {
    NewVector("v");
    Ok("v:push_back(a)");
    EXPECT_EQ(Eval("v.nothing"), "nil");
    EXPECT_EQ(Run("v.nothing = a"), "<nil>");
    EXPECT_EQ(Eval(R"(swig_equals(v["0"], a))"), "true");
    EXPECT_EQ(Run("v.size()"), "Invalid argument 1");
    EXPECT_EQ(Run("v.size(a)"), "Invalid argument 1");
}

// Objects the script owns and stores only in the vector live as long as the
// vector holds them, whether pushed or assigned; popping, replacing, clearing
// or collecting the vector lets them go.
TEST_F(ScriptObjectVectorTest, StoredObjectsLiveWhileTheVectorHoldsThem) {
    NewVector("v");
    Ok(R"(held = setmetatable({}, { __mode = "v" })
          function keep(name) local u = URL("\\" .. name); held[name] = u; return u end
          v:push_back(keep("one")); v:push_back(keep("two")); v:push_back(nil)
          v[2] = keep("three"))");
    Collect();
    EXPECT_EQ(Eval("v[0]:ToString() .. v[1]:ToString() .. v[2]:ToString()"), R"(\one\two\three)");

    Ok(R"(v:pop_back(); v[0] = keep("four"))");
    Collect();
    EXPECT_EQ(Eval("held.three"), "nil");
    EXPECT_EQ(Eval("held.one"), "nil");
    EXPECT_EQ(Eval("v[0]:ToString() .. v[1]:ToString()"), R"(\four\two)");

    Ok("v[1] = nil");
    Collect();
    EXPECT_EQ(Eval("held.two"), "nil");
    Ok("v:clear()");
    Collect();
    EXPECT_EQ(Eval("held.four"), "nil");

    Ok(R"(v:push_back(keep("five")); v = nil)");
    Collect();
    EXPECT_EQ(Eval("held.five"), "nil");
}

// Elements are never owned: collecting the vector leaves their objects to the
// script values that own them.
TEST_F(ScriptObjectVectorTest, CollectingTheVectorLeavesItsElements) {
    NewVector("v");
    Ok("v:push_back(a); x = v[0]; v = nil");
    Collect();
    Ok("x = nil");
    Collect();
    EXPECT_EQ(Eval("a:ToString()"), R"(\a)");
    EXPECT_EQ(Eval("vector_SwigScriptObject"), "nil");
}

}  // namespace
}  // namespace test
