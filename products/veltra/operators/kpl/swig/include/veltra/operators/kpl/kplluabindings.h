// The script module "kpl_custmail_svc": the class TCustMail, registered
// straight into the globals.
#pragma once

#include <lua.hpp>

// Opens the module on the state; returns 1 (the module's name).
int luaopen_kpl_custmail_svc(lua_State* L);
