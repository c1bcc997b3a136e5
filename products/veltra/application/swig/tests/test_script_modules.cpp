/*
 * Checks how native script modules reach a Lua state: as globals set at registration, or as
 * package.preload entries that require opens on demand. Each test builds its own State, registers
 * modules in it, then judges the outcome by chunks given to RunChunk, where an empty result means
 * the chunk ran without error. The openers share the counter g_opened, so a test that reads it
 * must zero it first.
 */
#include <gtest/gtest.h>

#include "nuvex/testing/LuaChunks.h"
#include "veltra/ScriptModules.h"

namespace {

using nuvex::testing::RunChunk;

int g_opened = 0;

// Leaves one table on the stack and returns 1, which makes that table the value of require.
int OpenSample(lua_State* L) {
    ++g_opened;
    lua_newtable(L);
    lua_pushinteger(L, 42);
    lua_setfield(L, -2, "answer");
    return 1;
}

int OpenOther(lua_State* L) {
    lua_pushstring(L, "other");
    return 1;
}

struct State {
    explicit State(bool withPackage) : L(luaL_newstate()) {
        // Zero results are requested from each library opener, so a new state starts with an empty
        // stack; the later lua_gettop checks rely on that.
        lua_pushcfunction(L, luaopen_base);
        lua_call(L, 0, 0);
        if (withPackage) {
            lua_pushcfunction(L, luaopen_package);
            lua_call(L, 0, 0);
        }
    }
    ~State() { lua_close(L); }
    lua_State* L;
};

TEST(ScriptModules, EveryStateGetsTheCoreModuleAndThePreloadRows) {
    State state(true);
    Veltra::RegisterScriptModules(state.L);
    EXPECT_EQ(RunChunk(state.L, "assert(Lifetime_Permanent == 1 and type(Time) == 'function')"), "");
    // Each row of the table is a preload entry, in order.
    size_t rows = 0;
    for (const Veltra::ServiceModule* module = Veltra::kServiceModules; module->name; ++module) {
        lua_getglobal(state.L, "package");
        lua_getfield(state.L, -1, "preload");
        lua_getfield(state.L, -1, module->name);
        EXPECT_EQ(lua_tocfunction(state.L, -1), module->opener) << module->name;
        // Drops package, preload and the entry, so the stack does not grow with the rows.
        lua_pop(state.L, 3);
        ++rows;
    }
    // Table keys are unique, so an equal count also shows that no two rows share a name.
    EXPECT_EQ(RunChunk(state.L,
                       "local n = 0 for _ in pairs(package.preload) do n = n + 1 end "
                       "assert(n == " +
                           std::to_string(rows) + ", n)"),
              "");
}

TEST(ScriptModules, RequireRunsAPreloadedOpenerOncePerState) {
    g_opened = 0;
    State state(true);
    Veltra::AddPackagePreload(state.L, "sample_svc", OpenOther);
    Veltra::AddPackagePreload(state.L, "sample_svc", OpenSample);  // a later entry replaces it
    EXPECT_EQ(RunChunk(state.L,
                       "a = require('sample_svc') b = require 'sample_svc' "
                       "assert(a == b and a.answer == 42)"),
              "");
    // The second require took the stored result, so the opener ran once.
    EXPECT_EQ(g_opened, 1);
}

TEST(ScriptModules, WithoutThePackageLibraryRequireFailsTheOrdinaryWay) {
    g_opened = 0;
    State state(false);
    Veltra::RegisterScriptModules(state.L);
    Veltra::AddPackagePreload(state.L, "sample_svc", OpenSample);
    EXPECT_EQ(RunChunk(state.L, "assert(Lifetime_Permanent == 1)"), "");
    // The package library defines require, so here the call itself is an error.
    EXPECT_NE(RunChunk(state.L, "require('sample_svc')"), "");
    EXPECT_EQ(lua_gettop(state.L), 0);

    // A "package" that is no table, or has no table "preload", is left alone.
    EXPECT_EQ(RunChunk(state.L, "package = 5"), "");
    Veltra::AddPackagePreload(state.L, "sample_svc", OpenSample);
    EXPECT_EQ(RunChunk(state.L, "package = { preload = 'x' }"), "");
    Veltra::AddPackagePreload(state.L, "sample_svc", OpenSample);
    EXPECT_EQ(RunChunk(state.L, "assert(package.preload == 'x')"), "");
    EXPECT_EQ(lua_gettop(state.L), 0);
    EXPECT_EQ(g_opened, 0);
}

}  // namespace
