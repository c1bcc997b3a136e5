// The script module "citrel_svc": the Citrel edition's status, navigation,
// download catalogue and photo state, registered straight into the globals.
#pragma once

#include <lua.hpp>

// Opens the module on the state; returns 1 (the module's name).
int luaopen_citrel_svc(lua_State* L);
