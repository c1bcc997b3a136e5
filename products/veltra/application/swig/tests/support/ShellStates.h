// Modules for the Lua states of movies that tests load without a stage,
// where no platform opens the engine's module.
#pragma once

#include <lua.hpp>

#include "nuvex/swig/EngineModule.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/ScriptModules.h"

namespace test {

inline void OpenEngineModuleOnce(lua_State* L) {
    const int top = lua_gettop(L);
    lua_getglobal(L, "Vector3");
    if (lua_isnil(L, -1)) luaopen_nuvex(L);
    lua_settop(L, top);
}

// The engine's module, then the core module.
inline void OpenModulesInScene(lua_State* L) {
    OpenEngineModuleOnce(L);
    const int top = lua_gettop(L);
    OpenCoreScriptModule(L);
    lua_settop(L, top);
}

// What the program registers in every new state of the root movie: the
// engine's module, then the shell's modules and "_application".
inline void RegisterShellState(lua_State* L) {
    OpenEngineModuleOnce(L);
    Veltra::RegisterShellScriptState(L);
}

}  // namespace test
