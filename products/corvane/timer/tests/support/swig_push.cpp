// A binding layer's push function, as far as these tests need it, installed
// when the test program starts: the object as a light userdata, so that a
// script can hand it back for comparison.
#include "corvane/LuaObjectRef.h"

namespace {

void* PushForTests(lua_State* L, void* object, void* type, int own) {
    if (!object) {
        lua_pushnil(L);
        return nullptr;
    }
    lua_pushlightuserdata(L, object);
    return object;
}

[[maybe_unused]] const bool g_bInstalled = (corvane::SetSwigPushFunction(&PushForTests), true);

}  // namespace
