/*
 * Presses softkeys whose callbacks and contexts are real Lua values, then reads the outcome back
 * from script globals. Value() anchors the result of an expression for a Softkey to hold, the
 * script function `note` records the context each press delivers, and Global() turns a result into
 * text. An error handler on the state's record catches what a callback raises.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/lua_runtime.h"
#include "veltra/Softkey.h"

namespace {

using corvane::LuaObjectRef;
using Veltra::Softkey;

class SoftkeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = platform::NewScriptState();
        ASSERT_NE(L, nullptr);
        m_record.L = L;
        // lua_setglobal pops the formatted text, so the one value returned is the original
        // message.
        m_record.errorHandler = +[](lua_State* L) -> int {
            lua_pushfstring(L, "error: %s", lua_tostring(L, 1));
            lua_setglobal(L, "failed");
            return 1;
        };
        lua_setawesomedata(L, &m_record);
        // The tostring makes a missing context visible as "nil"; storing nil itself would leave
        // the table unchanged.
        ASSERT_EQ(luaL_dostring(L, "pressed = {} function note(c) pressed[#pressed + 1] = tostring(c) end"),
                  0);
    }
    void TearDown() override {
        // Null when a test has already closed the state itself.
        if (L) lua_close(L);
    }

    LuaObjectRef Value(const char* expression) {
        const std::string source = std::string("return ") + expression;
        EXPECT_EQ(luaL_dostring(L, source.c_str()), 0) << lua_tostring(L, -1);
        LuaObjectRef ref(corvane::LuaObjectTable::GetAnchor(L, -1));
        lua_pop(L, 1);
        return ref;
    }
    std::string Global(const char* expression) {
        const std::string source = std::string("return tostring(") + expression + ")";
        luaL_dostring(L, source.c_str());
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    lua_State* L = nullptr;
    corvane::LuaStateData m_record;
};

TEST_F(SoftkeyTest, APressHandsTheContextToTheCallback) {
    const LuaObjectRef note = Value("note");
    Softkey plain(u"Back", note);
    Softkey withContext(u"Menu", note, Value("'ctx'"));

    EXPECT_TRUE(plain.Press());
    EXPECT_TRUE(withContext.Press());
    EXPECT_EQ(Global("pressed[1]"), "nil");
    EXPECT_EQ(Global("pressed[2]"), "ctx");
    EXPECT_EQ(lua_gettop(L), 0);

    EXPECT_FALSE(Softkey().Press()) << "no callback, no call";
    EXPECT_EQ(Global("#pressed"), "2");
}

// A copy (the Application's) keeps its own text and shares the script values.
TEST_F(SoftkeyTest, ACopyKeepsItsTextAndSharesTheScriptValues) {
    Softkey original(u"Back", Value("note"), Value("{}"));
    original.SetTag(7);
    const Softkey copy = original;
    original.SetText(u"Changed");
    // Replaces only the original's reference; the copy still refers to the table.
    original.SetContext(Value("'other'"));

    EXPECT_TRUE(copy.GetText() == u"Back");
    EXPECT_EQ(copy.GetTag(), 7u);
    EXPECT_EQ(copy.GetCallbackFunction().GetAnchor(), original.GetCallbackFunction().GetAnchor());
    EXPECT_EQ(copy.GetContext().GetType(), LUA_TTABLE);
}

TEST_F(SoftkeyTest, AFailingOrOrphanedCallbackIsContained) {
    Softkey failing(u"Bad", Value("function() error('boom') end"));
    // True means that the callback was called, not that it succeeded.
    EXPECT_TRUE(failing.Press());
    EXPECT_NE(Global("failed").find("boom"), std::string::npos);
    EXPECT_EQ(lua_gettop(L), 0);

    Softkey orphan(u"Gone", Value("note"), Value("'ctx'"));
    lua_close(L);
    // Keeps TearDown from closing the state a second time.
    L = nullptr;
    EXPECT_FALSE(orphan.Press()) << "the callback's state has closed";
}

}  // namespace
