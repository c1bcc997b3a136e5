// The tunedeck_svc module's tables and its opener.
#include "veltra/services/tunedeck/MusicController.h"
#include "veltra/services/tunedeck/TunedeckModule.h"
#include "veltra/services/tunedeck/TunedeckScriptModule.h"

namespace Veltra::Services::Tunedeck::swig {

namespace {

// Holds just the addresses of the tables, which are valid at once; their contents are filled
// during static initialization, so the module must not be opened before that is over. The null
// ends the list.
const nuvex::swig::TypeTable* const kTypeTables[] = {
    &kMusicPlayerTypes,
    &kMusicDatabaseTypes,
    &kMusicSettingsTypes,
    nullptr,
};

// The row of nulls marks the end, so new rows go above it.
const swig_lua_method kFunctions[] = {
    TUNEDECK_MUSIC_FUNCTIONS,
    {"MusicPlayer_Instance", MusicPlayer_Instance},
    {nullptr, nullptr},
};

const swig_lua_const_info kConstants[] = {
    TUNEDECK_CONFIG_CONSTANTS,
    TUNEDECK_CONSTANT(MP_STATUS_UNKNOWN),
    TUNEDECK_CONSTANT(MP_STATUS_SEARCHING),
    TUNEDECK_CONSTANT(MP_STATUS_STOPPED),
    TUNEDECK_CONSTANT(MP_STATUS_PLAYING),
    TUNEDECK_CONSTANT(MP_STATUS_PAUSED),
    TUNEDECK_CONSTANT(MP_STATUS_NOMUSIC),
    TUNEDECK_CONSTANT(MP_STATUS_CLOSE),
    TUNEDECK_CONSTANT(MP_STATUS_READY),
    TUNEDECK_CONSTANT(MP_REPEAT_OFF),
    TUNEDECK_CONSTANT(MP_REPEAT_ON),
    TUNEDECK_CONSTANT(MP_REPEAT_ONE),
    TUNEDECK_LIBRARY_CONSTANTS,
    {0, nullptr, 0, 0, nullptr, nullptr},
};

// Not const, and one object for each state that opens the module.
nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Services::Tunedeck::swig

// Keeps global scope and the luaopen_ prefix, Lua's convention for a module's opener.
int luaopen_tunedeck_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Services::Tunedeck::swig::g_module);
}
