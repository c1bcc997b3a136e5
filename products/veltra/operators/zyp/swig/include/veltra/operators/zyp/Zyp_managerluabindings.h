// The script module "ZYP_svc": the operator's widget manager, its widget list
// classes and the text-measuring helpers, registered straight into the globals.
#pragma once

#include <lua.hpp>

// Opens the module on the state; returns 1 (the module's name).
int luaopen_ZYP_svc(lua_State* L);
