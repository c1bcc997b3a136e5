// The script module "call_log_database_svc" of the call-history pages: the
// call-log database that each script makes, its filter condition, the calls of
// a selection with their times, kinds, flags, texts and matching contact, and
// a list generator over calls, registered straight into the globals. The
// shell preloads it in every Lua state of its root movie.
#pragma once

#include <lua.hpp>

// Opens the module on the state and returns 1 (the module's name).
int luaopen_call_log_database_svc(lua_State* L);
