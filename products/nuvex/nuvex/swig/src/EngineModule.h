// What the source files of the engine's script module share. Each file binds
// one engine class (or a few small ones) and offers a table of its types; the
// module gathers the tables in kEngineTypeTables (nuvexluabindings.cpp).
//
// Adding a class: write wrap_<Class>.cpp with its class record and wrappers
// over EngineBinder and a TypeTable k<Class>Types, declare the table below,
// add it to kEngineTypeTables and the file to CMakeLists.txt, and point the
// class record's script-type slot at the class's s_pvSwigType.
#pragma once

#include "nuvex/swig/Binder.h"

namespace nuvex::swig {

// The module's tag: its type records are Type<EngineModule, T>.
struct EngineModule;
using EngineBinder = Binder<EngineModule>;

extern const TypeTable kEventTypes;
extern const TypeTable kValueTypes;
extern const TypeTable kURLTypes;
extern const TypeTable kElapsedTimerTypes;
extern const TypeTable kScriptObjectVectorTypes;
extern const TypeTable kComponentTypes;
extern const TypeTable kNodeTypes;
extern const TypeTable kInputTypes;
extern const TypeTable kLibraryTypes;
extern const TypeTable kLocaleTypes;
extern const TypeTable kPropertyTypes;
extern const TypeTable kAssetTypes;
extern const TypeTable kMovieClipTypes;
extern const TypeTable kCameraTypes;
extern const TypeTable kSoundTypes;
extern const TypeTable kSpriteTypes;
extern const TypeTable kListTypes;
extern const TypeTable kListGeneratorTypes;
extern const TypeTable kTextTypes;
extern const TypeTable kListLayoutTypes;

// Module functions of wrap_URL.cpp.
int URL_GetCurrentModuleUrl(lua_State* L);
int URL_MakeAbsolute(lua_State* L);
int URL_GetRelationship(lua_State* L);
int URL_MakeRelative(lua_State* L);

// Module function of wrap_Locale.cpp.
int Language_Create(lua_State* L);

// The module's constants, in registration order.
extern const swig_lua_const_info kEngineConstants[];

}  // namespace nuvex::swig
