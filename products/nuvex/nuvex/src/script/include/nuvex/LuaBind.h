// Script loading and error reporting shared by the engine and the shell:
// LuaLoadFile compiles script files (read from storage once per process),
// LuaError reports a failed protected call with a stack dump, and
// CheckLuaResult turns a script's out-of-memory failure into std::bad_alloc.
#pragma once

#include <lua.hpp>

namespace nuvex {

// Compiles the script file at the device path: a precompiled chunk (the wide
// signature 1B 00 4C 00 75 00 61 00) or UTF-16 text after the mark FF FE.
// True with the chunk pushed as a function; false with nothing pushed, after
// tracing why. Every file read stays cached for the life of the process,
// keyed by its case-folded path, so a later load in any letter case compiles
// the bytes read the first time. Never throws; UI thread only.
bool LuaLoadFile(lua_State* L, const char16_t* path);

// Traces the error on top of the stack and the script's call stack. It
// serves two callers:
//  - as the message handler of lua_pcall it hands the message back as its
//    result and returns 1, leaving the stack as Lua expects;
//  - called directly after a failed call, it pops the message and returns 1.
// An out-of-memory message ("not enough memory", any letter case) is not
// traced: as a message handler it is handed back for CheckLuaResult, and a
// direct call pops it and throws std::bad_alloc. A null state returns 0.
int LuaError(lua_State* L);

// To be called on the status of lua_pcall (or a load) once it has returned:
// for LUA_ERRMEM or an error whose message is "not enough memory" (any letter
// case) it pops the message and throws std::bad_alloc; otherwise it returns
// the status and leaves the stack alone.
int CheckLuaResult(lua_State* L, int status);

}  // namespace nuvex
