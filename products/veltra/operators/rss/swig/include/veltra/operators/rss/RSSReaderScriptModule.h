// The script module "RSSReader_svc": the three ticker classes and the item
// they hand to their handlers, registered straight into the globals.
#pragma once

#include <lua.hpp>

// Opens the module on the state; returns 1 (the module's name).
int luaopen_RSSReader_svc(lua_State* L);
