// The script module "machine_status_svc": the machine status, its registry
// values, the ring tones and the communications settings, registered straight
// into the globals (no module table). The shell preloads it in every Lua
// state of its root movie.
#pragma once

#include <lua.hpp>

// Opens the module on the state: joins its types to the state's type chain
// and registers its functions, class constructors and constants as globals.
// Returns 1 (the module's name).
int luaopen_machine_status_svc(lua_State* L);
