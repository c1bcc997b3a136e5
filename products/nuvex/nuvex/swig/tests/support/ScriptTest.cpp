#include "support/ScriptTest.h"

namespace test {

void ScriptTest::SetUp() {
    L = luaL_newstate();
    luaL_openlibs(L);
}

void ScriptTest::TearDown() {
    lua_close(L);
    L = nullptr;
}

std::string ScriptTest::Run(const std::string& code) {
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

void ScriptTest::Ok(const std::string& code) {
    const std::string error = Run(code);
    EXPECT_EQ(error, "") << "in: " << code;
}

std::string ScriptTest::Eval(const std::string& expression) {
    const std::string error = Run("__result = tostring(" + expression + ")");
    if (!error.empty()) return "error: " + error;
    lua_getglobal(L, "__result");
    std::string value = lua_tostring(L, -1);
    lua_pop(L, 1);
    return value;
}

void ScriptTest::Collect() {
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
}

}  // namespace test
