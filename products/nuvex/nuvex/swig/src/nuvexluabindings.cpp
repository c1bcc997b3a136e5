// The engine's script module: its type tables, functions and constants, the
// opener the engine calls for each Lua state, and the push function through
// which the shell hands engine objects to scripts.
#include "EngineModule.h"
#include "corvane/LuaObjectRef.h"
#include "nuvex/Input.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/Temporary.h"

namespace nuvex::swig {

namespace {

// One table per binding source file; the module sorts the types by name.
const TypeTable* const kEngineTypeTables[] = {
    &kEventTypes,     &kValueTypes, &kURLTypes,           &kElapsedTimerTypes, &kScriptObjectVectorTypes,
    &kComponentTypes, &kNodeTypes,  &kInputTypes,         &kLibraryTypes,      &kLocaleTypes,
    &kPropertyTypes,  &kAssetTypes, &kMovieClipTypes,     &kCameraTypes,       &kSoundTypes,
    &kSpriteTypes,    &kListTypes,  &kListGeneratorTypes, &kTextTypes,         &kListLayoutTypes,
    nullptr,
};

// Module functions, registered in this order.
const swig_lua_method kEngineFunctions[] = {
    {"URL_GetCurrentModuleUrl", URL_GetCurrentModuleUrl},
    {"URL_MakeAbsolute", URL_MakeAbsolute},
    {"URL_GetRelationship", URL_GetRelationship},
    {"URL_MakeRelative", URL_MakeRelative},
    {"Language_Create", Language_Create},
    {nullptr, nullptr},
};

ModuleDefinition g_engineModule{kEngineTypeTables, kEngineFunctions, kEngineConstants};

}  // namespace

}  // namespace nuvex::swig

// The base library pushes the engine's objects through the engine's push
// function from the first opening on.
extern "C" int luaopen_nuvex(lua_State* L) {
    corvane::SetSwigPushFunction(&SwigPushNewObject_nuvex);
    return nuvex::swig::OpenModule(L, nuvex::swig::g_engineModule);
}

// The key of a key event lives on the engine's stack for the handler's call
// only: the engine's borrowed keys are temporary objects.
extern "C" void* SwigPushNewObject_nuvex(lua_State* L, void* object, void* type, int own) {
    auto* record = static_cast<swig_type_info*>(type);
    if (!own && type && type == nuvex::Key::s_pvSwigType)
        return nuvex::swig::PushTemporaryObject(L, object, record);
    return SWIG_Lua_NewPointerObj(L, object, record, own);
}
