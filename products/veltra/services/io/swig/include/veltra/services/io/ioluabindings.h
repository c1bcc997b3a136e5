// The script module "io_svc": asynchronous tasks, the image loaders, the
// resize-and-encode task and the file operations, with the task priorities
// and encoder types as constants, registered in the globals of the state that
// requires it.
#pragma once

#include <lua.hpp>

// Opens the module on the state; returns the value it was called with (the
// name that require passes), not a table.
int luaopen_io_svc(lua_State* L);
