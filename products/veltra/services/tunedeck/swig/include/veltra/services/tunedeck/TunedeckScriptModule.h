// The script module "tunedeck_svc" of the music pages: the music player, the
// music database with its records, collections, query results and
// generators, the settings, browse stack and helpers, and the music
// constants, registered straight into the globals. The shell preloads it in
// every Lua state of its root movie.
#pragma once

#include <lua.hpp>

// Opens the module on the state and returns 1 (the module's name).
int luaopen_tunedeck_svc(lua_State* L);
