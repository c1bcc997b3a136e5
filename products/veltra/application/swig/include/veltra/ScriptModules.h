// What every Lua state of the shell's root movie gets from the shell: the
// core script module in its globals and the service modules as
// package.preload entries, loaded by `require`.
#pragma once

#include <lua.hpp>

namespace Veltra {

// A service module: its name for `require` and its opener.
struct ServiceModule {
    const char* name;
    lua_CFunction opener;
};

// The service modules in registration order, ended by a null name.
extern const ServiceModule kServiceModules[];

// Stores the opener in package.preload under the name. Nothing happens, and
// nothing is raised, when "package" or its "preload" is missing or not a
// table. A later entry of the same name replaces the earlier one.
void AddPackagePreload(lua_State* L, const char* name, lua_CFunction opener);

// Opens the core script module on the state, then adds the preload entry of
// every service module in table order.
void RegisterScriptModules(lua_State* L);

}  // namespace Veltra
