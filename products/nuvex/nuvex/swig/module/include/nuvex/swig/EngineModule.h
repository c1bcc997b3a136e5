// The engine library's script module "nuvexluabindings": its opener, which the
// engine calls on every Lua state it creates, and the slots through which
// native code learns the script types of the module's classes.
#pragma once

#include <lua.hpp>

// Opens the module on the state (see nuvex::swig::OpenModule) and returns 1.
// It installs SwigPushNewObject_nuvex as the base library's push function
// (corvane::SetSwigPushFunction).
extern "C" int luaopen_nuvex(lua_State* L);

// Pushes a new script object of the given type record (a swig_type_info) and
// own flag, without release callback, exactly as SWIG_Lua_NewPointerObj does;
// a null object pushes nil and returns null.
extern "C" void* SwigPushNewObject_nuvex(lua_State* L, void* object, void* type, int own);

namespace nuvex::swig {

// Script type of corvane::detail::ILuaEvent, the face of every script event.
extern void* g_pvLuaEventSwigType;

}  // namespace nuvex::swig
