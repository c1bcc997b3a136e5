// The favourites' script module "favorites_svc", registered straight into
// the globals: the bookmark record, the hotlist loader, and the collection
// and list-generator classes over bookmarks. The shell preloads it in every
// Lua state.
#pragma once

#include <lua.hpp>

// Opens the module on the state and returns 1 (the module's name).
int luaopen_favorites_svc(lua_State* L);
