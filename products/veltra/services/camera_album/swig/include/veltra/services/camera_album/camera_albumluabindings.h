// The script module "camera_album_svc": the class NTQCameraAlbum, registered
// in the globals of the state that requires it.
#pragma once

#include <lua.hpp>

// Opens the module on the state; returns the value it was called with (the
// name that require passes), not a table.
int luaopen_camera_album_svc(lua_State* L);
