// The tray icons' script module "shellnotifyicon_svc", registered straight
// into the globals: the service class CShellNotifyIcon and the boolean
// out-parameter type. The shell preloads it in every Lua state.
#pragma once

#include <lua.hpp>

// Opens the module on the state and returns 1 (the module's name).
int luaopen_shellnotifyicon_svc(lua_State* L);
