// The script module "dashel_bootstrap_svc": the classes CDashelBootstrap and
// DashelBootstrapStatus and the status constants, registered in the globals
// of the state that requires it.
#pragma once

#include <lua.hpp>

// Opens the module on the state; returns the value it was called with (the
// name that require passes), not a table.
int luaopen_dashel_bootstrap_svc(lua_State* L);
