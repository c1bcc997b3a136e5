// The launcher's script module "launcher_svc", registered straight into the
// globals: the launch managers with their items, collections and list
// generators, the asynchronous icon loader, and the now-playing controller
// with its registry-value classes. The shell preloads it in every Lua state
// of its root movie.
#pragma once

#include <lua.hpp>

// Opens the module on the state and returns 1 (the module's name).
int luaopen_launcher_svc(lua_State* L);
