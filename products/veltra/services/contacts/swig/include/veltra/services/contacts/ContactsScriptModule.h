// The script module "contacts_database_svc" of the people pages: the contact
// database with its change events, contact records with one accessor pair per
// field, property values and collections, pictures, query conditions and
// results, list generators over contacts and properties, and the property
// constants, registered straight into the globals. The shell preloads it in
// every Lua state of its root movie.
#pragma once

#include <lua.hpp>

// Opens the module on the state and returns 1 (the module's name).
int luaopen_contacts_database_svc(lua_State* L);
