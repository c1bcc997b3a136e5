// The binding layer's push function, as far as these tests need it: the object
// as a light userdata, so that a script can hand it back for comparison.
#include "corvane/LuaObjectRef.h"

extern "C" void* SwigPushNewObject_nuvex(lua_State* L, void* object, void* type, int own) {
    if (!object) {
        lua_pushnil(L);
        return nullptr;
    }
    lua_pushlightuserdata(L, object);
    return object;
}
