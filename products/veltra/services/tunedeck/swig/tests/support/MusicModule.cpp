/*
 * Opens the modules that the music scripts use, in a fixed order, and leaves the Lua stack as high
 * as it was.
 */
#include "support/MusicModule.h"

#include "nuvex/swig/EngineModule.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/services/tunedeck/TunedeckScriptModule.h"

namespace test {

void OpenMusicModules(lua_State* L) {
    const int top = lua_gettop(L);
    // The global Vector3 serves as the sign that the engine's module is already open.
    lua_getglobal(L, "Vector3");
    if (lua_isnil(L, -1)) luaopen_nuvex(L);
    OpenCoreScriptModule(L);
    luaopen_tunedeck_svc(L);
    // Drops the probed global and whatever the open functions left.
    lua_settop(L, top);
}

}  // namespace test
