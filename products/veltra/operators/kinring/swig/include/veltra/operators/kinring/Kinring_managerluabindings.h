// The script module "Kinring_manager_svc": the favourite-contacts carousel
// and its ellipse, registered straight into the globals.
#pragma once

#include <lua.hpp>

// Opens the module on the state; returns 1 (the module's name).
int luaopen_Kinring_manager_svc(lua_State* L);
