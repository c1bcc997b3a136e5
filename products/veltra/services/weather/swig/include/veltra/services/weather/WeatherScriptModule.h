// The weather service's script module "weather_svc": the service, its cities,
// the forecast values and their list classes for the weather pages' scripts.
// The shell adds the opener to package.preload, so scripts open it with
// `require "weather_svc"`.
#pragma once

#include <lua.hpp>

// Opens the module on the state: links it into the state's type chain and
// puts its constructors and constants straight into the globals. Returns 1,
// handing `require` back the name it was called with.
int luaopen_weather_svc(lua_State* L);
