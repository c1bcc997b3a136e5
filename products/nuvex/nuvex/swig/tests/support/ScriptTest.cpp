/*
 * Gives each test its own Lua state, closed after it.
 */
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

}  // namespace test
