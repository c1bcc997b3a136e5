// The module "tunedeck_svc", opened in a Lua state beside the engine's
// module and the core module, as in every state of the shell's root movie.
#pragma once

#include <lua.hpp>

namespace test {

// The engine's module (unless the state has it), the core module, then the
// music module.
void OpenMusicModules(lua_State* L);

}  // namespace test
