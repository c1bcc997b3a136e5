#include "support/MusicModule.h"

#include "nuvex/swig/EngineModule.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/services/tunedeck/TunedeckModule.h"

namespace test {

namespace {

using namespace Veltra::Services::Tunedeck::swig;

const nuvex::swig::TypeTable* const kTables[] = {&kMusicDatabaseTypes, &kMusicSettingsTypes, nullptr};
const swig_lua_method kFunctions[] = {TUNEDECK_MUSIC_FUNCTIONS, {nullptr, nullptr}};
const swig_lua_const_info kConstants[] = {
    TUNEDECK_CONFIG_CONSTANTS,
    TUNEDECK_LIBRARY_CONSTANTS,
    {0, nullptr, 0, 0, nullptr, nullptr},
};
nuvex::swig::ModuleDefinition g_music{kTables, kFunctions, kConstants};

}  // namespace

void OpenMusicModules(lua_State* L) {
    const int top = lua_gettop(L);
    lua_getglobal(L, "Vector3");
    if (lua_isnil(L, -1)) luaopen_nuvex(L);
    OpenCoreScriptModule(L);
    nuvex::swig::OpenModule(L, g_music);
    lua_settop(L, top);
}

}  // namespace test
