// The script module "messaging_svc": mail accounts, message stores with their
// live queries, messages, SMS conversations and the list generators over
// them, installed into the script's global table.
#pragma once

#include <lua.hpp>

int luaopen_messaging_svc(lua_State* L);
