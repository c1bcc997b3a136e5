// Runs script text in a Lua state a test holds, and reads back what it left,
// so every fixture that drives scripts reports errors in the same words.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

namespace nuvex::testing {

// Runs the chunk in a protected call and leaves the stack as it found it: ""
// on success, else the error value as text ("<nil>" when the error is nil).
inline std::string RunChunk(lua_State* L, const std::string& code) {
    const int top = lua_gettop(L);
    std::string result;
    if (luaL_loadbuffer(L, code.data(), code.size(), "test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        result = lua_isnil(L, -1)      ? "<nil>"
                 : lua_tostring(L, -1) ? lua_tostring(L, -1)
                                       : "<non-string error>";
    }
    lua_settop(L, top);
    return result;
}

// A fixture base for tests that run scripts in the state `L`, which the
// fixture opens or takes from a loaded scene. It derives from the fixture's
// own test base so that `Run` here hides the test's own `Run`.
template <class TestBase = ::testing::Test>
class LuaChunks : public TestBase {
protected:
    std::string Run(const std::string& code) const { return RunChunk(L, code); }

    void Ok(const std::string& code) const { EXPECT_EQ(Run(code), "") << "in: " << code; }

    // The value of one expression, as Lua's tostring writes it.
    std::string Eval(const std::string& expression) const {
        const std::string error = Run("__result = tostring(" + expression + ")");
        if (!error.empty()) return "error: " + error;
        lua_getglobal(L, "__result");
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // Two full collections: an object kept alive by another goes in the second.
    void Collect() const {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }

    lua_State* L = nullptr;
};

}  // namespace nuvex::testing
